// The library frame: device ids, the device list, the configuration cache and the detach.
#include "basic_fixture.h"

#include "dev_list.h"

namespace ozm::basic::test {
namespace {

TEST(DeviceIds, SequenceFromTheSeed) {
    CDevList<COzmDeviceBasicAPI> list(0);
    std::vector<int32_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(list.NewDeviceId());
    EXPECT_EQ(ids, (std::vector<int32_t>{4, 8, 16, 32, 63}));
    CDevList<COzmDeviceBasicAPI> wrapped(511);
    EXPECT_EQ(wrapped.GeneratorState(), 0u);
    EXPECT_EQ(wrapped.NewDeviceId(), 2);
    // Every id of a full period lies in 1-511.
    CDevList<COzmDeviceBasicAPI> full(77);
    for (int i = 0; i < 1100; ++i) {
        const int32_t id = full.NewDeviceId();
        ASSERT_GE(id, 1);
        ASSERT_LE(id, 511);
    }
}

TEST_F(BasicTest, IdsInUseAreSkippedAndLookupsBySerial) {
    lib = std::make_unique<Library>(kTestModule, 0);
    lib->Attach();
    plug(0, sim::dmd::k1080p, 1);
    plug(1, sim::dmd::k1080p, 2);
    EXPECT_EQ(alloc(), 4);
    EXPECT_EQ(alloc(), 8);
    Library::DevicePtr found;
    EXPECT_EQ(lib->List().FindBySerial(2, found), 0);
    EXPECT_EQ(lib->List().FindBySerial(70000, found), 1);
    EXPECT_EQ(lib->List().FindBySerial(65536 + 2, found), 1);
    // A try by the thread that owns the list lock succeeds.
    ASSERT_TRUE(lib->List().ListLock().Enter(kLockWait));
    EXPECT_TRUE(lib->List().ListLock().Enter(kLockTry));
    lib->List().UnlockList();
    lib->List().UnlockList();
}

TEST_F(BasicTest, ConfigurationHeaderIsReadOncePerBoardVersion) {
    auto decoder = OzmConfig::MakeImageDecoder();
    int64_t stamp = 0;
    ASSERT_TRUE(lib->Settings().GetConfigwareInfo(kTestModule, 101, 0x402, stamp, decoder.get(), 5));
    // Another image under the same module no longer matters for that version ...
    registerResources(kTestModule, {});
    EXPECT_TRUE(lib->Settings().GetConfigwareInfo(kTestModule, 101, 0x402, stamp, decoder.get(), 5));
    EXPECT_EQ(stamp, basicImageStamp());
    // ... and a failure is kept as well.
    EXPECT_FALSE(lib->Settings().GetConfigwareInfo(kTestModule, 101, 0x300, stamp, decoder.get(), 5));
    registerDefaultResources(kTestModule);
    EXPECT_FALSE(lib->Settings().GetConfigwareInfo(kTestModule, 101, 0x300, stamp, decoder.get(), 5));
    EXPECT_EQ(lib->Settings().CachedEntries(), 2u);
}

class DetachTest : public BasicTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DetachTest, PulsesBitEighteenAndEmptiesTheList) {
    plug(0, sim::dmd::k1080p, 1);
    plug(1, sim::dmd::kXga, 2);
    alloc();
    alloc();
    model(0).clearEvents();
    model(1).clearEvents();
    lib->Detach(GetParam());
    for (int index : {0, 1}) {
        const auto writes = registerWrites(index);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_TRUE(writes[0].second & (1u << 18));
        EXPECT_EQ(board(index)->openFiles(), 0u);
    }
    EXPECT_EQ(lib->List().Size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ProcessEnding, DetachTest, ::testing::Bool());

} // namespace
} // namespace ozm::basic::test
