/*
 * Tests QZ2USB device records against a simulated board through the TransportTest fixture, whose
 * board logs each request's code, input bytes and output size. Each test shapes the driver first
 * (changeFacts, failRequests, atRequest hooks, board setters), then opens a record and checks
 * flags, identity, the last platform error and the logged requests. Covered: the probes at open,
 * identity with its EEPROM fallback, addressed transfers and their older form, the I2C dead-lock
 * probe and counters, close statistics, copies sharing one record, liveness, FPGA and register
 * request layouts, and how the Basic and Script revisions differ.
 */
#include "sim_board.h"
#include "transport/qz2usb.h"

#include <gtest/gtest.h>

#include <ozm/platform/debug.h>

#include <cstring>

namespace {

using namespace ozm::transport;
using ozm::transport::test::TransportTest;
namespace pf = ozm::platform;
namespace sim = ozm::sim;

// Error code the IsAlive test makes the info request fail with.
constexpr uint32_t kUnknownRequest = 0xE000B004u;

// Copies at most 18 bytes into a zeroed array: shorter text is zero-padded, while text of 18
// characters or more fills every byte and leaves no terminating zero, which the last identity case
// relies on.
std::array<uint8_t, 18> identityBytes(const char* text) {
    std::array<uint8_t, 18> bytes{};
    std::memcpy(bytes.data(), text, std::min<size_t>(18, std::strlen(text)));
    return bytes;
}

using Qz2UsbTest = TransportTest;

TEST_F(Qz2UsbTest, OpenProbesAndReadsIdentity) {
    QZ2USB usb;
    // Open sends three requests in a fixed order: a pipe-control probe with no input, a raw I2C
    // read with a 6-byte input, then the info request with an 18-byte reply.
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    EXPECT_EQ(usb.GetHardwareId(), 0x0402);
    EXPECT_EQ(usb.GetSerialNumber(), 50000);
    EXPECT_TRUE(usb.HasExtendedPipeControl());
    EXPECT_FALSE(usb.HasBasicPipeControl());
    EXPECT_TRUE(usb.HasRawI2cAccess());
    EXPECT_EQ(pf::getLastError(), 0u);
    auto log = board->requestLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].code, IOCTL_QZ2USB_PIPE_CONTROL);
    EXPECT_TRUE(log[0].input.empty());
    EXPECT_EQ(log[1].code, IOCTL_QZ2USB_I2C_RAW_READ);
    EXPECT_EQ(log[1].input, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(log[2].code, IOCTL_QZ2USB_GET_INFO);
    EXPECT_EQ(log[2].outSize, 18u);

    // Opened once between closes: a second open sends nothing and opens nothing.
    board->clearRequestLog();
    // A second Open on an open record fails early: no request is logged and the board still counts
    // one open file.
    EXPECT_FALSE(usb.Open(kPath, kReadWrite));
    EXPECT_TRUE(board->requestLog().empty());
    EXPECT_EQ(board->openFiles(), 1u);
}

TEST_F(Qz2UsbTest, OpenRefusesLongPathAndMissingFile) {
    QZ2USB usb;
    // Pads the path to exactly 261 wide characters, which Open refuses before it opens any file.
    std::wstring longPath = std::wstring(kPath) + std::wstring(261 - std::wcslen(kPath), L'0');
    EXPECT_FALSE(usb.Open(longPath.c_str(), kReadWrite));
    EXPECT_EQ(board->openFiles(), 0u);
    EXPECT_FALSE(usb.Open(L"\\\\.\\Qz2Usb-4", kReadWrite));
    EXPECT_EQ(pf::getLastError(), pf::kErrorFileNotFound);
    EXPECT_FALSE(usb.OpenIndex(100, kReadWrite));
    // Index 3 opens kPath, so kPath is the device at index 3 here; the later unplug(3) calls
    // remove this same device.
    EXPECT_TRUE(usb.OpenIndex(3, kReadWrite));
    EXPECT_EQ(usb.GetPath(), kPath);
}

