// LZRW1 block decoding as the board's FPGA does it: control word, then up to 16 literal or copy items.
#include "decoders/lzrw1_decoder.h"

namespace ozm::sim {

// Bit i of each little-endian control word picks item i of its group: 0 a literal byte, 1 a
// two-byte copy. Decoding stops where the data ends, even inside a group, and the output never
// grows past capacity.
Lzrw1Result decodeLzrw1Block(const uint8_t* data, size_t size, uint8_t* out, size_t capacity,
                             bool strictControlBits) {
    Lzrw1Result result;
    size_t pos = 0;
    size_t n = 0; // bytes produced
    auto fail = [&](Lzrw1Status status) {
        result.status = status;
        result.produced = n;
        return result;
    };
    while (pos < size) {
        if (size - pos < 2)
            return fail(Lzrw1Status::Truncated);
        const unsigned control = data[pos] | data[pos + 1] << 8;
        pos += 2;
        for (int item = 0; item < 16; ++item) {
            if (pos == size) {
                // Strict mode wants every control bit from this item upward set: at item 14 a
                // control of 0xC123 shifts to 0x3, equal to 0xFFFF >> 14, and passes.
                if (strictControlBits && (control >> item) != (0xFFFFu >> item))
                    return fail(Lzrw1Status::ControlBits);
                break;
            }
            if ((control & (1u << item)) == 0) {
                if (n >= capacity)
                    return fail(Lzrw1Status::Overflow);
                out[n++] = data[pos++];
                continue;
            }
            if (size - pos < 2)
                return fail(Lzrw1Status::Truncated);
            const unsigned b0 = data[pos];
            const unsigned b1 = data[pos + 1];
            pos += 2;
            // b0's high nibble and b1 form a 12-bit offset minus one, b0's low nibble the length
            // minus three: b0 0x12, b1 0x34 give offset 0x134 + 1 = 309 and length 2 + 3 = 5.
            const size_t offset = ((b0 >> 4) << 8 | b1) + 1;
            const size_t length = (b0 & 0x0F) + 3;
            // A copy may reach back only into bytes this block has already written.
            if (offset > n)
                return fail(Lzrw1Status::BadOffset);
            // n never exceeds capacity, so the subtraction cannot wrap.
            if (length > capacity - n)
                return fail(Lzrw1Status::Overflow);
            // Byte by byte: a copy shorter in offset than in length repeats the bytes it has just written.
            for (size_t k = 0; k < length; ++k, ++n)
                out[n] = out[n - offset];
        }
    }
    result.produced = n;
    return result;
}

const char* toString(Lzrw1Status status) {
    switch (status) {
    case Lzrw1Status::Ok:
        return "ok";
    case Lzrw1Status::Truncated:
        return "truncated";
    case Lzrw1Status::BadOffset:
        return "copy offset before block start";
    case Lzrw1Status::Overflow:
        return "output overflow";
    case Lzrw1Status::ControlBits:
        return "missing items not marked";
    }
    return "?";
}

} // namespace ozm::sim
