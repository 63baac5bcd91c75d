// The exports' contract: result texts, the result normaliser, argument checks, control and inquiry types.
#include "basic_fixture.h"

#include <cstring>

#include "ozm_device_basic.h"

#ifdef _WIN32
#include "../support/pipe_driver_registration.h"
#endif

namespace ozm::basic::test {
namespace {

// Each result code paired with its exact text; LengthRules below uses entry 4, OZM_ERR_IN_USE,
// whose text is "The OZM is already in use.", as its sample.
const std::pair<int32_t, const char*> kTexts[] = {
    {0, "The function succeeded. Output data is valid."},
    {1, "The function succeeded. However, output has been truncated."},
    {OZM_ERR_GENERIC, "Generic error; maybe function not yet implemented."},
    {OZM_ERR_NO_FREE_DEVICE, "No free OZM basic device with the specified serial number was found."},
    {OZM_ERR_IN_USE, "The OZM is already in use."},
    {OZM_ERR_INIT_FAILED, "OZM device initialization failed."},
    {OZM_ERR_INIT_RESET_REQUIRED, "OZM device initialization failed. Toggle reset switch and try again."},
    {OZM_ERR_INVALID_HANDLE, "The device handle is invalid."},
    {OZM_ERR_DISCONNECTED, "The device has been disconnected."},
    {OZM_ERR_RECONNECTED, "A connection error occurred, but the device has already been re-connected."},
    {OZM_ERR_BUSY, "Multi threading: Another concurrently executed function denies this call."},
    {OZM_ERR_HALTED, "The device has been halted. First resume it using OzmbDevControl."},
    {OZM_ERR_MEMORY_ACCESS, "The required memory could not be accessed."},
    {OZM_ERR_OUT_OF_MEMORY, "Insufficient memory situation occurred while creating internal objects."},
    {OZM_ERR_INVALID_ARGUMENT, "An argument has an invalid value."},
};

// A length of 1000 gets the whole text, and length comes back as strlen plus one, so the
// terminating zero is counted; the second call passes exactly that length and must still answer
// OZM_OK, not truncated.
TEST(ResultTexts, EveryCodeGivesItsTextByteForByte) {
    Library lib("unused_module", 1);
    for (const auto& [code, text] : kTexts) {
        const int needed = static_cast<int>(std::strlen(text)) + 1;
        char buffer[200];
        std::memset(buffer, 'x', sizeof buffer);
        int length = 1000;
        EXPECT_EQ(lib.DllGetResultText(code, &length, buffer), OZM_OK);
        EXPECT_EQ(length, needed);
        EXPECT_STREQ(buffer, text);
        length = needed;
        EXPECT_EQ(lib.DllGetResultText(code, &length, buffer), OZM_OK);
    }
}

TEST(ResultTexts, LengthRules) {
    Library lib("unused_module", 1);
    const char* text = kTexts[4].second;
    const int needed = static_cast<int>(std::strlen(text)) + 1;
    char buffer[100];

    std::memset(buffer, 'x', sizeof buffer);
    // A length of zero answers truncated and reports the needed length, but writes nothing, so the
    // buffer's first byte is still 'x'.
    int length = 0;
    EXPECT_EQ(lib.DllGetResultText(kTexts[4].first, &length, buffer), OZM_OK_TRUNCATED);
    EXPECT_EQ(length, needed);
    EXPECT_EQ(buffer[0], 'x');

    // With a length of 10, nine characters and a terminator are written: "The OZM i". The needed
    // length is reported again.
    length = 10;
    EXPECT_EQ(lib.DllGetResultText(kTexts[4].first, &length, buffer), OZM_OK_TRUNCATED);
    EXPECT_EQ(std::string(buffer), std::string(text, 9));
    EXPECT_EQ(length, needed);

    // One byte short of the full length drops the last character to keep room for the terminator,
    // and still counts as truncated.
    length = needed - 1;
    EXPECT_EQ(lib.DllGetResultText(kTexts[4].first, &length, buffer), OZM_OK_TRUNCATED);
    EXPECT_EQ(std::string(buffer), std::string(text, static_cast<size_t>(needed - 2)));

    std::memset(buffer, 'x', sizeof buffer);
    // A negative length is refused before anything is written: the length stays -1 and the buffer
    // is untouched.
    length = -1;
    EXPECT_EQ(lib.DllGetResultText(kTexts[4].first, &length, buffer), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(buffer[0], 'x');

    length = 5;
    // With a null buffer, length is already set to the needed size when OZM_ERR_MEMORY_ACCESS
    // comes back, so length is written before the buffer is touched.
    EXPECT_EQ(lib.DllGetResultText(kTexts[4].first, &length, nullptr), OZM_ERR_MEMORY_ACCESS);
    EXPECT_EQ(length, needed);

    // Codes outside the table, including 0x8000000D just past the last error the normaliser keeps,
    // are refused with no write to either length or buffer.
    for (int code : {2, -1, static_cast<int>(0x8000000Du), static_cast<int>(0x80000010u)}) {
        length = 77;
        EXPECT_EQ(lib.DllGetResultText(code, &length, buffer), OZM_ERR_INVALID_ARGUMENT) << code;
        EXPECT_EQ(length, 77);
        EXPECT_EQ(buffer[0], 'x');
    }
}

// 0, 1 and the codes 0x80000001 through 0x8000000C pass through unchanged; everything else,
// including 0x80000000, 2 and negative values outside that range such as -5, becomes
// OZM_ERR_GENERIC.
TEST(ResultTexts, Normaliser) {
    for (int32_t code : {0, 1, static_cast<int32_t>(0x80000001u), static_cast<int32_t>(0x8000000Cu)})
        EXPECT_EQ(NormalizeResult(code), code);
    for (int32_t code : {2, static_cast<int32_t>(0x80000000u), static_cast<int32_t>(0x8000000Du),
                         static_cast<int32_t>(0x80000012u), -5})
        EXPECT_EQ(NormalizeResult(code), OZM_ERR_GENERIC) << code;
}

TEST(DllExports, LockModeAndVersion) {
    Library lib("unused_module", 1);
    int mode = 1;
    // Mode 1 is refused for control type 0, and type 1 is refused even with mode 0; only then is a
    // good call made.
    EXPECT_EQ(lib.DllControl(0, &mode), OZM_ERR_INVALID_ARGUMENT);
    mode = 0;
    EXPECT_EQ(lib.DllControl(1, &mode), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(lib.DllControl(0, &mode), OZM_OK);
    // All three copies follow.
    EXPECT_EQ(lib.Settings().GetLockMode(), 0);
    EXPECT_EQ(lib.Settings().SettingsLock().GetMode(), 0);
    EXPECT_EQ(lib.List().GetMode(), 0);
    int out = 5;
    EXPECT_EQ(lib.DllInquire(0, &out), OZM_OK);
    EXPECT_EQ(out, 0);
    // Inquiry type 2 is refused, and a null answer pointer for a good type gives
    // OZM_ERR_MEMORY_ACCESS.
    EXPECT_EQ(lib.DllInquire(2, &out), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(lib.DllInquire(0, nullptr), OZM_ERR_MEMORY_ACCESS);
}

// Type and value checks come before the lookup; an inquiry's answer is written only once the device is found.
TEST_F(BasicTest, ChecksComeBeforeTheLookup) {
    int value = 1;
    // Id 99 matches no device, so OZM_ERR_INVALID_ARGUMENT means the value was checked first; a
    // good value reaches the lookup and gives OZM_ERR_INVALID_HANDLE.
    EXPECT_EQ(lib->DevControl(99, 1, &value), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(lib->DevControl(99, 0, &value), OZM_ERR_INVALID_HANDLE);
    int out = 0;
    EXPECT_EQ(lib->DevInquire(99, 11, &out), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(lib->DevInquire(99, -1, &out), OZM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(lib->DevInquire(99, 4, &out), OZM_ERR_INVALID_HANDLE);
    // A null control value is refused as a memory fault before the lookup, while a null inquiry
    // answer is not touched until the device is found, so the handle error comes first.
    EXPECT_EQ(lib->DevControl(99, 0, nullptr), OZM_ERR_MEMORY_ACCESS);
    EXPECT_EQ(lib->DevInquire(99, 0, nullptr), OZM_ERR_INVALID_HANDLE);
    // These DMD type values are refused before the lookup; DmdTypeControl below shows 1 accepted.
    for (int bad : {0, 2, 8, 255}) {
        value = bad;
        EXPECT_EQ(lib->DevControl(99, 5, &value), OZM_ERR_INVALID_ARGUMENT) << bad;
    }
    // Control flags above 15 are refused, matching the 0 to 15 range that ControlFlagsRoundTrip
    // covers; config flags with byte 2 set, or with bit 6 of byte 0 set, are refused.
    value = 16;
    EXPECT_EQ(lib->DevControl(99, 9, &value), OZM_ERR_INVALID_ARGUMENT);
    value = 0x00010000;
    EXPECT_EQ(lib->DevControl(99, 10, &value), OZM_ERR_INVALID_ARGUMENT);
    value = 64;
    EXPECT_EQ(lib->DevControl(99, 10, &value), OZM_ERR_INVALID_ARGUMENT);
    // Nothing reached a board; the allocation's id is written only after a board was had.
    int id = 0;
    EXPECT_EQ(lib->DevAlloc(0, nullptr), OZM_ERR_NO_FREE_DEVICE);
    EXPECT_EQ(lib->DevAlloc(0, &id), OZM_ERR_NO_FREE_DEVICE);
}

TEST_F(BasicTest, DmdTypeControl) {
    plug(0);
    const int id = alloc();
    board()->clearPipeSink(2);
    int value = 1;
    // The control writes back into value the type it set: asked for 1, it answers 4, and inquiry 5
    // then answers 4 as well.
    EXPECT_EQ(lib->DevControl(id, 5, &value), OZM_OK);
    EXPECT_EQ(value, 4);
    int type = 0;
    EXPECT_EQ(lib->DevInquire(id, 5, &type), OZM_OK);
    EXPECT_EQ(type, 4);
    // The type change sends one zero 4-byte word on pipe 2, and the device now has 1024 columns by
    // 768 rows in 16 blocks.
    EXPECT_EQ(board()->pipeSink(2), std::vector<uint8_t>(4, 0)); // one zero word
    Library::DevicePtr device;
    ASSERT_EQ(lib->List().Find(id, false, device), OZM_OK);
    EXPECT_EQ(device->GetRows(), 768u);
    EXPECT_EQ(device->GetColumns(), 1024u);
    EXPECT_EQ(device->GetBlocks(), 16u);
}

TEST_F(BasicTest, ControlFlagsRoundTrip) {
    plug(0);
    const int id = alloc();
    for (int v = 0; v < 16; ++v) {
        model().clearEvents();
        int value = v;
        ASSERT_EQ(lib->DevControl(id, 9, &value), OZM_OK) << v;
        // The trace: with bit 2 a write of bit 18; without it, a write of bit 19 only while status bit 18
        // is set; then the flags word with neither pulse bit.
        const auto writes = registerWrites();
        ASSERT_FALSE(writes.empty());
        const uint32_t flags = writes.back().second;
        // For example, v = 11 (binary 1011) sets bits 22, 20 and 21 of the flags word, and v = 4
        // sets none of them but is preceded by a write carrying bit 18.
        EXPECT_EQ((flags >> 22) & 1, uint32_t(v & 1));
        EXPECT_EQ((flags >> 20) & 1, uint32_t((v >> 1) & 1));
        EXPECT_EQ((flags >> 21) & 1, uint32_t((v >> 3) & 1));
        EXPECT_EQ(flags & (3u << 18), 0u);
        // When bit 2 is set there are exactly two writes, and the first carries bit 18 alone of
        // the pulse pair.
        if (v & 4) {
            ASSERT_EQ(writes.size(), 2u);
            EXPECT_EQ(writes[0].second & (3u << 18), 1u << 18);
        }
        int out = -1;
        // The inquiry answers the same four-bit value that was written.
        ASSERT_EQ(lib->DevInquire(id, 9, &out), OZM_OK);
        EXPECT_EQ(out, v);
    }
    // From bit 18 set (v = 15) to clear: bit 19 is written once.
    model().clearEvents();
    int value = 0;
    ASSERT_EQ(lib->DevControl(id, 9, &value), OZM_OK);
    const auto writes = registerWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].second & (3u << 18), 1u << 19);
    expectNoFaults();
}

TEST_F(BasicTest, ConfigFlagsRoundTrip) {
    plug(0);
    const int id = alloc();
    // Byte 0 and byte 1 land in config bits 11-24 (bit 3 of byte 0 inverted into bit 14); byte 2 must be
    // zero; byte 3 is ignored: accepted, and never reaches the config word.
    struct Case {
        uint32_t value;
        int32_t result;
        uint32_t config; // the config word written (for OZM_OK)
    } const cases[] = {
        {0x00000000u, OZM_OK, 1u << 14},
        {0x0000003Fu, OZM_OK, (0x7u << 11) | (0x3u << 15)},
        {0x00000015u, OZM_OK, (0x5u << 11) | (1u << 14) | (1u << 15)},
        {0x0000A52Au, OZM_OK, (0x2u << 11) | (0u << 14) | (0x2u << 15) | (0xA5u << 17)},
        {0x0000FF3Fu, OZM_OK, (0x7u << 11) | (0x3u << 15) | (0xFFu << 17)},
        {0x7F00123Fu, OZM_OK, (0x7u << 11) | (0x3u << 15) | (0x12u << 17)},
        {0x80000000u, OZM_OK, 1u << 14},
        {0xFF00FF00u, OZM_OK, (1u << 14) | (0xFFu << 17)},
        {0x00010000u, OZM_ERR_INVALID_ARGUMENT, 0},
        {0xFF800000u, OZM_ERR_INVALID_ARGUMENT, 0},
        {0x00000040u, OZM_ERR_INVALID_ARGUMENT, 0},
        {0x800000FFu, OZM_ERR_INVALID_ARGUMENT, 0},
    };
    // Worked example: 0x15 has 101 in bits 0-2, giving 5 at bits 11-13; bit 3 is 0, so the
    // inverted bit 14 is set; bits 4-5 are 01, giving 1 at bit 15; byte 1 is zero, so bits 17-24
    // stay clear.
    for (const auto& c : cases) {
        model().clearEvents();
        int value = static_cast<int>(c.value);
        ASSERT_EQ(lib->DevControl(id, 10, &value), c.result) << std::hex << c.value;
        const auto writes = registerWrites();
        if (c.result != OZM_OK) {
            // A refused value leaves the register alone: no write at all.
            EXPECT_TRUE(writes.empty()) << std::hex << c.value;
            continue;
        }
        ASSERT_EQ(writes.size(), 1u) << std::hex << c.value;
        // Every accepted value is one write to register 8.
        EXPECT_EQ(writes[0].first, 8u);
        EXPECT_EQ(writes[0].second, c.config) << std::hex << c.value;
        // Byte 3 is filled with 0x5A first, so the check can show the inquiry leaves it as it was
        // while the low 16 bits round-trip.
        int32_t out = static_cast<int32_t>(0x5A000000u);
        ASSERT_EQ(lib->DevInquire(id, 10, &out), OZM_OK);
        EXPECT_EQ(out & 0xFFFF, static_cast<int>(c.value & 0xFFFF)) << std::hex << c.value;
        EXPECT_EQ(static_cast<uint32_t>(out) >> 24, 0x5Au); // byte 3 untouched
    }
}

TEST_F(BasicTest, InquiriesAnswerTheBoardsValues) {
    plug(0, sim::dmd::k1080p, 0xC351);
    sim::BasicDesignKnobs knobs;
    knobs.statusField = 5;
    knobs.status21 = true;
    knobs.status31 = true;
    model().setKnobs(knobs);
    const int id = alloc();
    int32_t i = -1;
    // Inquiry 0 answers 0 for a running device.
    EXPECT_EQ(lib->DevInquire(id, 0, &i), OZM_OK);
    EXPECT_EQ(i, 0);
    uint16_t v[4] = {};
    EXPECT_EQ(lib->DevInquire(id, 1, v), OZM_OK);
    const auto facts = board()->driverFacts();
    // The driver version's high 32 bits are split into two 16-bit words, upper half first.
    EXPECT_EQ(v[0], facts.driverVersionHigh >> 16);
    EXPECT_EQ(v[1], facts.driverVersionHigh & 0xFFFF);
    uint16_t date[3] = {};
    EXPECT_EQ(lib->DevInquire(id, 2, date), OZM_OK);
    // The firmware date is unpacked as year = value / 512 + 1980, month = bits 5-8 and day = bits
    // 0-4.
    EXPECT_EQ(date[0], facts.firmwareDate / 512 + 1980);
    EXPECT_EQ(date[1], (facts.firmwareDate >> 5) & 0xF);
    EXPECT_EQ(date[2], facts.firmwareDate & 0x1F);
    EXPECT_EQ(lib->DevInquire(id, 3, date), OZM_OK);
    EXPECT_EQ(date[0], 2020);
    EXPECT_EQ(date[1], 3);
    EXPECT_EQ(date[2], 20);
    EXPECT_EQ(lib->DevInquire(id, 4, &i), OZM_OK);
    EXPECT_EQ(i, 0xC351);
    EXPECT_EQ(lib->DevInquire(id, 6, &i), OZM_OK);
    EXPECT_EQ(i, 0x402);
    EXPECT_EQ(lib->DevInquire(id, 7, &i), OZM_OK);
    // Inquiry 7 answers the knob's status field, set to 5 above, and inquiry 8 the low byte of
    // register 4.
    EXPECT_EQ(i, 5);
    EXPECT_EQ(lib->DevInquire(id, 8, &i), OZM_OK);
    EXPECT_EQ(i, static_cast<int32_t>(model().registerWord(4) & 0xFF));
    // Byte 3 is preset to 0x77 to show inquiry 10 leaves it alone.
    uint8_t flags[4] = {0, 0, 0, 0x77};
    EXPECT_EQ(lib->DevInquire(id, 10, flags), OZM_OK);
    EXPECT_EQ(flags[2], 0x03); // status 31 and 21
    EXPECT_EQ(flags[3], 0x77);

    board()->setDriverFacts([&] {
        auto f = facts;
        f.driverVersionFails = true;
        f.firmwareDateFails = true;
        return f;
    }());
    // A failing version request answers OZM_ERR_GENERIC, but a failing firmware date answers
    // OZM_ERR_RECONNECTED; once the board is unplugged, even the serial inquiry answers
    // OZM_ERR_DISCONNECTED.
    EXPECT_EQ(lib->DevInquire(id, 1, v), OZM_ERR_GENERIC);
    EXPECT_EQ(lib->DevInquire(id, 2, date), OZM_ERR_RECONNECTED);
    driver->unplug(0);
    EXPECT_EQ(lib->DevInquire(id, 4, &i), OZM_ERR_DISCONNECTED);
}

#ifdef _WIN32
// The system's device-interface list and service manager find the driver's file when the driver does not
// answer the version request.
TEST_F(BasicTest, DriverVersionFallsBackToTheDriversFile) {
    plug(0, sim::dmd::k1080p, 0xC351);
    const int id = alloc();
    const auto facts = board()->driverFacts();
    // The first callback switches whether the board answers the version request, the second reads
    // inquiry 1, and the list is the four words the fallback must still produce, high word's
    // halves first.
    ozm::testing::checkDriverVersionFallback(
        [&](bool fails) {
            auto f = facts;
            f.driverVersionFails = fails;
            board()->setDriverFacts(f);
        },
        [&](uint16_t* v) { return lib->DevInquire(id, 1, v) == OZM_OK; },
        {uint16_t(facts.driverVersionHigh >> 16), uint16_t(facts.driverVersionHigh),
         uint16_t(facts.driverVersionLow >> 16), uint16_t(facts.driverVersionLow)});
}
#endif

TEST(ConfigwareDate, StampsAndLimits) {
    uint16_t y = 0, m = 0, d = 0;
    // The largest stamp tested gives 1 January 3001, stamp 0 gives 1970, a negative stamp is
    // refused, and the last stamp falls on day 19.
    ASSERT_TRUE(ConfigwareStampDate(0x793406FFFll, y, m, d));
    EXPECT_EQ(y, 3001);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(d, 1);
    ASSERT_TRUE(ConfigwareStampDate(0, y, m, d));
    EXPECT_EQ(y, 1970);
    EXPECT_FALSE(ConfigwareStampDate(-1, y, m, d));
    ASSERT_TRUE(ConfigwareStampDate(1584616646, y, m, d));
    EXPECT_EQ(d, 19);
}

TEST_F(BasicTest, ConfigwareDateInquiryLimits) {
    plug(0);
    const int id = alloc();
    uint16_t date[3] = {};
    // Stores the 64-bit stamp low byte first in eight bytes starting at register 24, where inquiry
    // 3 reads the configware stamp.
    auto stampRegister = [&](int64_t stamp) {
        uint8_t b[8];
        for (int k = 0; k < 8; ++k)
            b[k] = static_cast<uint8_t>(static_cast<uint64_t>(stamp) >> (8 * k));
        board()->setRegisters(24, b);
    };
    stampRegister(0x793406FFFll + 1); // counts as 0
    // So the inquiry answers 1 January 1970, the same date as stamp 0.
    EXPECT_EQ(lib->DevInquire(id, 3, date), OZM_OK);
    EXPECT_EQ(date[0], 1970);
    EXPECT_EQ(date[1], 1);
    EXPECT_EQ(date[2], 1);
    stampRegister(-5);
    // A negative stamp in the register makes the inquiry fail with OZM_ERR_GENERIC.
    EXPECT_EQ(lib->DevInquire(id, 3, date), OZM_ERR_GENERIC);
}

} // namespace
} // namespace ozm::basic::test