TEST_F(Qz2UsbTest, IdentityReplies) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Accepted replies may be upper case or carry leading text; refused replies lack the leading
    // field, a field, fit too long a last field, or fill all 18 bytes.
    const Case cases[] = {
        {"sn_4_2_c350", true},         {"SN_4_2_C350", true}, {"xx sn_4_2_c350", true},
        {"4_2_c350", false},           {"sn_4_2", false},     {"sn_4_2_123456789", false},
        {"sn_4_2_c350_aaaaaa", false}, // 18 bytes, no terminating zero
    };
    for (const auto& c : cases) {
        // Raw mode makes the driver return exactly these bytes as its identity reply.
        changeFacts([&](sim::DriverFacts& f) {
            f.identity = sim::IdentityMode::Raw;
            f.rawIdentity = identityBytes(c.text);
        });
        QZ2USB usb;
        EXPECT_EQ(usb.Open(kPath, kRead), c.ok) << c.text;
        // A refused reply makes Open fail and leaves the hardware id at 0xFFFF and the serial at
        // -1.
        EXPECT_EQ(usb.GetHardwareId(), c.ok ? 0x0402 : 0xFFFF) << c.text;
        EXPECT_EQ(usb.GetSerialNumber(), c.ok ? 50000 : -1) << c.text;
    }
    changeFacts([](sim::DriverFacts& f) { f.identity = sim::IdentityMode::UpperCase; });
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kRead));
    EXPECT_EQ(usb.GetSerialNumber(), 50000);
}

TEST_F(Qz2UsbTest, IdentityFallsBackToEeprom) {
    // With no identity reply, Open falls back to one addressed EEPROM read in the 6-byte form.
    changeFacts([](sim::DriverFacts& f) { f.identity = sim::IdentityMode::Absent; });
    {
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kRead));
        EXPECT_EQ(usb.GetHardwareId(), 0x0402);
        EXPECT_EQ(usb.GetSerialNumber(), 50000); // bytes 11-12
        auto reads = requests(IOCTL_QZ2USB_ADDRESSED_READ);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].input, (std::vector<uint8_t>{0, 0, 32, 0, 0, 0}));
    }
    const uint8_t type0101[] = {0x01, 0x01, 0x11, 0x22};
    // Writes bytes 5 to 8, which changes the layout: hardware id 0x0101 from bytes 5-6, and serial
    // 0x11 | 0x22 << 8 = 0x2211 from bytes 7-8.
    board->setEeprom(5, type0101);
    {
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kRead));
        EXPECT_EQ(usb.GetHardwareId(), 0x0101);
        EXPECT_EQ(usb.GetSerialNumber(), 0x2211); // bytes 7-8
    }
    board->clearRequestLog();
    {
        QZ2USB usb(Revision::Script);
        ASSERT_TRUE(usb.Open(kPath, kRead));
        // The Script revision reads 16 EEPROM bytes instead.
        EXPECT_EQ(requests(IOCTL_QZ2USB_ADDRESSED_READ).at(0).outSize, 16u);
        EXPECT_EQ(usb.GetSerialNumber(), 0x2211);
    }
    board->failRequests(IOCTL_QZ2USB_ADDRESSED_READ, sim::kForever, pf::kErrorGenFailure);
    QZ2USB usb;
    // When the EEPROM read also fails, Open fails and keeps that read's error.
    EXPECT_FALSE(usb.Open(kPath, kRead));
    EXPECT_EQ(pf::getLastError(), pf::kErrorGenFailure);
}

TEST_F(Qz2UsbTest, PipeControlProbe) {
    struct Case {
        sim::PipeControlProbe probe;
        bool basic;
        bool extended;
    };
    // Each probe answer maps to one flag at most: Basic sets only the basic flag, Extended only
    // the extended one, and a plain success sets neither.
    for (const Case c :
         {Case{sim::PipeControlProbe::Basic, true, false}, Case{sim::PipeControlProbe::Extended, false, true},
          Case{sim::PipeControlProbe::Succeeds, false, false}}) {
        changeFacts([&](sim::DriverFacts& f) { f.pipeControlProbe = c.probe; });
        QZ2USB usb(Revision::Basic); // no identity read after the probe: the last error is the probe's
        ASSERT_TRUE(usb.Open(kPath, kRead));
        EXPECT_EQ(usb.HasBasicPipeControl(), c.basic);
        EXPECT_EQ(usb.HasExtendedPipeControl(), c.extended);
        // Open ends with last error 0 for every probe answer, so a probe's failure reply is not
        // left behind as an error.
        EXPECT_EQ(pf::getLastError(), 0u);
    }
}

