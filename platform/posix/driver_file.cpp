// POSIX has no device-interface list and no service manager: the pipe driver's file is never found here.
#include "ozm/platform/device.h"
#include "ozm/platform/driver_file.h"

namespace ozm::platform {

bool findPipeDriverFile(const DriverFileSearch&, std::wstring&) {
    setLastError(kErrorFileNotFound);
    return false;
}

bool readFileVersionResource(const std::wstring&, std::vector<uint8_t>&) {
    setLastError(kErrorFileNotFound);
    return false;
}

} // namespace ozm::platform
