// PE resources of a loaded module, found by numeric type and id.
#include "../common/backend.h"

#include <windows.h>

namespace ozm::platform::detail {

std::span<const uint8_t> findImageResource(const void* image, uint32_t type, uint32_t id) {
    if (type == 0 || id == 0 || type > 0xFFFF || id > 0xFFFF)
        return {}; // not a numeric resource name
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(image), &module))
        return {};
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
    if (!found)
        return {};
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data)
        return {};
    return {static_cast<const uint8_t*>(data), static_cast<size_t>(::SizeofResource(module, found))};
}

} // namespace ozm::platform::detail
