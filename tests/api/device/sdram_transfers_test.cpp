// SDRAM transfers against the simulated board: pictures into planes of every line format, containers,
// tags and their status, the SDRAM contents, and the read-back that turns them into pictures again.
#include "realtime_fixture.h"

#include <ozm/sim/requests.h>

#include <map>
#include <random>

#include "formatter/bit_plane_kernels.h"
#include "formatter/line_formats.h"
#include "formatter/transfer_container.h"

namespace ozm::v42::test {
namespace {

using Bytes = std::vector<uint8_t>;

class SdramTransfers : public RealtimeTest {
protected:
    void SetUp() override {
        Plug();
        ASSERT_EQ(Bring(device), 0u);
    }

    // A container of `plane` with the transfer header of the given geometry.
    Bytes Container(const Bytes& plane, uint32_t address, uint32_t wpl, int32_t step, uint32_t lines) {
        Bytes c(formatter::TransferStreamCapacity(plane.size()));
        uint64_t bits = c.size() * 8;
        EXPECT_TRUE(formatter::EncodeTransferStream(plane.data(), plane.size(), c.data(), &bits));
        c.resize((bits + 7) / 8);
        auto* header = reinterpret_cast<SdramTransferHeader*>(c.data());
        EXPECT_EQ(BuildSdramTransferHeader(header, plane.size(), address, wpl - 1, step, lines - 1), 0u);
        return c;
    }

    // Sends with the sender's tag flow: on a full queue read the status, reset a refusing board, send once
    // more. Every status read classifies the transfers still in flight.
    uint32_t Send(const Bytes& container, int plane) {
        uint32_t tag = 0;
        uint32_t r = device.SendSdramTransfer(container.data(), uint32_t(container.size()), &tag);
        if (r == OZM_ERR_QUEUE_FULL) {
            Status();
            r = device.SendSdramTransfer(container.data(), uint32_t(container.size()), &tag);
        }
        if (r == 0)
            inFlight.emplace_back(plane, int32_t(tag));
        return r;
    }
    void Status() {
        formatter::CTransferWindow w;
        ASSERT_EQ(device.ReadTransferStatus(&w), 0u);
        std::erase_if(inFlight, [&](const std::pair<int, int32_t>& t) {
            const formatter::TransferClass c = w.Classify(t.second);
            if (c == formatter::TRANSFER_PENDING)
                return false;
            result[t.first] = c;
            return true;
        });
    }
    // Status reads until nothing is in flight (a lagging board completes one container per read).
    void Drain() {
        for (int i = 0; i < 200 && !inFlight.empty(); ++i)
            Status();
        EXPECT_TRUE(inFlight.empty());
    }
    Bytes ReadBack(uint32_t address, uint32_t units) {
        Bytes b(size_t{units} * 64);
        EXPECT_EQ(device.ReadBack(address, units, b.data()), 0u);
        return b;
    }

