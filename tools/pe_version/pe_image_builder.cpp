/*
 * Builds minimal PE files with one .rsrc section holding a single resource, and the version blocks
 * that go in it. BuildVersionBlock writes a fixed-file-info record behind a node header.
 * BuildVersionBlockWithStrings takes that record and wraps it, through VersionNode, with
 * string-table and translation children. BuildPeImage lays out the resource directory tree, then
 * the DOS, NT, optional and section headers, and copies the section either after the 0x200 bytes
 * of headers or, in the mapped layout, at its RVA.
 */
#include "pe_image_builder.h"

namespace ozm::tools {

namespace {
constexpr uint32_t kHeadersSize = 0x200;
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kSectionRva = 0x1000;

uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    // Rounds up to a multiple: 300 aligned to 0x200 gives 512, and 0 stays 0.
    return (value + alignment - 1) / alignment * alignment;
}
} // namespace

// Little-endian, into bytes that must already exist: the vector never grows here.
void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> BuildVersionBlock(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision,
                                       size_t recordOffset) {
    // The fixed record is thirteen 32-bit words.
    constexpr size_t kRecordSize = 52;
    static const char16_t kKey[] = u"VS_VERSION_INFO";
    std::vector<uint8_t> block(recordOffset + kRecordSize, 0);
    // The node length covers the header and key area plus the record.
    PutU16(block, 0, static_cast<uint16_t>(block.size()));
    PutU16(block, 2, static_cast<uint16_t>(kRecordSize));
    PutU16(block, 4, 0); // binary value
    // Key characters are written only while they end before recordOffset, so a small offset
    // truncates the key instead of overwriting the record.
    for (size_t i = 0; i < sizeof kKey / sizeof kKey[0] && 6 + 2 * i + 1 < recordOffset; ++i)
        PutU16(block, 6 + 2 * i, static_cast<uint16_t>(kKey[i]));
    const uint32_t versionMs = (uint32_t{major} << 16) | minor;
    const uint32_t versionLs = (uint32_t{build} << 16) | revision;
    PutU32(block, recordOffset + 0, 0xFEEF04BDu); // signature
    PutU32(block, recordOffset + 4, 0x00010000u); // structure version
    PutU32(block, recordOffset + 8, versionMs);   // file version
    PutU32(block, recordOffset + 12, versionLs);
    PutU32(block, recordOffset + 16, versionMs); // product version
    PutU32(block, recordOffset + 20, versionLs);
    PutU32(block, recordOffset + 24, 0x3F);        // flags mask
    PutU32(block, recordOffset + 32, 0x00040004u); // NT, 32-bit windows
    PutU32(block, recordOffset + 36, 2);           // a library
    return block;
}

namespace {

// Zero bytes are appended until the length is a multiple of four.
void PadTo4(std::vector<uint8_t>& bytes) {
    while (bytes.size() % 4)
        bytes.push_back(0);
}

// One node of a version block: length, value length, type, key, value and children, each part aligned to
// four bytes. `valueLength` counts bytes for binary values and characters for text values.
std::vector<uint8_t> VersionNode(const std::u16string& key, const std::vector<uint8_t>& value,
                                 uint16_t valueLength, uint16_t type,
                                 const std::vector<std::vector<uint8_t>>& children) {
    // The six header bytes stay zero until the final size is known.
    std::vector<uint8_t> node(6, 0);
    for (char16_t c : key) {
        node.push_back(static_cast<uint8_t>(c));
        node.push_back(static_cast<uint8_t>(c >> 8));
    }
    node.push_back(0);
    node.push_back(0);
    PadTo4(node);
    node.insert(node.end(), value.begin(), value.end());
    for (const auto& child : children) {
        PadTo4(node);
        node.insert(node.end(), child.begin(), child.end());
    }
    // The length covers the key, the value and all children, but no padding after the last child.
    // It is truncated to 16 bits.
    PutU16(node, 0, static_cast<uint16_t>(node.size()));
    PutU16(node, 2, valueLength);
    PutU16(node, 4, type);
    return node;
}

} // namespace

std::vector<uint8_t> BuildVersionBlockWithStrings(uint16_t major, uint16_t minor, uint16_t build,
                                                  uint16_t revision,
                                                  const std::vector<VersionString>& strings,
                                                  uint16_t language, uint16_t codePage) {
    const std::vector<uint8_t> plain = BuildVersionBlock(major, minor, build, revision);
    // The fixed record starts at 40: the 6-byte header plus the 32-byte key with its terminator
    // makes 38, padded to four.
    const std::vector<uint8_t> fixed(plain.begin() + 40, plain.end());
    std::vector<std::vector<uint8_t>> entries;
    for (const VersionString& s : strings) {
        std::vector<uint8_t> text;
        for (char16_t c : s.value) {
            text.push_back(static_cast<uint8_t>(c));
            text.push_back(static_cast<uint8_t>(c >> 8));
        }
        text.push_back(0);
        text.push_back(0);
        // Type 1 marks text, and the value length counts characters including the zero: "1.0"
        // gives 4.
        entries.push_back(VersionNode(s.key, text, static_cast<uint16_t>(s.value.size() + 1), 1, {}));
    }
    char tableKey[9];
    static const char kHex[] = "0123456789abcdef";
    const uint32_t pair = (uint32_t{language} << 16) | codePage;
    // Eight lower-case hex digits with the language first: language 0x0409 and code page 0x04b0
    // give "040904b0".
    for (int i = 0; i < 8; ++i)
        tableKey[i] = kHex[(pair >> (28 - 4 * i)) & 0xF];
    tableKey[8] = 0;
    const std::u16string table(tableKey, tableKey + 8);
    std::vector<uint8_t> translation(4, 0);
    PutU16(translation, 0, language);
    PutU16(translation, 2, codePage);
    return VersionNode(
        u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), 0,
        {VersionNode(u"StringFileInfo", {}, 0, 1, {VersionNode(table, {}, 0, 1, entries)}),
         VersionNode(u"VarFileInfo", {}, 0, 1, {VersionNode(u"Translation", translation, 4, 0, {})})});
}

