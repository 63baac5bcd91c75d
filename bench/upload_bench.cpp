// Rows 3-5: whole uploads (OzmSeqPut) and read-backs (OzmSeqGet) through the C functions against simulated
// boards, on the real clock, as an application runs them. Row 7: one small inquiry (OzmDevInquire) against a
// bare 4-byte process_vm_writev, the least a guarded write of one value can cost.
//
// Every DMD format has its own board (plugged and allocated once per process). The boards take containers in
// count-only mode: headers and framing are checked, payloads are not decoded and every container completes at
// once, so the rows measure the host. A decode-on row per DMD shows what the simulator's own decoding costs.
// Link rows switch on the simulator's link model (40 MB/s plus 250 us per control request), which makes every
// request wait for its modelled wire time.
//
// Inputs: one picture per corpus and DMD (bench_data), repeated as often as the sequence has pictures. Pixel
// formats take the top `depth` bits of it; packed and board-layout inputs cycle through its eight bit planes,
// so every row sees 8 (or `depth`) distinct planes, each many times over.
#include "bench_data.h"
#include "bench_references.h"
#include "bench_rows.h"

#include "device/library_frame.h"
#include "formatter/bit_plane_kernels.h"
#include "formatter/transfer_container.h"
#include "formatter/upload_measurement.h"
#include "ozmV42.h"

#include <ozm/platform/device.h>
#include <ozm/sim/board.h>
#include <ozm/sim/highspeed_design.h>
#include <ozm/sim/pipe_driver.h>

#include <benchmark/benchmark.h>

#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace ozm::bench {
namespace {

using formatter::g_UploadMeasurement;

inline constexpr uint64_t LINK_RATE = 40'000'000; // bytes per second
inline constexpr uint32_t UPLOAD_PLANES = 256;    // crosses the 49-tag window and the pool of U + 50 buffers

// The simulator's DMD codes, in the order of DMD_FORMATS.
inline constexpr uint8_t SIM_DMD_CODES[] = {sim::dmd::kXga, sim::dmd::kWxga, sim::dmd::k1080p,
                                            sim::dmd::kWuxga};
static_assert(sizeof(SIM_DMD_CODES) == sizeof(DMD_FORMATS) / sizeof(DMD_FORMATS[0]));

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- Boards --------------------------------------------------------------------------------------------

struct BenchBoard {
    std::shared_ptr<sim::Board> board;
    std::shared_ptr<sim::HighSpeedKnobs> knobs;
    int32_t device = 0;
    int32_t rows = 0;
    int32_t columns = 0;
};

class Boards {
public:
    static Boards& Get() {
        static Boards boards;
        return boards;
    }

    // The allocated board of a DMD format; device 0 when its allocation failed.
    BenchBoard& Of(int dmd) {
        BenchBoard& b = m_boards[dmd];
        if (b.board)
            return b;
        sim::BoardSpec spec;
        spec.serial = 51000 + static_cast<uint32_t>(dmd);
        spec.dmdCode = SIM_DMD_CODES[dmd];
        b.board = m_driver->plug(dmd, spec);
        b.knobs = sim::useHighSpeedKnobs(*b.board);
        // A long run makes millions of requests: keep a short log and no copies of the pipe bytes.
        b.board->setRecordingLimits(64, 0);
        if (OzmDevAlloc(static_cast<int32_t>(spec.serial), 0, &b.device) != OZM_OK) {
            b.device = 0;
            return b;
        }
        OzmDevInquire(b.device, OZM_DEV_DMD_ROWS, &b.rows);
        OzmDevInquire(b.device, OZM_DEV_DMD_COLUMNS, &b.columns);
        return b;
    }

    static void SetCountOnly(BenchBoard& b, bool countOnly) {
        b.board->locked([&] {
            sim::TransferKnobs k = b.knobs->units->transfer.knobs();
            k.countOnly = countOnly;
            b.knobs->units->transfer.setKnobs(k);
            b.knobs->units->transfer.clearRecords();
        });
    }

private:
    Boards() {
        v42::LibraryFrame::Attach();
        platform::setDeviceDriver(m_driver);
    }

