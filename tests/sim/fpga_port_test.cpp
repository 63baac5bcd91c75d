// FPGA configuration port: design record decoding, DONE, and the design seam.
#include "sim_fixture.h"

#include <cstring>
#include <string>

#include <ozm/sim/design_record.h>

namespace ozm::sim::test {
namespace {

// crc32 gives the standard check value for the nine ASCII digits. Passing a running value as the
// second argument continues the CRC across pieces.
TEST(DesignRecord, LayoutAndChecksum) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32(check), 0xCBF43926u);
    EXPECT_EQ(crc32(std::span(check).subspan(4), crc32(std::span(check).first(4))), 0xCBF43926u);

    // The layout checked below is: sync bytes, the 8-byte tag, then the id and payload length as
    // big-endian 32-bit words, the payload, and a big-endian CRC at the end.
    const auto r = makeDesignRecord(2, 5, 77);
    ASSERT_EQ(r.size(), kDesignRecordOverhead + 5);
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 4), (std::vector<uint8_t>{0xAA, 0x99, 0x55, 0x66}));
    EXPECT_EQ(std::string(r.begin() + 4, r.begin() + 12), "OZMSIMD1");
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 12, r.begin() + 20), (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 5}));
    // The CRC covers 21 bytes from offset 4: the tag, the id, the length and the 5 payload bytes.
    const uint32_t crc = crc32(std::span(r).subspan(4, 16 + 5));
    EXPECT_EQ(std::vector<uint8_t>(r.end() - 4, r.end()),
              (std::vector<uint8_t>{uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)}));
    // The same arguments always rebuild the same bytes, while a different third argument gives a
    // different record.
    EXPECT_EQ(makeDesignRecord(2, 5, 77), r);
    EXPECT_NE(makeDesignRecord(2, 5, 78), r);
}

// reverseBits mirrors bit order within a byte. For example, 0x12 = 00010010 becomes 01001000 =
// 0x48.
TEST(DesignRecord, BitReversal) {
    EXPECT_EQ(reverseBits(uint8_t(0x01)), 0x80);
    EXPECT_EQ(reverseBits(uint8_t(0xAA)), 0x55);
    EXPECT_EQ(reverseBits(uint8_t(0x99)), 0x99);
    EXPECT_EQ(reverseBits(uint8_t(0x12)), 0x48);
    EXPECT_EQ(reverseBits(uint8_t(0xF0)), 0x0F);
}

// Fixture whose helpers build a loader-style image, send it after BEGIN in blocks, and ask the
// board whether DONE is high.
class FpgaPort : public SimFixture {
protected:
    // What a loader sends: a file header, 32 bytes of 0xFF, the record, 0xFF padding; bit-reversed.
    static std::vector<uint8_t> image(const std::vector<uint8_t>& record, size_t padding = 300) {
        // The header goes through the port like every other byte; the record is found later by its
        // sync bytes.
        std::vector<uint8_t> plain = {0x00, 0x09, 0x0F, 0xF0, 'a', 0x00, 0x05, 'd', 'e', 's', 'i', 'g', 'n'};
        plain.insert(plain.end(), 32, 0xFF);
        plain.insert(plain.end(), record.begin(), record.end());
        plain.insert(plain.end(), padding, 0xFF);
        return plain;
    }
    bool write(std::span<const uint8_t> bytes) {
        // The input is the 32-bit byte count followed by the bytes themselves.
        return send(request::kFpgaWrite, In().u32(uint32_t(bytes.size())).bytes({bytes.begin(), bytes.end()})).ok;
    }
    // BEGIN, then the plain bytes bit-reversed in blocks of `block` bytes.
    void load(const std::vector<uint8_t>& plain, size_t block = 4096) {
        // BEGIN restarts the port, so each load starts a fresh stream and bumps beginCount.
        ASSERT_TRUE(send(request::kFpgaBeginConfig, {}, 1).ok);
        // The port expects bit-reversed bytes, so the plain image is reversed before it is split.
        const auto wire = reverseBits(plain);
        // The last block is the remainder. For example, 10000 bytes in blocks of 4096 go out as
        // 4096, 4096 and 1808.
        for (size_t at = 0; at < wire.size(); at += block)
            ASSERT_TRUE(write(std::span(wire).subspan(at, std::min(block, wire.size() - at))));
    }
    // The first byte of the check-done reply is 0 when DONE is high.
    bool doneByRequest() { return send(request::kFpgaCheckDone, {}, 1).out[0] == 0; }
};

