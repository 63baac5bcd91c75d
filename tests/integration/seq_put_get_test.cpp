// OzmSeqPut and OzmSeqGet through the C functions against the simulated board, as an application calls them.
#include "device_fixture.h"
#include "upload_test_support.h"

#include "device/sequence_transfer.h"
#include "formatter/upload_measurement.h"

#include <gtest/gtest.h>

#include <climits>
#include <future>
#include <thread>

namespace ozm::v42::test {
namespace {

using devtest::DeviceTest;

// Each test plugs its own board with the array it needs. The helpers allocate and set up sequences
// through the exports and give direct access to the device's state and to the simulated board's
// units.
class SeqPutGetTest : public DeviceTest {
protected:
    // A board with the array of `dmd` at index 0, allocated.
    int32_t Open(const DmdCase& dmd, uint32_t serial = 50000) {
        Plug(0, serial, static_cast<uint8_t>(dmd.simCode));
        return Alloc(serial);
    }

    // A sequence of `pictures` pictures of `depth` planes with the data format of the uploads, allocated and
    // set up through the exports.
    int32_t AddSequence(int32_t dev, uint32_t depth, uint32_t pictures, int32_t dataFormat) {
        int32_t id = 0;
        EXPECT_EQ(OzmSeqAlloc(dev, static_cast<int32_t>(depth), static_cast<int32_t>(pictures), &id), OZM_OK);
        // The data format is set before any transfer, because put and get lay out the caller's
        // bytes according to it.
        EXPECT_EQ(OzmSeqControl(dev, id, OZM_SEQ_DATA_FORMAT, dataFormat), OZM_OK);
        return id;
    }
    COzmSequenceExt& Sequence(int32_t dev, int32_t id) { return *Device(dev)->m_Sequences.at(id); }
    const CDmdFormatDescriptor& Format(int32_t dev) { return Device(dev)->GetFormat(); }

    // The number of SDRAM reservation records. The tests expect 0 after every transfer, whether it
    // succeeded or failed, so no transfer leaves a reservation behind.
    size_t Reservations(int32_t dev) { return Device(dev)->GetReservations().Records().size(); }

    // Runs `f` with the simulated units of board 0 inside that board's locked section.
    template <class F> void Board(F&& f) {
        BoardAt(0)->locked([&] { f(Units(0)); });
    }
};

// Every array is tried with every format and depth, each time with a one-picture sequence. Each
// array gets a new serial, because the previous device is freed and its board unplugged before the
// next one is plugged.
TEST_F(SeqPutGetTest, RoundTripOfEveryFormatOnEveryArray) {
    const int32_t formats[] = {0, 1, 2, 3, 101};
    const uint32_t depths[] = {1, 3, 8};
    uint32_t serial = 50000;
    for (const DmdCase& dmd : kDmds) {
        const int32_t dev = Open(dmd, serial);
        ASSERT_NE(dev, 0);
        ASSERT_EQ(Device(dev)->GetLineFormat(), dmd.lineFormat);
        for (int32_t format : formats) {
            for (uint32_t depth : depths) {
                SCOPED_TRACE(::testing::Message() << dmd.name << " format " << format << " depth " << depth);
                const int32_t seq = AddSequence(dev, depth, 1, format);
                const uint64_t pictureBytes = CallerPictureBytes(format, Format(dev));
                // A pixel format carries the whole picture in one caller picture; plane formats
                // need one caller picture per plane, so `depth` of them.
                const uint32_t pictures = IsPixelFormat(format) ? 1 : depth;
                const Bytes data = MakePictures(format, Format(dev), pictures, depth + serial);
                ASSERT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), OZM_OK);
                // Filled with 0xA5 so that bytes the read-back never writes cannot match by
                // accident.
                Bytes back(pictureBytes * pictures, 0xA5);
                ASSERT_EQ(OzmSeqGet(dev, seq, 0, 0, back.data()), OZM_OK);
                EXPECT_TRUE(back == RoundTripped(format, depth, data));
                EXPECT_EQ(Reservations(dev), 0u);
                EXPECT_EQ(Sequence(dev, seq).m_bUploadRunning, 0);
                EXPECT_EQ(Sequence(dev, seq).m_bReadBackRunning, 0);
            }
        }
        ASSERT_EQ(OzmDevFree(dev), OZM_OK);
        driver->unplug(0);
        ++serial;
    }
}

