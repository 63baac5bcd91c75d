// QZ2USB against the board simulator, as the board connection uses it.
#include "transport/bulk_transfer.h"
#include "transport/driver_status.h"
#include "transport/qz2usb.h"

#include <gtest/gtest.h>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/sim/design_record.h>
#include <ozm/sim/pipe_driver.h>

#include <functional>

namespace {

using namespace ozm::transport;
namespace pf = ozm::platform;
namespace sim = ozm::sim;

// Access masks passed to open: both high bits ask for read and write, which only one handle per
// board may hold, and the top bit alone asks for read only, which any number of handles may share
// with that writer.
constexpr uint32_t kReadWrite = 0xC0000000u;
constexpr uint32_t kRead = 0x80000000u;
// Names the board the fixture plugs at index 3.
const wchar_t* const kPath = L"\\\\.\\Qz2Usb-3";

// Passes every open and request to the simulator, calling a hook before each request. It arms a
// simulator knob at a chosen request, for faults that must hit the n-th request of one call.
class HookedDriver : public pf::DeviceDriver {
public:
    // Each open and each request goes to the simulator, so the board's request log and its faults
    // behave as with the plain simulator driver.
    explicit HookedDriver(std::shared_ptr<sim::PipeDriver> inner) : m_inner(std::move(inner)) {}
    // Called with the control code of every request before it is forwarded, with no hook set
    // meaning plain pass-through. Each file reads it through its driver at request time, so a test
    // can set or clear it between calls.
    std::function<void(uint32_t code)> hook;

    std::shared_ptr<pf::DeviceFile> open(std::wstring_view path, uint32_t access, uint32_t share,
                                         uint32_t& error) override {
        // A failed open returns null and leaves the error as the simulator set it. Only successful
        // opens are wrapped.
        auto file = m_inner->open(path, access, share, error);
        return file ? std::make_shared<File>(this, std::move(file)) : nullptr;
    }

private:
    struct File : pf::DeviceFile {
        File(HookedDriver* d, std::shared_ptr<pf::DeviceFile> f) : driver(d), inner(std::move(f)) {}
        pf::IoResult control(uint32_t code, const void* in, uint32_t inSize, void* out,
                             uint32_t outSize) override {
            // The hook runs before forwarding, so a knob it arms on the board already applies to
            // the request that triggered it.
            if (driver->hook)
                driver->hook(code);
            return inner->control(code, in, inSize, out, outSize);
        }
        void close() override { inner->close(); }
        // A raw pointer back to the driver: the driver must outlive every file it opened. The
        // fixture keeps it alive for the whole test.
        HookedDriver* driver;
        std::shared_ptr<pf::DeviceFile> inner;
    };
    std::shared_ptr<sim::PipeDriver> m_inner;
};

class SimEndToEnd : public ::testing::Test {
protected:
    // Members are initialised first, in declaration order: the virtual clock is installed, then
    // the simulator, then the hook wrapper. The board is plugged before the wrapper becomes the
    // process driver, so the first open already finds it.
    SimEndToEnd() {
        board = simDriver->plug(3);
        // The driver that was installed before is kept so that the destructor can put it back and
        // the next test starts unchanged.
        previous = pf::setDeviceDriver(hooked);
    }
    ~SimEndToEnd() override { pf::setDeviceDriver(previous); }

    // Counts logged requests with the given code at index `from` or later. Passing the log size
    // taken before a step counts only the requests that step caused.
    size_t count(uint32_t code, size_t from = 0) const {
        auto log = board->requestLog();
        size_t n = 0;
        for (size_t i = from; i < log.size(); ++i)
            n += log[i].code == code;
        return n;
    }

