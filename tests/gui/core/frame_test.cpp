// The main frame's logic (commands, attach, run, help) over fake libraries on a simulated bus, and the
// application's document handling over a recording window host.
#include "shell_fakes.h"

#include "core/app_shell.h"
#include "core/shell_text.h"
#include "mux_fixture.h"
#include "recorders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace shell_test;
using namespace gui_test;
using namespace ozm::gui;

namespace {

// Scripted dialogs. attach and format are replaceable callbacks that may edit the dialog and
// return whether it was accepted, and both accept unchanged by default. open and saveAs are
// returned as they are from the file choosers, where an empty optional means the user cancelled.
// queries counts query dialogs.
class FakeDialogs : public IFrameDialogs {
public:
    std::function<bool(CDlgAttachSerialFormat&)> attach = [](CDlgAttachSerialFormat&) { return true; };
    std::function<bool(CDlgScriptDmdFormat&)> format = [](CDlgScriptDmdFormat&) { return true; };
    std::optional<std::string> open, saveAs;
    std::vector<CDlgAttachSerialFormat> attachSeen;
    int queries = 0;
    bool RunAttachDialog(CDlgAttachSerialFormat& d) override {
        // The copy is taken before attach(d) runs, so attachSeen records what the frame offered
        // and preselected, not what a test callback wrote into it.
        attachSeen.push_back(d);
        return attach(d);
    }
    void RunQueryDialog(CDlgQuery&) override { ++queries; }
    bool RunDmdFormatDialog(CDlgScriptDmdFormat& d) override { return format(d); }
    std::optional<std::string> ChooseScriptToOpen() override { return open; }
    std::optional<std::string> ChooseSaveAsPath(const std::string&) override { return saveAs; }
    void ShowAbout(const ozm::gui::AboutLines&) override {}
};

class FakeExit : public IProcessExit {
public:
    // Exit codes are recorded instead of ending the process, so a test continues after the frame
    // decides to terminate and can check the code it chose.
    std::vector<int> codes;
    void exitNow(int code) override { codes.push_back(code); }
};

// Windows as a list of (document, view); the active one is the last opened or activated.
class FakeHost : public IWindowHost {
public:
    // One open window. It owns its list, form, four page controls and view window, plus the view
    // built over them, but not doc. view is declared last, so it is destroyed first, before the
    // controls it references.
    struct Window {
        COzm3BasicDoc* doc;
        std::unique_ptr<FakeList> list = std::make_unique<FakeList>();
        std::unique_ptr<FakeControls> form = std::make_unique<FakeControls>();
        std::array<std::unique_ptr<FakeControls>, 4> pages{
            std::make_unique<FakeControls>(), std::make_unique<FakeControls>(),
            std::make_unique<FakeControls>(), std::make_unique<FakeControls>()};
        std::unique_ptr<FakeViewWindow> window = std::make_unique<FakeViewWindow>();
        std::unique_ptr<COzm3BasicView> view;
    };
    // Windows are kept in opening order. active points into this list or is null.
    std::vector<std::unique_ptr<Window>> windows;
    Window* active = nullptr;
    IUserNotifier* notifier = nullptr;

