// Device files: open by path, device-control requests, close, and a per-thread last error.
// On POSIX every path is routed to the registered device driver (the board simulator);
// on Windows the real driver is reached through the OS and the simulator stays selectable.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

namespace ozm::platform {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;

// System error codes the layer and its drivers use (the numbering is the system's own).
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorSemTimeout = 121;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorDeviceRemoved = 1617;

// Outcome of one request as a driver reports it: success flag, error code (meaningful on failure)
// and the returned byte count (passed through on failure as well).
struct IoResult {
    bool ok = false;
    uint32_t error = 0;
    uint32_t returned = 0;
};

// One open device file as a driver sees it. Requests may arrive from several threads at once.
class DeviceFile {
public:
    virtual ~DeviceFile() = default;
    virtual IoResult control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) = 0;
    // Called once when the last handle to the file is closed.
    virtual void close() {}
};

// A driver that owns a namespace of device paths.
class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;
    // Opens a file; on failure returns nullptr and sets `error`.
    virtual std::shared_ptr<DeviceFile> open(std::wstring_view path, uint32_t access, uint32_t shareMode,
                                             uint32_t& error) = 0;
};

// Installs the driver that serves device paths (nullptr: back to the default).
// Returns the driver that was installed before.
std::shared_ptr<DeviceDriver> setDeviceDriver(std::shared_ptr<DeviceDriver> driver);
std::shared_ptr<DeviceDriver> deviceDriver();

// The default driver is made on first use by a factory that a component (the simulator) registers.
using DeviceDriverFactory = std::shared_ptr<DeviceDriver> (*)();
void setDefaultDeviceDriverFactory(DeviceDriverFactory factory);

// Start-up of a library that a program may load on its own (dlopen, a plain link): makes the simulated boards
// available when nothing serves device paths yet. When no driver is installed and no default factory is
// registered, it loads the simulator library from the folder of the module that contains `moduleAddress`
// (never from the working directory or a search path) and keeps it loaded. On POSIX the simulator registers
// its factory as it loads, and OZM_SIM_BOARDS still chooses the boards. On Windows it does so only while
// OZM_SIM_BOARDS is set (else the real driver serves); the library then follows the simulator's platform link
// (platform_link.h): its device files, clock and debug output are the simulator's, or those of the program
// that offered its own to the simulator.
void provideSimulatedBoards(const void* moduleAddress);

// Win32-shaped calls. Failures set the calling thread's last error.
Handle createFile(const wchar_t* path, uint32_t access, uint32_t shareMode);
bool deviceIoControl(Handle h, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* returned);
bool closeHandle(Handle h);

uint32_t getLastError();
void setLastError(uint32_t error);

} // namespace ozm::platform
