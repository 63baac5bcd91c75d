// Embedded resources: the build's generated code registers each module's table (or, on Windows, its image)
// at load time and takes it back when the module is unloaded.
#include "ozm/platform/resources.h"

#include "backend.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ozm::platform {
namespace {

struct Table {
    const ResourceEntry* entries;
    size_t count;
    const void* image; // set instead of the entries for a module whose resources are in its image
};

// Module names compare without regard to case, as the system's module names do.
struct LessNoCase {
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    }
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Table, LessNoCase> modules;
};

Registry& registry() {
    static Registry* r = new Registry; // used from static constructors and destructors of other modules
    return *r;
}

} // namespace

void registerModuleResources(std::string_view module, const ResourceEntry* entries, size_t count) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.modules[std::string(module)] = Table{entries, count, nullptr};
}

void registerModuleImage(std::string_view module, const void* addressInImage) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.modules[std::string(module)] = Table{nullptr, 0, addressInImage};
}

void unregisterModuleImage(std::string_view module, const void* addressInImage) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.modules.find(std::string(module));
    if (it != r.modules.end() && it->second.image && it->second.image == addressInImage)
        r.modules.erase(it);
}

void unregisterModuleResources(std::string_view module, const ResourceEntry* entries) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.modules.find(std::string(module));
    if (it != r.modules.end() && !it->second.image && it->second.entries == entries)
        r.modules.erase(it);
}

std::span<const uint8_t> findResource(std::string_view module, uint32_t type, uint32_t id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.modules.find(std::string(module));
    if (it == r.modules.end())
        return {};
    if (it->second.image) {
        // The image's resources carry the build's zero byte at their end.
        const auto data = detail::findImageResource(it->second.image, type, id);
        return data.empty() ? data : data.first(data.size() - 1);
    }
    for (size_t i = 0; i < it->second.count; ++i) {
        const ResourceEntry& e = it->second.entries[i];
        if (e.type == type && e.id == id)
            return {e.data, e.size};
    }
    return {};
}

} // namespace ozm::platform
