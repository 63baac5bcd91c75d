// Row 2: EncodeTransferStream per plane, MB/s of plane bytes, with memcpy, zlib level 1 and LZ4 of the same
// planes as references. A row takes plane bit 0, plane bit 7, or all eight planes of the picture one after
// the other ("all": the ratios of a whole grey-level picture).
#include "bench_data.h"
#include "bench_references.h"
#include "bench_rows.h"

#include "formatter/transfer_container.h"
#include "lzrw1_reference.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace ozm::bench {
namespace {

// This is a negative sentinel for EncodeRow::bit, so it cannot clash with a plane index from 0 to
// 7.
inline constexpr int ALL_PLANES = -1;

// Each lambda registered below captures its own copy of this row.
struct EncodeRow {
    int dmd = 0;
    Corpus corpus = Corpus::Photo;
    int bit = 0; // 0-7, or ALL_PLANES
};

// Returns pointers into Plane()'s storage, so no plane is copied. A single-bit row gets one
// pointer, and ALL_PLANES gets eight in bit order 0 to 7.
std::vector<const std::vector<uint8_t>*> PlanesOf(const EncodeRow& row) {
    std::vector<const std::vector<uint8_t>*> planes;
    for (int bit = 0; bit < 8; ++bit)
        if (row.bit == ALL_PLANES || row.bit == bit)
            planes.push_back(&Plane(row.dmd, row.corpus, bit));
    return planes;
}

// Container bytes of one plane; 0 when the encoder refuses. `compress` is the block compressor: the
// library's, or the previous one (tests/api/formatter/lzrw1_reference.cpp) for the reference column.
size_t Encode(const std::vector<uint8_t>& plane, std::vector<uint8_t>& output,
              formatter::Lzrw1BlockCompressor compress = formatter::Lzrw1Compress) {
    // The capacity is passed in bits. On success the encoder leaves the bits written, so bits / 8
    // is the container size.
    uint64_t bits = static_cast<uint64_t>(output.size()) * 8;
    if (!formatter::EncodeTransferStreamWith(compress, plane.data(), plane.size(), output.data(), &bits))
        return 0;
    return static_cast<size_t>(bits / 8);
}

// Each plane is encoded once untimed to get its container size and to skip refused planes. The
// references are then timed on the same buffers, then the subject loop runs. Each vs_ counter is
// reference time divided by subject time, so a value above 1 means the encoder is faster.
void RunEncode(benchmark::State& state, const EncodeRow& row) {
    const auto planes = PlanesOf(row);
    // All planes of a picture have the same size, so the first plane sizes every buffer. One
    // output buffer serves all planes, because each encode overwrites it.
    const size_t planeBytes = planes.front()->size();
    const size_t inputBytes = planeBytes * planes.size();
    std::vector<uint8_t> output(formatter::TransferStreamCapacity(planeBytes));
    std::vector<uint8_t> copy(planeBytes);
    std::vector<uint8_t> zlibOut(Zlib1Bound(planeBytes));
    std::vector<uint8_t> lz4Out(Lz4Bound(planeBytes));

    // For an "all" row this is the sum of the eight containers.
    size_t containerBytes = 0;
    for (const auto* plane : planes) {
        const size_t n = Encode(*plane, output);
        if (n == 0) {
            state.SkipWithError("EncodeTransferStream refused the plane");
            return;
        }
        containerBytes += n;
    }
    size_t zlibBytes = 0, lz4Bytes = 0;
    // The block compressor from the reference file goes through the same Encode path and output
    // buffer, so only the compressor differs from the subject.
    const double tPrevious = BestOf5([&] {
        for (const auto* plane : planes)
            benchmark::DoNotOptimize(Encode(*plane, output, test::ReferenceLzrw1Compress));
    });
    const double tMemcpy = BestOf5([&] {
        for (const auto* plane : planes) {
            std::memcpy(copy.data(), plane->data(), planeBytes);
            benchmark::DoNotOptimize(copy.data());
        }
    });
    const double tZlib = BestOf5([&] {
        // The total is reset inside the lambda because BestOf5 calls it five times. Otherwise the
        // total would be five times one pass.
        zlibBytes = 0;
        for (const auto* plane : planes) {
            zlibBytes += Zlib1Compress(plane->data(), planeBytes, zlibOut.data(), zlibOut.size());
            benchmark::DoNotOptimize(zlibOut.data());
        }
    });
    // Without LZ4 the time stays 0, and the vs_lz4 counters below are never set.
    const double tLz4 = HaveLz4() ? BestOf5([&] {
        lz4Bytes = 0;
        for (const auto* plane : planes) {
            lz4Bytes += Lz4Compress(plane->data(), planeBytes, lz4Out.data(), lz4Out.size());
            benchmark::DoNotOptimize(lz4Out.data());
        }
    })
                                  : 0.0;

    // The timer starts after the reference timings, so they are not counted in the subject's time.
    LoopTimer timer;
    for (auto _ : state) {
        for (const auto* plane : planes)
            benchmark::DoNotOptimize(Encode(*plane, output));
        benchmark::ClobberMemory();
    }
    const double t = timer.PerIteration(state);
    // Throughput counts plane bytes read, not container bytes. For example, an "all" row of eight
    // N-byte planes counts 8N bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(inputBytes));
    state.counters["container_bytes"] = static_cast<double>(containerBytes);
    state.counters["ratio"] = static_cast<double>(inputBytes) / static_cast<double>(containerBytes);
    state.counters["vs_memcpy"] = tMemcpy / t;
    state.counters["vs_previous"] = tPrevious / t;
    state.counters["vs_zlib1"] = tZlib / t;
    // The size ratio is set only when zlib produced bytes, which avoids a division by zero. A
    // value below 1 means the container is smaller than zlib's output.
    if (zlibBytes)
        state.counters["size_vs_zlib1"] =
            static_cast<double>(containerBytes) / static_cast<double>(zlibBytes);
    if (HaveLz4()) {
        state.counters["vs_lz4"] = tLz4 / t;
        if (lz4Bytes)
            state.counters["size_vs_lz4"] =
                static_cast<double>(containerBytes) / static_cast<double>(lz4Bytes);
    }
}

enum class Reference { Memcpy, Zlib1, Lz4 };

// These standalone reference rows are timed by the library's own loop rather than inside a
// subject's fixture.
void RunReference(benchmark::State& state, const EncodeRow& row, Reference reference) {
    const auto planes = PlanesOf(row);
    const size_t planeBytes = planes.front()->size();
    // memcpy needs only the plane size, while the codecs need their worst-case bound.
    std::vector<uint8_t> output(reference == Reference::Memcpy  ? planeBytes
                                : reference == Reference::Zlib1 ? Zlib1Bound(planeBytes)
                                                                : Lz4Bound(planeBytes));
    size_t produced = 0;
    for (auto _ : state) {
        // Resetting here means that after the loop `produced` holds one iteration's total.
        produced = 0;
        for (const auto* plane : planes) {
            switch (reference) {
            case Reference::Memcpy:
                std::memcpy(output.data(), plane->data(), planeBytes);
                produced += planeBytes;
                break;
            case Reference::Zlib1:
                produced += Zlib1Compress(plane->data(), planeBytes, output.data(), output.size());
                break;
            case Reference::Lz4:
                produced += Lz4Compress(plane->data(), planeBytes, output.data(), output.size());
                break;
            }
            benchmark::DoNotOptimize(output.data());
        }
        benchmark::ClobberMemory();
    }
    const size_t inputBytes = planeBytes * planes.size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(inputBytes));
    // `produced` is 0 if every codec call failed, and then the ratio is left out. For memcpy the
    // ratio is always 1.
    if (produced)
        state.counters["ratio"] = static_cast<double>(inputBytes) / static_cast<double>(produced);
}

} // namespace

