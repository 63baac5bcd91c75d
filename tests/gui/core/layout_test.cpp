// The resizing form's rules and the small pure functions of the windows.
#include "core/form_resize.h"
#include "core/shell_text.h"

#include <gtest/gtest.h>

#include <map>

using namespace ozm::gui;

namespace {

class Target : public ILayoutTarget {
public:
    std::map<int32_t, IntRect> rects;
    int moves = 0;
    bool controlRect(int32_t id, IntRect& r) const override {
        auto it = rects.find(id);
        if (it == rects.end())
            return false;
        r = it->second;
        return true;
    }
    void moveControl(int32_t id, const IntRect& r) override {
        rects[id] = r;
        ++moves;
    }
};

struct EdgeCase {
    int32_t mode1, mode2;
    IntRect expected; // after growing 200 x 100 to 400 x 200
};

class EdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeTest, GrowingAppliesTheEdgeModes) {
    Target t;
    t.rects[1] = {20, 10, 60, 30};
    CFormViewResize layout(t);
    layout.AddResize(1, GetParam().mode1, GetParam().mode2, 0);
    layout.InitLayout(200, 100);
    ASSERT_TRUE(layout.OnSize(400, 200));
    EXPECT_EQ(t.rects[1], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, EdgeTest,
                         ::testing::Values(EdgeCase{0, 0, {20, 10, 60, 30}},         // nothing moves
                                           EdgeCase{1 | 4, 1 | 4, {20, 10, 60, 30}}, // anchored left and top
                                           EdgeCase{2, 2, {220, 10, 260, 30}},    // keeps the right distance
                                           EdgeCase{3, 3, {40, 10, 120, 30}},     // proportional in x
                                           EdgeCase{8, 8, {20, 110, 60, 130}},    // keeps the bottom distance
                                           EdgeCase{12, 12, {20, 20, 60, 60}},    // proportional in y
                                           EdgeCase{0, 11, {20, 10, 120, 130}})); // the list's rule

TEST(FormResize, BelowTheInitialSizeNothingMovesAndTheSameSizeIsNotAppliedTwice) {
    Target t;
    t.rects[1] = {20, 10, 60, 30};
    CFormViewResize layout(t);
    layout.AddResize(1, 3, 3, 0);
    layout.InitLayout(200, 100);
    EXPECT_FALSE(layout.OnSize(100, 50)); // raised to 200 x 100 = the last size
    EXPECT_EQ(t.moves, 0);
    EXPECT_TRUE(layout.OnSize(300, 100));
    EXPECT_FALSE(layout.OnSize(300, 100));
    EXPECT_EQ(t.moves, 1);
}

TEST(FormResize, AspectPlacement) {
    struct Case {
        int32_t aspectMode;
        IntRect expected;
    } cases[] = {
        {16, {0, 0, 40, 20}},           // kept at top-left
        {16 | 1 | 2, {30, 0, 70, 20}},  // centred horizontally
        {16 | 2 | 8, {60, 0, 100, 20}}, // right-aligned (bottom: the height is the box's)
    };
    for (const Case& k : cases) {
        Target t;
        t.rects[1] = {0, 0, 20, 10};
        CFormViewResize layout(t);
        layout.AddResize(1, 3 | 12, 3 | 12, k.aspectMode);
        layout.InitLayout(20, 10);
        // The box becomes 100 x 20; the control keeps 2:1 and is as high as the box.
        layout.OnSize(100, 20);
        EXPECT_EQ(t.rects[1], k.expected) << k.aspectMode;
    }
    // A box narrower than the aspect allows: the control shrinks with its aspect.
    Target t;
    t.rects[1] = {0, 0, 20, 10};
    CFormViewResize layout(t);
    layout.AddResize(1, 3 | 12, 3 | 12, 16);
    layout.InitLayout(20, 10);
    layout.OnSize(40, 100);
    EXPECT_EQ(t.rects[1], (IntRect{0, 0, 40, 20}));
}

TEST(FormResize, SetAspectAndZeroSides) {
    Target t;
    t.rects[1034] = {0, 0, 160, 120};
    t.rects[7] = {0, 0, 10, 10};
    CFormViewResize layout(t);
    layout.AddResize(1034, 1 | 4, 2 | 8, 16);
    layout.AddResize(7, 3 | 12, 3 | 12, 0);
    EXPECT_FALSE(layout.SetAspect(99, 16, 9));
    EXPECT_FALSE(layout.SetAspect(1034, 0, 9)); // a zero aspect is refused
    layout.InitLayout(160, 120);
    const int before = t.moves;
    EXPECT_TRUE(layout.SetAspect(1034, 1920, 1080));
    EXPECT_GT(t.moves, before); // forced relayout at the same size
    EXPECT_EQ(t.rects[1034], (IntRect{0, 0, 160, 90}));
    // A control of zero size has no aspect to keep; a form of zero size has no fractions.
    Target z;
    z.rects[1] = {5, 5, 5, 5};
    CFormViewResize zero(z);
    zero.AddResize(1, 3 | 12, 3 | 12, 16);
    zero.InitLayout(0, 0);
    EXPECT_TRUE(zero.OnSize(100, 100));
    EXPECT_EQ(z.rects[1], (IntRect{5, 5, 5, 5}));
}

TEST(AboutLines, BuildsTheThreeLines) {
    VersionRecord r;
    EXPECT_EQ(MakeAboutLines(r).lines[0], ""); // no record: the template texts stay
    r.valid = true;
    r.internalName = "OzmBasic";
    r.fileVersion = "1, 0, 2, 3";
    r.companyName = "Tarmic";
    r.legalCopyright = "(C)";
    r.comments = "c";
    AboutLines l = MakeAboutLines(r);
    EXPECT_EQ(l.lines[0], "OzmBasic Version 1.0.2.3");
    EXPECT_EQ(l.lines[1], "Tarmic\r\n(C)");
    EXPECT_EQ(l.lines[2], "c");
    r.specialBuild = "beta";
    r.companyName.clear();
    l = MakeAboutLines(r);
    EXPECT_EQ(l.lines[0], "OzmBasic Version 1.0.2.3 (beta)");
    EXPECT_EQ(l.lines[1], "(C)");
    r.comments = std::string(600, 'x');
    EXPECT_EQ(MakeAboutLines(r).lines[2].size(), 511u);
}

TEST(FileFilter, PairsOfTheImportFilter) {
    const auto pairs = ParseFileFilter(ShellString(sid::kPictureFilter));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, "Picture Files (*.jpg;*.gif;*.bmp;*.png)");
    EXPECT_EQ(pairs[0].second, "*.jpg;*.gif;*.bmp;*.png");
    EXPECT_EQ(pairs[1].first, "All Files (*.*)");
    EXPECT_EQ(pairs[1].second, "*.*");
}

