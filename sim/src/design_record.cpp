/*
 * Builds and parses design records: a sync word, a magic value, a big-endian design ID and payload
 * length, the payload, then a big-endian CRC-32 over everything after the record's first four
 * bytes. makeDesignRecord fills the payload from an xorshift32 generator, so the same seed always
 * gives the same bytes. DesignRecordDecoder is a state machine that can be fed in chunks of any
 * size. It moves Sync, Header, Payload, Crc, Finished and reports its outcome through m_state.
 * reverseBits flips the bit order of each byte through a table computed at compile time.
 */
#include <ozm/sim/design_record.h>

#include <array>
#include <cstring>

namespace ozm::sim {

namespace {

// Entry i holds i with bit b moved to bit 7-b, for example 0x01 becomes 0x80 and 0x06 becomes
// 0x60.
constexpr std::array<uint8_t, 256> makeReverseTable() {
    std::array<uint8_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1u << b))
                r |= static_cast<uint8_t>(0x80u >> b);
        table[i] = r;
    }
    return table;
}
constexpr auto kReverseTable = makeReverseTable();

uint32_t readBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void appendBe32(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 24));
    v.push_back(uint8_t(x >> 16));
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

constexpr uint32_t kSyncWord = 0xAA995566u;

} // namespace

uint8_t reverseBits(uint8_t byte) {
    return kReverseTable[byte];
}

std::vector<uint8_t> reverseBits(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = kReverseTable[bytes[i]];
    return out;
}

// A payloadLength of 0 gives just the header fields followed by the CRC.
std::vector<uint8_t> makeDesignRecord(uint32_t designId, uint32_t payloadLength, uint32_t seed) {
    std::vector<uint8_t> record;
    record.reserve(kDesignRecordOverhead + payloadLength);
    record.insert(record.end(), std::begin(kDesignSync), std::end(kDesignSync));
    record.insert(record.end(), std::begin(kDesignMagic), std::end(kDesignMagic));
    appendBe32(record, designId);
    appendBe32(record, payloadLength);
    // xorshift32 filler; a zero seed would stay zero, so it is replaced.
    uint32_t x = seed ? seed : 0x9E3779B9u;
    for (uint32_t i = 0; i < payloadLength; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low byte of each generator step is kept.
        record.push_back(static_cast<uint8_t>(x));
    }
    const uint32_t crc = crc32(std::span<const uint8_t>(record).subspan(4));
    appendBe32(record, crc);
    return record;
}

void DesignRecordDecoder::reset() {
    *this = DesignRecordDecoder{};
}

// Runs once the whole header has arrived. A payload length above kDesignMaxPayload ends decoding
// with BadLength. A length of zero goes straight to the CRC phase.
void DesignRecordDecoder::finishHeader() {
    if (std::memcmp(m_header, kDesignMagic, sizeof kDesignMagic) != 0) {
        // A sync word that does not lead a record: keep looking.
        m_phase = Phase::Sync;
        m_state = RecordState::SearchingSync;
        m_shift = 0;
        m_syncSeen = 0;
        return;
    }
    m_designId = readBe32(m_header + 8);
    m_length = readBe32(m_header + 12);
    if (m_length > kDesignMaxPayload) {
        m_phase = Phase::Finished;
        m_state = RecordState::BadLength;
        return;
    }
    m_payloadLeft = m_length;
    m_phase = m_length ? Phase::Payload : Phase::Crc;
}

// Header and Payload consume as many bytes as the chunk holds in one step, so a record split
// across calls at any point decodes the same way. The CRC is chained over header and payload bytes
// only, not over the sync or CRC bytes. Once Finished, all further input is ignored until reset().
void DesignRecordDecoder::feed(std::span<const uint8_t> bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        switch (m_phase) {
        case Phase::Sync: {
            const uint8_t b = bytes[i++];
            m_shift = (m_shift << 8) | b;
            // The sync word is matched against the last four bytes seen. The count makes sure at
            // least four bytes have been shifted in since the last reset.
            if (++m_syncSeen >= 4 && m_shift == kSyncWord) {
                m_phase = Phase::Header;
                m_state = RecordState::Receiving;
                m_headerFill = 0;
                m_crc = 0;
            }
            break;
        }
        case Phase::Header: {
            const size_t n = std::min<size_t>(sizeof m_header - m_headerFill, bytes.size() - i);
            std::memcpy(m_header + m_headerFill, bytes.data() + i, n);
            m_crc = crc32(bytes.subspan(i, n), m_crc);
            m_headerFill += static_cast<uint32_t>(n);
            i += n;
            if (m_headerFill == sizeof m_header)
                finishHeader();
            break;
        }
        case Phase::Payload: {
            const size_t n = std::min<size_t>(m_payloadLeft, bytes.size() - i);
            m_crc = crc32(bytes.subspan(i, n), m_crc);
            m_payloadLeft -= static_cast<uint32_t>(n);
            i += n;
            if (m_payloadLeft == 0)
                m_phase = Phase::Crc;
            break;
        }
        case Phase::Crc: {
            // The received CRC is assembled most significant byte first, the same order appendBe32
            // writes it.
            m_crcReceived = (m_crcReceived << 8) | bytes[i++];
            if (++m_crcFill == 4) {
                m_phase = Phase::Finished;
                m_state = (m_crcReceived == m_crc) ? RecordState::Accepted : RecordState::BadCrc;
            }
            break;
        }
        case Phase::Finished:
            return; // trailing padding is ignored
        }
    }
}

} // namespace ozm::sim
