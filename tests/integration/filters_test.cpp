// The upload's filters on the pipeline, in front of the simulator's transfer unit: what lands in SDRAM, the
// plane order and addresses, the tag window and its waits, and every way a transfer can fail.
#include "sim_transfer_port.h"
#include "upload_test_support.h"

#include "device/result_codes.h"
#include "formatter/pipeline_runner.h"
#include "formatter/transfer_container.h"

#include <ozm/platform/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <span>
#include <stdexcept>

namespace ozm::v42::test {
namespace {

using formatter::CFilterException;
using formatter::CPipeline;

class FiltersTest : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    SimTransferPort port;
    CPipeline pipeline;

    std::optional<CFilterException> Upload(const COzmSequence& seq, const DmdCase& dmd, int32_t dataFormat,
                                           int32_t offset, int32_t count, const void* data,
                                           uint32_t workers = 2, SimTransferPort* target = nullptr) {
        CUploadRequest r;
        r.userData = data;
        r.dataFormat = dataFormat;
        r.pictureOffset = offset;
        r.pictureCount = count;
        r.sequence = SdramLayoutOf(seq);
        r.format = &BUILTIN_DMD_FORMATS[dmd.row];
        r.lineFormat = dmd.lineFormat;
        try {
            RunUploadPipeline(pipeline, target ? *target : port, r, workers);
        } catch (const CFilterException& e) {
            return e;
        }
        return std::nullopt;
    }

