// The device-free parts of the upload and read-back exports: picture ranges, the reserved SDRAM spans, the
// result mapping of a failed pipeline, and the read-back loop over the simulator's SDRAM.
#include "sim_transfer_port.h"
#include "upload_test_support.h"

#include "device/result_codes.h"
#include "device/sequence_transfer.h"
#include "ozmV42.h"

#include <ozm/platform/clock.h>

#include <gtest/gtest.h>

#include <climits>

namespace ozm::v42::test {
namespace {

using formatter::CFilterException;

// Each case is checked against ResolvePictureRange, which returns whether offset and count fit the
// available pictures. A count of 0 resolves to the pictures from offset to the end: offset 9 of 10
// gives 1. An offset equal to available is refused even with count 0. Negative values are refused,
// and so are sums that would pass INT_MAX.
TEST(SequenceTransfer, PictureRanges) {
    struct Case {
        uint32_t available;
        int32_t offset, count;
        bool ok;
        int32_t resolved;
    };
    const Case cases[] = {
        {10, 0, 0, true, 10},       // 0: up to the last picture
        {10, 9, 0, true, 1},        //
        {10, 10, 0, false, 0},      // offset = available
        {10, 10, 1, false, 0},      //
        {10, 5, 5, true, 5},        //
        {10, 5, 6, false, 0},       // one past the end
        {10, -1, 1, false, 0},      //
        {10, 0, -1, false, 0},      //
        {10, 1, INT_MAX, false, 0}, // offset + count would wrap
        {10, INT_MAX, INT_MAX, false, 0},
    };
    for (const Case& c : cases) {
        // ResolvePictureRange writes the resolved count back through the pointer, so each case
        // gets its own copy; that count is checked only when the range is accepted.
        int32_t count = c.count;
        SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.count);
        EXPECT_EQ(ResolvePictureRange(c.available, c.offset, &count), c.ok);
        if (c.ok) {
            EXPECT_EQ(count, c.resolved);
        }
    }
}

// On this 1920-column array, formats 0 and 1 carry a whole picture of 4 planes at one byte per
// pixel: 3 caller pictures of 1920*1080 bytes. Formats 2, 3 and 101 carry one plane per caller
// picture: 4*3 = 12 of them. Their rows are 1920/8 = 240 bytes for 2 and 3, and 256 bytes for 101.
TEST(SequenceTransfer, CallerPicturesOfEachFormat) {
    const CDmdFormatDescriptor& f = BUILTIN_DMD_FORMATS[DMD_FORMAT_1920x1080];
    auto seq = MakeSequence(4, 3, f, 0);
    struct Case {
        int32_t format;
        uint32_t planes, available;
        uint64_t bytes;
    };
    const Case cases[] = {{0, 4, 3, 1920u * 1080},
                          {1, 4, 3, 1920u * 1080},
                          {2, 1, 12, 240u * 1080},
                          {3, 1, 12, 240u * 1080},
                          {101, 1, 12, 256u * 1080}};
    for (const Case& c : cases) {
        CCallerPictures p;
        ASSERT_TRUE(DescribeCallerPictures(c.format, *seq, f, &p)) << c.format;
        EXPECT_EQ(p.planesPerPicture, c.planes);
        EXPECT_EQ(p.available, c.available);
        EXPECT_EQ(p.pictureBytes, c.bytes);
    }
    CCallerPictures p;
    // Data formats just outside the accepted ones are refused, as is a negative one.
    for (int32_t bad : {4, 100, -1, 102})
        EXPECT_FALSE(DescribeCallerPictures(bad, *seq, f, &p)) << bad;
}

TEST(SequenceTransfer, SpansOfARunOfPlanes) {
    const CDmdFormatDescriptor& f = BUILTIN_DMD_FORMATS[DMD_FORMAT_1024x768];
    auto seq = MakeSequence(4, 3, f, 100);
    // For 1024*768 one plane is 98304 bytes, or 1536 units of 64 bytes. The expectations show a
    // plane-major layout: plane p of picture k starts at 100 + k*upp + p*stride. Here stride = 3
    // pictures * upp.
    const uint32_t upp = 1536, stride = 3 * upp;
    CSdramSpan spans[3];
    uint32_t n = 0;
    // Planes 1 and 2 of picture 1.
    ASSERT_EQ(TransferSpans(*seq, 5, 6, spans, &n), 0u);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(spans[0].start, 100 + upp + stride);
    EXPECT_EQ(spans[0].length, upp);
    EXPECT_EQ(spans[0].count, 2u);
    // Every plane: whole pictures only.
    ASSERT_EQ(TransferSpans(*seq, 0, 11, spans, &n), 0u);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(spans[0].start, 100u);
    EXPECT_EQ(spans[0].length, 3 * upp);
    EXPECT_EQ(spans[0].count, 4u);
    // Plane 3 of picture 0, picture 1 whole, planes 0-1 of picture 2.
    ASSERT_EQ(TransferSpans(*seq, 3, 9, spans, &n), 0u);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(spans[0].start, 100 + 3 * stride);
    EXPECT_EQ(spans[0].count, 1u);
    EXPECT_EQ(spans[1].start, 100 + upp);
    EXPECT_EQ(spans[1].count, 4u);
    EXPECT_EQ(spans[2].start, 100 + 2 * upp);
    EXPECT_EQ(spans[2].count, 2u);
    // Plane 12 is past the 12 planes 0..11, so the call fails and reports no spans.
    EXPECT_NE(TransferSpans(*seq, 0, 12, spans, &n), 0u);
    EXPECT_EQ(n, 0u);
}

TEST(SequenceTransfer, PipelineErrorsByFilter) {
    struct Case {
        uint32_t index, code;
        int32_t result;
    };
    const Case cases[] = {
        {0, OZM_ERR_RECONNECTED, OZM_HS_COMMUNICATION_FAILED},
        {0, OZM_ERR_IN_USE, OZM_HS_INTERNAL_ERROR},
        {0, 0x80000001, OZM_HS_INTERNAL_ERROR}, // no memory in the runner
        {1, OZM_ERR_INIT_FAILED, OZM_HS_NOT_POSSIBLE},
        {2, OZM_ERR_INIT_FAILED, OZM_HS_NOT_POSSIBLE},
        {2, 0x80000004, OZM_HS_INTERNAL_ERROR},
        {1, 0x80000001, OZM_HS_INTERNAL_ERROR},
        {3, MarkSenderCode(OZM_ERR_DISCONNECTED), OZM_HS_DEVICE_REMOVED},
        {3, MarkSenderCode(OZM_ERR_RECONNECTED), OZM_HS_COMMUNICATION_FAILED},
        {3, MarkSenderCode(OZM_ERR_HALTED), OZM_HS_TRANSFER_ABORTED},
        {3, MarkSenderCode(OZM_ERR_UPDATE_REQUIRED), OZM_HS_UPDATE_REQUIRED},
        {3, MarkSenderCode(OZM_ERR_MEMORY_FULL), OZM_HS_INTERNAL_ERROR},
        {3, MarkSenderCode(OZM_ERR_INVALID_ARGUMENT), OZM_HS_INTERNAL_ERROR},
        {4, OZM_ERR_GENERIC, OZM_HS_INTERNAL_ERROR},
    };
    // The result depends on the filter index as well as the code. For example, OZM_ERR_INIT_FAILED
    // maps to OZM_HS_NOT_POSSIBLE at index 1 or 2. At index 3, only codes passed through
    // MarkSenderCode map to the device-side results.
    for (const Case& c : cases) {
        CFilterException e(c.code);
        e.m_nFilterIndex = c.index;
        EXPECT_EQ(MapUploadPipelineError(e), c.result) << c.index << " " << std::hex << c.code;
    }
    // MarkSenderCode and UnmarkSenderCode round-trip an internal code.
    EXPECT_EQ(MarkSenderCode(OZM_ERR_HALTED), 0x40000009u);
    EXPECT_EQ(UnmarkSenderCode(0x40000009u), OZM_ERR_HALTED);
}

// The read-back unit over the simulator's SDRAM.
class SdramReadBackPort : public IReadBackPort {
public:
    explicit SdramReadBackPort(sim::SdramModel& sdram) : m_sdram(sdram) {}
    // Reads are counted before the failure check, so failOn = 0 never matches. An injected failure
    // returns before the unit is marked taken.
    uint32_t ReadBack(uint32_t address, uint32_t units, void* buffer) override {
        ++reads;
        if (reads == failOn)
            return failure;
        // The unit stays taken when the SDRAM read fails. This lets a later ReadBackPictures be
        // observed resetting it.
        m_free = false;
        // One read-back unit is 64 bytes. units is widened to size_t before multiplying so the
        // byte count cannot wrap in 32 bits.
        if (!m_sdram.read(address, static_cast<uint8_t*>(buffer), size_t{units} * 64))
            return OZM_ERR_GENERIC;
        m_free = true;
        return 0;
    }
    uint32_t ResetReadBack() override {
        ++resets;
        m_free = true;
        return 0;
    }
    bool IsReadBackFree() override { return m_free; }

