/*
 * Builds synthetic boot images and the containers that carry them. makeImage puts a marker segment
 * in front of the payload, and the marker lists each payload range with its CRC-32. toHex,
 * toEeprom and toFx3 then turn a segment list into Intel HEX text, an EEPROM image or an FX3 boot
 * image. standardResources pairs the firmware table with one image per resource id. buildPeImage
 * packs such resources into a one-section PE file and can break one chosen field. Multi-byte
 * fields are little-endian, except the EEPROM record headers, which are big-endian.
 */
#include "firmware_gen.h"

#include <ozm/platform/crc32.h>
#include <ozm/platform/text_encoding.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace ozm::fwgen {

namespace {

// Writes into bytes that already exist at `at`, so the vector must already be long enough; put32
// works the same way.
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = uint8_t(x >> (8 * i));
}
void append16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void append32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}
// Big-endian; used only for the length and address of the EEPROM records.
void appendBe16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
// Rounds up to a multiple of `a`, which must be nonzero: alignUp(13, 4) = 16 and alignUp(16, 4) =
// 16.
size_t alignUp(size_t x, size_t a) {
    return (x + a - 1) / a * a;
}

} // namespace

// A linear congruential sequence whose start is set by the seed; each byte takes bits 16..23 of
// the state. The same size and seed always give the same bytes, so a test can rebuild an image and
// compare it.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = 0x12345u + seed * 7919u;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