TEST_F(Qz2UsbTest, RawI2cProbeNeedsOneByte) {
    struct Case {
        const char* name;
        std::function<void()> set;
        bool flag;
    };
    const Case cases[] = {
        {"one byte", [] {}, true},
        {"no byte", [this] { board->setRawI2cShort(true); }, false},
        {"request fails",
         [this] { board->failRequests(IOCTL_QZ2USB_I2C_RAW_READ, 1, pf::kErrorGenFailure, 1); }, false},
        {"driver without raw I2C", [this] { changeFacts([](sim::DriverFacts& f) { f.rawI2c = false; }); },
         false},
    };
    // The raw I2C flag is set only when the probe read returns exactly one byte; a short reply, a
    // failed request or a driver without raw I2C clears the flag, yet Open still succeeds.
    for (const auto& c : cases) {
        // Settings are not undone between cases; each later case expects false anyway, so
        // leftovers cannot change the outcome.
        c.set();
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kRead)) << c.name;
        EXPECT_EQ(usb.HasRawI2cAccess(), c.flag) << c.name;
    }
}

TEST_F(Qz2UsbTest, DeadlockProbeAndCounters) {
    struct Case {
        bool statusFails;
        uint8_t status;
        bool recoveryFails;
        uint8_t recovery1;
        int32_t result;
        uint32_t recoveries;
        uint32_t deadlocks;
    };
    // Outcomes by case: a failed status read gives -1 and counts nothing; status 0x00 gives 0;
    // 0x44 cleared by recovery gives 1 with one recovery and one dead-lock; 0x44 still set after
    // recovery gives -3 and counts only the dead-lock; a failed recovery read gives -2 and counts
    // nothing.
    const Case cases[] = {
        {true, 0x00, false, 0x00, -1, 0, 0}, {false, 0x00, false, 0x00, 0, 0, 0},
        {false, 0x44, false, 0x00, 1, 1, 1}, {false, 0x44, false, 0x44, -3, 0, 1},
        {false, 0x04, true, 0x00, -2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kRead));
        board->setI2cStatusByte(c.status);
        board->setI2cRecoveryReply(0, c.recovery1);
        // The hooks fail the first or second raw read; arm is repeated so that the probe inside
        // the addressed read meets the same failures.
        auto arm = [&] {
            clearHooks();
            if (c.statusFails)
                atRequest(IOCTL_QZ2USB_I2C_RAW_READ, 1, [this] {
                    board->failRequests(IOCTL_QZ2USB_I2C_RAW_READ, 1, pf::kErrorGenFailure);
                });
            if (c.recoveryFails)
                atRequest(IOCTL_QZ2USB_I2C_RAW_READ, 2, [this] {
                    board->failRequests(IOCTL_QZ2USB_I2C_RAW_READ, 1, pf::kErrorGenFailure);
                });
        };
        arm();
        // A direct probe call does not touch the counters: in the 0x44 case the counts end at 1,
        // not 2, after two probes.
        EXPECT_EQ(usb.ProbeI2cDeadlock(), c.result);

        // An addressed request failing on a driver with raw I2C runs the probe and counts.
        arm();
        board->failRequests(IOCTL_QZ2USB_ADDRESSED_READ, 1, pf::kErrorGenFailure);
        uint8_t byte = 0;
        EXPECT_FALSE(usb.ReadAddressed(0, &byte, 1));
        // The probe's own requests do not replace the addressed request's error.
        EXPECT_EQ(pf::getLastError(), pf::kErrorGenFailure); // the addressed request's error
        EXPECT_EQ(usb.Record().m_dwI2cRecoveries, c.recoveries);
        EXPECT_EQ(usb.Record().m_dwI2cDeadlocks, c.deadlocks);
        clearHooks();
        // Clears the status byte so the next case's Open probe starts clean.
        board->setI2cStatusByte(0);
    }
}