    // Builds the view over the window's own controls, creates its four pages and finishes the
    // initial update before the window becomes active and is stored. This always reports success.
    bool OpenWindow(COzm3BasicDoc& d) override {
        auto w = std::make_unique<Window>();
        w->doc = &d;
        // The view receives notifier as it is now. SetUp therefore assigns host.notifier before
        // any document can open a window.
        w->view = std::make_unique<COzm3BasicView>(d, *w->list, *w->form, *w->window, notifier);
        w->view->CreatePages({w->pages[0].get(), w->pages[1].get(), w->pages[2].get(), w->pages[3].get()});
        w->view->FinishInitialUpdate();
        active = w.get();
        windows.push_back(std::move(w));
        return true;
    }
    // Erases every window of the document. If the active window was among them, the most recently
    // opened remaining window becomes active, or none if the list is empty.
    void CloseWindows(COzm3BasicDoc& d) override {
        for (auto it = windows.begin(); it != windows.end();) {
            if ((*it)->doc == &d) {
                if (active == it->get())
                    active = nullptr;
                // erase returns the following element, so the iterator is only advanced in the
                // else branch; advancing after erase would skip a window or run past end.
                it = windows.erase(it);
            } else {
                ++it;
            }
        }
        if (!active && !windows.empty())
            active = windows.back().get();
    }
    // When a document has several windows, the last matching one in the list becomes active. An
    // unknown document leaves active unchanged.
    void Activate(COzm3BasicDoc& d) override {
        for (auto& w : windows)
            if (w->doc == &d)
                active = w.get();
    }
    COzm3BasicDoc* ActiveDocument() const override { return active ? active->doc : nullptr; }
    COzm3BasicView* ActiveView() const override { return active ? active->view.get() : nullptr; }
    // Lists each document once, in the order of its first window; additional windows of the same
    // document are skipped by the linear find.
    std::vector<COzm3BasicDoc*> DocumentsInWindowOrder() const override {
        std::vector<COzm3BasicDoc*> out;
        for (auto& w : windows)
            if (std::find(out.begin(), out.end(), w->doc) == out.end())
                out.push_back(w->doc);
        return out;
    }
};

// In-memory list store. Reading an unknown key gives an empty list, and each write replaces the
// whole list under its key.
class FakeSettings : public ISettingsStore {
public:
    std::map<std::string, std::vector<std::string>> lists;
    std::vector<std::string> readList(const std::string& k) const override {
        auto it = lists.find(k);
        return it == lists.end() ? std::vector<std::string>{} : it->second;
    }
    void writeList(const std::string& k, const std::vector<std::string>& v) override { lists[k] = v; }
};

// Builds one frame and one application over the fixture's ozmx and shares the notifier, dialogs,
// host and settings between them. Messages from either one therefore land in notifier.shown, and
// texts() sees them in order.
class FrameTest : public MuxFixture {
protected:
    std::shared_ptr<SinkRecorder> sink = std::make_shared<SinkRecorder>();
    FakeNotifier notifier;
    FakeDialogs dialogs;
    FakeHelp help;
    FakeExit exit;
    FakeHost host;
    FakeSettings settings;
    FakeDecoder decoder;
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<COzm3BasicApp> app;

    // The order matters. host.notifier is set before any view exists, notifier.frame is set once
    // the frame exists, and the app comes last because it is built over *frame.
    void SetUp() override {
        MuxFixture::SetUp();
        host.notifier = &notifier;
        frame = std::make_unique<CMainFrame>(ozmx, sink,
                                             CMainFrame::Ports{&notifier, &dialogs, &help, &exit, &host});
        notifier.frame = frame.get();
        app = std::make_unique<COzm3BasicApp>(
            *frame, COzm3BasicApp::Ports{&host, &dialogs, &notifier, &settings, &decoder});
    }
    void TearDown() override {
        // The runner is stopped first so no worker still touches a script. Windows, whose views
        // reference documents, are cleared before the app and frame are destroyed.
        frame->Runner().Stop();
        host.windows.clear();
        app.reset();
        frame.reset();
        MuxFixture::TearDown();
    }
    // Makes the format dialog accept with the given type id, so NewDocument(true) shows it and
    // creates the script. For example, type 3 yields a title such as "Untitled2 - 1080p". Returns
    // null if creation fails.
    COzm3BasicDoc* newScript(int32_t type = 3) {
        dialogs.format = [type](CDlgScriptDmdFormat& d) {
            d.m_nTypeId = type;
            return true;
        };
        return app->NewDocument(true);
    }
    // Attaches one board through the default accepting attach dialog. The ASSERT inside this void
    // helper only returns from the helper, so callers keep running after a failed attach.
    void attach42() {
        loader->setPresent("ozmV42basic.dll");
        plug(2, 0x402, 0x1234);
        frame->OnDeviceAttach();
        ASSERT_TRUE(frame->Runner().IsAttached());
    }
    // Waits for the worker's end (its last post, which follows its result), then lets the frame handle it.
    void finishRun() {
        // The wait needs both an idle last post and a nonzero RunResult(), so it does not end on
        // an idle post made before the result was set. A run that leaves RunResult() at 0 ends in
        // a timeout here.
        ASSERT_TRUE(sink->waitUntil([this](const auto& posts) {
            return !posts.empty() && posts.back().state == RUN_STATE_IDLE && frame->Runner().RunResult() != 0;
        }));
        // The sink only records posts, so the test hands the state change to the frame itself.
        frame->OnRunnerState();
    }
    // Message texts in the order they were shown, so tests can compare the most recent with
    // back().
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Shown& s : notifier.shown)
            out.push_back(s.text);
        return out;
    }
};

