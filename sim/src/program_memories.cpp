/*
 * Parses a byte stream of program packets and writes their groups into five memories chosen by
 * group address: MRP, RCP, queue, BPLUT and a nine-bit memory. feed keeps parser state across
 * calls, so a packet may be split over any number of feeds: a three-byte header gives start
 * address, group size and group count, checkHeader validates it, and applyGroup decodes each
 * completed group at its address. Finished packets are logged with their request index, the log
 * bounded by kPacketLogLimit. A fault or injected rejection drops the partial packet and resets
 * the parser without undoing groups already applied.
 */
#include <ozm/sim/program_memories.h>

#include <algorithm>
#include <iterator>

namespace ozm::sim {

namespace {
// Group-address bounds of the regions; each region ends where the next begins and kEnd closes the
// last.
constexpr uint32_t kMrpBase = 0x300, kRcpBase = 0x400, kQueueBase = 0x600, kBplutBase = 0x700,
                   kNineBase = 0x800, kEnd = 0xA00;

// First group address of the region that holds `address`, and one past its last.
bool region(uint32_t address, uint32_t* first, uint32_t* end) {
    // Addresses below kMrpBase or at kEnd and above match no region and return false.
    static constexpr uint32_t bounds[] = {kMrpBase, kRcpBase, kQueueBase, kBplutBase, kNineBase, kEnd};
    for (size_t i = 0; i + 1 < std::size(bounds); ++i) {
        if (address >= bounds[i] && address < bounds[i + 1]) {
            *first = bounds[i];
            *end = bounds[i + 1];
            return true;
        }
    }
    return false;
}
} // namespace

ProgramMemories::ProgramMemories() = default;

PacketFault ProgramMemories::checkHeader(uint32_t address, uint32_t groups, bool nineByte) {
    uint32_t first = 0, end = 0;
    if (!region(address, &first, &end))
        return PacketFault::Unmapped;
    // A packet must fit in one region: start 0x3FE with 3 groups ends at 0x401, past 0x400, and is
    // refused.
    if (address + groups > end)
        return PacketFault::CrossesRegion;
    // Only the BPLUT region uses eight-byte groups; every other region needs the nine-byte flag.
    if (nineByte != (first != kBplutBase))
        return PacketFault::GroupSize;
    return PacketFault::None;
}

void ProgramMemories::applyGroup(uint32_t a, const uint8_t* g) {
    if (a >= kNineBase) {
        // Byte 0 holds the ninth bit of each of the eight values, bit k going to value k: g[0] =
        // 0x01 and g[1] = 0x23 give 0x123 for value 0.
        const uint32_t base = 8 * (a - kNineBase);
        for (uint32_t k = 0; k < 8; ++k)
            m_nineBit[base + k] = static_cast<uint16_t>(g[1 + k] | ((g[0] >> k) & 1u) << 8);
    } else if (a >= kBplutBase) {
        const uint32_t base = 8 * (a - kBplutBase);
        for (uint32_t k = 0; k < 8; ++k)
            m_bplut[base + k] = g[k];
    } else if (a >= kQueueBase) {
        // Bytes 1-4 and 5-8 are two little-endian 32-bit words, and byte 0 supplies bits 32-35 of
        // each, low nibble to the first and high nibble to the second.
        uint64_t w0 = 0, w1 = 0;
        for (int k = 3; k >= 0; --k) {
            w0 = (w0 << 8) | g[1 + k];
            w1 = (w1 << 8) | g[5 + k];
        }
        w0 |= uint64_t{g[0] & 0xFu} << 32;
        w1 |= static_cast<uint64_t>(g[0] >> 4) << 32;
        const uint32_t slot = a - kQueueBase; // entry * 8 + row
        m_queue[slot * 2] = w0;
        m_queue[slot * 2 + 1] = w1;
    } else {
        // Each group holds four 18-bit words, each from two little-endian bytes, with bits 16-17
        // from successive bit pairs of byte 0.
        uint32_t* words = a >= kRcpBase ? &m_rcp[4 * (a - kRcpBase)] : &m_mrp[4 * (a - kMrpBase)];
        for (uint32_t k = 0; k < 4; ++k)
            words[k] = g[1 + 2 * k] | uint32_t{g[2 + 2 * k]} << 8 | ((uint32_t{g[0]} >> (2 * k)) & 3u) << 16;
    }
}

bool ProgramMemories::feed(std::span<const uint8_t> bytes, uint64_t requestIndex) {
    // An injected rejection consumes the whole call and also discards any partial packet left by
    // earlier calls.
    if (m_reject > 0) {
        --m_reject;
        m_lastFault = PacketFault::Rejected;
        resetParser();
        return false;
    }
    size_t i = 0;
    while (i < bytes.size()) {
        if (!m_haveHeader) {
            m_header.push_back(bytes[i++]);
            if (m_header.size() < 3)
                continue;
            m_current = ProgramPacket{};
            // Low seven bits of the second header byte extend the address; its top bit is the
            // nine-byte flag, and a count byte of 0 means 256 groups.
            m_current.address = m_header[0] | uint32_t{m_header[1] & 0x7Fu} << 8;
            m_current.nineByte = (m_header[1] & 0x80u) != 0;
            m_current.groups = m_header[2] == 0 ? 256 : m_header[2];
            const PacketFault f = checkHeader(m_current.address, m_current.groups, m_current.nineByte);
            if (f != PacketFault::None) {
                m_lastFault = f;
                resetParser();
                return false;
            }
            // The logged packet starts with its header and gets each group appended, so it holds
            // the bytes as received.
            m_current.bytes = m_header;
            m_header.clear();
            m_haveHeader = true;
            m_groupsDone = 0;
            m_group.clear();
            continue;
        }
        const size_t groupBytes = m_current.nineByte ? 9 : 8;
        // Takes only what the current group still needs, so later bytes go to the next group or
        // the next header.
        const size_t take = std::min(groupBytes - m_group.size(), bytes.size() - i);
        m_group.insert(m_group.end(), bytes.begin() + i, bytes.begin() + i + take);
        i += take;
        if (m_group.size() < groupBytes)
            continue;
        applyGroup(m_current.address + m_groupsDone, m_group.data());
        m_current.bytes.insert(m_current.bytes.end(), m_group.begin(), m_group.end());
        m_group.clear();
        // A packet ends after exactly its group count; the following byte starts a new header.
        if (++m_groupsDone == m_current.groups) {
            m_current.request = requestIndex;
            // When the log is full the oldest packet is dropped.
            if (m_log.size() >= kPacketLogLimit)
                m_log.pop_front();
            m_log.push_back(std::move(m_current));
            m_current = ProgramPacket{};
            m_haveHeader = false;
        }
    }
    return true;
}

void ProgramMemories::resetParser() {
    m_header.clear();
    m_haveHeader = false;
    m_group.clear();
    m_groupsDone = 0;
    m_current = ProgramPacket{};
}

// Unlike resetParser alone, also zeroes every memory; the packet log, last fault and rejection
// count stay as they were.
void ProgramMemories::clear() {
    resetParser();
    m_mrp.fill(0);
    m_rcp.fill(0);
    m_queue.fill(0);
    m_bplut.fill(0);
    m_nineBit.fill(0);
}

} // namespace ozm::sim