TEST_F(FpgaPort, AcceptsAGoodRecordInBlocksOfAnySize) {
    const auto plain = image(makeDesignRecord(kHighSpeedDesignId, 1000, 5));
    // Every block size, from 1 byte to the whole image, must load. Each load issues its own BEGIN,
    // so the five loads count five.
    for (size_t block : {size_t(1), size_t(3), size_t(17), size_t(4096), plain.size()}) {
        SCOPED_TRACE(block);
        load(plain, block);
        EXPECT_TRUE(doneByRequest());
        EXPECT_EQ(board->runningDesignId(), kHighSpeedDesignId);
        const auto obs = board->fpga();
        EXPECT_EQ(obs.stream, plain); // de-reversed, header and padding included
        EXPECT_EQ(obs.record, RecordState::Accepted);
        // The last write is (size-1)%block+1. For example, size 10 with block 4 gives 2, and size
        // 8 with block 4 gives a full 4.
        EXPECT_EQ(obs.writeSizes.back(), (plain.size() - 1) % block + 1);
    }
    EXPECT_EQ(board->fpga().beginCount, 5u);
}

TEST_F(FpgaPort, RejectedRecordsLeaveDoneLow) {
    auto badCrc = makeDesignRecord(kHighSpeedDesignId, 64, 1);
    // Offset 30 lies inside the 64-byte payload, which starts at offset 20, so flipping one bit
    // there must fail the CRC.
    badCrc[30] ^= 0x01;
    auto badTrailer = makeDesignRecord(kHighSpeedDesignId, 64, 1);
    badTrailer.back() ^= 0x80;
    auto tooLong = makeDesignRecord(kHighSpeedDesignId, 0, 1);
    // Bytes 16-19, the length, are rewritten big-endian to 0x01000001, one byte over 16 MiB, with
    // no payload behind it.
    tooLong[16] = 0x01;
    tooLong[17] = 0x00;
    tooLong[18] = 0x00;
    tooLong[19] = 0x01; // 16 MiB + 1
    // An unknown id still passes the record checks but DONE stays low. Unreversed bytes never
    // match the sync, and a record cut short stays Receiving.
    struct Case {
        const char* name;
        std::vector<uint8_t> plain;
        bool reverse;
        RecordState state;
    } cases[] = {
        {"bad CRC in payload", image(badCrc), true, RecordState::BadCrc},
        {"bad CRC trailer", image(badTrailer), true, RecordState::BadCrc},
        {"unknown design id", image(makeDesignRecord(3, 64, 1)), true, RecordState::Accepted},
        {"payload above 16 MiB", image(tooLong), true, RecordState::BadLength},
        {"not bit-reversed", image(makeDesignRecord(kHighSpeedDesignId, 64, 1)), false, RecordState::SearchingSync},
        {"truncated", image(makeDesignRecord(kHighSpeedDesignId, 64, 1), 0), true, RecordState::Receiving},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The truncated case has no padding, so dropping the last byte cuts into the record's CRC.
        if (std::string(c.name) == "truncated")
            c.plain.resize(c.plain.size() - 1);
        ASSERT_TRUE(send(request::kFpgaBeginConfig).ok);
        const auto wire = c.reverse ? reverseBits(c.plain) : c.plain;
        ASSERT_TRUE(write(wire));
        EXPECT_FALSE(doneByRequest());
        EXPECT_EQ(board->fpga().record, c.state);
        // In every rejected case the registers stay offline with the unconfigured status.
        EXPECT_EQ(send(request::kRegisterRead, In{0, 0, 1, 0}, 1).error, status::kFpgaUnconfigured);
    }
}

