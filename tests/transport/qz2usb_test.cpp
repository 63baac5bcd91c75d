/*
 * Tests the QZ2USB transport against the scriptable board from fake_device.h. Each test gets a
 * virtual clock and a fresh board installed as the device driver. It opens a QZ2USB, scripts
 * faults with FakeBoard::on, and then checks the returned flags, the statistics record and the
 * debug output. It also checks the exact requests the board logged, in order, with their input
 * bytes and output sizes. Overrides that capture test locals are cleared before those locals go
 * out of scope.
 */
#include "fake_device.h"
#include "transport/qz2usb.h"

#include <gtest/gtest.h>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>

#include <cstring>

namespace {

using namespace ozm::transport;
using ozm::transport::test::FakeBoard;
using ozm::transport::test::FakeBoardScope;
namespace pf = ozm::platform;

constexpr uint32_t kReadWrite = 0xC0000000u;
constexpr uint32_t kRead = 0x80000000u;
// Matches FakeBoard's default path, so opens with it reach the board.
const wchar_t* const kPath = L"\\\\.\\Qz2Usb-3";

// Members are built in declaration order. The clock is installed before the board scope, and board
// binds to the board only after scope exists. Teardown runs in reverse, restoring the previous
// driver before the clock.
class Qz2UsbTest : public ::testing::Test {
protected:
    pf::VirtualClock clock;
    pf::ScopedClock scopedClock{clock};
    FakeBoardScope scope;
    FakeBoard& board = *scope.board;
};

// A successful open sends exactly three requests in this order: the empty pipe-control probe, a
// one-byte raw I2C read of address 0, and the identity query.
TEST_F(Qz2UsbTest, OpenProbesAndReadsIdentity) {
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    EXPECT_EQ(usb.GetHardwareId(), 0x0402);
    EXPECT_EQ(usb.GetSerialNumber(), 50000);
    EXPECT_TRUE(usb.HasExtendedPipeControl());
    EXPECT_FALSE(usb.HasBasicPipeControl());
    EXPECT_TRUE(usb.HasRawI2cAccess());
    EXPECT_EQ(pf::getLastError(), 0u);
    auto log = board.allRequests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].code, IOCTL_QZ2USB_PIPE_CONTROL);
    EXPECT_TRUE(log[0].input.empty());
    EXPECT_EQ(log[1].code, IOCTL_QZ2USB_I2C_RAW_READ);
    EXPECT_EQ(log[1].input, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(log[2].code, IOCTL_QZ2USB_GET_INFO);

    // Opened once between closes: a second open sends nothing.
    board.clearLog();
    // A second Open on an open object fails without opening the board again, so opens stays 1.
    EXPECT_FALSE(usb.Open(kPath, kReadWrite));
    EXPECT_TRUE(board.allRequests().empty());
    EXPECT_EQ(board.opens, 1u);
}

TEST_F(Qz2UsbTest, OpenRefusesLongPathAndMissingFile) {
    QZ2USB usb;
    // A 261-character path is refused before the driver is asked, so opens stays 0.
    std::wstring longPath(261, L'x');
    EXPECT_FALSE(usb.Open(longPath.c_str(), kReadWrite));
    EXPECT_EQ(board.opens, 0u);
    EXPECT_FALSE(usb.Open(L"\\\\.\\Qz2Usb-4", kReadWrite));
    EXPECT_EQ(pf::getLastError(), pf::kErrorFileNotFound);
    // Index 3 resolves to the board's path while index 100 finds nothing.
    EXPECT_FALSE(usb.OpenIndex(100, kReadWrite));
    EXPECT_TRUE(usb.OpenIndex(3, kReadWrite));
    EXPECT_EQ(usb.GetPath(), kPath);
}

