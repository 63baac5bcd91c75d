// The export bodies that reach the board's I2C peripherals, over a connection to a simulated board: raw
// I2C transfers across firmware generations, the user area of the boot EEPROM, and LED drivers on the
// simulator's LED modules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "sim_board_test.h"

#include <ozm/platform/clock.h>
#include <ozm/platform/device.h>
#include <ozm/sim/board.h>
#include <ozm/sim/i2c_register_device.h>
#include <ozm/sim/led_module.h>
#include <ozm/sim/pipe_driver.h>
#include <ozm/sim/requests.h>

#include "device/peripheral_transfers.h"
#include "ozmV42.h"
#include "transport/connection_scanner.h"

namespace exports {
namespace {

namespace pf = ozm::platform;
namespace sim = ozm::sim;
using namespace ozm::v42;
using namespace ozm::transport;

// Packs year - 1980 into bits 9 and up, the month into bits 5-8 and the day into bits 0-4.
// FatDate(2011, 7, 1) is (31 << 9) | (7 << 5) | 1 = 16097. Since the year sits highest, later
// dates give larger numbers.
constexpr uint16_t FatDate(int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}

// The chip address goes in the high 32 bits and the DAC address in the low 32. Pair(0x18, 0x40) is
// 0x0000004000000018.
constexpr uint64_t Pair(uint32_t dac, uint32_t chip) {
    return (uint64_t(chip) << 32) | dac;
}

// A board at index 0 with a connection opened through the scanner, its I2C mapper and the user-area
// object with the board's own layout.
class Peripherals : public ozm::simtest::SimBoardTest {
protected:
    // Drops the connection in the body, before mapper and eeprom, which use it, and before the
    // base fixture are torn down.
    ~Peripherals() override { connection.reset(); }

    // Puts a fresh board at index 0 with the given firmware date and two register devices: 256
    // bytes at 0x50 and 65536 bytes at 0x52. It opens the connection through the scanner, reads
    // three layout codes through the mapper and gives them to the user-area object.
    void Connect(uint16_t firmwareDate = FatDate(2011, 7, 1)) {
        connection.reset();
        // Unplugging the earlier board frees index 0, so a test can call Connect again with
        // another firmware date.
        if (board)
            driver->unplug(0);
        sim::BoardSpec spec;
        board = driver->plug(0, spec);
        sim::DriverFacts facts = board->driverFacts();
        facts.firmwareDate = firmwareDate;
        board->setDriverFacts(facts);
        small = std::make_shared<sim::ByteRegisterDevice>(256);
        large = std::make_shared<sim::ByteRegisterDevice>(65536);
        board->attachI2cDevice(0x50, small);
        board->attachI2cDevice(0x52, large);
        CQz2UsbScanner scanner(0, 0);
        ASSERT_TRUE(scanner.Begin());
        ASSERT_TRUE(scanner.Next());
        connection = scanner.CreateConnection();
        ASSERT_TRUE(connection);
        mapper.SetConnection(connection.get());
        uint8_t codes[3] = {};
        ASSERT_TRUE(mapper.Read(codes, 15, 3, 0));
        eeprom.SetLayout(codes[0], codes[1], codes[2]);
        // Clearing the log here means each test sees only the transfers it makes itself.
        board->clearI2cTransfers();
    }

