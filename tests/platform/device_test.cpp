#include "ozm/platform/device.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace ozm::platform;

namespace {

// A file whose answer to each request is what the test sets; it echoes the code into the output.
struct FakeFile : DeviceFile {
    IoResult next{true, 0, 0};
    std::atomic<int> closes{0};
    IoResult control(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize) override {
        if (out && outSize >= 4)
            std::memcpy(out, &code, 4);
        return next;
    }
    void close() override { ++closes; }
};

struct FakeDriver : DeviceDriver {
    std::shared_ptr<FakeFile> file = std::make_shared<FakeFile>();
    std::mutex mutex;
    std::wstring lastPath;
    uint32_t lastAccess = 0;
    std::shared_ptr<DeviceFile> open(std::wstring_view path, uint32_t access, uint32_t,
                                     uint32_t& error) override {
        std::lock_guard lock(mutex);
        lastPath = path;
        lastAccess = access;
        if (path != L"\\\\.\\Fake-0") {
            error = kErrorSharingViolation;
            return nullptr;
        }
        return file;
    }
};

class DeviceFiles : public ::testing::Test {
protected:
    void SetUp() override { m_previous = setDeviceDriver(driver); }
    void TearDown() override { setDeviceDriver(m_previous); }
    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();

private:
    std::shared_ptr<DeviceDriver> m_previous;
};

} // namespace

TEST_F(DeviceFiles, OpenRequestClose) {
    Handle h = createFile(L"\\\\.\\Fake-0", kGenericRead | kGenericWrite, 0);
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_NE(h, 0);
    EXPECT_EQ(driver->lastAccess, kGenericRead | kGenericWrite);

    uint32_t out = 0, returned = 99;
    driver->file->next = {true, 0, 4};
    EXPECT_TRUE(deviceIoControl(h, 0x80462000, nullptr, 0, &out, 4, &returned));
    EXPECT_EQ(out, 0x80462000u);
    EXPECT_EQ(returned, 4u);

    EXPECT_TRUE(closeHandle(h));
    EXPECT_EQ(driver->file->closes, 1);
    // The handle is gone: requests and a second close fail with an invalid handle.
    setLastError(0);
    EXPECT_FALSE(deviceIoControl(h, 1, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(getLastError(), kErrorInvalidHandle);
    EXPECT_EQ(returned, 0u);
    setLastError(0);
    EXPECT_FALSE(closeHandle(h));
    EXPECT_EQ(getLastError(), kErrorInvalidHandle);
    EXPECT_EQ(driver->file->closes, 1);
}

TEST_F(DeviceFiles, OpenFailureGivesDriverError) {
    EXPECT_EQ(createFile(L"\\\\.\\Other-0", kGenericRead, 0), kInvalidHandle);
    EXPECT_EQ(getLastError(), kErrorSharingViolation);
    EXPECT_EQ(driver->lastPath, L"\\\\.\\Other-0");
    EXPECT_EQ(createFile(nullptr, kGenericRead, 0), kInvalidHandle);
    EXPECT_EQ(getLastError(), kErrorInvalidParameter);
}

TEST_F(DeviceFiles, FailureStoresErrorAndPassesCountSuccessKeepsLastError) {
    Handle h = createFile(L"\\\\.\\Fake-0", kGenericRead, 0);
    ASSERT_NE(h, kInvalidHandle);
    uint8_t buf[8];
    uint32_t returned = 0;

    driver->file->next = {false, kErrorGenFailure, 0xFFFFFFFFu};
    setLastError(0);
    EXPECT_FALSE(deviceIoControl(h, 2, nullptr, 0, buf, 8, &returned));
    EXPECT_EQ(getLastError(), kErrorGenFailure);
    EXPECT_EQ(returned, 0xFFFFFFFFu);

    driver->file->next = {true, kErrorSemTimeout, 3};
    setLastError(1234);
    EXPECT_TRUE(deviceIoControl(h, 2, nullptr, 0, buf, 8, &returned));
    EXPECT_EQ(getLastError(), 1234u);
    EXPECT_EQ(returned, 3u);
    // The count pointer is optional.
    EXPECT_TRUE(deviceIoControl(h, 2, nullptr, 0, buf, 8, nullptr));

    // A buffer size without a buffer never reaches the driver.
    EXPECT_FALSE(deviceIoControl(h, 2, nullptr, 4, buf, 8, &returned));
    EXPECT_EQ(getLastError(), kErrorInvalidParameter);
    EXPECT_TRUE(closeHandle(h));
}

TEST_F(DeviceFiles, LastErrorIsPerThread) {
    // The main thread's value is set and read while the other thread works, with no system call in
    // between: on Windows the last error is the system's, and starting or joining a thread may change it.
    std::atomic<bool> go{false}, done{false};
    std::atomic<uint32_t> seenInThread{1};
    std::thread t([&] {
        while (!go) {
        }
        seenInThread = getLastError();
        EXPECT_EQ(createFile(L"\\\\.\\Other-0", kGenericRead, 0), kInvalidHandle);
        EXPECT_EQ(getLastError(), kErrorSharingViolation);
        done = true;
    });
    setLastError(77);
    go = true;
    while (!done) {
    }
    EXPECT_EQ(getLastError(), 77u);
    t.join();
    EXPECT_EQ(seenInThread.load(), 0u);
}

TEST_F(DeviceFiles, ConcurrentOpensGetDistinctHandles) {
    constexpr int kThreads = 4, kPerThread = 200;
    std::vector<std::vector<Handle>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                got[t].push_back(createFile(L"\\\\.\\Fake-0", kGenericRead, 0));
        });
    for (auto& t : threads)
        t.join();
    std::vector<Handle> all;
    for (auto& v : got)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // The driver hands out one file to every open: it is closed once, with the last handle.
    for (size_t i = 0; i + 1 < all.size(); ++i)
        EXPECT_TRUE(closeHandle(all[i]));
    EXPECT_EQ(driver->file->closes, 0);
    EXPECT_TRUE(closeHandle(all.back()));
    EXPECT_EQ(driver->file->closes, 1);
}

