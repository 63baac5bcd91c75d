// The pipe driver's version read from its file, for when the driver does not answer the version request:
// the platform finds the file, the module version reader reads its version resource.
#pragma once
#include <ozm/platform/driver_file.h>

#include <cstdint>

namespace ozm::transport {

struct DriverFileVersionSearch {
    ozm::platform::DriverFileSearch file;
    // Switch file-system redirection off around loading the file (a 32-bit process on a 64-bit system).
    bool redirectionOff = false;
};

// Four 16-bit parts (major, minor, build, revision); false, with `version` untouched, when the file is not
// found, cannot be loaded or has no readable version.
bool ReadDriverFileVersion(const DriverFileVersionSearch& search, uint16_t version[4]);

} // namespace ozm::transport