// The frame keeps its attach dialog between attaches. The first attach computes the offer and
// selection, and a later attach shows the dialog's kept selection instead of recomputing it.
TEST_F(FrameTest, FirstAttachSelectsTheAvailableGenerationsAndKeepsTheUsersChoiceLater) {
    loader->setPresent("ozmV42basic.dll");
    plug(2, 0x402, 0x1234);
    frame->OnDeviceAttach();
    ASSERT_EQ(dialogs.attachSeen.size(), 1u);
    EXPECT_EQ(dialogs.attachSeen[0].m_dwOffered, 0x78u);
    EXPECT_EQ(dialogs.attachSeen[0].m_dwSelected, 0x40u);
    EXPECT_EQ(dialogs.attachSeen[0].m_bOfferKnown, 1);
    EXPECT_TRUE(frame->GetCommandState(cmd::kAttach).checked);
    EXPECT_TRUE(frame->GetCommandState(cmd::kQuery).enabled);
    // Attach toggles: on an attached frame the same command detaches without showing the dialog.
    frame->OnDeviceAttach(); // attached: detaches
    EXPECT_FALSE(frame->Runner().IsAttached());
    // Writing into the frame's kept dialog models an earlier user choice. The cancelled attach
    // that follows checks that 0x48 survives into the next showing.
    frame->DeviceDialog()->m_dwSelected = 0x48;
    dialogs.attach = [](CDlgAttachSerialFormat&) { return false; };
    frame->OnDeviceAttach();
    EXPECT_EQ(dialogs.attachSeen.back().m_dwSelected, 0x48u);
}

// Two generations are selected while only one library is present. The box lists the failed file
// and the devices still usable.
TEST_F(FrameTest, LibrariesThatDoNotLoadAreReportedAndCanBeDroppedOrCancelled) {
    loader->setPresent("ozmV42basic.dll");
    plug(2, 0x402, 0x1234);
    dialogs.attach = [](CDlgAttachSerialFormat& d) {
        d.m_dwSelected = OZM_GEN3 | OZM_GEN42;
        return true;
    };
    // The single question is answered with false, so the partial attach is dropped and nothing is
    // attached.
    notifier.okAnswers = {false};
    frame->OnDeviceAttach();
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].text, "The following OZM DLLs could not be loaded:\nozm3basic.dll\n\n"
                                      "Continue using only these devices:\nOZM-4.2\n");
    EXPECT_EQ(notifier.shown[0].caption, "OzmBasic.exe");
    EXPECT_EQ(notifier.shown[0].promptContext, 0x30085u);
    // The box carries its own prompt context, but the frame's context is back to 0 once the box
    // has returned.
    EXPECT_EQ(frame->PromptContext(), 0u);
    EXPECT_FALSE(frame->Runner().IsAttached());
    // Only OZM-3, which cannot load: an error box, nothing attached.
    dialogs.attach = [](CDlgAttachSerialFormat& d) {
        d.m_dwSelected = OZM_GEN3;
        return true;
    };
    // With no loadable generation left, only an error box appears; no question is asked.
    frame->OnDeviceAttach();
    EXPECT_EQ(notifier.shown.back().text, "The following OZM DLLs could not be loaded:\nozm3basic.dll\n");
    EXPECT_EQ(notifier.shown.back().icon, MessageIcon::Error);
    EXPECT_FALSE(frame->Runner().IsAttached());
}

TEST_F(FrameTest, AttachFailuresShowTheirTexts) {
    loader->setPresent("ozmV42basic.dll");
    // No board at all.
    frame->OnDeviceAttach();
    EXPECT_EQ(texts().back(), "No free OZM basic device was found.");
    // By serial number, no such board.
    plug(2, 0x402, 0x1234);
    // The plugged board exists, but the serial search for 9999 matches none, which produces the
    // distinct serial-number text.
    dialogs.attach = [](CDlgAttachSerialFormat& d) {
        d.m_bBySerial = 1;
        d.m_nSerialNumber = 9999;
        return true;
    };
    frame->OnDeviceAttach();
    EXPECT_EQ(texts().back(), "The OZM basic device with the specified serial number was not found.");
    EXPECT_FALSE(frame->Runner().IsAttached());
}

