// The script view's logic over a recorded list and controls, on a real document.
#include "shell_fakes.h"

#include "core/script_runner.h"

#include <gtest/gtest.h>

using namespace shell_test;

namespace {

// Each test gets a fresh document, view and fakes. Members are built in declaration order, so
// notifier exists before doc takes its address, and view is built in SetUp over references to doc,
// list, form and window.
class ViewTest : public ::testing::Test {
protected:
    FakeNotifier notifier;
    COzm3BasicDoc doc{&notifier};
    FakeList list;
    FakeControls form, load, clear, reset, control;
    FakeViewWindow window;
    std::unique_ptr<COzm3BasicView> view;

    void SetUp() override {
        view = std::make_unique<COzm3BasicView>(doc, list, form, window, &notifier);
        // The pages are given as load, clear, reset, control, and usePage(3) in these tests
        // selects the control page.
        ASSERT_TRUE(view->CreatePages({&load, &clear, &reset, &control}));
        view->FinishInitialUpdate();
    }
    // The view is destroyed before the document and fakes it refers to.
    void TearDown() override { view.reset(); }

    // Command i sleeps for i, so times() reads 0 to n-1 in order and any move shows up as a
    // permutation.
    void sleeps(int n) {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kSleep>(i), doc.CommandCount(), nullptr));
    }
    void selectRows(std::initializer_list<int> rows) {
        list.clearSelection();
        for (int r : rows)
            list.select(r, true);
        // The fake list does not tell the view that its selection changed, so the buttons are
        // refreshed here.
        view->UpdateButtons();
    }
    std::vector<int32_t> times() const {
        std::vector<int32_t> out;
        for (int i = 0; i < doc.CommandCount(); ++i)
            out.push_back(static_cast<const CD3kSleep*>(doc.Command(i))->Time());
        return out;
    }
    void usePage(int page) {
        // Sets the tab control's current entry, then tells the view that the tab changed.
        form.setCurrentEntry(CCommandPageHost::kTab, page);
        view->OnTabChanged();
    }
};