TEST_F(Qz2UsbTest, AddressedLegacyFallback) {
    changeFacts([](sim::DriverFacts& f) {
        f.rawI2c = false;
        f.addressedForms = sim::AddressedForms::LegacyOnly;
    });
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    board->clearRequestLog();
    uint8_t buffer[4] = {};
    // Without raw I2C, a refused 6-byte read is retried in the older 4-byte form, which carries
    // address 5 in its low word and length 2.
    EXPECT_TRUE(usb.ReadAddressed(5, buffer, 2));
    EXPECT_EQ(buffer[0], 0x02);
    auto reads = requests(IOCTL_QZ2USB_ADDRESSED_READ);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].input, (std::vector<uint8_t>{5, 0, 2, 0}));

    const uint8_t data[3] = {0xA1, 0xA2, 0xA3};
    EXPECT_TRUE(usb.WriteAddressed(0x100, data, 3));
    // Three bytes written at 0x100 land at 0x100 to 0x102.
    EXPECT_EQ(board->eeprom()[0x100], 0xA1);
    EXPECT_EQ(board->eeprom()[0x102], 0xA3);

    board->clearRequestLog();
    EXPECT_FALSE(usb.ReadAddressed(0x10050, buffer, 1)); // I2C addresses have no older form
    // Addresses above 16 bits get a single 6-byte request.
    EXPECT_EQ(count(IOCTL_QZ2USB_ADDRESSED_READ), 1u);

    // Once the 6-byte form has worked, the older form is never sent again on this record: a driver that
    // knows the new form would read the first data bytes as the address high word.
    changeFacts([](sim::DriverFacts& f) { f.addressedForms = sim::AddressedForms::Both; });
    EXPECT_TRUE(usb.ReadAddressed(0, buffer, 4));
    board->failRequests(IOCTL_QZ2USB_ADDRESSED_WRITE, 1, pf::kErrorGenFailure);
    board->clearRequestLog();
    const uint8_t high[2] = {0x10, 0x00};
    EXPECT_FALSE(usb.WriteAddressed(0x40, high, 2));
    // Only the 6-byte write is sent; the failure is not retried in the older form.
    EXPECT_EQ(count(IOCTL_QZ2USB_ADDRESSED_WRITE), 1u);

    // A device that is gone gets no second request.
    QZ2USB other;
    ASSERT_TRUE(other.Open(kPath, kRead));
    driver->unplug(3);
    board->clearRequestLog();
    // A removed device fails after one request and keeps the device-removed error.
    EXPECT_FALSE(other.ReadAddressed(0, buffer, 1));
    EXPECT_EQ(count(IOCTL_QZ2USB_ADDRESSED_READ), 1u);
    EXPECT_EQ(pf::getLastError(), pf::kErrorDeviceRemoved);
}

TEST_F(Qz2UsbTest, AddressedWithRawI2cNeverSendsOlderForm) {
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    changeFacts([](sim::DriverFacts& f) { f.addressedForms = sim::AddressedForms::LegacyOnly; });
    board->clearRequestLog();
    const uint8_t data[3] = {1, 2, 3};
    // With raw I2C found at open, a refused 6-byte write is not retried in the older form; only
    // the dead-lock probe follows it.
    EXPECT_FALSE(usb.WriteAddressed(0x20, data, 3));
    EXPECT_EQ(count(IOCTL_QZ2USB_ADDRESSED_WRITE), 1u);
    EXPECT_EQ(count(IOCTL_QZ2USB_I2C_RAW_READ), 1u); // the dead-lock probe
    EXPECT_EQ(pf::getLastError(), 0xE000B041u);
}

