// Addressed requests: form detection by exact size, the boot EEPROM and the I2C bus.
#include "sim_fixture.h"

namespace ozm::sim::test {
namespace {

using platform::kErrorGenFailure;

// forms changes only addressedForms in the board's driver facts, so each case can choose which
// input layouts the simulated driver accepts.
class Addressed : public SimFixture {
protected:
    void forms(AddressedForms f) {
        DriverFacts facts = board->driverFacts();
        facts.addressedForms = f;
        board->setDriverFacts(facts);
    }
};

TEST_F(Addressed, DefaultEepromImage) {
    // The input is three u16 words: offset, length and a high word, here 0 for the boot EEPROM. A
    // nonzero high word goes to the I2C bus instead, as the bus test below shows.
    Reply r = send(request::kAddressedRead, In().u16(0).u16(32).u16(0), 32);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 32u);
    const auto image = board->eeprom();
    EXPECT_EQ(r.out, std::vector<uint8_t>(image.begin(), image.begin() + 32));
    EXPECT_EQ(image.size(), 32768u);
    EXPECT_EQ(r.out[0], 0xC2);
    EXPECT_EQ(le16(r.out, 5), 0x0402);
    EXPECT_EQ(le16(r.out, 11), 50000);
    EXPECT_EQ(r.out[15], 0x0B);
    EXPECT_EQ(r.out[16], 0x20);
    EXPECT_EQ(r.out[17], 0x00);
    for (int i = 18; i < 26; ++i)
        EXPECT_EQ(r.out[i], 0xFF) << i;

    // A board plugged with its own spec carries hardwareId and serial as little-endian words at
    // offsets 5 and 7 of its image.
    BoardSpec old;
    old.hardwareId = 0x0101;
    old.serial = 1234;
    auto b = driver->plug(1, old);
    EXPECT_EQ(le16(b->eeprom(), 7), 1234);
    EXPECT_EQ(le16(b->eeprom(), 5), 0x0101);
}

// Each input size against the forms the driver knows: the size alone picks the form.
TEST_F(Addressed, FormDetection) {
    // Only the size picks the form: a read is 6 bytes in the new form or 4 in the legacy form, and
    // a write is that header plus exactly len data bytes. With len 2, 8 or 6 bytes are accepted,
    // while 7, 5 and 3 fit neither form and fail with kAddressedSize.
    struct Case {
        AddressedForms forms;
        uint32_t code;
        std::vector<uint8_t> in;
        bool ok;
        uint32_t error;
    } cases[] = {
        {AddressedForms::Both, request::kAddressedRead, In().u16(0).u16(4).u16(0), true, 0},
        {AddressedForms::Both, request::kAddressedRead, In().u16(0).u16(4), true, 0},
        {AddressedForms::Both, request::kAddressedRead, In().u16(0).u16(4).u8(0), false,
         status::kAddressedSize},
        {AddressedForms::Both, request::kAddressedRead, In().u16(0).u16(4).u32(0), false,
         status::kAddressedSize},
        {AddressedForms::Both, request::kAddressedRead, In().u16(0), false, status::kAddressedSize},
        {AddressedForms::NewOnly, request::kAddressedRead, In().u16(0).u16(4), false, status::kAddressedSize},
        {AddressedForms::LegacyOnly, request::kAddressedRead, In().u16(0).u16(4).u16(0), false,
         status::kAddressedSize},
        {AddressedForms::LegacyOnly, request::kAddressedRead, In().u16(0).u16(4), true, 0},
        {AddressedForms::Both, request::kAddressedWrite, In().u16(32).u16(2).u16(0).u8(1).u8(2), true, 0},
        {AddressedForms::Both, request::kAddressedWrite, In().u16(32).u16(2).u8(1).u8(2), true, 0},
        {AddressedForms::Both, request::kAddressedWrite, In().u16(32).u16(2).u8(1).u8(2).u8(3), false,
         status::kAddressedSize},
        {AddressedForms::Both, request::kAddressedWrite, In().u16(32).u16(2).u8(1), false,
         status::kAddressedSize},
        {AddressedForms::Both, request::kAddressedWrite, In{0, 0, 0}, false, status::kAddressedSize},
        {AddressedForms::NewOnly, request::kAddressedWrite, In().u16(32).u16(2).u8(1).u8(2), false,
         status::kAddressedSize},
        {AddressedForms::LegacyOnly, request::kAddressedWrite, In().u16(32).u16(2).u16(0).u8(1).u8(2), false,
         status::kAddressedSize},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i++);
        forms(c.forms);
        // The same output size of 4 is passed in every case, so only the input size decides the
        // result.
        Reply r = send(c.code, c.in, 4);
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error, c.error) << std::hex << r.error;
        }
    }
}