    pf::VirtualClock clock;
    pf::ScopedClock scopedClock{clock};
    std::shared_ptr<sim::PipeDriver> simDriver = std::make_shared<sim::PipeDriver>();
    std::shared_ptr<HookedDriver> hooked = std::make_shared<HookedDriver>(simDriver);
    std::shared_ptr<pf::DeviceDriver> previous;
    std::shared_ptr<sim::Board> board;
};

// Walks one board through the steps a connection takes, in order: each step relies on the state
// the one before it left.
TEST_F(SimEndToEnd, BoardLifeThroughQz2Usb) {
    pf::DebugCapture capture;
    auto usb = std::make_unique<QZ2USB>();

    // 1. Open: probe pipe control, probe raw I2C, read the identity.
    ASSERT_TRUE(usb->Open(kPath, kReadWrite));
    {
        auto log = board->requestLog();
        // Open sends exactly three requests and nothing more.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0].code, IOCTL_QZ2USB_PIPE_CONTROL);
        EXPECT_TRUE(log[0].input.empty());
        // The pipe-control probe goes out with no input and is answered with insufficient buffer,
        // yet the open succeeds and extended pipe control is reported afterwards.
        EXPECT_EQ(log[0].error, pf::kErrorInsufficientBuffer);
        EXPECT_EQ(log[1].code, IOCTL_QZ2USB_I2C_RAW_READ);
        EXPECT_EQ(log[1].outSize, 1u);
        EXPECT_EQ(log[2].code, IOCTL_QZ2USB_GET_INFO);
        // The identity request carries one little-endian 32-bit word of value 2.
        EXPECT_EQ(log[2].input, (std::vector<uint8_t>{2, 0, 0, 0}));
    }
    EXPECT_EQ(usb->GetHardwareId(), 0x0402);
    EXPECT_EQ(usb->GetSerialNumber(), 50000);
    EXPECT_TRUE(usb->HasExtendedPipeControl());
    EXPECT_EQ(pf::getLastError(), 0u);

    // 2. One writer, many readers.
    {
        QZ2USB second;
        // A second read-write open fails with a sharing violation, while a read-only open beside
        // the writer works and reads the same identity. Both handles go out of scope at the end of
        // the block.
        EXPECT_FALSE(second.Open(kPath, kReadWrite));
        EXPECT_EQ(pf::getLastError(), pf::kErrorSharingViolation);
        QZ2USB reader;
        EXPECT_TRUE(reader.Open(kPath, kRead));
        EXPECT_EQ(reader.GetSerialNumber(), 50000);
    }

    // 3. The boot EEPROM.
    uint8_t eeprom[32] = {};
    ASSERT_TRUE(usb->ReadAddressed(0, eeprom, 32));
    auto image = board->eeprom();
    // The 32 bytes read from address 0 must equal the start of the simulator's EEPROM image.
    EXPECT_TRUE(std::equal(eeprom, eeprom + 32, image.begin()));

    // 4. Registers before the FPGA runs.
    const uint8_t regs[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(usb->WriteRegisters(regs, 16, 8));
    // Before configuration the register write fails with a driver status, and FormatDriverStatus
    // turns that status into the text checked next.
    EXPECT_EQ(pf::getLastError(), 0xE000B022u);
    wchar_t text[QZ2USB_STATUS_TEXT_CHARS];
    FormatDriverStatus(pf::getLastError(), text);
    EXPECT_STREQ(text, L"Fpga is unconfigured");

    // 5. Configure the FPGA with a design record, bit-reversed, in blocks of 4096 bytes.
    ASSERT_TRUE(usb->BeginFpgaConfiguration());
    // A 20000-byte payload, bit-reversed, sent in 4096-byte blocks. The last block carries
    // whatever remains.
    auto record = sim::reverseBits(sim::makeDesignRecord(sim::kHighSpeedDesignId, 20000));
    for (size_t at = 0; at < record.size(); at += 4096) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(4096, record.size() - at));
        ASSERT_TRUE(usb->WriteFpgaBlock(record.data() + at, n));
    }
    // The done flag must be set once the final block has been written, with no further call
    // needed.
    EXPECT_TRUE(usb->IsFpgaDone());
    ASSERT_TRUE(usb->WriteRegisters(regs, 16, 8));
    uint8_t back[8] = {};
    ASSERT_TRUE(usb->ReadRegisters(back, 16, 8));
    EXPECT_TRUE(std::equal(regs, regs + 8, back));