// Command enabling traced step by step. Attach is always on; Query needs an attached board; Run
// and Single Step need both a script and an attached board; Save and DMD format need a script.
TEST_F(FrameTest, CommandStates) {
    EXPECT_TRUE(frame->GetCommandState(cmd::kAttach).enabled);
    EXPECT_FALSE(frame->GetCommandState(cmd::kQuery).enabled);
    EXPECT_FALSE(frame->GetCommandState(cmd::kRun).enabled);
    EXPECT_FALSE(frame->GetCommandState(cmd::kSave).enabled);
    COzm3BasicDoc* doc = newScript();
    ASSERT_TRUE(doc);
    EXPECT_FALSE(frame->GetCommandState(cmd::kRun).enabled); // not attached
    EXPECT_TRUE(frame->GetCommandState(cmd::kSave).enabled);
    EXPECT_TRUE(frame->GetCommandState(cmd::kDmdFormat).enabled);
    attach42();
    EXPECT_TRUE(frame->GetCommandState(cmd::kRun).enabled);
    EXPECT_TRUE(frame->GetCommandState(cmd::kSingleStep).enabled);
    EXPECT_FALSE(frame->GetCommandState(cmd::kStop).enabled);
    // Before any row is selected, Breakpoint stays off even while attached.
    EXPECT_FALSE(frame->GetCommandState(cmd::kBreakpoint).enabled);
    doc->InsertCommand(std::make_unique<CD3kSleep>(1), 0, nullptr);
    doc->InsertCommand(std::make_unique<CD3kSleep>(2), 1, nullptr);
    host.active->list->select(0, true);
    EXPECT_TRUE(frame->GetCommandState(cmd::kBreakpoint).enabled);
    host.active->list->select(1, true);
    EXPECT_FALSE(frame->GetCommandState(cmd::kBreakpoint).enabled);
    // While the script runs, its format cannot be changed, but it can still be saved.
    // SetRunning(false) restores it before teardown.
    doc->SetRunning(true);
    EXPECT_FALSE(frame->GetCommandState(cmd::kDmdFormat).enabled);
    EXPECT_TRUE(frame->GetCommandState(cmd::kSave).enabled);
    doc->SetRunning(false);
}

TEST_F(FrameTest, RunChecksAttachAndFormat) {
    // The script's format is XGA (type 1). StartRun fails first because nothing is attached; that
    // error box has no icon.
    COzm3BasicDoc* doc = newScript(1); // XGA
    ASSERT_TRUE(doc);
    EXPECT_EQ(frame->StartRun(0), sid::kErrorAllocating);
    EXPECT_EQ(notifier.shown.back().icon, MessageIcon::None);
    loader->setPresent("ozmV42basic.dll");
    plug(2, 0x402, 0x1234);
    // Each change of the board's reported type is followed by a fresh attach before StartRun. Type
    // 3 does not match the XGA script, so the run is refused with kOtherFormat.
    engine(3).inquiries[OZM_DEVINQ_DMD_TYPE] = 3;
    frame->OnDeviceAttach();
    EXPECT_EQ(frame->StartRun(0), sid::kOtherFormat);
    EXPECT_EQ(notifier.shown.back().promptContext, 0x30082u);
    // This attach detaches, so the next one reads the board again with type 5.
    frame->OnDeviceAttach();
    engine(3).inquiries[OZM_DEVINQ_DMD_TYPE] = 5; // .55 XGA
    frame->OnDeviceAttach();
    // A matching board lets StartRun return 1. The run of the empty script then completes.
    EXPECT_EQ(frame->StartRun(0), 1);
    finishRun();
    EXPECT_EQ(frame->Runner().RunResult(), RUN_END_COMPLETED);
}

