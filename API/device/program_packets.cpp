/*
 * Builds the byte packets that load the board's program memories. Each Length function checks a
 * start and count against the header rules and answers the packet size, or 0 when a rule fails.
 * Each Encode function repeats that check before it writes anything, so `out` must hold at least
 * the size the matching Length function answers. Word and 9-bit groups take 9 bytes, with a
 * leading byte that gathers the high bits of the group's values; BPLUT groups are the raw bytes.
 */
#include "device/program_packets.h"

namespace ozm::v42 {

namespace {

void WriteHeader(uint8_t* out, uint32_t groupAddress, uint32_t groups, bool nineByte) {
    out[0] = static_cast<uint8_t>(groupAddress);
    // The 0x80 flag takes the top bit of byte 1, which leaves 15 address bits; word packets check
    // their last group against 0x8000 for this reason.
    out[1] = static_cast<uint8_t>(((groupAddress >> 8) & 0x7F) | (nineByte ? 0x80 : 0));
    out[2] = static_cast<uint8_t>(groups); // 256 becomes 0
}

// Groups of an 8-entry packet, or 0 when the rules fail.
uint32_t EightEntryGroups(uint32_t first, uint32_t count) {
    if (first % 8 != 0 || count % 8 != 0)
        return 0;
    const uint32_t groups = count / 8;
    return groups >= 1 && groups <= PROGRAM_PACKET_MAX_GROUPS ? groups : 0;
}

} // namespace

size_t WordPacketLength(uint32_t selector, uint32_t firstWord, uint32_t count) {
    if (firstWord % 4 != 0 || count % 4 != 0)
        return 0;
    const uint32_t groups = count / 4;
    if (groups < 1 || groups > PROGRAM_PACKET_MAX_GROUPS)
        return 0;
    // Example: selector 3, firstWord 8, count 12 gives 3 groups and last group 768 + 2 + 2 = 772,
    // so the packet is 3 + 27 = 30 bytes.
    const uint64_t last = uint64_t{selector} * 256 + firstWord / 4 + groups - 1;
    if (last >= 0x8000)
        return 0;
    return PROGRAM_PACKET_HEADER + 9 * size_t{groups};
}

size_t EncodeWordPacket(uint32_t selector, uint32_t firstWord, uint32_t count, const uint32_t* words,
                        uint8_t* out) {
    // An empty span has no packet: a header with group count 0 would announce 256 groups.
    const size_t length = WordPacketLength(selector, firstWord, count);
    if (length == 0)
        return 0;
    const uint32_t groups = count / 4;
    WriteHeader(out, selector * 256 + firstWord / 4, groups, true);
    uint8_t* g = out + PROGRAM_PACKET_HEADER;
    for (uint32_t i = 0; i < groups; ++i, g += 9, words += 4) {
        g[0] = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            // Byte 0 holds bits 16-17 of each word, two bits per word at bit 2k; e.g. 0x2ABCD as
            // word 1 ORs 0x08 into g[0], then g[3] = 0xCD and g[4] = 0xAB.
            g[0] = static_cast<uint8_t>(g[0] | ((words[k] >> 16) & 3u) << (2 * k));
            g[1 + 2 * k] = static_cast<uint8_t>(words[k]);
            g[2 + 2 * k] = static_cast<uint8_t>(words[k] >> 8);
        }
    }
    return length;
}

size_t BytePacketLength(uint32_t firstEntry, uint32_t count) {
    const uint32_t groups = EightEntryGroups(firstEntry, count);
    return groups ? PROGRAM_PACKET_HEADER + 8 * size_t{groups} : 0;
}

size_t EncodeBytePacket(uint32_t firstEntry, uint32_t count, const uint8_t* bytes, uint8_t* out) {
    const size_t length = BytePacketLength(firstEntry, count);
    if (length == 0)
        return 0;
    // The 8-byte groups follow each other with nothing between them, so the bytes copy one to one
    // after the header, and the 9-byte flag stays clear.
    WriteHeader(out, BPLUT_GROUP_BASE + firstEntry / 8, count / 8, false);
    for (uint32_t i = 0; i < count; ++i)
        out[PROGRAM_PACKET_HEADER + i] = bytes[i];
    return length;
}

size_t NinePacketLength(uint32_t firstEntry, uint32_t count) {
    const uint32_t groups = EightEntryGroups(firstEntry, count);
    return groups ? PROGRAM_PACKET_HEADER + 9 * size_t{groups} : 0;
}

size_t EncodeNinePacket(uint32_t firstEntry, uint32_t count, const uint16_t* values, uint8_t* out) {
    const size_t length = NinePacketLength(firstEntry, count);
    if (length == 0)
        return 0;
    const uint32_t groups = count / 8;
    WriteHeader(out, NINE_BIT_GROUP_BASE + firstEntry / 8, groups, true);
    uint8_t* g = out + PROGRAM_PACKET_HEADER;
    for (uint32_t i = 0; i < groups; ++i, g += 9, values += 8) {
        g[0] = 0;
        for (uint32_t k = 0; k < 8; ++k) {
            // Bit k of byte 0 holds bit 8 of value k; e.g. 0x1A5 as value 3 sets 0x08 in g[0] and
            // stores 0xA5 in g[4].
            g[0] = static_cast<uint8_t>(g[0] | ((values[k] >> 8) & 1u) << k);
            g[1 + k] = static_cast<uint8_t>(values[k]);
        }
    }
    return length;
}

} // namespace ozm::v42
