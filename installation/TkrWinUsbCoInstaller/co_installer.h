// TkrWinUsbCoInstaller: the co-installer that clears the board's safe-removal requirement at the end of a new
// installation. It reports each step as debugger output and fails an installation only when the device
// installer gives it no device to work on.
#pragma once
#include "setup_api.h"

namespace ozm::installation {

inline constexpr size_t kDebugTextSize = 128;

// Formats one debug text into a buffer of kDebugTextSize bytes (cut at 127 characters, always terminated)
// and sends it to the debugger.
void FormatDebugText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The co-installer's work for one call of the device installer, with the setup library reached through
// `setupApi`. Answers NO_ERROR, or ERROR_INVALID_PARAMETER when the final step of a new installation comes
// without device-information data.
DWORD CoDeviceInstallCore(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                          SP_DEVINFO_DATA* DeviceInfoData, COINSTALLER_CONTEXT_DATA* Context,
                          ISetupApi& setupApi);

} // namespace ozm::installation
