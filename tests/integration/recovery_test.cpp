// Recovery from faults through the exported functions, as an application meets them: a pipe whose resets
// were all spent, and a board that lost its power.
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

// Power lost and back: the same board answers without its design. The reconnection configures it again;
// the device and its sequence go on, with the same serial number.
TEST_F(Recovery, PowerCycleThenReconnect) {
    ExpectRoundTrip();
    ASSERT_TRUE(driver->powerCycle(0, 0));
    int32_t v = 0;
    EXPECT_EQ(OzmDevInquire(id, OZM_DEV_USB_CONNECTION, &v), OZM_HS_DEVICE_REMOVED);
    // A configuration that fails is tried again by the next control.
    board->setBeginFails(pf::kErrorGenFailure);
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_USB_CONNECTION, 0), OZM_HS_INTERNAL_ERROR);
    board->setBeginFails(0);
    EXPECT_EQ(OzmDevControl(id, OZM_DEV_USB_CONNECTION, 0), OZM_OK);
    EXPECT_EQ(OzmDevInquire(id, OZM_DEV_USB_CONNECTION, &v), OZM_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(OzmDevInquire(id, OZM_DEV_SERIAL_NUMBER, &v), OZM_OK);
    EXPECT_EQ(v, 50000);
    EXPECT_TRUE(board->fpgaDone());
    ExpectRoundTrip(); // the board lost the pictures; the sequence keeps its memory and takes them again
    EXPECT_EQ(OzmProjStart(id, seq), OZM_OK);
    EXPECT_EQ(OzmProjHalt(id), OZM_OK);
    EXPECT_EQ(OzmDevFree(id), OZM_OK);
}

// What answers after the power cycle is not this device's board: the old connection stays and the
// control answers the other-board code.
TEST_F(Recovery, AnotherBoardAfterAPowerCycle) {
    struct Case {
        const char* name;
        std::function<void()> event;
    } cases[] = {
        {"another board type with this serial number",
         [this] {
             driver->unplug(0);
             sim::BoardSpec other;
             other.hardwareId = 0x0401;
             driver->plug(0, other);
         }},
        {"another program configured it",
         [this] {
             const uint64_t build = Reg64(3);
             driver->powerCycle(0, 0);
             board->preconfigure(sim::kHighSpeedDesignId);
             SetBoardRegister(*board, 3, build);
             SetBoardRegister(*board, 2, 42); // that program's identity stamp
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.event();
        EXPECT_EQ(OzmDevControl(id, OZM_DEV_USB_CONNECTION, 0), OZM_HS_OTHER_BOARD);
        int32_t v = 0;
        EXPECT_EQ(OzmDevInquire(id, OZM_DEV_SERIAL_NUMBER, &v), OZM_OK);
        EXPECT_EQ(v, 50000);
        EXPECT_EQ(OzmDevFree(id), OZM_OK);
        driver->unplug(0);
        board.reset();
        Plug();
        Alloc();
    }
}

} // namespace
} // namespace exports