    RealtimeDevice device;
    std::vector<std::pair<int, int32_t>> inFlight;
    std::map<int, formatter::TransferClass> result;
};

Bytes Plane(int kind, size_t n, uint32_t seed) {
    Bytes v(n, 0);
    if (kind == 1) {
        std::mt19937 rng(seed);
        for (auto& b : v)
            b = uint8_t(rng());
    } else if (kind == 2) {
        for (size_t i = 0; i < n; ++i)
            v[i] = uint8_t(i / 256 + seed);
    }
    return v;
}

Bytes ReverseRows(const Bytes& plane, size_t rowBytes) {
    Bytes out(plane.size());
    const size_t rows = plane.size() / rowBytes;
    for (size_t r = 0; r < rows; ++r)
        std::copy_n(plane.begin() + r * rowBytes, rowBytes, out.begin() + (rows - 1 - r) * rowBytes);
    return out;
}

TEST_F(SdramTransfers, PicturesOfEveryLineFormatRoundTripThroughTheBoard) {
    constexpr int kRows = 48;
    uint32_t address = 0;
    for (int lf = 0; lf < formatter::LINE_FORMAT_COUNT; ++lf) {
        SCOPED_TRACE(lf);
        const int width = formatter::PlanePixelsPerRow(lf);
        const uint32_t rowBytes = uint32_t(formatter::PlaneBytesPerRow(lf));
        const uint32_t wpl = rowBytes / 64;
        std::mt19937 rng(lf);
        Bytes picture(size_t(width) * kRows);
        for (auto& p : picture)
            p = uint8_t(rng());
        const uint32_t units = wpl * kRows;
        for (int bit = 0; bit < 8; ++bit) {
            Bytes plane(size_t(rowBytes) * kRows);
            formatter::ExtractPlane8(picture.data(), plane.data(), bit, lf, kRows);
            const bool bottomUp = bit % 2 == 1;
            const uint32_t start = bottomUp ? address + (kRows - 1) * wpl : address;
            const int32_t step = bottomUp ? 1 - 2 * int32_t(wpl) : 1;
            ASSERT_EQ(Send(Container(plane, start, wpl, step, kRows), lf * 8 + bit), 0u);
            const Bytes stored =
                Units([&](sim::HighSpeedUnits& u) { return u.sdram.read(address, plane.size()); });
            EXPECT_EQ(stored, bottomUp ? ReverseRows(plane, rowBytes) : plane);
            address += units;
        }
        // Read back and put the planes together again.
        Bytes again(picture.size(), 0);
        for (int bit = 0; bit < 8; ++bit) {
            Bytes plane = ReadBack(address - (8 - bit) * units, units);
            if (bit % 2 == 1)
                plane = ReverseRows(plane, rowBytes);
            formatter::InsertPlane8(plane.data(), again.data(), bit, lf, kRows);
        }
        EXPECT_EQ(again, picture);
    }
    Drain();
    for (const auto& [plane, c] : result)
        EXPECT_EQ(c, formatter::TRANSFER_DONE) << plane;
}

TEST_F(SdramTransfers, HundredTwentyPlanesDoneThenLaggingThenOneFailed) {
    constexpr uint32_t kUnits = 4320; // 1080p plane: 4 units x 1080 rows
    const uint32_t planeBytes = kUnits * 64;
    struct Run {
        const char* name;
        uint32_t lag;
        uint64_t errorOn;
    };
    for (const Run& run : {Run{"immediate", 0, 0}, Run{"lag 20", 20, 0}, Run{"error on 57", 0, 57}}) {
        SCOPED_TRACE(run.name);
        Units([&](sim::HighSpeedUnits& u) {
            sim::TransferKnobs k;
            k.lag = run.lag;
            if (run.errorOn)
                k.errorOn = {run.errorOn};
            u.transfer.setKnobs(k);
        });
        ASSERT_EQ(device.ResetTransferTags(), 0u); // as every upload starts
        result.clear();
        std::vector<Bytes> planes;
        for (int i = 0; i < 120; ++i) {
            planes.push_back(Plane(i % 3, planeBytes, uint32_t(i)));
            const bool bottomUp = i % 2 == 1;
            const uint32_t address = uint32_t(i) * kUnits;
            ASSERT_EQ(Send(Container(planes.back(), bottomUp ? address + 4316 : address, 4, bottomUp ? -7 : 1,
                                     1080),
                           i),
                      0u)
                << i;
        }
        Drain();
        ASSERT_EQ(result.size(), 120u);
        for (int i = 0; i < 120; ++i) {
            const bool failed = run.errorOn && uint64_t(i) + 1 == run.errorOn;
            EXPECT_EQ(result[i], failed ? formatter::TRANSFER_FAILED : formatter::TRANSFER_DONE) << i;
        }
        for (int i = 0; i < 120; i += 7) {
            const Bytes back = ReadBack(uint32_t(i) * kUnits, kUnits);
            EXPECT_EQ(back, i % 2 == 1 ? ReverseRows(planes[size_t(i)], 256) : planes[size_t(i)]) << i;
        }
    }
}

TEST_F(SdramTransfers, TagCountersAndWindow) {
    const Bytes c = Container(Bytes(64, 1), 0, 1, 1, 1);
    Units([](sim::HighSpeedUnits& u) {
        sim::TransferKnobs k;
        k.lag = 48; // nothing completes without status reads
        u.transfer.setKnobs(k);
    });
    ASSERT_EQ(device.ResetTransferTags(), 0u);
    const uint8_t g = TransferTagGeneration(device.GetNextTag());
    for (uint8_t n = 0; n < 49; ++n) {
        uint32_t tag = 0xFF;
        ASSERT_EQ(device.SendSdramTransfer(c.data(), uint32_t(c.size()), &tag), 0u);
        EXPECT_EQ(tag, MakeTransferTag(g, n));
    }
    const size_t sent = board->countRequests(sim::request::kBulkWrite);
    uint32_t tag = 0xFF;
    EXPECT_EQ(device.SendSdramTransfer(c.data(), uint32_t(c.size()), &tag), OZM_ERR_QUEUE_FULL);
    EXPECT_EQ(tag, 0xFFu);
    EXPECT_EQ(board->countRequests(sim::request::kBulkWrite), sent);
    // The board completes up to number 10 (pending 48 -> the reads complete 0, 1, ... one by one).
    formatter::CTransferWindow w;
    for (int i = 0; i < 10; ++i) // number 0 completed with the 49th send
        ASSERT_EQ(device.ReadTransferStatus(&w), 0u);
    EXPECT_EQ(device.GetCompletionWindow(), MakeTransferTag(uint8_t(g + 1), 10));
    EXPECT_EQ(w.Classify(MakeTransferTag(g, 10)), formatter::TRANSFER_DONE);
    EXPECT_EQ(w.Classify(MakeTransferTag(g, 11)), formatter::TRANSFER_PENDING);
    // Number 49 of g and 0-9 of g + 1 may go.
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(device.SendSdramTransfer(c.data(), uint32_t(c.size()), &tag), 0u) << i;
    EXPECT_EQ(tag, MakeTransferTag(uint8_t(g + 1), 9));
    EXPECT_EQ(device.SendSdramTransfer(c.data(), uint32_t(c.size()), &tag), OZM_ERR_QUEUE_FULL);

    // A zero byte count is refused without using a tag; a halted device uses its tag and sends nothing.
    ASSERT_EQ(device.ResetTransferTags(), 0u);
    const uint8_t next = device.GetNextTag();
    EXPECT_EQ(device.SendSdramTransfer(c.data(), 0, &tag), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(device.GetNextTag(), next);
    device.Halt();
    const size_t before = board->countRequests(sim::request::kBulkWrite);
    EXPECT_EQ(device.SendSdramTransfer(c.data(), uint32_t(c.size()), &tag), OZM_ERR_HALTED);
    EXPECT_EQ(tag, next);
    EXPECT_EQ(board->countRequests(sim::request::kBulkWrite), before);
    device.Resume();

    // A board whose status register cannot be read, while it is still present.
    knobs->r19ReadFails = true;
    EXPECT_EQ(device.ReadTransferStatus(&w), OZM_ERR_RECONNECTED);
}

TEST_F(SdramTransfers, ReadBackCases) {
    Bytes buffer(64 * 4);
    // 0 units touches nothing.
    const size_t writes = board->countRequests(sim::request::kRegisterWrite);
    EXPECT_EQ(device.ReadBack(0, 0, buffer.data()), 0u);
    EXPECT_EQ(board->countRequests(sim::request::kRegisterWrite), writes);
    EXPECT_EQ(device.ReadBack(0, 65536, buffer.data()), OZM_ERR_INVALID_ARGUMENT);

    // The running total wraps past 65535.
    Bytes big(size_t{60000} * 64);
    EXPECT_EQ(device.ReadBack(0, 60000, big.data()), 0u);
    EXPECT_EQ(device.ReadBack(0, 10000, big.data()), 0u);
    EXPECT_EQ(device.Register(15) >> 32 & 0xFFFF, (70000u - 65536u));
    EXPECT_TRUE(device.IsReadBackFree());

    // A short read: the unit stays taken until the reset, and a second caller is refused.
    Units([](sim::HighSpeedUnits& u) { u.readback.shortenNext(64); });
    EXPECT_EQ(device.ReadBack(0, 4, buffer.data()), OZM_ERR_RECONNECTED);
    EXPECT_FALSE(device.IsReadBackFree());
    EXPECT_EQ(device.ReadBack(0, 4, buffer.data()), OZM_ERR_RANGE_IN_USE);
    EXPECT_EQ(device.ResetReadBack(), 0u);
    EXPECT_TRUE(device.IsReadBackFree());
    EXPECT_EQ(device.ReadBack(0, 4, buffer.data()), 0u);
    Units([](sim::HighSpeedUnits& u) { EXPECT_GE(u.readback.syncSequences(), 2u); });

    // Old USB firmware has no read-back.
    driver->unplug(0);
    Plug(0, 50001); // the fixture's device still holds the lock of the first board's serial
    auto facts = board->driverFacts();
    facts.firmwareDate = FatDate(2007, 5, 13);
    board->setDriverFacts(facts);
    RealtimeDevice old;
    EXPECT_EQ(Bring(old), OZM_ERR_UPDATE_REQUIRED);
    EXPECT_EQ(old.ReadBack(0, 4, buffer.data()), OZM_ERR_UPDATE_REQUIRED);
}

} // namespace
} // namespace ozm::v42::test