std::vector<Segment> makeImage(Family family, Role role, uint8_t revision, uint16_t runtimeProductId,
                               const std::vector<Segment>& payload, uint32_t markerAddress) {
    // On FX3 the ranges take 32-bit start and length; on other families both are cut to 16 bits.
    // With one range the marker is 13 + 8 = 21 bytes on FX2 and 13 + 12 = 25 bytes on FX3.
    const bool wide = family == Family::Fx3;
    Segment marker;
    marker.address = markerAddress;
    for (char c : std::string("OZMSIMFW"))
        marker.data.push_back(uint8_t(c));
    marker.data.push_back(uint8_t(role));
    marker.data.push_back(revision);
    append16(marker.data, runtimeProductId);
    marker.data.push_back(uint8_t(payload.size()));
    for (const auto& s : payload) {
        if (wide) {
            append32(marker.data, s.address);
            append32(marker.data, uint32_t(s.data.size()));
        } else {
            append16(marker.data, uint16_t(s.address));
            append16(marker.data, uint16_t(s.data.size()));
        }
        append32(marker.data, ozm::platform::crc32(s.data.data(), s.data.size()));
    }
    // Pads the FX3 marker to whole 32-bit words, for example from 25 to 28 bytes.
    if (wide)
        marker.data.resize(alignUp(marker.data.size(), 4), 0);
    // The marker always comes first; the payload segments follow in the caller's order.
    std::vector<Segment> out{marker};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The checksum is the two's complement of the low byte of the sum, so all record bytes add up to
// zero mod 256. For example, an end record (type 1, address 0, no data) has sum 1 and gives
// ":00000001FF"; a nonzero checksumDelta changes only that last byte.
std::string hexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data, int checksumDelta) {
    std::string line = ":";
    char buf[16];
    unsigned sum = unsigned(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(buf, sizeof buf, "%02X%04X%02X", unsigned(data.size()), unsigned(address), unsigned(type));
    line += buf;
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", unsigned(b));
        line += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X", unsigned((0x100 - (sum & 0xFF) + checksumDelta) & 0xFF));
    line += buf;
    return line;
}

std::string toHex(const std::vector<Segment>& segments, const HexOptions& o) {
    std::string out;
    int record = 0;
    // Counts every record from 1, including the type-4 and end records, so badChecksumRecord
    // counts them as well.
    auto emit = [&](uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
        ++record;
        out += hexRecord(type, address, data, record == o.badChecksumRecord ? 1 : 0) + o.lineEnd;
    };
    if (o.leadingType4)
        emit(4, 0, {0, 0});
    for (const auto& s : segments) {
        // Cuts each segment into records of at most recordSize bytes. For example, 70 bytes at
        // 0x2000 with records of 16 give four full records and one of 6 bytes at 0x2040. Addresses
        // are cut to 16 bits.
        for (size_t at = 0; at < s.data.size(); at += o.recordSize) {
            const size_t n = std::min(o.recordSize, s.data.size() - at);
            emit(0, uint16_t(s.address + at),
                 std::vector<uint8_t>(s.data.begin() + at, s.data.begin() + at + n));
        }
    }
    if (o.endRecord)
        emit(1, 0, {});
    return out;
}

std::vector<uint8_t> toEeprom(Family family, const std::vector<Segment>& segments, uint16_t vid, uint16_t pid,
                              uint16_t did, bool lastRecord, uint8_t lastRecordValue) {
    std::vector<uint8_t> v;
    // Header byte 0xB2 for EZ-USB and 0xC2 for the other families, which also get the
    // configuration byte.
    v.push_back(family == Family::EzUsb ? 0xB2 : 0xC2);
    append16(v, vid);
    append16(v, pid);
    append16(v, did);
    if (family != Family::EzUsb)
        v.push_back(0x00); // configuration byte
    for (const auto& s : segments) {
        appendBe16(v, uint16_t(s.data.size()));
        appendBe16(v, uint16_t(s.address));
        v.insert(v.end(), s.data.begin(), s.data.end());
    }
    // Length 0x8001 sets bit 15 to mark the last record and carries one data byte. The record
    // writes lastRecordValue at 0x7F92 on EZ-USB and at 0xE600 otherwise.
    if (lastRecord) {
        appendBe16(v, 0x8001);
        appendBe16(v, family == Family::EzUsb ? 0x7F92 : 0xE600);
        v.push_back(lastRecordValue);
    }
    return v;
}

// Each segment becomes {u32 word count, u32 address, data padded to 4}. The checksum is the
// wrapping 32-bit sum of the data words only, padding included, and leaves out the headers.
std::vector<uint8_t> toFx3(const std::vector<Segment>& segments, uint32_t entry, const Fx3Options& o) {
    std::vector<uint8_t> v = {'C', 'Y', 0x1C, 0xB0};
    uint32_t sum = 0;
    for (const auto& s : segments) {
        std::vector<uint8_t> data = s.data;
        data.resize(alignUp(data.size(), 4), 0);
        append32(v, uint32_t(data.size() / 4));
        append32(v, s.address);
        for (size_t i = 0; i < data.size(); i += 4)
            sum += uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                   uint32_t(data[i + 3]) << 24;
        v.insert(v.end(), data.begin(), data.end());
    }
    // A zero word count ends the list; its address field holds the entry point, and the checksum
    // (plus checksumDelta) follows it.
    append32(v, 0);
    append32(v, entry);
    append32(v, sum + uint32_t(o.checksumDelta));
    v.resize(v.size() + o.trailingBytes, 0);
    return v;
}

// The table is 8 + 8 × rows bytes long.
std::vector<uint8_t> firmwareTable(const std::vector<TableRow>& rows, uint32_t signature) {
    std::vector<uint8_t> v;
    append32(v, uint32_t(rows.size()));
    append32(v, signature);
    for (const auto& r : rows) {
        append32(v, r.key);
        append32(v, r.resourceId);
    }
    return v;
}

// Several keys can name one resource: 1024 appears twice and 17301 three times. Each id listed
// here is also built by standardResources.
std::vector<TableRow> standardTableRows() {
    return {{0x00010101, 257},   {0x00020102, 258},  {0x00020200, 512},  {0x00020300, 768},
            {0x00020400, 1024},  {0x00020401, 1024}, {0x00020402, 1026}, {0x00030000, 17301},
            {0x00040000, 17301}, {0x00050000, 17301}};
}

// Unknown ids get 0.
uint8_t standardRevision(uint32_t resourceId) {
    switch (resourceId) {
    case 257:
        return 0x01;
    case 258:
        return 0x02;
    case 512:
        return 0x20;
    case 768:
        return 0x30;
    case 1024:
        return 0x40;
    case 1026:
        return 0x42;
    case 17301:
        return 0x73;
    default:
        return 0;
    }
}

// 17301 is the one FX3 image, with its marker at 0x40000000 and 5000 bytes at 0x4000F800. 257 is
// EZ-USB with 48 bytes at 0x0100. Every other id, unknown ones included, becomes FX2 with 64 bytes
// at 0x0200.
std::vector<Segment> standardSegments(uint32_t resourceId) {
    const uint8_t rev = standardRevision(resourceId);
    if (resourceId == 17301)
        return makeImage(Family::Fx3, Role::Firmware, rev, 0, {{0x4000F800, pattern(5000, rev)}}, 0x40000000);
    if (resourceId == 257)
        return makeImage(Family::EzUsb, Role::Firmware, rev, 0, {{0x0100, pattern(48, rev)}});
    return makeImage(Family::Fx2, Role::Firmware, rev, 0, {{0x0200, pattern(64, rev)}});
}

// Id 257 uses product id 1; the FX2 images use product id 2, with their own id as the device id.
std::vector<Resource> standardResources() {
    std::vector<Resource> r;
    r.push_back({256, firmwareTable(standardTableRows())});
    r.push_back({257, toEeprom(Family::EzUsb, standardSegments(257), 0x7E5A, 0x0001, 0x0101)});
    for (uint32_t id : {258u, 512u, 768u, 1024u, 1026u})
        r.push_back({id, toEeprom(Family::Fx2, standardSegments(id), 0x7E5A, 0x0002, uint16_t(id))});
    r.push_back({17301, toFx3(standardSegments(17301), 0x40000000)});
    return r;
}

// The resources are taken by value, so sorting them leaves the caller's list alone. The section
// holds the root directory (16-byte header plus one 8-byte entry) at 0, the type directory at 24,
// then n language directories of 24 bytes, n data entries of 16 bytes and 8-aligned data. For n =
// 2: languages at 56, entries at 104, data from 136.
std::vector<uint8_t> buildPeImage(std::vector<Resource> resources, PeVariant variant, uint32_t target) {
    std::sort(resources.begin(), resources.end(),
              [](const Resource& a, const Resource& b) { return a.id < b.id; });
    const size_t n = resources.size();
    const uint32_t sectionRva = 0x1000;
    const size_t rootOff = 0;
    const size_t typeOff = 16 + 8;
    const size_t langOff = typeOff + 16 + 8 * n;
    const size_t entryOff = langOff + 24 * n;
    size_t dataOff = alignUp(entryOff + 16 * n, 8);
    std::vector<size_t> dataAt(n);
    for (size_t i = 0; i < n; ++i) {
        dataAt[i] = dataOff;
        dataOff = alignUp(dataOff + resources[i].data.size(), 8);
    }
    // At least 1, so the section is never empty; the raw size is rounded up to the 0x200 file
    // alignment.
    const size_t virtualSize = std::max<size_t>(dataOff, 1);
    const size_t rawSize = alignUp(virtualSize, 0x200);

    std::vector<uint8_t> rsrc(rawSize, 0);
    // Root: one id entry, the type.
    put16(rsrc, rootOff + 14, 1);
    // Type 10 is RT_RCDATA; the NoRcdata variant uses 3 (RT_ICON) instead.
    put32(rsrc, rootOff + 16, variant == PeVariant::NoRcdata ? 3 : 10);
    // The high bit marks a subdirectory; its offset is counted from the start of the section.
    put32(rsrc, rootOff + 20, 0x80000000u | uint32_t(typeOff));
    // Type directory: the ids, ascending.
    put16(rsrc, typeOff + 14, uint16_t(n));
    for (size_t i = 0; i < n; ++i) {
        const size_t e = typeOff + 16 + 8 * i;
        const size_t lang = langOff + 24 * i;
        const size_t entry = entryOff + 16 * i;
        const bool isTarget = resources[i].id == target;
        put32(rsrc, e, resources[i].id);
        put32(rsrc, e + 4, 0x80000000u | uint32_t(lang));
        // Language directory: one entry, English (United States); or none for the broken variant, with the
        // entry's bytes still behind the header.
        if (!(isTarget && variant == PeVariant::EmptyLanguageDirectory))
            put16(rsrc, lang + 14, 1);
        put32(rsrc, lang + 16, 0x0409);
        put32(rsrc, lang + 20, uint32_t(entry));
        // The data RVA is the section RVA plus the data's offset. DataPastSection points 0x40
        // bytes past the raw section, and DataWrapping makes rva + size go past 32 bits.
        uint32_t rva = sectionRva + uint32_t(dataAt[i]);
        uint32_t size = uint32_t(resources[i].data.size());
        if (isTarget && variant == PeVariant::DataPastSection)
            rva = sectionRva + uint32_t(rawSize) + 0x40;
        if (isTarget && variant == PeVariant::DataWrapping)
            size = 0xFFFFFF00u;
        put32(rsrc, entry, rva);
        put32(rsrc, entry + 4, size);
        // The real bytes are always copied, whatever size the data entry claims.
        std::copy(resources[i].data.begin(), resources[i].data.end(), rsrc.begin() + dataAt[i]);
    }

    std::vector<uint8_t> f(0x200, 0);
    f[0] = 'M';
    f[1] = 'Z';
    if (variant == PeVariant::NoMz)
        f[0] = 'Z', f[1] = 'M';
    // e_lfanew points at the signature at 0x40; the file header follows at 0x44.
    put32(f, 0x3C, 0x40);
    f[0x40] = 'P';
    f[0x41] = variant == PeVariant::WrongPe ? 'F' : 'E';
    // File header.
    put16(f, 0x44, 0x8664);
    put16(f, 0x46, variant == PeVariant::NoSections ? 0 : 1);
    // Optional header size 240, so the section table starts at 0x58 + 240 = 0x148. Characteristics
    // 0x0022 mean executable and large-address aware.
    put16(f, 0x54, 240);
    put16(f, 0x56, 0x0022);
    // PE32+ optional header.
    const size_t opt = 0x58;
    // 0x20B is the PE32+ magic. SizeOfImage at +56 is the section RVA plus the virtual size
    // rounded to the 0x1000 section alignment.
    put16(f, opt, 0x20B);
    put32(f, opt + 32, 0x1000); // section alignment
    put32(f, opt + 36, 0x200);  // file alignment
    put32(f, opt + 56, uint32_t(sectionRva + alignUp(virtualSize, 0x1000)));
    put32(f, opt + 60, 0x200); // size of headers
    put16(f, opt + 68, 1);     // native subsystem
    // 16 data directories. Entry 2, the resource directory, points at the whole section.
    put32(f, opt + 108, 16);
    put32(f, opt + 112 + 2 * 8, sectionRva);
    put32(f, opt + 112 + 2 * 8 + 4, uint32_t(virtualSize));
    // Section table.
    const size_t sec = 0x148;
    const char* name = variant == PeVariant::NoRsrc ? ".data" : ".rsrc";
    for (int i = 0; name[i]; ++i)
        f[sec + i] = uint8_t(name[i]);
    put32(f, sec + 8, uint32_t(virtualSize));
    put32(f, sec + 12, sectionRva);
    put32(f, sec + 16, uint32_t(rawSize));
    // The raw data starts at 0x200, which is exactly where the section bytes are appended.
    // 0x40000040 marks the section as initialised data that can be read.
    put32(f, sec + 20, 0x200);
    put32(f, sec + 36, 0x40000040);
    f.insert(f.end(), rsrc.begin(), rsrc.end());
    return f;
}

std::vector<Segment> sampleLoaderSegments() {
    return makeImage(Family::Fx2, Role::Loader, 0x11, 0, {{0x0080, pattern(40, 0x11)}});
}

std::vector<Segment> sampleFirmwareSegments(uint16_t runtimeProductId) {
    // Records on both sides of the boundary at 0x1B3F/0x1B40, none across it.
    return makeImage(Family::Fx2, Role::Firmware, 0x5A, runtimeProductId,
                     {{0x1000, pattern(40, 0x21)},
                      {0x1B30, pattern(16, 0x22)},
                      {0x1B40, pattern(16, 0x23)},
                      {0x2000, pattern(70, 0x24)}});
}

// The marker sits at the entry address, 0x40000000, in front of 3000 bytes at 0x40001000.
std::vector<Segment> sampleFx3Segments(uint16_t runtimeProductId) {
    return makeImage(Family::Fx3, Role::Firmware, 0x5B, runtimeProductId, {{0x40001000, pattern(3000, 0x31)}},
                     kSampleFx3Entry);
}

std::vector<uint8_t> messageTableResource(const std::vector<MessageText>& messages) {
    std::vector<MessageText> sorted = messages;
    std::sort(sorted.begin(), sorted.end(),
              [](const MessageText& a, const MessageText& b) { return a.id < b.id; });
    // Runs of consecutive ids share a block: {first index, last index} into `sorted`.
    std::vector<std::pair<size_t, size_t>> blocks;
    for (size_t i = 0; i < sorted.size(); ++i) {
        // A repeated id does not extend a run (id + 1 differs from id), so it opens a second block
        // with the same low id.
        if (!blocks.empty() && sorted[blocks.back().second].id + 1 == sorted[i].id)
            blocks.back().second = i;
        else
            blocks.push_back({i, i});
    }
    std::vector<uint8_t> v;
    append32(v, uint32_t(blocks.size()));
    const size_t blockTable = v.size();
    v.resize(v.size() + 12 * blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
        put32(v, blockTable + 12 * b, sorted[blocks[b].first].id);
        put32(v, blockTable + 12 * b + 4, sorted[blocks[b].second].id);
        // Entry offsets count from the start of the resource; each block's entries follow the
        // block table in order.
        put32(v, blockTable + 12 * b + 8, uint32_t(v.size()));
        for (size_t i = blocks[b].first; i <= blocks[b].second; ++i) {
            const std::u16string text = ozm::platform::utf16FromUtf8(sorted[i].utf8);
            // The length counts the 4-byte header, the UTF-16 units and the zero, rounded up to 4.
            // For example, "Hi" gives 4 + 6 = 10, rounded to 12.
            const size_t bytes = alignUp(4 + (text.size() + 1) * 2, 4);
            const size_t start = v.size();
            append16(v, uint16_t(bytes));
            append16(v, 1);
            for (char16_t u : text)
                append16(v, uint16_t(u));
            v.resize(start + bytes, 0);
        }
    }
    return v;
}

// Truncates the file first. The result is the stream state after the write, so a failed open or a
// failed write both give false. The text overload writes its characters unchanged.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

bool writeFile(const std::string& path, const std::string& text) {
    return writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

} // namespace ozm::fwgen
