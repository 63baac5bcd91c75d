// The device base: lock levels, opening, register initialisation, reconnection, halt and deactivation.
#include "bringup_fixture.h"

#include <functional>
#include <thread>

#include "transport/log_callback.h"

namespace bringup {
namespace {

// Bring stops at the first failing step, so a zero result means both the open and the
// configuration from the built-in resource succeeded; Reconnect hands a fresh scanner for the same
// serial to the device's own Reconnect.
class Device : public BringupTest {
protected:
    // Opens the board with `serial` and configures it from the built-in image.
    uint32_t Bring(TestDevice& device, int32_t serial) {
        CQz2UsbScanner scanner(1, serial);
        if (const uint32_t r = device.Open(&scanner, 1))
            return r;
        CDataSource source;
        return device.ConfigureFromResource(&source, 0);
    }
    uint32_t Reconnect(TestDevice& device, int32_t serial) {
        CQz2UsbScanner scanner(1, serial);
        return device.Reconnect(&scanner);
    }
};

TEST_F(Device, LockLevels) {
    TestDevice device;
    // The device has five lock levels, 0 to 4, so level 5 below is refused.
    EXPECT_EQ(device.GetLockCount(), 5);
    ASSERT_TRUE(device.Lock(-1, 0));
    const CRecursiveLock level2 = device.GetLockRecord(2);
    EXPECT_TRUE(level2.IsValid());
    EXPECT_FALSE(device.Lock(-1, 5));
    // Starts true so that only a false returned by the other thread's attempt can pass the final
    // check.
    bool othersTry = true;
    std::thread holder([&] {
        ASSERT_TRUE(device.Lock(-1, 2));
        // With 0 as first argument the attempt returns instead of waiting, and it fails while the
        // holder owns level 2; -1 is used wherever the lock must be obtained.
        std::thread other([&] { othersTry = device.Lock(0, 2); });
        other.join();
        EXPECT_TRUE(device.Lock(0, 2)); // the holder re-enters
        // Two Leave calls balance the holder's two successful Lock calls on the recursive level.
        device.GetLockRecord(2).Leave();
        device.GetLockRecord(2).Leave();
    });
    holder.join();
    EXPECT_FALSE(othersTry);
    EXPECT_TRUE(device.GetLockRecord(2).SharesRecordWith(level2)); // the array was made once
    // Releases level 0, taken by the first Lock call in this thread.
    device.GetLockRecord(0).Leave();
}

TEST_F(Device, RefusedBoardIsPassedOverEvenWhenAskedFor) {
    auto board = Plug(0, 50000);
    RefusingDevice device;
    CQz2UsbScanner scanner(1, 50000);
    // The refusal comes back as OZM_ERR_NO_FREE_DEVICE even though the scanner names this board's
    // serial, and the checks after it show that nothing of the attempt remains: no connection, no
    // open file, and the board's named mutex free to take.
    EXPECT_EQ(device.Open(&scanner, 1), OZM_ERR_NO_FREE_DEVICE);
    EXPECT_FALSE(device.HasConnection());
    EXPECT_EQ(board->openFiles(), 0u);
    uint32_t error = 0;
    EXPECT_NE(pf::tryAcquireNamedLock(BoardMutexName(0x0402, 50000, 0), error), nullptr);
}

TEST_F(Device, InitRegistersTraffic) {
    // Runs the same bring-up once with the board's default driver facts and once with an older
    // firmware date, which changes only what register 31 holds afterwards.
    for (bool oldFirmware : {false, true}) {
        SCOPED_TRACE(oldFirmware);
        auto board = Plug(0, 50000);
        if (oldFirmware) {
            auto facts = board->driverFacts();
            facts.firmwareDate = FatDate(2007, 5, 13);
            board->setDriverFacts(facts);
        }
        TestDevice device;
        device.SetRegister(31, 0x6); // bits 1 and 2 are cleared at initialisation
        ASSERT_EQ(Bring(device, 50000), 0u);
        // After a successful bring-up the state is 3, and the identity stamp is the virtual
        // clock's wall time, also written to the board as 64-bit register 2.
        EXPECT_EQ(device.State(), 3);
        EXPECT_EQ(device.IdentityStamp(), clock.wallTime());
        EXPECT_EQ(Reg64(*board, 2), device.IdentityStamp());
        EXPECT_EQ(Reg64(*board, 31), oldFirmware ? 0 : 1);
        EXPECT_EQ(device.Register(30), sim::kDefaultStatus30);
        EXPECT_EQ(RegisterWrites(*board, 16), 1u);
        EXPECT_EQ(RegisterWrites(*board, 248), 1u);
        const auto bytes = board->controlBytes();
        ASSERT_GE(bytes.size(), 7u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 7, bytes.end()),
                  (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 21}));
        // Close and unplug so the next pass plugs a fresh board at index 0.
        device.Close();
        driver->unplug(0);
    }
}

