// Transfer container writer and LZRW1 block compressor.
#include "formatter/transfer_container.h"

#include <ozm/platform/bit_reverse.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace ozm::formatter {

namespace {

// Source bytes at which the compressor codes a whole group per step: 16 items of at most 18 bytes each, so
// that the end-of-block tests run once per group.
constexpr size_t GROUP_STEP_SOURCE = 288;
constexpr size_t MAX_MATCH = 18;
constexpr size_t MIN_MATCH = 3;
constexpr size_t MAX_OFFSET = 4096;
// Output a group step can add beyond the limit: 16 copies of 2 bytes and the next control word.
constexpr size_t LZRW1_LIMIT_MARGIN = 35;
constexpr size_t LZRW1_MAX_OUTPUT = 65536;

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The output limit of one LZRW1 block for the given room, as a signed value (room may be tiny).
int64_t Lzrw1OutputLimit(size_t room) {
    return static_cast<int64_t>(std::min(room, LZRW1_MAX_OUTPUT)) - static_cast<int64_t>(LZRW1_LIMIT_MARGIN);
}

template <class T> T LoadRaw(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Index of the first byte in memory order that differs in the word `diff` (a XOR of two loads; not 0).
template <class T> size_t FirstDifferentByte(T diff) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<size_t>(std::countr_zero(diff)) / 8;
    else
        return static_cast<size_t>(std::countl_zero(diff)) / 8;
}

// Bytes at the front of `a` and `b` that are equal, up to MAX_MATCH; both must have MAX_MATCH bytes.
size_t MatchLength(const uint8_t* a, const uint8_t* b) {
    const uint64_t d0 = LoadRaw<uint64_t>(a) ^ LoadRaw<uint64_t>(b);
    if (d0 != 0)
        return FirstDifferentByte(d0);
    const uint64_t d1 = LoadRaw<uint64_t>(a + 8) ^ LoadRaw<uint64_t>(b + 8);
    if (d1 != 0)
        return 8 + FirstDifferentByte(d1);
    const auto d2 = static_cast<uint16_t>(LoadRaw<uint16_t>(a + 16) ^ LoadRaw<uint16_t>(b + 16));
    return d2 != 0 ? 16 + FirstDifferentByte(d2) : MAX_MATCH;
}

// ((s0 << 4) ^ s1) << 4 ^ s2 for the first three bytes s0, s1, s2 of a 32-bit load.
inline uint32_t HashInput(uint32_t word) {
    if constexpr (std::endian::native == std::endian::little)
        return ((word & 0xFFu) << 8) ^ ((word >> 4) & 0xFF0u) ^ ((word >> 16) & 0xFFu);
    else
        return ((word >> 16) & 0xFF00u) ^ ((word >> 12) & 0xFF0u) ^ ((word >> 8) & 0xFFu);
}

// The first three bytes of a 32-bit load, in memory order.
constexpr uint32_t FIRST_THREE_BYTES = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;

// Codes one item at `q`, which has at least MAX_MATCH bytes ahead of it, and advances `q` and `out`.
// Returns 1 for a copy item, 0 for a literal. The table entry of `q` is written in either case.
//
// A candidate is usable when it lies 1..reach bytes back, reach = min(MAX_OFFSET, q - block): that also
// rules out null and entries of earlier blocks (taken as integers, so without pointer rules). `Far` says
// that q is at least MAX_OFFSET bytes into the block, where reach is MAX_OFFSET. An unusable candidate is
// replaced by q itself, so that its first three bytes can be loaded and compared without a branch on the
// range; the one branch left is taken for copies only, which keeps runs of literals free of mispredictions.
template <bool Far>
inline uint32_t CodeItem(const uint8_t** table, const uint8_t* block, const uint8_t*& q, uint8_t*& out) {
    const uint32_t word = LoadRaw<uint32_t>(q);
    const uint32_t x = HashInput(word);
    const uint32_t h = ((x * 0xFFFF9E5Fu) >> 4) & 0xFFFu;
    const uintptr_t c = reinterpret_cast<uintptr_t>(table[h]);
    table[h] = q;
    const uintptr_t here = reinterpret_cast<uintptr_t>(q);
    const uintptr_t offset = here - c;
    uintptr_t reach = MAX_OFFSET;
    if constexpr (!Far)
        reach = std::min<uintptr_t>(MAX_OFFSET, static_cast<uintptr_t>(q - block));
    const uintptr_t usable = static_cast<uintptr_t>(offset - 1 < reach);
    const uintptr_t select = 0 - usable; // all ones when usable
    const auto* probe = reinterpret_cast<const uint8_t*>((c & select) | (here & ~select));
    const uint32_t differ =
        ((LoadRaw<uint32_t>(probe) ^ word) & FIRST_THREE_BYTES) | static_cast<uint32_t>(usable ^ 1);
    if (differ == 0) {
        const size_t len = MatchLength(probe, q);
        const size_t offsetM1 = offset - 1;
        out[0] = static_cast<uint8_t>(((offsetM1 >> 8) << 4) | (len - MIN_MATCH));
        out[1] = static_cast<uint8_t>(offsetM1);
        out += 2;
        q += len;
        return 1;
    }
    *out++ = *q++;
    return 0;
}

} // namespace