TEST(FitRect, FromTheTopLeftWithZeroGuard) {
    const IntRect area{0, 0, 200, 100};
    EXPECT_EQ(FitRect(area, 100, 400), (IntRect{0, 0, 25, 100})); // tall: fills the height
    EXPECT_EQ(FitRect(area, 400, 100), (IntRect{0, 0, 200, 50})); // wide: fills the width
    EXPECT_EQ(FitRect(area, 20, 10), (IntRect{0, 0, 200, 100}));  // small: enlarged
    EXPECT_EQ(FitRect(area, 0, 10), (IntRect{0, 0, 0, 0}));       // zero side: nothing
    EXPECT_EQ(FitRect({0, 0, 0, 50}, 10, 10), (IntRect{0, 0, 0, 0}));
}

TEST(RecentMenu, ShortensInTheMiddle) {
    EXPECT_EQ(RecentMenuText(1, "/a/b.vas"), "&1 /a/b.vas");
    const std::string text = RecentMenuText(2, "/very/long/folder/name/with/many/parts/script.vas");
    EXPECT_EQ(text.size(), 3u + 30u);
    EXPECT_NE(text.find("..."), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "pt.vas");
    EXPECT_EQ(RecentMenuText(3, "/a&b.vas"), "&3 /a&&b.vas");
}

TEST(Prompts, StatusAndTip) {
    EXPECT_EQ(CommandPrompt(cmd::kRun), std::make_pair(std::string("Run script."), std::string("Run")));
    EXPECT_EQ(CommandPrompt(cmd::kAttach).second, "");
    EXPECT_EQ(CommandPrompt(cmd::kNew).first, "Create a new document");
}

} // namespace