// A legacy write whose first data bytes look like a high word must still reach the EEPROM.
TEST_F(Addressed, DataBytesAreNeverTakenForAHighWord) {
    // Counts every bus call, so the test can prove that no write was sent to the I2C device at
    // 0xA4.
    struct Trap : I2cDevice {
        int touched = 0;
        uint32_t read(uint16_t, uint16_t, std::span<uint8_t>) override { return ++touched, 0; }
        uint32_t write(uint16_t, uint16_t, std::span<const uint8_t>) override { return ++touched, 0; }
    };
    auto trap = std::make_shared<Trap>();
    board->attachI2cDevice(0xA4, trap);
    // Legacy form: address 40, 4 data bytes A4 01 'x' 'y'. Read as a 6-byte form this would be hi = 0x01A4.
    const std::vector<uint8_t> payload{0xA4, 0x01, 'x', 'y'};
    for (AddressedForms f : {AddressedForms::Both, AddressedForms::LegacyOnly}) {
        forms(f);
        // The 8 bytes match the legacy size (4 + 4) but not the new size (6 + 4 = 10), so the
        // write goes to EEPROM offset 40.
        ASSERT_TRUE(send(request::kAddressedWrite, In().u16(40).u16(4).bytes(payload)).ok);
        const auto image = board->eeprom();
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + 40, image.begin() + 44), payload);
    }
    forms(AddressedForms::NewOnly);
    // With only the new form allowed, the 8 bytes fit no form.
    EXPECT_EQ(send(request::kAddressedWrite, In().u16(40).u16(4).bytes(payload)).error,
              status::kAddressedSize);
    // None of the three writes reached the bus.
    EXPECT_EQ(trap->touched, 0);
}

// The image is 32768 bytes, so offset plus length must stay within 32768: 32760+8 passes and
// 32760+9 fails with kAddressedOffset. A length of 0 passes at any offset, even 40000. A 31-byte
// output buffer for 32 bytes fails with kAddressedSize.
TEST_F(Addressed, EepromRanges) {
    struct Case {
        uint16_t lo, len;
        uint32_t outSize;
        bool ok;
        uint32_t error;
    } cases[] = {
        {0, 32, 32, true, 0},
        {32767, 1, 1, true, 0},
        {32760, 8, 8, true, 0},
        {32760, 9, 9, false, status::kAddressedOffset},
        {65535, 1, 1, false, status::kAddressedOffset},
        {0, 0, 0, true, 0},
        {40000, 0, 0, true, 0},
        {0, 32, 31, false, status::kAddressedSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << "+" << c.len);
        Reply r = send(request::kAddressedRead, In().u16(c.lo).u16(c.len).u16(0), c.outSize);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.returned, c.len);
        } else {
            EXPECT_EQ(r.error, c.error);
        }
        Reply w = send(request::kAddressedWrite,
                       In().u16(c.lo).u16(c.len).u16(0).bytes(std::vector<uint8_t>(c.len, 0x5A)));
        // The write check is skipped when outSize is below len, because that case concerns only
        // the read's output buffer.
        if (c.outSize >= c.len) {
            EXPECT_EQ(w.ok, c.ok);
            if (!c.ok) {
                EXPECT_EQ(w.error, c.error);
            }
        }
    }
    // The 32767+1 write put 0x5A in the last byte, and the image did not grow.
    EXPECT_EQ(board->eeprom()[32767], 0x5A);
    EXPECT_EQ(board->eeprom().size(), 32768u);
}

