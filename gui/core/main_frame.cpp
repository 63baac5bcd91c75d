/*
 * Works out which frame commands are enabled from the runner's attach and run state and the host's
 * active document and view, and turns each command into calls on the runner and on COzmx.
 * Attaching first settles which board generations are active through COzmx::DllControl and
 * DllInquire, then lets the runner attach. Run, step and stop turn the current run state into a
 * command word and a Continue. The timer and state events mark the current command in the run's
 * document. Notify and OnHelpRequest share m_nPromptContext and m_bHelpMessage, so F1 while a
 * message box is up finds that box's help topic.
 */
#include "main_frame.h"

#include "basic_api.h"
#include "ozmx.h"
#include "script_document.h"
#include "script_view.h"
#include "shell_text.h"
#include "text_table.h"

#include <ozm/platform/clock.h>

#include <cstring>

namespace ozm::gui {

CMainFrame::CMainFrame(std::shared_ptr<COzmx> ozmx, std::shared_ptr<IRunnerSink> sink, Ports ports)
    : m_ozmx(std::move(ozmx)), m_ports(ports),
      m_runner(std::make_unique<CScriptRunner>(m_ozmx, std::move(sink), ports.notifier)) {}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::Notify(const UserMessage& message) {
    // The previous context is put back afterwards, so when a message is shown while another is up,
    // closing the inner one restores the outer one's context. For example, help id 0x85 gives
    // 0x30085, which is kDllBoxContext.
    const uint32_t saved = m_nPromptContext;
    m_nPromptContext = message.helpId ? 0x30000u + static_cast<uint32_t>(message.helpId) : 0;
    // With no notifier, every message counts as accepted, so an OkCancel question goes on as if OK
    // were pressed.
    const bool ok = m_ports.notifier ? m_ports.notifier->ShowMessage(message) : true;
    m_nPromptContext = saved;
    return ok;
}

CommandState CMainFrame::GetCommandState(int32_t id) const {
    const bool attached = m_runner->IsAttached();
    COzm3BasicDoc* doc = m_ports.host ? m_ports.host->ActiveDocument() : nullptr;
    COzm3BasicView* view = m_ports.host ? m_ports.host->ActiveView() : nullptr;
    const int32_t state = m_runner->RunState();
    switch (id) {
    case cmd::kAttach:
        // Always enabled; shown checked while attached, because the same command also detaches.
        return {true, attached};
    case cmd::kQuery:
        return {attached, false};
    case cmd::kRun:
        // Run is disabled only while running and single step only while stepping, so each can
        // switch a run into its own mode.
        return {attached && doc && state != RUN_STATE_RUNNING, false};
    case cmd::kSingleStep:
        return {attached && doc && state != RUN_STATE_STEPPING, false};
    case cmd::kStop:
        return {attached && state != RUN_STATE_IDLE, false};
    case cmd::kBreakpoint:
        return {doc && view && view->HasSingleSelection(), false};
    case cmd::kDmdFormat:
        return {doc && !doc->IsRunning(), false};
    case cmd::kClose:
    case cmd::kSave:
    case cmd::kSaveAs:
    case cmd::kNewWindow:
    case cmd::kArrangeIcons:
    case cmd::kCascade:
    case cmd::kTileHorizontally:
    case cmd::kTileVertically:
        return {doc != nullptr, false};
    default:
        return {true, false};
    }
}

// --- Device
// -------------------------------------------------------------------------------------------------

void CMainFrame::OnDeviceAttach() {
    // Attach toggles: with a board attached, any run is stopped first and then the board is
    // detached.
    if (m_runner->IsAttached()) {
        m_runner->Stop();
        m_runner->Detach();
        return;
    }
    // The dialog is kept between calls so the last serial, format and generation choice come back.
    // The first time it starts with serial 0, no search by serial and DMD format 1.
    if (!m_deviceDialog) {
        m_deviceDialog = std::make_unique<CDlgAttachSerialFormat>();
        m_deviceDialog->m_nSerialNumber = 0;
        m_deviceDialog->m_bBySerial = 0;
        m_deviceDialog->m_nDmdFormat = 1;
    }
    CDlgAttachSerialFormat& dlg = *m_deviceDialog;
    int32_t all = 0;
    // A mask of 0 makes COzmx load every library and activate all that loaded, so the inquiry
    // below reports what is actually usable.
    m_ozmx->DllControl(OZMX_GENERATIONS, &all);
    uint32_t available = 0;
    if (m_ozmx->DllInquire(OZMX_GENERATIONS, &available) == OZM_OK) {
        dlg.m_bOfferKnown = 1;
    } else {
        dlg.m_bOfferKnown = 0;
        // If the active generations cannot be asked for, every generation is treated as available.
        available = OZM_GEN_ALL;
    }
    // Only generations that were not offered last time are added to the selection, so a generation
    // the user cleared earlier stays cleared. For example, offered 0b0011 and available 0b0111
    // adds just 0b0100. On the first call nothing was offered, so everything available is
    // selected.
    dlg.m_dwSelected |= available & ~dlg.m_dwOffered;
    uint32_t supported = OZM_GEN_ALL;
    // Stays OZM_GEN_ALL unless the inquiry writes the known generations.
    m_ozmx->DllInquire(OZMX_SUPPORTED_GENERATIONS, &supported);
    dlg.m_dwOffered = supported;
    // Cancel, or no dialog port, ends here without attaching.
    if (!m_ports.dialogs || !m_ports.dialogs->RunAttachDialog(dlg))
        return;
    // Serial 0 asks the runner for any free board.
    const int32_t serial = dlg.m_bBySerial ? dlg.m_nSerialNumber : 0;
    const Gen3DmdFormat format{dlg.m_nDmdFormat};
    int32_t selected = static_cast<int32_t>(dlg.m_dwSelected);
    // The selection is refused when it holds an unknown generation or one whose library did not
    // load.
    if (m_ozmx->DllControl(OZMX_GENERATIONS, &selected) != OZM_OK) {
        int32_t zero = 0;
        m_ozmx->DllControl(OZMX_GENERATIONS, &zero);
        uint32_t loaded = 0;
        m_ozmx->DllInquire(OZMX_GENERATIONS, &loaded);
        int32_t usable = static_cast<int32_t>(dlg.m_dwSelected & loaded);
        // Falls back to the selected generations that did load. For example, selected OZM-3 and
        // OZM-4.0 with only OZM-3 loaded leaves OZM-3.
        m_ozmx->DllControl(OZMX_GENERATIONS, &usable);
        std::string text = "The following OZM DLLs could not be loaded:\n";
        for (int i = 0; i < COzmx::kLibraryCount; ++i)
            if ((dlg.m_dwSelected & COzmx::GenerationBit(i)) && !(loaded & COzmx::GenerationBit(i)))
                text += std::string(COzmx::LibraryFileName(i)) + "\n";
        // The boxes' help topic: prompt context 0x30085.
        constexpr int32_t kDllBoxHelp = static_cast<int32_t>(kDllBoxContext - 0x30000);
        if (usable == 0) {
            Notify(
                UserMessage{0, text, MessageIcon::Error, kDllBoxHelp, MessageButtons::Ok, kProgramCaption});
            return;
        }
        text += "\nContinue using only these devices:\n";
        for (int i = 0; i < COzmx::kLibraryCount; ++i)
            if (static_cast<uint32_t>(usable) & COzmx::GenerationBit(i))
                text += std::string(COzmx::GenerationName(i)) + "\n";
        // Cancel abandons the attach. OK keeps the reduced selection, which the dialog also shows
        // next time.
        if (!Notify(UserMessage{0, text, MessageIcon::Exclamation, kDllBoxHelp, MessageButtons::OkCancel,
                                kProgramCaption}))
            return;
        dlg.m_dwSelected = static_cast<uint32_t>(usable);
    }
    const int32_t r = m_runner->Attach(serial, format);
    // Only OZM_OK attaches a board; any other answer, also a positive one, is an error.
    if (r == OZM_OK && m_runner->IsAttached())
        return;
    std::string text;
    // The text depends on whether a serial number was asked for.
    if (r == OZM_ERR_NO_FREE_DEVICE) {
        text = serial ? "The OZM basic device with the specified serial number was not found."
                      : "No free OZM basic device was found.";
    } else {
        // A buffer of 101 bytes with length 100 always leaves a closing zero, and strnlen caps the
        // copy at 100. Any non-negative result, including a truncated text, is accepted.
        char buffer[101] = {};
        int32_t length = 100;
        if (m_ozmx->DllGetResultText(r, &length, buffer) >= 0)
            text.assign(buffer, strnlen(buffer, 100));
    }
    // When no library gave a text, the string-table message is shown with no caption.
    if (text.empty())
        Notify(UserMessage{sid::kErrorAllocating,
                           ShellString(sid::kErrorAllocating),
                           MessageIcon::Exclamation,
                           sid::kErrorAllocating,
                           MessageButtons::Ok,
                           {}});
    else
        Notify(UserMessage{0, text, MessageIcon::Exclamation, sid::kErrorAllocating, MessageButtons::Ok,
                           ShellString(sid::kAppName)});
}

void CMainFrame::OnDeviceQuery() {
    if (!m_runner->IsAttached())
        return;
    CDlgQuery dlg;
    dlg.m_nDeviceId = m_runner->GetDeviceId();
    if (m_ports.dialogs)
        m_ports.dialogs->RunQueryDialog(dlg);
    // After the query, a board that no longer answers is detached so the command states follow.
    if (!m_runner->IsDeviceAlive())
        m_runner->Detach();
}

// --- Run
// ----------------------------------------------------------------------------------------------------

int32_t CMainFrame::StartRun(int32_t mode) {
    COzm3BasicDoc* doc = m_ports.host ? m_ports.host->ActiveDocument() : nullptr;
    COzm3BasicView* view = m_ports.host ? m_ports.host->ActiveView() : nullptr;
    // Without an active document nothing starts and 0 is returned, with no message.
    if (!doc)
        return 0;
    if (!m_runner->IsAttached()) {
        Notify(UserMessage{sid::kErrorAllocating,
                           ShellString(sid::kErrorAllocating),
                           MessageIcon::None,
                           0,
                           MessageButtons::Ok,
                           {}});
        return sid::kErrorAllocating;
    }
    const auto board = m_runner->GetBoardDmd();
    // A board with no known DMD format counts as incompatible with the script.
    if (!board || !CDmdType::IsCompatible(doc->GetDmdType()->Id(), *board)) {
        Notify(UserMessage{sid::kOtherFormat,
                           ShellString(sid::kOtherFormat),
                           MessageIcon::Exclamation,
                           sid::kOtherFormat,
                           MessageButtons::Ok,
                           {}});
        return sid::kOtherFormat;
    }
    const int32_t r = m_runner->Start(*doc, mode, view);
    if (r == 1)
        return 1;
    // Every start result other than 1 or kErrorInitializing is reported as the thread-creation
    // error.
    const int32_t shown = r == ids::kErrorInitializing ? ids::kErrorInitializing : ids::kErrorCreatingThread;
    Notify(UserMessage{shown, ShellString(shown), MessageIcon::None, 0, MessageButtons::Ok, {}});
    return shown;
}

void CMainFrame::markCurrent(int32_t runState) {
    // Marks the runner's current command in the run's own document, which may not be the active
    // one, as a one-row range with no view.
    COzm3BasicDoc* doc = m_runner->RunDocument();
    if (!doc)
        return;
    auto [command, index] = m_runner->GetCurrent();
    doc->MarkRunCommand(index, index, command.get(), runState, nullptr);
}

void CMainFrame::OnRunRun() {
    switch (m_runner->RunState()) {
    case RUN_STATE_STEPPING:
        // The current row is redrawn as running before the worker goes on.
        markCurrent(RUN_STATE_RUNNING);
        // The word alone lets the worker run on; no step is signalled, so the next breakpoint still pauses.
        m_runner->SetCommandWord(RUN_CMD_RUN, false);
        m_runner->Continue();
        break;
    case RUN_STATE_PAUSED:
        m_runner->SetCommandWord(RUN_CMD_RUN, false);
        m_runner->Continue();
        break;
    case RUN_STATE_IDLE:
        // Starts a fresh run only when idle; a running state does nothing.
        StartRun(RUN_CMD_RUN);
        break;
    default:
        break;
    }
}

void CMainFrame::OnRunSingleStep() {
    switch (m_runner->RunState()) {
    case RUN_STATE_RUNNING:
        markCurrent(RUN_STATE_STEPPING);
        // Only the command word changes here, since the worker is already running; the run's view
        // is raised so the user sees where it stops.
        m_runner->SetCommandWord(RUN_CMD_STEP, false);
        if (COzm3BasicDoc* doc = m_runner->RunDocument())
            doc->BringRunViewToTop();
        break;
    case RUN_STATE_PAUSED:
        m_runner->SetCommandWord(RUN_CMD_STEP, false);
        m_runner->Continue();
        break;
    case RUN_STATE_IDLE:
        StartRun(RUN_CMD_STEP);
        break;
    default:
        break;
    }
}

void CMainFrame::OnRunStop() {
    // Stop is asked only when a run is not idle.
    if (m_runner->RunState() != RUN_STATE_IDLE)
        m_runner->Stop();
}

void CMainFrame::OnRunBreakpoint() {
    COzm3BasicDoc* doc = m_ports.host ? m_ports.host->ActiveDocument() : nullptr;
    COzm3BasicView* view = m_ports.host ? m_ports.host->ActiveView() : nullptr;
    if (!doc || !view)
        return;
    const int32_t index = view->GetSingleSelection();
    // Needs exactly one selected row; a negative index means there is none.
    if (index < 0)
        return;
    CD3kCommand* command = doc->ToggleBreakpoint(index);
    // The run's current row counts only in the run's own document.
    const int32_t current = m_runner->RunDocument() == doc ? m_runner->GetCurrent().second : -1;
    doc->MarkRunCommand(index, current, command, m_runner->RunState(), view);
}

void CMainFrame::OnRunnerTimer() {
    COzm3BasicDoc* doc = m_runner->RunDocument();
    if (!doc)
        return;
    // A state change while a run is in progress redraws the current row. A non-zero run result
    // means the run ended, so the polling timer stops and the counters are reset.
    if (m_runner->TestStateChanged()) {
        markCurrent(m_runner->RunState());
        if (m_runner->RunResult() != 0) {
            m_runner->EndRunTimer();
            doc->ResetRunCounters();
        }
    }
    // Loop texts are refreshed only when the runner reports loop progress.
    if (m_runner->TestLoopProgress())
        doc->RefreshLoopTexts(m_runner->LoopProgress());
}

void CMainFrame::OnRunnerState() {
    if (COzm3BasicDoc* doc = m_runner->RunDocument()) {
        markCurrent(m_runner->RunState());
        if (m_runner->RunResult() != 0) {
            m_runner->EndRunTimer();
            doc->ResetRunCounters();
        }
    }
    // Only a run that ended with an error and is now idle leads to the check of whether the board
    // is still there.
    if (m_runner->RunResult() == RUN_END_ERROR && m_runner->RunState() == RUN_STATE_IDLE)
        endOfRunCheck();
}

void CMainFrame::endOfRunCheck() {
    if (m_ports.notifier)
        m_ports.notifier->BeginWaitCursor();
    bool alive = true;
    // Up to kAliveChecks (5) checks spaced kAliveCheckPauseMs (100 ms) apart, about half a second
    // when the board keeps answering. The first check that gets no answer ends the loop.
    for (int i = 0; i < kAliveChecks; ++i) {
        alive = m_runner->IsDeviceAlive();
        if (!alive)
            break;
        ozm::platform::sleepMs(kAliveCheckPauseMs);
    }
    if (m_ports.notifier)
        m_ports.notifier->EndWaitCursor();
    // A silent board is detached and reported as a USB failure; otherwise the script is reported
    // as aborted.
    if (!alive) {
        m_runner->Detach();
        Notify(UserMessage{sid::kUsbFailure,
                           ShellString(sid::kUsbFailure),
                           MessageIcon::Exclamation,
                           0,
                           MessageButtons::Ok,
                           {}});
    } else {
        Notify(UserMessage{ids::kScriptAborted,
                           ShellString(ids::kScriptAborted),
                           MessageIcon::Exclamation,
                           0,
                           MessageButtons::Ok,
                           {}});
    }
}

bool CMainFrame::StopRunOfDocument(COzm3BasicDoc& document) {
    // Nothing to stop when no run is in progress or it belongs to another document. An idle run
    // still pointing at this document is cleared, so the runner keeps no reference to a closed
    // document.
    if (m_runner->RunState() == RUN_STATE_IDLE || m_runner->RunDocument() != &document) {
        if (m_runner->RunDocument() == &document)
            m_runner->ClearRunDocument();
        return true;
    }
    if (!m_runner->Stop()) {
        Notify(UserMessage{sid::kErrorTerminating,
                           ShellString(sid::kErrorTerminating),
                           MessageIcon::None,
                           0,
                           MessageButtons::Ok,
                           {}});
        // The worker may still walk this document: end the process now, before anything is destroyed.
        if (m_ports.exit)
            m_ports.exit->exitNow(1);
        return false;
    }
    m_runner->ClearRunDocument();
    return true;
}

// --- Help
// ---------------------------------------------------------------------------------------------------

bool CMainFrame::OnHelpRequest(const HelpRequest& request) {
    // While the help-not-opened box is up, F1 only beeps, so that box never opens a second copy of
    // itself.
    if (m_bHelpMessage) {
        if (m_ports.notifier)
            m_ports.notifier->Beep();
        return false;
    }
    IHelpSystem* help = m_ports.help;
    bool ok = false;
    if (help) {
        if (request.menu) {
            // A menu item's topic is its command id plus 0x10000, for example 0x8001 gives
            // 0x18001. When that fails, the general menu topic kMenuFallbackContext is tried.
            ok = help->showContext(static_cast<uint32_t>(request.id) + 0x10000u) ||
                 help->showContext(kMenuFallbackContext);
        } else {
            ok = help->showContext(static_cast<uint32_t>(request.id) + 0x10000u);
            // When the control has no topic, the help context of the message box currently shown
            // is tried.
            if (!ok && m_nPromptContext != 0) {
                // F1 inside the box that has kHelpBoxContext gives up with no default help and no
                // further message.
                if (m_nPromptContext == kHelpBoxContext)
                    return false;
                ok = help->showContext(m_nPromptContext);
            }
            // Topic ids from the focused widget outward are tried in turn. The first one that
            // shows wins, and ids of 0 or below are skipped.
            for (size_t i = 0; !ok && i < request.topics.size(); ++i)
                if (request.topics[i] > 0)
                    ok = help->showContext(static_cast<uint32_t>(request.topics[i]) + 0x10000u);
        }
        // Any request that found no topic falls back to the default help page.
        if (!ok)
            ok = help->showDefault();
    }
    if (!ok) {
        // The flag stays set only while the failure box is up.
        m_bHelpMessage = true;
        Notify(UserMessage{sid::kHelpNotOpened,
                           ShellString(sid::kHelpNotOpened),
                           MessageIcon::Exclamation,
                           sid::kHelpNotOpened,
                           MessageButtons::Ok,
                           {}});
        m_bHelpMessage = false;
    }
    return ok;
}

void CMainFrame::OnHelpTopics() {
    // With no help system, or when its contents cannot be shown, the user gets the help-not-opened
    // message.
    if (!m_ports.help || !m_ports.help->showContents())
        Notify(UserMessage{sid::kHelpNotOpened,
                           ShellString(sid::kHelpNotOpened),
                           MessageIcon::Exclamation,
                           0,
                           MessageButtons::Ok,
                           {}});
}

void CMainFrame::OnHelpSearch() {
    if (!m_ports.help || !m_ports.help->showSearch())
        Notify(UserMessage{sid::kHelpNotOpened,
                           ShellString(sid::kHelpNotOpened),
                           MessageIcon::Exclamation,
                           0,
                           MessageButtons::Ok,
                           {}});
}

} // namespace ozm::gui
