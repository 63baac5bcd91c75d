// I2C address words, the boot EEPROM's user area, the temperature sensor and the bus dead-lock.
#include "bringup_fixture.h"

namespace bringup {
namespace {

// Fixture with one board, a connection to it bound into the I2C mapper, and the board's
// temperature sensor. SetUp asserts that the connection and the sensor exist.
class I2c : public BringupTest {
protected:
    void SetUp() override {
        board = Plug(0, 50000);
        conn = Connect(0);
        ASSERT_TRUE(conn);
        mapper.SetConnection(conn.get());
        sensor = std::dynamic_pointer_cast<sim::TemperatureSensor>(board->i2cDevice(sim::kTempSensorAddress));
        ASSERT_TRUE(sensor);
    }
    // High word of the last addressed request in the log (0 when there is none since `from`).
    uint16_t LastHighWord(size_t from) const {
        const auto log = board->requestLog();
        for (size_t i = log.size(); i-- > from;)
            if ((log[i].code == sim::request::kAddressedRead ||
                 log[i].code == sim::request::kAddressedWrite) &&
                log[i].input.size() >= 6)
                return uint16_t(log[i].input[4] | (log[i].input[5] << 8));
        return 0;
    }

    std::shared_ptr<sim::Board> board;
    std::unique_ptr<COzmConnectionFx2> conn;
    CI2cInterfaceMapper<COzmConnectionBridge> mapper;
    std::shared_ptr<sim::TemperatureSensor> sensor;
};

// The mapper either sends or refuses each address word. Writing 0x0019 sends 0x0019, while reading
// it sends 0x0018. 0x0418, 0x0818 and 0x8118 are refused in both directions without any request.
TEST_F(I2c, AddressWords) {
    // A device that acknowledges everything at 0x18.
    struct Any : sim::I2cDevice {
        uint32_t read(uint16_t, uint16_t, std::span<uint8_t> out) override {
            std::fill(out.begin(), out.end(), 0);
            return 0;
        }
        uint32_t write(uint16_t, uint16_t, std::span<const uint8_t>) override { return 0; }
    };
    // The acknowledging device at 0x18 lets the sent cases succeed.
    board->attachI2cDevice(0x18, std::make_shared<Any>());
    struct Case {
        uint16_t word;
        bool read;
        bool sent;
        uint16_t high;
    } cases[] = {
        {0x0132, false, true, 0x0132}, {0x0019, false, true, 0x0019}, {0x0019, true, true, 0x0018},
        {0x8018, true, true, 0x8018},  {0x7018, true, true, 0x7018},  {0x0418, true, false, 0},
        {0x0418, false, false, 0},     {0x0818, true, false, 0},      {0x0818, false, false, 0},
        {0x8118, true, false, 0},      {0x8118, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << (c.read ? " read" : " write"));
        const size_t from = board->requestLog().size();
        uint8_t byte = 22;
        const bool ok = c.read ? mapper.Read(&byte, 3, 1, c.word) : mapper.Write(&byte, 3, 1, c.word);
        EXPECT_EQ(ok, c.sent);
        EXPECT_EQ(board->requestLog().size() > from, c.sent);
        if (c.sent) {
            EXPECT_EQ(LastHighWord(from), c.high);
        }
    }
    // A mapper never given a connection fails without a request.
    CI2cInterfaceMapper<COzmConnectionBridge> unbound;
    uint8_t b = 0;
    EXPECT_FALSE(unbound.Read(&b, 0, 1, 0x0132));
    EXPECT_FALSE(conn->TransferI2c(&b, 0, 1, 0x32, 0, true, false, 0)); // width 0 is not an I2C transfer here
    EXPECT_TRUE(conn->TransferI2c(&b, 3, 1, 0x32, 1, true, false, 0));
}

// SetLayout either fills in size, start and protected length or returns false and resets all three
// to 0. Invalid layouts make user reads and writes return 1. In these cases b gives the start
// (0x12 = 18, 0x20 = 32) and c the protected length (0x13 = 19). 0x11 is refused.
TEST_F(I2c, EepromLayout) {
    CI2cBootEepromFx2 eeprom(&mapper);
    struct Case {
        uint8_t s, b, c;
        bool valid;
        uint32_t size, start, prot;
    } cases[] = {
        {0x0B, 0x12, 0x00, true, 32768, 18, 0},
        {0x0B, 0x20, 0x00, true, 32768, 32, 0},
        {0x0B, 0x20, 0x13, true, 32768, 32, 19},
        {0x00, 0x12, 0x00, false, 0, 0, 0},
        {0xF0, 0x12, 0x00, false, 0, 0, 0},
        {0x0F, 0x12, 0x00, false, 0, 0, 0},
        {0x0B, 0x11, 0x00, false, 0, 0, 0},
        {0x0B, 0xF0, 0x00, false, 0, 0, 0},
        {0x01, 0x12, 0x00, true, 32, 18, 0},
        {0x01, 0x12, 0x0F, false, 0, 0, 0}, // 15 protected bytes in a 14-byte area
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.s) << " " << int(c.b) << " " << int(c.c));
        EXPECT_EQ(eeprom.SetLayout(c.s, c.b, c.c), c.valid);
        EXPECT_EQ(eeprom.Size(), c.size);
        EXPECT_EQ(eeprom.Start(), c.start);
        EXPECT_EQ(eeprom.ProtectedLength(), c.prot);
        if (!c.valid) {
            uint8_t byte = 0;
            EXPECT_EQ(eeprom.WriteUser(0, 1, &byte), 1u);
            EXPECT_EQ(eeprom.ReadUser(0, 1, &byte), 1u);
            EXPECT_EQ(eeprom.WriteUser(0, 0, &byte), 1u);
        }
    }
    // The layout the board itself stores.
    uint8_t codes[3] = {};
    ASSERT_TRUE(mapper.Read(codes, 15, 3, 0));
    EXPECT_TRUE(eeprom.SetLayout(codes[0], codes[1], codes[2]));
    EXPECT_EQ(eeprom.Start(), 32u);
}