    std::shared_ptr<sim::PipeDriver> m_driver = std::make_shared<sim::PipeDriver>();
    BenchBoard m_boards[DMD_COUNT];
};

// ---- Inputs --------------------------------------------------------------------------------------------

struct InputKey {
    int dmd = 0;
    int32_t format = 0; // 0, 2 or 101
    int depth = 1;      // planes per picture (format 0), else 1
    Corpus corpus = Corpus::Photo;
    uint32_t planes = UPLOAD_PLANES;
    auto Tie() const { return std::tie(dmd, format, depth, corpus, planes); }
    bool operator==(const InputKey& o) const { return Tie() == o.Tie(); }
};

std::string FormatName(int32_t format, int depth) {
    return format == 0 ? "f0d" + std::to_string(depth) : "f" + std::to_string(format);
}

std::string KeyName(const InputKey& k) {
    return std::string(DMD_FORMATS[k.dmd].name) + "/" + FormatName(k.format, k.depth) + "/" +
           CorpusName(k.corpus);
}

// The caller's data of one row, its sequence on the board, and what the references measured on it.
struct Input {
    InputKey key;
    BenchBoard* board = nullptr;
    int32_t sequence = 0;
    uint32_t pictures = 0;
    size_t pictureBytes = 0; // one caller picture
    size_t planeBytes = 0;   // one plane in board layout
    AlignedBuffer data;
    // Distinct board planes and how often each one occurs in an upload.
    std::vector<std::vector<uint8_t>> planes;
    uint32_t repeats = 0;
    uint64_t inputBytes = 0;     // caller bytes the kernels read per upload
    uint64_t containerBytes = 0; // LZRW1 containers per upload
    uint64_t zlibBytes = 0, lz4Bytes = 0;
    double tMemcpy = 0, tZlib = 0, tLz4 = 0; // seconds per upload's worth
    std::string error;
};

// The board plane a caller plane becomes (the scalar kernels), for sizes and the references.
std::vector<uint8_t> BoardPlane(const InputKey& k, const uint8_t* callerPicture, int bit) {
    const int lf = DMD_FORMATS[k.dmd].lineFormat, rows = DMD_FORMATS[k.dmd].rows;
    std::vector<uint8_t> plane(PlaneBytes(k.dmd));
    if (k.format == 0)
        formatter::ExtractPlane8(callerPicture, plane.data(), bit, lf, rows);
    else if (k.format == 2)
        formatter::CopyBinaryPlane(callerPicture, plane.data(), lf, rows);
    else
        std::memcpy(plane.data(), callerPicture, plane.size());
    return plane;
}

void MeasureReferences(Input& in) {
    std::vector<uint8_t> copy(in.pictureBytes);
    std::vector<uint8_t> zlibOut(Zlib1Bound(in.planeBytes)), lz4Out(Lz4Bound(in.planeBytes));
    const uint32_t planesPerPicture = in.key.format == 0 ? static_cast<uint32_t>(in.key.depth) : 1;
    // memcpy of the bytes the upload reads: every caller picture once per plane it holds.
    in.tMemcpy = BestOf5([&] {
        for (uint32_t p = 0; p < in.pictures; ++p)
            for (uint32_t i = 0; i < planesPerPicture; ++i) {
                std::memcpy(copy.data(), in.data.data() + p * in.pictureBytes, in.pictureBytes);
                benchmark::DoNotOptimize(copy.data());
            }
    });
    // The codecs on the distinct planes, scaled by how often each occurs.
    in.tZlib = BestOf5([&] {
                   in.zlibBytes = 0;
                   for (const auto& plane : in.planes) {
                       in.zlibBytes +=
                           Zlib1Compress(plane.data(), plane.size(), zlibOut.data(), zlibOut.size());
                       benchmark::DoNotOptimize(zlibOut.data());
                   }
               }) *
               in.repeats;
    in.zlibBytes *= in.repeats;
    if (HaveLz4()) {
        in.tLz4 = BestOf5([&] {
                      in.lz4Bytes = 0;
                      for (const auto& plane : in.planes) {
                          in.lz4Bytes +=
                              Lz4Compress(plane.data(), plane.size(), lz4Out.data(), lz4Out.size());
                          benchmark::DoNotOptimize(lz4Out.data());
                      }
                  }) *
                  in.repeats;
        in.lz4Bytes *= in.repeats;
    }
}

// Builds the input of a key, its sequence and its reference figures. One input lives at a time (rows of one
// key run one after the other), so that the large pixel inputs do not pile up.
Input& InputOf(const InputKey& key) {
    static std::unique_ptr<Input> current;
    if (current && current->key == key)
        return *current;
    if (current && current->board && current->sequence)
        OzmSeqFree(current->board->device, current->sequence);
    current.reset();
    auto in = std::make_unique<Input>();
    in->key = key;
    in->board = &Boards::Get().Of(key.dmd);
    const BenchBoard& b = *in->board;
    if (b.device == 0) {
        in->error = "OzmDevAlloc failed";
        current = std::move(in);
        return *current;
    }
    const size_t rows = static_cast<size_t>(b.rows), columns = static_cast<size_t>(b.columns);
    in->planeBytes = PlaneBytes(key.dmd);
    in->pictureBytes = key.format == 0   ? rows * columns
                       : key.format == 2 ? rows * columns / 8
                                         : in->planeBytes;
    const uint32_t planesPerPicture = key.format == 0 ? static_cast<uint32_t>(key.depth) : 1;
    in->pictures = key.planes / planesPerPicture;

    // The corpus picture at the array's size (the kernels' row width may exceed the columns).
    const std::vector<uint8_t>& picture = Picture(key.dmd, key.corpus);
    const size_t width = PictureWidth(key.dmd);
    std::vector<uint8_t> pixels(rows * columns);
    for (size_t y = 0; y < rows; ++y)
        for (size_t x = 0; x < columns; ++x)
            pixels[y * columns + x] = picture[y * width + x % width];

    // The distinct caller pictures: the pixel picture itself, or its eight planes (packed or board layout).
    std::vector<std::vector<uint8_t>> distinct;
    if (key.format == 0) {
        distinct.push_back(pixels);
    } else {
        for (int bit = 7; bit >= 0; --bit) {
            std::vector<uint8_t> pic(in->pictureBytes, 0);
            if (key.format == 2) {
                for (size_t i = 0; i < rows * columns; ++i)
                    if (pixels[i] >> bit & 1)
                        pic[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
            } else {
                pic = Plane(key.dmd, key.corpus, bit);
            }
            distinct.push_back(std::move(pic));
        }
    }
    in->data = AlignedBuffer(in->pictureBytes * in->pictures);
    for (uint32_t p = 0; p < in->pictures; ++p)
        std::memcpy(in->data.data() + p * in->pictureBytes, distinct[p % distinct.size()].data(),
                    in->pictureBytes);

    // Distinct board planes, and the sizes of one upload.
    if (key.format == 0)
        for (int i = 0; i < key.depth; ++i)
            in->planes.push_back(BoardPlane(key, pixels.data(), 7 - i));
    else
        for (const auto& pic : distinct)
            in->planes.push_back(BoardPlane(key, pic.data(), 0));
    if (in->planes.size() > key.planes)
        in->planes.resize(key.planes);
    in->repeats = key.planes / static_cast<uint32_t>(in->planes.size());
    in->inputBytes = uint64_t{in->pictureBytes} * key.planes;
    std::vector<uint8_t> container(formatter::TransferStreamCapacity(in->planeBytes));
    for (const auto& plane : in->planes) {
        uint64_t bits = container.size() * 8ull;
        if (!formatter::EncodeTransferStream(plane.data(), plane.size(), container.data(), &bits)) {
            in->error = "EncodeTransferStream refused a plane";
            break;
        }
        in->containerBytes += (bits + 7) / 8 * in->repeats;
    }

    // The sequence, as an application makes it.
    if (in->error.empty()) {
        const int32_t r = OzmSeqAlloc(b.device, key.format == 0 ? key.depth : 1,
                                      static_cast<int32_t>(in->pictures), &in->sequence);
        if (r != OZM_OK) {
            in->sequence = 0;
            in->error = "OzmSeqAlloc answered " + std::to_string(r);
        } else if (const int32_t c = OzmSeqControl(b.device, in->sequence, OZM_SEQ_DATA_FORMAT, key.format)) {
            in->error = "OzmSeqControl(data format) answered " + std::to_string(c);
        }
    }
    if (in->error.empty())
        MeasureReferences(*in);
    current = std::move(in);
    return *current;
}

// ---- Rows ----------------------------------------------------------------------------------------------

struct PutRow {
    InputKey key;
    uint32_t workers = 2;
    bool link = false;
    bool decode = false;
};

// Switches the board into the row's mode for the lifetime of the object, and measurement on.
class RowMode {
public:
    RowMode(BenchBoard& b, bool countOnly, bool link, uint32_t workers) : m_board(b) {
        Boards::SetCountOnly(b, countOnly);
        sim::LinkModel model;
        model.bytesPerSecond = link ? LINK_RATE : 0;
        b.board->setLinkModel(model);
        g_UploadMeasurement.m_nWorkers.store(workers);
        g_UploadMeasurement.Clear();
        g_UploadMeasurement.m_bEnabled.store(true);
    }
    ~RowMode() {
        g_UploadMeasurement.m_bEnabled.store(false);
        g_UploadMeasurement.m_nWorkers.store(0);
        m_board.board->setLinkModel({});
        Boards::SetCountOnly(m_board, true);
    }
    RowMode(const RowMode&) = delete;
    RowMode& operator=(const RowMode&) = delete;

private:
    BenchBoard& m_board;
};

double PerPlaneUs(const std::atomic<uint64_t>& ns, const std::atomic<uint64_t>& planes) {
    const uint64_t n = planes.load();
    return n ? static_cast<double>(ns.load()) / 1e3 / static_cast<double>(n) : 0.0;
}

// One upload inside a timed loop; adds the flush tail (from the last container's return to OzmSeqPut's).
// False, with the row marked as failed, when the upload fails.
bool TimedPut(benchmark::State& state, BenchBoard& b, const Input& in, double& tailSeconds) {
    const int32_t r = OzmSeqPut(b.device, in.sequence, 0, 0, in.data.data());
    const uint64_t returned = formatter::CUploadMeasurement::NowNs();
    if (r != OZM_OK) {
        state.SkipWithError(("OzmSeqPut answered " + std::to_string(r)).c_str());
        return false;
    }
    const uint64_t lastSend = g_UploadMeasurement.m_nLastSendEndNs.load();
    if (lastSend != 0 && returned > lastSend)
        tailSeconds += static_cast<double>(returned - lastSend) / 1e9;
    return true;
}

void RunSeqPut(benchmark::State& state, const PutRow& row) {
    Input& in = InputOf(row.key);
    if (!in.error.empty()) {
        state.SkipWithError(in.error.c_str());
        return;
    }
    BenchBoard& b = *in.board;
    RowMode mode(b, !row.decode, row.link, row.workers);

    double tailSeconds = 0;
    LoopTimer timer;
    const double start = SteadySeconds();
    b.board->clearLinkWire();
    for (auto _ : state) {
        if (!TimedPut(state, b, in, tailSeconds))
            return;
        benchmark::ClobberMemory();
    }
    const double t = timer.PerIteration(state);
    const double wall = SteadySeconds() - start;
    const double wire = static_cast<double>(b.board->linkWireNs()) / 1e9;
    const double iterations = static_cast<double>(state.iterations());
    const double planes = static_cast<double>(row.key.planes);

    state.counters["planes_per_s"] = planes / t;
    state.counters["input_MBps"] = static_cast<double>(in.inputBytes) / t / 1e6;
    const double containerMBps = static_cast<double>(in.containerBytes) / t / 1e6;
    state.counters["container_MBps"] = containerMBps;
    state.counters["ratio"] =
        static_cast<double>(in.planeBytes) * planes / static_cast<double>(in.containerBytes);
    state.counters["flush_tail_us"] = iterations > 0 ? tailSeconds / iterations * 1e6 : 0.0;
    state.counters["extract_us"] =
        PerPlaneUs(g_UploadMeasurement.m_nExtractNs, g_UploadMeasurement.m_nExtractPlanes);
    state.counters["encode_us"] =
        PerPlaneUs(g_UploadMeasurement.m_nEncodeNs, g_UploadMeasurement.m_nEncodePlanes);
    state.counters["send_us"] = PerPlaneUs(g_UploadMeasurement.m_nSendNs, g_UploadMeasurement.m_nSendPlanes);
    if (row.link)
        state.counters["link_util"] = wall > 0 ? wire / wall : 0.0;
    else
        state.counters["link_headroom"] = containerMBps / (static_cast<double>(LINK_RATE) / 1e6);
    state.counters["vs_memcpy"] = in.tMemcpy / t;
    state.counters["vs_zlib1"] = in.tZlib / t;
    if (in.zlibBytes)
        state.counters["size_vs_zlib1"] =
            static_cast<double>(in.containerBytes) / static_cast<double>(in.zlibBytes);
    if (HaveLz4()) {
        state.counters["vs_lz4"] = in.tLz4 / t;
        if (in.lz4Bytes)
            state.counters["size_vs_lz4"] =
                static_cast<double>(in.containerBytes) / static_cast<double>(in.lz4Bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.inputBytes));
}

enum class Reference { Memcpy, Zlib1, Lz4 };

// A reference on the identical input: memcpy of the bytes an upload reads, or a codec on the distinct planes
// (each occurs equally often in the upload, so the rate is the upload's). Rates are bytes per second of the
// upload's input.
void RunReference(benchmark::State& state, const InputKey& key, Reference reference) {
    Input& in = InputOf(key);
    if (!in.error.empty()) {
        state.SkipWithError(in.error.c_str());
        return;
    }
    const uint32_t planesPerPicture = key.format == 0 ? static_cast<uint32_t>(key.depth) : 1;
    std::vector<uint8_t> out(reference == Reference::Memcpy  ? in.pictureBytes
                             : reference == Reference::Zlib1 ? Zlib1Bound(in.planeBytes)
                                                             : Lz4Bound(in.planeBytes));
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (reference == Reference::Memcpy) {
            for (uint32_t p = 0; p < in.pictures; ++p)
                for (uint32_t i = 0; i < planesPerPicture; ++i) {
                    std::memcpy(out.data(), in.data.data() + p * in.pictureBytes, in.pictureBytes);
                    benchmark::DoNotOptimize(out.data());
                }
            bytes += in.inputBytes;
        } else {
            for (const auto& plane : in.planes) {
                if (reference == Reference::Zlib1)
                    Zlib1Compress(plane.data(), plane.size(), out.data(), out.size());
                else
                    Lz4Compress(plane.data(), plane.size(), out.data(), out.size());
                benchmark::DoNotOptimize(out.data());
            }
            bytes += in.inputBytes / in.repeats;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// A one-plane upload: its wall time, and on link rows how much of it is more than the modelled wire time.
void RunSeqPut1(benchmark::State& state, int dmd, bool link) {
    InputKey key;
    key.dmd = dmd;
    key.format = 2;
    key.corpus = Corpus::Random; // incompressible: the container is the plane plus its framing
    key.planes = 1;
    Input& in = InputOf(key);
    if (!in.error.empty()) {
        state.SkipWithError(in.error.c_str());
        return;
    }
    BenchBoard& b = *in.board;
    RowMode mode(b, true, link, 2);
    double tailSeconds = 0;
    LoopTimer timer;
    b.board->clearLinkWire();
    for (auto _ : state) {
        if (!TimedPut(state, b, in, tailSeconds))
            return;
        benchmark::ClobberMemory();
    }
    const double t = timer.PerIteration(state);
    const double iterations = static_cast<double>(state.iterations());
    const double wire = iterations > 0 ? static_cast<double>(b.board->linkWireNs()) / 1e9 / iterations : 0.0;
    state.counters["container_bytes"] = static_cast<double>(in.containerBytes);
    state.counters["flush_tail_us"] = iterations > 0 ? tailSeconds / iterations * 1e6 : 0.0;
    state.counters["extract_us"] =
        PerPlaneUs(g_UploadMeasurement.m_nExtractNs, g_UploadMeasurement.m_nExtractPlanes);
    state.counters["encode_us"] =
        PerPlaneUs(g_UploadMeasurement.m_nEncodeNs, g_UploadMeasurement.m_nEncodePlanes);
    state.counters["send_us"] = PerPlaneUs(g_UploadMeasurement.m_nSendNs, g_UploadMeasurement.m_nSendPlanes);
    if (link) {
        state.counters["wire_us"] = wire * 1e6;
        state.counters["beyond_link_us"] = (t - wire) * 1e6;
        state.counters["container_wire_us"] = static_cast<double>(in.containerBytes) / LINK_RATE * 1e6;
    }
}

// Read-back of a whole sequence (uploaded once, decoded, before the loop).
void RunSeqGet(benchmark::State& state, const InputKey& key) {
    Input& in = InputOf(key);
    if (!in.error.empty()) {
        state.SkipWithError(in.error.c_str());
        return;
    }
    BenchBoard& b = *in.board;
    {
        RowMode mode(b, false, false, 2);
        if (const int32_t r = OzmSeqPut(b.device, in.sequence, 0, 0, in.data.data())) {
            state.SkipWithError(("OzmSeqPut answered " + std::to_string(r)).c_str());
            return;
        }
    }
    AlignedBuffer back(in.data.size());
    LoopTimer timer;
    for (auto _ : state) {
        if (const int32_t r = OzmSeqGet(b.device, in.sequence, 0, 0, back.data())) {
            state.SkipWithError(("OzmSeqGet answered " + std::to_string(r)).c_str());
            return;
        }
        benchmark::ClobberMemory();
    }
    const double t = timer.PerIteration(state);
    // Pixel formats read back the planes' bits only; the others are the caller's bytes exactly.
    if (key.format != 0 && std::memcmp(back.data(), in.data.data(), in.data.size()) != 0)
        state.SkipWithError("read-back differs from the upload");
    // memcpy of the caller's pictures into the same buffer, timed the same way.
    const double tMemcpy = MeanOf(static_cast<size_t>(state.iterations()), [&] {
        std::memcpy(back.data(), in.data.data(), in.data.size());
        benchmark::DoNotOptimize(back.data());
    });
    state.counters["vs_memcpy"] = tMemcpy / t;
    state.counters["planes_per_s"] =
        benchmark::Counter(static_cast<double>(key.planes), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.data.size()));
}

// One bare process_vm_writev of a 4-byte value into the own process (pid taken once): the system call that
// the caller-memory guard makes for every value an export writes.
void BareWrite(pid_t pid, int32_t* target, int32_t value) {
    iovec local{&value, sizeof value};
    iovec remote{target, sizeof *target};
    benchmark::DoNotOptimize(process_vm_writev(pid, &local, 1, &remote, 1, 0));
}

void RunBareWrite(benchmark::State& state) {
    const pid_t pid = getpid();
    int32_t target = 0;
    int32_t value = 0;
    for (auto _ : state) {
        BareWrite(pid, &target, ++value);
        benchmark::ClobberMemory();
    }
    if (target != value)
        state.SkipWithError("process_vm_writev did not write");
}

// OzmDevInquire of the serial number (no board request): the export frame, the device lookup and its lock,
// and one value written through the guard. `vs_writev` = a bare write ÷ the call, timed like the call right
// after its loop.
void RunDevInquire(benchmark::State& state) {
    const BenchBoard& b = Boards::Get().Of(2); // 1080p
    if (b.device == 0) {
        state.SkipWithError("OzmDevAlloc failed");
        return;
    }
    int32_t value = 0;
    LoopTimer timer;
    for (auto _ : state) {
        if (OzmDevInquire(b.device, OZM_DEV_SERIAL_NUMBER, &value) != OZM_OK) {
            state.SkipWithError("OzmDevInquire failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    const double t = timer.PerIteration(state);
    const pid_t pid = getpid();
    int32_t target = 0;
    const double tWrite =
        MeanOf(static_cast<size_t>(state.iterations()), [&] { BareWrite(pid, &target, 1); });
    state.counters["writev_us"] = tWrite * 1e6;
    state.counters["vs_writev"] = tWrite / t;
}

void RegisterPut(const PutRow& row) {
    const std::string name = "BM_SeqPut/" + KeyName(row.key) + "/U" + std::to_string(row.workers) +
                             (row.link ? "/link40" : "/link_none") + (row.decode ? "/decode" : "");
    benchmark::RegisterBenchmark(name.c_str(), [row](benchmark::State& st) {
        RunSeqPut(st, row);
    })->UseRealTime();
}

void RegisterReferences(const InputKey& key) {
    const std::string args = "/SeqPut/" + KeyName(key);
    benchmark::RegisterBenchmark(("BM_Memcpy" + args).c_str(), [key](benchmark::State& st) {
        RunReference(st, key, Reference::Memcpy);
    })->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Zlib1" + args).c_str(), [key](benchmark::State& st) {
        RunReference(st, key, Reference::Zlib1);
    })->UseRealTime();
    if (HaveLz4())
        benchmark::RegisterBenchmark(("BM_Lz4" + args).c_str(), [key](benchmark::State& st) {
            RunReference(st, key, Reference::Lz4);
        })->UseRealTime();
}

} // namespace

void RegisterUploadBenchmarks() {
    // Row 3: a representative subset of DMD x format x corpus (docs/benchmarks.md lists it). Rows of one
    // input follow each other, so that its buffers are made once.
    for (int dmd = 0; dmd < DMD_COUNT; ++dmd) {
        const bool edge = dmd == 0 || dmd == DMD_COUNT - 1; // XGA and WUXGA get the extra depths and corpora
        struct Combo {
            int32_t format;
            int depth;
            Corpus corpus;
            bool allVariants; // U 1 and 2 without link, U 2 with link
            bool link;        // U 2 with link
            bool decode;      // the decode-on row of this DMD
        };
        std::vector<Combo> combos = {
            {0, 8, Corpus::Photo, true, true, true},
            {0, 8, Corpus::Random, true, true, false},
            {2, 1, Corpus::Structured, false, true, false},
            {101, 1, Corpus::Zero, false, false, false},
        };
        if (edge) {
            combos.push_back({0, 4, Corpus::Photo, false, false, false});
            combos.push_back({0, 1, Corpus::Photo, false, false, false});
            combos.push_back({2, 1, Corpus::Sparse, false, false, false});
        }
        for (const Combo& c : combos) {
            InputKey key;
            key.dmd = dmd;
            key.format = c.format;
            key.depth = c.depth;
            key.corpus = c.corpus;
            RegisterReferences(key);
            if (c.allVariants)
                RegisterPut({key, 1, false, false});
            RegisterPut({key, 2, false, false});
            if (c.link)
                RegisterPut({key, 2, true, false});
            if (c.decode)
                RegisterPut({key, 2, false, true});
        }
    }
    // Row 4: one-plane latency, without and with the link model.
    for (int dmd = 0; dmd < DMD_COUNT; ++dmd)
        for (bool link : {false, true})
            benchmark::RegisterBenchmark(
                ("BM_SeqPut_1/" + std::string(DMD_FORMATS[dmd].name) + (link ? "/link40" : "/link_none"))
                    .c_str(),
                [dmd, link](benchmark::State& st) { RunSeqPut1(st, dmd, link); })
                ->UseRealTime();
    // Row 5: read-back of 256 planes.
    for (int dmd = 0; dmd < DMD_COUNT; ++dmd)
        for (auto [format, depth] : {std::pair{0, 8}, std::pair{2, 1}, std::pair{101, 1}}) {
            InputKey key;
            key.dmd = dmd;
            key.format = format;
            key.depth = depth;
            key.corpus = Corpus::Photo;
            benchmark::RegisterBenchmark(
                ("BM_SeqGet/" + std::string(DMD_FORMATS[dmd].name) + "/" + FormatName(format, depth)).c_str(),
                [key](benchmark::State& st) { RunSeqGet(st, key); })
                ->UseRealTime();
        }
    // Row 7: a small call and its reference.
    benchmark::RegisterBenchmark("BM_ProcessVmWritev/4B", RunBareWrite)->UseRealTime();
    benchmark::RegisterBenchmark("BM_DevInquire/serial", RunDevInquire)->UseRealTime();
}

} // namespace ozm::bench
