// Synthetic firmware and the driver's resource image, made for the build and the tests.
//
// Own code, independent of the driver's parsers: it writes Intel HEX text, EZ-USB/FX2 EEPROM images, FX3 boot
// images and a PE-style file with RCDATA resources, each with knobs that break it in one chosen way.
// Every image carries the marker the simulated boot device checks before it runs anything:
//   "OZMSIMFW", u8 role (1 firmware, 2 loader), u8 revision, u16 run-time product id, u8 range count,
//   then per range {start, length, CRC-32} (u16 start and length on EZ-USB/FX2, u32 on FX3).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ozm::fwgen {

enum class Family { EzUsb, Fx2, Fx3 };
enum class Role : uint8_t { Firmware = 1, Loader = 2 };

struct Segment {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

// Filler bytes that differ with the seed.
std::vector<uint8_t> pattern(size_t size, uint8_t seed);

// The marker segment at `markerAddress` followed by `payload`; the marker lists the CRC of every payload
// segment.
std::vector<Segment> makeImage(Family family, Role role, uint8_t revision, uint16_t runtimeProductId,
                               const std::vector<Segment>& payload, uint32_t markerAddress = 0);

struct HexOptions {
    size_t recordSize = 16;
    int badChecksumRecord = 0; // 1-based record ordinal whose checksum is off by one
    bool endRecord = true;
    bool leadingType4 = false; // an extended linear address record with upper address 0 first
    std::string lineEnd = "\r\n";
};
std::string toHex(const std::vector<Segment>& segments, const HexOptions& options = {});
// One record line, ":CCAAAATT...SS".
std::string hexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                      int checksumDelta = 0);

// EEPROM image: header (B2 VID PID DID, or C2 VID PID DID config) and big-endian records; the last record
// (bit 15 set) writes `lastRecordValue` to the family's CPU control register.
std::vector<uint8_t> toEeprom(Family family, const std::vector<Segment>& segments, uint16_t vid, uint16_t pid,
                              uint16_t did, bool lastRecord = true, uint8_t lastRecordValue = 0);

struct Fx3Options {
    int32_t checksumDelta = 0;
    size_t trailingBytes = 0;
};
std::vector<uint8_t> toFx3(const std::vector<Segment>& segments, uint32_t entry,
                           const Fx3Options& options = {});

// The firmware table: u32 Count, u32 Signature, rows {u32 key, u32 resource id}.
struct TableRow {
    uint32_t key;
    uint32_t resourceId;
};
std::vector<uint8_t> firmwareTable(const std::vector<TableRow>& rows, uint32_t signature = 0x7E5A);
std::vector<TableRow> standardTableRows();

struct Resource {
    uint32_t id;
    std::vector<uint8_t> data;
};

enum class PeVariant {
    Good,
    NoMz,
    WrongPe,
    NoSections,
    NoRsrc,
    NoRcdata,
    EmptyLanguageDirectory, // of the resource named by `target`
    DataPastSection,        // the data entry of `target` points past the section
    DataWrapping,           // the data entry of `target` has a size that wraps offset + size
};

// A 64-bit PE-style file with one ".rsrc" section holding the resources as RCDATA (ids ascending).
std::vector<uint8_t> buildPeImage(std::vector<Resource> resources, PeVariant variant = PeVariant::Good,
                                  uint32_t target = 0);

// The standard firmware set of the driver file: table 256 and images 257 ... 17301.
std::vector<Resource> standardResources();
// Revision byte in the marker of a built-in image (tests tell which one loaded).
uint8_t standardRevision(uint32_t resourceId);
// The memory image (segments) that a standard resource puts into the chip.
std::vector<Segment> standardSegments(uint32_t resourceId);

// The sample files the build writes beside the driver file: a loader and a firmware for EZ-USB/FX2 (HEX, the
// firmware with records on both sides of the internal-RAM boundary) and an FX3 firmware image.
std::vector<Segment> sampleLoaderSegments();
std::vector<Segment> sampleFirmwareSegments(uint16_t runtimeProductId = 0x8001);
std::vector<Segment> sampleFx3Segments(uint16_t runtimeProductId = 0x8001);
inline constexpr uint32_t kSampleFx3Entry = 0x40000000;

// A message table resource (MESSAGETABLE) of one language: u32 block count; blocks {u32 low id, u32 high id,
// u32 offset of their entries} for each run of consecutive ids; entries {u16 length, u16 flags = 1 (UTF-16),
// the text and a zero, padded to a multiple of 4 bytes}. Texts are UTF-8 here; ids may come in any order.
struct MessageText {
    uint32_t id;
    std::string utf8;
};
std::vector<uint8_t> messageTableResource(const std::vector<MessageText>& messages);

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool writeFile(const std::string& path, const std::string& text);

} // namespace ozm::fwgen
