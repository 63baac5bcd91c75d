// Packets of the board's program memories (pipe 2). A packet is a 3-byte header and 1-256 groups:
//   byte 0 = group address bits 0-7, byte 1 = bits 8-14 with bit 7 set for 9-byte groups,
//   byte 2 = group count (0 stands for 256).
// Word n of the memory with selector s lies in the group at s x 256 + n / 4 (MRP selector 3, RCP 4);
// the BPLUT starts at group 0x700 (8-byte groups), the 9-bit table at 0x800.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ozm::v42 {

inline constexpr uint32_t PROGRAM_SELECTOR_MRP = 3;
inline constexpr uint32_t PROGRAM_SELECTOR_RCP = 4;
inline constexpr uint32_t PROGRAM_PACKET_HEADER = 3;
inline constexpr uint32_t PROGRAM_PACKET_MAX_GROUPS = 256;
inline constexpr uint32_t BPLUT_GROUP_BASE = 0x700;
inline constexpr uint32_t NINE_BIT_GROUP_BASE = 0x800;

// Bytes of a word packet, or 0 when the range breaks the rules: start and count multiples of 4, 1-256
// groups, group addresses below 0x8000.
size_t WordPacketLength(uint32_t selector, uint32_t firstWord, uint32_t count);
// Encodes `count` 18-bit words (bits 18-31 ignored); returns the bytes written, 0 when the rules fail.
size_t EncodeWordPacket(uint32_t selector, uint32_t firstWord, uint32_t count, const uint32_t* words,
                        uint8_t* out);

// BPLUT packet (8-byte groups of raw bytes); start and count multiples of 8, 1-256 groups.
size_t BytePacketLength(uint32_t firstEntry, uint32_t count);
size_t EncodeBytePacket(uint32_t firstEntry, uint32_t count, const uint8_t* bytes, uint8_t* out);

// 9-bit table packet (9-byte groups of eight values, bits 9-15 ignored); same rules as the BPLUT.
size_t NinePacketLength(uint32_t firstEntry, uint32_t count);
size_t EncodeNinePacket(uint32_t firstEntry, uint32_t count, const uint16_t* values, uint8_t* out);

} // namespace ozm::v42
