// Allocation, bring-up of the FPGA and the device model: scan, identity, board mutex, configuration,
// register set-up, release.
#include "basic_fixture.h"

#include <ozm/platform/named_lock.h>

namespace ozm::basic::test {
namespace {

TEST_F(BasicTest, FreshBoardIsConfiguredAndSetUpInOrder) {
    plug(2);
    // Index 1 is held read-write by someone else; index 0 is empty.
    auto other = plug(1, sim::dmd::k1080p, 777);
    pf::Handle held = pf::createFile(sim::PipeDriver::pathOf(1).c_str(), pf::kGenericRead | pf::kGenericWrite, 0);
    ASSERT_NE(held, pf::kInvalidHandle);

    const int id = alloc();
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 511);

    const auto fpga = board(2)->fpga();
    EXPECT_EQ(fpga.beginCount, 1u);
    ASSERT_EQ(fpga.writeSizes.size(), 245u);
    EXPECT_EQ(fpga.writeSizes[242], 4096u);
    EXPECT_EQ(fpga.writeSizes[243], 636u);
    EXPECT_EQ(fpga.writeSizes[244], 4096u);
    EXPECT_EQ(board(2)->runningDesignId(), sim::kBasicDesignId);

    const auto writes = registerWrites(2);
    const int64_t stamp = basicImageStamp();
    ASSERT_EQ(writes.size(), 8u);
    EXPECT_EQ(writes[0], std::make_pair(24u, static_cast<uint32_t>(stamp)));
    EXPECT_EQ(writes[1], std::make_pair(0u, 0x600C0000u));
    EXPECT_EQ(writes[2], std::make_pair(8u, 0u));
    EXPECT_EQ(writes[3].first, 16u);
    EXPECT_EQ(writes[4], std::make_pair(0u, 0x60040000u));
    EXPECT_EQ(writes[5], std::make_pair(0u, 0x60080000u));
    EXPECT_EQ(writes[6], std::make_pair(0u, 0x25082120u));
    EXPECT_EQ(writes[7], std::make_pair(0u, 0x25002120u));
    EXPECT_TRUE(debug->contains("OZM: USB#2(V402;SN50000)? Success.\n")) << debug->joined();

    int type = 0;
    EXPECT_EQ(lib->DevInquire(id, 5, &type), OZM_OK);
    EXPECT_EQ(type, 3);
    pf::closeHandle(held);
    expectNoFaults();
}

TEST_F(BasicTest, XgaBoardGetsTheNarrowTemplate) {
    plug(0, sim::dmd::kXga);
    const int id = alloc();
    const auto writes = registerWrites(0);
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], std::make_pair(0u, 0x65082190u));
    EXPECT_EQ(writes.back(), std::make_pair(0u, 0x65002190u));
    int type = 0;
    EXPECT_EQ(lib->DevInquire(id, 5, &type), OZM_OK);
    EXPECT_EQ(type, 4);
    expectNoFaults();
}

TEST_F(BasicTest, FreeReleasesTheBoardAndARunningDesignIsNotLoadedAgain) {
    plug(0);
    const int id = alloc();
    model().clearEvents();
    EXPECT_EQ(lib->DevFree(id), OZM_OK);
    const auto writes = registerWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].second & 3, 3u);       // stop
    EXPECT_EQ(writes[1].second & 3, 0u);       // start
    EXPECT_TRUE(writes[2].second & (1u << 18)); // bit 18
    EXPECT_EQ(board()->openFiles(), 0u);
    EXPECT_EQ(lib->DevFree(id), OZM_ERR_INVALID_HANDLE);

    board()->clearRequestLog();
    const int again = alloc();
    EXPECT_EQ(board()->countRequests(kFpgaWrite), 0u);
    EXPECT_EQ(board()->fpga().beginCount, 1u);
    EXPECT_NE(again, id);
    expectNoFaults();
}

} // namespace
} // namespace ozm::basic::test