uint8_t HeaderChecksum(const uint8_t* word) {
    const uint8_t s = static_cast<uint8_t>(0xFF - (word[0] + word[1] + word[2] + word[3]));
    return ozm::platform::reverseBits(s);
}

uint64_t TransferStreamCapacity(uint64_t sourceBytes) {
    return sourceBytes + 5 * ((sourceBytes + 53702) / 53703) + 308;
}

void Lzrw1Compress(const uint8_t** table, const uint8_t* block, size_t length, uint8_t* output, size_t* room,
                   size_t* consumed) {
    const int64_t limit = Lzrw1OutputLimit(*room);
    if (limit <= 2) { // no room for even one item: report that compression did not pay
        *room = 0;
        *consumed = 0;
        return;
    }
    const uint8_t* q = block;
    const uint8_t* const end = block + length;
    uint8_t* slot = output; // where the current group's control word goes
    uint8_t* out = output + 2;
    uint32_t control = 0;
    int items = 0;

    for (;;) {
        const size_t produced = static_cast<size_t>(out - output);
        if (static_cast<int64_t>(produced) >= limit)
            break;
        if (produced >= length) { // output caught up with the input: store these bytes instead
            *room = 0;
            *consumed = q == block ? length : static_cast<size_t>(q - block);
            return;
        }
        const size_t remaining = static_cast<size_t>(end - q);
        if (remaining == 0)
            break;
        if (remaining >= GROUP_STEP_SOURCE) {
            // Whole-group steps come before any single-item step, so this step starts a group (items == 0)
            // and every item has MAX_MATCH bytes ahead of it (16 items read at most 288 bytes).
            if (static_cast<size_t>(q - block) >= MAX_OFFSET) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 16
#endif
                for (int i = 0; i < 16; ++i)
                    control |= CodeItem<true>(table, block, q, out) << i;
            } else {
                for (int i = 0; i < 16; ++i)
                    control |= CodeItem<false>(table, block, q, out) << i;
            }
            items = 16;
        } else if (remaining >= MAX_MATCH) {
            control |= CodeItem<false>(table, block, q, out) << items++;
        } else { // too close to the end for a copy: a literal without a table look-up
            *out++ = *q++;
            ++items;
        }
        if (items == 16) {
            PutLe16(slot, control);
            slot = out;
            out += 2;
            control = 0;
            items = 0;
        }
    }
    // Items the last group does not have are marked as copies, as the board's decoder expects.
    control |= (0xFFFFu << items) & 0xFFFFu;
    PutLe16(slot, control);
    *room = static_cast<size_t>(out - output);
    *consumed = static_cast<size_t>(q - block);
}

bool EncodeTransferStream(const uint8_t* source, uint64_t size, uint8_t* output, uint64_t* capacityBits) {
    return EncodeTransferStreamWith(Lzrw1Compress, source, size, output, capacityBits);
}

