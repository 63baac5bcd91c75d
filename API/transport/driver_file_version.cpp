/*
 * Finds the pipe driver's file and reads its version resource, with file-system redirection
 * switched off if requested. The module version reader then turns that resource into four 16-bit
 * version parts.
 */
#include "transport/driver_file_version.h"

#include "transport/module_version.h"

#include <vector>

namespace ozm::transport {

bool ReadDriverFileVersion(const DriverFileVersionSearch& search, uint16_t version[4]) {
    std::wstring file;
    if (!ozm::platform::findPipeDriverFile(search.file, file))
        return false;
    std::vector<uint8_t> resource;
    bool loaded = false;
    // The read goes into a lambda so the same step can run either inside the redirection wrapper
    // or directly.
    const auto load = [&] { loaded = ozm::platform::readFileVersionResource(file, resource); };
    if (search.redirectionOff)
        ozm::platform::withFileSystemRedirectionOff(load);
    else
        load();
    if (!loaded)
        return false;
    ModuleImage module;
    module.versionResource = resource;
    return ReadModuleVersion(module, version[0], version[1], version[2], version[3]);
}

} // namespace ozm::transport
