// Modules on Windows: libraries loaded by full path from the program's folder, system libraries from the
// system folder only (LoadLibraryExW with the LOAD_LIBRARY_SEARCH_* flags, so neither the current folder
// nor PATH is ever searched).
#include "ozm/platform/module.h"

#include "../common/backend.h"
#include "ozm/platform/debug.h"
#include "ozm/platform/device.h"

#include <windows.h>

#include <string>

namespace ozm::platform {
namespace {

std::filesystem::path fileOfModule(HMODULE module) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

// A missing file, or a folder that does not exist, is a module that is not found.
void setLoadError(DWORD e) {
    setLastError(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == 0 ? kErrorModNotFound
                                                                                  : static_cast<uint32_t>(e));
}

} // namespace

std::filesystem::path programFolder() {
    return fileOfModule(nullptr).parent_path();
}

std::filesystem::path moduleFileOf(const void* address) {
    HMODULE module = nullptr;
    if (!address || !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                          static_cast<LPCWSTR>(address), &module))
        return {};
    return fileOfModule(module);
}

namespace detail {

void* loadLibraryIn(const std::filesystem::path& folder, std::string_view fileName) {
    const std::filesystem::path full = folder / wideFromNarrow(fileName);
    // The full path pins the library itself; the flags say where its own imports come from: its folder,
    // the program's folder and the system folder.
    HMODULE module = ::LoadLibraryExW(full.c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                          LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        const DWORD e = ::GetLastError();
        debugOutputA(("loadModuleFromProgramFolder: " + narrowFromWide(full.wstring()) + ": error " +
                      std::to_string(e) + "\n")
                         .c_str());
        setLoadError(e);
    }
    return module;
}

void* loadSystemLibrary(std::string_view fileName) {
    HMODULE module =
        ::LoadLibraryExW(wideFromNarrow(fileName).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        setLoadError(::GetLastError());
    return module;
}

void* librarySymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void freeLibrary(void* module) {
    ::FreeLibrary(static_cast<HMODULE>(module));
}

} // namespace detail

void pinModuleOf(const void* address) {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         static_cast<LPCWSTR>(address), &module);
}

std::string libraryFileName(std::string_view baseName) {
    return std::string(baseName) + ".dll";
}

} // namespace ozm::platform
