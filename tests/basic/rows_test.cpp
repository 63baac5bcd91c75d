// Row loading, block clear and reset as the simulated mirror array sees them.
#include "basic_fixture.h"

#include <atomic>
#include <climits>
#include <thread>

#include "ozm_device_basic.h"

namespace ozm::basic::test {
namespace {

// One whole-picture case per DMD type. Pipe 0 carries 128 bytes per row on 1024-column parts and
// 256 on 1920-column ones, cut into writes of at most 61440: 768 × 128 = 98304 = 61440 + 36864,
// and 1080 × 256 = 276480 = 4 × 61440 + 30720. Pipe 2 gets one write of 4 bytes per row, so 768
// rows give 3072.
struct DmdCase {
    uint8_t code;
    uint32_t width, height;
    std::vector<uint32_t> pipe0; // bulk write sizes of a whole-picture load
    uint32_t pipe2;
};

class RowsPerDmd : public BasicTest, public ::testing::WithParamInterface<DmdCase> {};

TEST_P(RowsPerDmd, WholePictureLandsBitExactInTheMirrors) {
    const DmdCase& c = GetParam();
    plug(0, c.code);
    const int id = alloc();
    board()->clearRequestLog();
    const auto picture = randomPicture(c.width, c.height, c.code + 7);
    ASSERT_EQ(lib->DevLoadRows(id, picture.data(), 0, static_cast<int>(c.height) - 1), OZM_OK);
    EXPECT_EQ(bulkSizes(0, 0), c.pipe0);
    EXPECT_EQ(bulkSizes(0, 2), std::vector<uint32_t>{c.pipe2});
    EXPECT_EQ(model().memoryPlane(), thresholded(picture));
    // The load only fills the memory plane; the mirrors show the picture after a reset, here mode
    // 4, which brings the whole picture across.
    ASSERT_EQ(lib->DevReset(id, 4, 0), OZM_OK);
    EXPECT_EQ(model().mirrorPlane(), thresholded(picture));
    expectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(
    Dmds, RowsPerDmd,
    ::testing::Values(DmdCase{sim::dmd::kXga, 1024, 768, {61440, 36864}, 3072},
                      DmdCase{sim::dmd::kXga055A, 1024, 768, {61440, 36864}, 3072},
                      DmdCase{sim::dmd::kXga055X, 1024, 768, {61440, 36864}, 3072},
                      DmdCase{sim::dmd::k1080p, 1920, 1080, {61440, 61440, 61440, 61440, 30720}, 4320},
                      DmdCase{sim::dmd::kWuxga, 1920, 1200, {61440, 61440, 61440, 61440, 61440}, 4800}));

TEST_F(BasicTest, RowRangesAndTheirChecks) {
    plug(0, sim::dmd::kWuxga);
    const int id = alloc();
    const auto picture = randomPicture(1920, 1200, 3);
    board()->clearRequestLog();
    // A first row of 10 with a last row of -1 is a row count, so this loads rows 0-9. Pipe 2 gets
    // 10 × 4 = 40 bytes and pipe 0 gets 10 × 256 = 2560.
    EXPECT_EQ(lib->DevLoadRows(id, picture.data(), 10, -1), OZM_OK); // rows 0-9
    EXPECT_EQ(bulkSizes(0, 2), std::vector<uint32_t>{40});
    EXPECT_EQ(bulkSizes(0, 0), std::vector<uint32_t>{2560});
    const auto memory = model().memoryPlane();
    const auto expected = thresholded(picture);
    EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + 10 * 1920, expected.begin()));
    EXPECT_TRUE(std::all_of(memory.begin() + 10 * 1920, memory.end(), [](uint8_t b) { return b == 0; }));

