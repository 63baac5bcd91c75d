/*
 * Backs ISetupApi with the platform's module functions. systemSetupApi hands out one
 * function-local static instance, whose loads go by name through the platform's system-module
 * registry. registerSystemLibrary swaps the loader consulted for a name. getProcAddress sets the
 * thread's last error whenever it answers null, so callers can read it after a failed lookup.
 */
#include "setup_api.h"

#include <ozm/platform/device.h>
#include <ozm/platform/module.h>

namespace ozm::installation {

namespace {

class SystemSetupApi final : public ISetupApi {
public:
    ModuleHandle loadLibrary(const char* name) override {
        return ozm::platform::loadSystemModule(name ? std::string_view(name) : std::string_view());
    }

    void* getProcAddress(ModuleHandle module, const char* name) override {
        if (!module || !name) {
            ozm::platform::setLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        void* address = ozm::platform::moduleSymbol(module, name);
        if (!address) {
            ozm::platform::setLastError(ERROR_PROC_NOT_FOUND);
        }
        return address;
    }

    void freeLibrary(ModuleHandle module) override { ozm::platform::freeModule(module); }
};

} // namespace

SystemLibraryLoader registerSystemLibrary(std::string_view name, SystemLibraryLoader loader) {
    return ozm::platform::registerSystemModule(name, std::move(loader));
}

ISetupApi& systemSetupApi() {
    static SystemSetupApi api;
    return api;
}

} // namespace ozm::installation
