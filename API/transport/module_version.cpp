#include "transport/module_version.h"

#include <algorithm>
#include <optional>

namespace ozm::transport {

namespace {

// Bounds-checked little-endian reads. Offsets and sizes are summed in 64 bits so that no sum wraps.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    bool Contains(uint64_t offset, uint64_t size) const {
        return offset <= m_bytes.size() && size <= m_bytes.size() - offset;
    }
    std::optional<uint16_t> U16(uint64_t offset) const {
        if (!Contains(offset, 2))
            return std::nullopt;
        return static_cast<uint16_t>(m_bytes[offset] | (m_bytes[offset + 1] << 8));
    }
    std::optional<uint32_t> U32(uint64_t offset) const {
        if (!Contains(offset, 4))
            return std::nullopt;
        return static_cast<uint32_t>(m_bytes[offset]) | (static_cast<uint32_t>(m_bytes[offset + 1]) << 8) |
               (static_cast<uint32_t>(m_bytes[offset + 2]) << 16) |
               (static_cast<uint32_t>(m_bytes[offset + 3]) << 24);
    }
    std::span<const uint8_t> Sub(uint64_t offset, uint64_t size) const {
        return m_bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
    }

private:
    std::span<const uint8_t> m_bytes;
};

constexpr uint32_t kSubdirectoryFlag = 0x80000000u;

// The resource section as the walk sees it: RVAs inside [rangeRva, rangeRva + rangeSize) map to image
// offsets by adding `delta`.
struct ResourceView {
    const Reader* image;
    uint64_t sectionRva;
    uint64_t sectionSize;
    uint64_t rsrcRva;
    uint64_t rsrcSize;
    int64_t delta; // image offset = RVA + delta

    bool InSection(uint64_t rva, uint64_t size) const {
        return rva >= sectionRva && size <= sectionSize && rva - sectionRva <= sectionSize - size;
    }
    // Offsets within the resource directory are relative to its start and must stay inside its range.
    bool InResourceRange(uint64_t offset, uint64_t size) const {
        return offset <= rsrcSize && size <= rsrcSize - offset;
    }
    std::optional<uint64_t> ImageOffset(uint64_t rva) const {
        const int64_t offset = static_cast<int64_t>(rva) + delta;
        if (offset < 0)
            return std::nullopt;
        return static_cast<uint64_t>(offset);
    }
};

// A resource directory at `offset` (relative to the resource directory's start) must lie inside the
// resource range with its entries, and its characteristics must be 0. Returns the entry count on success
// (named entries first, then id entries).
struct DirectoryInfo {
    uint64_t entriesOffset;
    uint32_t named;
    uint32_t ids;
};

std::optional<DirectoryInfo> ReadDirectory(const ResourceView& view, uint64_t offset) {
    constexpr uint64_t kHeaderSize = 16;
    if (!view.InResourceRange(offset, kHeaderSize))
        return std::nullopt;
    const auto base = view.ImageOffset(view.rsrcRva + offset);
    if (!base)
        return std::nullopt;
    const auto characteristics = view.image->U32(*base);
    const auto named = view.image->U16(*base + 12);
    const auto ids = view.image->U16(*base + 14);
    if (!characteristics || !named || !ids || *characteristics != 0)
        return std::nullopt;
    const uint64_t entriesSize = (uint64_t{*named} + *ids) * 8;
    if (!view.InResourceRange(offset + kHeaderSize, entriesSize) ||
        !view.image->Contains(*base + kHeaderSize, entriesSize))
        return std::nullopt;
    return DirectoryInfo{*base + kHeaderSize, *named, *ids};
}

// Looks `wanted` up among the id entries of a directory; returns the entry's offset-to-data word.
std::optional<uint32_t> LookupId(const ResourceView& view, const DirectoryInfo& dir, uint32_t wanted) {
    for (uint32_t i = 0; i < dir.ids; ++i) {
        const uint64_t entry = dir.entriesOffset + (uint64_t{dir.named} + i) * 8;
        const auto name = view.image->U32(entry);
        const auto data = view.image->U32(entry + 4);
        if (!name || !data)
            return std::nullopt;
        if (*name & kSubdirectoryFlag)
            return std::nullopt; // a named entry among the ids ends the search
        if ((*name & 0xFFFF) == wanted)
            return *data;
    }
    return std::nullopt;
}

} // namespace

bool FindFixedFileInfo(std::span<const uint8_t> block, std::span<const uint8_t>& record) {
    const Reader reader(block);
    const auto length = reader.U16(0);
    const auto valueLength = reader.U16(2);
    const auto type = reader.U16(4);
    if (!length || !valueLength || !type || *valueLength != kFixedFileInfoSize || *type != 0)
        return false;
    // The block's own length, cut to the bytes that really are there.
    const uint64_t blockLength = std::min<uint64_t>(*length, block.size());
    if (blockLength < kFixedFileInfoSize)
        return false;
    // Search from byte 8 (9 rounded down to a multiple of 4) up to one byte past the last aligned position
    // that leaves the record inside the block, and never past the block's end.
    const uint64_t lastAligned = (blockLength - kFixedFileInfoSize) & ~uint64_t{3};
    const uint64_t last = std::min(lastAligned + 1, blockLength - kFixedFileInfoSize);
    for (uint64_t pos = 8; pos <= last; ++pos) {
        if (reader.U32(pos) == kFixedFileInfoSignature) {
            record = reader.Sub(pos, kFixedFileInfoSize);
            return true;
        }
    }
    return false;
}

