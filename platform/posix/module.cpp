// Modules on POSIX: the program's folder from /proc/self/exe, libraries loaded by full path with dlopen.
#include "ozm/platform/module.h"

#include "../common/backend.h"
#include "ozm/platform/debug.h"
#include "ozm/platform/device.h"

#include <dlfcn.h>
#include <link.h>
#include <string>
#include <system_error>

namespace ozm::platform {

std::filesystem::path programFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : exe.parent_path();
}

std::filesystem::path moduleFileOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!address || ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return {};
    // The main program has an empty name in the link map, and dladdr reports it by the name it was
    // started with; /proc/self/exe is its real file.
    if (map && map->l_name && !*map->l_name) {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path{} : exe;
    }
    if (!info.dli_fname || !*info.dli_fname)
        return {};
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname) : canonical;
}

namespace detail {

void* loadLibraryIn(const std::filesystem::path& folder, std::string_view fileName) {
    const std::filesystem::path full = folder / std::string(fileName);
    void* module = ::dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        debugOutputA(
            ("loadModuleFromProgramFolder: " + std::string(why ? why : full.string()) + "\n").c_str());
        setLastError(kErrorModNotFound);
    }
    return module;
}

// There are no system libraries of the Windows kind here: only registered stand-ins are served.
void* loadSystemLibrary(std::string_view) {
    setLastError(kErrorModNotFound);
    return nullptr;
}

void* librarySymbol(void* module, const char* name) {
    return ::dlsym(module, name);
}

void freeLibrary(void* module) {
    ::dlclose(module);
}

} // namespace detail

void pinModuleOf(const void*) {}

std::string libraryFileName(std::string_view baseName) {
    return "lib" + std::string(baseName) + ".so";
}

} // namespace ozm::platform
