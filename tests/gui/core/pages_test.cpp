// Number fields and the four command pages over recorded controls.
#include "shell_fakes.h"

#include "core/command_pages.h"
#include "core/basic_api.h"
#include "core/frame_dialogs.h"

#include <gtest/gtest.h>

using namespace shell_test;

namespace {

// One row of the number-field filter: text as typed, caret before filtering, allowed range,
// expected text and selection. A selStart of -1 means the selection is not checked.
struct FieldCase {
    const char* typed;
    int32_t caret;
    int32_t min, max;
    const char* shown;
    int32_t selStart, selEnd;
};

class FilterTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FilterTest, KeepsDigitsMovesTheSelectionAndClamps) {
    const FieldCase& k = GetParam();
    FakeControls c;
    c.setText(1049, k.typed);
    c.setSelection(1049, k.caret, k.caret);
    FilterNumberField(c, 1049, k.min, k.max);
    EXPECT_EQ(c.text(1049), k.shown);
    if (k.selStart >= 0) {
        EXPECT_EQ(c.selection(1049).first, k.selStart);
        EXPECT_EQ(c.selection(1049).second, k.selEnd);
    }
}

// "2a7" with the caret at 3 loses the letter, and the caret moves back to 2. With max 15 the 27 is
// clamped to 15. Empty text becomes a selected "0". Twelve nines saturate at the maximum instead
// of wrapping. "3" below min 5 becomes "5".
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTest,
    ::testing::Values(FieldCase{"27", 2, 0, 100, "27", 2, 2},   // nothing to do
                      FieldCase{"2a7", 3, 0, 100, "27", 2, 2},  // the caret moves back with the letter
                      FieldCase{"2a7", 3, 0, 15, "15", -1, -1}, // then clamped to the block range
                      FieldCase{"", 0, 0, 15, "0", 0, 1},       // all text deleted: "0" selected
                      FieldCase{"999999999999", 12, 0, 15, "15", -1, -1}, // twelve digits saturate, no wrap
                      FieldCase{"999999999999", 12, 1, 65535, "65535", -1, -1},
                      FieldCase{"3", 1, 5, 10, "5", -1, -1}));

TEST(RangeFields, ReversedRangeIsExchangedAndReported) {
    FakeControls c;
    c.setText(1021, "500");
    c.setText(1022, "100");
    // False reports that a swap was needed. The second call finds the fields in order and returns
    // true.
    EXPECT_FALSE(OrderRangeFields(c, 1021, 1022));
    EXPECT_EQ(c.text(1021), "100");
    EXPECT_EQ(c.text(1022), "500");
    EXPECT_TRUE(OrderRangeFields(c, 1021, 1022));
    // Selects the whole text (0 to 3 for "100") and moves the focus to the field.
    SelectFieldText(c, 1021);
    EXPECT_EQ(c.selection(1021), std::make_pair(0, 3));
    EXPECT_EQ(c.focus, 1021);
}

// The step depends on how long the button has been held. Rows step 1 below 1000 ms, 5 from 1000 ms
// and 20 at 3000 ms. Sleep goes from 1 to 10 at 1500 ms and to 100 at 5000 ms. kSpinSingle always
// steps 1.
TEST(SpinSchedules, StepGrowsWithTheHoldTime) {
    EXPECT_EQ(SpinStepAt(kSpinRows, 900), 1);
    EXPECT_EQ(SpinStepAt(kSpinRows, 1000), 5);
    EXPECT_EQ(SpinStepAt(kSpinRows, 3000), 20);
    EXPECT_EQ(SpinStepAt(kSpinSleep, 0), 1);
    EXPECT_EQ(SpinStepAt(kSpinSleep, 1500), 10);
    EXPECT_EQ(SpinStepAt(kSpinSleep, 5000), 100);
    EXPECT_EQ(SpinStepAt(kSpinSingle, 9000), 1);
}

// Four page control sets plus the tab, created once per test on type id 1. The notifier records
// every message a page shows.
class PagesTest : public ::testing::Test {
protected:
    FakeControls load, clear, reset, control, tab;
    CCommandPageHost host;
    FakeNotifier notifier;
    void SetUp() override {
        ASSERT_TRUE(host.CreatePages(&tab, {&load, &clear, &reset, &control}, CDmdType::FromId({1}), nullptr,
                                     &notifier));
    }
    std::string resetEntry() const {
        // at() throws when no entry is current, because -1 becomes a huge size_t. Tests call this
        // only where an entry is selected.
        return reset.c[CppReset::kBlocks].entries.at(size_t(reset.currentEntry(CppReset::kBlocks)));
    }
};