TEST_F(Qz2UsbTest, IdentityReplies) {
    struct Case {
        const char* text;
        size_t size;
        bool ok;
    };
    // Each text is padded by FakeBoard::bytes to 18 bytes. The last case fills all 18 bytes, so no
    // terminating zero follows. A failed identity leaves the serial at -1.
    const Case cases[] = {
        {"sn_4_2_c350", 18, true},         {"SN_4_2_C350", 18, true}, {"xx sn_4_2_c350", 18, true},
        {"4_2_c350", 18, false},           {"sn_4_2", 18, false},     {"sn_4_2_123456789", 18, false},
        {"sn_4_2_c350_aaaaaa", 18, false}, // 18 bytes, no terminating zero
    };
    for (const auto& c : cases) {
        board.identity = FakeBoard::bytes(c.text, c.size);
        QZ2USB usb;
        EXPECT_EQ(usb.Open(kPath, kRead), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(usb.GetHardwareId(), 0x0402) << c.text;
            EXPECT_EQ(usb.GetSerialNumber(), 50000) << c.text;
        } else {
            EXPECT_EQ(usb.GetSerialNumber(), -1) << c.text;
        }
    }
}

TEST_F(Qz2UsbTest, IdentityFallsBackToEeprom) {
    // Only selector 2 fails: in[0] is the low byte of the little-endian selector, and the other
    // selectors fall through to the defaults.
    board.on(IOCTL_QZ2USB_GET_INFO, [](const uint8_t* in, uint32_t, uint8_t*, uint32_t) {
        return in[0] == 2 ? std::optional(pf::IoResult{false, 0xE000B004u, 0}) : std::nullopt;
    });
    {
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kRead));
        EXPECT_EQ(usb.GetHardwareId(), 0x0402);
        EXPECT_EQ(usb.GetSerialNumber(), 50000); // bytes 11-12
        auto reads = board.requests(IOCTL_QZ2USB_ADDRESSED_READ);
        ASSERT_EQ(reads.size(), 1u);
        // The fallback reads 32 bytes of EEPROM for the default revision and 16 for
        // Revision::Script.
        EXPECT_EQ(reads[0].outSize, 32u);
    }
    // Changing bytes 5 and 6 makes the fallback take the other reading, checked below as hardware
    // 0x0101 and serial 0x2211.
    board.eeprom[5] = 0x01;
    board.eeprom[6] = 0x01;
    {
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kRead));
        EXPECT_EQ(usb.GetHardwareId(), 0x0101);
        EXPECT_EQ(usb.GetSerialNumber(), 0x2211); // bytes 7-8
    }
    board.clearLog();
    {
        QZ2USB usb(Revision::Script);
        ASSERT_TRUE(usb.Open(kPath, kRead));
        EXPECT_EQ(board.requests(IOCTL_QZ2USB_ADDRESSED_READ).at(0).outSize, 16u);
    }
    // With every addressed read failing, the identity cannot be found and Open reports failure.
    board.on(IOCTL_QZ2USB_ADDRESSED_READ, [](const uint8_t*, uint32_t, uint8_t*, uint32_t) {
        return std::optional(pf::IoResult{false, pf::kErrorGenFailure, 0});
    });
    QZ2USB usb;
    EXPECT_FALSE(usb.Open(kPath, kRead));
    EXPECT_TRUE(usb.IsOpen()); // the file stays open; the caller closes it
}

TEST_F(Qz2UsbTest, PipeControlProbe) {
    struct Case {
        uint32_t error;
        bool basic;
        bool extended;
    };
    // The probe error decides which pipe-control flag is set, and after every open the last error
    // reads 0.
    for (const Case c : {Case{87, true, false}, Case{122, false, true}, Case{0, false, false}}) {
        board.probeError = c.error;
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kRead));
        EXPECT_EQ(usb.HasBasicPipeControl(), c.basic) << c.error;
        EXPECT_EQ(usb.HasExtendedPipeControl(), c.extended) << c.error;
        EXPECT_EQ(pf::getLastError(), 0u);
    }
}

