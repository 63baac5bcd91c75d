// The reference codecs and copies that every row is compared with, and the in-fixture timing of them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace ozm::bench {

// Seconds of the fastest of five calls of `f`, timed with steady_clock. Used inside a subject's fixture right
// before its timed loop, so reference and subject run on the same buffers under the same conditions.
template <class F> double BestOf5(F&& f) {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

// Seconds per call of `f`, the mean of `count` calls (at least one) timed together with steady_clock: a
// reference timed the way a subject's loop is.
template <class F> double MeanOf(size_t count, F&& f) {
    count = std::max<size_t>(count, 1);
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) {
        f();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
           static_cast<double>(count);
}

// Wall time of a subject's timed loop, per iteration. Start it right before `for (auto _ : state)`.
class LoopTimer {
public:
    LoopTimer() : m_start(std::chrono::steady_clock::now()) {}
    double PerIteration(const benchmark::State& state) const {
        const double total =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        return state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : total;
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

// zlib deflate at level 1 (compress2). Returns the compressed size, 0 on failure.
size_t Zlib1Bound(size_t size);
size_t Zlib1Compress(const uint8_t* source, size_t size, uint8_t* output, size_t capacity);

// LZ4_compress_default, when the benchmark was built with LZ4; HaveLz4() says so.
bool HaveLz4();
size_t Lz4Bound(size_t size);
size_t Lz4Compress(const uint8_t* source, size_t size, uint8_t* output, size_t capacity);

// Library versions for the run's context.
std::string ReferenceVersions();

} // namespace ozm::bench