// A running script paused at row 1 shows image 5 there. Toggling row 1 in a different, active
// script must give that script a plain breakpoint image (1), not the paused mark.
TEST_F(FrameTest, BreakpointInAnotherScriptIgnoresTheRunsCurrentRow) {
    COzm3BasicDoc* running = newScript();
    for (int i = 0; i < 3; ++i)
        running->InsertCommand(std::make_unique<CD3kSleep>(1), i, nullptr);
    running->ToggleBreakpoint(1);
    attach42();
    frame->OnRunRun();
    ASSERT_TRUE(sink->waitFor(1, RUN_STATE_PAUSED));
    frame->OnRunnerState();
    EXPECT_EQ(host.active->list->images()[1], 5);
    COzm3BasicDoc* other = newScript();
    for (int i = 0; i < 3; ++i)
        other->InsertCommand(std::make_unique<CD3kSleep>(1), i, nullptr);
    host.active->list->select(1, true);
    frame->OnRunBreakpoint();
    EXPECT_EQ(host.active->list->images()[1], 1); // a breakpoint, not a paused mark
    // The running script is made active again before Stop, so the stop applies to it.
    host.Activate(*running);
    frame->OnRunStop();
    EXPECT_EQ(frame->Runner().RunState(), RUN_STATE_IDLE);
}

// Two single steps, then Run. The run must halt at the breakpoint on row 3 rather than finish, so
// the third paused post arrives and the state stays paused.
TEST_F(FrameTest, RunWhileSteppingDoesNotSkipTheNextBreakpoint) {
    COzm3BasicDoc* doc = newScript();
    for (int i = 0; i < 4; ++i)
        doc->InsertCommand(std::make_unique<CD3kSleep>(1), i, nullptr);
    doc->ToggleBreakpoint(3);
    attach42();
    frame->OnRunSingleStep();
    ASSERT_TRUE(sink->waitFor(1, RUN_STATE_PAUSED));
    frame->OnRunSingleStep(); // one more command
    ASSERT_TRUE(sink->waitFor(2, RUN_STATE_PAUSED));
    frame->OnRunRun();
    ASSERT_TRUE(sink->waitFor(3, RUN_STATE_PAUSED));
    EXPECT_EQ(frame->Runner().RunState(), RUN_STATE_PAUSED);
    frame->OnRunStop();
}

TEST_F(FrameTest, RunErrorWithALiveBoardShowsAbortedAfterTheAliveChecks) {
    COzm3BasicDoc* doc = newScript();
    doc->InsertCommand(std::make_unique<CD3kClear>(0, 3), 0, nullptr);
    attach42();
    // The board's Clear fails while the board is still plugged. The run ends with an abort message
    // and the board stays attached.
    engine(3).clearMode = CallMode::Fail;
    const uint64_t before = clock.nowNs();
    frame->OnRunRun();
    finishRun();
    EXPECT_EQ(texts().back(), "Script execution aborted due to an error.");
    // The checks after the error use the simulated clock; at least 500'000'000 ns (0.5 s) pass
    // before the message.
    EXPECT_GE(clock.nowNs() - before, 500'000'000ull);
    EXPECT_TRUE(frame->Runner().IsAttached());
}

TEST_F(FrameTest, RunErrorWithALostBoardDetachesAndReportsTheConnection) {
    COzm3BasicDoc* doc = newScript();
    doc->InsertCommand(std::make_unique<CD3kClear>(0, 3), 0, nullptr);
    attach42();
    engine(3).clearMode = CallMode::Fail;
    // The same failure with the board unplugged makes the frame detach and report the connection
    // instead of an abort.
    engine(3).unplugged = true;
    frame->OnRunRun();
    finishRun();
    EXPECT_EQ(texts().back(), "USB connection failure.\nCheck if the OZM device is connected properly!");
    EXPECT_FALSE(frame->Runner().IsAttached());
}

