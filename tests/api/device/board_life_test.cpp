// One board's life through the host classes and the simulator: found through the scanner under its board
// lock, configured from the built-in image, peripherals used, replugged, power-cycled and released.
#include "bringup_fixture.h"

namespace bringup {
namespace {

class EndToEnd : public BringupTest {};

TEST_F(EndToEnd, BoardLife) {
    auto a = Plug(0, 50000);
    auto b = Plug(3, 50001);
    uint32_t error = 0;
    auto foreignA = pf::tryAcquireNamedLock(BoardMutexName(0x0402, 50000, 0), error);
    ASSERT_TRUE(foreignA);
    const std::wstring lockB = BoardMutexName(0x0402, 50001, 3);

    // 1. Open without a serial number: A is held elsewhere and passed over, B is taken.
    TestDevice d;
    {
        CQz2UsbScanner scanner(0, 0);
        ASSERT_EQ(d.Open(&scanner, 0), 0u);
        // The board information block, read through the scanner's own read-only file.
        uint8_t block[32] = {};
        ASSERT_TRUE(scanner.Usb().ReadAddressed(0, block, 32));
        EXPECT_EQ(block[5] | (block[6] << 8), 0x0402);
        EXPECT_EQ(block[11] | (block[12] << 8), 50001);
    }
    EXPECT_EQ(d.State(), 1);
    EXPECT_EQ(d.GetConnection()->GetSerialNumber(), 50001);
    EXPECT_EQ(a->openFiles(), 0u);
    EXPECT_EQ(Logged("OZM: USB#0(V402;SN50000)?"), 1u);
    EXPECT_EQ(Logged("OZM: USB#3(V402;SN50001)?"), 1u);

    // 2. Configuration from the built-in image.
    b->clearRequestLog();
    const uint64_t t0 = clock.nowNs();
    {
        CDataSource source;
        ASSERT_EQ(d.ConfigureFromResource(&source, 0), 0u);
    }
    auto log = b->requestLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].code, sim::request::kFpgaCheckDone);
    EXPECT_EQ(log[1].code, sim::request::kFpgaBeginConfig);
    EXPECT_EQ(log[1].outSize, 1u); // the form with an output byte
    EXPECT_EQ(RequestCount(*b, sim::request::kFpgaWrite), 65u);
    std::vector<uint32_t> sizes(63, 4096);
    sizes.push_back(513);
    sizes.push_back(4096);
    EXPECT_EQ(b->fpga().writeSizes, sizes);
    EXPECT_EQ(b->runningDesignId(), sim::kHighSpeedDesignId);
    // No register read before the file was sent (the FPGA was not done): the first register request is
    // the start check's build-time write, 10 ms after the check of DONE.
    for (const auto& r : log) {
        if (r.code == sim::request::kRegisterRead || r.code == sim::request::kRegisterWrite) {
            EXPECT_EQ(r.code, sim::request::kRegisterWrite);
            EXPECT_EQ(r.input[1], 24);
            break;
        }
    }
    EXPECT_EQ(Reg64(*b, 3), kStampUtc);
    EXPECT_EQ(d.State(), 3);
    EXPECT_EQ(d.GetConnection()->GetFpgaBuildTime(), kStampUtc);
    EXPECT_EQ(b->pinMode(0), 1);
    const auto bytes = b->controlBytes();
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 8, bytes.end()),
              (std::vector<uint8_t>{21, 1, 1, 1, 1, 1, 1, 21}));
    EXPECT_EQ(Reg64(*b, 2), d.IdentityStamp());
    EXPECT_EQ(Reg64(*b, 31), 1);
    EXPECT_GE(clock.nowNs() - t0, 10'000'000u);

    // 3. Peripherals through a mapper bound to the device's connection.
    CI2cInterfaceMapper<COzmConnectionBridge> mapper(d.GetConnection());
    auto sensor = std::dynamic_pointer_cast<sim::TemperatureSensor>(b->i2cDevice(sim::kTempSensorAddress));
    CBoardTempSensor temp(&mapper);
    temp.Initialize();
    EXPECT_EQ(sensor->writes(), (std::vector<std::pair<uint8_t, uint8_t>>{{3, 22}, {48, 0}, {7, 0}}));
    int32_t value = 0;
    ASSERT_TRUE(temp.ReadChannel(&value, 2));
    EXPECT_EQ(value, 0x1E00);
    CI2cBootEepromFx2 eeprom(&mapper);
    uint8_t codes[3] = {};
    ASSERT_TRUE(mapper.Read(codes, 15, 3, 0));
    ASSERT_TRUE(eeprom.SetLayout(codes[0], codes[1], codes[2]));
    b->setEepromWriteNeedsPin13(true);
    EXPECT_TRUE(d.GetConnection()->DrivePin13(true));
    EXPECT_EQ(eeprom.WriteUser(0, 4, "ABCD"), 0u);
    EXPECT_TRUE(d.GetConnection()->DrivePin13(false));
    const auto image = b->eeprom();
    EXPECT_EQ(std::string(image.begin() + 32, image.begin() + 36), "ABCD");
    EXPECT_EQ(b->pinMode(13), 0);

    // 4. USB replug of B at index 7.
    ASSERT_TRUE(driver->replug(3, 7));
    auto* regs = static_cast<COzmDeviceRegisters*>(&d);
    EXPECT_FALSE(regs->ReadRegister(14));
    EXPECT_EQ(d.GetConnection()->CheckResult(false), OZM_ERR_DISCONNECTED);
    EXPECT_EQ(pf::tryAcquireNamedLock(lockB, error), nullptr);
    b->clearRequestLog();
    const auto bytesBefore = b->controlBytes().size();
    {
        CQz2UsbScanner scanner(1, 50001);
        EXPECT_EQ(d.Reconnect(&scanner), 0u);
    }
    auto* fx2 = static_cast<COzmConnectionFx2*>(d.GetConnection());
    EXPECT_EQ(fx2->Usb().GetPath(), sim::PipeDriver::pathOf(7));
    EXPECT_EQ(ControlBytes(*b, bytesBefore), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 21}));
    EXPECT_EQ(RegisterWrites(*b, 248), 1u);
    EXPECT_EQ(pf::tryAcquireNamedLock(lockB, error), nullptr);
    EXPECT_TRUE(regs->ReadRegister(14));

    // 5. Power cycle of B: it comes back at index 3, unconfigured: not the board this device initialised.
    ASSERT_TRUE(driver->powerCycle(7, 3));
    COzmConnectionBridge* kept = d.GetConnection();
    {
        CQz2UsbScanner scanner(1, 50001);
        EXPECT_EQ(d.Reconnect(&scanner), OZM_ERR_OTHER_BOARD);
    }
    EXPECT_EQ(d.GetConnection(), kept);
    EXPECT_EQ(pf::tryAcquireNamedLock(lockB, error), nullptr);

    // 6. Release: the lock is free and the file can be opened again.
    d.Deactivate(0);
    d.Close();
    EXPECT_NE(pf::tryAcquireNamedLock(lockB, error), nullptr);
    const pf::Handle h = pf::createFile(sim::PipeDriver::pathOf(3).c_str(), 0xC0000000u, 0);
    EXPECT_NE(h, pf::kInvalidHandle);
    pf::closeHandle(h);

    // 7. A is released by its holder; a new device configures it, a third one finds the build loaded.
    foreignA.reset();
    for (uint32_t force : {0u, 0u, 1u}) {
        const uint32_t writesBefore = a->fpga().writeCount;
        const bool wasDone = a->fpgaDone();
        TestDevice next;
        CQz2UsbScanner scanner(1, 50000);
        ASSERT_EQ(next.Open(&scanner, 1), 0u);
        CDataSource source;
        ASSERT_EQ(next.ConfigureFromResource(&source, force), 0u);
        const uint32_t sent = a->fpga().writeCount - writesBefore;
        EXPECT_EQ(sent, (!wasDone || force) ? 65u : 0u) << "force " << force;
        next.Deactivate(0);
        next.Close();
    }
}

} // namespace
} // namespace bringup
