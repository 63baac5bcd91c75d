// zlib and LZ4 behind one small interface, so rows need no #if of their own.
#include "bench_references.h"

#include <zlib.h>
#if OZM_BENCH_HAVE_LZ4
#include <lz4.h>
#endif

namespace ozm::bench {

// Worst-case deflate output for `size` bytes, so an output buffer of this size leaves compress2
// room for any input.
size_t Zlib1Bound(size_t size) {
    return static_cast<size_t>(compressBound(static_cast<uLong>(size)));
}

size_t Zlib1Compress(const uint8_t* source, size_t size, uint8_t* output, size_t capacity) {
    // compress2 reads the capacity from `length` and writes the number of bytes produced back into
    // it. Level 1 is zlib's fastest compression level.
    uLongf length = static_cast<uLongf>(capacity);
    // Every zlib error, including Z_BUF_ERROR when the output is too small, becomes 0, which
    // callers treat as failure.
    if (compress2(output, &length, source, static_cast<uLong>(size), 1) != Z_OK)
        return 0;
    return static_cast<size_t>(length);
}

#if OZM_BENCH_HAVE_LZ4
bool HaveLz4() {
    return true;
}
size_t Lz4Bound(size_t size) {
    return static_cast<size_t>(LZ4_compressBound(static_cast<int>(size)));
}
size_t Lz4Compress(const uint8_t* source, size_t size, uint8_t* output, size_t capacity) {
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(source), reinterpret_cast<char*>(output),
                                       static_cast<int>(size), static_cast<int>(capacity));
    // LZ4_compress_default returns 0 when the output does not fit, and any non-positive result is
    // reported as the 0 failure value.
    return n > 0 ? static_cast<size_t>(n) : 0;
}
#else
bool HaveLz4() {
    return false;
}
// Without LZ4 the bound is just `size`, so callers can still size a buffer. Lz4Compress then
// always fails, and rows check HaveLz4 before using it.
size_t Lz4Bound(size_t size) {
    return size;
}
size_t Lz4Compress(const uint8_t*, size_t, uint8_t*, size_t) {
    return 0;
}
#endif

std::string ReferenceVersions() {
    // These are the version strings of the libraries linked at run time, not of the headers.
    std::string text = std::string("zlib ") + zlibVersion();
#if OZM_BENCH_HAVE_LZ4
    text += std::string(", lz4 ") + LZ4_versionString();
#else
    text += ", lz4 not built";
#endif
    return text;
}

} // namespace ozm::bench
