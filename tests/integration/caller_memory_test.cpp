// Caller memory that cannot be read or written, through every pointer argument of the exports: a pointer
// into pages the process can neither read nor write, or a buffer that ends in them or past the end of a
// mapped file, gives the export's code instead of a fault; nothing reaches the board, no lock stays held,
// nothing stays taken, and the next call with good memory succeeds. The thirteen exports without a pointer
// argument are not listed.
#include <ozm/sim/i2c_register_device.h>
#include <ozm/sim/led_module.h>

#include <cstring>
#include <functional>
#include <vector>

#include "device_fixture.h"
#include "no_access_memory.h"
#include "no_lock_held.h"

namespace devtest {
namespace {

using ozm::test::NoAccessMemory;

constexpr size_t kPage = 4096;

// The address pair of LED module i.
constexpr uint64_t ModulePair(uint32_t i) {
    return (uint64_t(0x40 + 2 * i) << 32) | (0x18 + 2 * i);
}

// OZM_USER_EEPROM_ACCESS with room for data.
struct EepromRecord {
    uint32_t address;
    uint32_t length;
    uint8_t data[64];
};

class CallerMemory : public DeviceTest {
protected:
    void SetUp() override {
        Plug(0, 50000, sim::dmd::kXga);
        Plug(1, 50001, sim::dmd::kXga);
        for (uint32_t i = 0; i < 3; ++i)
            modules.push_back(sim::LedModule::fit(*BoardAt(0), i, 257));
        BoardAt(0)->attachI2cDevice(0x50, std::make_shared<sim::ByteRegisterDevice>(256));
        dev = Alloc(50000);
        ASSERT_EQ(OzmSeqAlloc(dev, 1, 2, &seq), OZM_OK);
        ASSERT_EQ(OzmLedAlloc(dev, 257, nullptr, &led), OZM_OK); // module 0
        const CDmdFormatDescriptor& f = Device(dev)->GetFormat();
        pictureBytes = size_t{f.Rows()} * f.Columns(); // data format 0: one byte per pixel
        pictures.assign(2 * pictureBytes, 0);
    }

    // Board requests made while `call` runs, and its result.
    size_t RequestsDuring(const std::function<int32_t()>& call, int32_t& code) {
        size_t requests = 0;
        gate->setHook([&requests](uint32_t, const uint8_t*, uint32_t) { ++requests; });
        code = call();
        gate->setHook(nullptr);
        return requests;
    }

    size_t Devices() { return LibraryFrame::DeviceList()->Count(); }
    size_t Sequences() { return Device(dev)->m_Sequences.size(); }