TEST_F(Qz2UsbTest, RawI2cProbeNeedsExactlyOneByte) {
    struct Case {
        bool ok;
        uint32_t returned;
        bool flag;
    };
    // Raw I2C access is reported only when the probe succeeds and returns exactly one byte.
    for (const Case c : {Case{true, 1, true}, Case{true, 0, false}, Case{false, 1, false}}) {
        board.on(IOCTL_QZ2USB_I2C_RAW_READ, [c](const uint8_t*, uint32_t, uint8_t* out, uint32_t) {
            out[0] = 0;
            return std::optional(pf::IoResult{c.ok, c.ok ? 0u : 31u, c.returned});
        });
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kRead));
        EXPECT_EQ(usb.HasRawI2cAccess(), c.flag);
    }
}

TEST_F(Qz2UsbTest, DeadlockProbeAndCounters) {
    struct Case {
        bool rawFails;
        uint8_t status;
        bool recoveryFails;
        uint8_t recovery1;
        int32_t result;
        uint32_t recoveries;
        uint32_t deadlocks;
    };
    // Columns: status read fails, status byte, recovery read fails, recovery byte 1, probe result,
    // and expected recovery and deadlock counts. Status 0x44 with recovery byte 0 gives 1 with one
    // of each. With recovery byte 0x44 it gives -3 and counts only the deadlock. A failing
    // recovery read gives -2 and counts nothing.
    const Case cases[] = {
        {true, 0x00, false, 0x00, -1, 0, 0}, {false, 0x00, false, 0x00, 0, 0, 0},
        {false, 0x44, false, 0x00, 1, 1, 1}, {false, 0x44, false, 0x44, -3, 0, 1},
        {false, 0x04, true, 0x00, -2, 0, 0},
    };
    for (const auto& c : cases) {
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kRead));
        board.i2cStatus = c.status;
        board.recovery[1] = c.recovery1;
        // The override captures c by reference, which is why both overrides are cleared at the end
        // of each iteration before c goes out of scope.
        board.on(IOCTL_QZ2USB_I2C_RAW_READ, [&c](const uint8_t* in, uint32_t, uint8_t*, uint32_t) {
            // A status read targets address 0, which is bytes 1 and 2 of the input; any other raw
            // read is treated as the recovery read.
            bool status = in[1] == 0 && in[2] == 0;
            if ((status && c.rawFails) || (!status && c.recoveryFails))
                return std::optional(pf::IoResult{false, pf::kErrorGenFailure, 0});
            return std::optional<pf::IoResult>();
        });
        EXPECT_EQ(usb.ProbeI2cDeadlock(), c.result);
        // An addressed request that fails on a driver with raw I2C runs the probe and counts.
        board.on(IOCTL_QZ2USB_ADDRESSED_READ, [](const uint8_t*, uint32_t, uint8_t*, uint32_t) {
            return std::optional(pf::IoResult{false, pf::kErrorGenFailure, 0});
        });
        uint8_t byte = 0;
        // The board fails this address because its high word is 1, which triggers the probe; the
        // last error stays the read's own error.
        EXPECT_FALSE(usb.ReadAddressed(0x10050, &byte, 1));
        EXPECT_EQ(pf::getLastError(), pf::kErrorGenFailure);
        EXPECT_EQ(usb.Record().m_dwI2cRecoveries, c.recoveries) << int(c.result);
        EXPECT_EQ(usb.Record().m_dwI2cDeadlocks, c.deadlocks) << int(c.result);
        board.on(IOCTL_QZ2USB_ADDRESSED_READ, nullptr);
        board.on(IOCTL_QZ2USB_I2C_RAW_READ, nullptr);
        board.i2cStatus = 0;
    }
}

