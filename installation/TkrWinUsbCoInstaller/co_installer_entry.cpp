// The exported entry point that the device installer calls.
#include "co_installer.h"

#if defined(_WIN32)
#define TKR_EXPORT __declspec(dllexport)
#else
#define TKR_EXPORT __attribute__((visibility("default")))
#endif

using namespace ozm::installation;

extern "C" TKR_EXPORT DWORD TKR_WINAPI CoDeviceInstall(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                                                       SP_DEVINFO_DATA* DeviceInfoData,
                                                       COINSTALLER_CONTEXT_DATA* Context) {
    // Nothing of the co-installer's own work may fail an installation or unwind into the device installer.
    try {
        return CoDeviceInstallCore(InstallFunction, DeviceInfoSet, DeviceInfoData, Context, systemSetupApi());
    } catch (...) {
        return NO_ERROR;
    }
}
