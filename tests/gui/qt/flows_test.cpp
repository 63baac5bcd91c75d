// End-to-end flows through the real windows: building, saving and reopening a script; attaching, running,
// stepping, breaking and stopping; closing with unsaved changes; help; the import dialog.
#include "widget_fixture.h"

#include "core/shell_text.h"
#include "reference_dmd.h"

#include <ozm/platform/registry.h>
#include <ozm/sim/basic_design.h>

#include <QCheckBox>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>

#include <filesystem>

using namespace widget_test;
using namespace ozm::gui;
using ozm::qt::NumberField;

namespace {

class FlowTest : public WidgetTest {
protected:
    // FlowTest adds helpers that drive the current script view by page index and control id. Each
    // helper goes through view(), so it acts on whichever script window is active when it is
    // called, not on one captured earlier.
    QWidget* page(int i) const { return view()->page(i); }
    void showPage(int i) { view()->tabs()->setCurrentIndex(i); }
    // Selecting all first makes keyClicks replace the field's whole content instead of adding to
    // it; the NumberField still filters each typed key as a user's typing would be filtered.
    void typeInto(QWidget* root, int32_t id, const QString& text) {
        auto* field = control<NumberField>(root, id);
        field->edit()->selectAll();
        QTest::keyClicks(field->edit(), text);
    }
    // Inserts a Sleep command into the script from the control page (the test itself never sleeps).
    void insertSleepCommand() {
        // Page 3 with radio 1045 and button 1029 is the same path buildScript uses for its Sleep
        // command. One insertion is enough to make the document modified, which the close and quit
        // tests depend on.
        showPage(3);
        QTest::mouseClick(control<QRadioButton>(page(3), 1045), Qt::LeftButton);
        QTest::mouseClick(button(1029), Qt::LeftButton);
    }
    void newScript1080p() {
        // The handler is registered before Ctrl+N because the dialog runs modally and blocks the
        // key click. It picks index 2 of combo 1013 and presses control 1, and the callers then
        // wait for a title ending in "1080p".
        onModal(QStringLiteral("d158"), [](QWidget* d) {
            d->findChild<QComboBox*>(ozm::qt::controlName(1013))->setCurrentIndex(2);
            d->findChild<QPushButton*>(ozm::qt::controlName(1))->click();
        });
        QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
        // reactivate puts focus back on the main window after the modal dialog, so later key
        // clicks reach it.
        reactivate();
    }
    // Reset 16, Load 0-1079 p0, Reset 16, Loop 2 { Clear 3-5; Reset 2 value 1; Load 0-539 p1; Reset 1 value 0
    // }, Sleep 10.
    void buildScript(const std::string& p0, const std::string& p1) {
        // nextPicture is the file the picture chooser returns, so it must be set before each
        // trigger: P on the list imports p0, then button 1039 imports p1. The combo therefore
        // holds p0 at index 0 and p1 at index 1.
        nextPicture = p0;
        QTest::keyClick(view()->list(), Qt::Key_P);
        nextPicture = p1;
        QTest::mouseClick(button(1039), Qt::LeftButton);
        auto* pictures = control<QComboBox>(page(0), 1035);
        ASSERT_EQ(pictures->count(), 2);
        EXPECT_TRUE(pictures->itemText(0).endsWith(QStringLiteral("/p0.png")));

        // Every insertion follows one pattern: show a page, set its radio, combo or fields, then
        // press 1029. The blocks below run in the order of the rows they create, 0 to 6, as the
        // row checks in the tests confirm.
        showPage(2);
        QTest::mouseClick(control<QRadioButton>(page(2), 1008), Qt::LeftButton);
        QTest::mouseClick(button(1029), Qt::LeftButton); // Reset 16
        showPage(0);
        pictures->setCurrentIndex(0);
        typeInto(page(0), 1021, QStringLiteral("0"));
        typeInto(page(0), 1022, QStringLiteral("1079"));
        QTest::mouseClick(button(1029), Qt::LeftButton); // Load p0
        showPage(2);
        // No radio is clicked here; page 2 still has radio 1008 from the first Reset 16, so the
        // same command is inserted again.
        QTest::mouseClick(button(1029), Qt::LeftButton); // Reset 16
        showPage(1);
        typeInto(page(1), 1049, QStringLiteral("3"));
        typeInto(page(1), 1050, QStringLiteral("5"));
        QTest::mouseClick(button(1029), Qt::LeftButton); // Clear 3-5
        showPage(2);
        QTest::mouseClick(control<QRadioButton>(page(2), 1006), Qt::LeftButton);
        // Combo 1013 index 1 gives this Reset the value 1; index 0 further down gives the later
        // Reset the value 0.
        control<QComboBox>(page(2), 1013)->setCurrentIndex(1);
        QTest::mouseClick(button(1029), Qt::LeftButton); // Reset 2 value 1
        showPage(0);
        pictures->setCurrentIndex(1);
        typeInto(page(0), 1021, QStringLiteral("0"));
        typeInto(page(0), 1022, QStringLiteral("539"));
        QTest::mouseClick(button(1029), Qt::LeftButton); // Load p1
        showPage(2);
        QTest::mouseClick(control<QRadioButton>(page(2), 1005), Qt::LeftButton);
        control<QComboBox>(page(2), 1013)->setCurrentIndex(0);
        QTest::mouseClick(button(1029), Qt::LeftButton); // Reset 1 value 0
        // The loop around rows 3 to 6, selected with a click and a Shift+click.
        clickRow(3);
        clickRow(6, Qt::ShiftModifier);
        ASSERT_EQ(rowsSelected(), (std::vector<int>{3, 4, 5, 6}));
        showPage(3);
        QTest::mouseClick(control<QRadioButton>(page(3), 1042), Qt::LeftButton);
        typeInto(page(3), 1043, QStringLiteral("2"));
        QTest::mouseClick(button(1029), Qt::LeftButton);
        // Sleep 10 appended: nothing selected.
        QTest::keyClick(view()->list(), Qt::Key_Escape);
        QTest::mouseClick(control<QRadioButton>(page(3), 1045), Qt::LeftButton);
        typeInto(page(3), 1036, QStringLiteral("10"));
        QTest::mouseClick(button(1029), Qt::LeftButton);
    }
};

TEST_F(FlowTest, BuildSaveCloseAndReopenAScript) {
    // An empty file list opens one empty script, Untitled1, at XGA. Ctrl+N then makes Untitled2,
    // whose title shows the 1080p format picked in the dialog.
    ASSERT_TRUE(window->start({}));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("OZM basic - Untitled1 - XGA"));
    newScript1080p();
    ASSERT_TRUE(waitUntil(
        [this] { return window->windowTitle().endsWith(QStringLiteral("Untitled2 - 1080p")); }, "the title"));
    const std::string p0 = picture("p0.png", 1920, 1080, true);
    const std::string p1 = picture("p1.bmp", 960, 540, false);
    buildScript(p0, p1);
    // Ten rows: the seven commands, the Loop, its end row and the Sleep. The indents are 1 only
    // for rows 4 to 7, the commands inside the loop.
    ASSERT_EQ(view()->model()->rowCount(), 10);
    EXPECT_EQ(indents(), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(view()->model()->row(3).command, QStringLiteral("Loop"));

    // One command changed by double-click and Replace; one moved with Up and back with Down.
    QTest::mouseDClick(view()->list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                       view()->list()->visualRect(view()->model()->index(9, 1)).center());
    EXPECT_EQ(view()->tabs()->currentIndex(), 3);
    typeInto(page(3), 1036, QStringLiteral("20"));
    QTest::mouseClick(button(1030), Qt::LeftButton);
    EXPECT_TRUE(view()->model()->row(9).parameter.contains(QStringLiteral("20")));
    // Row 4 is the first command inside the loop. Button 1031 moves it above the Loop, to row 3,
    // and button 1032 moves it back. The unchanged indents show the loop still holds the same four
    // rows.
    clickRow(4);
    QTest::mouseClick(button(1031), Qt::LeftButton);
    EXPECT_EQ(view()->model()->row(3).command, QStringLiteral("Clear"));
    QTest::mouseClick(button(1032), Qt::LeftButton);
    EXPECT_EQ(view()->model()->row(4).command, QStringLiteral("Clear"));
    EXPECT_EQ(indents(), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 0, 0}));

    // Save as: the bytes are those the core writes for the same commands.
    nextSave = dir.file("flow");
    trigger(cmd::kSaveAs);
    const std::string saved = dir.file("flow.vas");
    ASSERT_TRUE(std::filesystem::exists(saved));
    // The file's bytes must equal what the document serializes for the same path, so the GUI
    // writes nothing beyond the core's format.
    EXPECT_EQ(gui_test::readFile(saved), view()->document().Serialize(saved));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("OZM basic - flow.vas - 1080p"));
    EXPECT_EQ(window->app().RecentFiles().front(), saved);
    // The command and parameter text of every row is captured now, so it can be compared with the
    // rows read back after reopening.
    const QStringList texts = [this] {
        QStringList t;
        for (int i = 0; i < view()->model()->rowCount(); ++i)
            t << view()->model()->row(i).command + '|' + view()->model()->row(i).parameter;
        return t;
    }();

    // Close and reopen from the recent-file entry.
    trigger(cmd::kClose);
    // Closing flow.vas leaves only Untitled1, the window start() opened.
    ASSERT_TRUE(waitUntil([this] { return window->scriptWindows().size() == 1; }, "one script window"));
    // Recent-file actions are found by object name: "a" followed by the command id. RecentFirst
    // opens the front entry, which was just checked to be the saved path.
    window->findChild<QAction*>(QStringLiteral("a%1").arg(cmd::kRecentFirst))->trigger();
    ASSERT_TRUE(waitUntil([this] { return window->scriptWindows().size() == 2; }, "two script windows"));
    QStringList again;
    for (int i = 0; i < view()->model()->rowCount(); ++i)
        again << view()->model()->row(i).command + '|' + view()->model()->row(i).parameter;
    EXPECT_EQ(again, texts);
    EXPECT_EQ(indents(), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 0, 0}));
    // The preview of p0: white over the left half of the area.
    QImage shot = view()->preview()->grab().toImage();
    const int w = shot.width() - 3;
    const int y = 1 + (shot.height() - 3) / 4;
    EXPECT_EQ(qGray(shot.pixel(1 + w / 4, y)), 255);
    EXPECT_EQ(qGray(shot.pixel(1 + 3 * w / 4, y)), 0);
}

