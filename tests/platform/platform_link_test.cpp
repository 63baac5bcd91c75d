// A binary that follows another binary's platform link: its device files, clock and debug output are the
// other binary's, read at each call.
#include "ozm/platform/platform_link.h"

#include "ozm/platform/debug.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace ozm::platform;

namespace {

// Serves only \\.\Served-0. Any other path fails with kErrorSharingViolation, which lets the test
// tell that this driver answered.
struct OneFileDriver : DeviceDriver {
    std::shared_ptr<DeviceFile> open(std::wstring_view path, uint32_t, uint32_t, uint32_t& error) override {
        if (path != L"\\\\.\\Served-0") {
            error = kErrorSharingViolation;
            return nullptr;
        }
        struct Echo : DeviceFile {
            IoResult control(uint32_t code, const void*, uint32_t, void*, uint32_t) override {
                // Returns the control code as the byte count, so the test can see that the call
                // reached this file.
                return IoResult{true, 0, code};
            }
        };
        return std::make_shared<Echo>();
    }
};

// The other binary's state, behind the functions of its link.
struct Served {
    std::shared_ptr<DeviceDriver> driver;
    VirtualClock clock{5'000'000'000ull, 1'234};
    std::vector<std::pair<std::string, bool>> texts;
};
// The link holds plain function pointers, so they reach the fixture's Served only through this
// global, which is set in the constructor and cleared in the destructor.
Served* g_served = nullptr;

std::shared_ptr<DeviceDriver> servedDriver() {
    return g_served->driver;
}
Clock& servedClock() {
    return g_served->clock;
}
void servedDebugOutput(const std::string& text, bool wide) {
    g_served->texts.emplace_back(text, wide);
}

class PlatformLinkTest : public ::testing::Test {
protected:
    PlatformLinkTest() { g_served = &served; }
    // Undoes what the tests change: the saved driver comes back, and the clock and debug sink are
    // reset, so a followed link does not carry into later tests.
    ~PlatformLinkTest() override {
        setDeviceDriver(m_previousDriver);
        setClock(nullptr);
        setDebugSink({});
        g_served = nullptr;
    }
    Served served;
    // The first field is the structure's own size, which tells followPlatformLink which layout it
    // was given.
    const PlatformLink link{sizeof(PlatformLink), &servedDriver, &servedClock, &servedDebugOutput};

private:
    std::shared_ptr<DeviceDriver> m_previousDriver = deviceDriver();
};

TEST_F(PlatformLinkTest, FollowedLinkServesDeviceFilesClockAndDebugOutput) {
    followPlatformLink(link);

    // The driver is looked up at each open: none there yet, then the one the other binary has.
    EXPECT_EQ(createFile(L"\\\\.\\Served-0", kGenericRead, 0), kInvalidHandle);
    EXPECT_EQ(getLastError(), kErrorFileNotFound);
    served.driver = std::make_shared<OneFileDriver>();
    EXPECT_EQ(createFile(L"\\\\.\\Served-1", kGenericRead, 0), kInvalidHandle);
    EXPECT_EQ(getLastError(), kErrorSharingViolation);
    const Handle h = createFile(L"\\\\.\\Served-0", kGenericRead, 0);
    ASSERT_NE(h, kInvalidHandle);
    uint32_t returned = 0;
    EXPECT_TRUE(deviceIoControl(h, 0x222004, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(returned, 0x222004u);
    EXPECT_TRUE(closeHandle(h));

    // The clock was built with 5'000'000'000 and reads 5,000 ms. advanceMs(7) moves it to 5,007,
    // and sleepMs(3) is counted once and moves it to 5,010.
    EXPECT_EQ(tickCountMs(), 5'000u);
    served.clock.advanceMs(7);
    EXPECT_EQ(tickCountMs(), 5'007u);
    sleepMs(3);
    EXPECT_EQ(served.clock.sleepCount(), 1u);
    EXPECT_EQ(tickCountMs(), 5'010u);
    EXPECT_EQ(time64(), 1'234);

    debugOutputA("narrow\n");
    debugOutputW(L"wide \u00e9\n");
    // The wide text arrives UTF-8 encoded with its flag true, so é becomes the two bytes C3 A9.
    EXPECT_EQ(served.texts,
              (std::vector<std::pair<std::string, bool>>{{"narrow\n", false}, {"wide \xc3\xa9\n", true}}));
}

TEST_F(PlatformLinkTest, OwnLinkServesThisBinaryAndIsNotFollowed) {
    const PlatformLink& own = ownPlatformLink();
    auto mine = std::make_shared<OneFileDriver>();
    setDeviceDriver(mine);
    EXPECT_EQ(own.deviceDriver(), mine);
    EXPECT_EQ(&own.clock(), &ozm::platform::clock());
    std::vector<std::pair<std::string, bool>> texts;
    setDebugSink([&](const std::string& text, bool wide) { texts.emplace_back(text, wide); });
    own.debugOutput("through the link\n", true);
    EXPECT_EQ(texts, (std::vector<std::pair<std::string, bool>>{{"through the link\n", true}}));

    // Following itself, or a link of another layout, changes nothing.
    Clock* const before = &ozm::platform::clock();
    PlatformLink older = link;
    // A size that covers only the size field and two pointers describes an older layout, which
    // must be ignored.
    older.size = sizeof(uint32_t) + 2 * sizeof(void*);
    for (const PlatformLink* l : {&own, static_cast<const PlatformLink*>(&older)}) {
        followPlatformLink(*l);
        EXPECT_EQ(deviceDriver(), mine);
        EXPECT_EQ(&ozm::platform::clock(), before);
    }
}

} // namespace