    std::shared_ptr<sim::Board> board;
    std::shared_ptr<sim::ByteRegisterDevice> small, large;
    std::unique_ptr<COzmConnectionBridge> connection;
    CI2cInterfaceMapper<COzmConnectionBridge> mapper;
    // Declared after mapper so that it is built from a mapper that already exists.
    CI2cBootEepromFx2 eeprom{&mapper};
};

// ---- Raw I2C -----------------------------------------------------------------------------------------

TEST_F(Peripherals, I2cRoundTrips) {
    // The write calls pass address, flags, mode, register address, length and bytes; the read
    // calls pass the same without flags. The address word sent is the address, flag bit 0, mode
    // bits 0-1 shifted to bits 8-9, and mode bit 2 shifted to bit 15.
    Connect();
    COzmConnectionBridge* c = connection.get();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t back[4] = {};
    ASSERT_EQ(I2cWriteTransfer(c, mapper, 0x50, 0, 1, 0x10, 4, bytes), OZM_OK);
    ASSERT_EQ(I2cReadTransfer(c, mapper, 0x50, 1, 0x10, 4, back), OZM_OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(bytes, bytes + 4));
    // With two address bytes, register 0xFFFE and four data bytes, the writes fall on 0xFFFE,
    // 0xFFFF, 0x0000 and 0x0001. Byte 2 lands at 0xFFFF and byte 4 at 1.
    ASSERT_EQ(I2cWriteTransfer(c, mapper, 0x52, 0, 2, 0xFFFE, 4, bytes), OZM_OK); // wraps at 64 KiB
    EXPECT_EQ(large->bytes()[0xFFFF], 2);
    EXPECT_EQ(large->bytes()[1], 4);
    ASSERT_EQ(I2cReadTransfer(c, mapper, 0x52, 3, 0xFFFE, 4, back), OZM_OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(bytes, bytes + 4));
    // Mode 3 at 0x52 gives 0x52 | (3 << 8) = 0x0352.
    EXPECT_EQ(board->i2cTransfers().back().addressWord, 0x0352); // three register-address bytes
    // Mode 4 carries no register address: the device goes on from its pointer.
    ASSERT_EQ(I2cWriteTransfer(c, mapper, 0x50, 0, 4, 0, 1, bytes), OZM_OK);
    EXPECT_EQ(small->writeWidths().back(), 4u);
    // Reads at the boot EEPROM's and the SPD's addresses are sent (only the SPD answers on the bus);
    // odd addresses are refused.
    for (int32_t a : {0xA0, 0xA2, 0xA4}) {
        board->clearI2cTransfers();
        EXPECT_EQ(I2cReadTransfer(c, mapper, a, 1, 0, 4, back),
                  a == 0xA4 ? OZM_OK : OZM_HS_COMMUNICATION_FAILED);
        ASSERT_EQ(board->i2cTransfers().size(), 1u) << a;
        // Mode 1 puts 0x100 into the address word.
        EXPECT_EQ(board->i2cTransfers()[0].addressWord, 0x100 | a);
    }
    // Odd addresses and both addresses of the 0x32 pair are refused before anything is sent.
    for (int32_t a : {0xA1, 0xA3, 0xA5, 0x33, 0x32})
        EXPECT_EQ(I2cReadTransfer(c, mapper, a, 1, 0, 4, back), OZM_HS_INVALID_PARAMETER) << a;
    EXPECT_EQ(I2cReadTransfer(c, mapper, 0x50, 1, 0, 0, back), OZM_HS_INVALID_PARAMETER);
    // Register 70000 does not fit the two address bytes of mode 2.
    EXPECT_EQ(I2cReadTransfer(c, mapper, 0x52, 2, 70000, 4, back), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(I2cReadTransfer(c, mapper, 0x50, 1, 0, 4, nullptr), OZM_HS_NOT_POSSIBLE);
    EXPECT_EQ(I2cWriteTransfer(c, mapper, 0x50, 0, 1, 0, 4, nullptr), OZM_HS_NOT_POSSIBLE);
    // A write of length 0 with no buffer succeeds, since no byte is read from it.
    EXPECT_EQ(I2cWriteTransfer(c, mapper, 0x50, 0, 1, 0, 0, nullptr), OZM_OK); // nothing to read from
    // The boot EEPROM address is readable above, but writing to it is refused.
    EXPECT_EQ(I2cWriteTransfer(c, mapper, 0xA0, 0, 1, 0, 4, bytes), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(I2cWriteTransfer(c, mapper, 0x33, 0, 1, 0, 4, bytes), OZM_HS_INVALID_PARAMETER);
    // None of these calls reached the boot EEPROM.
    EXPECT_TRUE(board->eepromWrites().empty());
}

TEST_F(Peripherals, I2cFailuresByPresence) {
    Connect();
    COzmConnectionBridge* c = connection.get();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t back[4] = {};
    // Nobody answers at 0x60: the transfer failed while the board is there.
    EXPECT_EQ(I2cWriteTransfer(c, mapper, 0x60, 0, 1, 0, 4, bytes), OZM_HS_COMMUNICATION_FAILED);
    EXPECT_EQ(I2cReadTransfer(c, mapper, 0x60, 1, 0, 4, back), OZM_HS_COMMUNICATION_FAILED);
    ASSERT_EQ(board->i2cTransfers().size(), 2u);
    // The board logs result 31 for the transfer nobody answered; while the board is present this
    // becomes communication failed.
    EXPECT_EQ(board->i2cTransfers()[0].result, 31u);
    driver->unplug(0);
    EXPECT_EQ(I2cWriteTransfer(c, mapper, 0x50, 0, 1, 0, 4, bytes), OZM_HS_DEVICE_REMOVED);
    EXPECT_EQ(I2cReadTransfer(c, mapper, 0x50, 1, 0, 4, back), OZM_HS_DEVICE_REMOVED);
    // Puts the same board back at index 0.
    driver->plug(0, board);
}

TEST_F(Peripherals, GeneralCallReleasesPin13WhenTheTransferFails) {
    Connect();
    // The deadlock setting makes the transfer fail on the bus.
    board->setI2cDeadlock(true, false);
    const uint8_t bytes[1] = {6};
    // Address 0 with flag bit 31 makes a general call. The flags parameter is signed, hence the
    // cast.
    EXPECT_EQ(I2cWriteTransfer(connection.get(), mapper, 0, int32_t(0x80000001u), 0, 0, 1, bytes),
              OZM_HS_COMMUNICATION_FAILED);
    // Pin 13 is driven for the general call and is back in mode 0 even though the transfer failed.
    EXPECT_EQ(board->pinMode(13), 0);
    board->setI2cDeadlock(false, false);
}

// Every combination of firmware generation, bus flags, mode and length: what is sent, what is refused
// and what pin 13 does. A general call with address word 0 (mode 0, bus bit 0 clear) is served by the
// boot EEPROM, which takes it because pin 13 is driven.
TEST_F(Peripherals, I2cWriteMatrix) {
    struct Firmware {
        // Each flag says whether this firmware date supports that feature; an unsupported feature
        // makes the call answer update required.
        uint16_t date;
        bool zeroLength, bit0Clear, bit0Set, mode4, generalCall;
    } firmwares[] = {
        {FatDate(2010, 9, 23), false, false, false, false, false},
        {FatDate(2010, 10, 19), false, false, false, false, true},
        {FatDate(2010, 10, 31), false, false, true, false, true},
        {FatDate(2010, 11, 1), true, true, true, false, true},
        {FatDate(2011, 6, 6), true, true, true, true, true},
    };
    // Bit 31 marks a general call, bit 0 is copied into the address word, and bit 1 is refused.
    const uint32_t flagsList[] = {0, 1, 0x80000000u, 0x80000002u};
    const int32_t modes[] = {0, 1, 4};
    const int32_t lengths[] = {0, 4};
    const uint8_t bytes[4] = {9, 8, 7, 6};
    for (const auto& fw : firmwares) {
        Connect(fw.date);
        // The boot EEPROM then accepts a write only while pin 13 is driven.
        board->setEepromWriteNeedsPin13(true);
        for (uint32_t flags : flagsList) {
            for (int32_t mode : modes) {
                for (int32_t length : lengths) {
                    SCOPED_TRACE(testing::Message()
                                 << "firmware " << fw.date << " flags " << std::hex << flags << std::dec
                                 << " mode " << mode << " length " << length);
                    const bool general = (flags & 0x80000000u) != 0;
                    const int32_t address = general ? 0 : 0x50;
                    board->clearI2cTransfers();
                    // Snapshot of the pin history length, used to show that refused calls never
                    // touch pin 13.
                    const size_t pins = board->pinHistory().size();
                    const int32_t r = I2cWriteTransfer(connection.get(), mapper, address, int32_t(flags),
                                                       mode, 0, length, bytes);
                    // The firmware check wins over the bit 1 refusal. On the 2010-10-19 firmware
                    // every call needs an update, because neither value of bit 0 is supported. On
                    // 2011-06-06 with flags 0x80000002, mode 4 and length 4, nothing needs an
                    // update, so the call is refused as invalid.
                    const bool needsUpdate = (mode == 4 && !fw.mode4) || (length == 0 && !fw.zeroLength) ||
                                             ((flags & 1) ? !fw.bit0Set : !fw.bit0Clear) ||
                                             (general && !fw.generalCall);
                    const bool refused = (flags & 2) != 0;
                    EXPECT_EQ(r, needsUpdate ? OZM_HS_UPDATE_REQUIRED
                                 : refused   ? OZM_HS_INVALID_PARAMETER
                                             : OZM_OK);
                    const auto sent = board->i2cTransfers();
                    const auto eepromWrites = board->eepromWrites();
                    if (r != OZM_OK) {
                        EXPECT_TRUE(sent.empty());
                        EXPECT_TRUE(eepromWrites.empty());
                        EXPECT_EQ(board->pinHistory().size(), pins); // pin 13 untouched
                        continue;
                    }
                    EXPECT_EQ(board->pinMode(13), 0); // released after every general call
                    // Address 0, flag bit 0 clear and mode 0 give address word 0. That word goes
                    // to the boot EEPROM and is not logged as an I2C transfer.
                    if (general && mode == 0 && !(flags & 1)) {
                        EXPECT_TRUE(sent.empty());
                        ASSERT_EQ(eepromWrites.size(), length ? 1u : 0u); // no bytes: nothing to record
                        if (length) {
                            EXPECT_EQ(eepromWrites[0].offset, 0u);
                            EXPECT_EQ(eepromWrites[0].length, uint32_t(length));
                            EXPECT_TRUE(eepromWrites[0].pin13Driven);
                            EXPECT_TRUE(eepromWrites[0].accepted);
                        }
                        continue;
                    }
                    EXPECT_TRUE(eepromWrites.empty());
                    ASSERT_EQ(sent.size(), 1u);
                    EXPECT_FALSE(sent[0].read);
                    EXPECT_EQ(sent[0].addressWord,
                              uint16_t(address | (flags & 1) | (mode & 3) << 8 | (mode & 4) << 13));
                    EXPECT_EQ(sent[0].data.size(), size_t(length));
                    // Pin 13 is driven exactly for general calls.
                    EXPECT_EQ(sent[0].pin13Driven, general);
                }
            }
        }
    }
}

// ---- User area of the boot EEPROM --------------------------------------------------------------------

struct EepromRecord {
    // User-area address, counted from the start of the user area.
    uint32_t address;
    uint32_t length;
    // Only the first length bytes are moved.
    uint8_t data[64];
};

// With the board's own layout, user address 0 is EEPROM byte 32, and the user area holds 32768 -
// 32 = 32736 bytes. Of the cases below, size - 1 with length 1 ends exactly at the end and passes,
// one byte more is refused, and 0xFFFFFFFF + 2 wraps to 1 but is still refused.
TEST_F(Peripherals, UserEeprom) {
    Connect();
    board->setEepromWriteNeedsPin13(true);
    COzmConnectionBridge* c = connection.get();
    EepromRecord w{0, 4, {'A', 'B', 'C', 'D'}};
    ASSERT_EQ(WriteUserEepromRecord(c, eeprom, &w), OZM_OK);
    EXPECT_EQ(board->eeprom()[32], 'A');
    EXPECT_EQ(board->pinMode(13), 0); // released again
    EepromRecord r{0, 4, {}};
    ASSERT_EQ(ReadUserEepromRecord(c, eeprom, &r), OZM_OK);
    EXPECT_EQ(std::memcmp(r.data, "ABCD", 4), 0);
    const uint32_t size = 32768 - 32;
    struct Case {
        uint32_t address, length;
        int32_t result;
    } cases[] = {
        {size - 1, 1, OZM_OK},
        {size, 1, OZM_HS_INVALID_PARAMETER},
        {size - 1, 2, OZM_HS_INVALID_PARAMETER},
        {0xFFFFFFFFu, 2, OZM_HS_INVALID_PARAMETER},
        // Nothing to move: done before any range test, wherever the address lies.
        {0, 0, OZM_OK},
        {size - 1, 0, OZM_OK},
        {size, 0, OZM_OK},
        {size + 100, 0, OZM_OK},
        {0x7FFFFFFFu, 0, OZM_OK},
        {0xFFFFFFFFu, 0, OZM_OK},
    };
    for (const auto& e : cases) {
        // Write and read use the same record and must give the same result for each case.
        EepromRecord rec{e.address, e.length, {0x5A, 0x5A}};
        EXPECT_EQ(WriteUserEepromRecord(c, eeprom, &rec), e.result) << e.address << "+" << e.length;
        EXPECT_EQ(ReadUserEepromRecord(c, eeprom, &rec), e.result) << e.address << "+" << e.length;
    }
    // A failed transfer: 1011 while the board answers, 1012 once it is gone.
    board->failRequests(sim::request::kAddressedWrite, 1, 31);
    // The board is still present, so the injected failure shows as communication failed.
    EXPECT_EQ(WriteUserEepromRecord(c, eeprom, &w), OZM_HS_COMMUNICATION_FAILED);
    driver->unplug(0);
    EXPECT_EQ(WriteUserEepromRecord(c, eeprom, &w), OZM_HS_DEVICE_REMOVED);
    EXPECT_EQ(ReadUserEepromRecord(c, eeprom, &w), OZM_HS_DEVICE_REMOVED);
    driver->plug(0, board);
    // A null record is refused as not possible.
    EXPECT_EQ(WriteUserEepromRecord(c, eeprom, nullptr), OZM_HS_NOT_POSSIBLE);
    // No write in this test touched the first 32 bytes, which lie before the user area.
    for (const auto& e : board->eepromWrites())
        EXPECT_GE(e.offset, 32u);
}

TEST_F(Peripherals, UserEepromKeepsTheDdrTimingWord) {
    Connect();
    // A layout whose user area starts at byte 18, over the DDR timing word (bytes 18-25).
    ASSERT_TRUE(eeprom.SetLayout(0x0B, 0x12, 0x02));
    for (uint32_t offset = 0; offset < 8; ++offset) {
        EepromRecord w{offset, 1, {0}};
        EXPECT_EQ(WriteUserEepromRecord(connection.get(), eeprom, &w), OZM_HS_INVALID_PARAMETER) << offset;
    }
    EepromRecord w{4, 8, {0}};
    // Bytes 4 to 11 start inside the word, so the write is refused even though most of it lies
    // beyond.
    EXPECT_EQ(WriteUserEepromRecord(connection.get(), eeprom, &w), OZM_HS_INVALID_PARAMETER);
    EXPECT_TRUE(board->eepromWrites().empty());
    EXPECT_EQ(ReadUserEepromRecord(connection.get(), eeprom, &w), OZM_OK); // reading it is harmless
    w = {8, 2, {1, 2}};
    // User byte 8 is EEPROM byte 26, the first byte after the word.
    EXPECT_EQ(WriteUserEepromRecord(connection.get(), eeprom, &w), OZM_OK);
    ASSERT_EQ(board->eepromWrites().size(), 1u);
    EXPECT_EQ(board->eepromWrites()[0].offset, 26u);
    // Without a layout: result 1.
    ASSERT_FALSE(eeprom.SetLayout(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(WriteUserEepromRecord(connection.get(), eeprom, &w), OZM_HS_INVALID_PARAMETER);
}

TEST_F(Peripherals, UserEepromWriteNeedsFirmwareFeature) {
    // On this firmware the user-area write answers update required before pin 13 or the EEPROM are
    // touched, while reads still work.
    Connect(FatDate(2010, 10, 31)); // before the feature
    const size_t pins = board->pinHistory().size();
    EepromRecord w{0, 4, {1, 2, 3, 4}};
    EXPECT_EQ(WriteUserEepromRecord(connection.get(), eeprom, &w), OZM_HS_UPDATE_REQUIRED);
    EXPECT_EQ(board->pinHistory().size(), pins);
    EXPECT_TRUE(board->eepromWrites().empty());
    EXPECT_EQ(ReadUserEepromRecord(connection.get(), eeprom, &w), OZM_OK); // reads regardless
}

// ---- LED drivers -------------------------------------------------------------------------------------

class LedDrivers : public Peripherals {
protected:
    // Fits three LED modules at indices 0 to 2 and clears the log, so the tests see only their own
    // transfers.
    void SetUp() override {
        Connect();
        for (unsigned i = 0; i < 3; ++i)
            modules.push_back(sim::LedModule::fit(*board, i, 257));
        board->clearI2cTransfers();
    }
    // No module may ever have received more current than its fitted maximum; the 1e-9 margin
    // allows for floating-point rounding.
    void TearDown() override {
        for (const auto& m : modules)
            EXPECT_LE(m->maxAppliedCurrentA(), m->fittedMaxCurrentA() + 1e-9) << "module " << m->index();
    }
    // The device's address check, as far as these tests need it: addresses in use are refused.
    std::function<bool(int32_t)> Free() {
        // An address is free if it is at most 255, its even base is not in use, and it is not in
        // the 0x32 pair. 0x33 & 0xFE = 0x32, so 0x33 is refused as well.
        return [this](int32_t a) { return a <= 255 && !inUse.count(a & 0xFE) && (a & 0xFE) != 0x32; };
    }
    // On success both addresses of the chosen pair are recorded, so later set-ups see them as in
    // use.
    int32_t SetUp(CKbfLedDriver& d, int32_t type, const uint64_t* pair) {
        const int32_t r = SetUpLedDriver(d, type, pair, Free());
        if (r == OZM_OK) {
            inUse.insert(int32_t(d.GetI2cAddressPair() >> 32));
            inUse.insert(int32_t(uint32_t(d.GetI2cAddressPair())));
        }
        return r;
    }
    std::vector<std::shared_ptr<sim::LedModule>> modules;
    std::set<int32_t> inUse;
};

TEST_F(LedDrivers, SetUpChoosesAFreeModuleOrRefusesThePair) {
    CKbfLedDriver d(&mapper);
    // Types 261 and 269 are refused before any bus traffic.
    EXPECT_EQ(SetUp(d, 261, nullptr), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(SetUp(d, 269, nullptr), OZM_HS_INVALID_PARAMETER);
    EXPECT_TRUE(board->i2cTransfers().empty());
    struct Case {
        uint64_t pair;
        int32_t result;
    } refused[] = {
        {Pair(0x1A, 0x40), OZM_HS_INIT_FAILED}, // the DAC of module 1 with the chip of module 0
        {Pair(0x19, 0x41), OZM_HS_INIT_FAILED}, // odd addresses: module 0 under other addresses
        {Pair(0x1E, 0x46), OZM_HS_INIT_FAILED}, // no fourth module
        {Pair(0x18, 0x32), OZM_HS_DEVICE_NOT_AVAILABLE},
    };
    for (const auto& c : refused) {
        CKbfLedDriver x(&mapper);
        // Mismatched or unknown pairs fail to initialise, while a chip at 0x32 fails the address
        // check as not available.
        EXPECT_EQ(SetUp(x, 257, &c.pair), c.result) << std::hex << c.pair;
    }
    CKbfLedDriver a(&mapper), b(&mapper), c(&mapper), e(&mapper);
    const uint64_t module1 = Pair(0x1A, 0x42);
    // The modules sit at DAC 0x18 + 2i and chip 0x40 + 2i; module 1 is taken explicitly first.
    ASSERT_EQ(SetUp(b, 257, &module1), OZM_OK);
    // Without a pair, the lowest free module is chosen, here module 0.
    ASSERT_EQ(SetUp(a, 258, nullptr), OZM_OK); // module 0
    ASSERT_EQ(SetUp(c, 257, nullptr), OZM_OK); // modules 0 and 1 in use: module 2
    EXPECT_EQ(c.GetI2cAddressPair(), Pair(0x1C, 0x44));
    EXPECT_EQ(a.GetI2cAddressPair(), Pair(0x18, 0x40));
    // Module 1's pair is already in use, so the address check refuses it.
    EXPECT_EQ(SetUp(e, 257, &module1), OZM_HS_DEVICE_NOT_AVAILABLE);
    // All three modules are taken, so no free module is found.
    EXPECT_EQ(SetUp(e, 257, nullptr), OZM_HS_NOT_FOUND);
    int32_t type = 0;
    ASSERT_EQ(InquireLed(connection.get(), a, &a, OZM_LED_TYPE, &type), OZM_OK);
    // The type given at set-up is read back.
    EXPECT_EQ(type, 258);
    for (const auto& m : modules)
        EXPECT_FALSE(m->outputOn());
}

TEST_F(LedDrivers, ControlAndInquire) {
    CKbfLedDriver d(&mapper);
    ASSERT_EQ(SetUp(d, 257, nullptr), OZM_OK);
    COzmConnectionBridge* c = connection.get();
    int32_t v = -1;
    ASSERT_EQ(InquireLed(c, d, &d, OZM_LED_BRIGHTNESS, &v), OZM_OK);
    // A new driver starts at brightness 0.
    EXPECT_EQ(v, 0);
    ASSERT_EQ(ControlLed(c, d, &d, OZM_LED_BRIGHTNESS, 100), OZM_OK);
    EXPECT_TRUE(modules[0]->outputOn());
    EXPECT_EQ(modules[0]->dacCode(), 2936);
    ASSERT_EQ(InquireLed(c, d, &d, OZM_LED_MEASURED_CURRENT, &v), OZM_OK);
    EXPECT_EQ(v, 17953);
    ASSERT_EQ(InquireLed(c, d, &d, OZM_LED_TEMPERATURE, &v), OZM_OK);
    EXPECT_EQ(v, 6403); // thermistor reading 2048: 25013 m°C
    ASSERT_EQ(InquireLed(c, d, &d, OZM_LED_ADC_RANGE, &v), OZM_OK);
    EXPECT_EQ(v, 4096);
    struct Case {
        // readBack INT32_MIN means the type is not read back. In the other rows, a refused control
        // leaves the earlier value, as with current -1 reading 10000 and brightness -1 reading
        // 100.
        int32_t type, value, result, readBack;
    } cases[] = {
        {OZM_LED_SWITCH_MODE, 3, OZM_HS_INVALID_PARAMETER, 0},
        {OZM_LED_SWITCH_MODE, 1, OZM_OK, 1},
        {OZM_LED_SWITCH_MODE, 2, OZM_OK, 2},
        {OZM_LED_SWITCH_MODE, 0, OZM_OK, 0},
        {OZM_LED_CURRENT, 10000, OZM_OK, 10000},
        {OZM_LED_CURRENT, -1, OZM_HS_INVALID_PARAMETER, 10000},
        {OZM_LED_BRIGHTNESS, -1, OZM_HS_INVALID_PARAMETER, 100},
        {1004, 0, OZM_HS_INVALID_PARAMETER, INT32_MIN},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.type << " := " << k.value);
        EXPECT_EQ(ControlLed(c, d, &d, k.type, k.value), k.result);
        if (k.readBack != INT32_MIN) {
            ASSERT_EQ(InquireLed(c, d, &d, k.type, &v), OZM_OK);
            EXPECT_EQ(v, k.readBack);
        }
    }
    // With brightness still at 100, switch mode 1 turns the module's output off.
    ASSERT_EQ(ControlLed(c, d, &d, OZM_LED_SWITCH_MODE, 1), OZM_OK);
    EXPECT_FALSE(modules[0]->outputOn());
    EXPECT_EQ(InquireLed(c, d, &d, 1108, &v), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(InquireLed(c, d, &d, 1100, &v), OZM_HS_INVALID_PARAMETER);
    EXPECT_EQ(InquireLed(c, d, &d, OZM_LED_TYPE, nullptr), OZM_HS_NOT_POSSIBLE);
    // A holder of another kind has no current, switch mode or readings.
    EXPECT_EQ(ControlLed(c, d, nullptr, OZM_LED_CURRENT, 100), OZM_HS_INTERNAL_ERROR);
    EXPECT_EQ(InquireLed(c, d, nullptr, OZM_LED_MEASURED_CURRENT, &v), OZM_HS_INTERNAL_ERROR);
    // A module that stops answering: 1011 while the board is there, 1012 once it is gone.
    modules[0]->setPresent(false);
    EXPECT_EQ(InquireLed(c, d, &d, OZM_LED_MEASURED_CURRENT, &v), OZM_HS_COMMUNICATION_FAILED);
    EXPECT_EQ(InquireLed(c, d, &d, OZM_LED_TEMPERATURE, &v), OZM_HS_COMMUNICATION_FAILED);
    // The module is present again, so the removed code below comes only from the board being gone.
    modules[0]->setPresent(true);
    driver->unplug(0);
    EXPECT_EQ(InquireLed(c, d, &d, OZM_LED_MEASURED_CURRENT, &v), OZM_HS_DEVICE_REMOVED);
    driver->plug(0, board);
}

} // namespace
} // namespace exports
