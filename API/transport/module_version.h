// Reading a module's file version (four 16-bit parts) from its version resource.
//
// The reader is a pure byte parser over a module image: a PE32 or PE32+ image either as the loader maps it
// (RVAs are offsets into the image) or as it lies in its file (RVAs are translated through the section
// table). Every read is checked against the image; a malformed image answers false.
#pragma once
#include <cstdint>
#include <span>

namespace ozm::transport {

enum class ImageLayout {
    Mapped, // the image as loaded: an RVA is an offset into it
    File,   // the image as stored in its file
};

// What is known of a module: its version resource as the resource loader gives it (may be empty), and its
// whole image (may be empty) for the walk when the direct resource is missing or has no fixed record.
struct ModuleImage {
    std::span<const uint8_t> versionResource;
    std::span<const uint8_t> image;
    ImageLayout layout = ImageLayout::File;
};

inline constexpr uint32_t kVersionResourceType = 16; // RT_VERSION
inline constexpr uint32_t kVersionResourceId = 1;
inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
inline constexpr size_t kFixedFileInfoSize = 52;

// Reads the file version of a module. On false the outputs are left untouched.
bool ReadModuleVersion(const ModuleImage& module, uint16_t& major, uint16_t& minor, uint16_t& build,
                       uint16_t& revision);

// Finds the resource of `type` and `id` (both below 0x10000) by walking the image's resource directory.
// On success `resource` spans the resource data inside the image.
bool LocateVersionResource(std::span<const uint8_t> image, ImageLayout layout, uint32_t type, uint32_t id,
                           std::span<const uint8_t>& resource);

// Searches a version block (VS_VERSIONINFO) for its fixed record. The block's value length must be 52 and
// its type 0; the search starts at byte 8 and steps one byte at a time, so an unaligned record is found.
// On success `record` spans the 52-byte record.
bool FindFixedFileInfo(std::span<const uint8_t> block, std::span<const uint8_t>& record);

} // namespace ozm::transport