// A board call that does not return even after the halt: the close cannot stop the run.
std::mutex g_gateLock;
// The gate works in both directions. stuckClear sets g_stuck and notifies the test, then waits
// until the test sets g_gateOpen; it returns OZM_ERR_HALTED only after that.
std::condition_variable g_gate;
bool g_gateOpen = false;
bool g_stuck = false;
// extern "C" gives it the plain C signature that the loader's symbols are called with, like the
// trampolines.
extern "C" int32_t stuckClear(int32_t, int32_t, int32_t) {
    std::unique_lock lock(g_gateLock);
    g_stuck = true;
    g_gate.notify_all();
    g_gate.wait(lock, [] { return g_gateOpen; });
    return OZM_ERR_HALTED;
}
// Delegates loading and symbol lookup to the shared FakeLoader. Any export name ending in
// "DevClear" resolves to stuckClear instead, whatever its prefix.
class StuckLoader : public ILibraryLoader {
public:
    explicit StuckLoader(std::shared_ptr<FakeLoader> inner) : m_inner(std::move(inner)) {}
    void* Load(const char* f) override { return m_inner->Load(f); }
    void* Symbol(void* m, const char* name) override {
        if (std::string(name).ends_with("DevClear"))
            return reinterpret_cast<void*>(&stuckClear);
        return m_inner->Symbol(m, name);
    }

private:
    std::shared_ptr<FakeLoader> m_inner;
};

// A second frame and app over the stuck loader share the fixture's notifier, dialogs, exit and
// host. Their messages and exit codes therefore show up in the fixture's records.
TEST_F(FrameTest, ARunThatCannotBeStoppedEndsTheProcessAndKeepsTheDocument) {
    auto stuckMux = std::make_shared<COzmx>(std::make_shared<StuckLoader>(loader));
    CMainFrame stuckFrame(stuckMux, sink, CMainFrame::Ports{&notifier, &dialogs, &help, &exit, &host});
    COzm3BasicApp stuckApp(stuckFrame, COzm3BasicApp::Ports{&host, &dialogs, &notifier, &settings, &decoder});
    // NewDocument(false) skips the format dialog, so the type is set directly.
    COzm3BasicDoc* doc = stuckApp.NewDocument(false);
    doc->SetDmdType(3);
    doc->InsertCommand(std::make_unique<CD3kClear>(0, 3), 0, nullptr);
    loader->setPresent("ozmV42basic.dll");
    plug(2, 0x402, 0x1234);
    stuckFrame.OnDeviceAttach();
    ASSERT_TRUE(stuckFrame.Runner().IsAttached());
    stuckFrame.OnRunRun();
    {
        std::unique_lock lock(g_gateLock);
        // kLastGuard bounds the wait. If the worker never reaches DevClear, the test fails instead
        // of hanging.
        ASSERT_TRUE(g_gate.wait_for(lock, gui_test::kLastGuard, [] { return g_stuck; }));
    }
    // The worker cannot be stopped, so closing fails. FakeExit only records code 1, and the
    // document must still exist because the worker may be using it.
    EXPECT_FALSE(stuckApp.CloseDocument(*doc));
    EXPECT_EQ(texts().back(), "Error terminating the script run thread.\nTerminating Application.");
    EXPECT_EQ(exit.codes, (std::vector<int>{1}));
    EXPECT_EQ(stuckApp.Documents().size(), 1u); // not destroyed under the worker
    {
        std::lock_guard lock(g_gateLock);
        g_gateOpen = true;
    }
    g_gate.notify_all();
    // Once the gate opens, stuckClear returns and Stop succeeds. The windows are cleared before
    // stuckApp and stuckFrame go out of scope.
    EXPECT_TRUE(stuckFrame.Runner().Stop());
    host.windows.clear();
}

