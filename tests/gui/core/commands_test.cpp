/*
 * Tests the script commands and the DMD type tables they use. Each command is built standalone or
 * with a CDmdType looked up by script id, then checked through its setters, parameter text and
 * stepping. A CommandList of loops goes through COzm3BasicDoc::MatchLoops, which stores each
 * partner's index. CD3kLoad's row conversion and the type tables are checked with worked rows and
 * blocks.
 */
#include "core/commands.h"
#include "core/dmd_type.h"
#include "core/script_document.h"

#include <gtest/gtest.h>

using namespace ozm::gui;

namespace {
// Dereferences FromId's result, so the tests pass only ids whose tables are checked below.
const CDmdType& type(int32_t id) {
    return *CDmdType::FromId({id});
}
} // namespace

TEST(Commands, SettersCheckTheirRanges) {
    CD3kClear clear;
    // The two ends may come in either order and are stored sorted; a range reaching 16 or below 0
    // is refused.
    EXPECT_TRUE(clear.SetRange(12, 3));
    EXPECT_EQ(clear.First(), 3);
    EXPECT_EQ(clear.Last(), 12);
    EXPECT_FALSE(clear.SetRange(0, 16));
    EXPECT_FALSE(clear.SetRange(-1, 4));
    EXPECT_EQ(clear.GetParameterText(), "3-12");

    CD3kLoad load(0, 0, 0, "p", &type(1));
    // Type 1 has rows 0-767, so 767 is the last accepted and 768 is refused.
    EXPECT_TRUE(load.SetRows(767, 0));
    EXPECT_EQ(load.FirstRow(), 0);
    EXPECT_EQ(load.LastRow(), 767);
    EXPECT_FALSE(load.SetRows(768, 0));
    EXPECT_FALSE(load.SetRows(-1, 0));
    EXPECT_EQ(load.GetParameterText(), "0-767, p");

    // Each mode has its own range: mode 1 accepts 7 but not 8, mode 4 only 0, mode 2 nothing, and
    // negative values pass in modes 0, 1 and 4.
    struct ResetCase {
        int32_t mode, value;
        bool accepted;
    } resets[] = {{1, 7, true},  {4, 0, true},  {1, 8, false},        {4, 1, false},
                  {2, 0, false}, {0, -1, true}, {1, INT32_MIN, true}, {4, -1, true}};
    for (const ResetCase& c : resets) {
        CD3kReset reset;
        EXPECT_EQ(reset.SetReset(c.mode, c.value), c.accepted) << c.mode << " " << c.value;
    }

    CD3kSleep sleep;
    // Time is clamped to 0-10000.
    sleep.SetTime(20000);
    EXPECT_EQ(sleep.Time(), 10000);
    sleep.SetTime(-5);
    EXPECT_EQ(sleep.Time(), 0);
}

TEST(Commands, ResetTexts) {
    EXPECT_EQ(CD3kReset(0, 5).GetParameterText(), "5");
    // Mode 1 value 3 names the pair of blocks 6-7, and mode 4 names all sixteen.
    EXPECT_EQ(CD3kReset(1, 3).GetParameterText(), "6-7");
    EXPECT_EQ(CD3kReset(4, 0).GetParameterText(), "0-15");
}

TEST(Commands, LoopStepsAndTexts) {
    CD3kLoop three(true, 3);
    std::vector<bool> steps;
    for (int i = 0; i < 5; ++i)
        steps.push_back(three.Step());
    // After three trues the fifth step starts a new round, so the counter reads 0 again.
    EXPECT_EQ(steps, (std::vector<bool>{true, true, true, false, true})); // then a new round
    EXPECT_EQ(three.GetParameterText(), "3 times (0 done)");

    CD3kLoop zero(true, 0);
    EXPECT_FALSE(zero.Step());

    CD3kLoop infinite(true, -1);
    EXPECT_EQ(infinite.GetParameterText(), "infinite times");
    // The first step of an infinite loop shows "(0 done)"; the three later steps raise the counter
    // to 3.
    infinite.Step();
    EXPECT_EQ(infinite.GetParameterText(), "infinite times (0 done)");
    for (int i = 0; i < 3; ++i)
        infinite.Step();
    EXPECT_EQ(infinite.Counter(), 3);

    EXPECT_EQ(CD3kLoop(false, 5).GetParameterText(), "end");
    EXPECT_EQ(CD3kLoop(true, 2).GetParameterText(), "2 times");
    // Only the first reset has a nonzero counter to clear.
    EXPECT_TRUE(three.ResetRunCounter());
    EXPECT_FALSE(three.ResetRunCounter());
}