// For each DMD and corpus, bits 0, 7 and all share one argument suffix, such as
// "BM_Encode/<dmd>/<corpus>/bit7", so the subject and its references sit side by side in the
// output. UseRealTime reports wall time.
void RegisterEncoderBenchmarks() {
    for (int dmd = 0; dmd < DMD_COUNT; ++dmd)
        for (Corpus corpus : ALL_CORPORA)
            for (int bit : {0, 7, ALL_PLANES}) {
                const EncodeRow row{dmd, corpus, bit};
                const std::string args =
                    std::string(DMD_FORMATS[dmd].name) + "/" + CorpusName(corpus) +
                    (bit == ALL_PLANES ? std::string("/all") : "/bit" + std::to_string(bit));
                benchmark::RegisterBenchmark(("BM_Encode/" + args).c_str(), [row](benchmark::State& st) {
                    RunEncode(st, row);
                })->UseRealTime();
                benchmark::RegisterBenchmark(("BM_Memcpy/Encode/" + args).c_str(), [row](
                                                                                       benchmark::State& st) {
                    RunReference(st, row, Reference::Memcpy);
                })->UseRealTime();
                benchmark::RegisterBenchmark(("BM_Zlib1/" + args).c_str(), [row](benchmark::State& st) {
                    RunReference(st, row, Reference::Zlib1);
                })->UseRealTime();
                // The LZ4 row is registered only when LZ4 was built.
                if (HaveLz4())
                    benchmark::RegisterBenchmark(("BM_Lz4/" + args).c_str(), [row](benchmark::State& st) {
                        RunReference(st, row, Reference::Lz4);
                    })->UseRealTime();
            }
}

} // namespace ozm::bench
