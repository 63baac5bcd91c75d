/*
 * On POSIX a file's version block is never available, so that read always fails with
 * kErrorFileNotFound; the program's block is resource 1 of type kRtVersion in the named module,
 * copied out.
 */
#include "ozm/platform/version_block.h"

#include "ozm/platform/device.h"
#include "ozm/platform/resources.h"

namespace ozm::platform {

bool readFileVersionBlock(const std::wstring&, std::vector<uint8_t>& block) {
    block.clear();
    setLastError(kErrorFileNotFound);
    return false;
}

bool readProgramVersionBlock(std::string_view programModule, std::vector<uint8_t>& block) {
    const auto found = findResource(programModule, kRtVersion, 1);
    block.assign(found.begin(), found.end());
    if (block.empty()) {
        setLastError(kErrorFileNotFound);
        return false;
    }
    return true;
}

} // namespace ozm::platform
