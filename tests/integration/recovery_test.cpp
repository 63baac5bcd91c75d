// Recovery from faults through the exported functions, as an application meets them: a pipe whose resets
// were all spent, and a board that lost its power or cannot be told to be the same board.
#include "exports_fixture.h"

#include <functional>
#include <random>
#include <vector>

namespace exports {
namespace {

class Recovery : public ExportsTest {
protected:
    static constexpr int32_t kPictures = 3;

    void SetUp() override {
        Alloc();
        ASSERT_EQ(OzmSeqAlloc(id, 8, kPictures, &seq), OZM_OK);
        int32_t rows = 0, columns = 0;
        ASSERT_EQ(OzmDevInquire(id, OZM_DEV_DMD_ROWS, &rows), OZM_OK);
        ASSERT_EQ(OzmDevInquire(id, OZM_DEV_DMD_COLUMNS, &columns), OZM_OK);
        pictures.resize(size_t(rows) * size_t(columns) * kPictures);
        std::mt19937 rng(7);
        for (uint8_t& b : pictures)
            b = uint8_t(rng());
    }

    int32_t Put() { return OzmSeqPut(id, seq, 0, kPictures, pictures.data()); }

    // Uploads the pictures and reads them back bit for bit.
    void ExpectRoundTrip() {
        ASSERT_EQ(Put(), OZM_OK);
        std::vector<uint8_t> back(pictures.size(), 0xA5);
        ASSERT_EQ(OzmSeqGet(id, seq, 0, kPictures, back.data()), OZM_OK);
        EXPECT_TRUE(back == pictures);
    }

    size_t Resets() const { return board->countRequests(sim::request::kPipeControl); }

    int32_t seq = 0;
    std::vector<uint8_t> pictures;
};

// Pipe 0 stalls and every reset fails: the upload fails and the pipe's reset attempts are spent. Each way
// back tries one fresh, bounded reset sequence: while resets keep failing it answers a code; once the board
// resets the pipe again, the next upload lands bit for bit.
TEST_F(Recovery, AStalledPipeComesBackAfterItsResetsWereSpent) {
    struct Case {
        const char* name;
        std::function<int32_t()> recover;
        int32_t whileResetsFail;
    } cases[] = {
        {"the next upload", [this] { return Put(); }, OZM_HS_COMMUNICATION_FAILED},
        {"OzmDevHalt", [this] { return OzmDevHalt(id); }, OZM_HS_COMMUNICATION_FAILED},
        // A reconnection whose board answers but whose transfers fail.
        {"USB connection control", [this] { return OzmDevControl(id, OZM_DEV_USB_CONNECTION, 0); },
         OZM_HS_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board->stallPipe(0);
        board->failPipeResets(0, pf::kErrorGenFailure, sim::kForever);
        EXPECT_EQ(Put(), OZM_HS_COMMUNICATION_FAILED);
        size_t resets = Resets();
        EXPECT_EQ(c.recover(), c.whileResetsFail);
        EXPECT_GE(Resets(), resets + 3); // an upload may refuse more than one transfer
        board->failPipeResets(0, 0, 0);
        resets = Resets();
        EXPECT_EQ(c.recover(), OZM_OK);
        EXPECT_EQ(Resets(), resets + 1);
        ExpectRoundTrip();
    }
}

// A board that lost its power, or that does not prove to be the board this device initialised, is not
// taken back: whatever the board held is gone, so the device's sequences would name memory that no longer
// holds their pictures. The control answers, the old connection stays the device's, and the application
// frees the device and allocates the board again.
TEST_F(Recovery, ABoardThatCannotProveItsIdentityIsNotTakenBack) {
    struct Case {
        const char* name;
        std::function<void()> event;
        int32_t result;
    } cases[] = {
        {"power cycle", [this] { driver->powerCycle(0, 0); }, OZM_HS_OTHER_BOARD},
        {"power cycle, then another program configured the same build",
         [this] {
             const uint64_t build = Reg64(3);
             driver->powerCycle(0, 0);
             board->preconfigure(sim::kHighSpeedDesignId);
             SetBoardRegister(*board, 3, build);
             SetBoardRegister(*board, 2, 42); // that program's identity stamp
         },
         OZM_HS_OTHER_BOARD},
        {"replug, the identity register cannot be read",
         [this] {
             driver->replug(0, 0);
             // The build time (register 3) is read first, then the identity register.
             board->failRequests(sim::request::kRegisterRead, 1, pf::kErrorGenFailure, 0, 1);
         },
         OZM_HS_OTHER_BOARD},
        {"another board type with this serial number",
         [this] {
             driver->unplug(0);
             sim::BoardSpec other;
             other.serial = 50000;
             other.hardwareId = 0x0401;
             driver->plug(0, other);
         },
         OZM_HS_INTERNAL_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.event();
        EXPECT_EQ(OzmDevControl(id, OZM_DEV_USB_CONNECTION, 0), c.result);
        int32_t v = 0;
        EXPECT_EQ(OzmDevInquire(id, OZM_DEV_USB_CONNECTION, &v), OZM_HS_DEVICE_REMOVED);
        EXPECT_EQ(OzmDevInquire(id, OZM_DEV_SERIAL_NUMBER, &v), OZM_OK);
        EXPECT_EQ(v, 50000);
        EXPECT_EQ(OzmDevFree(id), OZM_OK);
        Plug();
        Alloc();
        ASSERT_EQ(OzmSeqAlloc(id, 8, kPictures, &seq), OZM_OK);
        ExpectRoundTrip();
    }
}

} // namespace
} // namespace exports