TEST_F(Qz2UsbTest, CloseStatistics) {
    {
        pf::DebugCapture capture;
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kRead));
        usb.Close();
        // Opened for reading only and with no scanner index, Close prints nothing.
        EXPECT_TRUE(capture.texts().empty());
    }
    {
        pf::DebugCapture capture;
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kReadWrite));
        usb.SetScannerIndex(3);
        usb.Close();
        // A read-write Close prints one pipe line and one I2C line, then clears the scanner index
        // to -1.
        EXPECT_EQ(capture.joined(), "QZ2USB: no pipe errors\nQZ2USB::I2C had no dead-locks\n");
        EXPECT_FALSE(usb.IsOpen());
        EXPECT_EQ(usb.GetSerialNumber(), 50000); // identity and path stay
        EXPECT_EQ(usb.GetScannerIndex(), -1);
        EXPECT_EQ(board->openFiles(), 0u);
    }
    {
        changeFacts([](sim::DriverFacts& f) { f.rawI2c = false; });
        pf::DebugCapture capture;
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kReadWrite));
        // Counters written straight into the record: pipe 2 then gets its own line, with reset
        // errors in brackets, in place of the no-errors line.
        usb.Record().m_dwErrorCount[2] = 3;
        usb.Record().m_dwResetErrorCount[2] = 1;
        usb.Close();
        EXPECT_EQ(capture.joined(),
                  "QZ2USB::Pipe[2] had 3 errors (+1 reset errors)\nQZ2USB::I2C Raw Access not available\n");
    }
    {
        changeFacts([](sim::DriverFacts& f) { f.rawI2c = true; });
        pf::DebugCapture capture;
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kReadWrite));
        usb.Record().m_dwI2cDeadlocks = 2;
        usb.Record().m_dwI2cRecoveries = 1;
        usb.Close();
        EXPECT_EQ(capture.joined(),
                  "QZ2USB: no pipe errors\nQZ2USB::I2C had 2 dead-locks, recovery succeeded 1 times\n");
    }
    // For the Basic and Script revisions, destroying an open record prints nothing but still
    // releases the file.
    for (Revision r : {Revision::Basic, Revision::Script}) {
        pf::DebugCapture capture;
        {
            QZ2USB usb(r);
            ASSERT_TRUE(usb.Open(kPath, kReadWrite));
        } // released without statistics
        EXPECT_TRUE(capture.texts().empty());
        EXPECT_EQ(board->openFiles(), 0u);
    }
}

TEST_F(Qz2UsbTest, CopiesShareTheRecord) {
    pf::DebugCapture capture;
    auto first = std::make_unique<QZ2USB>();
    ASSERT_TRUE(first->Open(kPath, kReadWrite));
    QZ2USB copy(*first);
    QZ2USB assigned;
    assigned = *first;
    // Copy construction and assignment share one record, not a copy of it.
    EXPECT_EQ(&copy.Record(), &first->Record());
    EXPECT_EQ(&assigned.Record(), &first->Record());
    first.reset();
    // Assigning a fresh object drops that copy's share; the file stays open while any holder
    // remains.
    copy = QZ2USB();
    EXPECT_TRUE(assigned.IsOpen());
    EXPECT_EQ(board->openFiles(), 1u);
    assigned = QZ2USB();
    // The file closes, and statistics print, only when the last holder is released.
    EXPECT_EQ(board->openFiles(), 0u); // the last copy closes, with the statistics
    EXPECT_TRUE(capture.contains("QZ2USB: no pipe errors\n"));
}

TEST_F(Qz2UsbTest, IsAlive) {
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kRead));
    EXPECT_TRUE(usb.IsAlive());
    // A board marked not present reports not alive.
    board->setNotPresent(true);
    EXPECT_FALSE(usb.IsAlive());
    board->setNotPresent(false);

    // Selector 0 failing: the pin-mode request decides; a failure with 8 still counts as alive.
    board->failRequests(IOCTL_QZ2USB_GET_INFO, sim::kForever, kUnknownRequest);
    EXPECT_TRUE(usb.IsAlive());
    for (uint32_t error : {pf::kErrorNotEnoughMemory, pf::kErrorGenFailure}) {
        board->failRequests(IOCTL_QZ2USB_GPIO_GET_MODE, 1, error);
        // When the info request fails, the pin-mode request decides: a not-enough-memory failure
        // still counts as alive, while a general failure does not.
        EXPECT_EQ(usb.IsAlive(), error == pf::kErrorNotEnoughMemory) << error;
    }
    board->failRequests(IOCTL_QZ2USB_GET_INFO, 0, 0);
    driver->unplug(3);
    // After unplugging, IsAlive is false even with the info request no longer failing.
    EXPECT_FALSE(usb.IsAlive());
}

