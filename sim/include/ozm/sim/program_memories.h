// The board's program memories behind pipe 2: a stream of packets, each a 3-byte header and 1-256 groups.
//   byte 0: group address bits 0-7
//   byte 1: group address bits 8-14; bit 7 set for 9-byte groups, clear for 8-byte groups
//   byte 2: group count (0 = 256)
// Address space of groups:
//   0x300-0x3FF MRP, 1024 words of 18 bits, 4 words per 9-byte group
//   0x400-0x5FF RCP, 2048 words of 18 bits, 4 words per 9-byte group
//   0x600-0x6FF projection queue: entry (a - 0x600) / 8, row (a - 0x600) % 8, two 36-bit words per group
//   0x700-0x7FF BPLUT, 2048 bytes, 8 bytes per 8-byte group
//   0x800-0x9FF 9-bit table, 4096 entries, 8 per 9-byte group
// Packets may span requests and several may come in one request. A packet that leaves its region, names
// an unmapped address or carries the wrong group-size flag fails the request and resets the parser.
//
// Every call is made under the board's mutex; the class itself is not thread-safe.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace ozm::sim {

inline constexpr uint32_t kMrpWords = 1024;
inline constexpr uint32_t kRcpWords = 2048;
inline constexpr uint32_t kQueueEntries = 32;
inline constexpr uint32_t kQueueRows = 8;
inline constexpr uint32_t kBplutBytes = 2048;
inline constexpr uint32_t kNineBitEntries = 4096;

struct ProgramPacket {
    uint32_t address = 0; // first group
    uint32_t groups = 0;  // 1-256
    bool nineByte = false;
    std::vector<uint8_t> bytes; // header and groups as received
    uint64_t request = 0;       // index of the request that completed it
};

enum class PacketFault { None, Unmapped, CrossesRegion, GroupSize, Rejected };

class ProgramMemories {
public:
    ProgramMemories();

    // Bytes of one pipe-2 request; false when the request fails (the parser is reset then).
    bool feed(std::span<const uint8_t> bytes, uint64_t requestIndex);
    // Drops a partial packet (the parser only; the memories keep their words).
    void resetParser();
    // Every memory back to zero, parser reset (DONE).
    void clear();
    // Knob: the next `times` pipe-2 requests fail before any byte is taken.
    void rejectNext(uint32_t times) { m_reject = times; }

    const std::array<uint32_t, kMrpWords>& mrp() const { return m_mrp; }
    const std::array<uint32_t, kRcpWords>& rcp() const { return m_rcp; }
    // Raw 36-bit words of queue entry e, row r: index 0 and 1.
    uint64_t queueWord(uint32_t entry, uint32_t row, uint32_t index) const {
        return m_queue[(entry * kQueueRows + row) * 2 + index];
    }
    const std::array<uint8_t, kBplutBytes>& bplut() const { return m_bplut; }
    const std::array<uint16_t, kNineBitEntries>& nineBit() const { return m_nineBit; }

    static constexpr size_t kPacketLogLimit = 4096;
    const std::deque<ProgramPacket>& packets() const { return m_log; }
    void clearPacketLog() { m_log.clear(); }
    PacketFault lastFault() const { return m_lastFault; }
    bool midPacket() const { return m_haveHeader || m_header.size() > 0; }

private:
    static PacketFault checkHeader(uint32_t address, uint32_t groups, bool nineByte);
    void applyGroup(uint32_t address, const uint8_t* g);

    std::array<uint32_t, kMrpWords> m_mrp{};
    std::array<uint32_t, kRcpWords> m_rcp{};
    std::array<uint64_t, kQueueEntries * kQueueRows * 2> m_queue{};
    std::array<uint8_t, kBplutBytes> m_bplut{};
    std::array<uint16_t, kNineBitEntries> m_nineBit{};

    std::vector<uint8_t> m_header; // header bytes so far
    bool m_haveHeader = false;
    ProgramPacket m_current;
    uint32_t m_groupsDone = 0;
    std::vector<uint8_t> m_group; // bytes of the current group so far
    uint32_t m_reject = 0;
    PacketFault m_lastFault = PacketFault::None;
    std::deque<ProgramPacket> m_log;
};

} // namespace ozm::sim
