// The groups of rows of ozm_bench; main() registers them in this order.
#pragma once

namespace ozm::bench {

void RegisterKernelBenchmarks();    // row 1: BM_Extract, BM_CopyBinary, BM_Insert, BM_Unpack(Flipped)
void RegisterEncoderBenchmarks();   // row 2: BM_Encode with BM_Memcpy/Encode, BM_Zlib1, BM_Lz4
void RegisterSimDecodeBenchmarks(); // row 6: BM_SimDecode
#if OZM_BENCH_UPLOAD
// rows 3-5: BM_SeqPut, BM_SeqPut_1, BM_SeqGet; row 7: BM_ProcessVmWritev, BM_DevInquire (upload_bench.cpp)
void RegisterUploadBenchmarks();
#endif

} // namespace ozm::bench