    void ExpectStored(const COzmSequence& seq, const DmdCase& dmd, int32_t dataFormat, int32_t offset,
                      int32_t count, const Bytes& data) {
        const CDmdFormatDescriptor& f = BUILTIN_DMD_FORMATS[dmd.row];
        int n = 0;
        ForEachExpectedPlane(seq, f, dmd.lineFormat, dataFormat, offset, count, data.data(),
                             [&](uint32_t address, const Bytes& plane, bool flipped) {
                                 const Bytes stored = StoredPlane(
                                     [&](uint64_t a, size_t bytes) { return port.sdram.read(a, bytes); },
                                     address, dmd.lineFormat, static_cast<int>(f.Rows()), flipped);
                                 EXPECT_TRUE(stored == plane) << "plane " << n << " at " << address;
                                 ++n;
                             });
    }
};

TEST_F(FiltersTest, EveryDataFormatLandsBitExactOnEveryDmd) {
    struct Case {
        int32_t dataFormat;
        uint32_t depth;
    };
    // Every format on XGA; the other arrays (their line formats) with one pixel and one packed format. The
    // whole table of formats, arrays and depths runs through the exports.
    const Case xgaCases[] = {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {101, 3}, {0, 1}, {1, 8}};
    const Case otherCases[] = {{0, 2}, {3, 2}};
    uint32_t seed = 1;
    for (const DmdCase& dmd : kDmds) {
        for (const Case& c : dmd.row == DMD_FORMAT_1024x768 ? std::span<const Case>(xgaCases)
                                                            : std::span<const Case>(otherCases)) {
            SCOPED_TRACE(::testing::Message()
                         << dmd.name << " format " << c.dataFormat << " depth " << c.depth);
            const CDmdFormatDescriptor& f = BUILTIN_DMD_FORMATS[dmd.row];
            auto seq = MakeSequence(c.depth, 2, f, 4096);
            const int32_t available = IsPixelFormat(c.dataFormat) ? 2 : static_cast<int32_t>(2 * c.depth);
            const Bytes data = MakePictures(c.dataFormat, f, static_cast<uint32_t>(available), seed++);
            port.sdram.clear();
            const auto error = Upload(*seq, dmd, c.dataFormat, 0, available, data.data());
            ASSERT_FALSE(error) << std::hex << error->m_nCode << " at filter " << error->m_nFilterIndex;
            ExpectStored(*seq, dmd, c.dataFormat, 0, available, data);
        }
    }
}

TEST_F(FiltersTest, PlaneOrderAndAddresses) {
    const CDmdFormatDescriptor& xga = BUILTIN_DMD_FORMATS[DMD_FORMAT_1024x768];
    CTransferResults results;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(uintptr_t{0x10000});
    auto seq = MakeSequence(4, 3, xga, 1000);
    const uint32_t upp = seq->m_nUnitsPerPicture; // 1536
    const uint32_t stride = upp * 3;

    // Packed planes: user plane k is plane k mod 4 of picture k div 4; offset 5, count 2 are planes 1 and 2
    // of picture 1.
    {
        COzmApiInput in(data, 2, 5, 2, SdramLayoutOf(*seq), xga, results, 52);
        ASSERT_EQ(in.Planes().size(), 2u);
        EXPECT_EQ(in.Planes()[0].m_nSdramAddress, 1000 + upp + stride);
        EXPECT_EQ(in.Planes()[0].m_nSourceOffset, 0u);
        EXPECT_EQ(in.Planes()[1].m_nSdramAddress, 1000 + upp + 2 * stride);
        EXPECT_EQ(in.Planes()[1].m_nSourceOffset, 768u * 128);
        EXPECT_EQ(in.LineStep(), 1);
        EXPECT_EQ(in.WordsPerLineMinus1(), 1u);
    }
    // Packed planes go out plane by plane: with offset 3 and count 6 (planes 3, 0, 1, 2, 3, 0 of pictures
    // 0, 1, 1, 1, 1, 2) the order is user planes 4, 8, 5, 6, 3, 7.
    {
        COzmApiInput in(data, 2, 3, 6, SdramLayoutOf(*seq), xga, results, 52);
        std::vector<uint64_t> order;
        for (const auto& p : in.Planes())
            order.push_back(3 + p.m_nSourceOffset / (768 * 128));
        EXPECT_EQ(order, (std::vector<uint64_t>{4, 8, 5, 6, 3, 7}));
    }
    // Bottom-up: the first line goes to the last row, each next line one row back.
    {
        auto seq1 = MakeSequence(1, 4, xga, 0);
        COzmApiInput in(data, 3, 0, 1, SdramLayoutOf(*seq1), xga, results, 52);
        EXPECT_EQ(in.Planes()[0].m_nSdramAddress, 1534u);
        EXPECT_EQ(in.LineStep(), -3);
    }
    // Pixels: every picture's plane b before plane b + 1; from bit 7 down (format 0) or from the
    // depth's top bit down (format 1).
    for (int32_t format : {0, 1}) {
        auto seq2 = MakeSequence(2, 3, xga, 0);
        COzmApiInput in(data, format, 1, 2, SdramLayoutOf(*seq2), xga, results, 52);
        ASSERT_EQ(in.Planes().size(), 4u);
        const int top = format == 0 ? 7 : 1;
        const uint32_t s2 = upp * 3;
        const uint64_t pic = 768u * 1024;
        const COzmApiInput::CPlane expected[] = {
            {0, top, upp}, {pic, top, 2 * upp}, {0, top - 1, upp + s2}, {pic, top - 1, 2 * upp + s2}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(in.Planes()[i].m_nSourceOffset, expected[i].m_nSourceOffset) << i;
            EXPECT_EQ(in.Planes()[i].m_nBit, expected[i].m_nBit) << i;
            EXPECT_EQ(in.Planes()[i].m_nSdramAddress, expected[i].m_nSdramAddress) << i;
        }
    }
    EXPECT_THROW(COzmApiInput(data, 4, 0, 1, SdramLayoutOf(*seq), xga, results, 52), std::out_of_range);
}

TEST_F(FiltersTest, OnePlaneIsFlushedAndConfirmed) {
    const DmdCase& dmd = kDmds[0];
    auto seq = MakeSequence(1, 1, BUILTIN_DMD_FORMATS[dmd.row], 64);
    const Bytes data = MakePictures(2, BUILTIN_DMD_FORMATS[dmd.row], 1, 9);
    ASSERT_FALSE(Upload(*seq, dmd, 2, 0, 1, data.data()));
    EXPECT_EQ(port.sends, 1u);
    EXPECT_GE(port.statusReads, 1u); // the flush waited for the board's report
    EXPECT_EQ(port.unit.completedCount(), 1u);
    ExpectStored(*seq, dmd, 2, 0, 1, data);
}

TEST_F(FiltersTest, ManyPlanesWrapTheTagsAndReuseTheBuffers) {
    // 130 planes: more than the 49 tags in flight and the 52 buffers of the pools.
    const DmdCase& dmd = kDmds[0];
    const CDmdFormatDescriptor& f = BUILTIN_DMD_FORMATS[dmd.row];
    for (uint32_t workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        auto seq = MakeSequence(2, 65, f, 0);
        const Bytes data = MakePictures(3, f, 130, workers);
        port.sdram.clear();
        const uint64_t sendsBefore = port.sends;
        ASSERT_FALSE(Upload(*seq, dmd, 3, 0, 130, data.data(), workers));
        EXPECT_EQ(port.sends - sendsBefore, 130u);
        EXPECT_GT(port.queueFull, 0u);
        ExpectStored(*seq, dmd, 3, 0, 130, data);
    }
}

TEST_F(FiltersTest, BetweenRunsThePipelineHoldsOneRunsPoolsAtMost) {
    // The larger array first: the smaller one's run must drop the storage that does not fit it. Each array
    // runs twice, the second run on the storage the first left behind.
    for (const DmdCase& dmd : {kDmds[3], kDmds[0]}) {
        SCOPED_TRACE(dmd.name);
        const CDmdFormatDescriptor& f = BUILTIN_DMD_FORMATS[dmd.row];
        const uint64_t plane = uint64_t{f.SdramBytesPerRow()} * f.Rows();
        const uint64_t bound = 52 * (plane + formatter::TransferStreamCapacity(plane)); // 2 workers + 50
        auto seq = MakeSequence(2, 40, f, 0);
        for (uint32_t seed : {1u, 2u}) {
            const Bytes data = MakePictures(3, f, 80, seed);
            port.sdram.clear();
            ASSERT_FALSE(Upload(*seq, dmd, 3, 0, 80, data.data()));
            ExpectStored(*seq, dmd, 3, 0, 80, data);
            EXPECT_GT(pipeline.Store().HeldBytes(), 0u);
            EXPECT_LE(pipeline.Store().HeldBytes(), bound);
        }
    }
}

TEST_F(FiltersTest, ASlowBoardIsWaitedFor) {
    // The board keeps 48 transfers pending and completes one per status read: the sender polls at every
    // full window instead of failing.
    sim::TransferKnobs knobs;
    knobs.lag = 48;
    port.unit.setKnobs(knobs);
    const DmdCase& dmd = kDmds[0];
    const CDmdFormatDescriptor& f = BUILTIN_DMD_FORMATS[dmd.row];
    auto seq = MakeSequence(1, 120, f, 0);
    const Bytes data = MakePictures(2, f, 120, 5);
    const auto error = Upload(*seq, dmd, 2, 0, 120, data.data());
    ASSERT_FALSE(error) << std::hex << error->m_nCode;
    ExpectStored(*seq, dmd, 2, 0, 120, data);
}

TEST_F(FiltersTest, FailedTransfersEndTheUpload) {
    struct Case {
        const char* name;
        std::function<void(SimTransferPort&)> setUp;
        uint32_t filterIndex;
        uint32_t code;
    };
    auto knobs = [](auto change) {
        return [change](SimTransferPort& p) {
            sim::TransferKnobs k;
            change(k);
            p.unit.setKnobs(k);
        };
    };
    const Case cases[] = {
        {"send fails, board present", [](SimTransferPort& p) { p.failSends = {3}; }, 0, OZM_ERR_RECONNECTED},
        {"send fails, board gone",
         [](SimTransferPort& p) {
             p.failSends = {3};
             p.sendFailure = OZM_ERR_DISCONNECTED;
         },
         3, MarkSenderCode(OZM_ERR_DISCONNECTED)},
        {"error bit", knobs([](sim::TransferKnobs& k) { k.errorOn = {2}; }), 0, OZM_ERR_RECONNECTED},
        {"error bit on the last", knobs([](sim::TransferKnobs& k) { k.errorOn = {60}; }), 0,
         OZM_ERR_RECONNECTED},
        {"refused", knobs([](sim::TransferKnobs& k) { k.refuseFrom = 20; }), 0, OZM_ERR_RECONNECTED},
        {"last never completes", knobs([](sim::TransferKnobs& k) { k.neverComplete = 60; }), 0,
         OZM_ERR_RECONNECTED},
        {"board stops completing", knobs([](sim::TransferKnobs& k) { k.neverComplete = 10; }), 3,
         MarkSenderCode(OZM_ERR_RECONNECTED)},
        {"status reads fail, board present", [](SimTransferPort& p) { p.statusFailures = 1000000; }, 0,
         OZM_ERR_RECONNECTED},
        {"status read fails, board gone",
         [](SimTransferPort& p) {
             p.statusFailures = 1;
             p.statusFailure = OZM_ERR_DISCONNECTED;
         },
         3, MarkSenderCode(OZM_ERR_DISCONNECTED)},
        {"halted", [](SimTransferPort& p) { p.halted = true; }, 3, MarkSenderCode(OZM_ERR_HALTED)},
    };
    const DmdCase& dmd = kDmds[0];
    const CDmdFormatDescriptor& f = BUILTIN_DMD_FORMATS[dmd.row];
    auto seq = MakeSequence(1, 60, f, 0);
    const Bytes data = MakePictures(2, f, 60, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTransferPort board;
        c.setUp(board);
        const uint64_t start = clock.nowNs();
        const auto error = Upload(*seq, dmd, 2, 0, 60, data.data(), 2, &board);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->m_nFilterIndex, c.filterIndex);
        EXPECT_EQ(error->m_nCode, c.code) << std::hex << error->m_nCode;
        // Every wait is bounded: 50 polls about 1 ms apart, at most twice in a row.
        EXPECT_LT(clock.nowNs() - start, 200'000'000ull);
    }
}

