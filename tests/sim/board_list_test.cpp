// The OZM_SIM_BOARDS syntax and the default driver the library registers.
#include "sim_fixture.h"

namespace ozm::sim::test {
namespace {

TEST(BoardList, Syntax) {
    struct Case {
        const char* text;
        bool valid;
        std::vector<std::tuple<int, uint32_t, uint8_t>> boards; // index, serial, DMD code
    } cases[] = {
        {"", true, {}},
        {"1080p", true, {{0, 50000, dmd::k1080p}}},
        {"1080p:50000,xga:50001", true, {{0, 50000, dmd::k1080p}, {1, 50001, dmd::kXga}}},
        {"3", true, {{0, 50000, 0}, {1, 50001, 0}, {2, 50002, 0}}},
        {"0", true, {}},
        {"WUXGA@5, wxga:7", true, {{5, 50000, dmd::kWuxga}, {6, 7, dmd::kWxga}}},
        {"xga055a:1@99,none@3", true, {{99, 1, dmd::kXga055A}, {3, 50001, dmd::kNone}}},
        {"4:123", true, {{0, 123, 4}}},
        {"xga@100", false, {}},
        {"1080p,1080p@0", false, {}},
        {"hd", false, {}},
        {"16", true, {}}, // a count: sixteen boards (checked below)
        {"1080p:", false, {}},
        {"1080p:abc", false, {}},
        {"1080p,", false, {}},
        {"101", false, {}},
        {"0@99,0", false, {}}, // the second entry would be index 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto list = parseBoardList(c.text);
        ASSERT_EQ(list.has_value(), c.valid);
        if (!c.valid || std::string(c.text) == "16")
            continue;
        ASSERT_EQ(list->size(), c.boards.size());
        for (size_t i = 0; i < c.boards.size(); ++i) {
            EXPECT_EQ((*list)[i].index, std::get<0>(c.boards[i]));
            EXPECT_EQ((*list)[i].spec.serial, std::get<1>(c.boards[i]));
            EXPECT_EQ((*list)[i].spec.dmdCode, std::get<2>(c.boards[i]));
        }
    }
    EXPECT_EQ(parseBoardList("16")->size(), 16u);
    // A hundred entries fill indexes 0-99; one more has no index left.
    std::string hundred = "1080p";
    for (int i = 1; i < 100; ++i)
        hundred += ",1080p";
    EXPECT_EQ(parseBoardList(hundred)->size(), 100u);
    EXPECT_FALSE(parseBoardList(hundred + ",1080p"));
}

TEST(BoardList, DriverFromAList) {
    auto d = makeDriverFromBoardList("xga:7@4,1080p:8");
    EXPECT_EQ(d->indexes(), (std::vector<int>{4, 5}));
    EXPECT_EQ(d->board(4)->spec().dmdCode, dmd::kXga);
    EXPECT_EQ(d->board(5)->spec().serial, 8u);
    // Empty or unreadable: the default board.
    for (const char* text : {"", "nonsense", "0@99,0"}) {
        auto fallback = makeDriverFromBoardList(text);
        ASSERT_EQ(fallback->indexes(), (std::vector<int>{0}));
        EXPECT_EQ(fallback->board(0)->spec().serial, 50000u);
        EXPECT_FALSE(fallback->board(0)->fpgaDone());
    }
}

// Without a driver installed by the test, the platform reaches the simulator's default board.
TEST(BoardList, DefaultDriverServesTheDefaultBoard) {
    if (std::getenv("OZM_SIM_BOARDS"))
        GTEST_SKIP() << "OZM_SIM_BOARDS is set";
#if defined(_WIN32)
    // On Windows the simulated boards serve only when selected; "1080p" is the default board list itself.
    struct Selected {
        Selected() { ::_putenv_s("OZM_SIM_BOARDS", "1080p"); }
        ~Selected() { ::_putenv_s("OZM_SIM_BOARDS", ""); }
    } selected;
#endif
    installDefaultDriverFactory();
    auto previous = platform::setDeviceDriver(nullptr);
    platform::Handle h = platform::createFile(L"\\\\.\\Qz2Usb-0", kReadOnly, 0);
    ASSERT_NE(h, platform::kInvalidHandle);
    Reply r = io(h, request::kGetInfo, In().u32(2), 18);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 11), "sn_4_2_c350");
    EXPECT_FALSE(io(h, request::kFpgaCheckDone, {}, 0).ok);
    platform::closeHandle(h);
    EXPECT_EQ(platform::createFile(L"\\\\.\\Qz2Usb-1", kReadOnly, 0), platform::kInvalidHandle);
    platform::setDeviceDriver(previous);
}

} // namespace
} // namespace ozm::sim::test