    // Refused before anything is sent; a last row of -1 counts rows, and firstRow - 1 must not wrap.
    struct Range {
        int first, last;
    } const refused[] = {
        {0, 2199},     {5, 4},  {0, -1},      {INT_MIN, -1},      {-1, -1},     {1201, -1}, {INT_MIN, 0},
        {INT_MAX, -1}, {-5, 3}, {0, INT_MAX}, {INT_MAX, INT_MAX}, {1200, 1200}, {0, -2},
    };
    // Clearing the log here lets the empty-log check below show that none of the refused ranges
    // sent a single request.
    board()->clearRequestLog();
    // On this 1200-row part the valid rows are 0-1199. {1200,1200} and {0,2199} reach past the
    // end, {1201,-1} asks for more rows than exist and {5,4} runs backwards. A count of -1 with a
    // first row of 0 or below names no rows.
    for (const auto& r : refused)
        EXPECT_EQ(lib->DevLoadRows(id, picture.data(), r.first, r.last), OZM_ERR_INVALID_ARGUMENT)
            << r.first << ".." << r.last;
    EXPECT_TRUE(board()->requestLog().empty());
    EXPECT_EQ(lib->DevLoadRows(id, picture.data(), 1200, -1), OZM_OK); // every row

    int none = 0;
    // Without a DMD type every transfer is refused.
    int type = 5; // a valid type first, then none through the device
    EXPECT_EQ(lib->DevControl(id, 5, &type), OZM_OK);
    Library::DevicePtr device;
    ASSERT_EQ(lib->List().Find(id, false, device), OZM_OK);
    // Type 0 is set on the device object taken from the list, not through DevControl. The three
    // calls below check transfers against a device that has no type.
    ASSERT_EQ(device->SetDmdType(none), OZM_OK);
    EXPECT_EQ(lib->DevLoadRows(id, picture.data(), 0, 0), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(lib->DevClear(id, 0, 0), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(lib->DevReset(id, 4, 0), OZM_ERR_INVALID_ARGUMENT);
}

TEST_F(BasicTest, ClearAndResetTouchOnlyTheirBlocks) {
    plug(0);
    const int id = alloc();
    // Left half on, right half off.
    std::vector<uint8_t> picture(1920 * 1080);
    // Columns 0-959 of every row are 255, so after the load and reset the mirrors show the left
    // half on.
    for (uint32_t r = 0; r < 1080; ++r)
        std::fill_n(picture.begin() + r * 1920, 960, 255);
    ASSERT_EQ(lib->DevLoadRows(id, picture.data(), 0, 1079), OZM_OK);
    ASSERT_EQ(lib->DevReset(id, 4, 0), OZM_OK);
    ASSERT_EQ(model().mirrorPlane(), picture);

    // Clearing blocks 3-5 only empties their memory rows; the mirrors keep the old picture until a
    // reset covers those blocks.
    ASSERT_EQ(lib->DevClear(id, 3, 5), OZM_OK);
    ASSERT_EQ(lib->DevReset(id, 1, 1), OZM_OK); // blocks 2 and 3
    auto expected = picture;
    // 1080 rows in 15 blocks gives 72 rows per block, so block 3 spans rows 216-287.
    const size_t block = 72 * 1920;
    // Mode 1 with value 1 resets blocks 2 and 3. Block 2 still holds its rows and looks the same,
    // block 3 was cleared and goes dark, and blocks 4 and 5 stay lit although their memory is
    // empty.
    std::fill_n(expected.begin() + 3 * block, block, 0);
    EXPECT_EQ(model().mirrorPlane(), expected);
    // Mode 0 resets the single block 4, which now goes dark too; block 5 still shows its old rows.
    ASSERT_EQ(lib->DevReset(id, 0, 4), OZM_OK);
    std::fill_n(expected.begin() + 4 * block, block, 0);
    EXPECT_EQ(model().mirrorPlane(), expected);
    expectNoFaults();
}

struct ClearCase {
    int first, last;
    int32_t result;
    uint32_t bytes; // on pipe 2; 0 = nothing sent
};

TEST_F(BasicTest, ClearOnFifteenBlocks) {
    plug(0);
    const int id = alloc();
    // The 1080p part has blocks 0-14, and each cleared block costs 12 bytes on pipe 2. So 3..20 is
    // cut to 3..14, giving 12 blocks × 12 = 144 bytes. 15..15 lies wholly past the end, sends
    // nothing and still answers OK, while a reversed or negative range is refused.
    for (const ClearCase& c :
         {ClearCase{15, 15, OZM_OK, 0}, ClearCase{15, 14, OZM_ERR_INVALID_ARGUMENT, 0},
          ClearCase{3, 20, OZM_OK, 144}, ClearCase{-1, 5, OZM_ERR_INVALID_ARGUMENT, 0}}) {
        board()->clearRequestLog();
        EXPECT_EQ(lib->DevClear(id, c.first, c.last), c.result) << c.first << "," << c.last;
        const auto sizes = bulkSizes(0, 2);
        EXPECT_EQ(sizes, c.bytes ? std::vector<uint32_t>{c.bytes} : std::vector<uint32_t>{})
            << c.first << "," << c.last;
    }
    expectNoFaults();
}

TEST_F(BasicTest, ClearAllSixteenXgaBlocks) {
    plug(0, sim::dmd::kXga);
    const int id = alloc();
    board()->clearRequestLog();
    EXPECT_EQ(lib->DevClear(id, 0, 15), OZM_OK);
    // The XGA part has 16 blocks, so 0..15 is sent whole: 16 × 12 = 192 bytes.
    EXPECT_EQ(bulkSizes(0, 2), std::vector<uint32_t>{192});
    expectNoFaults();
}

// The reset code that went out on pipe 2 (byte 2 of the first word), or -1 when nothing was sent.
int sentResetCode(sim::Board& b) {
    // Reads the pipe-2 sink from its end. With eight or more bytes, the byte six from the end is
    // offset 2 of the last eight, and its low seven bits are the code.
    const auto sink = b.pipeSink(2);
    if (sink.size() < 8)
        return -1;
    return sink[sink.size() - 6] & 0x7F;
}

// quadBit sets control flag 8 through DevControl 9 before the reset. code is the expected reset
// code, or -1 when no reset goes out.
struct ResetCase {
    uint8_t dmd;
    bool quadBit;
    int mode, value;
    int32_t result;
    int code;
};

TEST_F(BasicTest, ResetModesAndRanges) {
    // Mode 0 takes one block: 15 lies past the 15-block 1080p part and sends nothing, but it is
    // the last XGA block. Mode 1 takes a pair up to 7, mode 2 works only with the quad bit and up
    // to 3, and mode 4 takes even 12345. Mode 3, a value with the top bit set and mode 1 with the
    // quad bit are refused.
    const ResetCase cases[] = {
        {sim::dmd::k1080p, false, 0, 15, OZM_OK, -1},
        {sim::dmd::kXga, false, 0, 15, OZM_OK, 0x2F},
        {sim::dmd::kXga, false, 0, 16, OZM_ERR_INVALID_ARGUMENT, -1},
        {sim::dmd::k1080p, false, 1, 7, OZM_OK, 0x37},
        {sim::dmd::k1080p, false, 1, 8, OZM_ERR_INVALID_ARGUMENT, -1},
        {sim::dmd::k1080p, false, 1, static_cast<int>(0x80000007u), OZM_ERR_INVALID_ARGUMENT, -1},
        {sim::dmd::k1080p, true, 2, 3, OZM_OK, 0x36},
        {sim::dmd::k1080p, false, 2, 3, OZM_ERR_INVALID_ARGUMENT, -1},
        {sim::dmd::k1080p, true, 1, 0, OZM_ERR_INVALID_ARGUMENT, -1},
        {sim::dmd::k1080p, true, 2, 4, OZM_ERR_INVALID_ARGUMENT, -1},
        {sim::dmd::k1080p, false, 3, 0, OZM_ERR_INVALID_ARGUMENT, -1},
        {sim::dmd::k1080p, false, 4, 12345, OZM_OK, 0x38},
    };
    int index = 0;
    for (const ResetCase& c : cases) {
        // Each case gets a fresh board at its own index and serial, so a quad bit set in one case
        // never carries into the next.
        plug(index, c.dmd, 1000 + index);
        const int id = alloc(1000 + index);
        if (c.quadBit) {
            int flags = 8; // control bit 21
            ASSERT_EQ(lib->DevControl(id, 9, &flags), OZM_OK);
        }
        // Emptying the sink means sentResetCode sees only this reset's bytes, so -1 shows that
        // this call sent nothing.
        board(index)->clearPipeSink(2);
        EXPECT_EQ(lib->DevReset(id, c.mode, c.value), c.result) << "case " << index;
        EXPECT_EQ(sentResetCode(*board(index)), c.code) << "case " << index;
        ++index;
    }
    expectNoFaults();
}

// The reference packs column c into bit c % 8 of byte c / 8 whenever its value is 0x80 or more.
// Narrow rows fill 128 bytes from offset 0; wide rows fill 240 data bytes from offset 8 inside
// 256.
TEST(RowFormat, PackerMatchesANaiveReference) {
    for (bool wide : {false, true}) {
        const uint32_t columns = wide ? 1920 : 1024;
        for (uint32_t seed = 0; seed < 4; ++seed) {
            auto row = randomPicture(columns, 1, seed);
            // Seed 0 uses byte values 0-255 in turn, so both sides of the 0x80 threshold are
            // covered.
            if (seed == 0)
                for (uint32_t c = 0; c < columns; ++c)
                    row[c] = static_cast<uint8_t>(c); // every byte value
            // Filling out with 0xEE makes any byte the packer leaves unwritten, padding included,
            // fail the comparison.
            std::vector<uint8_t> out(wide ? 256 : 128, 0xEE), expected(wide ? 256 : 128, 0);
            FormatRowBytes(row.data(), columns, wide, out.data());
            const size_t first = wide ? 8 : 0;
            for (uint32_t c = 0; c < columns; ++c)
                if (row[c] & 0x80)
                    expected[first + c / 8] |= static_cast<uint8_t>(1u << (c % 8));
            EXPECT_EQ(out, expected) << (wide ? "wide" : "narrow") << " seed " << seed;
        }
    }
    // 0x7F lies just under the threshold, so only columns 0 and 1919 set bits. Column 0 is bit 0
    // of byte 8, column 1919 is bit 7 of byte 8 + 1919 / 8 = 247, and the other 254 bytes stay
    // zero.
    std::vector<uint8_t> row(1920, 0x7F);
    row[0] = 0x80;
    row[1919] = 0x80;
    std::vector<uint8_t> out(256);
    FormatRowBytes(row.data(), 1920, true, out.data());
    EXPECT_EQ(out[8], 0x01);
    EXPECT_EQ(out[247], 0x80);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 254);
}

TEST_F(BasicTest, TemplatesKeepTheBitsTheyDoNotOwn) {
    plug(0);
    const int id = alloc();
    Library::DevicePtr device;
    ASSERT_EQ(lib->List().Find(id, false, device), OZM_OK);
    const uint32_t kept = 0xA0FE0003u; // bits 0, 1, 17-23, 29, 31
    for (uint32_t before : {0u, 0xFFFFFFFFu, 0x600C0000u, 0x12345678u}) {
        for (int type : {3, 4}) {
            // Start from the image `before` (bits 18 and 19 are pulse bits the type change rewrites).
            ASSERT_EQ(device->SetControlFlags(before >> 21 & 1, before >> 22 & 1, before >> 20 & 1), OZM_OK);
            // The run state comes from bits 0 and 1 of before: the device runs only when both are
            // clear.
            ASSERT_EQ(device->SetRunState((before & 3) == 0), OZM_OK);
            const uint32_t image = device->GetControlImage();
            ASSERT_EQ(device->SetDmdType(type), OZM_OK);
            const uint32_t after = device->GetControlImage();
            // Masking with ~0xC0000 leaves out bits 18 and 19, which the type change rewrites;
            // every other kept bit must survive the change.
            EXPECT_EQ(after & kept & ~0xC0000u, image & kept & ~0xC0000u)
                << std::hex << before << " type " << type;
            // These are the bits the chosen type must turn on, whatever was there before.
            const uint32_t set = type == 4 ? 0x45002190u : 0x05002120u;
            EXPECT_EQ(after & set, set);
        }
    }
    // Leaves the device running, whatever image the loop ended on.
    device->SetRunState(true);
}

TEST_F(BasicTest, FailedRowDataStopsTheLoadAndTheNextLoadLandsRight) {
    plug(0);
    const int id = alloc();
    const auto picture = randomPicture(1920, 1080, 11);
    // The first write of rows passes, then the pipe keeps failing without moving anything.
    sim::PipeFault fault;
    fault.kind = sim::PipeFault::Kind::FailAfter;
    fault.bytes = 0;
    fault.times = sim::kForever;
    fault.skip = 1;
    board()->setPipeFault(0, fault);
    model().clearEvents();
    EXPECT_EQ(lib->DevLoadRows(id, picture.data(), 0, 1079), OZM_ERR_RECONNECTED);
    const auto writes = registerWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2].second & 3, 3u); // stopped (the flush) ...
    EXPECT_EQ(writes.back().second & 3, 0u);             // ... and running again
    // An empty FIFO shows that no half-sent rows are left to spoil the next load.
    EXPECT_EQ(model().fifoDepth(), 0u);