bool EncodeTransferStreamWith(Lzrw1BlockCompressor compress, const uint8_t* source, uint64_t size,
                              uint8_t* output, uint64_t* capacityBits) {
    if (source == nullptr || output == nullptr || capacityBits == nullptr || size == 0)
        return false;
    const uint64_t capacity = *capacityBits / 8;
    if (capacity < TRANSFER_HEADER_BYTES)
        return false;

    std::memset(output, 0, TRANSFER_HEADER_BYTES);
    // One hash table serves every LZRW1 block of the container; it starts empty.
    std::unique_ptr<const uint8_t*[]> table(new const uint8_t*[LZRW1_HASH_ENTRIES]());

    uint64_t room = capacity - TRANSFER_HEADER_BYTES;
    uint64_t pos = TRANSFER_HEADER_BYTES;
    uint64_t lastBlock = 0; // position of the last type byte; 0 while no block is written
    const uint8_t* src = source;
    uint64_t remaining = size;

    while (remaining > 0) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, TRANSFER_CHUNK_BYTES));
        if (chunk > TRANSFER_STORED_THRESHOLD) {
            if (room < 3)
                return false;
            // Compress only when the block's output limit leaves room for at least one item; otherwise the
            // stored path below checks the room and fails cleanly.
            const size_t lzRoom = static_cast<size_t>(std::min<uint64_t>(room - 3, LZRW1_MAX_OUTPUT));
            if (Lzrw1OutputLimit(lzRoom) > 2) {
                size_t produced = lzRoom;
                size_t consumed = 0;
                compress(table.get(), src, chunk, output + pos + 3, &produced, &consumed);
                if (produced > 0 && consumed > 0) {
                    output[pos] = BLOCK_LZRW1;
                    PutLe16(output + pos + 1, static_cast<uint32_t>(produced - 1));
                    lastBlock = pos;
                    pos += 3 + produced;
                    room -= 3 + produced;
                    src += consumed;
                    remaining -= consumed;
                    continue;
                }
                // Did not pay: the bytes the compressor read go out stored, the rest is tried again.
                if (consumed > 0)
                    chunk = consumed;
            }
        }
        if (room < static_cast<uint64_t>(chunk) + 5)
            return false;
        output[pos] = BLOCK_STORED;
        PutLe16(output + pos + 1, static_cast<uint32_t>(chunk));
        PutLe16(output + pos + 3, static_cast<uint32_t>(chunk) ^ 0xFFFFu);
        std::memcpy(output + pos + 5, src, chunk);
        lastBlock = pos;
        pos += 5 + chunk;
        room -= 5 + chunk;
        src += chunk;
        remaining -= chunk;
    }

    output[lastBlock] |= BLOCK_FINAL;
    const uint64_t payload = pos - TRANSFER_HEADER_BYTES;
    if (payload >= TRANSFER_PAYLOAD_LIMIT)
        return false;
    const uint32_t group0 = TRANSFER_CONTAINER_TYPE | static_cast<uint32_t>(payload) << 8;
    output[0] = static_cast<uint8_t>(group0);
    output[1] = static_cast<uint8_t>(group0 >> 8);
    output[2] = static_cast<uint8_t>(group0 >> 16);
    output[3] = static_cast<uint8_t>(group0 >> 24);
    output[4] = HeaderChecksum(output);
    *capacityBits = pos * 8;
    return true;
}

namespace {

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void WriteU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

uint32_t BuildSdramTransferHeader(SdramTransferHeader* header, uint64_t byteCount, uint32_t address,
                                  uint32_t wordsPerLineMinus1, int32_t lineStep, uint32_t linesMinus1) {
    const uint64_t expected = (uint64_t{wordsPerLineMinus1} + 1) * (uint64_t{linesMinus1} + 1) * 64;
    if (byteCount != expected)
        return transport::OZM_ERR_INVALID_ARGUMENT;
    uint8_t* h = header->bytes;
    uint32_t g1 = ReadU32(h + 5) & ~0x0FFFFFFFu;
    g1 |= (wordsPerLineMinus1 & 0xF) | (static_cast<uint32_t>(lineStep) & 0x3FF) << 4 |
          (linesMinus1 & 0x3FFF) << 14;
    uint32_t g2 = (ReadU32(h + 10) & ~0x03FFFFFFu) | (address & 0x03FFFFFF);
    WriteU32(h + 5, g1);
    WriteU32(h + 10, g2);
    if (address >= (1u << 26) || linesMinus1 >= (1u << 14) || wordsPerLineMinus1 >= 16 || lineStep < -512 ||
        lineStep > 511)
        return transport::OZM_ERR_INVALID_ARGUMENT;
    h[9] = HeaderChecksum(h + 5);
    h[14] = HeaderChecksum(h + 10);
    return transport::OZMINT_SUCCESS;
}

} // namespace ozm::formatter