TEST_F(FlowTest, AttachQueryRunStepBreakStopDetach) {
    ASSERT_TRUE(window->start({}));
    newScript1080p();
    ASSERT_TRUE(
        waitUntil([this] { return window->windowTitle().endsWith(QStringLiteral("1080p")); }, "the title"));
    const std::string p0 = picture("p0.png", 1920, 1080, true);
    const std::string p1 = picture("p1.bmp", 960, 540, false);
    buildScript(p0, p1);

    // Only the named library is made present, and a board is plugged in slot 2, before Attach is
    // triggered.
    loader->setPresent("ozmV42basic.dll");
    plug(2, 0x402, 0x1234);
    bool offered = false;
    // offered is true only if the dialog opens with box 1075 checked and enabled and box 1072
    // enabled. The handler then presses control 1 to accept.
    onModal(QStringLiteral("d157"), [&offered](QWidget* d) {
        auto* gen3 = d->findChild<QCheckBox*>(ozm::qt::controlName(1072));
        auto* gen42 = d->findChild<QCheckBox*>(ozm::qt::controlName(1075));
        offered = gen42->isChecked() && gen42->isEnabled() && gen3->isEnabled();
        d->findChild<QPushButton*>(ozm::qt::controlName(1))->click();
    });
    trigger(cmd::kAttach);
    reactivate();
    EXPECT_TRUE(offered);
    ASSERT_TRUE(window->action(cmd::kAttach)->isChecked());
    EXPECT_TRUE(window->action(cmd::kQuery)->isEnabled());

    QString api, serial, controller;
    // The labels are read inside the handler because the dialog is destroyed once exec returns;
    // the serial is read but not checked in this test.
    onModal(QStringLiteral("d155"), [&](QWidget* d) {
        serial = d->findChild<QLabel*>(ozm::qt::controlName(1063))->text();
        controller = d->findChild<QLabel*>(ozm::qt::controlName(1072))->text();
        api = d->findChild<QLabel*>(ozm::qt::controlName(1073))->text();
        static_cast<QDialog*>(d)->accept();
    });
    trigger(cmd::kQuery);
    reactivate();
    EXPECT_EQ(controller, QStringLiteral("(D4100)"));
    EXPECT_EQ(api, QStringLiteral("API (ozmV42basic.dll) version:"));

    // F5: runs to the end; the loop text is back and the buttons are enabled again.
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_TRUE(waitRunEnded());
    EXPECT_EQ(window->frame().Runner().RunResult(), RUN_END_COMPLETED);
    // Once the run has ended, the Loop row shows its count alone, with no progress text.
    EXPECT_EQ(view()->model()->row(3).parameter, QStringLiteral("2 times"));
    EXPECT_TRUE(button(1039)->isEnabled());
    EXPECT_GT(gui_test::engine(3).count("DevLoadRows"), 0u);

    // F10 from idle: the first command runs, the second is marked paused-by-step.
    QTest::keyClick(window.get(), Qt::Key_F10);
    ASSERT_TRUE(waitRowImage(1, 4));
    EXPECT_EQ(images()[0], 0);
    QTest::keyClick(window.get(), Qt::Key_F10);
    ASSERT_TRUE(waitRowImage(2, 4));
    // A breakpoint on row 6, then F5 pauses there.
    clickRow(6);
    // F9 toggles a breakpoint on the selected row, which shows image 1. F5 then runs until row 6,
    // which shows image 5 while paused there.
    QTest::keyClick(window.get(), Qt::Key_F9);
    EXPECT_EQ(images()[6], 1);
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_TRUE(waitRowImage(6, 5));
    EXPECT_FALSE(button(1029)->isEnabled()); // editing is off while the script runs
    // onTick is called directly so the progress text is refreshed at once. The pause is at row 6,
    // the third command inside the loop's first pass, so no pass is done yet.
    window->onTick();
    EXPECT_EQ(view()->model()->row(3).parameter, QStringLiteral("2 times (0 done)"));

    // Shift+F5: idle, marks back to breakpoints, buttons enabled.
    QTest::keyClick(window.get(), Qt::Key_F5, Qt::ShiftModifier);
    ASSERT_TRUE(waitRunEnded());
    // After the stop, row 6 goes back from image 5 to its breakpoint image 1.
    EXPECT_TRUE(waitRowImage(6, 1));
    EXPECT_TRUE(button(1039)->isEnabled());
    // Attach again detaches.
    trigger(cmd::kAttach);
    EXPECT_FALSE(window->action(cmd::kAttach)->isChecked());
}

