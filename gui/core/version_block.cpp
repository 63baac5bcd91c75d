/*
 * Reads a version resource and turns it into the about box's record. ReadVersionBlock gets the raw
 * block from the platform layer. ParseVersionBlock walks its nested nodes with readNode and
 * findChild, taking version numbers from the fixed part and text fields from each listed
 * translation's string table. AboutRecord narrows the result to char strings, and
 * ProgramVersionRecord chains these steps for the running program. Each node is bounds-checked
 * against its span before its key, value or children are used.
 */
#include "core/version_block.h"

#include "core/shell_text.h"

#include <ozm/platform/version_block.h>

#include <cwctype>
#include <vector>

namespace ozm::gui {

namespace {

// Little-endian 16-bit read; callers make sure two bytes exist at the offset.
uint16_t u16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Rounds up to a multiple of four: 22 becomes 24, 24 stays 24.
size_t align4(size_t n) {
    return (n + 3) & ~size_t(3);
}

// One node of a version block: its key, its value and the span of its children, all checked to lie
// inside the node.
struct Node {
    std::u16string key;
    std::span<const uint8_t> value;
    uint16_t valueLength = 0; // as stored: bytes, or characters for text
    uint16_t type = 0;
    // Everything after the aligned value up to the node's own length; empty when the value reaches
    // the end.
    std::span<const uint8_t> children;
};

// The header is three 16-bit words (length, value length, type), followed by a zero-terminated
// UTF-16 key from byte 6. For key "Comments" the terminator sits at byte 22, so the value starts
// at align4(24) = 24. length receives the node's size so callers can step to the next sibling.
bool readNode(std::span<const uint8_t> bytes, Node& node, size_t& length) {
    if (bytes.size() < 6)
        return false;
    length = u16(bytes, 0);
    // Nodes shorter than their own header or longer than the bytes available are rejected.
    if (length < 6 || length > bytes.size())
        return false;
    const auto whole = bytes.first(length);
    node.valueLength = u16(whole, 2);
    node.type = u16(whole, 4);
    node.key.clear();
    size_t at = 6;
    for (;; at += 2) {
        if (at + 2 > whole.size())
            return false;
        const char16_t c = u16(whole, at);
        if (c == 0)
            break;
        node.key.push_back(c);
    }
    at = align4(at + 2);
    // Type 1 marks text, whose length counts 16-bit characters, so 5 characters take 10 bytes.
    const size_t valueBytes = node.type == 1 ? size_t(node.valueLength) * 2 : node.valueLength;
    if (at > whole.size() || valueBytes > whole.size() - at)
        return false;
    node.value = whole.subspan(at, valueBytes);
    at = align4(at + valueBytes);
    node.children = at < whole.size() ? whole.subspan(at) : std::span<const uint8_t>();
    return true;
}

// Compares UTF-16 units case-insensitively through towlower.
bool sameKey(const std::u16string& key, std::u16string_view wanted) {
    if (key.size() != wanted.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (std::towlower(key[i]) != std::towlower(wanted[i]))
            return false;
    return true;
}

// The child of `children` with `key` (without regard to case).
bool findChild(std::span<const uint8_t> children, std::u16string_view key, Node& found) {
    // Siblings follow one another at 4-byte aligned offsets; a sibling that fails to read ends the
    // search with false.
    while (children.size() >= 6) {
        size_t length = 0;
        if (!readNode(children, found, length))
            return false;
        if (sameKey(found.key, key))
            return true;
        const size_t next = align4(length);
        if (next >= children.size())
            return false;
        children = children.subspan(next);
    }
    return false;
}

std::wstring text(const Node& node) {
    std::wstring out;
    // Stops at the first zero character, at an odd trailing byte, or at the kVersionStringMax cap,
    // whichever comes first.
    for (size_t at = 0; at + 1 < node.value.size() && out.size() < kVersionStringMax; at += 2) {
        const wchar_t c = u16(node.value, at);
        if (c == 0)
            break;
        out.push_back(c);
    }
    return out;
}

std::wstring versionText(uint32_t high, uint32_t low) {
    return std::to_wstring(high >> 16) + L"." + std::to_wstring(high & 0xFFFF) + L"." +
           std::to_wstring(low >> 16) + L"." + std::to_wstring(low & 0xFFFF);
}

std::wstring normalized(const std::wstring& version) {
    std::wstring out;
    for (wchar_t c : version) {
        if (c == L' ')
            continue;
        out.push_back(c == L',' ? L'.' : c);
    }
    return out;
}

// Characters outside ASCII become '?', since the about box takes char strings.
std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

} // namespace

void ParseVersionBlock(std::span<const uint8_t> block, VersionBlock& record) {
    // Reset first, so each early return leaves a default record.
    record = VersionBlock{};
    Node root;
    size_t length = 0;
    // Parsing goes on only for a root keyed VS_VERSION_INFO in a block of at least 40 bytes.
    if (!readNode(block, root, length) || root.key != u"VS_VERSION_INFO" || block.size() < 40)
        return;
    bool fixedVersion = false;
    // The fixed part is used only when it holds at least 52 bytes and starts with the two expected
    // signature halves. The file version words sit at offsets 8 and 12, the product version words
    // at 16 and 20.
    if (root.value.size() >= 52 && u16(root.value, 0) == 0x04BD && u16(root.value, 2) == 0xFEEF) {
        auto u32 = [&](size_t at) {
            return uint32_t(u16(root.value, at)) | (uint32_t(u16(root.value, at + 2)) << 16);
        };
        record.FileVersion = versionText(u32(8), u32(12));
        record.ProductVersion = versionText(u32(16), u32(20));
        record.fileVersion = (uint64_t(u32(8)) << 32) | u32(12);
        record.productVersion = (uint64_t(u32(16)) << 32) | u32(20);
        fixedVersion = true;
    }
    Node varInfo, translation, stringInfo;
    // Without a translation list or a string table, the record keeps only the fixed versions, if
    // any.
    if (!findChild(root.children, u"VarFileInfo", varInfo) ||
        !findChild(varInfo.children, u"Translation", translation) || translation.value.size() < 4 ||
        !findChild(root.children, u"StringFileInfo", stringInfo))
        return;
    struct Slot {
        std::u16string_view key;
        std::wstring VersionBlock::*field;
    };
    // Each slot maps a string-table key to the VersionBlock field it fills through a member
    // pointer.
    static const Slot kSlots[] = {
        {u"Comments", &VersionBlock::Comments},
        {u"InternalName", &VersionBlock::InternalName},
        {u"ProductName", &VersionBlock::ProductName},
        {u"CompanyName", &VersionBlock::CompanyName},
        {u"LegalCopyright", &VersionBlock::LegalCopyright},
        {u"FileDescription", &VersionBlock::FileDescription},
        {u"LegalTrademarks", &VersionBlock::LegalTrademarks},
        {u"PrivateBuild", &VersionBlock::PrivateBuild},
        {u"OriginalFilename", &VersionBlock::OriginalFilename},
        {u"SpecialBuild", &VersionBlock::SpecialBuild},
    };
    // Each 4-byte translation is two 16-bit words, the first becoming the key's high half: words
    // 0x0001 and 0x0002 give "00010002". A translation without a table is skipped, and later
    // tables overwrite fields found earlier.
    for (size_t at = 0; at + 4 <= translation.value.size(); at += 4) {
        static const char kHex[] = "0123456789abcdef";
        const uint32_t pair = (uint32_t(u16(translation.value, at)) << 16) | u16(translation.value, at + 2);
        std::u16string tableKey;
        for (int i = 0; i < 8; ++i)
            tableKey.push_back(char16_t(kHex[(pair >> (28 - 4 * i)) & 0xF]));
        Node table, entry;
        if (!findChild(stringInfo.children, tableKey, table))
            continue;
        for (const Slot& slot : kSlots)
            if (findChild(table.children, slot.key, entry))
                record.*slot.field = text(entry);
        // A text ProductVersion replaces the one from the fixed part; the numeric productVersion
        // stays.
        if (findChild(table.children, u"ProductVersion", entry))
            record.ProductVersion = normalized(text(entry));
        // The text FileVersion is used only when the fixed part gave none.
        if (!fixedVersion && findChild(table.children, u"FileVersion", entry))
            record.FileVersion = normalized(text(entry));
    }
}

bool ReadVersionBlock(const std::wstring& file, std::string_view programModule, VersionBlock& record) {
    record = VersionBlock{};
    std::vector<uint8_t> block;
    // An empty file name selects the program module's own block.
    const bool read = file.empty() ? ozm::platform::readProgramVersionBlock(programModule, block)
                                   : ozm::platform::readFileVersionBlock(file, block);
    // True means a non-empty block was read, even if parsing then found none of its fields.
    if (!read || block.empty())
        return false;
    ParseVersionBlock(block, record);
    return true;
}

// valid records whether the block was read; the text fields are narrowed to ASCII.
VersionRecord AboutRecord(bool read, const VersionBlock& block) {
    VersionRecord r;
    r.valid = read;
    r.internalName = narrow(block.InternalName);
    r.fileVersion = narrow(block.FileVersion);
    r.specialBuild = narrow(block.SpecialBuild);
    r.companyName = narrow(block.CompanyName);
    r.legalCopyright = narrow(block.LegalCopyright);
    r.comments = narrow(block.Comments);
    r.productVersion = narrow(block.ProductVersion);
    return r;
}

VersionRecord ProgramVersionRecord(std::string_view programModule) {
    VersionBlock block;
    const bool read = ReadVersionBlock({}, programModule, block);
    return AboutRecord(read, block);
}

} // namespace ozm::gui
