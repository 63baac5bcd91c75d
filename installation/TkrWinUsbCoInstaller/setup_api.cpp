#include "setup_api.h"

#include <ozm/platform/device.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>

namespace ozm::installation {

namespace {

std::string lowerCase(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, SystemLibraryLoader> loaders;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// What a module handle of a loaded stand-in points to; freeing the handle releases the library.
struct LoadedLibrary {
    std::shared_ptr<SystemLibrary> library;
};

class SystemSetupApi final : public ISetupApi {
public:
    ModuleHandle loadLibrary(const char* name) override {
        SystemLibraryLoader loader;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            const auto it = r.loaders.find(lowerCase(name ? name : ""));
            if (it != r.loaders.end()) {
                loader = it->second;
            }
        }
        if (!loader) {
            ozm::platform::setLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        DWORD error = ERROR_MOD_NOT_FOUND;
        std::shared_ptr<SystemLibrary> library = loader(error);
        if (!library) {
            ozm::platform::setLastError(error);
            return nullptr;
        }
        return new LoadedLibrary{std::move(library)};
    }

    void* getProcAddress(ModuleHandle module, const char* name) override {
        if (!module || !name) {
            ozm::platform::setLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        void* address = static_cast<LoadedLibrary*>(module)->library->symbol(name);
        if (!address) {
            ozm::platform::setLastError(ERROR_PROC_NOT_FOUND);
        }
        return address;
    }

    void freeLibrary(ModuleHandle module) override { delete static_cast<LoadedLibrary*>(module); }
};

} // namespace

SystemLibraryLoader registerSystemLibrary(std::string_view name, SystemLibraryLoader loader) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const std::string key = lowerCase(name);
    SystemLibraryLoader previous;
    if (auto it = r.loaders.find(key); it != r.loaders.end()) {
        previous = std::move(it->second);
        r.loaders.erase(it);
    }
    if (loader) {
        r.loaders.emplace(key, std::move(loader));
    }
    return previous;
}

ISetupApi& systemSetupApi() {
    static SystemSetupApi api;
    return api;
}

} // namespace ozm::installation