TEST_F(Qz2UsbTest, AddressedLegacyFallback) {
    // A driver that only knows the 4-byte form.
    board.rawI2c = false;
    auto legacyOnly = [](const uint8_t*, uint32_t inSize, uint8_t*, uint32_t) {
        // Rejects only the 6-byte form, so the client retries with the 4-byte form: two reads, the
        // second {5,0,2,0}, which is address 5 and length 2.
        return inSize == 6 ? std::optional(pf::IoResult{false, 0xE000B041u, 0}) : std::nullopt;
    };
    board.on(IOCTL_QZ2USB_ADDRESSED_READ, legacyOnly);
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    board.clearLog();
    uint8_t buffer[4] = {};
    EXPECT_TRUE(usb.ReadAddressed(5, buffer, 2));
    EXPECT_EQ(buffer[0], 0x02);
    auto reads = board.requests(IOCTL_QZ2USB_ADDRESSED_READ);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].input, (std::vector<uint8_t>{5, 0, 2, 0}));

    board.clearLog();
    // An address above 16 bits cannot be put in the 4-byte form, so only one request is sent.
    EXPECT_FALSE(usb.ReadAddressed(0x10050, buffer, 1)); // I2C addresses have no older form
    EXPECT_EQ(board.count(IOCTL_QZ2USB_ADDRESSED_READ), 1u);

    // Once the 6-byte form has worked, the older form is never sent again.
    board.on(IOCTL_QZ2USB_ADDRESSED_READ, nullptr);
    // This 6-byte read succeeds, so the failing write below is not retried in the 4-byte form.
    EXPECT_TRUE(usb.ReadAddressed(0, buffer, 4));
    board.on(IOCTL_QZ2USB_ADDRESSED_WRITE, [](const uint8_t*, uint32_t, uint8_t*, uint32_t) {
        return std::optional(pf::IoResult{false, pf::kErrorGenFailure, 0});
    });
    board.clearLog();
    const uint8_t data[2] = {0x10, 0x00}; // would read as address high 0x0010 if misparsed
    EXPECT_FALSE(usb.WriteAddressed(0x40, data, 2));
    EXPECT_EQ(board.count(IOCTL_QZ2USB_ADDRESSED_WRITE), 1u);

    // A device that is gone gets no second request.
    QZ2USB other;
    board.on(IOCTL_QZ2USB_ADDRESSED_READ, [](const uint8_t*, uint32_t, uint8_t*, uint32_t) {
        return std::optional(pf::IoResult{false, pf::kErrorDeviceRemoved, 0});
    });
    board.identity = FakeBoard::bytes("sn_4_2_c350", 18);
    // Opens with the device-removed override already set, which the identity query at open does
    // not touch.
    ASSERT_TRUE(other.Open(kPath, kRead));
    board.clearLog();
    EXPECT_FALSE(other.ReadAddressed(0, buffer, 1));
    EXPECT_EQ(board.count(IOCTL_QZ2USB_ADDRESSED_READ), 1u);
}

TEST_F(Qz2UsbTest, AddressedWithRawI2cNeverSendsOlderForm) {
    // The 6-byte write of 3 bytes (9 bytes of input) is rejected. With raw I2C present there is no
    // retry, only the one deadlock probe read, and the write's error is kept as the last error.
    board.on(IOCTL_QZ2USB_ADDRESSED_WRITE, [](const uint8_t*, uint32_t inSize, uint8_t*, uint32_t) {
        return inSize == 6 + 3 ? std::optional(pf::IoResult{false, 0xE000B041u, 0}) : std::nullopt;
    });
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    board.clearLog();
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_FALSE(usb.WriteAddressed(0x20, data, 3));
    EXPECT_EQ(board.count(IOCTL_QZ2USB_ADDRESSED_WRITE), 1u);
    EXPECT_EQ(board.count(IOCTL_QZ2USB_I2C_RAW_READ), 1u);
    EXPECT_EQ(pf::getLastError(), 0xE000B041u);
}

