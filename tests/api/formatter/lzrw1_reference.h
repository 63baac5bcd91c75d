// The LZRW1 block compressor as it was before it was tuned for speed: one item at a time, match lengths
// compared byte by byte. Tests and benchmarks run it beside Lzrw1Compress, which must produce the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ozm::test {

// Same contract as formatter::Lzrw1Compress.
void ReferenceLzrw1Compress(const uint8_t** table, const uint8_t* block, size_t length, uint8_t* output,
                            size_t* room, size_t* consumed);

} // namespace ozm::test