namespace {
std::shared_ptr<FakeDriver> g_factoryDriver;
std::shared_ptr<DeviceDriver> makeFactoryDriver() {
    return g_factoryDriver;
}
} // namespace

TEST(DeviceDefaultDriver, FactoryServesWhenNothingInstalledElseFileNotFound) {
    auto previous = setDeviceDriver(nullptr);
    setDefaultDeviceDriverFactory(nullptr);
#if defined(_WIN32)
    // The simulated boards are selected, but without their factory the OS's own driver serves, and it has
    // no such device.
    ozm::platform::test_env::setEnv("OZM_SIM_BOARDS", "1");
    const auto system = deviceDriver();
    EXPECT_NE(system, nullptr);
#else
    EXPECT_EQ(deviceDriver(), nullptr);
#endif
    EXPECT_EQ(createFile(L"\\\\.\\Fake-0", kGenericRead, 0), kInvalidHandle);
    EXPECT_EQ(getLastError(), kErrorFileNotFound);

    g_factoryDriver = std::make_shared<FakeDriver>();
    setDefaultDeviceDriverFactory(&makeFactoryDriver);
    EXPECT_EQ(deviceDriver(), g_factoryDriver);
    Handle h = createFile(L"\\\\.\\Fake-0", kGenericRead, 0);
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_TRUE(closeHandle(h));

    // An installed driver takes precedence; removing it brings the default back.
    auto other = std::make_shared<FakeDriver>();
    EXPECT_EQ(setDeviceDriver(other), nullptr);
    EXPECT_EQ(deviceDriver(), other);
    EXPECT_EQ(setDeviceDriver(nullptr), other);
    EXPECT_EQ(deviceDriver(), g_factoryDriver);

#if defined(_WIN32)
    // On Windows the simulated boards serve only while OZM_SIM_BOARDS is set.
    ozm::platform::test_env::unsetEnv("OZM_SIM_BOARDS");
    EXPECT_EQ(deviceDriver(), system);
#endif
    setDefaultDeviceDriverFactory(nullptr);
    g_factoryDriver.reset();
    setDeviceDriver(previous);
}