TEST_F(Qz2UsbTest, WriteAddressedLegacyFormCarriesTheBytes) {
    board.rawI2c = false;
    // The retry sends 7 bytes, which the board reads as the 4-byte form, so the three bytes land
    // at 0x100 to 0x102.
    board.on(IOCTL_QZ2USB_ADDRESSED_WRITE, [](const uint8_t*, uint32_t inSize, uint8_t*, uint32_t) {
        return inSize == 6 + 3 ? std::optional(pf::IoResult{false, 0xE000B041u, 0}) : std::nullopt;
    });
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    const uint8_t data[3] = {0xA1, 0xA2, 0xA3};
    EXPECT_TRUE(usb.WriteAddressed(0x100, data, 3));
    EXPECT_EQ(board.eeprom[0x100], 0xA1);
    EXPECT_EQ(board.eeprom[0x102], 0xA3);
}

TEST_F(Qz2UsbTest, CloseStatistics) {
    {
        // A read-only handle closes without statistics; a read-write handle prints a pipe summary
        // and an I2C summary.
        pf::DebugCapture capture;
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kRead));
        usb.Close();
        EXPECT_TRUE(capture.texts().empty());
    }
    {
        pf::DebugCapture capture;
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kReadWrite));
        usb.Close();
        EXPECT_EQ(capture.joined(), "QZ2USB: no pipe errors\nQZ2USB::I2C had no dead-locks\n");
        EXPECT_FALSE(usb.IsOpen());
        EXPECT_EQ(usb.GetSerialNumber(), 50000); // identity and path stay
        EXPECT_EQ(usb.GetScannerIndex(), -1);
    }
    {
        board.rawI2c = false;
        pf::DebugCapture capture;
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kReadWrite));
        // Nonzero pipe counters print one line per pipe, and without raw I2C the I2C line reports
        // that access is missing.
        usb.Record().m_dwErrorCount[2] = 3;
        usb.Record().m_dwResetErrorCount[2] = 1;
        usb.Close();
        EXPECT_EQ(capture.joined(),
                  "QZ2USB::Pipe[2] had 3 errors (+1 reset errors)\nQZ2USB::I2C Raw Access not available\n");
    }
    {
        board.rawI2c = true;
        pf::DebugCapture capture;
        QZ2USB usb;
        ASSERT_TRUE(usb.Open(kPath, kReadWrite));
        usb.Record().m_dwI2cDeadlocks = 2;
        usb.Record().m_dwI2cRecoveries = 1;
        usb.Close();
        EXPECT_TRUE(capture.contains("QZ2USB::I2C had 2 dead-locks, recovery succeeded 1 times\n"));
    }
    // Handles of the Basic and Script revisions print nothing when released.
    for (Revision r : {Revision::Basic, Revision::Script}) {
        pf::DebugCapture capture;
        QZ2USB usb(r);
        ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    } // released here without statistics
}

TEST_F(Qz2UsbTest, CopiesShareTheRecord) {
    pf::DebugCapture capture;
    // Copies and assignment share one record and one handle. The board is closed, with statistics,
    // only when the last holder lets go, so closes stays 0 until assigned is replaced.
    auto first = std::make_unique<QZ2USB>();
    ASSERT_TRUE(first->Open(kPath, kReadWrite));
    QZ2USB copy(*first);
    QZ2USB assigned;
    assigned = *first;
    EXPECT_EQ(&copy.Record(), &first->Record());
    EXPECT_EQ(&assigned.Record(), &first->Record());
    first.reset();
    EXPECT_EQ(board.closes, 0u);
    EXPECT_TRUE(copy.IsOpen());
    copy = QZ2USB();
    EXPECT_EQ(board.closes, 0u);
    assigned = QZ2USB();
    EXPECT_EQ(board.closes, 1u); // the last copy closes, with the statistics
    EXPECT_TRUE(capture.contains("QZ2USB: no pipe errors\n"));
}