TEST_F(FlowTest, CloseWithUnsavedChanges) {
    ASSERT_TRUE(window->start({}));
    // Saving first gives the script a name, so the prompt text names c.vas rather than an untitled
    // script.
    nextSave = dir.file("c.vas");
    trigger(cmd::kSaveAs);
    // A change, then Cancel: the window stays.
    insertSleepCommand();
    QString text;
    // answerBox arranges the answer to the next message box and stores that box's text in text.
    // Cancel must leave the window open.
    answerBox(QDialogButtonBox::Cancel, &text);
    trigger(cmd::kClose);
    EXPECT_EQ(text, QStringLiteral("Save changes to c.vas?"));
    EXPECT_EQ(window->scriptWindows().size(), 1);
    // No: closed, the file unchanged.
    const auto before = gui_test::readFile(dir.file("c.vas"));
    answerBox(QDialogButtonBox::No);
    window->scriptWindows().first()->close();
    ASSERT_TRUE(waitUntil([this] { return window->scriptWindows().isEmpty(); }, "no script window"));
    EXPECT_EQ(gui_test::readFile(dir.file("c.vas")), before);
    // Yes: saved with the change.
    window->app().OpenDocumentFile(dir.file("c.vas"));
    ASSERT_EQ(window->scriptWindows().size(), 1);
    insertSleepCommand();
    answerBox(QDialogButtonBox::Yes);
    window->scriptWindows().first()->close();
    ASSERT_TRUE(waitUntil([this] { return window->scriptWindows().isEmpty(); }, "no script window"));
    EXPECT_NE(gui_test::readFile(dir.file("c.vas")), before);
    // Nothing changed: no prompt.
    window->app().OpenDocumentFile(dir.file("c.vas"));
    window->scriptWindows().first()->close();
    ASSERT_TRUE(waitUntil([this] { return window->scriptWindows().isEmpty(); }, "no script window"));
}