TEST_F(Device, InitRegistersReportsAFailedStampWrite) {
    auto board = Plug(0, 50000);
    TestDevice device;
    ASSERT_EQ(Bring(device, 50000), 0u);
    const std::string text = "ERROR OZM: Communication failed. Try to replace USB cable.\n";
    auto& log = CLogCallback::Instance();
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        debug.clear();
        // Mask 4 lets the error line through and 0 suppresses it, yet InitRegisters returns
        // OZM_ERR_RECONNECTED either way.
        log.m_nLevelMask = enabled ? 4 : 0;
        board->failRequests(sim::request::kRegisterWrite, 1, pf::kErrorGenFailure);
        EXPECT_EQ(device.InitRegisters(), OZM_ERR_RECONNECTED);
        EXPECT_EQ(Logged(text), enabled ? 1u : 0u);
    }
    // Restores the mask so later checks see error lines.
    log.m_nLevelMask = 4;
    driver->unplug(0);
    // Once the board is gone, the same call reports OZM_ERR_DISCONNECTED instead of a
    // reconnection.
    EXPECT_EQ(device.InitRegisters(), OZM_ERR_DISCONNECTED);
}

TEST_F(Device, ReconnectWhileTheConnectionLives) {
    auto board = Plug(0, 50000);
    TestDevice device;
    ASSERT_EQ(Bring(device, 50000), 0u);
    // Clearing the log here leaves only Reconnect's own traffic to count.
    board->clearRequestLog();
    EXPECT_EQ(Reconnect(device, 50000), 0u);
    const auto log = board->requestLog();
    ASSERT_EQ(log.size(), 1u); // the presence probe only
    EXPECT_EQ(log[0].code, sim::request::kGetInfo);
}

TEST_F(Device, ReconnectAfterAReplugAtAnotherIndex) {
    auto board = Plug(0, 50000);
    TestDevice device;
    ASSERT_EQ(Bring(device, 50000), 0u);
    COzmConnectionBridge* old = device.GetConnection();
    ASSERT_TRUE(driver->replug(0, 9));
    board->clearRequestLog();
    EXPECT_EQ(Reconnect(device, 50000), 0u);
    // Reconnecting to the board at its new index builds a new connection that again owns the
    // serial-number lock, so the named board mutex below cannot be taken.
    EXPECT_NE(device.GetConnection(), old);
    EXPECT_TRUE(device.GetConnection()->HoldsSerialNumberLock());
    EXPECT_EQ(RegisterWrites(*board, 248), 1u); // CheckErrors writes reg 31 again
    EXPECT_EQ(Reg64(*board, 31), 1);
    uint32_t error = 0;
    EXPECT_EQ(pf::tryAcquireNamedLock(BoardMutexName(0x0402, 50000, 0), error), nullptr);
}

