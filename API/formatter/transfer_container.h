// The transfer container every bit plane travels in to the board's SDRAM, and its LZRW1 compressor.
//
// Layout (multi-byte fields little endian):
//   0   u32 header group 0: bits 0-7 container type 2, bits 8-26 payload length in bytes, bits 27-31 zero
//   4   u8  check byte of group 0
//   5   u32 header group 1 (line geometry), 9 its check byte  - written later by the SDRAM transfer
//   10  u32 header group 2 (SDRAM address), 14 its check byte - written later by the SDRAM transfer
//   15  the block stream: stored blocks (type 0x00) and LZRW1 blocks (type 0x06); bit 0 of the type byte is
//       set on the last block only. Each block stands alone: no copy reaches into an earlier block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/result_codes.h"

namespace ozm::formatter {

inline constexpr uint8_t TRANSFER_CONTAINER_TYPE = 2;
inline constexpr size_t TRANSFER_HEADER_BYTES = 15;
inline constexpr uint32_t TRANSFER_PAYLOAD_LIMIT = 1u << 19; // the payload length field has 19 bits

inline constexpr uint8_t BLOCK_STORED = 0x00;
inline constexpr uint8_t BLOCK_LZRW1 = 0x06;
inline constexpr uint8_t BLOCK_FINAL = 0x01;

inline constexpr size_t TRANSFER_CHUNK_BYTES = 0xEC00;    // 60416: the largest block of plane bytes
inline constexpr size_t TRANSFER_STORED_THRESHOLD = 6000; // chunks up to this size are stored, not compressed

inline constexpr size_t LZRW1_HASH_ENTRIES = 4096;

// Check byte of one 4-byte header group: 0xFF minus the sum of its bytes (mod 256), bits reversed.
uint8_t HeaderChecksum(const uint8_t* word);

// Output bytes that always suffice for a container of `sourceBytes` plane bytes:
// n + 5 * ceil(n / 53703) + 308.
uint64_t TransferStreamCapacity(uint64_t sourceBytes);

// Writes header group 0 with its check byte, zero groups 1 and 2 (check bytes too) and the block stream of
// `size` source bytes. `capacityBits` holds the output capacity in bits and receives the container length in
// bits on success. Returns false on a null source, size 0, a capacity below 15 bytes, output room that does
// not suffice, or a payload that does not fit its 19-bit field; the output then holds no valid container.
// Never writes past the capacity. Throws std::bad_alloc when the hash table cannot be allocated.
bool EncodeTransferStream(const uint8_t* source, uint64_t size, uint8_t* output, uint64_t* capacityBits);

// Compresses the front of one block of `length` bytes at `block` into LZRW1 groups at `output`.
// `table` is the container's hash table (LZRW1_HASH_ENTRIES source positions or null); only entries at or
// after `block` are used as match candidates. In: *room = output bytes available (must leave the output limit
// min(room, 65536) - 35 above 2). Out: *room = bytes produced (0 when compression did not pay) and
// *consumed = source bytes covered.
void Lzrw1Compress(const uint8_t** table, const uint8_t* block, size_t length, uint8_t* output, size_t* room,
                   size_t* consumed);

// EncodeTransferStream with another block compressor of Lzrw1Compress's contract in its place; tests and
// benchmarks compare compressors through it.
using Lzrw1BlockCompressor = void (*)(const uint8_t** table, const uint8_t* block, size_t length,
                                      uint8_t* output, size_t* room, size_t* consumed);
bool EncodeTransferStreamWith(Lzrw1BlockCompressor compress, const uint8_t* source, uint64_t size,
                              uint8_t* output, uint64_t* capacityBits);

// The 15 bytes at the start of every transfer buffer: three groups of a u32 (little endian) and a check byte.
struct SdramTransferHeader {
    uint8_t bytes[15];
};
static_assert(sizeof(SdramTransferHeader) == 15);

// Fills groups 1 and 2: words per line - 1 (bits 0-3), line step (bits 4-13, signed, in 64-byte units),
// lines - 1 (bits 14-27); the SDRAM address in 64-byte units (bits 0-25). A byte count that is not
// words x lines x 64 leaves the header untouched. Fields out of range leave the groups written and their
// check bytes not. Either gives transport::OZM_ERR_INVALID_ARGUMENT.
uint32_t BuildSdramTransferHeader(SdramTransferHeader* header, uint64_t byteCount, uint32_t address,
                                  uint32_t wordsPerLineMinus1, int32_t lineStep, uint32_t linesMinus1);

} // namespace ozm::formatter