TEST_F(Qz2UsbTest, FpgaRequestsFallBackToNoOutputForm) {
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    EXPECT_TRUE(usb.BeginFpgaConfiguration());
    EXPECT_FALSE(usb.IsFpgaDone());
    board->setBeginFails(0xE000B020u);
    // A failing begin returns false and keeps the board's error as the last error.
    EXPECT_FALSE(usb.BeginFpgaConfiguration());
    EXPECT_EQ(pf::getLastError(), 0xE000B020u);
    board->setBeginFails(0);

    changeFacts([](sim::DriverFacts& f) { f.fpgaOutputForms = false; });
    board->clearRequestLog();
    EXPECT_TRUE(usb.BeginFpgaConfiguration());
    EXPECT_FALSE(usb.IsFpgaDone());
    uint8_t done = 0xAA;
    EXPECT_TRUE(usb.IsFpgaDone(&done)); // the byte form always answers true
    // The byte form stores 1 before the design is loaded and 0 after, while the bool form goes
    // from false to true.
    EXPECT_EQ(done, 1);
    ASSERT_TRUE(board->preconfigure(sim::kHighSpeedDesignId));
    EXPECT_TRUE(usb.IsFpgaDone());
    EXPECT_TRUE(usb.IsFpgaDone(&done));
    EXPECT_EQ(done, 0);
    auto begins = requests(IOCTL_QZ2USB_FPGA_BEGIN_CONFIG);
    // Without output forms, begin is first sent with a 1-byte output and then again with none.
    ASSERT_EQ(begins.size(), 2u);
    EXPECT_EQ(begins[0].outSize, 1u);
    EXPECT_EQ(begins[1].outSize, 0u);
}

TEST_F(Qz2UsbTest, RequestLayouts) {
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    ASSERT_TRUE(board->preconfigure(sim::kHighSpeedDesignId));
    board->clearRequestLog();
    const uint8_t regs[3] = {7, 8, 9};
    EXPECT_TRUE(usb.WriteRegisters(regs, 0x10, 3));
    EXPECT_TRUE(usb.SetGpioMode(13, 1));
    EXPECT_TRUE(usb.SetGpio(13, 0));
    EXPECT_TRUE(usb.SetControlByte(21));
    uint8_t back[3] = {};
    EXPECT_TRUE(usb.ReadRegisters(back, 0x10, 3));
    EXPECT_EQ(std::memcmp(back, regs, 3), 0);
    EXPECT_EQ(board->pinMode(13), 1);
    EXPECT_EQ(board->controlBytes(), (std::vector<uint8_t>{21}));
    auto log = board->requestLog();
    ASSERT_EQ(log.size(), 5u);
    // Register writes send the byte 0, start 0x10, count 3, a zero byte, then the data; reads send
    // the same header without data; the GPIO requests send pin and value, and the control request
    // sends its byte alone.
    EXPECT_EQ(log[0].input, (std::vector<uint8_t>{0, 0x10, 3, 0, 7, 8, 9}));
    EXPECT_EQ(log[1].input, (std::vector<uint8_t>{13, 1}));
    EXPECT_EQ(log[2].input, (std::vector<uint8_t>{13, 0}));
    EXPECT_EQ(log[3].input, (std::vector<uint8_t>{21}));
    EXPECT_EQ(log[4].input, (std::vector<uint8_t>{0, 0x10, 3, 0}));

    ASSERT_TRUE(usb.BeginFpgaConfiguration());
    const uint8_t fpga[2] = {0x55, 0xAA};
    EXPECT_TRUE(usb.WriteFpgaBlock(fpga, 2));
    // FPGA blocks send a 4-byte little-endian length, here 2, followed by the data.
    EXPECT_EQ(requests(IOCTL_QZ2USB_FPGA_WRITE).at(0).input, (std::vector<uint8_t>{2, 0, 0, 0, 0x55, 0xAA}));

    uint16_t version[4] = {};
    ASSERT_TRUE(usb.QueryDriverVersion(version));
    EXPECT_EQ(std::vector<uint16_t>(version, version + 4), (std::vector<uint16_t>{1, 6, 3, 0}));
    uint16_t date = 0;
    ASSERT_TRUE(usb.QueryFirmwareDate(&date));
    EXPECT_EQ(date, 0x4021);
}