// With the flag set, writes fail with kErrorGenFailure unless pin 13 is in mode 1 and driven to 0:
// driving it high fails, low succeeds, and going back to mode 0 fails again.
TEST_F(Addressed, EepromWriteNeedsPin13Driven) {
    board->setEepromWriteNeedsPin13(true);
    const auto write = [&] { return send(request::kAddressedWrite, In().u16(32).u16(1).u16(0).u8(7)); };
    EXPECT_EQ(write().error, kErrorGenFailure);
    ASSERT_TRUE(send(request::kGpioSetMode, In{13, 1}).ok);
    ASSERT_TRUE(send(request::kGpioSet, In{13, 1}).ok);
    EXPECT_FALSE(write().ok);
    ASSERT_TRUE(send(request::kGpioSet, In{13, 0}).ok);
    EXPECT_TRUE(write().ok);
    EXPECT_EQ(board->eeprom()[32], 7);
    ASSERT_TRUE(send(request::kGpioSetMode, In{13, 0}).ok);
    EXPECT_FALSE(write().ok);
    // Reads are not affected.
    EXPECT_TRUE(send(request::kAddressedRead, In().u16(32).u16(1).u16(0), 1).ok);
}

TEST_F(Addressed, I2cBusWithoutAndWithADevice) {
    // With no device at 0xA4, the bus read and a write to another high word both fail with
    // kErrorGenFailure.
    board->attachI2cDevice(0xA4, nullptr); // the SPD EEPROM sits there by default
    EXPECT_EQ(send(request::kAddressedRead, In().u16(0).u16(2).u16(0x01A4), 2).error, kErrorGenFailure);
    EXPECT_EQ(send(request::kAddressedWrite, In().u16(0).u16(1).u16(0x0090).u8(1)).error, kErrorGenFailure);

    // A 64-byte device that records the high word it was called with and fails any range past its
    // end.
    struct Memory : I2cDevice {
        uint8_t bytes[64] = {};
        uint16_t lastWord = 0;
        uint32_t read(uint16_t word, uint16_t offset, std::span<uint8_t> out) override {
            lastWord = word;
            if (offset + out.size() > sizeof bytes)
                return platform::kErrorGenFailure;
            std::copy_n(bytes + offset, out.size(), out.begin());
            return 0;
        }
        uint32_t write(uint16_t word, uint16_t offset, std::span<const uint8_t> in) override {
            lastWord = word;
            if (offset + in.size() > sizeof bytes)
                return platform::kErrorGenFailure;
            std::copy(in.begin(), in.end(), bytes + offset);
            return 0;
        }
    };
    auto memory = std::make_shared<Memory>();
    board->attachI2cDevice(0xA4, memory);
    ASSERT_TRUE(send(request::kAddressedWrite, In().u16(3).u16(2).u16(0x01A4).u8(8).u8(9)).ok);
    Reply r = send(request::kAddressedRead, In().u16(2).u16(4).u16(0x01A4), 4);
    ASSERT_TRUE(r.ok);
    // Bytes 8 and 9 were written at offsets 3 and 4, so reading 4 bytes from offset 2 gives 0, 8,
    // 9, 0.
    EXPECT_EQ(r.out, (std::vector<uint8_t>{0, 8, 9, 0}));
    // The device receives the whole high word 0x01A4, not only its low byte.
    EXPECT_EQ(memory->lastWord, 0x01A4);
    // 62 + 4 = 66 exceeds the 64 bytes, and the device's failure comes back as the request's
    // error.
    EXPECT_EQ(send(request::kAddressedRead, In().u16(62).u16(4).u16(0x01A4), 4).error, kErrorGenFailure);
    // The boot EEPROM is untouched by bus traffic.
    EXPECT_EQ(board->eeprom()[3], 0x01);
}

} // namespace
} // namespace ozm::sim::test
