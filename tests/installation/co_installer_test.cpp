#include "co_installer.h"
#include "fake_setup_library.h"

#include <ozm/platform/debug.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

namespace ozm::installation {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeSetupLibrary;
using ::testing::MatchesRegex;

// The class of USB devices, {36FC9E60-C465-11CF-8056-444553540000}.
constexpr Guid kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// The text the core prints for kUsbClass: lower-case hex, with the last eight bytes run together
// after the third group.
const std::string kGuidLine = "Tkr: GUID: 36fc9e60-c465-11cf-8056444553540000\n";
// Printed right after the entry line for finish-install; of the other codes tested, only
// DIF_INSTALLDEVICE gets a name line of its own.
const std::string kFinishLine = "Tkr: DIF_NEWDEVICEWIZARD_FINISHINSTALL\n";

// Builds the line the core prints first for any code: the code as eight lower-case hex digits, so
// 0x1E gives "Tkr: Enter: IF = 0x0000001e\n".
std::string enterLine(DI_FUNCTION code) {
    char text[64];
    std::snprintf(text, sizeof(text), "Tkr: Enter: IF = 0x%08x\n", code);
    return text;
}

// Two keys are the same when their GUID bytes and their property id both match.
bool sameKey(const DEVPROPKEY& a, const DEVPROPKEY& b) {
    return std::memcmp(&a.fmtid, &b.fmtid, sizeof(Guid)) == 0 && a.pid == b.pid;
}

class CoInstaller : public ::testing::Test {
protected:
    // DevInst 42 is the key the tests seed fake.store under, so the fake's get finds the seeded
    // value for this device.
    void SetUp() override {
        device.cbSize = sizeof(device);
        device.ClassGuid = kUsbClass;
        device.DevInst = 42;
    }

    // Every text is one "Tkr: " line that fits the 128-byte buffer.
    void TearDown() override {
        for (const auto& text : capture.texts()) {
            // 127 characters leave room for the terminating zero in the 128-byte buffer.
            EXPECT_LE(text.size(), 127u) << text;
            EXPECT_EQ(text.rfind("Tkr: ", 0), 0u) << text;
            EXPECT_EQ(text.back(), '\n') << text;
        }
    }

    DWORD finishInstall(SP_DEVINFO_DATA* data) {
        return CoDeviceInstallCore(DIF_NEWDEVICEWIZARD_FINISHINSTALL, deviceSet, data, nullptr,
                                   systemSetupApi());
    }