// A block picked under Reset 1 (13) survives as the group holding it under Reset 2 ("12-13").
// Reset 16 can only show "0-15". Going back to Reset 1 gives the group's first block. The command
// below leaves the page on Reset 2, and Reset 1 then shows 6, the group's first block.
TEST_F(PagesTest, ResetRadiosKeepTheBlocksAsNearlyAsTheGroupingAllows) {
    EXPECT_TRUE(reset.checked(CppReset::kReset16)); // a new page stands on Reset 16
    reset.setChecked(CppReset::kReset16, false);
    reset.setChecked(CppReset::kReset1, true);
    host.Reset().OnClicked(CppReset::kReset1);
    reset.setCurrentEntry(CppReset::kBlocks, 13);
    reset.setChecked(CppReset::kReset1, false);
    reset.setChecked(CppReset::kReset2, true);
    host.Reset().OnClicked(CppReset::kReset2);
    EXPECT_EQ(resetEntry(), "12-13");
    reset.setChecked(CppReset::kReset2, false);
    reset.setChecked(CppReset::kReset16, true);
    host.Reset().OnClicked(CppReset::kReset16);
    EXPECT_EQ(resetEntry(), "0-15");
    reset.setChecked(CppReset::kReset16, false);
    reset.setChecked(CppReset::kReset1, true);
    host.Reset().OnClicked(CppReset::kReset1);
    EXPECT_EQ(resetEntry(), "0");

    host.Reset().SetFromCommand(CD3kReset(1, 3));
    reset.setChecked(CppReset::kReset2, false);
    reset.setChecked(CppReset::kReset1, true);
    host.Reset().OnClicked(CppReset::kReset1);
    EXPECT_EQ(resetEntry(), "6");
}

TEST_F(PagesTest, TypeWithoutPairResetsDisablesResetTwo) {
    host.Reset().SetFromCommand(CD3kReset(1, 2));
    reset.focus = CppReset::kReset2;
    // A type without pair resets disables Reset 2, moves the page to Reset 16 and takes the focus
    // off the disabled radio. The block list keeps one entry. The second argument false disables
    // Reset 2 even on a type that has pairs.
    host.Reset().SetDmdType(CDmdType::FromId({2}), true); // SXGA+ has no pair resets
    EXPECT_FALSE(reset.enabled(CppReset::kReset2));
    EXPECT_TRUE(reset.checked(CppReset::kReset16));
    EXPECT_EQ(reset.focus, CppReset::kReset16);
    EXPECT_EQ(reset.entryCount(CppReset::kBlocks), 1);
    // Pairs not allowed by the script's choice: also disabled on a type that has them.
    host.Reset().SetDmdType(CDmdType::FromId({3}), false);
    EXPECT_FALSE(reset.enabled(CppReset::kReset2));
    host.Reset().SetDmdType(CDmdType::FromId({3}), true);
    EXPECT_TRUE(reset.enabled(CppReset::kReset2));
}

// A value with no list entry leaves nothing selected, so both CanInsert and CanReplace refuse.
TEST_F(PagesTest, ResetValueOutsideTheListMakesNoCommand) {
    // A file may carry a Reset whose value no entry stands for.
    CD3kReset negative;
    ASSERT_TRUE(negative.SetReset(0, -1));
    host.Reset().SetFromCommand(negative);
    EXPECT_EQ(reset.currentEntry(CppReset::kBlocks), -1);
    EXPECT_FALSE(host.Reset().CanInsert(0));
    EXPECT_FALSE(host.Reset().CanReplace(CD3kSleep(5)));
}

// The argument of CanInsert is the number of selected rows. A loop may enclose five rows, while a
// Load needs a picture and a single row. CanReplace accepts only a command matching the page's
// checked radio, and the Sleep radio enables Time and disables Count.
TEST_F(PagesTest, InsertAndReplaceAnswersPerPage) {
    // Five rows selected: a loop may enclose them, a Load or Clear may not be inserted there.
    control.setChecked(CppControl::kFinite, true);
    EXPECT_TRUE(host.Control().CanInsert(5));
    EXPECT_FALSE(host.Load().CanInsert(0)); // no picture yet
    load.setEntries(CppLoad::kPictures, {"p0"}, {0});
    EXPECT_FALSE(host.Load().CanInsert(5));
    EXPECT_TRUE(host.Load().CanInsert(1));
    EXPECT_FALSE(host.Clear().CanInsert(5));
    // Replace on the Control page.
    EXPECT_TRUE(host.Control().CanReplace(CD3kLoop(true, 3)));
    EXPECT_FALSE(host.Control().CanReplace(CD3kLoop(false, 0)));
    EXPECT_FALSE(host.Control().CanReplace(CD3kSleep(10)));
    control.setChecked(CppControl::kFinite, false);
    control.setChecked(CppControl::kSleep, true);
    host.Control().OnClicked(CppControl::kSleep);
    EXPECT_TRUE(host.Control().CanReplace(CD3kSleep(10)));
    EXPECT_FALSE(host.Control().CanReplace(CD3kLoop(true, 3)));
    EXPECT_TRUE(control.enabled(CppControl::kTime));
    EXPECT_FALSE(control.enabled(CppControl::kCount));
}

