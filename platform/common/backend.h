// What each OS backend (posix/, win32/) gives the portable parts of the platform layer (common/).
// Internal to the platform library.
#pragma once
#include "ozm/platform/caller_memory.h"
#include "ozm/platform/device.h"
#include "ozm/platform/os_version.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace ozm::platform::detail {

// The OS's debugger output for a text that no sink took (UTF-8; `wide` when it came in wide); nothing where
// the OS has none.
void systemDebugOutput(const std::string& text, bool wide);

// The OS's own device driver (the real pipe driver's files); nullptr where the OS has none to offer.
std::shared_ptr<DeviceDriver> systemDeviceDriver();
// Whether the simulated boards stand in for the OS's driver by default. On POSIX always; on Windows only
// when OZM_SIM_BOARDS is set.
bool simulatorSelectedByDefault();
// Loads the simulator library from the folder of the module that contains `moduleAddress` and keeps it
// loaded. POSIX: the library registers its boards in the one shared platform library. Windows: only while
// OZM_SIM_BOARDS is set; this binary then follows the simulator's platform link.
void loadSimulatorBeside(const void* moduleAddress);

// Whether every byte of [begin, last] (last >= begin) can be read, or read and written, by the process.
bool probeCallerRange(uintptr_t begin, uintptr_t last, CallerAccess access) noexcept;
// Copies `size` (> 0) bytes between our memory and the caller's, neither pointer null: Read copies from the
// caller's `source`, Write into the caller's `target`. False when the caller's side cannot be touched.
bool copyCallerMemory(void* target, const void* source, size_t size, CallerAccess access) noexcept;

// The running system's version, as the OS reports it.
bool systemOsVersion(OsVersion& v);

// One resource inside a loaded module image (`image` is any address inside the module); empty when absent.
std::span<const uint8_t> findImageResource(const void* image, uint32_t type, uint32_t id);

// Stand-ins for system modules (tests, and systems without the real library): a handle from
// loadSystemModule that a stand-in served. standInSymbol answers through `found` whether `module` is one.
void* standInSymbol(void* module, const char* name, bool& isStandIn);
// Frees a stand-in handle; false when `module` is not one.
bool freeStandIn(void* module);
// Serves `name` from a registered stand-in: the handle, or nullptr with `registered` telling whether a
// stand-in exists for that name (its failure is then in `error`).
void* loadStandIn(std::string_view name, bool& registered, uint32_t& error);

// The C runtime's calendar conversions, unbounded (common/time.cpp applies the limits and the tests' zone):
// local fields to seconds since 1970 (normalised in place), and seconds to UTC or local fields.
bool systemMktime(std::tm& local, int64_t& seconds);
bool systemGmtime(int64_t seconds, std::tm& out);
bool systemLocaltime(int64_t seconds, std::tm& out);

// The tests' fixed local zone (see setLocalTimeZoneOverride): seconds since 1970 split into its local fields,
// and local fields (normalised in place as mktime does) to seconds since 1970. No limits applied here.
void fixedZoneSplit(int64_t seconds, int32_t utcOffsetSeconds, std::tm& out);
int64_t fixedZoneToUtc(std::tm& local, int32_t utcOffsetSeconds);

// The OS's own libraries (common/system_modules.cpp makes the checks and serves the stand-ins first): load
// `fileName` from the absolute folder `folder`, or a system library from the system folder; bind an export;
// free. A failed load sets the last error.
void* loadLibraryIn(const std::filesystem::path& folder, std::string_view fileName);
void* loadSystemLibrary(std::string_view fileName);
void* librarySymbol(void* module, const char* name);
void freeLibrary(void* module);

// A registry key path without doubled or trailing separators, so "A\\B\\" and "A\\B" are one key; and
// whether two key paths or value names are the same, compared without regard to case.
std::wstring normaliseRegistryKey(std::wstring_view key);
bool sameRegistryName(std::wstring_view a, std::wstring_view b);

// A bare file name without separators, parent references or embedded NULs.
bool isBareFileName(std::string_view fileName);

} // namespace ozm::platform::detail