TEST_F(ViewTest, UpAndDownMoveRunsOfSelectedRows) {
    sleeps(10);
    selectRows({2, 3, 4});
    // Rows 2 to 4 move up as one run and row 1 drops below them. The selection follows to rows 1
    // to 3, and row 4's list text is rewritten from the command now there.
    view->OnUp();
    EXPECT_EQ(times(), (std::vector<int32_t>{0, 2, 3, 4, 1, 5, 6, 7, 8, 9}));
    EXPECT_EQ(list.selectedRows(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(list.rows[4].parameter, doc.Command(4)->GetParameterText());
    selectRows({0});
    // Up with the first row selected, and Down with the last, change nothing.
    view->OnUp();
    EXPECT_EQ(times()[0], 0);
    selectRows({9});
    view->OnDown();
    EXPECT_EQ(times()[9], 9);
    selectRows({1, 2, 3});
    // Moving the times 2, 3, 4 back down puts row 4 (time 1) above them and restores the original
    // order.
    view->OnDown();
    EXPECT_EQ(times(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(ViewTest, LoopEnclosesTheSelectionAlsoWithAGap) {
    sleeps(6);
    usePage(3);
    control.setChecked(CppControl::kFinite, true);
    selectRows({3, 4});
    // The loop start goes in at row 3 and its end after row 4. Sleeps 3 and 4 become rows 4 and 5,
    // indented one level, and the end sits at row 6.
    view->OnInsert();
    ASSERT_EQ(doc.CommandCount(), 8);
    EXPECT_TRUE(static_cast<CD3kLoop*>(doc.Command(3))->IsStart());
    EXPECT_FALSE(static_cast<CD3kLoop*>(doc.Command(6))->IsStart());
    EXPECT_EQ(list.indents(), (std::vector<int32_t>{0, 0, 0, 0, 1, 1, 0, 0}));

    // A selection with a gap: the loop's end goes after the last selected row.
    selectRows({1, 5});
    // Before: s0 s1 s2 L s3 s4 L s5. The start goes above row 1, and the end goes after s4, the
    // last selected row, which is now at 6. The end therefore lands at 7 and the earlier loop
    // nests inside.
    view->OnInsert();
    ASSERT_EQ(doc.CommandCount(), 10);
    EXPECT_EQ(doc.Command(1)->Kind(), CommandKind::Loop);
    EXPECT_EQ(doc.Command(7)->Kind(), CommandKind::Loop);
    EXPECT_FALSE(static_cast<CD3kLoop*>(doc.Command(7))->IsStart());
    EXPECT_EQ(static_cast<CD3kSleep*>(doc.Command(6))->Time(), 4); // the former row 5 is inside
}

TEST_F(ViewTest, InsertWithNothingSelectedAppendsAndFocusesTheRow) {
    sleeps(2);
    usePage(3);
    control.setChecked(CppControl::kFinite, false);
    control.setChecked(CppControl::kSleep, true);
    // With finite unchecked and sleep checked, Insert adds a sleep. With no selection it goes to
    // the end, row 2, and the list is asked to focus that row.
    view->OnInsert();
    ASSERT_EQ(doc.CommandCount(), 3);
    EXPECT_EQ(doc.Command(2)->Kind(), CommandKind::Sleep);
    EXPECT_NE(std::find(list.log.begin(), list.log.end(), "focusRow 2"), list.log.end());
}

TEST_F(ViewTest, DeleteStopsAtTheFirstFailure) {
    sleeps(4);
    selectRows({0, 1, 2});
    list.refuseDeletes = 100;
    // All three deletions would fail, and the single error message shows that the view stops at
    // the first.
    view->OnDelete();
    EXPECT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].text, "Error deleting command from script");
    list.refuseDeletes = 0;
    notifier.shown.clear();
    selectRows({0, 2});
    // With deletions allowed again, no message appears.
    view->OnDelete();
    EXPECT_TRUE(notifier.shown.empty());
}

TEST_F(ViewTest, IndentsFollowTheLoops) {
    doc.InsertCommand(std::make_unique<CD3kLoop>(true, 2), 0, nullptr);
    doc.InsertCommand(std::make_unique<CD3kSleep>(1), 1, nullptr);
    doc.InsertCommand(std::make_unique<CD3kLoop>(true, 3), 2, nullptr);
    doc.InsertCommand(std::make_unique<CD3kClear>(0, 3), 3, nullptr);
    doc.InsertCommand(std::make_unique<CD3kLoop>(false, 0), 4, nullptr);
    doc.InsertCommand(std::make_unique<CD3kLoop>(false, 0), 5, nullptr);
    doc.InsertCommand(std::make_unique<CD3kSleep>(2), 6, nullptr);
    // A start row shows the depth outside its loop and an end row the depth after closing: L 0, s
    // 1, L 1, clear 2, end 1, end 0, s 0.
    view->UpdateIndents(0, -1);
    EXPECT_EQ(list.indents(), (std::vector<int32_t>{0, 1, 1, 2, 1, 0, 0}));
    // A surplus end at the top shows 0 and makes nothing negative.
    doc.InsertCommand(std::make_unique<CD3kLoop>(false, 0), 0, nullptr);
    view->UpdateIndents(0, -1);
    // The extra end at row 0 shows 0, and the other rows keep their values, shifted down one row.
    EXPECT_EQ(list.indents(), (std::vector<int32_t>{0, 0, 1, 1, 2, 1, 0, 0}));
    // A partial update stops at the first row whose indent did not change.
    list.log.clear();
    view->UpdateIndents(6, 1);
    // Starting at row 6, rows 6 and 7 are written and nothing after them.
    EXPECT_EQ(list.log, (std::vector<std::string>{"indent 6", "indent 7"}));
}

TEST_F(ViewTest, StateImagesByBreakpointAndRunState) {
    struct Case {
        bool bp, current;
        int32_t state, image;
    } cases[] = {{false, false, RUN_STATE_RUNNING, 0}, {true, false, RUN_STATE_RUNNING, 1},
                 {false, true, RUN_STATE_RUNNING, 2},  {true, true, RUN_STATE_RUNNING, 3},
                 {false, true, RUN_STATE_PAUSED, 4},   {true, true, RUN_STATE_PAUSED, 5},
                 {false, true, RUN_STATE_STEPPING, 6}, {true, true, RUN_STATE_IDLE, 1}};
    // In these cases a breakpoint adds 1, and the current row's run state adds 2 when running, 4
    // when paused and 6 when stepping. Idle adds nothing, so only the breakpoint shows.
    for (const Case& k : cases)
        EXPECT_EQ(COzm3BasicView::StateImage(k.bp, k.current, k.state), k.image);
}

TEST_F(ViewTest, RunMarkFollowsItsRowAndDropsWithIt) {
    sleeps(4);
    doc.ToggleBreakpoint(2);
    // A breakpoint and a paused mark on the same row give image 5.
    view->MarkCommand(2, 2, doc.Command(2), RUN_STATE_PAUSED, false);
    EXPECT_EQ(list.images(), (std::vector<int32_t>{0, 0, 5, 0}));
    // A row inserted above moves the mark down with its row.
    doc.InsertCommand(std::make_unique<CD3kSleep>(9), 0, nullptr);
    // MarkedRow follows the command, not the row number.
    EXPECT_EQ(view->MarkedRow(), 3);
    // The marked row is deleted: the mark goes; the next mark must not read the deleted command.
    ASSERT_TRUE(doc.DeleteCommand(3));
    EXPECT_EQ(view->MarkedRow(), -1);
    // Row 0 running without a breakpoint gives 2; the breakpoint went with the deleted command, so
    // every other row shows 0.
    view->MarkCommand(0, 0, doc.Command(0), RUN_STATE_RUNNING, false);
    EXPECT_EQ(list.images(), (std::vector<int32_t>{2, 0, 0, 0}));
    // Replacing the marked row drops the mark as well.
    ASSERT_TRUE(doc.ReplaceCommand(0, std::make_unique<CD3kSleep>(7)));
    EXPECT_EQ(view->MarkedRow(), -1);
    EXPECT_EQ(list.images()[0], 0);
}

TEST_F(ViewTest, RemovePictureInUseSelectsItsFirstUser) {
    doc.InsertCommand(std::make_unique<CD3kSleep>(1), 0, nullptr);
    // A picture in the list and a Load that uses it.
    load.setEntries(CppLoad::kPictures, {"p0"}, {0});
    load.setCurrentEntry(CppLoad::kPictures, 0);
    doc.InsertCommand(std::make_unique<CD3kLoad>(0, 10, 0, "p0", doc.GetDmdType()), 1, nullptr);
    selectRows({0});
    // The Load at row 1 still uses picture 0, so the picture stays in the list and one information
    // message is shown.
    view->OnRemovePicture();
    // The document has no such picture: FindFirstLoadUsing still finds the Load by its index.
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].icon, MessageIcon::Information);
    // The selection moves from row 0 to the Load that uses the picture.
    EXPECT_EQ(list.selectedRows(), (std::vector<int32_t>{1}));
    EXPECT_EQ(load.entryCount(CppLoad::kPictures), 1);
}

TEST_F(ViewTest, ButtonsFollowSelectionAndRunning) {
    sleeps(3);
    selectRows({});
    EXPECT_FALSE(form.enabled(COzm3BasicView::kDelete));
    EXPECT_TRUE(form.enabled(COzm3BasicView::kImportPicture));
    EXPECT_FALSE(form.enabled(COzm3BasicView::kRemovePicture));
    selectRows({0});
    EXPECT_TRUE(form.enabled(COzm3BasicView::kDelete));
    EXPECT_FALSE(form.enabled(COzm3BasicView::kUp));
    EXPECT_TRUE(form.enabled(COzm3BasicView::kDown));
    selectRows({2});
    EXPECT_FALSE(form.enabled(COzm3BasicView::kDown));
    form.focus = COzm3BasicView::kInsert;
    doc.SetRunning(true);
    view->UpdateButtons();
    // While the document is running, these controls are disabled whatever the selection.
    for (int32_t id : {1029, 1030, 1031, 1032, 1033, 1039, 1062})
        EXPECT_FALSE(form.enabled(id)) << id;
    EXPECT_EQ(form.focusLog.back(), -COzm3BasicView::kInsert); // the focus goes to the next tab stop
    doc.SetRunning(false);
}

TEST_F(ViewTest, CtrlKeysThatReachTheList) {
    using K = COzm3BasicView::CtrlKey;
    // These keys pass through to the list; any other Ctrl combination does not.
    for (K k : {K::Tab, K::Backtab, K::PageUp, K::PageDown, K::N, K::O, K::S, K::F4, K::F6})
        EXPECT_TRUE(COzm3BasicView::CtrlKeyPasses(k));
    EXPECT_FALSE(COzm3BasicView::CtrlKeyPasses(K::Other)); // Ctrl+A, Ctrl+Up ...
}

TEST_F(ViewTest, ImportStartsInTheScriptsFolderAndThenTheLastImportFolder) {
    // LastImportFolder outlives the view, so it is cleared before and after the test to keep other
    // tests from seeing it.
    COzm3BasicView::LastImportFolder().clear();
    view->SetScriptPathSource([] { return std::string("/scripts/a.vas"); });
    window.picture = "/pictures/p.png";
    view->OnImportPicture();
    // The first import starts in the script's folder; once a picture is picked, its folder is
    // remembered and used for the next import.
    EXPECT_EQ(window.startFolder, "/scripts");
    view->OnImportPicture();
    EXPECT_EQ(window.startFolder, "/pictures");
    COzm3BasicView::LastImportFolder().clear();
}

TEST_F(ViewTest, EscDeselectsEverything) {
    sleeps(3);
    selectRows({0, 1, 2});
    // Esc clears the whole selection and refreshes the buttons, so Delete is disabled again.
    view->OnCancel();
    EXPECT_TRUE(list.selectedRows().empty());
    EXPECT_FALSE(form.enabled(COzm3BasicView::kDelete));
}

} // namespace
