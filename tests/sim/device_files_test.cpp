// Device namespace, sharing rule, unplug / replug / power cycle and concurrent requests.
#include "sim_fixture.h"

#include <thread>

#include <ozm/platform/debug.h>
#include <ozm/sim/design_record.h>

namespace ozm::sim::test {
namespace {

using platform::kInvalidHandle;

// Uses SimFixture as it is, with board 0 plugged in and the driver and request helpers available.
class DeviceFiles : public SimFixture {};

TEST_F(DeviceFiles, PathsOutsideTheNamespaceAreNotFound) {
    // Indexes 7 and 99 are plugged. Only the exact form \\.\Qz2Usb-N opens, with N plugged, no
    // leading zero, no sign and nothing after it.
    driver->plug(99);
    driver->plug(7);
    struct Case {
        const wchar_t* path;
        bool opens;
    } cases[] = {
        {L"\\\\.\\Qz2Usb-0", true},   {L"\\\\.\\Qz2Usb-7", true},   {L"\\\\.\\Qz2Usb-99", true},
        {L"\\\\.\\Qz2Usb-100", false}, {L"\\\\.\\Qz2Usb-07", false}, {L"\\\\.\\Qz2Usb-", false},
        {L"\\\\.\\Qz2Usb--1", false},  {L"\\\\.\\Qz2Usb-1", false},  {L"\\\\.\\Other-0", false},
        {L"Qz2Usb-0", false},          {L"\\\\.\\Qz2Usb-0 ", false},
    };
    for (const auto& c : cases) {
        platform::setLastError(0);
        platform::Handle h = platform::createFile(c.path, kReadOnly, 0);
        // The failing path is printed, narrowed from wide characters, so the case is identified.
        EXPECT_EQ(h != kInvalidHandle, c.opens) << platform::narrowFromWide(c.path);
        if (h != kInvalidHandle) {
            platform::closeHandle(h);
        } else {
            // Every refused path must fail with file-not-found rather than some other error.
            EXPECT_EQ(platform::getLastError(), platform::kErrorFileNotFound) << platform::narrowFromWide(c.path);
        }
    }
}

// The sharing table: first open, second open, sharing mode -> result of the second open.
TEST_F(DeviceFiles, SharingRule) {
    // OneWriter refuses only a second writer. WriterExcludesAll also refuses a reader while a
    // writer is open, but a writer may still follow a reader.
    struct Case {
        uint32_t first, second;
        SharingMode mode;
        uint32_t error; // 0: the second open succeeds
    } cases[] = {
        {kReadOnly, kReadOnly, SharingMode::OneWriter, 0},
        {kReadOnly, kReadWrite, SharingMode::OneWriter, 0},
        {kReadWrite, kReadWrite, SharingMode::OneWriter, platform::kErrorSharingViolation},
        {kReadWrite, kReadOnly, SharingMode::OneWriter, 0},
        {kReadOnly, kReadOnly, SharingMode::WriterExcludesAll, 0},
        {kReadOnly, kReadWrite, SharingMode::WriterExcludesAll, 0},
        {kReadWrite, kReadWrite, SharingMode::WriterExcludesAll, platform::kErrorSharingViolation},
        {kReadWrite, kReadOnly, SharingMode::WriterExcludesAll, platform::kErrorSharingViolation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second << " mode "
                                        << int(c.mode));
        // The mode is set before both opens. Each case closes its handles and expects openFiles to
        // be back at 0, so no case leaks into the next.
        board->setSharingMode(c.mode);
        platform::Handle a = open(0, c.first);
        ASSERT_NE(a, kInvalidHandle);
        platform::setLastError(0);
        platform::Handle b = open(0, c.second);
        EXPECT_EQ(b != kInvalidHandle, c.error == 0);
        if (c.error) {
            EXPECT_EQ(platform::getLastError(), c.error);
        }
        close(a);
        if (b != kInvalidHandle)
            close(b);
        EXPECT_EQ(board->openFiles(), 0u);
    }
}

// A writer opens next to an open reader. A second writer is refused until the first writer closes.
TEST_F(DeviceFiles, ClosingTheWriterFreesTheSlot) {
    platform::Handle reader = open(0, kReadOnly);
    platform::Handle writer = open(0, kReadWrite);
    ASSERT_NE(writer, kInvalidHandle);
    EXPECT_EQ(open(0, kReadWrite), kInvalidHandle);
    close(writer);
    EXPECT_NE(open(0, kReadWrite), kInvalidHandle);
    EXPECT_NE(reader, kInvalidHandle);
}

// Requests are not checked against the handle's access mode: the addressed read, GPIO set and
// configuration begin all succeed read-only.
TEST_F(DeviceFiles, EveryRequestIsAcceptedOnAReadOnlyHandle) {
    platform::Handle h = open(0, kReadOnly);
    EXPECT_TRUE(io(h, request::kAddressedRead, In().u16(0).u16(32).u16(0), 32).ok);
    EXPECT_TRUE(io(h, request::kGpioSet, In{5, 1}, 0).ok);
    EXPECT_TRUE(io(h, request::kFpgaBeginConfig, {}, 1).ok);
}

TEST_F(DeviceFiles, UnplugRemovesThePathAndKillsOldHandles) {
    platform::Handle h = handle();
    ASSERT_NE(h, kInvalidHandle);
    // unplug returns the board it removed, which is the fixture's own board.
    auto unplugged = driver->unplug(0);
    EXPECT_EQ(unplugged, board);

    platform::setLastError(0);
    EXPECT_EQ(open(0, kReadOnly), kInvalidHandle);
    EXPECT_EQ(platform::getLastError(), platform::kErrorFileNotFound);

    // Presence probe and its fallback must both answer "removed", never 8.
    for (auto [code, in, outSize] : {std::tuple{request::kGetInfo, In().u32(0), 1u},
                                     std::tuple{request::kGpioGetMode, In{0}, 1u},
                                     std::tuple{request::kBulkWrite, In().u32(0), 16u},
                                     std::tuple{request::kDriverVersion, In{}, 8u}}) {
        // The old handle still exists, but every request on it fails with device-removed.
        Reply r = io(h, code, in, outSize);
        EXPECT_FALSE(r.ok) << std::hex << code;
        EXPECT_EQ(r.error, platform::kErrorDeviceRemoved) << std::hex << code;
    }
    // Closing a handle to an unplugged board still succeeds.
    EXPECT_TRUE(platform::closeHandle(h));
}

TEST_F(DeviceFiles, UsbReplugKeepsTheBoardStateButNotTheHandles) {
    ASSERT_TRUE(board->preconfigure(kHighSpeedDesignId));
    // Four bytes written at byte 16 are the board state that the replug must keep.
    ASSERT_TRUE(send(request::kRegisterWrite, In{0, 16, 4, 0, 1, 2, 3, 4}).ok);
    platform::Handle old = handle();

    // replug(0, 5) moves the same board to index 5. The path for index 0 disappears, and old
    // handles report device-removed.
    ASSERT_TRUE(driver->replug(0, 5));
    EXPECT_EQ(io(old, request::kGetInfo, In().u32(0), 1).error, platform::kErrorDeviceRemoved);
    EXPECT_EQ(open(0, kReadOnly), kInvalidHandle);

    // The new connection has its own writer slot; the old writer no longer holds it.
    platform::Handle h = open(5, kReadWrite);
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_TRUE(board->fpgaDone());
    Reply r = io(h, request::kRegisterRead, In{0, 16, 4, 0}, 4);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, (std::vector<uint8_t>{1, 2, 3, 4}));
    // Closing the dead handle does not free the new connection's writer.
    close(old);
    EXPECT_EQ(open(5, kReadWrite), kInvalidHandle);
}

// A power cycle clears configuration, pin modes, stalls, pipe-1 data and the I2C status byte, but
// the EEPROM is kept.
TEST_F(DeviceFiles, PowerCycleLosesConfigurationPinsAndPipeState) {
    ASSERT_TRUE(board->preconfigure(kHighSpeedDesignId));
    ASSERT_TRUE(send(request::kGpioSetMode, In{13, 1}).ok);
    ASSERT_TRUE(send(request::kFpgaBeginConfig).ok);
    const std::vector<uint8_t> user{'A', 'B'};
    board->setEeprom(32, user);
    board->stallPipe(0);
    board->pushPipe1(std::vector<uint8_t>{1, 2, 3});
    // The status byte is set to 0x44 here; the raw read at offset 0 after the power cycle expects
    // 0.
    board->setI2cStatusByte(0x44);
    platform::Handle old = handle();

    ASSERT_TRUE(driver->powerCycle(0));
    EXPECT_EQ(io(old, request::kGetInfo, In().u32(0), 1).error, platform::kErrorDeviceRemoved);
    platform::Handle h = open(0);
    EXPECT_FALSE(board->fpgaDone());
    EXPECT_EQ(board->pinMode(13), 0);
    EXPECT_FALSE(board->pipeStalled(0));
    EXPECT_EQ(board->pipe1Pending(), 0u);
    EXPECT_EQ(io(h, request::kI2cRawRead, In().u8(0).u16(0).u16(1).u8(0), 1).out[0], 0x00);
    // No BEGIN since power-up: configuration data is refused.
    EXPECT_EQ(io(h, request::kFpgaWrite, In().u32(1).u8(0xFF), 0).error, status::kFpgaInitStatus);
    // The EEPROM survives.
    EXPECT_EQ(board->eeprom()[32], 'A');
}

TEST_F(DeviceFiles, SuccessLeavesTheLastErrorUnchanged) {
    // The request succeeds and leaves the preset marker in the last error.
    Reply r = send(request::kGetInfo, In().u32(0), 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, kUntouched);
}

// plug refuses an index already in use, a board plugged elsewhere, and indexes outside 0..99.
// replug refuses a target index that is taken.
TEST_F(DeviceFiles, PlugRefusesTakenIndexesAndBoardsPluggedElsewhere) {
    EXPECT_EQ(driver->plug(0), nullptr);
    EXPECT_EQ(driver->plug(1, board), nullptr);
    EXPECT_EQ(driver->plug(100), nullptr);
    EXPECT_EQ(driver->plug(-1), nullptr);
    EXPECT_NE(driver->plug(1), nullptr);
    EXPECT_EQ(driver->indexes(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(driver->replug(0, 1));
}

// Pipe-0 writes on one thread and register polling on another, through the same handle.
TEST_F(DeviceFiles, TwoThreadsOnOneHandleKeepTheirStreamsAndLastErrors) {
    ASSERT_TRUE(board->preconfigure(kHighSpeedDesignId));
    platform::Handle h = handle();
    // 200 blocks of 512 bytes with a position-dependent pattern, so pipeSink can be compared with
    // the source byte for byte.
    constexpr int kBlocks = 200;
    std::vector<uint8_t> source(kBlocks * 512);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 7 + i / 251);

    bool writerOk = true;
    uint32_t writerLastError = 0;
    std::thread writer([&] {
        platform::setLastError(0);
        const In pipe0 = In().u32(0);
        for (int b = 0; b < kBlocks; ++b) {
            uint32_t n = 0;
            // &= keeps any single failure. Each call must also report that exactly 512 bytes were
            // taken.
            writerOk &= platform::deviceIoControl(h, request::kBulkWrite, pipe0.get().data(), 4,
                                                  source.data() + b * 512, 512, &n) && n == 512;
        }
        // The last error is read on the writer thread. It is kept per thread, so it stays 0
        // despite the failed GPIO request on the main thread.
        writerLastError = platform::getLastError();
    });
    int readFailures = 0;
    for (int i = 0; i < kBlocks; ++i) {
        // Each pass writes i to byte 8 and reads it back, which checks that pipe writes
        // interleaved on the same handle do not disturb registers.
        if (!io(h, request::kRegisterWrite, In{0, 8, 1, 0, uint8_t(i)}, 0).ok)
            ++readFailures;
        Reply r = io(h, request::kRegisterRead, In{0, 8, 1, 0}, 1);
        if (!r.ok || r.out[0] != uint8_t(i))
            ++readFailures;
    }
    // A failure on this thread does not touch the writer's last error.
    EXPECT_EQ(io(h, request::kGpioSet, In{24, 0}, 0).error, status::kInvalidGpioPin);
    writer.join();
    EXPECT_TRUE(writerOk);
    EXPECT_EQ(writerLastError, 0u);
    EXPECT_EQ(readFailures, 0);
    // All 200 blocks must arrive on pipe 0 in order.
    EXPECT_EQ(board->pipeSink(0), source);
}

} // namespace
} // namespace ozm::sim::test
