// Transfer container writer and LZRW1 block compressor.
#include "formatter/transfer_container.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace ozm::api {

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

} // namespace

uint8_t HeaderChecksum(const uint8_t* word) {
    const uint8_t s = static_cast<uint8_t>(0xFF - (word[0] + word[1] + word[2] + word[3]));
    uint8_t reversed = 0;
    for (int b = 0; b < 8; ++b)
        if (s & (1u << b))
            reversed |= static_cast<uint8_t>(0x80u >> b);
    return reversed;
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
        const int count = remaining >= GROUP_STEP_SOURCE ? 16 : 1;
        for (int i = 0; i < count; ++i) {
            bool copied = false;
            if (static_cast<size_t>(end - q) >= MAX_MATCH) {
                const uint8_t s0 = q[0], s1 = q[1], s2 = q[2];
                const uint32_t x = ((static_cast<uint32_t>(s0) << 4 ^ s1) << 4) ^ s2;
                const uint32_t h = ((x * 0xFFFF9E5Fu) >> 4) & 0xFFFu;
                const uint8_t* candidate = table[h];
                table[h] = q;
                if (candidate != nullptr && candidate >= block && candidate < q &&
                    static_cast<size_t>(q - candidate) <= MAX_OFFSET && candidate[0] == s0 &&
                    candidate[1] == s1 && candidate[2] == s2) {
                    size_t len = MIN_MATCH;
                    while (len < MAX_MATCH && candidate[len] == q[len])
                        ++len;
                    const size_t offsetM1 = static_cast<size_t>(q - candidate) - 1;
                    out[0] = static_cast<uint8_t>(((offsetM1 >> 8) << 4) | (len - MIN_MATCH));
                    out[1] = static_cast<uint8_t>(offsetM1);
                    out += 2;
                    q += len;
                    control |= 1u << items;
                    copied = true;
                }
            }
            if (!copied)
                *out++ = *q++;
            if (++items == 16) {
                PutLe16(slot, control);
                slot = out;
                out += 2;
                control = 0;
                items = 0;
            }
        }
    }
    // Items the last group does not have are marked as copies, as the board's decoder expects.
    control |= (0xFFFFu << items) & 0xFFFFu;
    PutLe16(slot, control);
    *room = static_cast<size_t>(out - output);
    *consumed = static_cast<size_t>(q - block);
}

bool EncodeTransferStream(const uint8_t* source, uint64_t size, uint8_t* output, uint64_t* capacityBits) {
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
                Lzrw1Compress(table.get(), src, chunk, output + pos + 3, &produced, &consumed);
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

} // namespace ozm::api