// The sync bytes are followed by a wrong tag. The search must skip them and find the real record,
// here sent in 7-byte blocks that split it across writes.
TEST_F(FpgaPort, FalseSyncBeforeTheRecordIsSkipped) {
    std::vector<uint8_t> plain = {0xAA, 0x99, 0x55, 0x66, 'N', 'O', 'T', 'A', 'R', 'E', 'C', 'O', 1, 2, 3, 4, 5, 6, 7, 8};
    const auto record = makeDesignRecord(kBasicDesignId, 10, 9);
    plain.insert(plain.end(), record.begin(), record.end());
    load(plain, 7);
    EXPECT_TRUE(doneByRequest());
    EXPECT_EQ(board->runningDesignId(), kBasicDesignId);
}

TEST_F(FpgaPort, BytesAfterTheRecordAreIgnoredUntilTheNextBegin) {
    // Only the first record counts: the second record in the same stream leaves the basic design
    // running.
    auto plain = image(makeDesignRecord(kBasicDesignId, 16, 1));
    const auto second = makeDesignRecord(kHighSpeedDesignId, 16, 1);
    plain.insert(plain.end(), second.begin(), second.end());
    load(plain);
    EXPECT_EQ(board->runningDesignId(), kBasicDesignId);
    // More data after DONE is still accepted.
    const std::vector<uint8_t> tail(100, 0xFF);
    // Writes after DONE succeed and do not lower DONE.
    EXPECT_TRUE(write(tail));
    EXPECT_TRUE(doneByRequest());

    // BEGIN drops the design and the register file; the next record counts again.
    ASSERT_TRUE(send(request::kRegisterWrite, In{0, 1, 1, 0, 0x77}).ok);
    load(image(makeDesignRecord(kHighSpeedDesignId, 16, 1)));
    EXPECT_EQ(board->runningDesignId(), kHighSpeedDesignId);
    EXPECT_EQ(send(request::kRegisterRead, In{0, 1, 1, 0}, 1).out[0], 0); // online again, all zero
}

TEST_F(FpgaPort, BeginDropsDoneAndTheRegisterFile) {
    ASSERT_TRUE(board->preconfigure(kHighSpeedDesignId));
    ASSERT_TRUE(doneByRequest());
    ASSERT_TRUE(send(request::kFpgaBeginConfig).ok);
    EXPECT_FALSE(doneByRequest());
    EXPECT_EQ(send(request::kRegisterRead, In{0, 0, 1, 0}, 1).error, status::kFpgaUnconfigured);
    // BEGIN also resets the running design id to 0.
    EXPECT_EQ(board->runningDesignId(), 0u);
}

TEST_F(FpgaPort, DoneRisesAfterTheDelayOnTheSharedClock) {
    // The delay runs on the fixture's shared clock. At 39 ms DONE is still low and registers are
    // offline; at 40 ms both come up.
    board->setDoneDelayMs(40);
    load(image(makeDesignRecord(kHighSpeedDesignId, 16, 1)));
    EXPECT_FALSE(doneByRequest());
    clock.advanceMs(39);
    EXPECT_FALSE(doneByRequest());
    EXPECT_EQ(send(request::kRegisterRead, In{0, 0, 1, 0}, 1).error, status::kFpgaUnconfigured);
    clock.advanceMs(1);
    EXPECT_TRUE(doneByRequest());
    EXPECT_TRUE(send(request::kRegisterRead, In{0, 0, 1, 0}, 1).ok);
}

TEST_F(FpgaPort, NeverDoneKnob) {
    board->setNeverDone(true);
    load(image(makeDesignRecord(kHighSpeedDesignId, 16, 1)));
    // The record passes every check, yet DONE never rises.
    EXPECT_EQ(board->fpga().record, RecordState::Accepted);
    EXPECT_FALSE(doneByRequest());
}