// The missing picture gives no command and exactly one message.
TEST_F(PagesTest, LoadWithoutPictureReportsAndMakesNothing) {
    EXPECT_EQ(host.Load().CreateCommand(), nullptr);
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].text, "A Picture must be imported and selected first.");
}

// Type 1 ends at row 767. After type 3 both fields show and accept 0 to 1079.
TEST_F(PagesTest, LoadRowsFollowANewType) {
    EXPECT_EQ(load.text(CppLoad::kLast), "767");
    host.Load().SetDmdType(CDmdType::FromId({3}), true);
    EXPECT_EQ(load.text(CppLoad::kFirst), "0");
    EXPECT_EQ(load.text(CppLoad::kLast), "1079");
    EXPECT_EQ(load.c[CppLoad::kFirst].max, 1079);
    EXPECT_EQ(load.c[CppLoad::kLast].max, 1079);
}

// Page switching wraps both ways. ShowPageFor picks the page of the command and sets its radios: a
// Float shows Reset 16 on page 2, and an infinite loop shows page 3 with Count disabled.
TEST_F(PagesTest, PagesSwitchWithWrapAndFloatShowsResetSixteen) {
    tab.setCurrentEntry(CCommandPageHost::kTab, 3);
    host.ShowSelectedPage();
    host.NextPage();
    EXPECT_EQ(host.CurrentPage(), 0);
    host.PreviousPage();
    EXPECT_EQ(host.CurrentPage(), 3);
    host.ShowPageFor(CD3kFloat());
    EXPECT_EQ(host.CurrentPage(), 2);
    EXPECT_TRUE(reset.checked(CppReset::kReset16));
    host.ShowPageFor(CD3kLoop(true, -1));
    EXPECT_EQ(host.CurrentPage(), 3);
    EXPECT_TRUE(control.checked(CppControl::kInfinite));
    EXPECT_FALSE(control.enabled(CppControl::kCount));
}

// --- Dialogs
// ---------------------------------------------------------------------------------------------------

TEST(AttachDialog, OfferUnknownAndSerialModeAndFormatMemory) {
    FakeControls c;
    CDlgAttachSerialFormat d;
    d.Bind(&c);
    // With the offer unknown, the four generation boxes stay disabled while format and OK stay
    // usable. Serial 0 is shown as 1.
    d.m_dwSelected = OZM_GEN42;
    d.m_nDmdFormat = 2;
    d.OnInitDialog();
    for (int32_t id : {1072, 1073, 1074, 1075})
        EXPECT_FALSE(c.enabled(id)) << id; // offer not known
    EXPECT_TRUE(c.enabled(CDlgAttachSerialFormat::kFormat));
    EXPECT_TRUE(c.enabled(CDlgAttachSerialFormat::kOk));
    EXPECT_EQ(c.text(CDlgAttachSerialFormat::kSerial), "1"); // serial 0 shows as 1

    // Once the offer is known, the stored format comes back as list entry 1.
    d.m_bOfferKnown = 1;
    d.m_dwOffered = 0x78;
    d.m_dwSelected = OZM_GEN3 | OZM_GEN42;
    d.UpdateControls();
    EXPECT_EQ(c.currentEntry(CDlgAttachSerialFormat::kFormat), 1);
    // Unchecking OZM-3 empties and disables the format; checking it again brings the format back.
    c.setChecked(1072, false);
    d.OnClicked(1072);
    EXPECT_FALSE(c.enabled(CDlgAttachSerialFormat::kFormat));
    EXPECT_EQ(c.currentEntry(CDlgAttachSerialFormat::kFormat), -1);
    c.setChecked(1072, true);
    d.OnClicked(1072);
    EXPECT_EQ(c.currentEntry(CDlgAttachSerialFormat::kFormat), 1);
    // Serial mode shows the offered generations, checked and disabled; back restores the selection.
    c.setChecked(CDlgAttachSerialFormat::kBySerial, true);
    d.OnClicked(CDlgAttachSerialFormat::kBySerial);
    for (int32_t id : {1072, 1073, 1074, 1075}) {
        EXPECT_TRUE(c.checked(id));
        EXPECT_FALSE(c.enabled(id));
    }
    c.setChecked(CDlgAttachSerialFormat::kBySerial, false);
    d.OnClicked(CDlgAttachSerialFormat::kNextFree);
    EXPECT_FALSE(c.checked(1073));
    EXPECT_TRUE(c.checked(1075));
    // Nothing selected: OK disabled.
    c.setChecked(1072, false);
    c.setChecked(1075, false);
    d.OnClicked(1075);
    // OK is disabled once no generation is selected.
    EXPECT_FALSE(c.enabled(CDlgAttachSerialFormat::kOk));
}