TEST_F(FlowTest, QuitWithTwoModifiedScriptsCancelKeepsAll) {
    ASSERT_TRUE(window->start({}));
    insertSleepCommand();
    // NewDocument(false) adds a second script. Each of the two scripts then gets one Sleep, so
    // both are modified.
    window->app().NewDocument(false);
    insertSleepCommand();
    int prompts = 0;
    // The second box only appears after the first is answered, so its handler is registered from
    // inside the first handler, before No is clicked. Cancel on the second box must stop the whole
    // close: both windows stay open, including the one answered No.
    onModal(QStringLiteral("messageBox"), [&prompts](QWidget* w) {
        ++prompts;
        // The second prompt follows the first: answer it with Cancel.
        onModal(QStringLiteral("messageBox"), [&prompts](QWidget* second) {
            ++prompts;
            second->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        });
        w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::No)->click();
    });
    window->close();
    EXPECT_EQ(prompts, 2);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->scriptWindows().size(), 2);
}

TEST_F(FlowTest, TwoWindowsOfOneScript) {
    ASSERT_TRUE(window->start({}));
    // NewWindow opens a second view of the same document, so the two titles end in ":1" and ":2".
    trigger(cmd::kNewWindow);
    ASSERT_EQ(window->scriptWindows().size(), 2);
    EXPECT_TRUE(window->scriptWindows()[0]->windowTitle().endsWith(QStringLiteral(":1")));
    EXPECT_TRUE(window->scriptWindows()[1]->windowTitle().endsWith(QStringLiteral(":2")));
    auto* first = window->scriptWindows()[0]->scriptView();
    auto* second = window->scriptWindows()[1]->scriptView();
    second->tabs()->setCurrentIndex(3);
    QTest::mouseClick(second->page(3)->findChild<QRadioButton*>(ozm::qt::controlName(1045)), Qt::LeftButton);
    QTest::mouseClick(second->button(1029), Qt::LeftButton);
    QTest::mouseClick(second->button(1029), Qt::LeftButton);
    // Three presses of 1029 in the second view give three rows in the first, so both views show
    // one document. Selecting row 0 in the first view and then inserting from the second must
    // clear that selection.
    first->select(0, true);
    QTest::mouseClick(second->button(1029), Qt::LeftButton); // an insert in one clears the other's selection
    EXPECT_EQ(first->model()->rowCount(), 3);
    EXPECT_TRUE(first->selectedRows().empty());
    // Closing one window closes nothing else and asks nothing.
    window->scriptWindows()[1]->close();
    ASSERT_TRUE(waitUntil([this] { return window->scriptWindows().size() == 1; }, "one script window"));
    // With a single window left, the ":1" suffix is dropped from its title.
    EXPECT_FALSE(window->scriptWindows()[0]->windowTitle().endsWith(QStringLiteral(":1")));
}