TEST_F(Qz2UsbTest, BasicRevision) {
    QZ2USB usb(Revision::Basic);
    ASSERT_TRUE(usb.Open(kPath, kRead));
    // The Basic revision reads no identity at open; ReadIdentity fetches it when called.
    EXPECT_EQ(count(IOCTL_QZ2USB_GET_INFO), 0u); // no identity at open
    int32_t serial = 0;
    uint16_t hw = 0;
    ASSERT_TRUE(usb.ReadIdentity(&serial, &hw));
    EXPECT_EQ(serial, 50000);
    EXPECT_EQ(hw, 0x0402);
    board->clearRequestLog();
    EXPECT_TRUE(usb.ReadIdentity(&serial, nullptr)); // answered from the record
    EXPECT_TRUE(board->requestLog().empty());
    uint16_t version = 0;
    EXPECT_TRUE(usb.ReadBoardVersion(&version));
    // The board version matches the hardware id, 0x0402.
    EXPECT_EQ(version, 0x0402);

    // No EEPROM fallback.
    changeFacts([](sim::DriverFacts& f) { f.identity = sim::IdentityMode::Absent; });
    QZ2USB fresh(Revision::Basic);
    ASSERT_TRUE(fresh.Open(kPath, kRead));
    // Basic gives no EEPROM fallback: with no identity reply, ReadIdentity fails and sends no
    // addressed read.
    EXPECT_FALSE(fresh.ReadIdentity());
    EXPECT_EQ(count(IOCTL_QZ2USB_ADDRESSED_READ), 0u);

    // BEGIN goes without output.
    board->clearRequestLog();
    EXPECT_TRUE(fresh.BeginFpgaConfiguration());
    // Basic sends begin with no output.
    EXPECT_EQ(requests(IOCTL_QZ2USB_FPGA_BEGIN_CONFIG).at(0).outSize, 0u);

    // Only recoveries are counted.
    board->setI2cStatusByte(0x44);
    board->failRequests(IOCTL_QZ2USB_ADDRESSED_READ, 1, pf::kErrorGenFailure);
    uint8_t b = 0;
    EXPECT_FALSE(fresh.ReadAddressed(0, &b, 1));
    // Status 0x44 cleared by recovery counts one recovery and, in Basic, no dead-lock.
    EXPECT_EQ(fresh.Record().m_dwI2cRecoveries, 1u);
    EXPECT_EQ(fresh.Record().m_dwI2cDeadlocks, 0u);
}

TEST_F(Qz2UsbTest, BasicReopen) {
    QZ2USB usb(Revision::Basic);
    ASSERT_TRUE(usb.OpenIndex(3, kRead));
    usb.SetScannerIndex(3);
    QZ2USB other;
    ASSERT_TRUE(other.Open(kPath, kReadWrite));
    // Reopen for writing fails with a sharing violation while another record holds the board for
    // writing, and the scanner index survives the failure.
    EXPECT_FALSE(usb.Reopen(kReadWrite)); // another writer holds the board
    EXPECT_EQ(pf::getLastError(), pf::kErrorSharingViolation);
    EXPECT_EQ(usb.GetScannerIndex(), 3);
    other.Close();
    ASSERT_TRUE(usb.Reopen(kReadWrite));
    EXPECT_EQ(usb.GetAccess(), kReadWrite);
    EXPECT_EQ(usb.GetScannerIndex(), 3);
    // After a successful Reopen, access is read-write, the scanner index is kept and only one file
    // stays open.
    EXPECT_EQ(board->openFiles(), 1u); // the temporary read-only handle is gone
}

} // namespace