// On leaving the field the serial is clamped to 1 through 65535. Twelve nines saturate instead of
// wrapping.
TEST(AttachDialog, SerialIsClampedWhenTheFieldIsLeft) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "1"}, {"70000", "65535"}, {"-5", "1"}, {"1234", "1234"}, {"999999999999", "65535"}};
    for (auto [typed, shown] : cases) {
        FakeControls c;
        CDlgAttachSerialFormat d;
        d.Bind(&c);
        d.OnInitDialog();
        c.setText(CDlgAttachSerialFormat::kSerial, typed);
        d.OnSerialFocusLeave();
        EXPECT_EQ(c.text(CDlgAttachSerialFormat::kSerial), shown) << typed;
    }
}

// A new script disables Preserve and checks Reset 2. A conversion from type 2 enables and checks
// Preserve and clears both reset boxes. List entry 2 selects type id 3 and checks Reset 2. OnOk
// copies Preserve into m_bPreserveBlocks.
TEST(DmdFormatDialog, NewScriptAndConversion) {
    FakeControls c;
    CDlgScriptDmdFormat d;
    d.Bind(&c);
    d.PrepareForNewScript();
    d.OnInitDialog();
    EXPECT_EQ(c.text(0), "New script: Select DMD format");
    EXPECT_FALSE(c.checked(CDlgScriptDmdFormat::kPreserve));
    EXPECT_FALSE(c.enabled(CDlgScriptDmdFormat::kPreserve));
    EXPECT_TRUE(c.checked(CDlgScriptDmdFormat::kReset2));

    CDlgScriptDmdFormat k;
    FakeControls kc;
    k.Bind(&kc);
    k.PrepareForConversion(2);
    k.OnInitDialog();
    EXPECT_EQ(kc.text(0), "Change script: Select new DMD format");
    EXPECT_TRUE(kc.enabled(CDlgScriptDmdFormat::kPreserve));
    EXPECT_TRUE(kc.checked(CDlgScriptDmdFormat::kPreserve));
    EXPECT_FALSE(kc.checked(CDlgScriptDmdFormat::kReset2)); // SXGA+: both empty
    EXPECT_FALSE(kc.checked(CDlgScriptDmdFormat::kReset4));
    kc.setCurrentEntry(CDlgScriptDmdFormat::kType, 2);
    k.OnTypeChanged();
    EXPECT_EQ(k.m_nTypeId, 3);
    EXPECT_TRUE(kc.checked(CDlgScriptDmdFormat::kReset2));
    kc.setChecked(CDlgScriptDmdFormat::kPreserve, false);
    k.OnOk();
    EXPECT_EQ(k.m_bPreserveBlocks, 0);
    EXPECT_EQ(k.m_bAllowPairs, 1); // never changed by the dialog
}

// Months 0 and 13 fall back to Jan. 255 reads as "not recognized", while 0 and 9 read as errors.
TEST(QueryTexts, DatesAndTypes) {
    EXPECT_EQ(CDlgQuery::DateText(3, 4, 2021), "3 Apr 2021");
    EXPECT_EQ(CDlgQuery::DateText(1, 0, 1900), "1 Jan 1900");
    EXPECT_EQ(CDlgQuery::DateText(1, 13, 1900), "1 Jan 1900");
    EXPECT_EQ(CDlgQuery::DmdTypeText(3), ".95 1080p Type A\n(D4x00)");
    EXPECT_EQ(CDlgQuery::DmdTypeText(255), "not recognized");
    EXPECT_EQ(CDlgQuery::DmdTypeText(0), "unknown (error!)");
    EXPECT_EQ(CDlgQuery::DmdTypeText(9), "unknown (error!)");
}

} // namespace