TEST_F(Qz2UsbTest, IsAlive) {
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kRead));
    EXPECT_TRUE(usb.IsAlive());
    // Selector 0 answering 1 means the board is absent.
    board.present = false;
    EXPECT_FALSE(usb.IsAlive());

    // Selector 0 failing: the pin-mode request decides; a failure with 8 still counts as alive.
    board.on(IOCTL_QZ2USB_GET_INFO, [](const uint8_t*, uint32_t, uint8_t*, uint32_t) {
        return std::optional(pf::IoResult{false, 0xE000B004u, 0});
    });
    EXPECT_TRUE(usb.IsAlive());
    for (uint32_t error : {pf::kErrorNotEnoughMemory, pf::kErrorGenFailure}) {
        board.on(IOCTL_QZ2USB_GPIO_GET_MODE, [error](const uint8_t*, uint32_t, uint8_t*, uint32_t) {
            return std::optional(pf::IoResult{false, error, 0});
        });
        EXPECT_EQ(usb.IsAlive(), error == pf::kErrorNotEnoughMemory) << error;
    }
    // A removed board fails every request, so IsAlive is false whatever the overrides say.
    board.removed = true;
    EXPECT_FALSE(usb.IsAlive());
}

TEST_F(Qz2UsbTest, FpgaRequestsFallBackToNoOutputForm) {
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    EXPECT_TRUE(usb.BeginFpgaConfiguration());
    EXPECT_TRUE(usb.IsFpgaDone());

    bool done = false;
    // The override fails any request that offers an output byte and, without output, succeeds only
    // once done is set. Each call therefore sends two requests, giving four begin requests for the
    // two calls.
    auto noOutputForm = [&done](const uint8_t*, uint32_t, uint8_t*, uint32_t outSize) {
        if (outSize)
            return std::optional(pf::IoResult{false, 0xE000B005u, 0});
        return std::optional(done ? pf::IoResult{true, 0, 0} : pf::IoResult{false, 0xE000B023u, 0});
    };
    board.on(IOCTL_QZ2USB_FPGA_BEGIN_CONFIG, noOutputForm);
    board.on(IOCTL_QZ2USB_FPGA_CHECK_DONE, noOutputForm);
    board.clearLog();
    EXPECT_FALSE(usb.BeginFpgaConfiguration());
    EXPECT_FALSE(usb.IsFpgaDone());
    done = true;
    EXPECT_TRUE(usb.BeginFpgaConfiguration());
    EXPECT_TRUE(usb.IsFpgaDone());
    auto begins = board.requests(IOCTL_QZ2USB_FPGA_BEGIN_CONFIG);
    ASSERT_EQ(begins.size(), 4u);
    EXPECT_EQ(begins[0].outSize, 1u);
    EXPECT_EQ(begins[1].outSize, 0u);

    // The basic form hands the byte back and always answers true.
    uint8_t byte = 0xAA;
    done = false;
    EXPECT_TRUE(usb.IsFpgaDone(&byte));
    EXPECT_EQ(byte, 1);
    done = true;
    EXPECT_TRUE(usb.IsFpgaDone(&byte));
    EXPECT_EQ(byte, 0);
}

// Register writes send offset, a u16 length and the data; register reads send the same four bytes
// without data; GPIO requests send pin and value; the FPGA block sends a little-endian u32 2 and
// then the payload.
TEST_F(Qz2UsbTest, RequestLayouts) {
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    board.clearLog();
    const uint8_t regs[3] = {7, 8, 9};
    const uint8_t fpga[2] = {0x55, 0xAA};
    EXPECT_TRUE(usb.WriteRegisters(regs, 0x10, 3));
    EXPECT_TRUE(usb.WriteFpgaBlock(fpga, 2));
    EXPECT_TRUE(usb.SetGpioMode(13, 1));
    EXPECT_TRUE(usb.SetGpio(13, 0));
    EXPECT_TRUE(usb.SetControlByte(21));
    uint8_t back[3] = {};
    EXPECT_TRUE(usb.ReadRegisters(back, 0x10, 3));
    EXPECT_EQ(std::memcmp(back, regs, 3), 0);
    auto log = board.allRequests();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].input, (std::vector<uint8_t>{0, 0x10, 3, 0, 7, 8, 9}));
    EXPECT_EQ(log[1].input, (std::vector<uint8_t>{2, 0, 0, 0, 0x55, 0xAA}));
    EXPECT_EQ(log[2].input, (std::vector<uint8_t>{13, 1}));
    EXPECT_EQ(log[3].input, (std::vector<uint8_t>{13, 0}));
    EXPECT_EQ(log[4].input, (std::vector<uint8_t>{21}));
    EXPECT_EQ(log[5].input, (std::vector<uint8_t>{0, 0x10, 3, 0}));
}