    // 6. A bulk write whose second request fails after 1000 bytes.
    std::vector<uint8_t> data(130000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i ^ (i >> 9));
    int writes = 0;
    // Arms the fault on pipe 0 only when the second bulk write arrives, so the first chunk goes
    // through whole and the second stops after 1000 bytes.
    hooked->hook = [&](uint32_t code) {
        if (code == IOCTL_QZ2USB_BULK_WRITE && ++writes == 2)
            board->setPipeFault(0, {sim::PipeFault::Kind::FailAfter, 1000, pf::kErrorGenFailure, 0, 1});
    };
    // The log size taken here lets the counts below cover only this transfer.
    size_t from = board->requestLog().size();
    EXPECT_TRUE(BulkWritePipe(*usb, data.data(), static_cast<uint32_t>(data.size()), 0));
    hooked->hook = nullptr;
    {
        auto log = board->requestLog();
        std::vector<uint32_t> sizes;
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].code == IOCTL_QZ2USB_BULK_WRITE)
                sizes.push_back(log[i].outSize);
        // 130000 bytes are split at multiples of 61440. The first chunk is 61440. The second fails
        // after 1000 bytes, so the transfer resumes at 62440. It then runs to the next boundary,
        // 122880 - 62440 = 60440, and the last chunk is 130000 - 122880 = 7120.
        EXPECT_EQ(sizes, (std::vector<uint32_t>{61440, 61440, 60440, 7120}));
        // Recovery from the fault takes one status query and one reset, and no more.
        EXPECT_EQ(count(IOCTL_QZ2USB_PIPE_STATUS, from), 1u);
        EXPECT_EQ(count(IOCTL_QZ2USB_PIPE_CONTROL, from), 1u);
    }
    // An equal sink shows that the resumed transfer started exactly at byte 62440, with no gap and
    // no repeat.
    EXPECT_EQ(board->pipeSink(0), data);

    // 7. Unplug.
    simDriver->unplug(3);
    // After the unplug the handle reports itself dead, and further requests fail with device
    // removed.
    EXPECT_FALSE(usb->IsAlive());
    EXPECT_FALSE(usb->ReadRegisters(back, 16, 8));
    EXPECT_EQ(pf::getLastError(), pf::kErrorDeviceRemoved);

    // 8. Close prints the statistics.
    capture.clear();
    usb->Close();
    EXPECT_EQ(capture.joined(),
              "QZ2USB::Pipe[0] had 1 errors (+0 reset errors)\nQZ2USB::I2C had no dead-locks\n");
}

TEST_F(SimEndToEnd, PipeFaultsOfTheModel) {
    pf::DebugCapture capture;
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    // The design is marked as running without any configuration traffic, so bulk writes are
    // accepted straight away.
    ASSERT_TRUE(board->preconfigure(sim::kHighSpeedDesignId));
    std::vector<uint8_t> data(20000, 0x3C);

    // A stalled pipe answers nothing until it is reset; the reset clears the stall.
    board->stallPipe(2);
    // The write still succeeds, because the reset clears the stall. That recovery is recorded as
    // one error on pipe 2.
    EXPECT_TRUE(BulkWritePipe(usb, data.data(), 20000, 2));
    EXPECT_EQ(board->pipeSink(2), data);
    EXPECT_EQ(usb.Record().m_dwErrorCount[2], 1u);

    // Resets that fail with 31 are retried a bounded number of times.
    board->setPipeFault(3, {sim::PipeFault::Kind::FailAfter, 0, pf::kErrorGenFailure, 0, sim::kForever});
    board->failPipeResets(3, pf::kErrorGenFailure, sim::kForever);
    // Clearing the log makes the counts below cover only the next call.
    board->clearRequestLog();
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 20000, 3));
    // Every transfer and every reset fails: the write is sent once, the reset is tried
    // kMaxResetAttempts times, and then the call gives up.
    EXPECT_EQ(count(IOCTL_QZ2USB_PIPE_CONTROL), kMaxResetAttempts);
    EXPECT_EQ(count(IOCTL_QZ2USB_BULK_WRITE), 1u);

    // A removed device: one reset, the pipe refuses further transfers.
    board->setPipeFault(0, {sim::PipeFault::Kind::FailAfter, 0, pf::kErrorGenFailure, 0, sim::kForever});
    board->failPipeResets(0, pf::kErrorDeviceRemoved, 1);
    board->clearRequestLog();
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 20000, 0));
    // A reset that reports device removed is not retried.
    EXPECT_EQ(count(IOCTL_QZ2USB_PIPE_CONTROL), 1u);
    board->clearRequestLog();
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 20000, 0));
    // After that the pipe refuses transfers without sending a single request.
    EXPECT_TRUE(board->requestLog().empty());

    // Zero-byte successes forever are bounded.
    board->setPipeFault(2, {sim::PipeFault::Kind::ZeroSuccess, 0, 0, 0, sim::kForever});
    board->clearRequestLog();
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 20000, 2));
    // Each request succeeds but moves zero bytes, and the call stops after kMaxIdleRequests such
    // requests.
    EXPECT_EQ(count(IOCTL_QZ2USB_BULK_WRITE), kMaxIdleRequests);

    // An over-count is refused on writes and reads.
    board->setPipeFault(2, {sim::PipeFault::Kind::OverCount, 10, 0, 0, 1});
    // The buffer is exactly the request size, and the driver reports ten bytes more than were
    // asked for.
    auto exact = std::make_unique<uint8_t[]>(4096);
    EXPECT_FALSE(BulkWritePipe(usb, exact.get(), 4096, 2));
}

