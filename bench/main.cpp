// ozm_bench: the host's upload path against memcpy, zlib level 1 and LZ4 on the same buffers.
#include "bench_references.h"
#include "bench_rows.h"

#include "formatter/bit_plane_kernels.h"

#include <benchmark/benchmark.h>

// The context entries go into the report header. "sse2_kernels" says yes only when the SSE2
// kernels are built and the CPU has SSE2, the same test RegisterKernelBenchmarks uses to pick
// rows.
int main(int argc, char** argv) {
    const ozm::formatter::CpuFeatures cpu = ozm::formatter::DetectCpuFeatures();
    benchmark::AddCustomContext("references", ozm::bench::ReferenceVersions());
    benchmark::AddCustomContext("sse2_kernels",
                                ozm::formatter::Sse2KernelsBuilt() && cpu.sse2 ? "yes" : "no");
    benchmark::AddCustomContext("avx2_kernels", ozm::formatter::UseAvx2Kernels() ? "yes" : "no");
    benchmark::AddCustomContext("gfni_kernels", ozm::formatter::UseGfniKernels() ? "yes" : "no");

    // The library runs benchmarks in registration order, so the rows run in this group order.
    ozm::bench::RegisterKernelBenchmarks();
    ozm::bench::RegisterEncoderBenchmarks();
    ozm::bench::RegisterSimDecodeBenchmarks();
#if OZM_BENCH_UPLOAD
    ozm::bench::RegisterUploadBenchmarks();
#endif

    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it recognises, so anything left over is unknown. It is
    // reported, and the program exits with status 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