    std::vector<std::shared_ptr<sim::LedModule>> modules;
    int32_t dev = 0, seq = 0, led = 0;
    size_t pictureBytes = 0;
    std::vector<uint8_t> pictures;
};

TEST_F(CallerMemory, EveryPointerArgumentAnswersItsCode) {
    const NoAccessMemory bad;
    // Buffers that end one page early, and records whose data run into the bad page.
    const NoAccessMemory shortPictures(2 * pictureBytes - kPage);
    const NoAccessMemory shortRecord(8 + 2);
    const NoAccessMemory shortBytes(2);
    const uint32_t head[2] = {0, 64}; // address (or first entry) 0, 64 data bytes (or entries)
    std::memcpy(shortRecord.Good(), head, sizeof head);

    int32_t value = 0, newDev = 0, newSeq = 0, newLed = 0;
    const uint64_t module1 = ModulePair(1);
    uint64_t pair = 0;
    OZM_OUTPUT_PATTERN pattern{};
    EepromRecord record{0, 4, {1, 2, 3, 4}};
    struct {
        int32_t first, count;
        uint16_t values[2];
    } bplut{0, 2, {1, 2}};
    OZM_PROJ_PROGRESS progress{};
    uint8_t bytes[4] = {1, 2, 3, 4};

    // Normal calls after a refused one: each must succeed and leave nothing behind.
    const auto allocAndFree = [&] {
        const int32_t r = OzmDevAlloc(50001, 0, &newDev);
        return r == OZM_OK ? OzmDevFree(newDev) : r;
    };
    const auto seqAllocAndFree = [&] {
        const int32_t r = OzmSeqAlloc(dev, 1, 1, &newSeq);
        return r == OZM_OK ? OzmSeqFree(dev, newSeq) : r;
    };
    // Module 1 is still free: the refused allocation took none.
    const auto ledAllocAndFree = [&] {
        const int32_t r = OzmLedAlloc(dev, 257, &module1, &newLed);
        return r == OZM_OK ? OzmLedFree(dev, newLed) : r;
    };
    const auto put = [&] { return OzmSeqPut(dev, seq, 0, 0, pictures.data()); };
    const auto get = [&] { return OzmSeqGet(dev, seq, 0, 0, pictures.data()); };
    const auto eepromWrite = [&] { return OzmDevControlEx(dev, OZM_DEV_USER_EEPROM, &record); };
    const auto eepromRead = [&] { return OzmDevInquireEx(dev, OZM_DEV_USER_EEPROM, &record); };
    const auto bplutRange = [&] { return OzmProjControlEx(dev, OZM_PROJ_BPLUT_RANGE, &bplut); };
    const auto progressOf = [&] { return OzmProjInquireEx(dev, OZM_PROJ_PROGRESS_INFO, &progress); };
    const auto i2cWrite = [&] { return OzmI2CWrite(dev, 0x50, 0, 1, 0, 4, bytes); };
    const auto i2cRead = [&] { return OzmI2CRead(dev, 0x50, 1, 0, 4, bytes); };

    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
        std::function<int32_t()> next;
    };
    const Case cases[] = {
        {"OzmDevAlloc id", [&] { return OzmDevAlloc(50001, 0, bad.Bad<int32_t>()); }, OZM_HS_INIT_FAILED,
         allocAndFree},
        {"OzmDevInquire value", [&] { return OzmDevInquire(dev, OZM_DEV_SERIAL_NUMBER, bad.Bad<int32_t>()); },
         OZM_HS_NOT_POSSIBLE, [&] { return OzmDevInquire(dev, OZM_DEV_SERIAL_NUMBER, &value); }},
        {"OzmDevControlEx pattern", [&] { return OzmDevControlEx(dev, OZM_DEV_OUTPUT_PATTERN_0, bad.Bad()); },
         OZM_HS_NOT_POSSIBLE, [&] { return OzmDevControlEx(dev, OZM_DEV_OUTPUT_PATTERN_0, &pattern); }},
        {"OzmDevControlEx record", [&] { return OzmDevControlEx(dev, OZM_DEV_USER_EEPROM, bad.Bad()); },
         OZM_HS_NOT_POSSIBLE, eepromWrite},
        {"OzmDevControlEx record short",
         [&] { return OzmDevControlEx(dev, OZM_DEV_USER_EEPROM, shortRecord.Good()); }, OZM_HS_NOT_POSSIBLE,
         eepromWrite},
        {"OzmDevInquireEx record", [&] { return OzmDevInquireEx(dev, OZM_DEV_USER_EEPROM, bad.Bad()); },
         OZM_HS_NOT_POSSIBLE, eepromRead},
        {"OzmDevInquireEx record short",
         [&] { return OzmDevInquireEx(dev, OZM_DEV_USER_EEPROM, shortRecord.Good()); }, OZM_HS_NOT_POSSIBLE,
         eepromRead},
        {"OzmSeqAlloc id", [&] { return OzmSeqAlloc(dev, 1, 1, bad.Bad<int32_t>()); },
         OZM_HS_INVALID_PARAMETER, seqAllocAndFree},
        {"OzmSeqInquire value",
         [&] { return OzmSeqInquire(dev, seq, OZM_SEQ_PICTURE_TIME, bad.Bad<int32_t>()); },
         OZM_HS_NOT_POSSIBLE, [&] { return OzmSeqInquire(dev, seq, OZM_SEQ_PICTURE_TIME, &value); }},
        {"OzmSeqPut pictures", [&] { return OzmSeqPut(dev, seq, 0, 0, bad.Bad()); }, OZM_HS_NOT_POSSIBLE,
         put},
        {"OzmSeqPut pictures one page short", [&] { return OzmSeqPut(dev, seq, 0, 0, shortPictures.Good()); },
         OZM_HS_NOT_POSSIBLE, put},
        {"OzmSeqGet pictures", [&] { return OzmSeqGet(dev, seq, 0, 0, bad.Bad()); }, OZM_HS_INTERNAL_ERROR,
         get},
        {"OzmSeqGet pictures one page short", [&] { return OzmSeqGet(dev, seq, 0, 0, shortPictures.Good()); },
         OZM_HS_INTERNAL_ERROR, get},
        {"OzmProjInquire value", [&] { return OzmProjInquire(dev, OZM_PROJ_MODE, bad.Bad<int32_t>()); },
         OZM_HS_NOT_POSSIBLE, [&] { return OzmProjInquire(dev, OZM_PROJ_MODE, &value); }},
        {"OzmProjControlEx record", [&] { return OzmProjControlEx(dev, OZM_PROJ_BPLUT_RANGE, bad.Bad()); },
         OZM_HS_INVALID_PARAMETER, bplutRange},
        {"OzmProjControlEx BPLUT values short",
         [&] { return OzmProjControlEx(dev, OZM_PROJ_BPLUT_RANGE, shortRecord.Good()); },
         OZM_HS_INVALID_PARAMETER, bplutRange},
        {"OzmProjControlEx table values short",
         [&] { return OzmProjControlEx(dev, OZM_PROJ_NINE_TABLE, shortRecord.Good()); },
         OZM_HS_INVALID_PARAMETER, bplutRange},
        {"OzmProjInquireEx record", [&] { return OzmProjInquireEx(dev, OZM_PROJ_PROGRESS_INFO, bad.Bad()); },
         OZM_HS_NOT_POSSIBLE, progressOf},
        {"OzmProjInquireEx record short",
         [&] { return OzmProjInquireEx(dev, OZM_PROJ_PROGRESS_INFO, shortRecord.Good()); },
         OZM_HS_NOT_POSSIBLE, progressOf},
        {"OzmLedAlloc addresses", [&] { return OzmLedAlloc(dev, 257, bad.Bad<uint64_t>(), &newLed); },
         OZM_HS_NOT_POSSIBLE, ledAllocAndFree},
        {"OzmLedAlloc id", [&] { return OzmLedAlloc(dev, 257, &module1, bad.Bad<int32_t>()); },
         OZM_HS_NOT_POSSIBLE, ledAllocAndFree},
        {"OzmLedInquire value", [&] { return OzmLedInquire(dev, led, OZM_LED_TYPE, bad.Bad<int32_t>()); },
         OZM_HS_NOT_POSSIBLE, [&] { return OzmLedInquire(dev, led, OZM_LED_TYPE, &value); }},
        // No extended LED control exists: the record is never read.
        {"OzmLedControlEx record", [&] { return OzmLedControlEx(dev, led, 0, bad.Bad()); },
         OZM_HS_INVALID_PARAMETER, [&] { return OzmLedControl(dev, led, OZM_LED_BRIGHTNESS, 10); }},
        {"OzmLedInquireEx pair",
         [&] { return OzmLedInquireEx(dev, led, OZM_LED_I2C_ADDRESSES, bad.Bad<uint64_t>()); },
         OZM_HS_NOT_POSSIBLE, [&] { return OzmLedInquireEx(dev, led, OZM_LED_I2C_ADDRESSES, &pair); }},
        {"OzmI2CWrite bytes", [&] { return OzmI2CWrite(dev, 0x50, 0, 1, 0, 4, bad.Bad()); },
         OZM_HS_NOT_POSSIBLE, i2cWrite},
        {"OzmI2CWrite bytes short", [&] { return OzmI2CWrite(dev, 0x50, 0, 1, 0, 64, shortBytes.Good()); },
         OZM_HS_NOT_POSSIBLE, i2cWrite},
        {"OzmI2CRead bytes", [&] { return OzmI2CRead(dev, 0x50, 1, 0, 4, bad.Bad()); }, OZM_HS_NOT_POSSIBLE,
         i2cRead},
        {"OzmI2CRead bytes short", [&] { return OzmI2CRead(dev, 0x50, 1, 0, 64, shortBytes.Good()); },
         OZM_HS_NOT_POSSIBLE, i2cRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t devices = Devices(), sequences = Sequences();
        int32_t code = 0;
        const size_t requests = RequestsDuring(c.call, code);
        EXPECT_EQ(code, c.code);
        // Only the allocation reaches the board before it writes its result: it configures the board and
        // then removes the device again.
        if (std::strcmp(c.name, "OzmDevAlloc id") != 0) {
            EXPECT_EQ(requests, 0u);
        }
        ExpectNoLockHeld(Device(dev));
        EXPECT_EQ(Devices(), devices);
        EXPECT_EQ(Sequences(), sequences);
        EXPECT_EQ(c.next(), OZM_OK);
    }
}

TEST_F(CallerMemory, ABufferOnePageShortChangesNothingOnTheBoard) {
    // Picture 0 all on, picture 1 all off on the board.
    std::fill(pictures.begin(), pictures.begin() + std::ptrdiff_t(pictureBytes), uint8_t(0x80));
    ASSERT_EQ(OzmSeqPut(dev, seq, 0, 0, pictures.data()), OZM_OK);
    // An upload of the inverse from a buffer one page short is refused before anything is sent.
    const NoAccessMemory shortPictures(2 * pictureBytes - kPage);
    for (size_t i = 0; i < shortPictures.GoodBytes(); ++i)
        shortPictures.Good()[i] = i < pictureBytes ? 0x00 : 0x80;
    EXPECT_EQ(OzmSeqPut(dev, seq, 0, 0, shortPictures.Good()), OZM_HS_NOT_POSSIBLE);
    // A read-back into it is refused before anything is read: its good bytes stay as they were.
    EXPECT_EQ(OzmSeqGet(dev, seq, 0, 0, shortPictures.Good()), OZM_HS_INTERNAL_ERROR);
    EXPECT_EQ(shortPictures.Good()[0], 0x00);
    EXPECT_EQ(shortPictures.Good()[pictureBytes], 0x80);
    // The board still holds the first upload.
    std::vector<uint8_t> back(pictures.size(), 0x55);
    ASSERT_EQ(OzmSeqGet(dev, seq, 0, 0, back.data()), OZM_OK);
    EXPECT_EQ(back, pictures);
}

#ifndef _WIN32
// A shared mapping of a file that ends before the pictures do: the process's mappings list all its pages as
// readable and writable, but those past the end of the file fault when touched. An upload from it and a
// read-back into it are refused before anything reaches the board, whether the file holds one page of the
// pictures or all but their last page.
TEST_F(CallerMemory, AFileMappingThatEndsBeforeThePicturesChangesNothing) {
    std::fill(pictures.begin(), pictures.begin() + std::ptrdiff_t(pictureBytes), uint8_t(0x80));
    ASSERT_EQ(OzmSeqPut(dev, seq, 0, 0, pictures.data()), OZM_OK);
    for (const size_t fileBytes : {kPage, pictures.size() - kPage}) {
        SCOPED_TRACE(fileBytes);
        const ozm::test::ShortFileMapping mapping(pictures.size(), fileBytes);
        std::memset(mapping.Data(), 0x55, fileBytes);
        int32_t code = 0;
        EXPECT_EQ(RequestsDuring([&] { return OzmSeqPut(dev, seq, 0, 0, mapping.Data()); }, code), 0u);
        EXPECT_EQ(code, OZM_HS_NOT_POSSIBLE);
        EXPECT_EQ(RequestsDuring([&] { return OzmSeqGet(dev, seq, 0, 0, mapping.Data()); }, code), 0u);
        EXPECT_EQ(code, OZM_HS_INTERNAL_ERROR);
        EXPECT_EQ(mapping.Data()[0], 0x55);
        EXPECT_EQ(mapping.Data()[fileBytes - 1], 0x55);
        ExpectNoLockHeld(Device(dev));
    }
    // The board still holds the first upload.
    std::vector<uint8_t> back(pictures.size(), 0x55);
    ASSERT_EQ(OzmSeqGet(dev, seq, 0, 0, back.data()), OZM_OK);
    EXPECT_EQ(back, pictures);
}
#endif

// The device lookup and the argument checks come first; a null or bad pointer is looked at only then.
TEST_F(CallerMemory, LookupAndArgumentsBeforeThePointer) {
    const OZM_DEVICE_ID other = dev % 511 + 1;
    const int32_t noLed = 0x7FFF, noSeq = -5;
    struct {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
    } cases[] = {
        {"OzmLedAlloc id", [&] { return OzmLedAlloc(other, 257, nullptr, nullptr); },
         OZM_HS_INVALID_DEVICE_ID},
        {"OzmLedAlloc type", [&] { return OzmLedAlloc(dev, 261, nullptr, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmLedInquire id", [&] { return OzmLedInquire(other, led, OZM_LED_TYPE, nullptr); },
         OZM_HS_INVALID_DEVICE_ID},
        {"OzmLedInquire led", [&] { return OzmLedInquire(dev, noLed, OZM_LED_TYPE, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmLedInquire type", [&] { return OzmLedInquire(dev, led, 1100, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmLedControlEx id", [&] { return OzmLedControlEx(other, led, 0, nullptr); },
         OZM_HS_INVALID_DEVICE_ID},
        {"OzmLedInquireEx id", [&] { return OzmLedInquireEx(other, led, OZM_LED_I2C_ADDRESSES, nullptr); },
         OZM_HS_INVALID_DEVICE_ID},
        {"OzmLedInquireEx led", [&] { return OzmLedInquireEx(dev, noLed, OZM_LED_I2C_ADDRESSES, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmLedInquireEx type", [&] { return OzmLedInquireEx(dev, led, OZM_LED_TYPE, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmI2CWrite id", [&] { return OzmI2CWrite(other, 0x50, 0, 1, 0, 4, nullptr); },
         OZM_HS_INVALID_DEVICE_ID},
        {"OzmI2CWrite address", [&] { return OzmI2CWrite(dev, 0xA0, 0, 1, 0, 4, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmI2CRead id", [&] { return OzmI2CRead(other, 0x50, 1, 0, 4, nullptr); },
         OZM_HS_INVALID_DEVICE_ID},
        {"OzmI2CRead mode", [&] { return OzmI2CRead(dev, 0x50, 5, 0, 4, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmSeqPut id", [&] { return OzmSeqPut(other, seq, 0, 0, nullptr); }, OZM_HS_INVALID_DEVICE_ID},
        {"OzmSeqPut sequence", [&] { return OzmSeqPut(dev, noSeq, 0, 0, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmSeqPut range", [&] { return OzmSeqPut(dev, seq, 2, 0, nullptr); }, OZM_HS_INVALID_PARAMETER},
        {"OzmSeqGet id", [&] { return OzmSeqGet(other, seq, 0, 0, nullptr); }, OZM_HS_INVALID_DEVICE_ID},
        {"OzmSeqGet sequence", [&] { return OzmSeqGet(dev, noSeq, 0, 0, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmSeqGet range", [&] { return OzmSeqGet(dev, seq, 0, 3, nullptr); }, OZM_HS_INVALID_PARAMETER},
        {"OzmDevInquire id", [&] { return OzmDevInquire(other, OZM_DEV_SERIAL_NUMBER, nullptr); },
         OZM_HS_INVALID_DEVICE_ID},
        {"OzmDevInquire type", [&] { return OzmDevInquire(dev, 2013, nullptr); }, OZM_HS_INVALID_PARAMETER},
        {"OzmDevControlEx type", [&] { return OzmDevControlEx(dev, OZM_DEV_SERIAL_NUMBER, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmDevInquireEx type", [&] { return OzmDevInquireEx(dev, OZM_DEV_OUTPUT_PATTERN_1, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmSeqInquire type", [&] { return OzmSeqInquire(dev, seq, 2202, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmProjInquire type", [&] { return OzmProjInquire(dev, OZM_PROJ_MODE_INTERNAL, nullptr); },
         OZM_HS_INVALID_PARAMETER},
        {"OzmProjInquireEx type", [&] { return OzmProjInquireEx(dev, OZM_PROJ_MODE, nullptr); },
         OZM_HS_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.code);
    }
}

TEST_F(CallerMemory, AFailedProgressInquiryLeavesAZeroedRecord) {
    OZM_PROJ_PROGRESS progress;
    std::memset(&progress, 0xAB, sizeof progress);
    driver->unplug(0);
    EXPECT_EQ(OzmProjInquireEx(dev, OZM_PROJ_PROGRESS_INFO, &progress), OZM_HS_DEVICE_REMOVED);
    const OZM_PROJ_PROGRESS zero{};
    EXPECT_EQ(std::memcmp(&progress, &zero, sizeof progress), 0);
}

} // namespace
} // namespace devtest