TEST(Commands, MatchLoopsPairsNestedLoopsAndLeavesStrayOnesAlone) {
    // 0 start, 1 start, 2 end, 3 end, 4 end (unmatched), 5 start (unmatched)
    CommandList list;
    for (bool start : {true, true, false, false, false, true})
        list.push_back(std::make_shared<CD3kLoop>(start, 2));
    // Starts and ends pair like brackets, innermost first, so an extra end and a trailing start
    // get kNoPartner.
    COzm3BasicDoc::MatchLoops(list);
    auto partner = [&](int i) {
        return static_cast<CD3kLoop*>(list[static_cast<size_t>(i)].get())->Partner();
    };
    EXPECT_EQ(partner(0), 3);
    EXPECT_EQ(partner(1), 2);
    EXPECT_EQ(partner(2), 1);
    EXPECT_EQ(partner(3), 0);
    EXPECT_EQ(partner(4), CD3kLoop::kNoPartner);
    EXPECT_EQ(partner(5), CD3kLoop::kNoPartner);
}

TEST(Commands, RowConversion) {
    const CDmdType& xga = type(1);
    const CDmdType& hd = type(3);
    bool clipped = false;
    // Without preserving boundaries.
    EXPECT_EQ(CD3kLoad::ConvertFirstRow(xga, hd, 767, false, &clipped), 1079u);
    // A last row is mapped to the end of its span, so XGA row 0 becomes 1080p row 1.
    EXPECT_EQ(CD3kLoad::ConvertLastRow(xga, hd, 767, false, &clipped), 1079u);
    EXPECT_EQ(CD3kLoad::ConvertLastRow(xga, hd, 0, false, &clipped), 1u);
    EXPECT_EQ(CD3kLoad::ConvertFirstRow(hd, xga, 1079, false, &clipped), 767u);
    EXPECT_EQ(CD3kLoad::ConvertLastRow(hd, xga, 1079, false, &clipped), 767u);
    EXPECT_EQ(CD3kLoad::ConvertFirstRow(hd, xga, 0, false, &clipped), 0u);
    // Preserving boundaries: XGA block 15 has no counterpart on 1080p.
    CD3kLoad load(720, 767, 0, "p", &xga);
    // Rows 720-767 form XGA block 15, which 1080p lacks, so both rows clamp to 1079 and the call
    // returns false.
    EXPECT_FALSE(load.ConvertRows(hd, true));
    EXPECT_EQ(load.FirstRow(), 1079);
    EXPECT_EQ(load.LastRow(), 1079);
    // Block 14 maps onto block 14.
    CD3kLoad inside(672, 719, 0, "p", &xga);
    EXPECT_TRUE(inside.ConvertRows(hd, true));
    EXPECT_EQ(inside.FirstRow(), 1008);
    EXPECT_EQ(inside.LastRow(), 1079);
}

TEST(DmdTypes, TablesAndCompatibility) {
    for (int32_t id : {1, 2, 3, 7, 8}) {
        const CDmdType& t = type(id);
        EXPECT_EQ(t.BlockStart(0), 0) << id;
        int last = 0;
        // Finds the last strictly rising entry; it must equal the height, and the rest of the
        // table is -1.
        while (last + 1 < CDmdType::kBlockEntries && t.BlockStart(last + 1) > t.BlockStart(last))
            ++last;
        EXPECT_EQ(t.BlockStart(last), t.Height()) << id;
        for (int i = last + 1; i < CDmdType::kBlockEntries; ++i)
            EXPECT_EQ(t.BlockStart(i), -1) << id;
    }
    const CDmdType& wxga = type(8);
    EXPECT_EQ(wxga.Width(), 1280);
    EXPECT_EQ(wxga.BlockStart(1), 50);
    EXPECT_EQ(wxga.BlockStart(16), 800);
    EXPECT_EQ(wxga.ResetModeMask(), 0x13u);
    EXPECT_EQ(type(2).BlockStart(15), 987);

    EXPECT_TRUE(CDmdType::IsCompatible(DmdScriptId{1}, DmdLibraryType{5}));
    EXPECT_TRUE(CDmdType::IsCompatible(DmdScriptId{3}, DmdLibraryType{255}));
    EXPECT_FALSE(CDmdType::IsCompatible(DmdScriptId{7}, DmdLibraryType{3}));
    EXPECT_TRUE(CDmdType::IsCompatible(DmdScriptId{2}, Gen3DmdFormat{2}));
    EXPECT_FALSE(CDmdType::IsCompatible(DmdScriptId{1}, Gen3DmdFormat{2}));
    // Id 4 initialises directly, while id 9 is refused.
    CDmdType four;
    EXPECT_TRUE(four.Init(4));
    EXPECT_EQ(four.Width(), 1024);
    EXPECT_EQ(four.Id().value, 4);
    EXPECT_FALSE(CDmdType().Init(9));
}
