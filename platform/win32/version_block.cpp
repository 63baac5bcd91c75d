/*
 * Reads a file's version-information resource as a raw byte block: size first, then the data. The
 * program variant does this for the running executable and ignores its string argument. On failure
 * the block is left empty and the platform's last error is set.
 */
#include "ozm/platform/version_block.h"

#include "ozm/platform/device.h"

#include <windows.h>

namespace ozm::platform {

bool readFileVersionBlock(const std::wstring& file, std::vector<uint8_t>& block) {
    block.clear();
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (size == 0) {
        setLastError(static_cast<uint32_t>(::GetLastError()));
        return false;
    }
    block.resize(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
        setLastError(static_cast<uint32_t>(::GetLastError()));
        block.clear();
        return false;
    }
    return true;
}

bool readProgramVersionBlock(std::string_view, std::vector<uint8_t>& block) {
    wchar_t file[MAX_PATH + 1] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, file, MAX_PATH);
    // A result of MAX_PATH means the path may have been cut short, so it is reported as an
    // insufficient buffer; 0 passes the system error on.
    if (n == 0 || n >= MAX_PATH) {
        setLastError(n ? kErrorInsufficientBuffer : static_cast<uint32_t>(::GetLastError()));
        block.clear();
        return false;
    }
    return readFileVersionBlock(std::wstring(file, n), block);
}

} // namespace ozm::platform