// Start 18 and size 32768 leave a 32750-byte user area. An access passes only if offset plus
// length stays within it without 32-bit wrap; otherwise it returns 2 and sends nothing. For
// example, 0xFFFFFFFF + 2 wraps to 1 and is still refused.
TEST_F(I2c, UserAreaBounds) {
    CI2cBootEepromFx2 eeprom(&mapper);
    ASSERT_TRUE(eeprom.SetLayout(0x0B, 0x12, 0x00)); // start 18, size 32768: offsets 0..32749
    const std::vector<uint8_t> data(64, 0xA5);
    struct Case {
        uint32_t offset, length;
        uint32_t result;
    } cases[] = {
        {32750 - 4, 4, 0},
        {32750 - 4, 5, 2},
        {32750, 1, 2},
        {5, 0xFFFFFFF0u, 2},
        {0xFFFFFFFFu, 2, 2},
        // Nothing to move is done before the range is looked at.
        {0, 0, 0},
        {32750, 0, 0},
        {0x7FFFFFFFu, 0, 0},
        {0xFFFFFFFFu, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        const size_t before = board->requestLog().size();
        EXPECT_EQ(eeprom.WriteUser(c.offset, c.length, data.data()), c.result);
        if (c.length == 0) {
            uint8_t none = 0;
            EXPECT_EQ(eeprom.ReadUser(c.offset, c.length, &none), c.result);
        }
        if (c.result != 0 || c.length == 0) {
            EXPECT_EQ(board->requestLog().size(), before);
        }
    }
    // The first case wrote 4 bytes at 32746, which lands at EEPROM bytes 32764 to 32767.
    EXPECT_EQ(board->eeprom()[32767], 0xA5);

    // With 4 protected bytes, a write reaching offsets 0 to 3 returns 3 and sends nothing, while a
    // write from offset 4 goes through.
    CI2cBootEepromFx2 guarded(&mapper);
    ASSERT_TRUE(guarded.SetLayout(0x0B, 0x12, 0x04));
    const size_t before = board->requestLog().size();
    EXPECT_EQ(guarded.WriteUser(2, 4, data.data()), 3u);
    EXPECT_EQ(board->requestLog().size(), before);
    EXPECT_EQ(guarded.WriteUser(4, 4, data.data()), 0u);

    // An EEPROM larger than the 16-bit address space: the end of a write must not wrap onto the start,
    // where the board information block lives.
    CI2cBootEepromFx2 large(&mapper);
    ASSERT_TRUE(large.SetLayout(0x0D, 0x12, 0x00)); // 128 KiB
    const size_t before2 = board->requestLog().size();
    // Trace: 0xFFFF - 28 = 65507, plus the start 18 is 65525, and 64 more bytes pass 65535, so the
    // write returns 2.
    EXPECT_EQ(large.WriteUser(0xFFFF - 18 - 10, 64, data.data()), 2u);
    EXPECT_EQ(board->requestLog().size(), before2);
    const auto image = board->eeprom();
    // Byte 11 holds the low byte of 50000, the value the board was plugged with.
    EXPECT_EQ(image[5], 0x02); // the information block is untouched
    EXPECT_EQ(image[11], uint8_t(50000 & 0xFF));

    // Reads use the same range rules and reach the EEPROM otherwise.
    uint8_t back[4] = {};
    EXPECT_EQ(eeprom.ReadUser(32750 - 4, 4, back), 0u);
    EXPECT_EQ(back[3], 0xA5);
    EXPECT_EQ(eeprom.ReadUser(32750 - 4, 5, back), 2u);
}

// ReadChannel fails before Initialize. Initialize writes 22 to register 3, 0 to 48 and 0 to 7,
// stops at the first failed write and then stays uninitialised. Channel 2 is signed: 0xF600 -
// 0x10000 = -2560. Channel 0 comes back unsigned, and channel 3 is refused.
TEST_F(I2c, TemperatureSensor) {
    CBoardTempSensor uninitialised(&mapper);
    int32_t v = 0;
    EXPECT_FALSE(uninitialised.ReadChannel(&v, 0));

    sensor->failWriteOf(48);
    CBoardTempSensor failing(&mapper);
    failing.Initialize();
    EXPECT_FALSE(failing.IsInitialized());
    EXPECT_EQ(failing.ConfigurationByte(), 22);
    for (const auto& w : sensor->writes())
        EXPECT_NE(w.first, 7) << "register 7 written after a failed write";
    EXPECT_FALSE(failing.ReadChannel(&v, 2));
    sensor->failWriteOf(std::nullopt);
    sensor->clearWrites();

    CBoardTempSensor temp(&mapper);
    temp.Initialize();
    ASSERT_TRUE(temp.IsInitialized());
    EXPECT_EQ(sensor->writes(), (std::vector<std::pair<uint8_t, uint8_t>>{{3, 22}, {48, 0}, {7, 0}}));
    EXPECT_TRUE(temp.ReadChannel(&v, 2));
    EXPECT_EQ(v, 0x1E00);
    sensor->setChannel(2, 0xF600);
    sensor->setChannel(0, 0xF600);
    EXPECT_TRUE(temp.ReadChannel(&v, 2));
    EXPECT_EQ(v, -2560);
    EXPECT_TRUE(temp.ReadChannel(&v, 0));
    EXPECT_EQ(v, 0xF600);
    EXPECT_FALSE(temp.ReadChannel(&v, 3));

    // A configuration that waits for conversions, on a sensor that never finishes one.
    sensor->setBusyForever(true);
    temp.SetConfigurationByte(22 | 0x40);
    const size_t from = board->requestLog().size();
    const uint64_t start = clock.nowNs();
    // With the busy sensor, a read polls status register 2 eleven times over 100 ms of the test
    // clock and then fails.
    EXPECT_FALSE(temp.ReadChannel(&v, 1));
    size_t statusReads = 0;
    const auto log = board->requestLog();
    for (size_t i = from; i < log.size(); ++i)
        statusReads += log[i].code == sim::request::kAddressedRead && log[i].input[0] == 2;
    EXPECT_EQ(statusReads, 11u);
    EXPECT_EQ((clock.nowNs() - start) / 1'000'000, 100u);
    // A conversion that ends.
    sensor->setBusyForever(false);
    EXPECT_TRUE(temp.ReadChannel(&v, 1));
    EXPECT_EQ(v, 0x1900);
}

// setI2cDeadlock(true, true) gives a dead-lock that recovery clears: one read fails and the next
// works. With (true, false) every read fails and counts a dead-lock, while the recovery count
// stays 1.
TEST_F(I2c, BusDeadlock) {
    CBoardTempSensor temp(&mapper);
    temp.Initialize();
    ASSERT_TRUE(temp.IsInitialized());
    int32_t v = 0;
    // record is a reference, so it shows the counts as they change.
    const auto& record = conn->Usb().Record();

    board->setI2cDeadlock(true, true);
    EXPECT_FALSE(temp.ReadChannel(&v, 0));
    EXPECT_EQ(record.m_dwI2cRecoveries, 1u);
    EXPECT_EQ(record.m_dwI2cDeadlocks, 1u);
    EXPECT_TRUE(temp.ReadChannel(&v, 0)); // the recovery cleared it

    board->setI2cDeadlock(true, false);
    EXPECT_FALSE(temp.ReadChannel(&v, 0));
    EXPECT_EQ(record.m_dwI2cDeadlocks, 2u);
    EXPECT_FALSE(temp.ReadChannel(&v, 0));
    EXPECT_EQ(record.m_dwI2cDeadlocks, 3u);
    EXPECT_EQ(record.m_dwI2cRecoveries, 1u);

    // Boot EEPROM requests do not go over the bus.
    uint8_t codes[3] = {};
    EXPECT_TRUE(mapper.Read(codes, 15, 3, 0));
}

// Close reports both counters: two dead-locks, one successful recovery.
TEST_F(I2c, CloseReportsTheDeadlocks) {
    CBoardTempSensor temp(&mapper);
    temp.Initialize();
    int32_t v = 0;
    board->setI2cDeadlock(true, true);
    EXPECT_FALSE(temp.ReadChannel(&v, 0));
    board->setI2cDeadlock(true, false);
    EXPECT_FALSE(temp.ReadChannel(&v, 0));
    debug.clear();
    conn->Close();
    EXPECT_EQ(Logged("QZ2USB::I2C had 2 dead-locks, recovery succeeded 1 times\n"), 1u);
}

} // namespace
} // namespace bringup