TEST_F(FrameTest, HelpRouting) {
    // help.pages holds the topics that exist. A command request shows the first listed topic it
    // resolves to, and adding 0x20075 lets Stop resolve to its own topic.
    help.pages = {0x1800E, 0x1006B, 0x30082};
    EXPECT_TRUE(frame->OnHelpRequest({true, cmd::kRun, {}}));
    EXPECT_EQ(help.shown, 0x1800Eu);
    help.pages.insert(0x20075);
    EXPECT_TRUE(frame->OnHelpRequest({true, cmd::kStop, {}}));
    EXPECT_EQ(help.shown, 0x20075u);
    EXPECT_TRUE(frame->OnHelpRequest({false, 1021, {107, 101, 128}}));
    EXPECT_EQ(help.shown, 0x1006Bu);
    // A box with help is up: its prompt context comes before the windows' topics.
    notifier.shown.clear();
    help.tried.clear();
    // A notifier whose ShowMessage asks for help from inside the box, as F1 would, and records
    // whether the frame handled it. AskYesNoCancel always answers No.
    struct HelpInBox : IShellNotifier {
        CMainFrame* frame;
        FakeHelp* help;
        bool result = false;
        bool ShowMessage(const UserMessage&) override {
            result = frame->OnHelpRequest({false, 0, {}});
            return true;
        }
        Answer AskYesNoCancel(const std::string&, const std::string&, MessageIcon) override {
            return Answer::No;
        }
        void Beep() override { ++beeps; }
        void BeginWaitCursor() override {}
        void EndWaitCursor() override {}
        int beeps = 0;
    };
    HelpInBox box;
    box.frame = frame.get();
    box.help = &help;
    // This frame sends its messages through box. box.frame is then pointed at this frame, so the
    // help request inside the box reaches the frame that owns the box.
    CMainFrame boxFrame(ozmx, sink, CMainFrame::Ports{&box, &dialogs, &help, &exit, &host});
    box.frame = &boxFrame;
    // The box's prompt context is consulted before the windows' topics, so the help shown is the
    // listed 0x30082.
    boxFrame.Notify(UserMessage{130, "x", MessageIcon::Exclamation, 130, MessageButtons::Ok, {}});
    EXPECT_TRUE(box.result);
    EXPECT_EQ(help.shown, 0x30082u);
    // Nothing found: the default topic.
    EXPECT_TRUE(frame->OnHelpRequest({false, 5000, {}}));
    EXPECT_EQ(help.tried.back(), 0u);
    // No help at all: message 61475; F1 inside it only beeps.
    help.haveDefault = false;
    help.pages.clear();
    boxFrame.Notify(UserMessage{0, "y", MessageIcon::None, 0, MessageButtons::Ok, {}});
    EXPECT_FALSE(box.result);
    EXPECT_EQ(box.beeps, 1);
    EXPECT_FALSE(frame->OnHelpRequest({false, 1, {}}));
    EXPECT_EQ(notifier.shown.back().text,
              "Could not open help.\nMaybe the helpfile OzmBasic.help/index.html does not exist?");
    EXPECT_EQ(notifier.shown.back().promptContext, 0x3F023u);
    // The message has been shown and has returned, so the flag is clear again.
    EXPECT_FALSE(frame->HelpMessageShown());
}

// --- Application
// ---------------------------------------------------------------------------------------------

TEST_F(FrameTest, StartNewOpenAndRecentFiles) {
    // Starting with no file arguments opens one new untitled script in the XGA format.
    ASSERT_TRUE(app->InitInstance({}));
    EXPECT_EQ(host.ActiveDocument()->GetTitle(), "Untitled1 - XGA");
    dialogs.format = [](CDlgScriptDmdFormat& d) {
        EXPECT_EQ(d.m_strCaption, "New script: Select DMD format");
        EXPECT_EQ(d.m_bConversion, 0);
        return false;
    };
    // A cancelled dialog creates no script and uses no number, so the next script is Untitled2.
    EXPECT_EQ(app->NewDocument(true), nullptr); // cancelled: no number used
    COzm3BasicDoc* second = newScript(3);
    EXPECT_EQ(second->GetTitle(), "Untitled2 - 1080p");

    TempDir dir;
    std::vector<std::string> paths;
    // Saving the same script under five names fills the recent list. Only four entries are kept,
    // newest first, so paths[0] drops out; the list is also written to settings under kRecentKey.
    for (int i = 0; i < 5; ++i) {
        paths.push_back(dir.file("s" + std::to_string(i) + ".vas"));
        dialogs.saveAs = dir.file("s" + std::to_string(i)); // ".vas" is appended
        ASSERT_TRUE(app->OnFileSaveAs(*second));
    }
    EXPECT_EQ(app->RecentFiles().size(), 4u);
    EXPECT_EQ(app->RecentFiles().front(), paths[4]);
    EXPECT_EQ(settings.lists[COzm3BasicApp::kRecentKey].front(), paths[4]);
    // Opening the open file activates its window.
    const size_t windows = host.windows.size();
    // paths[4] is the script's current file, so opening it returns the same script and adds no
    // window.
    EXPECT_EQ(app->OpenDocumentFile(paths[4]), second);
    EXPECT_EQ(host.windows.size(), windows);
    // A file that cannot be read: its message, no window, its recent entry removed.
    std::filesystem::remove(paths[3]);
    EXPECT_EQ(app->OpenDocumentFile(paths[3]), nullptr);
    EXPECT_EQ(texts().back(), "Failed to open document.");
    EXPECT_EQ(host.windows.size(), windows);
    EXPECT_EQ(std::find(app->RecentFiles().begin(), app->RecentFiles().end(), paths[3]),
              app->RecentFiles().end());
    // The command line with an unreadable file fails the start.
    EXPECT_FALSE(app->InitInstance({dir.file("missing.vas")}));
}