TEST_F(SeqPutGetTest, OffsetsAndCounts) {
    const int32_t dev = Open(kDmds[0]);
    // 4 planes of 3 pictures each: in data format 2 the offsets and counts below count planes, 0
    // to 11.
    const int32_t seq = AddSequence(dev, 4, 3, 2); // 12 packed planes
    const uint64_t plane = CallerPictureBytes(2, Format(dev));
    const Bytes data = MakePictures(2, Format(dev), 12, 7);
    struct Case {
        int32_t offset, count, result;
    };
    // Refused: an offset at or past 12, negative values, a sum that overflows int32 (5 + INT_MAX,
    // INT_MAX + 2), and 11 + 2 = 13 running past the end. Put and get must both refuse each one.
    const Case refused[] = {{12, 0, OZM_HS_INVALID_PARAMETER},      {12, 1, OZM_HS_INVALID_PARAMETER},
                            {-1, 1, OZM_HS_INVALID_PARAMETER},      {0, -1, OZM_HS_INVALID_PARAMETER},
                            {5, INT_MAX, OZM_HS_INVALID_PARAMETER}, {11, 2, OZM_HS_INVALID_PARAMETER},
                            {INT_MAX, 2, OZM_HS_INVALID_PARAMETER}};
    for (const Case& c : refused) {
        EXPECT_EQ(OzmSeqPut(dev, seq, c.offset, c.count, data.data()), c.result)
            << c.offset << "+" << c.count;
        Bytes back(plane * 2);
        EXPECT_EQ(OzmSeqGet(dev, seq, c.offset, c.count, back.data()), c.result)
            << c.offset << "+" << c.count;
    }
    // No refused call reached the board: not a single transfer was completed.
    Board([](sim::HighSpeedUnits& u) { EXPECT_EQ(u.transfer.completedCount(), 0u); });

    // Planes 1 and 2 of picture 1, then count 0 from 10 on: the last two.
    ASSERT_EQ(OzmSeqPut(dev, seq, 5, 2, data.data() + 5 * plane), OZM_OK);
    ASSERT_EQ(OzmSeqPut(dev, seq, 10, 0, data.data() + 10 * plane), OZM_OK);
    const COzmSequenceExt& s = Sequence(dev, seq);
    Board([&](sim::HighSpeedUnits& u) {
        // The SDRAM is plane-major. Plane j of picture k lies at start + k * upp + j * stride,
        // with stride = upp * 3 pictures. So caller plane 5 (picture 1, plane 1) is at start + upp
        // + stride, and plane 11 (picture 2, plane 3) is at start + 2 * upp + 3 * stride.
        const uint32_t upp = s.m_nUnitsPerPicture, stride = upp * 3;
        EXPECT_TRUE(u.sdram.read(s.m_nSdramStart + upp + stride, 98304) ==
                    ExpectedPlane(2, 0, 768, data.data() + 5 * plane, 0));
        EXPECT_TRUE(u.sdram.read(s.m_nSdramStart + upp + 2 * stride, 98304) ==
                    ExpectedPlane(2, 0, 768, data.data() + 6 * plane, 0));
        EXPECT_TRUE(u.sdram.read(s.m_nSdramStart + 2 * upp + 3 * stride, 98304) ==
                    ExpectedPlane(2, 0, 768, data.data() + 11 * plane, 0));
    });
    Bytes back(plane * 2);
    // Count 0 from offset 10 reads the remaining two planes, 10 and 11, which must equal what was
    // uploaded.
    ASSERT_EQ(OzmSeqGet(dev, seq, 10, 0, back.data()), OZM_OK);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + static_cast<ptrdiff_t>(10 * plane)));
}