    // With the fault cleared, a full second picture must land exactly, which shows the failed load
    // left nothing behind.
    board()->setPipeFault(0, {});
    const auto second = randomPicture(1920, 1080, 12);
    ASSERT_EQ(lib->DevLoadRows(id, second.data(), 0, 1079), OZM_OK);
    EXPECT_EQ(model().memoryPlane(), thresholded(second));
    expectNoFaults();
}

// The parameter is the board's flushOnStop knob.
class HaltMidLoad : public BasicTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HaltMidLoad, ResumeThenTheNextLoadLandsRight) {
    plug(0);
    sim::BasicDesignKnobs knobs;
    knobs.flushOnStop = GetParam();
    model().setKnobs(knobs);
    const int id = alloc();
    const auto first = randomPicture(1920, 1080, 21);
    // The gate holds the load at its first bulk write, so the halt arrives mid-load.
    gate->arm(kBulkWrite, 0);
    int32_t loadResult = 0;
    std::thread load([&] { loadResult = lib->DevLoadRows(id, first.data(), 0, 1079); });
    gate->waitBlocked();
    int32_t haltResult = 0;
    std::thread halt([&] {
        // DevControl 0 with value 1 halts the device. The loop below waits until the halt's stop
        // shows in register word 0 before letting the held rows go.
        int one = 1;
        haltResult = lib->DevControl(id, 0, &one);
    });
    while ((model().registerWord(0) & 3) != 3) // the halt's stop has reached the board
        std::this_thread::yield();
    gate->release();
    load.join();
    halt.join();
    EXPECT_EQ(loadResult, OZM_ERR_HALTED);
    EXPECT_EQ(haltResult, OZM_OK);
    // While the device is halted, every load is refused, and DevInquire 0 reports the halt as 1.
    EXPECT_EQ(lib->DevLoadRows(id, first.data(), 0, 1079), OZM_ERR_HALTED);
    int halted = 0;
    EXPECT_EQ(lib->DevInquire(id, 0, &halted), OZM_OK);
    EXPECT_EQ(halted, 1);

    int zero = 0;
    // Writing 0 to control 0 ends the halt, so loads go through again.
    ASSERT_EQ(lib->DevControl(id, 0, &zero), OZM_OK);
    const auto second = randomPicture(1920, 1080, 22);
    ASSERT_EQ(lib->DevLoadRows(id, second.data(), 0, 1079), OZM_OK);
    EXPECT_EQ(model().memoryPlane(), thresholded(second));
    // The halt's stop reached the board before the held rows did, so they were dropped. Without the
    // flush on stop the board still holds the halted load's addresses (the same rows, in the same order,
    // which is why the picture still lands right); nothing the host sends can clear them.
    if (GetParam())
        expectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(FlushOnStop, HaltMidLoad, ::testing::Bool());

} // namespace
} // namespace ozm::basic::test