TEST_F(FrameTest, SavePromptOnClose) {
    TempDir dir;
    COzm3BasicDoc* doc = newScript();
    doc->InsertCommand(std::make_unique<CD3kSleep>(5), 0, nullptr);
    // Cancel keeps it open; Yes on an untitled script asks for a path, whose Cancel keeps it too.
    notifier.questions = {Answer::Cancel};
    EXPECT_FALSE(app->CloseDocument(*doc));
    EXPECT_EQ(notifier.asked.back(), "Save changes to Untitled1?");
    notifier.questions = {Answer::Yes};
    // An empty optional makes the path chooser report a cancel.
    dialogs.saveAs.reset();
    EXPECT_FALSE(app->CloseDocument(*doc));
    notifier.questions = {Answer::Yes};
    dialogs.saveAs = dir.file("kept.vas");
    EXPECT_TRUE(app->CloseDocument(*doc));
    EXPECT_TRUE(std::filesystem::exists(dir.file("kept.vas")));
    EXPECT_TRUE(app->Documents().empty());
    // A breakpoint alone does not ask.
    COzm3BasicDoc* reopened = app->OpenDocumentFile(dir.file("kept.vas"));
    ASSERT_TRUE(reopened);
    // Toggling a breakpoint does not mark the script modified, so closing it asks nothing.
    reopened->ToggleBreakpoint(0);
    const size_t asked = notifier.asked.size();
    EXPECT_TRUE(app->CloseDocument(*reopened));
    EXPECT_EQ(notifier.asked.size(), asked);
}

TEST_F(FrameTest, QuitPromptsEveryModifiedScriptAndCancelKeepsAll) {
    COzm3BasicDoc* a = newScript();
    COzm3BasicDoc* b = newScript();
    a->InsertCommand(std::make_unique<CD3kSleep>(1), 0, nullptr);
    b->InsertCommand(std::make_unique<CD3kSleep>(1), 0, nullptr);
    // Answers are consumed in order. Cancel on the second script abandons the whole exit, and the
    // first script stays open even though it was answered No.
    notifier.questions = {Answer::No, Answer::Cancel};
    EXPECT_FALSE(app->OnAppExit());
    EXPECT_EQ(notifier.asked.size(), 2u);
    EXPECT_EQ(app->Documents().size(), 2u);
    // No for both closes every script without saving.
    notifier.questions = {Answer::No, Answer::No};
    EXPECT_TRUE(app->OnAppExit());
    EXPECT_TRUE(app->Documents().empty());
}

// The conversion dialog is kept per script. The second conversion shows the type and block option
// chosen in the first rather than fresh defaults.
TEST_F(FrameTest, ScriptDmdFormatKeepsItsDialogPerScript) {
    COzm3BasicDoc* doc = newScript(1);
    int calls = 0;
    dialogs.format = [&calls](CDlgScriptDmdFormat& d) {
        EXPECT_EQ(d.m_bConversion, 1);
        EXPECT_EQ(d.m_strCaption, "Change script: Select new DMD format");
        if (++calls == 1) {
            d.m_nTypeId = 3;
            d.m_bPreserveBlocks = 0;
        } else {
            EXPECT_EQ(d.m_bPreserveBlocks, 0); // kept from the first conversion
            EXPECT_EQ(d.m_nTypeId, 3);
        }
        return true;
    };
    app->OnScriptDmdFormat(*doc);
    EXPECT_EQ(doc->GetDmdType()->Id().value, 3);
    // A format change marks the script modified, so closing it will prompt for saving.
    EXPECT_TRUE(doc->IsModified());
    app->OnScriptDmdFormat(*doc);
    EXPECT_EQ(calls, 2);
}

} // namespace