    // An arbitrary handle value; the tests only check that the fake receives it unchanged.
    HDEVINFO deviceSet = reinterpret_cast<HDEVINFO>(0x1234);
    SP_DEVINFO_DATA device{};
    ozm::platform::DebugCapture capture;
};

// Only finish-install loads the library. Every other code, including the out-of-range 0x01 and
// 0xFFFFFFFF, returns NO_ERROR after its entry line, and the fake sees no load and no call.
TEST_F(CoInstaller, CodesOtherThanFinishInstallDoNoWork) {
    FakeSetupLibrary fake;
    struct Case {
        DI_FUNCTION code;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {DIF_REMOVE, {enterLine(DIF_REMOVE)}},
        {DIF_INSTALLDEVICE, {enterLine(DIF_INSTALLDEVICE), "Tkr: DIF_INSTALLDEVICE\n"}},
        {0x01, {"Tkr: Enter: IF = 0x00000001\n"}},
        {0xFFFFFFFF, {"Tkr: Enter: IF = 0xffffffff\n"}},
    };
    for (const auto& c : cases) {
        // Cleared for each case so that each case's lines are compared on their own.
        capture.clear();
        EXPECT_EQ(CoDeviceInstallCore(c.code, deviceSet, &device, nullptr, systemSetupApi()), NO_ERROR);
        EXPECT_THAT(capture.texts(), ElementsAreArray(c.lines)) << "code " << c.code;
    }
    EXPECT_EQ(fake.loads, 0);
    EXPECT_TRUE(fake.calls.empty());
}

// A null device record is refused with ERROR_INVALID_PARAMETER after the two opening lines, before
// the GUID line and before any load.
TEST_F(CoInstaller, FinishInstallWithoutDeviceDataFailsWithoutLoading) {
    FakeSetupLibrary fake;
    EXPECT_EQ(finishInstall(nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_THAT(capture.texts(), ElementsAre(enterLine(0x1E), kFinishLine));
    EXPECT_EQ(fake.loads, 0);
}

// A failed load still returns NO_ERROR. The error is printed in decimal and in hex (1114 and
// 0x45a), and with no module there is nothing to free and no property call.
TEST_F(CoInstaller, FailedLoadIsReportedWithTheErrorTwice) {
    FakeSetupLibrary fake;
    fake.loadFails = true;
    fake.loadError = 1114; // a library's initialisation failed
    EXPECT_EQ(finishInstall(&device), NO_ERROR);
    EXPECT_THAT(capture.texts(),
                ElementsAre(enterLine(0x1E), kFinishLine, kGuidLine,
                            MatchesRegex("Tkr: LoadLibrary setupapi failed: 1114 0x0*45a\n")));
    EXPECT_EQ(fake.frees, 0);
    EXPECT_TRUE(fake.calls.empty());
}

// With the loader answering ERROR_MOD_NOT_FOUND, the last line shows 126, printed in hex as 0x7e.
TEST_F(CoInstaller, WithoutASetupLibraryTheLoadFailsAsModuleNotFound) {
    testing::MissingSetupLibrary missing; // what a system without the library answers
    EXPECT_EQ(finishInstall(&device), NO_ERROR);
    EXPECT_THAT(capture.texts().back(), MatchesRegex("Tkr: LoadLibrary setupapi failed: 126 0x0*7e\n"));
}

// When either property function is missing, the core prints both addresses it got, calls neither
// function and frees the library.
TEST_F(CoInstaller, MissingPropertyFunctionsFreeTheLibrary) {
    // The addresses the fake's module hands out; the printed values must equal them, and a missing
    // function prints as 0.
    const auto getAddress = reinterpret_cast<uintptr_t>(&FakeSetupLibrary::getProperty);
    const auto setAddress = reinterpret_cast<uintptr_t>(&FakeSetupLibrary::setProperty);
    struct Case {
        FakeSetupLibrary::Exports exports;
        uintptr_t get;
        uintptr_t set;
    };
    for (const Case c : {Case{FakeSetupLibrary::Exports::NoGet, 0, setAddress},
                         Case{FakeSetupLibrary::Exports::NoSet, getAddress, 0},
                         Case{FakeSetupLibrary::Exports::None, 0, 0}}) {
        FakeSetupLibrary fake;
        fake.exports = c.exports;
        capture.clear();
        EXPECT_EQ(finishInstall(&device), NO_ERROR);
        const auto texts = capture.texts();
        // Entry, finish-install and GUID lines, then the address line at index 3.
        ASSERT_EQ(texts.size(), 4u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(texts[3], m,
                                     std::regex("Tkr: Vista or higher\\? Get:0x([0-9a-f]+), "
                                                "Set:0x([0-9a-f]+)\n")))
            << texts[3];
        // The hex after each "0x" is parsed back and compared with the expected address.
        EXPECT_EQ(std::stoull(m[1].str(), nullptr, 16), c.get);
        EXPECT_EQ(std::stoull(m[2].str(), nullptr, 16), c.set);
        EXPECT_EQ(fake.loads, 1);
        EXPECT_EQ(fake.frees, 1);
        EXPECT_TRUE(fake.calls.empty());
    }
}

TEST_F(CoInstaller, PropertyIsReportedThenSetToFalse) {
    struct Case {
        BYTE stored;
        const char* line;
    };
    for (const Case c : {Case{0x00, "Tkr: Get SRRO: False (0)\n"}, Case{0xFF, "Tkr: Get SRRO: True (-1)\n"},
                         Case{0x01, "Tkr: Get SRRO: ??? (1)\n"}, Case{0x80, "Tkr: Get SRRO: ??? (-128)\n"}}) {
        FakeSetupLibrary fake;
        fake.store[device.DevInst] = {DEVPROP_TYPE_BOOLEAN, {c.stored}};
        capture.clear();
        EXPECT_EQ(finishInstall(&device), NO_ERROR);
        EXPECT_THAT(capture.texts(),
                    ElementsAre(enterLine(0x1E), kFinishLine, kGuidLine, c.line, "Tkr: Set SRRO: ok\n"));
        // The store holds a BOOLEAN 0x00 afterwards, whatever it held before.
        EXPECT_EQ(fake.store[device.DevInst], (FakeSetupLibrary::Stored{DEVPROP_TYPE_BOOLEAN, {0x00}}));
        EXPECT_EQ(fake.frees, 1);
    }
}

// Checks the arguments of the two property calls: the get first, then the set.
TEST_F(CoInstaller, PropertyCallsCarryTheSafeRemovalKey) {
    FakeSetupLibrary fake;
    fake.store[device.DevInst] = {DEVPROP_TYPE_BOOLEAN, {0xFF}};
    // The return value is not checked here; only the recorded calls matter.
    finishInstall(&device);
    ASSERT_EQ(fake.calls.size(), 2u);
    // Both calls must carry this key, with property id 3.
    const DEVPROPKEY expectedKey = {
        {0xAFD97640, 0x86A3, 0x4210, {0xB6, 0x7C, 0x28, 0x9C, 0x41, 0xAA, 0xBE, 0x55}}, 3};

    const auto& get = fake.calls[0];
    EXPECT_FALSE(get.isSet);
    EXPECT_EQ(get.deviceSet, deviceSet);
    EXPECT_EQ(get.device, &device);
    EXPECT_TRUE(sameKey(get.key, expectedKey));
    // One byte is asked for and given, the size of a BOOLEAN value.
    EXPECT_EQ(get.size, 1u);
    EXPECT_EQ(get.value, std::vector<BYTE>{0x00}); // the buffer is preset to 0
    // The core passes a place for the type, which the fake fills on success.
    EXPECT_TRUE(get.typeOutGiven);
    EXPECT_EQ(get.flags, 0u);

    const auto& set = fake.calls[1];
    EXPECT_TRUE(set.isSet);
    EXPECT_EQ(set.deviceSet, deviceSet);
    EXPECT_EQ(set.device, &device);
    EXPECT_TRUE(sameKey(set.key, expectedKey));
    EXPECT_EQ(set.type, DEVPROP_TYPE_BOOLEAN);
    EXPECT_EQ(set.size, 1u);
    EXPECT_EQ(set.value, std::vector<BYTE>{0x00});
    EXPECT_EQ(set.flags, 0u);
}

// A failed read is printed as its error in decimal and hex (1168, 0x490), and the write of 0 still
// follows.
TEST_F(CoInstaller, FailedReadStillSetsFalse) {
    FakeSetupLibrary fake;
    fake.getFails = true;
    fake.getError = FakeSetupLibrary::kErrorNotFound;
    EXPECT_EQ(finishInstall(&device), NO_ERROR);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_THAT(texts[3], MatchesRegex("Tkr: Get SRRO: Error 1168 0x0*490\n"));
    EXPECT_EQ(texts[4], "Tkr: Set SRRO: ok\n");
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[1].value, std::vector<BYTE>{0x00});
    EXPECT_EQ(fake.store[device.DevInst], (FakeSetupLibrary::Stored{DEVPROP_TYPE_BOOLEAN, {0x00}}));
    EXPECT_EQ(fake.frees, 1);
}

// A failed write is printed as 3758096907, the decimal form of 0xE000020B. The store keeps 0xFF,
// yet the call still returns NO_ERROR and frees the library.
TEST_F(CoInstaller, FailedWriteIsReportedAndTheInstallationGoesOn) {
    FakeSetupLibrary fake;
    fake.store[device.DevInst] = {DEVPROP_TYPE_BOOLEAN, {0xFF}};
    fake.setFails = true;
    fake.setError = 0xE000020B; // a device-installer error with the top bit set
    EXPECT_EQ(finishInstall(&device), NO_ERROR);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[3], "Tkr: Get SRRO: True (-1)\n");
    EXPECT_THAT(texts[4], MatchesRegex("Tkr: Set SRRO: Error 3758096907 0x0*e000020b\n"));
    EXPECT_EQ(fake.store[device.DevInst], (FakeSetupLibrary::Stored{DEVPROP_TYPE_BOOLEAN, {0xFF}}));
    EXPECT_EQ(fake.frees, 1);
}

// A 306-byte text (5 + 300 + 1) comes out as its first 127 characters, so the cut text loses its
// line end.
TEST_F(CoInstaller, DebugTextIsCutToTheBuffer) {
    const std::string longText = "Tkr: " + std::string(300, 'x') + "\n";
    FormatDebugText("%s", longText.c_str());
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0], longText.substr(0, 127));
    capture.clear(); // the cut text has no line end; keep it out of the per-line checks
}

