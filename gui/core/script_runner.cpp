/*
 * Runs a document's commands on a board from a worker thread. Start prepares the document, numbers
 * its loops, takes a snapshot of the command list and starts the worker. The worker walks the
 * snapshot, calls the board library and reports through the shared State: atomics, events and
 * posts to the sink. The frame steers the worker through the command word and the step and stop
 * events, and Stop waits for it, detaching the board when the worker is stuck. A board free that
 * fails while the worker may still use the board is retried once the worker has ended.
 */
#include "script_runner.h"

#include "commands.h"
#include "event.h"
#include "ozmx.h"
#include "script_document.h"
#include "text_table.h"

#include <ozm/platform/clock.h>

#include <mutex>
#include <system_error>

namespace ozm::gui {

using ozm::gui::Event;

// Shared by the runner and the worker through a shared_ptr, so a detached worker keeps it alive
// after the runner is gone.
struct CScriptRunner::State {
    Event step{false, true};
    // The RUN_CMD_* word that the worker reads before and after each pause: stop, step or run.
    std::atomic<int32_t> commandWord{RUN_CMD_STOP};
    Event stop{true, true};
    Event stateChanged{false, true};
    std::atomic<int32_t> runState{RUN_STATE_IDLE};
    std::atomic<int32_t> runResult{RUN_END_COMPLETED};
    // Guards currentIndex and currentCommand, which the worker writes while the frame reads them
    // through GetCurrent.
    mutable std::recursive_mutex currentLock;
    int32_t currentIndex = -1;
    std::shared_ptr<CD3kCommand> currentCommand;
    Event loopProgressEvent{false, true};
    CLoopProgress loopProgress;
    std::atomic<COzm3BasicDoc*> runDocument{nullptr};
    // Held by Start and by finish, so a start and a worker's end never interleave.
    std::recursive_mutex startLock;
    Event ended{true, true};
    // The worker's own copy of the list, so edits to the document's list during a run do not shift
    // the worker's positions.
    std::shared_ptr<const CommandList> commands;
    std::atomic<int32_t> deviceId{0};
    std::shared_ptr<COzmx> ozmx;
    std::shared_ptr<IRunnerSink> sink;

