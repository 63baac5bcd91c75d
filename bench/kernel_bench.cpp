// Row 1: the bit-plane kernels, bytes per second of host data, against memcpy of the same bytes.
//
// Host bytes are the caller's side of each kernel: the 8-bit picture an extract reads (once per plane) or an
// insert updates, the packed 1-bit rows a binary copy reads or an unpack writes. Warm rows use one picture;
// cold rows take a new slot of a pool larger than the last-level cache on every iteration.
#include "bench_data.h"
#include "bench_references.h"
#include "bench_rows.h"

#include "formatter/bit_plane_kernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace ozm::bench {
namespace {

using Kernel = void (*)(const uint8_t* source, uint8_t* target, int bit, int lineFormat, int rows);
using Content = const std::vector<uint8_t>& (*)(int dmd);

struct KernelRow {
    Kernel kernel = nullptr;
    Kernel scalar = nullptr; // for SSE2 rows: the scalar kernel timed in the fixture (vs_scalar)
    int dmd = 0;
    int bit = 0;
    int offset = 0; // source address modulo 64
    bool cold = false;
    size_t sourceBytes = 0;
    size_t targetBytes = 0;
    size_t hostBytes = 0;
    Content sourceContent = nullptr;
    Content targetContent = nullptr; // null: the target starts zeroed
};

const std::vector<uint8_t>& PhotoPicture(int dmd) {
    return Picture(dmd, Corpus::Photo);
}
const std::vector<uint8_t>& RandomPicture(int dmd) {
    return Picture(dmd, Corpus::Random); // the packed rows of a binary copy use its first bytes
}
const std::vector<uint8_t>& PhotoPlane7(int dmd) {
    return Plane(dmd, Corpus::Photo, 7);
}

// The eight photo planes of a picture one after the other: what the all-planes insert reads.
const std::vector<uint8_t>& PhotoPlanesAll(int dmd) {
    static std::vector<uint8_t> all[DMD_COUNT];
    if (all[dmd].empty())
        for (int b = 0; b < 8; ++b) {
            const auto& plane = Plane(dmd, Corpus::Photo, b);
            all[dmd].insert(all[dmd].end(), plane.begin(), plane.end());
        }
    return all[dmd];
}

// All eight planes of one picture, the planes one after the other in the target (or source, for insert).
template <formatter::ExtractPlanesKernel K>
void ExtractAllKernel(const uint8_t* s, uint8_t* t, int, int lf, int rows) {
    uint8_t* planes[8];
    for (int b = 0; b < 8; ++b)
        planes[b] = t + b * formatter::PlaneBytes(lf, rows);
    K(s, planes, lf, rows);
}
template <formatter::InsertPlanesKernel K>
void InsertAllKernel(const uint8_t* s, uint8_t* t, int, int lf, int rows) {
    const uint8_t* planes[8];
    for (int b = 0; b < 8; ++b)
        planes[b] = s + b * formatter::PlaneBytes(lf, rows);
    K(planes, t, lf, rows);
}

// The upload's way: one call of a one-plane kernel per plane.
template <formatter::ExtractPlaneKernel K>
void EightSinglePlanes(const uint8_t* s, uint8_t* t, int, int lf, int rows) {
    for (int b = 0; b < 8; ++b)
        K(s, t + b * formatter::PlaneBytes(lf, rows), b, lf, rows);
}

void CopyBinaryKernel(const uint8_t* s, uint8_t* t, int, int lf, int rows) {
    formatter::CopyBinaryPlane(s, t, lf, rows);
}
void UnpackKernel(const uint8_t* s, uint8_t* t, int, int lf, int rows) {
    formatter::UnpackBinaryPlane(s, t, lf, rows);
}
void UnpackFlippedKernel(const uint8_t* s, uint8_t* t, int, int lf, int rows) {
    formatter::UnpackBinaryPlaneFlipped(s, t, lf, rows);
}

void RunKernel(benchmark::State& state, const KernelRow& row) {
    const DmdFormat& fmt = DMD_FORMATS[row.dmd];
    AlignedBuffer source(row.sourceBytes + 64), target(row.targetBytes), copyTarget(row.hostBytes);
    uint8_t* warm = source.data() + row.offset;
    std::memcpy(warm, row.sourceContent(row.dmd).data(), row.sourceBytes);
    if (row.targetContent)
        std::memcpy(target.data(), row.targetContent(row.dmd).data(), row.targetBytes);
    // memcpy copies the host bytes: from the source when it holds them, else from the picture in the target.
    const uint8_t* warmHost = row.hostBytes <= row.sourceBytes ? warm : target.data();

    ColdSlots slots;
    if (row.cold)
        slots = MakeColdSlots(std::max(row.sourceBytes, row.hostBytes));
    size_t next = 0;
    auto nextSource = [&]() -> const uint8_t* { return row.cold ? slots.slot(next++) + row.offset : warm; };
    auto nextHost = [&]() -> const uint8_t* { return row.cold ? slots.slot(next++) + row.offset : warmHost; };

    const double tScalar = row.scalar ? BestOf5([&] {
        row.scalar(nextSource(), target.data(), row.bit, fmt.lineFormat, fmt.rows);
        benchmark::DoNotOptimize(target.data());
    })
                                      : 0.0;

    const size_t firstSlot = next;
    LoopTimer timer;
    for (auto _ : state) {
        row.kernel(nextSource(), target.data(), row.bit, fmt.lineFormat, fmt.rows);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    const double t = timer.PerIteration(state);
    // memcpy of the host bytes timed like the subject: the mean of as many calls, cold rows reading the very
    // slots the subject read, in the same order (a best-of-few against a mean favours the reference).
    next = firstSlot;
    const double tMemcpy = MeanOf(static_cast<size_t>(state.iterations()), [&] {
        std::memcpy(copyTarget.data(), nextHost(), row.hostBytes);
        benchmark::DoNotOptimize(copyTarget.data());
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(row.hostBytes));
    state.counters["vs_memcpy"] = tMemcpy / t;
    if (row.scalar)
        state.counters["vs_scalar"] = tScalar / t;
}

// The reference row: memcpy of the same host bytes at the same offset, warm or cold.
void RunMemcpy(benchmark::State& state, size_t bytes, int offset, bool cold) {
    AlignedBuffer source(bytes + 64), target(bytes);
    std::memset(source.data(), 0x5A, bytes + 64);
    ColdSlots slots;
    if (cold)
        slots = MakeColdSlots(bytes);
    size_t next = 0;
    for (auto _ : state) {
        const uint8_t* from = cold ? slots.slot(next++) + offset : source.data() + offset;
        std::memcpy(target.data(), from, bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void Register(const std::string& name, const KernelRow& row) {
    benchmark::RegisterBenchmark(name.c_str(), [row](benchmark::State& st) {
        RunKernel(st, row);
    })->UseRealTime();
}

void RegisterMemcpy(const std::string& name, size_t bytes, int offset, bool cold) {
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) {
        RunMemcpy(st, bytes, offset, cold);
    })->UseRealTime();
}

} // namespace

void RegisterKernelBenchmarks() {
    const bool sse2 = formatter::Sse2KernelsBuilt() && formatter::DetectCpuFeatures().sse2;
    const bool avx2 = formatter::UseAvx2Kernels();
    const bool gfni = formatter::UseGfniKernels();
    for (int dmd = 0; dmd < DMD_COUNT; ++dmd) {
        const std::string dmdName = DMD_FORMATS[dmd].name;
        // All eight planes of a picture in one pass; host bytes = the picture, read once.
        for (bool cold : {false, true}) {
            const std::string temp = cold ? "cold" : "warm";
            KernelRow all;
            all.dmd = dmd, all.cold = cold;
            all.sourceBytes = all.hostBytes = PictureBytes(dmd);
            all.targetBytes = 8 * PlaneBytes(dmd);
            all.sourceContent = PhotoPicture;
            all.kernel = ExtractAllKernel<formatter::ExtractPlanes8>;
            Register("BM_ExtractAll/" + dmdName + "/scalar/" + temp, all);
            all.scalar = ExtractAllKernel<formatter::ExtractPlanes8>;
            if (sse2) {
                all.kernel = ExtractAllKernel<formatter::ExtractPlanes8Sse2>;
                Register("BM_ExtractAll/" + dmdName + "/sse2/" + temp, all);
            }
            if (avx2) {
                all.kernel = ExtractAllKernel<formatter::ExtractPlanes8Avx2>;
                Register("BM_ExtractAll/" + dmdName + "/avx2/" + temp, all);
            }
            if (gfni) {
                all.kernel = ExtractAllKernel<formatter::ExtractPlanes8Gfni>;
                Register("BM_ExtractAll/" + dmdName + "/gfni/" + temp, all);
            }
        }
        // The same cold row for the one-plane kernel the upload runs, eight times: each plane reads the
        // whole picture (vs_memcpy against one copy of the picture).
        if (avx2 || sse2) {
            KernelRow eight;
            eight.dmd = dmd, eight.cold = true;
            eight.sourceBytes = eight.hostBytes = PictureBytes(dmd);
            eight.targetBytes = 8 * PlaneBytes(dmd);
            eight.sourceContent = PhotoPicture;
            eight.kernel = avx2 ? EightSinglePlanes<formatter::ExtractPlane8Avx2>
                                : EightSinglePlanes<formatter::ExtractPlane8Sse2>;
            eight.scalar = ExtractAllKernel<formatter::ExtractPlanes8>;
            Register("BM_ExtractAll/" + dmdName + "/eight_single/cold", eight);
        }
        KernelRow insertAll;
        insertAll.dmd = dmd;
        insertAll.sourceBytes = 8 * PlaneBytes(dmd);
        insertAll.targetBytes = insertAll.hostBytes = PictureBytes(dmd);
        insertAll.sourceContent = PhotoPlanesAll;
        insertAll.kernel = InsertAllKernel<formatter::InsertPlanes8>;
        Register("BM_InsertAll/" + dmdName + "/scalar/warm", insertAll);
        if (sse2) {
            insertAll.scalar = InsertAllKernel<formatter::InsertPlanes8>;
            insertAll.kernel = InsertAllKernel<formatter::InsertPlanes8Sse2>;
            Register("BM_InsertAll/" + dmdName + "/sse2/warm", insertAll);
        }
        if (avx2) {
            insertAll.kernel = InsertAllKernel<formatter::InsertPlanes8Avx2>;
            Register("BM_InsertAll/" + dmdName + "/avx2/warm", insertAll);
        }
        if (gfni) {
            insertAll.kernel = InsertAllKernel<formatter::InsertPlanes8Gfni>;
            Register("BM_InsertAll/" + dmdName + "/gfni/warm", insertAll);
        }
        for (bool cold : {false, true}) {
            const std::string temp = cold ? "cold" : "warm";
            for (int offset : {0, 1, 8}) {
                const std::string off = "off" + std::to_string(offset);
                for (int bit : {0, 7}) {
                    KernelRow row;
                    row.dmd = dmd, row.bit = bit, row.offset = offset, row.cold = cold;
                    row.sourceBytes = row.hostBytes = PictureBytes(dmd);
                    row.targetBytes = PlaneBytes(dmd);
                    row.sourceContent = PhotoPicture;
                    row.kernel = formatter::ExtractPlane8;
                    const std::string prefix = "BM_Extract/" + dmdName + "/bit" + std::to_string(bit);
                    Register(prefix + "/scalar/" + off + "/" + temp, row);
                    if (sse2) {
                        row.kernel = formatter::ExtractPlane8Sse2;
                        row.scalar = formatter::ExtractPlane8;
                        Register(prefix + "/sse2/" + off + "/" + temp, row);
                    }
                }
                RegisterMemcpy("BM_Memcpy/Extract/" + dmdName + "/" + off + "/" + temp, PictureBytes(dmd),
                               offset, cold);
            }
            KernelRow copy;
            copy.dmd = dmd, copy.cold = cold;
            copy.sourceBytes = copy.hostBytes = PackedBytes(dmd);
            copy.targetBytes = PlaneBytes(dmd);
            copy.sourceContent = RandomPicture;
            copy.kernel = CopyBinaryKernel;
            Register("BM_CopyBinary/" + dmdName + "/" + temp, copy);
            RegisterMemcpy("BM_Memcpy/CopyBinary/" + dmdName + "/" + temp, PackedBytes(dmd), 0, cold);
        }
        // The read-back kernels work on the library's own buffers: warm only.
        KernelRow insert;
        insert.dmd = dmd, insert.bit = 7;
        insert.sourceBytes = PlaneBytes(dmd);
        insert.targetBytes = insert.hostBytes = PictureBytes(dmd);
        insert.sourceContent = PhotoPlane7;
        insert.targetContent = PhotoPicture;
        insert.kernel = formatter::InsertPlane8;
        Register("BM_Insert/" + dmdName + "/warm", insert);
        RegisterMemcpy("BM_Memcpy/Insert/" + dmdName + "/warm", PictureBytes(dmd), 0, false);

        KernelRow unpack;
        unpack.dmd = dmd;
        unpack.sourceBytes = PlaneBytes(dmd);
        unpack.targetBytes = unpack.hostBytes = PackedBytes(dmd);
        unpack.sourceContent = PhotoPlane7;
        unpack.kernel = UnpackKernel;
        Register("BM_Unpack/" + dmdName + "/warm", unpack);
        unpack.kernel = UnpackFlippedKernel;
        Register("BM_UnpackFlipped/" + dmdName + "/warm", unpack);
        RegisterMemcpy("BM_Memcpy/Unpack/" + dmdName + "/warm", PackedBytes(dmd), 0, false);
    }
}

} // namespace ozm::bench
