// Builds small PE32 / PE32+ images whose only content is one resource (normally a version block), in file
// layout or in mapped layout. Used at build time for the library's version image and by tests, which also
// damage fields at the offsets reported back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ozm::tools {

// A VS_VERSIONINFO block with the key "VS_VERSION_INFO" and a fixed record carrying the file and product
// version. `recordOffset` places the fixed record (40 is where a normal block has it; other values leave
// filler bytes before it, for tests of the signature search).
std::vector<uint8_t> BuildVersionBlock(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision,
                                       size_t recordOffset = 40);

// The same block followed by a StringFileInfo table of one language with `strings` (key, value) in order,
// and the VarFileInfo translation naming that language and code page.
struct VersionString {
    std::u16string key;
    std::u16string value;
};
std::vector<uint8_t> BuildVersionBlockWithStrings(uint16_t major, uint16_t minor, uint16_t build,
                                                  uint16_t revision,
                                                  const std::vector<VersionString>& strings,
                                                  uint16_t language = 0x0409, uint16_t codePage = 0x04B0);

struct PeImageOptions {
    bool pe32Plus = true;
    bool mappedLayout = false;
    bool languageLevel = true; // type -> id -> language -> data; false: type -> id -> data
    uint32_t resourceType = 16;
    uint32_t resourceId = 1;
    std::vector<uint8_t> resourceData;
};

struct PeImage {
    std::vector<uint8_t> bytes;
    size_t ntHeadersOffset = 0;
    size_t resourceDirectoryEntryOffset = 0; // data directory entry 2: RVA, size
    size_t sectionHeaderOffset = 0;          // the one section's header
    size_t resourceOffset = 0;               // start of the resource directory in `bytes`
    size_t dataEntryOffset = 0;              // the resource's data entry in `bytes`
    size_t dataOffset = 0;                   // the resource's data in `bytes`
    uint32_t sectionRva = 0;
};

PeImage BuildPeImage(const PeImageOptions& options);

void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

} // namespace ozm::tools