TEST_F(FpgaPort, FailsTheChosenWriteOnce) {
    // Only the second write fails with the given code; the third write succeeds again.
    board->failFpgaWrite(2, platform::kErrorGenFailure);
    ASSERT_TRUE(send(request::kFpgaBeginConfig).ok);
    const std::vector<uint8_t> block(10, 0xFF);
    EXPECT_TRUE(write(block));
    Reply r = send(request::kFpgaWrite, In().u32(10).bytes(block));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, platform::kErrorGenFailure);
    EXPECT_TRUE(write(block));
    const auto obs = board->fpga();
    // The failed write still counts in writeCount and writeSizes, but its bytes are not added to
    // the stream.
    EXPECT_EQ(obs.writeCount, 3u);
    EXPECT_EQ(obs.writeSizes, (std::vector<uint32_t>{10, 10, 10}));
    EXPECT_EQ(obs.stream.size(), 20u); // the failed block was not taken
}

// A design registered for one board receives register traffic, pipe data, pipe resets and control bytes.
class RecordingDesign : public Design {
public:
    // Holds a reference to the board so that pipe data can be answered on pipe 1; the board must
    // outlive the design.
    explicit RecordingDesign(Board& board) : m_board(board) {}
    uint32_t id() const override { return 9; }
    // Answers each byte with its own address. For example, 3 bytes from address 10 read 10, 11,
    // 12.
    void readRegisters(uint8_t address, std::span<uint8_t> out) override {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = uint8_t(address + i);
    }
    void writeRegisters(uint8_t address, std::span<const uint8_t> in) override {
        // Logs "address:length" for each register write. writes keeps one space-terminated token
        // per call, in call order.
        writes += std::to_string(address) + ":" + std::to_string(in.size()) + " ";
    }
    void pipeData(uint32_t pipe, std::span<const uint8_t> data) override {
        writes += "p" + std::to_string(pipe) + ":" + std::to_string(data.size()) + " ";
        // A read-back unit answers on pipe 1.
        m_board.pushPipe1Locked(data);
    }
    void pipeReset(uint32_t pipe) override { writes += "r" + std::to_string(pipe) + " "; }
    void controlByte(uint8_t v) override { writes += "c" + std::to_string(v) + " "; }
    std::string writes;

private:
    Board& m_board;
};

TEST_F(FpgaPort, DesignSeamRoutesRegistersAndPipes) {
    RecordingDesign* design = nullptr;
    // The factory registered for id 9 on this board runs when a record with id 9 is accepted.
    // design keeps a raw pointer to the instance the board owns.
    board->setDesignFactory(9, [&design](Board& b) {
        auto d = std::make_unique<RecordingDesign>(b);
        design = d.get();
        return d;
    });
    load(image(makeDesignRecord(9, 8, 1)));
    ASSERT_NE(design, nullptr);
    EXPECT_EQ(board->runningDesignId(), 9u);
    EXPECT_EQ(send(request::kRegisterRead, In{0, 10, 3, 0}, 3).out, (std::vector<uint8_t>{10, 11, 12}));
    ASSERT_TRUE(send(request::kRegisterWrite, In{0, 4, 2, 0, 1, 1}).ok);
    uint32_t n = 0;
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(platform::deviceIoControl(handle(), request::kBulkWrite, In().u32(2).get().data(), 4,
                                          const_cast<uint8_t*>(data), 5, &n));
    ASSERT_TRUE(send(request::kPipeControl, In().u32(2).u32(0)).ok);
    ASSERT_TRUE(send(request::kSetControlByte, In{21}).ok);
    EXPECT_EQ(design->writes, "4:2 p2:5 r2 c21 ");
    // The 5 bytes sent on pipe 2 were echoed to pipe 1 and read back.
    EXPECT_EQ(send(request::kBulkRead, In().u32(1), 8).returned, 5u);
    // Unknown to every other board.
    auto other = driver->plug(1);
    // Factories are registered per board. Board 1 has none for id 9, so preconfigure fails there.
    EXPECT_FALSE(other->preconfigure(9));
}

} // namespace
} // namespace ozm::sim::test
