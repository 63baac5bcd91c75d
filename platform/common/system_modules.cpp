// The OS-neutral side of modules: the checks on file names and folders, and stand-ins for system libraries
// (loaders registered by name, served by loadSystemModule before the system's own library). A stand-in's
// handle points to a record of ours, which moduleSymbol and freeModule recognise. The OS backend loads, binds
// and frees the real libraries.
#include "backend.h"
#include "ozm/platform/device.h"
#include "ozm/platform/module.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace ozm::platform {
namespace {

std::string lowerCase(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

struct LoadedStandIn {
    std::shared_ptr<SystemModuleStandIn> module;
};

struct StandIns {
    std::mutex mutex;
    std::map<std::string, SystemModuleLoader> loaders;
    std::set<const void*> handles; // the stand-in handles handed out and not yet freed
};

StandIns& standIns() {
    static StandIns* s = new StandIns; // used by other modules' static destructors
    return *s;
}

} // namespace

SystemModuleLoader registerSystemModule(std::string_view fileName, SystemModuleLoader loader) {
    auto& s = standIns();
    std::lock_guard lock(s.mutex);
    const std::string key = lowerCase(fileName);
    SystemModuleLoader previous;
    if (auto it = s.loaders.find(key); it != s.loaders.end()) {
        previous = std::move(it->second);
        s.loaders.erase(it);
    }
    if (loader)
        s.loaders.emplace(key, std::move(loader));
    return previous;
}

namespace detail {

bool isBareFileName(std::string_view fileName) {
#if defined(_WIN32)
    constexpr std::string_view kSeparators("/\\:\0", 4); // a drive letter or a stream name reaches elsewhere
#else
    constexpr std::string_view kSeparators("/\\\0", 3);
#endif
    return !fileName.empty() && fileName != "." &&
           fileName.find_first_of(kSeparators) == std::string_view::npos &&
           fileName.find("..") == std::string_view::npos;
}

void* loadStandIn(std::string_view name, bool& registered, uint32_t& error) {
    SystemModuleLoader loader;
    {
        auto& s = standIns();
        std::lock_guard lock(s.mutex);
        if (auto it = s.loaders.find(lowerCase(name)); it != s.loaders.end())
            loader = it->second;
    }
    registered = static_cast<bool>(loader);
    if (!loader)
        return nullptr;
    error = kErrorModNotFound;
    std::shared_ptr<SystemModuleStandIn> module = loader(error); // outside the lock: a loader may register
    if (!module)
        return nullptr;
    auto* loaded = new LoadedStandIn{std::move(module)};
    auto& s = standIns();
    std::lock_guard lock(s.mutex);
    s.handles.insert(loaded);
    return loaded;
}

void* standInSymbol(void* module, const char* name, bool& isStandIn) {
    std::shared_ptr<SystemModuleStandIn> standIn;
    {
        auto& s = standIns();
        std::lock_guard lock(s.mutex);
        isStandIn = s.handles.count(module) != 0;
        if (!isStandIn)
            return nullptr;
        standIn = static_cast<LoadedStandIn*>(module)->module;
    }
    return standIn->symbol(name);
}

bool freeStandIn(void* module) {
    {
        auto& s = standIns();
        std::lock_guard lock(s.mutex);
        if (!s.handles.erase(module))
            return false;
    }
    delete static_cast<LoadedStandIn*>(module); // the stand-in's destructor runs outside the lock
    return true;
}

} // namespace detail

ModuleHandle loadModuleFromProgramFolder(std::string_view fileName, const std::filesystem::path& folder) {
    // Only a bare file name: a path, a drive, a parent reference or an embedded NUL could reach elsewhere.
    if (!detail::isBareFileName(fileName)) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    const std::filesystem::path base = folder.empty() ? programFolder() : folder;
    if (base.empty() || !base.is_absolute()) {
        setLastError(kErrorModNotFound);
        return nullptr;
    }
    return detail::loadLibraryIn(base, fileName);
}

ModuleHandle loadSystemModule(std::string_view fileName) {
    if (!detail::isBareFileName(fileName)) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    bool registered = false;
    uint32_t error = kErrorModNotFound;
    if (void* standIn = detail::loadStandIn(fileName, registered, error))
        return standIn;
    if (registered) {
        setLastError(error);
        return nullptr;
    }
    return detail::loadSystemLibrary(fileName);
}

void* moduleSymbol(ModuleHandle module, const char* name) {
    if (!module || !name) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    bool isStandIn = false;
    void* address = detail::standInSymbol(module, name, isStandIn);
    if (!isStandIn)
        address = detail::librarySymbol(module, name);
    if (!address)
        setLastError(kErrorProcNotFound);
    return address;
}

void freeModule(ModuleHandle module) {
    if (module && !detail::freeStandIn(module))
        detail::freeLibrary(module);
}

} // namespace ozm::platform