TEST_F(Device, ReconnectRefusals) {
    // Each case applies one event to the running board and gives the code Reconnect must return:
    // power cycles and an unreadable identity give OZM_ERR_OTHER_BOARD, a changed hardware id
    // OZM_ERR_GENERIC, another serial OZM_ERR_DISCONNECTED, and a board that reports not present
    // OZM_ERR_IN_USE.
    struct Case {
        const char* name;
        std::function<void(sim::PipeDriver&, std::shared_ptr<sim::Board>&)> event;
        uint32_t result;
    } cases[] = {
        {"power cycle", [](sim::PipeDriver& d, auto&) { d.powerCycle(0, 0); }, OZM_ERR_OTHER_BOARD},
        {"power cycle, then another program ran the same design",
         [](sim::PipeDriver& d, auto& b) {
             // Saves the build value so the reconfigured board matches in register 3 and differs
             // only in its identity stamp in register 2.
             const int64_t build = Reg64(*b, 3);
             d.powerCycle(0, 0);
             b->preconfigure(sim::kHighSpeedDesignId);
             SetBoardRegister(*b, 3, uint64_t(build));
             SetBoardRegister(*b, 2, 42); // that program's identity stamp
         },
         OZM_ERR_OTHER_BOARD},
        {"power cycle, then another build",
         [](sim::PipeDriver& d, auto& b) {
             d.powerCycle(0, 0);
             b->preconfigure(sim::kHighSpeedDesignId);
         },
         OZM_ERR_OTHER_BOARD},
        {"replug, the identity register cannot be read",
         [](sim::PipeDriver& d, auto& b) {
             d.replug(0, 0);
             // The build time (register 3) is read first, then the identity register.
             b->failRequests(sim::request::kRegisterRead, 1, pf::kErrorGenFailure, 0, 1);
         },
         OZM_ERR_OTHER_BOARD},
        {"same serial number, another board type",
         [](sim::PipeDriver& d, auto&) {
             d.unplug(0);
             sim::BoardSpec other;
             other.hardwareId = 0x0401;
             d.plug(0, other);
         },
         OZM_ERR_GENERIC},
        {"board exchanged",
         [](sim::PipeDriver& d, auto&) {
             d.unplug(0);
             sim::BoardSpec other;
             other.serial = 50007;
             d.plug(0, other);
         },
         OZM_ERR_DISCONNECTED},
        {"not present while the old handle lives", [](sim::PipeDriver&, auto& b) { b->setNotPresent(true); },
         OZM_ERR_IN_USE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a freshly plugged and brought-up board, and ends by closing the
        // device and unplugging, so cases cannot affect each other.
        auto board = Plug(0, 50000);
        TestDevice device;
        ASSERT_EQ(Bring(device, 50000), 0u);
        COzmConnectionBridge* old = device.GetConnection();
        c.event(*driver, board);
        EXPECT_EQ(Reconnect(device, 50000), c.result);
        EXPECT_EQ(device.GetConnection(), old); // the old connection stays the device's
        EXPECT_TRUE(old->HoldsSerialNumberLock());
        device.Close();
        driver->unplug(0);
    }
}

TEST_F(Device, ReconnectNeedsAnInitialisedDevice) {
    auto board = Plug(0, 50000);
    TestDevice device;
    ASSERT_EQ(Bring(device, 50000), 0u);
    // Deactivation drops the state from 3 to 2 and clears the identity stamp.
    device.Deactivate(0);
    EXPECT_EQ(device.State(), 2);
    EXPECT_EQ(device.IdentityStamp(), 0);
    EXPECT_EQ(Reconnect(device, 50000), 0u); // the old connection is alive: nothing to do
    ASSERT_TRUE(driver->replug(0, 2));
    // Once the replug makes a new connection necessary, the deactivated device refuses with
    // OZM_ERR_GENERIC.
    EXPECT_EQ(Reconnect(device, 50000), OZM_ERR_GENERIC);
}

TEST_F(Device, HaltResumeAndClose) {
    TestDevice device;
    EXPECT_EQ(device.Halt(), 0u);
    EXPECT_EQ(device.Halt(), 0u);
    EXPECT_TRUE(device.IsHalted());
    EXPECT_EQ(device.Resume(), 0u);
    EXPECT_FALSE(device.IsHalted());
    device.Halt();
    device.m_bAccepted = 1;
    device.m_bReconnected = 1;
    // Close clears the halt as well as the accepted and reconnected flags set just above.
    device.Close();
    EXPECT_FALSE(device.IsHalted());
    EXPECT_EQ(device.m_bAccepted, 0);
    EXPECT_EQ(device.m_bReconnected, 0);
    // Without a connection nothing is dereferenced.
    CQz2UsbScanner scanner(0, 0);
    EXPECT_EQ(device.Reconnect(&scanner), OZM_ERR_DISCONNECTED);
    EXPECT_EQ(device.CheckErrors(), OZM_ERR_DISCONNECTED);
    CDataSource source;
    EXPECT_EQ(device.ConfigureFromResource(&source, 0), OZM_ERR_DISCONNECTED);
}

} // namespace
} // namespace bringup