TEST_F(SimEndToEnd, BulkReadFromPipe1) {
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    std::vector<uint8_t> source(100000);
    // Multiplying by 13 gives a pattern that repeats only every 256 bytes, so misplaced data shows
    // up in the comparison.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 13);
    board->pushPipe1(source);
    std::vector<uint8_t> buffer(100000);
    uint32_t count = 0;
    EXPECT_TRUE(BulkReadSdram(usb, buffer.data(), 100000, &count));
    EXPECT_EQ(count, 100000u);
    EXPECT_EQ(buffer, source);

    // Only part of the data arrives: the count says how much, and the transfer fails.
    board->pushPipe1(std::span(source).first(70000));
    EXPECT_FALSE(BulkReadSdram(usb, buffer.data(), 100000, &count));
    // On a short read the count still reports the 70000 bytes that arrived, and the error is a
    // semaphore timeout.
    EXPECT_EQ(count, 70000u);
    EXPECT_EQ(pf::getLastError(), pf::kErrorSemTimeout);
}

TEST_F(SimEndToEnd, DriverGenerations) {
    struct Case {
        const char* name;
        std::function<void(sim::DriverFacts&)> set;
        std::function<void(QZ2USB&)> check;
    };
    // Each case changes the driver facts of the same board before a fresh open, then checks what
    // QZ2USB derived from them.
    const Case cases[] = {
        {"identity absent: EEPROM fallback",
         [](sim::DriverFacts& f) { f.identity = sim::IdentityMode::Absent; },
         [](QZ2USB& u) {
             EXPECT_EQ(u.GetHardwareId(), 0x0402);
             EXPECT_EQ(u.GetSerialNumber(), 50000);
         }},
        {"upper-case identity", [](sim::DriverFacts& f) { f.identity = sim::IdentityMode::UpperCase; },
         [](QZ2USB& u) { EXPECT_EQ(u.GetSerialNumber(), 50000); }},
        {"basic pipe control", [](sim::DriverFacts& f) { f.pipeControlProbe = sim::PipeControlProbe::Basic; },
         [](QZ2USB& u) {
             EXPECT_TRUE(u.HasBasicPipeControl());
             EXPECT_FALSE(u.HasExtendedPipeControl());
         }},
        {"no raw I2C, legacy addressed form",
         [](sim::DriverFacts& f) {
             f.rawI2c = false;
             f.addressedForms = sim::AddressedForms::LegacyOnly;
             f.identity = sim::IdentityMode::Absent;
         },
         [](QZ2USB& u) {
             EXPECT_FALSE(u.HasRawI2cAccess());
             EXPECT_EQ(u.GetSerialNumber(), 50000);
         }},
        {"FPGA output forms rejected", [](sim::DriverFacts& f) { f.fpgaOutputForms = false; },
         [](QZ2USB& u) {
             // With output forms rejected, the form without an argument reports not done. The
             // pointer form reports success of the request separately and writes the done state,
             // here 1.
             EXPECT_TRUE(u.BeginFpgaConfiguration());
             EXPECT_FALSE(u.IsFpgaDone());
             uint8_t done = 0;
             EXPECT_TRUE(u.IsFpgaDone(&done));
             EXPECT_EQ(done, 1);
         }},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case name, since all cases share one loop.
        SCOPED_TRACE(c.name);
        sim::DriverFacts facts;
        c.set(facts);
        board->setDriverFacts(facts);
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kReadWrite));
        c.check(usb);
    }
}

TEST_F(SimEndToEnd, ReadOnlyLookAndReopen) {
    QZ2USB usb(Revision::Basic);
    // Opening by index 3 reaches the same board as kPath.
    ASSERT_TRUE(usb.OpenIndex(3, kRead));
    usb.SetScannerIndex(3);
    QZ2USB other;
    ASSERT_TRUE(other.Open(kPath, kReadWrite));
    EXPECT_FALSE(usb.Reopen(kReadWrite)); // another writer holds the board
    EXPECT_EQ(pf::getLastError(), pf::kErrorSharingViolation);
    // A failed reopen keeps the scanner index set before it.
    EXPECT_EQ(usb.GetScannerIndex(), 3);
    other.Close();
    ASSERT_TRUE(usb.Reopen(kReadWrite));
    EXPECT_EQ(usb.GetScannerIndex(), 3);
    // After the successful reopen, and with the other handle closed, only one file is open: the
    // reopen replaced the read-only handle rather than adding a second one.
    EXPECT_EQ(board->openFiles(), 1u);
}

} // namespace