TEST_F(SeqPutGetTest, BadArguments) {
    const int32_t dev = Open(kDmds[0]);
    const int32_t seq = AddSequence(dev, 1, 2, 2);
    Bytes data(CallerPictureBytes(2, Format(dev)) * 2);
    // A wrong device id and a wrong sequence id give different codes.
    EXPECT_EQ(OzmSeqPut(dev + 1, seq, 0, 0, data.data()), OZM_HS_INVALID_DEVICE_ID);
    EXPECT_EQ(OzmSeqGet(dev + 1, seq, 0, 0, data.data()), OZM_HS_INVALID_DEVICE_ID);
    EXPECT_EQ(OzmSeqPut(dev, seq + 1, 0, 0, data.data()), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmSeqGet(dev, seq + 1, 0, 0, data.data()), OZM_HS_INVALID_PARAMETER);
    // No caller memory: refused before anything is locked, reserved or sent.
    EXPECT_EQ(OzmSeqPut(dev, seq, 0, 0, nullptr), OZM_HS_NOT_POSSIBLE);
    // Put and get answer a null buffer with different codes. Neither one started a transfer or
    // asked for read-back units.
    EXPECT_EQ(OzmSeqGet(dev, seq, 0, 0, nullptr), OZM_HS_INTERNAL_ERROR);
    Board([](sim::HighSpeedUnits& u) {
        EXPECT_EQ(u.transfer.ordinal(), 0u);
        EXPECT_EQ(u.readback.unitsRequested(), 0u);
    });
    // A data format the exports do not know (the control export refuses it, so it is set on the sequence).
    EXPECT_EQ(OzmSeqControl(dev, seq, OZM_SEQ_DATA_FORMAT, 4), OZM_HS_INVALID_PARAMETER);
    // The format is written straight into the sequence. Both transfers must then refuse it without
    // leaving a reservation behind.
    Sequence(dev, seq).m_nDataFormat = 4;
    EXPECT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(OzmSeqGet(dev, seq, 0, 0, data.data()), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(Reservations(dev), 0u);
}

TEST_F(SeqPutGetTest, BusyDeviceAndRunningTransfers) {
    const int32_t dev = Open(kDmds[0]);
    const int32_t seq = AddSequence(dev, 1, 2, 2);
    Bytes data(CallerPictureBytes(2, Format(dev)) * 2);
    // Another upload holds level 2 (another read-back level 3): the second answers at once.
    for (int32_t level : {2, 3}) {
        std::promise<void> taken, done;
        // The holder thread takes the lock level and reports that it holds it. It then waits until
        // the checks are done and releases the level on its own thread, the one that took it. The
        // promise handshake makes sure the checks run while the level is held.
        std::thread holder([&] {
            Device(dev)->Lock(-1, level);
            taken.set_value();
            done.get_future().wait();
            Device(dev)->GetLockRecord(level).Leave();
        });
        taken.get_future().wait();
        // Level 2 blocks only uploads and level 3 only read-backs; the other kind of transfer
        // still succeeds.
        if (level == 2) {
            EXPECT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), OZM_HS_DEVICE_NOT_AVAILABLE);
            EXPECT_EQ(OzmSeqGet(dev, seq, 0, 0, data.data()), OZM_OK); // a read-back runs beside an upload
        } else {
            EXPECT_EQ(OzmSeqGet(dev, seq, 0, 0, data.data()), OZM_HS_DEVICE_NOT_AVAILABLE);
            EXPECT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), OZM_OK);
        }
        done.set_value();
        holder.join();
    }
    // The sequence's own flags (levels free): 1008, and the flag stays the other transfer's.
    Sequence(dev, seq).m_bUploadRunning = 1;
    // With every level free, the sequence's own flag refuses the upload. The refused call leaves
    // the flag set, since the flag belongs to the other transfer.
    EXPECT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), OZM_HS_SEQUENCE_IN_USE);
    EXPECT_EQ(Sequence(dev, seq).m_bUploadRunning, 1);
    Sequence(dev, seq).m_bUploadRunning = 0;
    Sequence(dev, seq).m_bReadBackRunning = 1;
    EXPECT_EQ(OzmSeqGet(dev, seq, 0, 0, data.data()), OZM_HS_SEQUENCE_IN_USE);
    Sequence(dev, seq).m_bReadBackRunning = 0;
    // Every level is free again.
    for (int32_t level = 0; level < 5; ++level)
        EXPECT_EQ(Device(dev)->GetLockRecord(level).DepthOfCurrentThread(), 0) << level;
}