    void setCurrent(std::shared_ptr<CD3kCommand> command, int32_t index) {
        std::lock_guard lock(currentLock);
        currentCommand = std::move(command);
        currentIndex = index;
    }
    void setRunState(int32_t state, bool signal) {
        runState.exchange(state);
        if (signal)
            stateChanged.set();
    }
    void postState(int32_t state) {
        runState.exchange(state);
        int32_t index;
        {
            std::lock_guard lock(currentLock);
            index = currentIndex;
        }
        // The frame's timer also sees the change, so a lost post loses nothing.
        stateChanged.set();
        // When there is no sink or the post fails, the worker pauses for kPostRetryPauseMs
        // instead.
        if (!sink || !sink->post(index, state))
            ozm::platform::sleepMs(kPostRetryPauseMs);
    }
    void markLoopProgress(int32_t loopIndex, bool signal) {
        loopProgress.SetFlag(loopIndex, true);
        if (signal)
            loopProgressEvent.set();
    }
    // The worker's end: after it the worker makes no board call and touches nothing of the run. It is
    // marked ended before the start lock goes, so a start that follows the end notice (which must wait for
    // that lock) always finds the worker ended.
    void finish(int32_t result) {
        // The result is stored before the idle state is posted, so anyone who sees the idle state
        // also finds the result.
        runResult.store(result);
        std::lock_guard lock(startLock);
        postState(RUN_STATE_IDLE);
        ended.set();
    }
};

namespace {

void runLoopCommand(CScriptRunner::State& s, const CommandList& commands, CD3kLoop& loop, size_t& next,
                    int32_t& nextIndex) {
    const size_t none = commands.size();
    if (loop.IsStart()) {
        // A start whose Step returns false is finished, so the run jumps past its end and
        // nextIndex moves by the same list distance. Example: a start at 2 with its end at 5 gives
        // next 6 and index 3 + 3 = 6. Without a valid partner the run ends. When Step returns
        // true, the body follows.
        if (!loop.Step()) {
            const int32_t partner = loop.Partner();
            if (partner != CD3kLoop::kNoPartner && static_cast<size_t>(partner) < commands.size()) {
                const auto* end = CommandAs<CD3kLoop>(commands[static_cast<size_t>(partner)].get());
                nextIndex += (end ? end->ListIndex() : partner) - loop.ListIndex();
                next = static_cast<size_t>(partner) + 1;
            } else {
                next = none;
            }
        }
        s.markLoopProgress(loop.GetLoopIndex(), true);
        return;
    }
    const int32_t partner = loop.Partner();
    // An unpaired end does nothing, and the run goes on past it.
    if (partner == CD3kLoop::kNoPartner || static_cast<size_t>(partner) >= commands.size())
        return;
    auto* start = CommandAs<CD3kLoop>(commands[static_cast<size_t>(partner)].get());
    if (!start)
        return;
    // When the start's Step returns true, the run goes back to just after the start, and nextIndex
    // moves back by the list distance.
    if (start->Step()) {
        nextIndex += start->ListIndex() - loop.ListIndex();
        next = static_cast<size_t>(partner) + 1;
    }
    // Progress is marked on the start's loop index whether or not the loop repeats.
    s.markLoopProgress(start->GetLoopIndex(), true);
}

void runScript(CScriptRunner::State& s) {
    s.runResult.store(0);
    // keep holds the snapshot for the whole run, even if a later Start replaces s.commands.
    const std::shared_ptr<const CommandList> keep = s.commands;
    const CommandList& commands = *keep;
    COzmx& ozmx = *s.ozmx;
    // The id is read once, so Detach clearing deviceId does not change the id this run uses.
    const int32_t id = s.deviceId.load();
    if (commands.empty()) {
        s.finish(RUN_END_COMPLETED);
        return;
    }
    size_t position = 0;
    // index tracks the list position of the next command; loop jumps adjust it to match.
    int32_t index = 0;
    for (;;) {
        if (s.commandWord.load() == RUN_CMD_STOP) {
            s.finish(RUN_END_STOPPED);
            break;
        }
        const std::shared_ptr<CD3kCommand>& command = commands[position];
        size_t next = position + 1;
        const int32_t current = index++;
        s.setCurrent(command, current);
        // Stepping mode and breakpoints pause before the command runs, until step is set by
        // Continue, SetCommandWord or Start.
        if (s.commandWord.load() == RUN_CMD_STEP || command->IsBreakpoint()) {
            s.postState(RUN_STATE_PAUSED);
            s.step.wait();
        }
        if (s.commandWord.load() == RUN_CMD_STEP)
            s.setRunState(RUN_STATE_STEPPING, true);
        // A stop that arrives during the pause ends the run before the command reaches the board.
        if (s.commandWord.load() == RUN_CMD_STOP) {
            s.finish(RUN_END_STOPPED);
            break;
        }
        s.setRunState(RUN_STATE_RUNNING, true);
        bool ok = true;
        int32_t a = 0;
        int32_t b = 0;
        switch (command->Kind()) {
        case CommandKind::Reset:
            command->GetParameters(&a, &b);
            // Reset modes 0 and 1 send their value, mode 4 always sends 0, and any other mode
            // fails the run.
            if (a == 0 || a == 1)
                ok = ozmx.DevReset(id, a, b) >= 0;
            else if (a == 4)
                ok = ozmx.DevReset(id, 4, 0) >= 0;
            else
                ok = false;
            break;
        case CommandKind::Load: {
            const auto* load = CommandAs<CD3kLoad>(command.get());
            const auto raster = load->Raster();
            command->GetParameters(&a, &b);
            // A Load without a raster fails the run.
            ok = raster && ozmx.DevLoadRows(id, raster->data(), a, b) >= 0;
            break;
        }
        case CommandKind::Clear:
            command->GetParameters(&a, &b);
            ok = ozmx.DevClear(id, a, b) >= 0;
            break;
        case CommandKind::Loop:
            runLoopCommand(s, commands, *CommandAs<CD3kLoop>(command.get()), next, index);
            break;
        case CommandKind::Sleep:
            // The value waits as stored; a stop ends any wait.
            s.stop.waitFor(static_cast<uint32_t>(CommandAs<CD3kSleep>(command.get())->Time()));
            break;
        case CommandKind::Float:
            break;
        }
        // A failed board call ends the run with an error result. Moving past the last command, or
        // a loop start without a partner sending next to the end, ends the run as completed.
        if (!ok || next >= commands.size()) {
            s.finish(ok ? RUN_END_COMPLETED : RUN_END_ERROR);
            break;
        }
        position = next;
    }
}

// The shared_ptr parameter keeps State alive for the thread; the sink hears workerReturning only
// after finish.
void scriptRunThreadProc(std::shared_ptr<CScriptRunner::State> state) {
    runScript(*state);
    if (state->sink)
        state->sink->workerReturning();
}

} // namespace

CScriptRunner::CScriptRunner(std::shared_ptr<COzmx> ozmx, std::shared_ptr<IRunnerSink> sink,
                             IUserNotifier* notifier)
    : m_state(std::make_shared<State>()), m_pNotifier(notifier) {
    m_state->ozmx = std::move(ozmx);
    m_state->sink = std::move(sink);
}

CScriptRunner::~CScriptRunner() {
    // Destroying the runner does not detach. A worker that still runs keeps what it uses.
    if (m_worker.joinable()) {
        // A worker that has ended is joined; one still running is detached and keeps its own
        // reference to State.
        if (m_state->ended.test())
            m_worker.join();
        else
            m_worker.detach();
    }
}

bool CScriptRunner::workerRunning() const {
    return m_worker.joinable() && !m_state->ended.test();
}

void CScriptRunner::retryPendingFree() {
    // The free is retried only when no worker is still running on the board; success clears the
    // pending id.
    if (m_nPendingFree == 0 || workerRunning())
        return;
    if (m_state->ozmx->DevFree(m_nPendingFree) >= 0)
        m_nPendingFree = 0;
}

int32_t CScriptRunner::Attach(int32_t serialNumber, Gen3DmdFormat format) {
    // A second Attach is refused until Detach.
    if (m_bAttached)
        return OZM_ERR_IN_USE;
    retryPendingFree();
    COzmx& ozmx = *m_state->ozmx;
    int32_t id = 0;
    int32_t r = ozmx.DevAlloc(serialNumber, &id);
    if (r != OZM_OK)
        return r;
    // The generation is the library's, named by the id's top byte; the board's own answers must work.
    const int generation = static_cast<int>((static_cast<uint32_t>(id) >> 24) & 0xFF) - 1;
    // Every failure after DevAlloc goes through giveBack, so a rejected board never stays
    // allocated.
    auto giveBack = [&](int32_t code) {
        ozmx.DevFree(id);
        return code;
    };
    if (generation < 0 || generation >= COzmx::kLibraryCount)
        return giveBack(OZM_ERR_GENERIC);
    int32_t version = 0;
    r = ozmx.DevInquire(id, OZM_DEVINQ_BOARD_VERSION, &version);
    // Positive codes other than OK become OZM_ERR_GENERIC, so the caller always gets a negative
    // error.
    if (r != OZM_OK)
        return giveBack(r < 0 ? r : OZM_ERR_GENERIC);
    std::optional<BoardDmd> dmd;
    if (generation == 0) {
        // Generation 0 takes the caller's format: value 1 needs no control call, and other values
        // are sent to the board.
        if (format.value == 1) {
            r = OZM_OK;
        } else {
            int32_t value = format.value;
            r = ozmx.DevControl(id, OZM_DEVCTL_DMD_TYPE, &value);
        }
        dmd = format;
    } else {
        int32_t type = 0;
        r = ozmx.DevInquire(id, OZM_DEVINQ_DMD_TYPE, &type);
        dmd = DmdLibraryType{type};
        // A board of generation 2 or later that reports type 255 shows an information message, but
        // the attach still goes on.
        if (r == OZM_OK && generation >= 2 && type == 255 && m_pNotifier) {
            m_pNotifier->ShowMessage(UserMessage{ids::kDmdNotRecognized,
                                                 ozm::gui::LoadString(ids::kDmdNotRecognized),
                                                 MessageIcon::Information,
                                                 0,
                                                 MessageButtons::Ok,
                                                 {}});
        }
    }
    if (r != OZM_OK)
        return giveBack(r < 0 ? r : OZM_ERR_GENERIC);
    m_bAttached = true;
    m_dmd = dmd;
    m_state->deviceId.store(id);
    // Tells the library to use only this board's generation.
    int32_t mask = static_cast<int32_t>(COzmx::GenerationBit(generation));
    ozmx.DllControl(OZMX_GENERATIONS, &mask);
    return OZM_OK;
}

bool CScriptRunner::Detach() {
    if (!m_bAttached) {
        retryPendingFree();
        return false;
    }
    COzmx& ozmx = *m_state->ozmx;
    const int32_t id = m_state->deviceId.load();
    int32_t halt = 1;
    // The board is halted before it is freed.
    ozmx.DevControl(id, OZM_DEVCTL_HALT, &halt);
    m_bAttached = false;
    m_dmd.reset();
    const int32_t r = ozmx.DevFree(id);
    m_state->deviceId.store(0);
    // A failed free leaves the id pending for retryPendingFree; true reports that the free was
    // deferred.
    if (r < 0) {
        // The worker may still be inside a call on the board: free it once the worker has ended.
        m_nPendingFree = id;
        return true;
    }
    return false;
}

bool CScriptRunner::IsDeviceAlive() {
    if (!m_bAttached)
        return false;
    int32_t serial = 0;
    // Only a disconnection counts as dead; other inquiry errors still count as alive.
    return m_state->ozmx->DevInquire(m_state->deviceId.load(), OZM_DEVINQ_SERIAL_NUMBER, &serial) !=
           OZM_ERR_DISCONNECTED;
}

bool CScriptRunner::IsAttached() const {
    return m_bAttached;
}

int32_t CScriptRunner::GetDmdType() const {
    if (!m_bAttached || !m_dmd)
        return 0;
    // Each BoardDmd alternative carries a value field; 0 means no board or no known type.
    return std::visit([](auto d) { return d.value; }, *m_dmd);
}

std::optional<BoardDmd> CScriptRunner::GetBoardDmd() const {
    return m_bAttached ? m_dmd : std::nullopt;
}

int32_t CScriptRunner::GetDeviceId() const {
    return m_state->deviceId.load();
}

int32_t CScriptRunner::PendingFreeId() const {
    return m_nPendingFree;
}

int32_t CScriptRunner::Start(COzm3BasicDoc& document, int32_t mode, IScriptView* view) {
    State& s = *m_state;
    // Held for the whole start, so a worker's finish cannot interleave with it.
    std::lock_guard startLock(s.startLock);
    // A worker that has ended may still be on its way out of its thread; it is joined just before the next
    // one is made. One that has not ended still runs (the frame starts only when the runner is idle).
    if (m_worker.joinable() && !s.ended.test())
        return ids::kErrorCreatingThread;
    s.runDocument.store(&document);
    s.commandWord.exchange(mode);
    // In stepping mode the step event is set, so the first pause passes at once.
    if (mode == RUN_CMD_STEP)
        s.step.set();
    else
        s.step.reset();
    // Events are reset before PrepareRun; a failed prepare sets ended again, so the next Start is
    // not refused.
    s.stateChanged.reset();
    s.loopProgressEvent.reset();
    s.stop.reset();
    s.ended.reset();
    if (!document.PrepareRun(view)) {
        s.ended.set();
        return ids::kErrorInitializing;
    }
    std::vector<int32_t> loops;
    int32_t loopIndex = 0;
    // Each command whose SetLoopIndex accepts the next number is a loop; loops maps each loop
    // number to its list position.
    for (int32_t j = 0; j < document.CommandCount(); ++j)
        if (document.Command(j)->SetLoopIndex(loopIndex)) {
            loops.push_back(j);
            ++loopIndex;
        }
    s.loopProgress.SetLoops(std::move(loops));
    s.loopProgress.Reset();
    // The snapshot copies the pointers, not the commands, so the worker and the document share
    // each command object.
    s.commands = std::make_shared<const CommandList>(document.Commands());
    s.runResult.store(0);
    if (m_worker.joinable())
        m_worker.join();
    try {
        m_worker = std::thread(scriptRunThreadProc, m_state);
    } catch (const std::system_error&) {
        s.ended.set();
        document.ResetRunCounters();
        return ids::kErrorCreatingThread;
    }
    // Waits until the worker leaves the idle state or stores a result, so the timer starts with
    // the run under way.
    while (s.runState.load() == RUN_STATE_IDLE && s.runResult.load() == 0)
        ozm::platform::sleepMs(1);
    if (s.sink)
        s.sink->startTimer(kTimerIntervalMs);
    return 1;
}

bool CScriptRunner::Stop() {
    State& s = *m_state;
    SetCommandWord(RUN_CMD_STOP, true);
    // Setting stop ends a running Sleep, and the command word above also wakes a paused worker.
    s.stop.set();
    if (!m_worker.joinable())
        return true;
    if (!s.ended.waitFor(kJoinTimeoutMs)) {
        // Halting and freeing the board makes a blocked board call return.
        Detach();
        // If the worker still has not ended, false is returned and the thread stays joinable.
        if (!s.ended.waitFor(kJoinTimeoutMs))
            return false;
    }
    m_worker.join();
    // Once the worker is joined, a deferred free can go through.
    retryPendingFree();
    return true;
}

void CScriptRunner::SetCommandWord(int32_t word, bool wake) {
    m_state->commandWord.exchange(word);
    if (wake)
        m_state->step.set();
}

bool CScriptRunner::Continue() {
    // Only a paused run can be continued; otherwise false is returned and the step event is
    // untouched.
    if (m_state->runState.load() != RUN_STATE_PAUSED)
        return false;
    m_state->step.set();
    return true;
}

std::pair<std::shared_ptr<CD3kCommand>, int32_t> CScriptRunner::GetCurrent() const {
    std::lock_guard lock(m_state->currentLock);
    return {m_state->currentCommand, m_state->currentIndex};
}

void CScriptRunner::EndRunTimer() {
    // The timer keeps going while a run is not idle; once idle, it stops and the loop count is set
    // to 0.
    if (m_state->runState.load() != RUN_STATE_IDLE)
        return;
    if (m_state->sink)
        m_state->sink->stopTimer();
    m_state->loopProgress.SetCount(0);
}

int32_t CScriptRunner::RunState() const {
    return m_state->runState.load();
}
int32_t CScriptRunner::RunResult() const {
    return m_state->runResult.load();
}
int32_t CScriptRunner::CommandWord() const {
    return m_state->commandWord.load();
}
COzm3BasicDoc* CScriptRunner::RunDocument() const {
    return m_state->runDocument.load();
}
void CScriptRunner::ClearRunDocument() {
    m_state->runDocument.store(nullptr);
}
bool CScriptRunner::TestStateChanged() {
    return m_state->stateChanged.test();
}
bool CScriptRunner::TestLoopProgress() {
    return m_state->loopProgressEvent.test();
}
CLoopProgress& CScriptRunner::LoopProgress() {
    return m_state->loopProgress;
}

} // namespace ozm::gui
