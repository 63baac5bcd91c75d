/*
 * Serves the device installer's calls. CoDeviceInstallCore logs each install function. For the
 * final step of a new device it hands off to finishInstall. That function loads the setup library
 * through ISetupApi and binds its get and set device-property functions. It logs the device's
 * current safe-removal override and then sets it to FALSE. Past the device-data check, every
 * failure is only logged and answered NO_ERROR: the library, either export, the get and the set.
 * All output goes through FormatDebugText, one fixed stack buffer per message.
 */
#include "co_installer.h"

#include <ozm/platform/debug.h>
#include <ozm/platform/device.h>

#include <cstdarg>
#include <cstdio>

namespace ozm::installation {

namespace {

// Error codes and addresses are printed as pointer-sized numbers: "0x" and 16 lower-case hex digits.
#define TKR_PTR "0x%016llx"

// Widening to unsigned long long makes the argument match %llx in TKR_PTR on both 32- and 64-bit
// builds.
unsigned long long asPointerValue(uintptr_t value) {
    return static_cast<unsigned long long>(value);
}

// The function pointer goes through uintptr_t so it can be printed; a missing export prints as
// 0x0000000000000000.
template <typename Function> unsigned long long addressOf(Function* function) {
    return asPointerValue(reinterpret_cast<uintptr_t>(function));
}

const char* booleanText(BYTE value) {
    switch (value) {
    case DEVPROP_FALSE:
        return "False";
    case DEVPROP_TRUE:
        return "True";
    default:
        return "???";
    }
}

DWORD finishInstall(HDEVINFO DeviceInfoSet, SP_DEVINFO_DATA* DeviceInfoData, ISetupApi& setupApi) {
    FormatDebugText("Tkr: DIF_NEWDEVICEWIZARD_FINISHINSTALL\n");
    if (DeviceInfoData == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }

    const Guid& g = DeviceInfoData->ClassGuid;
    FormatDebugText("Tkr: GUID: %08x-%04x-%04x-%02x%02x%02x%02x%02x%02x%02x%02x\n", g.Data1, g.Data2, g.Data3,
                    g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                    g.Data4[7]);

    ModuleHandle library = setupApi.loadLibrary(kSetupLibraryName);
    if (library == nullptr) {
        const DWORD error = ozm::platform::getLastError();
        FormatDebugText("Tkr: LoadLibrary setupapi failed: %u " TKR_PTR "\n", error, asPointerValue(error));
        // A library that cannot be loaded is logged but still lets the installation succeed.
        return NO_ERROR;
    }

    // The device-property functions exist from Windows Vista on.
    auto* getProperty = reinterpret_cast<PFN_SetupDiGetDevicePropertyW>(
        setupApi.getProcAddress(library, kGetDevicePropertyName));
    auto* setProperty = reinterpret_cast<PFN_SetupDiSetDevicePropertyW>(
        setupApi.getProcAddress(library, kSetDevicePropertyName));
    // Both exports are needed; if either is missing, neither is called.
    if (getProperty == nullptr || setProperty == nullptr) {
        FormatDebugText("Tkr: Vista or higher? Get:" TKR_PTR ", Set:" TKR_PTR "\n", addressOf(getProperty),
                        addressOf(setProperty));
        setupApi.freeLibrary(library);
        return NO_ERROR;
    }

    // The value read is only reported; the property is set to FALSE whatever it was.
    DEVPROPTYPE type = 0;
    BYTE value = 0;
    // The one-byte buffer fits a boolean property; the required size is not requested.
    if (getProperty(DeviceInfoSet, DeviceInfoData, &DEVPKEY_Device_SafeRemovalRequiredOverride, &type, &value,
                    sizeof(value), nullptr, 0)) {
        // The byte is also printed as signed, so TRUE (0xFF) shows as -1 and FALSE as 0.
        FormatDebugText("Tkr: Get SRRO: %s (%i)\n", booleanText(value),
                        static_cast<int>(static_cast<int8_t>(value)));
    } else {
        const DWORD error = ozm::platform::getLastError();
        FormatDebugText("Tkr: Get SRRO: Error %u " TKR_PTR "\n", error, asPointerValue(error));
    }

    const BYTE falseValue = DEVPROP_FALSE;
    if (setProperty(DeviceInfoSet, DeviceInfoData, &DEVPKEY_Device_SafeRemovalRequiredOverride,
                    DEVPROP_TYPE_BOOLEAN, &falseValue, sizeof(falseValue), 0)) {
        FormatDebugText("Tkr: Set SRRO: ok\n");
    } else {
        const DWORD error = ozm::platform::getLastError();
        FormatDebugText("Tkr: Set SRRO: Error %u " TKR_PTR "\n", error, asPointerValue(error));
    }

    // The library is freed on each path that loaded it, both here and after a missing export.
    setupApi.freeLibrary(library);
    return NO_ERROR;
}

} // namespace

void FormatDebugText(const char* format, ...) {
    char text[kDebugTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    text[sizeof(text) - 1] = '\0';
    ozm::platform::debugOutputA(text);
}

DWORD CoDeviceInstallCore(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                          SP_DEVINFO_DATA* DeviceInfoData, COINSTALLER_CONTEXT_DATA* /*Context*/,
                          ISetupApi& setupApi) {
    // Every call is logged before dispatch, including functions that are otherwise ignored.
    FormatDebugText("Tkr: Enter: IF = 0x%08x\n", InstallFunction);
    switch (InstallFunction) {
    case DIF_INSTALLDEVICE:
        FormatDebugText("Tkr: DIF_INSTALLDEVICE\n");
        return NO_ERROR;
    case DIF_NEWDEVICEWIZARD_FINISHINSTALL:
        return finishInstall(DeviceInfoSet, DeviceInfoData, setupApi);
    // Other functions, DIF_REMOVE among them, are passed through untouched with NO_ERROR.
    default:
        return NO_ERROR;
    }
}

} // namespace ozm::installation