TEST_F(SeqPutGetTest, ReservedRangesCollide) {
    const int32_t dev = Open(kDmds[0]);
    const int32_t seq = AddSequence(dev, 2, 2, 0);
    const Bytes data = MakePictures(0, Format(dev), 2, 3);
    const COzmSequenceExt& s = Sequence(dev, seq);
    // A shared reservation of the sequence's first picture (as a queued projection holds it).
    SdramReservationList& list = Device(dev)->GetReservations();
    // A shared reservation covering the sequence's first picture, in the same scaled units the
    // list uses; Add answers 0 on success. An upload into that picture is refused and adds no
    // record of its own.
    ASSERT_EQ(list.Add(0, s.m_nSdramStart * 8, s.m_nUnitsPerPicture * 8, s.m_nUnitsPerPicture * 16, 2), 0u);
    EXPECT_EQ(OzmSeqPut(dev, seq, 0, 1, data.data()), OZM_HS_SEQUENCE_IN_USE);
    EXPECT_EQ(list.Records().size(), 1u); // nothing of the upload left behind
    // The second picture is free; a read-back shares with the projection.
    EXPECT_EQ(OzmSeqPut(dev, seq, 1, 1, data.data()), OZM_OK);
    Bytes back(data.size());
    EXPECT_EQ(OzmSeqGet(dev, seq, 0, 2, back.data()), OZM_OK);
    // With shared uploads the first picture can be written too.
    EXPECT_EQ(OzmSeqControl(dev, seq, OZM_SEQ_SHARED_UPLOAD, 1), OZM_OK);
    // With shared uploads on, the reserved picture can be written. Only the projection's record
    // remains afterwards.
    EXPECT_EQ(OzmSeqPut(dev, seq, 0, 1, data.data()), OZM_OK);
    EXPECT_EQ(list.Records().size(), 1u);
}