// A differently-cased name still reaches the fake registered under kSetupLibraryName. A symbol the
// module lacks gives null with ERROR_PROC_NOT_FOUND, and an unregistered library gives null with
// ERROR_MOD_NOT_FOUND.
TEST(SystemLibraryLoading, StandInsAreFoundByNameWithoutRegardToCase) {
    FakeSetupLibrary fake;
    ISetupApi& api = systemSetupApi();
    ModuleHandle module = api.loadLibrary("SetupAPI.DLL");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(api.getProcAddress(module, kSetDevicePropertyName), nullptr);
    EXPECT_EQ(api.getProcAddress(module, "SetupDiGetClassDevsW"), nullptr);
    EXPECT_EQ(ozm::platform::getLastError(), ERROR_PROC_NOT_FOUND);
    // The fake counts a free when its module object is destroyed.
    api.freeLibrary(module);
    EXPECT_EQ(fake.frees, 1);

    EXPECT_EQ(api.loadLibrary("ozm-no-such-system-library.dll"), nullptr);
    EXPECT_EQ(ozm::platform::getLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(SystemLibraryLoading, RemovingAStandInRestoresTheOneBefore) {
    FakeSetupLibrary outer;
    {
        FakeSetupLibrary inner;
        // Loaded and freed at once, only so that the load is counted.
        systemSetupApi().freeLibrary(systemSetupApi().loadLibrary(kSetupLibraryName));
        EXPECT_EQ(inner.loads, 1);
    }
    systemSetupApi().freeLibrary(systemSetupApi().loadLibrary(kSetupLibraryName));
    EXPECT_EQ(outer.loads, 1);
}

} // namespace
} // namespace ozm::installation