    uint64_t reads = 0, resets = 0, failOn = 0;
    uint32_t failure = OZM_ERR_RECONNECTED;
    bool m_free = true;

private:
    sim::SdramModel& m_sdram;
};

// Member order matters: readBack binds to port.sdram, so port must be built first. scoped installs
// the virtual clock for the fixture's lifetime.
class ReadBackTest : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    SimTransferPort port;
    SdramReadBackPort readBack{port.sdram};
    formatter::CPipeline pipeline;

    // Uploads the pictures through the real filter pipeline into the simulator's SDRAM, so
    // read-back tests start from data the upload path wrote.
    void Put(const COzmSequence& seq, const DmdCase& dmd, int32_t format, int32_t offset, int32_t count,
             const Bytes& data) {
        CUploadRequest r;
        r.userData = data.data();
        r.dataFormat = format;
        r.pictureOffset = offset;
        r.pictureCount = count;
        r.sequence = SdramLayoutOf(seq);
        r.format = &BUILTIN_DMD_FORMATS[dmd.row];
        r.lineFormat = dmd.lineFormat;
        RunUploadPipeline(pipeline, port, r, 2);
    }
};

TEST_F(ReadBackTest, ReturnsWhatWasUploadedInEveryFormat) {
    // Pixel formats keep only the bits that form planes: from bit 7 down (format 0) or from the depth's top
    // bit down (format 1); every other bit reads back 0.
    struct Case {
        int32_t format;
        uint32_t depth;
        uint8_t mask;
    };
    // Format 0 with depth 3 keeps bits 7..5 (0xE0). Format 1 with depth 3 keeps bits 2..0 (0x07).
    // Depth 8, and the plane formats, keep the whole byte.
    const Case cases[] = {{0, 3, 0xE0}, {1, 3, 0x07}, {0, 8, 0xFF},
                          {2, 3, 0xFF}, {3, 2, 0xFF}, {101, 1, 0xFF}};
    for (const DmdCase& dmd : {kDmds[0], kDmds[1]}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << dmd.name << " format " << c.format << " depth " << c.depth);
            const CDmdFormatDescriptor& f = BUILTIN_DMD_FORMATS[dmd.row];
            auto seq = MakeSequence(c.depth, 2, f, 640);
            CCallerPictures p;
            ASSERT_TRUE(DescribeCallerPictures(c.format, *seq, f, &p));
            const Bytes data = MakePictures(c.format, f, p.available, c.depth);
            ASSERT_NO_THROW(Put(*seq, dmd, c.format, 0, static_cast<int32_t>(p.available), data));
            // Read back all but the first picture, into a buffer that starts dirty.
            const int32_t n = static_cast<int32_t>(p.available) - 1;
            // The 0x5A fill means any byte the read-back skips would differ from the masked
            // expectation.
            Bytes back(p.pictureBytes * n, 0x5A);
            ASSERT_EQ(ReadBackPictures(readBack, *seq, f, dmd.lineFormat, c.format, 1, n, back.data()), 0u);
            // The read starts at picture 1, so the expected bytes drop the first pictureBytes of
            // the upload.
            Bytes expected(data.begin() + static_cast<ptrdiff_t>(p.pictureBytes), data.end());
            for (uint8_t& b : expected)
                b &= c.mask;
            EXPECT_TRUE(back == expected);
        }
    }
}

