// The device-property layer of the co-installer: the shapes of the device installer's types and of the two
// device-property functions of the setup library, and the loading of that library by name through the
// platform's system-library loader. On Windows the library is a system library; a stand-in registered under
// its name takes its place (tests, and elsewhere), and without one the load fails off Windows as it would on
// a system that lacks the library.
#pragma once
#include <ozm/platform/module.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#if defined(_WIN32) && !defined(_WIN64)
#define TKR_WINAPI __stdcall
#else
#define TKR_WINAPI
#endif

namespace ozm::installation {

using DWORD = uint32_t;
using BOOL = int;
using BYTE = uint8_t;
using DI_FUNCTION = uint32_t;
using DEVPROPTYPE = uint32_t;
using HDEVINFO = void*;
using ModuleHandle = void*;

struct Guid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

// A device as the device installer names it within a device-information set.
struct SP_DEVINFO_DATA {
    DWORD cbSize;
    Guid ClassGuid;
    DWORD DevInst;
    uintptr_t Reserved;
};

struct DEVPROPKEY {
    Guid fmtid;
    uint32_t pid;
};

// The co-installer's context record; the co-installer does not read it.
struct COINSTALLER_CONTEXT_DATA;

inline constexpr DI_FUNCTION DIF_INSTALLDEVICE = 0x02;
inline constexpr DI_FUNCTION DIF_REMOVE = 0x05;
inline constexpr DI_FUNCTION DIF_NEWDEVICEWIZARD_FINISHINSTALL = 0x1E;

inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

inline constexpr DEVPROPTYPE DEVPROP_TYPE_BOOLEAN = 0x11;
inline constexpr BYTE DEVPROP_FALSE = 0x00;
inline constexpr BYTE DEVPROP_TRUE = 0xFF;

// {AFD97640-86A3-4210-B67C-289C41AABE55}, 3: whether the device needs safe removal before unplugging.
inline constexpr DEVPROPKEY DEVPKEY_Device_SafeRemovalRequiredOverride = {
    {0xAFD97640, 0x86A3, 0x4210, {0xB6, 0x7C, 0x28, 0x9C, 0x41, 0xAA, 0xBE, 0x55}}, 3};

inline constexpr const char* kSetupLibraryName = "setupapi.dll";
inline constexpr const char* kGetDevicePropertyName = "SetupDiGetDevicePropertyW";
inline constexpr const char* kSetDevicePropertyName = "SetupDiSetDevicePropertyW";

// The two device-property functions as the setup library exports them. On failure they set the calling
// thread's last error (ozm::platform::setLastError).
using PFN_SetupDiGetDevicePropertyW = BOOL(TKR_WINAPI*)(HDEVINFO DeviceInfoSet,
                                                        SP_DEVINFO_DATA* DeviceInfoData,
                                                        const DEVPROPKEY* PropertyKey,
                                                        DEVPROPTYPE* PropertyType, BYTE* PropertyBuffer,
                                                        DWORD PropertyBufferSize, DWORD* RequiredSize,
                                                        DWORD Flags);
using PFN_SetupDiSetDevicePropertyW = BOOL(TKR_WINAPI*)(HDEVINFO DeviceInfoSet,
                                                        SP_DEVINFO_DATA* DeviceInfoData,
                                                        const DEVPROPKEY* PropertyKey,
                                                        DEVPROPTYPE PropertyType, const BYTE* PropertyBuffer,
                                                        DWORD PropertyBufferSize, DWORD Flags);

// Loading of the setup library and binding of its exports, as the co-installer uses them.
class ISetupApi {
public:
    virtual ~ISetupApi() = default;
    // nullptr on failure, with the calling thread's last error set.
    virtual ModuleHandle loadLibrary(const char* name) = 0;
    // nullptr when the library lacks the export.
    virtual void* getProcAddress(ModuleHandle module, const char* name) = 0;
    virtual void freeLibrary(ModuleHandle module) = 0;
};

// A library that stands in for a system library of that name: it answers the lookup of its exports.
using SystemLibrary = ozm::platform::SystemModuleStandIn;

// Makes a stand-in library for one load; on failure returns nullptr and sets `error`.
using SystemLibraryLoader = ozm::platform::SystemModuleLoader;

// Registers the loader for a system library name (compared without regard to case); an empty loader
// removes it. Returns the loader registered before.
SystemLibraryLoader registerSystemLibrary(std::string_view name, SystemLibraryLoader loader);

// The setup library as the system provides it, loaded from the system folder only: a registered stand-in
// serves first; without one Windows loads its own library, and elsewhere the load fails with
// ERROR_MOD_NOT_FOUND.
ISetupApi& systemSetupApi();

} // namespace ozm::installation
