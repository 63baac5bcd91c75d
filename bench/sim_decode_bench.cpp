// Row 6: the simulator's container decoder on the containers the host encoder makes. The simulator decodes
// every container of a decode-on upload, so it must stay well above the host's encode rate; vs_encode says by
// how much (encode time / decode time of the same plane).
#include "bench_data.h"
#include "bench_references.h"
#include "bench_rows.h"

#include "decoders/transfer_container_decoder.h"
#include "formatter/line_formats.h"
#include "formatter/transfer_container.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace ozm::bench {
namespace {

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The host's container of one plane with the line geometry and address the SDRAM transfer adds: contiguous
// rows of the plane from address 0. Empty when the encoder refuses.
std::vector<uint8_t> MakeContainer(int dmd, const std::vector<uint8_t>& plane) {
    std::vector<uint8_t> c(formatter::TransferStreamCapacity(plane.size()));
    uint64_t bits = static_cast<uint64_t>(c.size()) * 8;
    if (!formatter::EncodeTransferStream(plane.data(), plane.size(), c.data(), &bits))
        return {};
    c.resize(bits / 8);
    const uint32_t wordsPerLine =
        static_cast<uint32_t>(formatter::PlaneBytesPerRow(DMD_FORMATS[dmd].lineFormat) / 64);
    const uint32_t lines = static_cast<uint32_t>(DMD_FORMATS[dmd].rows);
    PutU32(&c[5], (wordsPerLine - 1) | 1u << 4 | (lines - 1) << 14);
    c[9] = formatter::HeaderChecksum(&c[5]);
    PutU32(&c[10], 0);
    c[14] = formatter::HeaderChecksum(&c[10]);
    return c;
}

void RunSimDecode(benchmark::State& state, int dmd, Corpus corpus, int bit) {
    const std::vector<uint8_t>& plane = Plane(dmd, corpus, bit);
    const std::vector<uint8_t> container = MakeContainer(dmd, plane);
    if (container.empty()) {
        state.SkipWithError("EncodeTransferStream refused the plane");
        return;
    }
    sim::ContainerStreamParser parser;
    parser.setDecodePayloads(true);
    std::vector<uint8_t> decoded;
    sim::ContainerStatus status = sim::ContainerStatus::Ok;
    auto sink = [&](sim::ContainerStreamParser::Container&& c) {
        status = c.status;
        decoded = std::move(c.data);
    };
    parser.feed(container.data(), container.size(), sink);
    if (status != sim::ContainerStatus::Ok || decoded != plane) {
        state.SkipWithError("the simulator's decoder did not give the plane back");
        return;
    }

    std::vector<uint8_t> copy(plane.size()), encoded(formatter::TransferStreamCapacity(plane.size()));
    const double tMemcpy = BestOf5([&] {
        std::memcpy(copy.data(), plane.data(), plane.size());
        benchmark::DoNotOptimize(copy.data());
    });
    const double tEncode = BestOf5([&] {
        uint64_t bits = static_cast<uint64_t>(encoded.size()) * 8;
        benchmark::DoNotOptimize(
            formatter::EncodeTransferStream(plane.data(), plane.size(), encoded.data(), &bits));
    });

    LoopTimer timer;
    for (auto _ : state) {
        parser.feed(container.data(), container.size(), sink);
        benchmark::DoNotOptimize(decoded.data());
        benchmark::ClobberMemory();
    }
    const double t = timer.PerIteration(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plane.size()));
    state.counters["vs_memcpy"] = tMemcpy / t;
    state.counters["vs_encode"] = tEncode / t;
}

} // namespace

void RegisterSimDecodeBenchmarks() {
    for (int dmd = 0; dmd < DMD_COUNT; ++dmd)
        for (Corpus corpus : ALL_CORPORA)
            for (int bit : {0, 7}) {
                const std::string name = std::string("BM_SimDecode/") + DMD_FORMATS[dmd].name + "/" +
                                         CorpusName(corpus) + "/bit" + std::to_string(bit);
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) {
                    RunSimDecode(st, dmd, corpus, bit);
                })->UseRealTime();
            }
}

} // namespace ozm::bench