TEST_F(SeqPutGetTest, TransferFailures) {
    const int32_t dev = Open(kDmds[0]);
    const int32_t seq = AddSequence(dev, 1, 60, 2);
    const Bytes data = MakePictures(2, Format(dev), 60, 11);
    struct Case {
        const char* name;
        std::function<void(sim::Board&, sim::HighSpeedUnits&)> setUp;
        int32_t result;
    };
    // Wraps a change to the transfer knobs into a set-up that applies it under the board's lock.
    auto knobs = [](auto change) {
        return [change](sim::Board& board, sim::HighSpeedUnits& u) {
            board.locked([&] {
                sim::TransferKnobs k;
                change(k);
                u.transfer.setKnobs(k);
            });
        };
    };
    // Errors, refusals, a completion that never comes, failing sends and failing status reads all
    // end in COMMUNICATION_FAILED. A slow board, or a send that fails only for its default count,
    // still ends in OK.
    const Case cases[] = {
        {"error bit", knobs([](sim::TransferKnobs& k) { k.errorOn = {7}; }), OZM_HS_COMMUNICATION_FAILED},
        {"refused", knobs([](sim::TransferKnobs& k) { k.refuseFrom = 30; }), OZM_HS_COMMUNICATION_FAILED},
        {"last never completes", knobs([](sim::TransferKnobs& k) { k.neverComplete = 60; }),
         OZM_HS_COMMUNICATION_FAILED},
        {"slow board", knobs([](sim::TransferKnobs& k) { k.lag = 48; }), OZM_OK},
        {"send fails, resumes",
         [](sim::Board& board, sim::HighSpeedUnits&) {
             sim::PipeFault f;
             f.kind = sim::PipeFault::Kind::FailAfter;
             f.bytes = 5000;
             f.skip = 3;
             board.setPipeFault(0, f);
         },
         OZM_OK},
        {"send fails",
         [](sim::Board& board, sim::HighSpeedUnits&) {
             sim::PipeFault f;
             f.kind = sim::PipeFault::Kind::FailAfter;
             f.bytes = 0;
             f.times = sim::kForever;
             f.skip = 3;
             board.setPipeFault(0, f);
         },
         OZM_HS_COMMUNICATION_FAILED},
        {"status reads fail",
         [](sim::Board& board, sim::HighSpeedUnits&) {
             board.failRequests(sim::request::kRegisterRead, 1000000, platform::kErrorGenFailure);
         },
         OZM_HS_COMMUNICATION_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp(*BoardAt(0), Units(0));
        const uint64_t start = clock.nowNs();
        EXPECT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), c.result);
        // Time is taken from the test clock. Each case, even one that fails, must return within
        // one second, so no wait is unbounded.
        EXPECT_LT(clock.nowNs() - start, 1'000'000'000ull); // every wait is bounded
        EXPECT_EQ(Reservations(dev), 0u);
        // Clean board again; the next upload works and lands.
        Board([](sim::HighSpeedUnits& u) { u.transfer.setKnobs({}); });
        BoardAt(0)->setPipeFault(0, {});
        BoardAt(0)->failRequests(sim::request::kRegisterRead, 0, 0);
        ASSERT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), OZM_OK);
        Bytes back(data.size());
        ASSERT_EQ(OzmSeqGet(dev, seq, 0, 0, back.data()), OZM_OK);
        EXPECT_TRUE(back == data);
    }
}

TEST_F(SeqPutGetTest, ALostBoard) {
    const int32_t dev = Open(kDmds[0]);
    const int32_t seq = AddSequence(dev, 1, 4, 2);
    const Bytes data = MakePictures(2, Format(dev), 4, 2);
    // With the board gone, both transfers report DEVICE_REMOVED and leave no reservation behind.
    driver->unplug(0);
    EXPECT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), OZM_HS_DEVICE_REMOVED);
    Bytes back(data.size());
    EXPECT_EQ(OzmSeqGet(dev, seq, 0, 0, back.data()), OZM_HS_DEVICE_REMOVED);
    EXPECT_EQ(Reservations(dev), 0u);
}

TEST_F(SeqPutGetTest, AShortReadBackFailsAndTheNextOneWorks) {
    const int32_t dev = Open(kDmds[0]);
    const int32_t seq = AddSequence(dev, 1, 3, 2);
    const Bytes data = MakePictures(2, Format(dev), 3, 4);
    ASSERT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), OZM_OK);
    // From the second read on, pipe 1 delivers nothing: the read-back gives up with the plane incomplete and
    // leaves the unit taken; the next read-back resets it first.
    sim::PipeFault f;
    f.kind = sim::PipeFault::Kind::ZeroSuccess;
    f.times = sim::kForever;
    f.skip = 1;
    BoardAt(0)->setPipeFault(1, f);
    Bytes back(data.size());
    EXPECT_EQ(OzmSeqGet(dev, seq, 0, 0, back.data()), OZM_HS_COMMUNICATION_FAILED);
    // The failed read-back leaves the read-back unit taken. Once the fault is cleared, the next
    // read-back succeeds and delivers the uploaded data.
    EXPECT_FALSE(Device(dev)->IsReadBackFree());
    BoardAt(0)->setPipeFault(1, {});
    EXPECT_EQ(OzmSeqGet(dev, seq, 0, 0, back.data()), OZM_OK);
    EXPECT_TRUE(back == data);
}