TEST_F(FlowTest, AcceleratorsByFocusPlaceAndPageKeys) {
    ASSERT_TRUE(window->start({}));
    showPage(3);
    QTest::mouseClick(control<QRadioButton>(page(3), 1045), Qt::LeftButton);
    // "I" inserts from the list, from a number field and from a button.
    view()->list()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_I);
    control<NumberField>(page(3), 1036)->edit()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_I);
    EXPECT_EQ(control<NumberField>(page(3), 1036)->edit()->text(), QStringLiteral("100"));
    button(1029)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_I);
    EXPECT_EQ(view()->model()->rowCount(), 3);
    // Ctrl+Tab on the Control page goes to the Load page; Ctrl+Shift+Tab back.
    view()->list()->setFocus();
    // Ctrl+Tab moves from page 3 to page 0, and Ctrl+Shift+Tab moves back from 0 to 3.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(view()->tabs()->currentIndex(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view()->tabs()->currentIndex(), 3);
    // Ctrl+A selects nothing in the list; Esc deselects.
    clickRow(0);
    // Neither Ctrl+A nor Ctrl+click extends the selection beyond row 0, while Shift+click does
    // select a range, as buildScript shows.
    QTest::keyClick(view()->list(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(rowsSelected(), (std::vector<int>{0}));
    clickRow(2, Qt::ControlModifier);
    EXPECT_EQ(rowsSelected(), (std::vector<int>{0}));
    QTest::keyClick(view()->list(), Qt::Key_Escape);
    EXPECT_TRUE(rowsSelected().empty());
}

TEST_F(FlowTest, NumberFieldsFilterAndOrder) {
    ASSERT_TRUE(window->start({}));
    showPage(1);
    auto* first = control<NumberField>(page(1), 1049);
    first->edit()->clear();
    first->edit()->setFocus();
    // In the cleared field 1049, typing "2a7" keeps no letter and ends as "15", not as the digits
    // typed.
    QTest::keyClicks(first->edit(), QStringLiteral("2a7"));
    EXPECT_EQ(first->edit()->text(), QStringLiteral("15"));
    showPage(0);
    auto* from = control<NumberField>(page(0), 1021);
    auto* to = control<NumberField>(page(0), 1022);
    // The texts are set directly while the fields are out of focus. Leaving "from" with Tab while
    // it is greater than "to" swaps the two values, 500 and 100, and focus comes back to "from"
    // with its new value selected.
    from->edit()->setText(QStringLiteral("500"));
    to->edit()->setText(QStringLiteral("100"));
    from->edit()->setFocus();
    QTest::keyClick(from->edit(), Qt::Key_Tab);
    EXPECT_EQ(from->edit()->text(), QStringLiteral("100"));
    EXPECT_EQ(to->edit()->text(), QStringLiteral("500"));
    ASSERT_TRUE(waitUntil([from] { return from->edit()->hasFocus(); }, "the focus back on the first field"));
    EXPECT_EQ(from->edit()->selectedText(), QStringLiteral("100"));
    // The up arrow of the loop count adds one.
    showPage(3);
    auto* count = control<NumberField>(page(3), 1043);
    // One click on the up arrow adds one; the count starts at 2 in a fresh window, so it reads 3.
    QTest::mouseClick(count->upButton(), Qt::LeftButton);
    EXPECT_EQ(count->edit()->text(), QStringLiteral("3"));
}

TEST_F(FlowTest, ContextHelpFromDialogsMenusFieldsAndBoxes) {
    ASSERT_TRUE(window->start({}));
    // F1 in dialog 157.
    loader->setPresent("ozmV42basic.dll");
    onModal(QStringLiteral("d157"), [](QWidget* d) {
        QTest::keyClick(d, Qt::Key_F1);
        static_cast<QDialog*>(d)->reject();
    });
    trigger(cmd::kAttach);
    EXPECT_EQ(window->helpWindow().currentPage(), QStringLiteral("ctx-0001009D.html"));
    // F1 on a Load page field.
    reactivate();
    showPage(0);
    control<NumberField>(page(0), 1021)->edit()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    EXPECT_EQ(window->helpWindow().currentPage(), QStringLiteral("ctx-0001006B.html"));
    // The Help button of box 130 keeps the box open.
    bool stillOpen = false;
    // Pressing Help on the box must show the help page while the box stays visible; Ok then closes
    // it.
    onModal(QStringLiteral("messageBox"), [&stillOpen](QWidget* w) {
        auto* box = w->findChild<QDialogButtonBox*>();
        box->button(QDialogButtonBox::Help)->click();
        stillOpen = w->isVisible();
        box->button(QDialogButtonBox::Ok)->click();
    });
    // Message 130 is posted through the frame, the path other code uses to report to the user; its
    // help page is checked just below.
    window->frame().Notify(UserMessage{130, "x", MessageIcon::Exclamation, 130, MessageButtons::Ok, {}});
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(window->helpWindow().currentPage(), QStringLiteral("ctx-00030082.html"));
    // Search finds pages by their words.
    EXPECT_FALSE(window->helpWindow().search(QStringLiteral("breakpoint selected")).isEmpty());
}

TEST_F(FlowTest, MissingHelpShowsItsMessageAndF1InsideOnlyBeeps) {
    // The fixture's window is destroyed first, so the one built with a help folder that does not
    // exist is the only main window.
    window.reset();
    ozm::qt::MainWindow::Options options;
    options.ozmx = ozmx;
    options.helpFolder = QString::fromStdString(dir.file("nohelp"));
    window = std::make_unique<ozm::qt::MainWindow>(options);
    window->show();
    ASSERT_TRUE(waitActive(window.get()));
    int beeps = 0;
    QObject::connect(window.get(), &ozm::qt::MainWindow::beeped, [&beeps] { ++beeps; });
    QString text;
    // F1 on the main window raises the missing-help box. F1 pressed inside that box must beep once
    // and open no second box; Ok then closes it.
    onModal(QStringLiteral("messageBox"), [&text](QWidget* w) {
        text = static_cast<ozm::qt::MessageBox*>(w)->text();
        QTest::keyClick(w, Qt::Key_F1);
        w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(text, QStringLiteral(
                        "Could not open help.\nMaybe the helpfile OzmBasic.help/index.html does not exist?"));
    EXPECT_EQ(beeps, 1);
}

TEST_F(FlowTest, ImportDialogPreviewsTheFocusedFile) {
    // The folder holds a tall picture, a 1080p picture, a text file and A.PNG, which is a copy of
    // tall.png under an upper-case name.
    const std::string tall = picture("tall.png", 100, 400, true);
    picture("p0.png", 1920, 1080, true);
    gui_test::writeFile(dir.file("notes.txt"), {'h', 'i'});
    gui_test::writeFile(dir.file("A.PNG"), gui_test::readFile(tall));
    ozm::qt::ImageImportDialog dialog(window.get(), ParseFileFilter(ShellString(sid::kPictureFilter)),
                                      QString::fromStdString(dir.path().string()));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Import Pictures"));
    EXPECT_EQ(dialog.labelText(QFileDialog::Accept), QStringLiteral("Import"));
    EXPECT_EQ(dialog.nameFilters().first(), QStringLiteral("Picture Files (*.jpg *.gif *.bmp *.png)"));
    // The signals are emitted by hand so the preview can be driven without a user. A picture fills
    // the preview and the name label, while the text file and the folder itself leave the preview
    // empty.
    emit dialog.currentChanged(QString::fromStdString(tall));
    ASSERT_FALSE(dialog.preview()->picture().isNull());
    EXPECT_EQ(dialog.nameLabel()->text(), QStringLiteral("tall.png"));
    emit dialog.currentChanged(QString::fromStdString(dir.file("notes.txt")));
    EXPECT_TRUE(dialog.preview()->picture().isNull());
    emit dialog.currentChanged(QString::fromStdString(dir.path().string()));
    EXPECT_TRUE(dialog.preview()->picture().isNull());
    // Entering a folder clears the name label.
    emit dialog.directoryEntered(QString::fromStdString(dir.path().string()));
    EXPECT_TRUE(dialog.nameLabel()->text().isEmpty());
    // Only regular files are opened: a FIFO would block the dialog for good.
    EXPECT_TRUE(ozm::qt::LoadPreviewPicture(QStringLiteral("/dev/zero"), QSize(100, 100)).isNull());
    // A GIF's 1 x 1 frame on a 16383 x 8191 screen: the screen is the picture, too large to be built.
    gui_test::writeFile(dir.file("screen.gif"),
                        {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0x3F, 0xFF, 0x1F, 0,    0,    0, 0x2C, 0,
                         0,   0,   0,   1,   0,   1,   0,    0,    2,    2,    0x4C, 0x01, 0, 0x3B});
    // The existing comment gives the reason; a picture too large to build must give a null image,
    // not a failure of the loader.
    EXPECT_TRUE(ozm::qt::LoadPreviewPicture(QString::fromStdString(dir.file("screen.gif")), QSize(100, 100))
                    .isNull());
    // A canvas the header reading did not see: beyond the limit it is never built, within it the picture is
    // not the size the preview asked for. Neither is shown.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } hidden[] = {
        {"control.gif", gui_test::gifHidingItsCanvas(0xF9, 11585)},
        {"application.gif", gui_test::gifHidingItsCanvas(0xFF, 11585)},
        {"within.gif", gui_test::gifHidingItsCanvas(0xF9, 300)},
    };
    // Each case is written and then loaded at 200 by 200, and all three must come back null.
    // Adding c.name to the message names the case that fails.
    for (const auto& c : hidden) {
        gui_test::writeFile(dir.file(c.name), c.bytes);
        EXPECT_TRUE(
            ozm::qt::LoadPreviewPicture(QString::fromStdString(dir.file(c.name)), QSize(200, 200)).isNull())
            << c.name;
    }
    // The largest pictures, in the widest pixel format a reader builds (16 bits a channel), are shown.
    for (const QSize size : {QSize(4096, 4096), QSize(8192, 2048)}) {
        QImage wide(size, QImage::Format_RGBA64);
        wide.fill(Qt::white);
        ASSERT_TRUE(wide.save(QString::fromStdString(dir.file("wide.png"))));
        const QImage shown =
            ozm::qt::LoadPreviewPicture(QString::fromStdString(dir.file("wide.png")), {200, 200});
        EXPECT_EQ(shown.size(), size.scaled(200, 200, Qt::KeepAspectRatio));
    }
}

TEST_F(FlowTest, StartedWithAnUnreadableFileFails) {
    // The answer is arranged before start, because the error box about the missing file appears
    // while start runs. start then returns false and opens no window.
    answerBox(QDialogButtonBox::Ok);
    EXPECT_FALSE(window->start({dir.file("missing.vas")}));
    EXPECT_TRUE(window->scriptWindows().isEmpty());
}

TEST_F(FlowTest, AboutBoxShowsTheBuildsLines) {
    QString line1;
    // The About dialog is found by its name d100 and its label by the name line1; the text is read
    // before accept closes the dialog.
    onModal(QStringLiteral("d100"), [&line1](QWidget* d) {
        line1 = d->findChild<QLabel*>(QStringLiteral("line1"))->text();
        static_cast<QDialog*>(d)->accept();
    });
    trigger(cmd::kAbout);
    EXPECT_TRUE(line1.startsWith(QStringLiteral("OzmBasic Version ")));
}

TEST_F(FlowTest, WindowMenuAndTiling) {
    ASSERT_TRUE(window->start({}));
    window->app().NewDocument(false);
    // Tiling horizontally stacks the two windows: each is as wide as the MDI viewport, and the
    // first is above the second.
    trigger(cmd::kTileHorizontally);
    const auto windows = window->scriptWindows();
    ASSERT_EQ(windows.size(), 2);
    const int width = window->mdiArea()->viewport()->width();
    EXPECT_EQ(windows[0]->width(), width);
    EXPECT_EQ(windows[1]->width(), width);
    EXPECT_LT(windows[0]->y(), windows[1]->y());
    // aboutToShow is emitted directly so the menu builds its list of windows, named window1 and
    // up, without being opened; triggering window1 makes windows[0] current.
    window->findChild<QMenu*>(QStringLiteral("menuWindow"))->aboutToShow();
    QAction* first = window->findChild<QAction*>(QStringLiteral("window1"));
    ASSERT_TRUE(first);
    first->trigger();
    EXPECT_EQ(window->mdiArea()->currentSubWindow(), windows[0]);
}

} // namespace

// The same flows over the real basic library, loaded by name from the program's folder (the folder this test
// runs from), against a simulated 1080p board whose mirrors the test reads.
namespace {

// Creating ozmx with the platform loader before FlowTest::SetUp makes the base setup build its
// window over the real library; creating it after SetUp would leave the fixture's own multiplexer
// in place.
class RealLibraryFlowTest : public FlowTest {
protected:
    ozm::platform::ScopedRegistryFile registry;
    std::shared_ptr<ozm::sim::Board> board;
    std::shared_ptr<ozm::sim::BasicDesignModel> model;

    void SetUp() override {
        ozmx = std::make_shared<COzmx>(std::make_shared<CPlatformLibraryLoader>());
        FlowTest::SetUp();
    }
    void plugBoard() {
        // Two boards are plugged. The one in slot 2 has serial 0x1234 and the k1080p display, and
        // attachBasicDesign puts the model on it whose mirror and events the tests read.
        plug(1, 0x300, 7); // a generation-3 board the 4.2-only selection passes over
        board = plug(2, 0x402, 0x1234, ozm::sim::dmd::k1080p);
        model = ozm::sim::attachBasicDesign(*board);
    }
    // Device > Attach with only OZM-4.2 selected.
    void attachThroughDialog() {
        // The click on 1072 happens only if it is checked, because a click toggles it; the dialog
        // is then accepted with control 1.
        onModal(QStringLiteral("d157"), [](QWidget* d) {
            auto* gen3 = d->findChild<QCheckBox*>(ozm::qt::controlName(1072));
            if (gen3->isChecked())
                gen3->click();
            d->findChild<QPushButton*>(ozm::qt::controlName(1))->click();
        });
        trigger(cmd::kAttach);
        reactivate();
    }
};

} // namespace

TEST_F(RealLibraryFlowTest, AttachQueryRunStepBreakStopDetachAndClose) {
    ASSERT_TRUE(window->start({}));
    newScript1080p();
    ASSERT_TRUE(
        waitUntil([this] { return window->windowTitle().endsWith(QStringLiteral("1080p")); }, "the title"));
    buildScript(picture("p0.png", 1920, 1080, true), picture("p1.bmp", 960, 540, false));
    ASSERT_EQ(view()->model()->rowCount(), 10);

    plugBoard();
    attachThroughDialog();
    ASSERT_TRUE(window->action(cmd::kAttach)->isChecked());
    EXPECT_TRUE(window->action(cmd::kQuery)->isEnabled());
    // 0x40 is the same mask given to the second multiplexer's OZMX_GENERATIONS below. The shift by
    // 24 keeps the device id's top byte, which must be 4.
    EXPECT_EQ(ozmx->ActiveMask(), 0x40u);
    EXPECT_EQ(ozmx->Library(0).LoadedBit(), 0u);
    EXPECT_EQ(static_cast<uint32_t>(window->frame().Runner().GetDeviceId()) >> 24, 4u);

    QString api, serial;
    onModal(QStringLiteral("d155"), [&](QWidget* d) {
        serial = d->findChild<QLabel*>(ozm::qt::controlName(1063))->text();
        api = d->findChild<QLabel*>(ozm::qt::controlName(1073))->text();
        static_cast<QDialog*>(d)->accept();
    });
    trigger(cmd::kQuery);
    reactivate();
    // 4660 is the 0x1234 passed to plug, written in decimal.
    EXPECT_EQ(serial, QStringLiteral("4660"));
    EXPECT_EQ(api, QStringLiteral("API (ozmV42basic.dll) version:"));

    // F5: the script runs to its end and the mirrors show what it loaded.
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_TRUE(waitRunEnded());
    EXPECT_EQ(window->frame().Runner().RunResult(), RUN_END_COMPLETED);
    // After the full run, the board's mirror plane must equal the reference for this sample
    // script, and the model must have logged no faults.
    EXPECT_TRUE(model->mirrorPlane() == gui_test::ReferenceDmd::afterSampleScript().mirror)
        << "mirror plane differs from the reference";
    EXPECT_TRUE(model->faults().empty());
    EXPECT_EQ(view()->model()->row(3).parameter, QStringLiteral("2 times"));
    EXPECT_TRUE(button(1039)->isEnabled());

    // F10 twice from idle, then a breakpoint on row 6 and F5: paused there.
    QTest::keyClick(window.get(), Qt::Key_F10);
    ASSERT_TRUE(waitRowImage(1, 4));
    EXPECT_EQ(images()[0], 0);
    QTest::keyClick(window.get(), Qt::Key_F10);
    ASSERT_TRUE(waitRowImage(2, 4));
    clickRow(6);
    QTest::keyClick(window.get(), Qt::Key_F9);
    EXPECT_EQ(images()[6], 1);
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_TRUE(waitRowImage(6, 5));
    EXPECT_FALSE(button(1029)->isEnabled());

    // Shift+F5: idle again, the board stays attached.
    QTest::keyClick(window.get(), Qt::Key_F5, Qt::ShiftModifier);
    ASSERT_TRUE(waitRunEnded());
    EXPECT_TRUE(waitRowImage(6, 1));
    EXPECT_TRUE(button(1039)->isEnabled());
    EXPECT_TRUE(window->action(cmd::kAttach)->isChecked());

    // Attach again detaches: the board's file is closed and another multiplexer can allocate it.
    trigger(cmd::kAttach);
    EXPECT_FALSE(window->action(cmd::kAttach)->isChecked());
    EXPECT_EQ(board->openFiles(), 0u);
    {
        COzmx second(std::make_shared<CPlatformLibraryLoader>());
        int32_t mask = 0x40;
        ASSERT_EQ(second.DllControl(OZMX_GENERATIONS, &mask), OZM_OK);
        int32_t id = 0;
        ASSERT_EQ(second.DevAlloc(0x1234, &id), OZM_OK);
        EXPECT_EQ(second.DevFree(id), OZM_OK);
    }

    // Closing the modified script asks first; No closes it.
    const int before = window->scriptWindows().size();
    QString text;
    answerBox(QDialogButtonBox::No, &text);
    trigger(cmd::kClose);
    EXPECT_EQ(text, QStringLiteral("Save changes to Untitled2?"));
    ASSERT_TRUE(
        waitUntil([&] { return window->scriptWindows().size() == before - 1; }, "the script window closed"));
}

TEST_F(RealLibraryFlowTest, BoardUnpluggedMidRunEndsTheRunAndDetaches) {
    ASSERT_TRUE(window->start({}));
    newScript1080p(); // the board is a 1080p one
    ASSERT_TRUE(
        waitUntil([this] { return window->windowTitle().endsWith(QStringLiteral("1080p")); }, "the title"));
    // An endless loop of clears keeps the board busy until it goes.
    COzm3BasicDoc& doc = view()->document();
    // The three rows are a Loop, one Clear and the loop's end; rowCount confirms all three were
    // added.
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kLoop>(true, -1), -1, nullptr));
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kClear>(0, 0), -1, nullptr));
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kLoop>(false, 0), -1, nullptr));
    ASSERT_EQ(view()->model()->rowCount(), 3);

    plugBoard();
    attachThroughDialog();
    ASSERT_TRUE(window->action(cmd::kAttach)->isChecked());
    QTest::keyClick(window.get(), Qt::Key_F5);
    // Checked at each event the window handles; while the script runs, its run timer ticks.
    ASSERT_TRUE(waitUntil(
        [this] {
            size_t clears = 0;
            for (const auto& e : model->events())
                clears += e.kind == ozm::sim::BasicEvent::Kind::Clear;
            return clears >= 3;
        },
        "three clears on the board"));
    QString text;
    // The answer is arranged before the unplug, because the failure box appears as a result of it.
    // Unplugging slot 2 must end the run with an error, show the USB failure text, clear the
    // Attach check and leave the document not running.
    answerBox(QDialogButtonBox::Ok, &text);
    bus->unplug(2);
    ASSERT_TRUE(waitRunEnded());
    EXPECT_EQ(window->frame().Runner().RunResult(), RUN_END_ERROR);
    ASSERT_TRUE(waitUntil([&] { return !text.isEmpty(); }, "the message box"));
    EXPECT_EQ(text.toStdString(), ShellString(sid::kUsbFailure));
    EXPECT_FALSE(window->action(cmd::kAttach)->isChecked());
    EXPECT_TRUE(waitUntil([this] { return !view()->document().IsRunning(); },
                          "the script editable")); // editable again
}