bool LocateVersionResource(std::span<const uint8_t> image, ImageLayout layout, uint32_t type, uint32_t id,
                           std::span<const uint8_t>& resource) {
    if (type >= 0x10000 || id >= 0x10000)
        return false;
    const Reader reader(image);

    // Headers: "MZ", the NT headers at e_lfanew with "PE\0\0", and a 32-bit or a 64-bit optional header.
    if (reader.U16(0) != uint16_t{0x5A4D})
        return false;
    const auto ntOffset = reader.U32(60);
    if (!ntOffset || reader.U32(*ntOffset) != uint32_t{0x00004550})
        return false;
    const uint64_t fileHeader = uint64_t{*ntOffset} + 4;
    const auto machine = reader.U16(fileHeader);
    const auto sectionCount = reader.U16(fileHeader + 2);
    const auto optionalSize = reader.U16(fileHeader + 16);
    const uint64_t optional = fileHeader + 20;
    const auto magic = reader.U16(optional);
    if (!machine || !sectionCount || !optionalSize || !magic)
        return false;
    uint64_t dataDirectories;
    if (*optionalSize == 224 && *machine == 0x14C && *magic == 0x10B)
        dataDirectories = optional + 96;
    else if (*optionalSize == 240 && *machine == 0x8664 && *magic == 0x20B)
        dataDirectories = optional + 112;
    else
        return false;
    const auto rsrcRva = reader.U32(dataDirectories + 2 * 8);
    const auto rsrcSize = reader.U32(dataDirectories + 2 * 8 + 4);
    if (!rsrcRva || !rsrcSize)
        return false;

    // The section that holds the whole resource directory range.
    const uint64_t sections = optional + *optionalSize;
    std::optional<ResourceView> view;
    for (uint32_t i = 0; i < *sectionCount && !view; ++i) {
        const uint64_t header = sections + uint64_t{i} * 40;
        const auto virtualSize = reader.U32(header + 8);
        const auto virtualAddress = reader.U32(header + 12);
        const auto rawSize = reader.U32(header + 16);
        const auto rawPointer = reader.U32(header + 20);
        if (!virtualSize || !virtualAddress || !rawSize || !rawPointer)
            return false;
        const uint64_t start = *virtualAddress;
        const uint64_t end = start + *virtualSize;
        if (*rsrcRva < start || uint64_t{*rsrcRva} + *rsrcSize > end)
            continue;
        if (layout == ImageLayout::Mapped)
            view = ResourceView{&reader, start, *virtualSize, *rsrcRva, *rsrcSize, 0};
        else
            view = ResourceView{&reader,   start,
                                *rawSize,  *rsrcRva,
                                *rsrcSize, static_cast<int64_t>(*rawPointer) - static_cast<int64_t>(start)};
    }
    if (!view || !view->InSection(view->rsrcRva, view->rsrcSize))
        return false;
    // The whole section as the layout sizes it must be part of the image.
    const auto sectionOffset = view->ImageOffset(view->sectionRva);
    if (!sectionOffset || !reader.Contains(*sectionOffset, view->sectionSize))
        return false;

    // Type, then id, then (optionally) the one language entry.
    const auto root = ReadDirectory(*view, 0);
    if (!root)
        return false;
    const auto typeEntry = LookupId(*view, *root, type);
    if (!typeEntry || !(*typeEntry & kSubdirectoryFlag))
        return false;
    const auto typeDir = ReadDirectory(*view, *typeEntry & ~kSubdirectoryFlag);
    if (!typeDir)
        return false;
    auto idEntry = LookupId(*view, *typeDir, id);
    if (!idEntry)
        return false;
    if (*idEntry & kSubdirectoryFlag) {
        const auto languageDir = ReadDirectory(*view, *idEntry & ~kSubdirectoryFlag);
        if (!languageDir || uint64_t{languageDir->named} + languageDir->ids != 1)
            return false;
        idEntry = reader.U32(languageDir->entriesOffset + 4);
        if (!idEntry)
            return false;
    }
    if (*idEntry & kSubdirectoryFlag)
        return false;

    // The data entry: RVA, size, code page, reserved (must be 0); the data must lie inside the section.
    constexpr uint64_t kDataEntrySize = 16;
    if (!view->InResourceRange(*idEntry, kDataEntrySize))
        return false;
    const auto entry = view->ImageOffset(view->rsrcRva + *idEntry);
    if (!entry)
        return false;
    const auto dataRva = reader.U32(*entry);
    const auto dataSize = reader.U32(*entry + 4);
    const auto reserved = reader.U32(*entry + 12);
    if (!dataRva || !dataSize || !reserved || *reserved != 0)
        return false;
    if (!view->InSection(*dataRva, *dataSize))
        return false;
    const auto dataOffset = view->ImageOffset(*dataRva);
    if (!dataOffset || !reader.Contains(*dataOffset, *dataSize))
        return false;
    resource = reader.Sub(*dataOffset, *dataSize);
    return true;
}

bool ReadModuleVersion(const ModuleImage& module, uint16_t& major, uint16_t& minor, uint16_t& build,
                       uint16_t& revision) {
    std::span<const uint8_t> record;
    bool found = !module.versionResource.empty() && FindFixedFileInfo(module.versionResource, record);
    if (!found) {
        // Walk the image; the block found there must hold at least the header and the fixed record.
        std::span<const uint8_t> block;
        found = LocateVersionResource(module.image, module.layout, kVersionResourceType, kVersionResourceId,
                                      block) &&
                block.size() >= 68 && FindFixedFileInfo(block, record);
    }
    if (!found)
        return false;
    const Reader reader(record);
    // File version: most significant word at byte 8 (minor low, major high), least at 12 (revision, build).
    minor = *reader.U16(8);
    major = *reader.U16(10);
    revision = *reader.U16(12);
    build = *reader.U16(14);
    return true;
}

} // namespace ozm::transport