TEST_F(SeqPutGetTest, HaltFromAnotherThreadEndsTheUpload) {
    const int32_t dev = Open(kDmds[0]);
    const int32_t seq = AddSequence(dev, 1, 150, 2);
    const Bytes data = MakePictures(2, Format(dev), 150, 6);
    std::promise<int32_t> halted;
    Board([&](sim::HighSpeedUnits& u) {
        // On the fifth completed transfer the hook calls OzmDevHalt on the board's runner thread,
        // while the upload is still in progress. The upload answers TRANSFER_ABORTED and the halt
        // answers OK.
        u.transfer.setCompletionHook(
            5, [&, dev](uint64_t) { halted.set_value(OzmDevHalt(dev)); }, u.runner);
    });
    EXPECT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), OZM_HS_TRANSFER_ABORTED);
    EXPECT_EQ(halted.get_future().get(), OZM_OK);
    EXPECT_EQ(Reservations(dev), 0u);
    EXPECT_EQ(Sequence(dev, seq).m_bUploadRunning, 0);
    // The device was resumed: the next upload works.
    Board([&](sim::HighSpeedUnits& u) { u.transfer.setCompletionHook(0, nullptr, u.runner); });
    ASSERT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), OZM_OK);
    Bytes back(data.size());
    ASSERT_EQ(OzmSeqGet(dev, seq, 0, 0, back.data()), OZM_OK);
    EXPECT_TRUE(back == data);
}

// The measurement the benchmark reads: each stage counts every plane once, also when the sender polls a
// slow board for free tags; a fixed worker count still uploads everything; off, nothing is counted.
TEST_F(SeqPutGetTest, UploadMeasurementCountsEveryPlaneOnce) {
    const int32_t dev = Open(kDmds[0]);
    const int32_t seq = AddSequence(dev, 1, 120, 2);
    const Bytes data = MakePictures(2, Format(dev), 120, 9);
    // A lag makes the sender poll the board for free tags, so any polling that counts a plane
    // twice would show in the totals.
    Board([](sim::HighSpeedUnits& u) {
        sim::TransferKnobs k = u.transfer.knobs();
        k.lag = 48;
        u.transfer.setKnobs(k);
    });
    formatter::CUploadMeasurement& m = formatter::g_UploadMeasurement;
    m.Clear();
    // While the measurement is switched off, an upload counts nothing.
    ASSERT_EQ(OzmSeqPut(dev, seq, 0, 0, data.data()), OZM_OK);
    EXPECT_EQ(m.m_nSendPlanes.load(), 0u);
    EXPECT_EQ(m.m_nLastSendEndNs.load(), 0u);

    for (uint32_t workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        m.Clear();
        m.m_nWorkers = workers;
        m.m_bEnabled = true;
        const int32_t r = OzmSeqPut(dev, seq, 0, 0, data.data());
        // Switched off and reset before the assertion, so a failed upload cannot leave the global
        // measurement on for later tests.
        m.m_bEnabled = false;
        m.m_nWorkers = 0;
        ASSERT_EQ(r, OZM_OK);
        // 120 one-plane pictures: each stage must count exactly 120 planes, whatever the worker
        // count.
        EXPECT_EQ(m.m_nExtractPlanes.load(), 120u);
        EXPECT_EQ(m.m_nEncodePlanes.load(), 120u);
        EXPECT_EQ(m.m_nSendPlanes.load(), 120u);
        EXPECT_NE(m.m_nLastSendEndNs.load(), 0u);
        Bytes back(data.size());
        ASSERT_EQ(OzmSeqGet(dev, seq, 0, 0, back.data()), OZM_OK);
        EXPECT_TRUE(back == data);
    }
}

} // namespace
} // namespace ozm::v42::test