// The Basic revision sends no identity query at open; the first ReadIdentity fetches it and stores
// it in the record for later calls.
TEST_F(Qz2UsbTest, BasicRevision) {
    QZ2USB usb(Revision::Basic);
    ASSERT_TRUE(usb.Open(kPath, kRead));
    EXPECT_EQ(board.count(IOCTL_QZ2USB_GET_INFO), 0u); // no identity at open
    int32_t serial = 0;
    uint16_t hw = 0;
    ASSERT_TRUE(usb.ReadIdentity(&serial, &hw));
    EXPECT_EQ(serial, 50000);
    EXPECT_EQ(hw, 0x0402);
    board.clearLog();
    EXPECT_TRUE(usb.ReadIdentity(&serial, nullptr)); // answered from the record
    EXPECT_TRUE(board.allRequests().empty());
    uint16_t version = 0;
    EXPECT_TRUE(usb.ReadBoardVersion(&version));
    EXPECT_EQ(version, 0x0402);

    // No EEPROM fallback.
    board.on(IOCTL_QZ2USB_GET_INFO, [](const uint8_t*, uint32_t, uint8_t*, uint32_t) {
        return std::optional(pf::IoResult{false, 0xE000B004u, 0});
    });
    QZ2USB fresh(Revision::Basic);
    ASSERT_TRUE(fresh.Open(kPath, kRead));
    EXPECT_FALSE(fresh.ReadIdentity());
    EXPECT_EQ(board.count(IOCTL_QZ2USB_ADDRESSED_READ), 0u);

    // BEGIN goes without output.
    board.clearLog();
    EXPECT_TRUE(fresh.BeginFpgaConfiguration());
    EXPECT_EQ(board.requests(IOCTL_QZ2USB_FPGA_BEGIN_CONFIG).at(0).outSize, 0u);
}

// Reopen opens a temporary read-only handle and then the new one, and closes both the old handle
// and the temporary one. The access, scanner index and path carry over.
TEST_F(Qz2UsbTest, BasicReopenKeepsScannerIndexAndPath) {
    QZ2USB usb(Revision::Basic);
    ASSERT_TRUE(usb.OpenIndex(3, kRead));
    usb.SetScannerIndex(3);
    uint32_t opensBefore = board.opens;
    ASSERT_TRUE(usb.Reopen(kReadWrite));
    EXPECT_EQ(usb.GetAccess(), kReadWrite);
    EXPECT_EQ(usb.GetScannerIndex(), 3);
    EXPECT_EQ(board.opens, opensBefore + 2); // the temporary read-only handle and the new one
    EXPECT_EQ(board.closes, 2u);             // the old handle and the temporary one
}

// With a deadlocked status byte, the Basic revision counts the recovery but not the deadlock.
TEST_F(Qz2UsbTest, BasicCountsOnlyRecoveries) {
    QZ2USB usb(Revision::Basic);
    ASSERT_TRUE(usb.Open(kPath, kRead));
    board.i2cStatus = 0x44;
    board.on(IOCTL_QZ2USB_ADDRESSED_READ, [](const uint8_t*, uint32_t, uint8_t*, uint32_t) {
        return std::optional(pf::IoResult{false, pf::kErrorGenFailure, 0});
    });
    uint8_t b = 0;
    EXPECT_FALSE(usb.ReadAddressed(0x10050, &b, 1));
    EXPECT_EQ(usb.Record().m_dwI2cRecoveries, 1u);
    EXPECT_EQ(usb.Record().m_dwI2cDeadlocks, 0u);
}

} // namespace
