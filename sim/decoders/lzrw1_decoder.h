// The board's LZRW1 block decoder: expands the data of one LZRW1 block of a transfer container.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ozm::sim {

enum class Lzrw1Status {
    Ok,
    Truncated,   // a control word or a copy item is cut off by the end of the block
    BadOffset,   // a copy reaches before the block's first output byte
    Overflow,    // the block would produce more bytes than the output may take
    ControlBits, // strict mode: the missing items of the last group are not marked 1
};

struct Lzrw1Result {
    Lzrw1Status status = Lzrw1Status::Ok;
    size_t produced = 0; // bytes written to the output (also on failure: the bytes before the fault)
};

// Decodes `size` bytes of LZRW1 groups into `out`, which may take `capacity` bytes. Copy offsets count back
// from the current output position inside this block only. The block ends where its data ends, whatever the
// remaining control bits say; with `strictControlBits` those bits must be 1.
Lzrw1Result decodeLzrw1Block(const uint8_t* data, size_t size, uint8_t* out, size_t capacity,
                             bool strictControlBits = false);

const char* toString(Lzrw1Status status);

} // namespace ozm::sim
