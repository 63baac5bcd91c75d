// The board's side of the SDRAM transfer container: header check, block stream decoding, and a stream parser
// that cuts pipe-0 bytes into containers.
//
// Header: three groups of a little-endian u32 and a check byte.
//   group 0: bits 0-7 type 2, bits 8-26 payload bytes P, bits 27-31 zero
//   group 1: bits 0-3 words per line - 1, bits 4-13 line step (signed, 64-byte units, from the last word of a
//            line to the first of the next), bits 14-27 lines - 1, bits 28-31 zero
//   group 2: bits 0-25 SDRAM address in 64-byte units, bits 26-31 zero
// Payload: P bytes of blocks; type byte 0x00 stored (u16 LEN 1..60416, u16 NLEN = LEN ^ 0xFFFF, LEN bytes) or
// 0x06 LZRW1 (u16 LENM1, LENM1 + 1 bytes); bit 0 set on the last block only, which ends exactly at byte 15 +
// P.
#pragma once

#include "decoders/lzrw1_decoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ozm::sim {

inline constexpr size_t kContainerHeaderBytes = 15;
inline constexpr size_t kMaxStoredBlock = 60416;

enum class ContainerStatus {
    Ok,
    Group0Type, // group 0 errors lose the framing: the board refuses the container
    Group0Reserved,
    Group0Check,
    Group1Check, // the remaining errors complete the container with its error bit
    Group1Reserved,
    Group2Check,
    Group2Reserved,
    BlockType,
    Truncated, // a block runs past the payload
    StoredLength,
    StoredComplement,
    FinalMissing, // the payload ends without a final block
    FinalEarly,   // bytes follow the final block
    Lzrw1Data,
    SizeMismatch, // the blocks decode to another size than the geometry asks for
};

// True for the errors after which the board cannot find the next container.
constexpr bool losesFraming(ContainerStatus s) {
    return s == ContainerStatus::Group0Type || s == ContainerStatus::Group0Reserved ||
           s == ContainerStatus::Group0Check;
}

const char* toString(ContainerStatus status);

// Check byte of a header group as the board computes it.
uint8_t groupCheckByte(const uint8_t* word);

struct ContainerHeader {
    uint32_t group[3] = {};
    uint8_t check[3] = {};
    uint32_t payloadBytes = 0;
    uint32_t wordsPerLine = 0; // 1..16
    int32_t lineStep = 0;      // -512..511
    uint32_t lines = 0;        // 1..16384
    uint32_t address = 0;      // first unit of line 0

    // Bytes the blocks must decode to: words per line x lines x 64.
    uint64_t expectedBytes() const { return uint64_t{wordsPerLine} * lines * 64; }
    // First 64-byte unit of line i: each line starts (words per line - 1) + step units after the previous.
    int64_t lineUnitAddress(uint32_t line) const {
        return int64_t{address} + int64_t{line} * (int64_t{wordsPerLine} - 1 + lineStep);
    }
};

// Reads and checks group 0 only (what framing needs): the payload length on success.
ContainerStatus parseGroup0(const uint8_t* header, uint32_t* payloadBytes);

// Reads and checks all three groups; the first error found is answered, group 0 first. The fields are filled
// as far as they could be read.
ContainerStatus parseContainerHeader(const uint8_t* header, ContainerHeader* out);

struct DecoderOptions {
    bool strictControlBits = false; // LZRW1: the missing items of a block's last group must be marked 1
};

struct PayloadResult {
    ContainerStatus status = ContainerStatus::Ok;
    Lzrw1Status lzrw1 = Lzrw1Status::Ok; // detail when status is Lzrw1Data
    size_t produced = 0;
    size_t blocks = 0;
};

// Decodes a block stream of `payloadBytes` bytes into `out`, which must come to exactly `expectedBytes`.
PayloadResult decodeContainerPayload(const uint8_t* payload, size_t payloadBytes, uint8_t* out,
                                     size_t expectedBytes, const DecoderOptions& options = {});

// Cuts a byte stream (pipe 0, across any request boundaries) into containers and decodes each one.
// A group 0 error refuses the container and every byte after it until reset(); any other error completes the
// container with its error status and no data.
class ContainerStreamParser {
public:
    struct Container {
        ContainerStatus status = ContainerStatus::Ok;
        bool refused = false; // group 0 was wrong; the parser now drops bytes until reset()
        ContainerHeader header;
        std::vector<uint8_t>
            data; // the decoded plane bytes (only when status is Ok and payloads are decoded)
    };
    using Sink = std::function<void(Container&&)>;

    explicit ContainerStreamParser(DecoderOptions options = {}) : m_options(options) {}

    // Count-only mode checks headers and framing but does not decode payloads.
    void setDecodePayloads(bool decode) { m_decodePayloads = decode; }
    void setOptions(const DecoderOptions& options) { m_options = options; }

    // Takes the next bytes of the stream; calls `sink` for every container that ends inside them.
    void feed(const uint8_t* bytes, size_t size, const Sink& sink);

    // Drops a partial container and leaves the refused state.
    void reset();

    bool refused() const { return m_refused; }
    // Bytes of a container started but not yet complete.
    size_t pendingBytes() const { return m_buffer.size(); }

private:
    void finish(const Sink& sink);

    DecoderOptions m_options;
    bool m_decodePayloads = true;
    bool m_refused = false;
    std::vector<uint8_t> m_buffer; // the current container's header and payload bytes so far
    size_t m_needed = kContainerHeaderBytes;
};

} // namespace ozm::sim
