// Transfer container decoding on the board's side.
#include "decoders/transfer_container_decoder.h"

#include <algorithm>
#include <cstring>

namespace ozm::sim {

namespace {

// Little-endian reads from unaligned bytes.
uint32_t readU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

unsigned readU16(const uint8_t* p) {
    return unsigned{p[0]} | unsigned{p[1]} << 8;
}

} // namespace

// 0xFF minus the sum of the four bytes, kept to 8 bits, then bit-reversed: bytes 02 10 00 00 sum
// to 0x12, 0xFF - 0x12 = 0xED, reversed 0xB7. The masking makes the unsigned wrap harmless.
uint8_t groupCheckByte(const uint8_t* word) {
    unsigned s = (0xFFu - (unsigned{word[0]} + word[1] + word[2] + word[3])) & 0xFFu;
    // Mirror the byte: bit 0 becomes bit 7.
    s = (s & 0xF0u) >> 4 | (s & 0x0Fu) << 4;
    // Two more swap stages, pairs of bits then single bits, finish the reversal started with the
    // nibbles.
    s = (s & 0xCCu) >> 2 | (s & 0x33u) << 2;
    s = (s & 0xAAu) >> 1 | (s & 0x55u) << 1;
    return static_cast<uint8_t>(s);
}

// Checks the type, then the reserved bits, then the check byte, so the earliest failure is
// answered; the 19-bit payload length (up to 524287) is written only on success.
ContainerStatus parseGroup0(const uint8_t* header, uint32_t* payloadBytes) {
    const uint32_t g0 = readU32(header);
    if ((g0 & 0xFFu) != 2)
        return ContainerStatus::Group0Type;
    if ((g0 >> 27) != 0)
        return ContainerStatus::Group0Reserved;
    if (header[4] != groupCheckByte(header))
        return ContainerStatus::Group0Check;
    *payloadBytes = (g0 >> 8) & 0x7FFFFu;
    return ContainerStatus::Ok;
}

// Raw groups and check bytes are stored before any check, so even a refused container carries
// them. If group 0 fails, the geometry fields keep their zero defaults.
ContainerStatus parseContainerHeader(const uint8_t* header, ContainerHeader* out) {
    for (int g = 0; g < 3; ++g) {
        out->group[g] = readU32(header + 5 * g);
        out->check[g] = header[5 * g + 4];
    }
    const ContainerStatus g0 = parseGroup0(header, &out->payloadBytes);
    if (g0 != ContainerStatus::Ok)
        return g0;

    const uint32_t g1 = out->group[1];
    out->wordsPerLine = (g1 & 0xFu) + 1;
    const int32_t step = static_cast<int32_t>((g1 >> 4) & 0x3FFu);
    // 10-bit two's complement: raw 1023 gives -1, raw 512 gives -512.
    out->lineStep = step >= 512 ? step - 1024 : step;
    out->lines = ((g1 >> 14) & 0x3FFFu) + 1;
    const uint32_t g2 = out->group[2];
    out->address = g2 & 0x3FFFFFFu;

    if (out->check[1] != groupCheckByte(header + 5))
        return ContainerStatus::Group1Check;
    if ((g1 >> 28) != 0)
        return ContainerStatus::Group1Reserved;
    if (out->check[2] != groupCheckByte(header + 10))
        return ContainerStatus::Group2Check;
    if ((g2 >> 26) != 0)
        return ContainerStatus::Group2Reserved;
    return ContainerStatus::Ok;
}

// Walks the blocks in order; bit 0 of each type byte marks the final one, and any byte after it is
// FinalEarly. r.produced is where the next block writes, and each block is held to expectedBytes -
// produced, so out is never overrun. On failure r.produced counts the bytes of the blocks before
// the failing one.
PayloadResult decodeContainerPayload(const uint8_t* payload, size_t payloadBytes, uint8_t* out,
                                     size_t expectedBytes, const DecoderOptions& options) {
    PayloadResult r;
    size_t pos = 0;
    bool final = false;
    auto fail = [&](ContainerStatus status) {
        r.status = status;
        return r;
    };
    while (pos < payloadBytes) {
        if (final)
            return fail(ContainerStatus::FinalEarly);
        const uint8_t type = payload[pos++];
        final = (type & 1u) != 0;
        const size_t left = payloadBytes - pos;
        // Bit 0 is masked off, so 0x00/0x01 are stored blocks and 0x06/0x07 LZRW1 blocks.
        if ((type & 0xFEu) == 0x00) {
            if (left < 4)
                return fail(ContainerStatus::Truncated);
            const unsigned len = readU16(payload + pos);
            const unsigned nlen = readU16(payload + pos + 2);
            pos += 4;
            if (len == 0 || len > kMaxStoredBlock)
                return fail(ContainerStatus::StoredLength);
            if (nlen != (len ^ 0xFFFFu))
                return fail(ContainerStatus::StoredComplement);
            if (payloadBytes - pos < len)
                return fail(ContainerStatus::Truncated);
            // Data beyond the geometry counts as a size mismatch.
            if (len > expectedBytes - r.produced)
                return fail(ContainerStatus::SizeMismatch);
            std::memcpy(out + r.produced, payload + pos, len);
            pos += len;
            r.produced += len;
        } else if ((type & 0xFEu) == 0x06) {
            if (left < 2)
                return fail(ContainerStatus::Truncated);
            // Stored as length minus one: 0 means one byte, 0xFFFF means 65536.
            const size_t size = size_t{readU16(payload + pos)} + 1;
            pos += 2;
            if (payloadBytes - pos < size)
                return fail(ContainerStatus::Truncated);
            const Lzrw1Result lz = decodeLzrw1Block(payload + pos, size, out + r.produced,
                                                    expectedBytes - r.produced, options.strictControlBits);
            r.lzrw1 = lz.status;
            // An LZRW1 overflow means the block outgrows what the geometry leaves, reported like a
            // stored block that does; r.lzrw1 keeps the detail for the other failures.
            if (lz.status == Lzrw1Status::Overflow)
                return fail(ContainerStatus::SizeMismatch);
            if (lz.status != Lzrw1Status::Ok)
                return fail(ContainerStatus::Lzrw1Data);
            pos += size;
            r.produced += lz.produced;
        } else {
            return fail(ContainerStatus::BlockType);
        }
        ++r.blocks;
    }
    // An empty payload also ends here, as FinalMissing.
    if (!final)
        return fail(ContainerStatus::FinalMissing);
    if (r.produced != expectedBytes)
        return fail(ContainerStatus::SizeMismatch);
    return r;
}

// m_needed starts at the header size; once group 0 checks out it becomes header plus payload, and
// bytes are buffered until that many are held. Each take is capped at what the current container
// still needs, so the bytes left over start the next container within the same call. After a
// refusal the loop stops and no more bytes are buffered until reset().
void ContainerStreamParser::feed(const uint8_t* bytes, size_t size, const Sink& sink) {
    while (size > 0 && !m_refused) {
        const size_t take = std::min(size, m_needed - m_buffer.size());
        m_buffer.insert(m_buffer.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (m_buffer.size() < m_needed)
            return;
        if (m_needed == kContainerHeaderBytes) {
            uint32_t payload = 0;
            const ContainerStatus g0 = parseGroup0(m_buffer.data(), &payload);
            if (g0 != ContainerStatus::Ok) {
                // The payload length cannot be trusted: nothing after this point can be framed.
                Container refused;
                refused.status = g0;
                refused.refused = true;
                // Parsed only to fill the refused container's fields; its status stays the group 0
                // error.
                parseContainerHeader(m_buffer.data(), &refused.header);
                m_refused = true;
                m_buffer.clear();
                m_needed = kContainerHeaderBytes;
                sink(std::move(refused));
                return;
            }
            m_needed = kContainerHeaderBytes + payload;
            // A zero payload leaves m_needed at the header size, so another pass would parse the
            // same header again; the container is finished at once.
            if (payload > 0)
                continue;
        }
        finish(sink);
    }
}

// Group 1 and 2 errors give a container with that status, its header and no data. The buffer is
// reset for the next container before the sink runs.
void ContainerStreamParser::finish(const Sink& sink) {
    Container c;
    c.status = parseContainerHeader(m_buffer.data(), &c.header);
    if (c.status == ContainerStatus::Ok && m_decodePayloads) {
        // Sized from the geometry, at most 16 x 16384 x 64 = 16777216 bytes.
        c.data.resize(c.header.expectedBytes());
        const PayloadResult r =
            decodeContainerPayload(m_buffer.data() + kContainerHeaderBytes, c.header.payloadBytes,
                                   c.data.data(), c.data.size(), m_options);
        c.status = r.status;
        if (c.status != ContainerStatus::Ok)
            c.data.clear();
    }
    m_buffer.clear();
    m_needed = kContainerHeaderBytes;
    sink(std::move(c));
}

// Also the only way out of the refused state.
void ContainerStreamParser::reset() {
    m_buffer.clear();
    m_needed = kContainerHeaderBytes;
    m_refused = false;
}

const char* toString(ContainerStatus status) {
    switch (status) {
    case ContainerStatus::Ok:
        return "ok";
    case ContainerStatus::Group0Type:
        return "group 0: wrong container type";
    case ContainerStatus::Group0Reserved:
        return "group 0: reserved bits set";
    case ContainerStatus::Group0Check:
        return "group 0: bad check byte";
    case ContainerStatus::Group1Check:
        return "group 1: bad check byte";
    case ContainerStatus::Group1Reserved:
        return "group 1: reserved bits set";
    case ContainerStatus::Group2Check:
        return "group 2: bad check byte";
    case ContainerStatus::Group2Reserved:
        return "group 2: reserved bits set";
    case ContainerStatus::BlockType:
        return "unknown block type";
    case ContainerStatus::Truncated:
        return "block runs past the payload";
    case ContainerStatus::StoredLength:
        return "stored block length out of range";
    case ContainerStatus::StoredComplement:
        return "stored block length complement wrong";
    case ContainerStatus::FinalMissing:
        return "no final block";
    case ContainerStatus::FinalEarly:
        return "bytes after the final block";
    case ContainerStatus::Lzrw1Data:
        return "bad LZRW1 data";
    case ContainerStatus::SizeMismatch:
        return "decoded size differs from the geometry";
    }
    return "?";
}

} // namespace ozm::sim