TEST_F(ReadBackTest, StopsAtTheFirstFailedReadAndResetsABusyUnit) {
    const DmdCase& dmd = kDmds[0];
    const CDmdFormatDescriptor& f = BUILTIN_DMD_FORMATS[dmd.row];
    auto seq = MakeSequence(4, 2, f, 0);
    // Format 0 uses one byte per pixel, so two pictures need Rows*Columns*2 bytes.
    Bytes back(uint64_t{f.Rows()} * f.Columns() * 2);
    readBack.failOn = 3;
    readBack.failure = OZM_ERR_HALTED;
    // The third read returns OZM_ERR_HALTED. ReadBackPictures returns that code unchanged and
    // issues no fourth read.
    EXPECT_EQ(ReadBackPictures(readBack, *seq, f, dmd.lineFormat, 0, 0, 2, back.data()), OZM_ERR_HALTED);
    EXPECT_EQ(readBack.reads, 3u);
    EXPECT_EQ(MapReadBackResult(OZM_ERR_HALTED), OZM_HS_TRANSFER_ABORTED);

    // A unit left taken by an earlier read is reset before the first read.
    readBack.m_free = false;
    // With failOn back at 0 no read fails, so the only reset counted is the one for the unit left
    // taken.
    readBack.failOn = 0;
    EXPECT_EQ(ReadBackPictures(readBack, *seq, f, dmd.lineFormat, 0, 0, 2, back.data()), 0u);
    EXPECT_EQ(readBack.resets, 1u);
    // 98304 bytes is one 1024*768 plane at one bit per pixel, or 1536 read-back units of 64 bytes.
    EXPECT_EQ(ReadBackPlaneBytes(f), 98304u);
}

TEST(SequenceTransfer, ReadBackResults) {
    // Every memory or range error seen by read-back collapses to OZM_HS_INTERNAL_ERROR. Only 0
    // maps to OZM_OK.
    const std::pair<uint32_t, int32_t> cases[] = {
        {0, OZM_OK},
        {OZM_ERR_DISCONNECTED, OZM_HS_DEVICE_REMOVED},
        {OZM_ERR_RECONNECTED, OZM_HS_COMMUNICATION_FAILED},
        {OZM_ERR_HALTED, OZM_HS_TRANSFER_ABORTED},
        {OZM_ERR_UPDATE_REQUIRED, OZM_HS_UPDATE_REQUIRED},
        {OZM_ERR_MEMORY_ACCESS, OZM_HS_INTERNAL_ERROR},
        {OZM_ERR_RANGE_IN_USE, OZM_HS_INTERNAL_ERROR},
        {OZM_ERR_OUT_OF_MEMORY, OZM_HS_INTERNAL_ERROR},
    };
    for (const auto& [internal, result] : cases)
        EXPECT_EQ(MapReadBackResult(internal), result) << std::hex << internal;
}

} // namespace
} // namespace ozm::v42::test