TEST_F(FiltersTest, ARefusalResetsTheTags) {
    sim::TransferKnobs k;
    k.refuseFrom = 20;
    port.unit.setKnobs(k);
    const DmdCase& dmd = kDmds[0];
    auto seq = MakeSequence(1, 60, BUILTIN_DMD_FORMATS[dmd.row], 0);
    const Bytes data = MakePictures(2, BUILTIN_DMD_FORMATS[dmd.row], 60, 3);
    ASSERT_TRUE(Upload(*seq, dmd, 2, 0, 60, data.data()));
    EXPECT_GE(port.tagResets, 1u);
    EXPECT_FALSE(port.unit.refused());
}

// A kernel that fails on its 40th plane, while dozens of planes are in flight behind it: the run ends with
// the rearrangement's error, every thread is joined and every buffer is freed by its owner.
std::atomic<int> g_kernelCalls{0};
void FailingKernel(const uint8_t* pixels, uint8_t* plane, int bit, int lineFormat, int rows) {
    if (g_kernelCalls.fetch_add(1) == 39)
        throw std::runtime_error("conversion fault");
    formatter::ExtractPlane8(pixels, plane, bit, lineFormat, rows);
}

TEST_F(FiltersTest, AConversionFaultAbortsWithPlanesInFlight) {
    const DmdCase& dmd = kDmds[0];
    const CDmdFormatDescriptor& f = BUILTIN_DMD_FORMATS[dmd.row];
    auto seq = MakeSequence(8, 15, f, 0);
    const Bytes data = MakePictures(0, f, 15, 8);
    for (uint32_t workers : {1u, 2u, 4u}) {
        SCOPED_TRACE(workers);
        g_kernelCalls = 0;
        CTransferResults results;
        COzmApiInput input(data.data(), 0, 0, 15, SdramLayoutOf(*seq), f, results, workers + 50);
        formatter::COzmRearrange rearrange(f, dmd.lineFormat, 0, static_cast<int32_t>(workers));
        rearrange.m_pfnExtract = FailingKernel;
        formatter::CDeflateFilter deflate(workers + 50, static_cast<int32_t>(workers));
        formatter::CUsbSdramSender sender(port);
        CErrorDetection detection(results);
        for (formatter::CFilter* filter :
             std::initializer_list<formatter::CFilter*>{&input, &rearrange, &deflate, &sender, &detection})
            pipeline.AddFilter(filter);
        try {
            pipeline.Run(workers + 1);
            ADD_FAILURE() << "the run did not fail";
        } catch (const CFilterException& e) {
            EXPECT_EQ(e.m_nFilterIndex, 1u);
            EXPECT_EQ(e.m_nCode, OZM_ERR_INIT_FAILED); // 0x80000003
        }
        pipeline.RemoveAllFilters();
    }
}

TEST_F(FiltersTest, ANullSourceIsAConversionFault) {
    const DmdCase& dmd = kDmds[0];
    auto seq = MakeSequence(1, 2, BUILTIN_DMD_FORMATS[dmd.row], 0);
    const auto error = Upload(*seq, dmd, 2, 0, 2, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->m_nFilterIndex, 1u);
    EXPECT_EQ(error->m_nCode, OZM_ERR_INIT_FAILED);
    EXPECT_EQ(port.sends, 0u);
}

} // namespace
} // namespace ozm::v42::test
