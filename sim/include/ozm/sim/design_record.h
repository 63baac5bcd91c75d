// The synthetic FPGA design record and its byte-level helpers.
//
// Layout (offsets from the sync word; multi-byte fields big-endian):
//   0   4  sync AA 99 55 66
//   4   8  ASCII "OZMSIMD1"
//   12  4  design id
//   16  4  payload length P (at most 16 MiB)
//   20  P  payload
//   20+P 4 CRC-32 (IEEE, reflected, init and xorout 0xFFFFFFFF) over offsets 4 .. 20+P-1
//
// The configuration port receives every byte bit-reversed and reverses it back before decoding.
#pragma once
#include <ozm/sim/crc32.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ozm::sim {

inline constexpr uint8_t kDesignSync[4] = {0xAA, 0x99, 0x55, 0x66};
inline constexpr char kDesignMagic[8] = {'O', 'Z', 'M', 'S', 'I', 'M', 'D', '1'};
inline constexpr uint32_t kDesignMaxPayload = 16u * 1024u * 1024u;
inline constexpr size_t kDesignRecordOverhead = 24; // sync, magic, id, length, CRC

// Bit 0 <-> 7, 1 <-> 6, 2 <-> 5, 3 <-> 4.
uint8_t reverseBits(uint8_t byte);
std::vector<uint8_t> reverseBits(std::span<const uint8_t> bytes);

// The record bytes in plain (not bit-reversed) order. The payload is a deterministic filler drawn from
// `seed`.
std::vector<uint8_t> makeDesignRecord(uint32_t designId, uint32_t payloadLength, uint32_t seed = 1);

// Outcome of the last record the decoder saw.
enum class RecordState {
    SearchingSync, // no sync word yet
    Receiving,     // inside a record
    Accepted,      // complete, CRC good (the id may still be unknown to the board)
    BadCrc,
    BadLength, // payload length above the limit
};

// Streaming decoder of the record, fed with de-reversed bytes in blocks of any size.
// Everything before the sync word is skipped; a sync word followed by a wrong magic resumes the search.
// After a complete record (good or bad) further bytes are ignored until reset().
class DesignRecordDecoder {
public:
    void reset();
    void feed(std::span<const uint8_t> bytes);
    RecordState state() const { return m_state; }
    uint32_t designId() const { return m_designId; }
    uint32_t payloadLength() const { return m_length; }

private:
    enum class Phase { Sync, Header, Payload, Crc, Finished };
    void finishHeader();

    Phase m_phase = Phase::Sync;
    RecordState m_state = RecordState::SearchingSync;
    uint32_t m_shift = 0;      // last four bytes while searching the sync word
    uint32_t m_syncSeen = 0;   // bytes shifted in since the last reset (sync needs four)
    uint8_t m_header[16] = {}; // magic, id, length
    uint32_t m_headerFill = 0;
    uint32_t m_designId = 0;
    uint32_t m_length = 0;
    uint32_t m_payloadLeft = 0;
    uint32_t m_crc = 0; // running CRC (pre-inverted form kept by crc32())
    uint32_t m_crcReceived = 0;
    uint32_t m_crcFill = 0;
};

} // namespace ozm::sim
