// Resources of a module (a deliverable): raw data by type and id, and the module's file image.
// The build embeds each module's resources and registers them under the module's name: on POSIX as a table of
// bytes linked into the module, on Windows as the module's own PE resources.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ozm::platform {

inline constexpr uint32_t kRtString = 6;
inline constexpr uint32_t kRtRcData = 10;
inline constexpr uint32_t kRtVersion = 16;

struct ResourceEntry {
    uint32_t type;
    uint32_t id;
    const uint8_t* data;
    size_t size;
};

// Registers a module's resources (called by the build's generated code at load time).
// A later registration under the same name (case-insensitive) replaces the earlier one.
void registerModuleResources(std::string_view module, const ResourceEntry* entries, size_t count);
// Takes a module's table back (its unload); a no-op when another table has replaced it since.
void unregisterModuleResources(std::string_view module, const ResourceEntry* entries);
// Registers the PE resources of the module image that contains `addressInImage` (Windows; called by the
// build's generated code). The build stores every such resource with one zero byte after its data, which
// findResource leaves out of the size. Replaces an earlier registration under the same name.
void registerModuleImage(std::string_view module, const void* addressInImage);
// Takes an image registration back; a no-op when another registration has replaced it since.
void unregisterModuleImage(std::string_view module, const void* addressInImage);
// The data of one resource, or an empty span when the module lacks it. One zero byte follows the data.
std::span<const uint8_t> findResource(std::string_view module, uint32_t type, uint32_t id);

} // namespace ozm::platform