PeImage BuildPeImage(const PeImageOptions& options) {
    PeImage image;
    // The resource section: root -> type -> id (-> language) -> data entry -> data.
    std::vector<uint8_t> rsrc(128, 0);
    // Each directory is a 16-byte table header followed by one 8-byte id entry, 24 bytes in all.
    // Setting the top bit of the target marks a subdirectory, not a data entry.
    auto directory = [&rsrc](size_t at, uint32_t id, uint32_t target) {
        PutU16(rsrc, at + 14, 1); // one id entry
        PutU32(rsrc, at + 16, id);
        PutU32(rsrc, at + 20, target);
    };
    // Three directory levels take 72 bytes and two take 48. The 16-byte data entry follows them,
    // and then the data.
    const uint32_t dataEntry = options.languageLevel ? 72 : 48;
    const uint32_t dataStart = dataEntry + 16;
    directory(0, options.resourceType, 0x80000000u | 24);
    if (options.languageLevel) {
        directory(24, options.resourceId, 0x80000000u | 48);
        directory(48, 0x409, dataEntry);
    } else {
        directory(24, options.resourceId, dataEntry);
    }
    // The 128 zero bytes are cut down to the directories plus the data entry, 88 or 64.
    rsrc.resize(dataStart);
    rsrc.insert(rsrc.end(), options.resourceData.begin(), options.resourceData.end());
    // The data entry holds an RVA, not a file offset: 0x1000 + 88 = 0x1058 with the language
    // level.
    PutU32(rsrc, dataEntry, kSectionRva + dataStart);
    PutU32(rsrc, dataEntry + 4, static_cast<uint32_t>(options.resourceData.size()));

    const auto rsrcSize = static_cast<uint32_t>(rsrc.size());
    // A 100-byte resource with the language level makes a 188-byte section: its raw size is 512,
    // and the image size is 0x1000 + 0x1000 = 0x2000.
    const uint32_t rawSize = AlignUp(rsrcSize, kFileAlignment);
    const uint32_t imageSize = kSectionRva + AlignUp(rsrcSize, kSectionAlignment);
    const uint32_t sectionOffset = options.mappedLayout ? kSectionRva : kHeadersSize;
    // The mapped layout is as long as the image in memory. The file layout is the headers followed
    // by the raw section.
    image.bytes.assign(options.mappedLayout ? imageSize : kHeadersSize + rawSize, 0);
    auto& b = image.bytes;

    // DOS header: "MZ" and the offset of the NT headers.
    PutU16(b, 0, 0x5A4D);
    const uint32_t nt = 0x40;
    // The offset of the NT headers is stored at byte 60.
    PutU32(b, 60, nt);
    image.ntHeadersOffset = nt;
    PutU32(b, nt, 0x00004550);
    const size_t fileHeader = nt + 4;
    // Optional header sizes of 240 for PE32+ and 224 for PE32. The section header follows the
    // optional header directly.
    const uint16_t optionalSize = options.pe32Plus ? 240 : 224;
    PutU16(b, fileHeader, options.pe32Plus ? 0x8664 : 0x14C);
    PutU16(b, fileHeader + 2, 1); // sections
    PutU16(b, fileHeader + 16, optionalSize);
    PutU16(b, fileHeader + 18, 0x2022); // executable, large-address aware, library
    const size_t optional = fileHeader + 20;
    PutU16(b, optional, options.pe32Plus ? 0x20B : 0x10B);
    // These four fields sit at the same offsets in both optional header formats.
    PutU32(b, optional + 32, kSectionAlignment);
    PutU32(b, optional + 36, kFileAlignment);
    PutU32(b, optional + 56, imageSize);
    PutU32(b, optional + 60, kHeadersSize);
    // The data directories begin at 112 in PE32+ and at 96 in PE32, and their count is the field
    // just before them.
    const size_t directories = optional + (options.pe32Plus ? 112 : 96);
    PutU32(b, directories - 4, 16); // number of data directories
    // The resource directory is entry 2 of the directories, each 8 bytes long.
    image.resourceDirectoryEntryOffset = directories + 2 * 8;
    PutU32(b, image.resourceDirectoryEntryOffset, kSectionRva);
    PutU32(b, image.resourceDirectoryEntryOffset + 4, rsrcSize);

    // For PE32+ the section header starts at 0x40 + 4 + 20 + 240 = 0x138.
    const size_t section = optional + optionalSize;
    image.sectionHeaderOffset = section;
    const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    for (size_t i = 0; i < 8; ++i)
        b[section + i] = static_cast<uint8_t>(name[i]);
    PutU32(b, section + 8, rsrcSize);
    PutU32(b, section + 12, kSectionRva);
    PutU32(b, section + 16, rawSize);
    PutU32(b, section + 20, kHeadersSize);
    PutU32(b, section + 36, 0x40000040u); // initialised data, readable

    for (size_t i = 0; i < rsrc.size(); ++i)
        b[sectionOffset + i] = rsrc[i];
    image.sectionRva = kSectionRva;
    // These offsets are handed back so that callers can find or alter the headers, the data entry
    // and the data in the bytes without parsing them.
    image.resourceOffset = sectionOffset;
    image.dataEntryOffset = sectionOffset + dataEntry;
    image.dataOffset = sectionOffset + dataStart;
    return image;
}

} // namespace ozm::tools
