// The script runner: attaches one board through the multiplexer and runs one script at a time on a worker
// thread, honouring single steps, breakpoints and stop requests from the user-interface thread. The
// worker holds shared ownership of the runner's state, of the multiplexer and of the commands it walks,
// so nothing it touches can go away under it, even when it outlives the runner.
#pragma once
#include "dmd_type.h"
#include "loop_progress.h"
#include "ports.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace ozm::gui {

class COzmx;
class COzm3BasicDoc;
class CD3kCommand;

// Command word (what the user asks).
inline constexpr int32_t RUN_CMD_RUN = 0;
inline constexpr int32_t RUN_CMD_STEP = 1;
inline constexpr int32_t RUN_CMD_STOP = 2;
// Run state (what the worker does).
inline constexpr int32_t RUN_STATE_RUNNING = 0;
inline constexpr int32_t RUN_STATE_STEPPING = 1;
inline constexpr int32_t RUN_STATE_PAUSED = 2;
inline constexpr int32_t RUN_STATE_IDLE = 3;
// Run result.
inline constexpr int32_t RUN_END_STOPPED = 1;
inline constexpr int32_t RUN_END_COMPLETED = 2;
inline constexpr int32_t RUN_END_ERROR = 3;
// The message the worker's posts stand for (the platform's first user message + 2).
inline constexpr uint32_t WMU_RUNNER_STATE = 0x402;

class CScriptRunner {
public:
    static constexpr uint32_t kJoinTimeoutMs = 3000;
    static constexpr uint32_t kPostRetryPauseMs = 100;
    static constexpr uint32_t kTimerIntervalMs = 50;

    CScriptRunner(std::shared_ptr<COzmx> ozmx, std::shared_ptr<IRunnerSink> sink,
                  IUserNotifier* notifier = nullptr);
    ~CScriptRunner();
    CScriptRunner(const CScriptRunner&) = delete;
    CScriptRunner& operator=(const CScriptRunner&) = delete;

    // Device (user-interface thread).
    int32_t Attach(int32_t serialNumber, Gen3DmdFormat format);
    // True when the free failed; the id is then kept and freed again once the worker has ended.
    bool Detach();
    bool IsDeviceAlive();
    bool IsAttached() const;
    // The attached board's DMD code (a library type, or the chosen generation-3 format); 0 when detached.
    int32_t GetDmdType() const;
    std::optional<BoardDmd> GetBoardDmd() const;
    int32_t GetDeviceId() const;
    // An id whose free failed and is still owed.
    int32_t PendingFreeId() const;

    // Run control: 1 on success, else the string id 61470 or 61474.
    int32_t Start(COzm3BasicDoc& document, int32_t mode, IScriptView* view);
    // True when the worker has ended (or none ran).
    bool Stop();
    void SetCommandWord(int32_t word, bool wake);
    // Lets a paused worker go on (signals the step event only while paused).
    bool Continue();
    std::pair<std::shared_ptr<CD3kCommand>, int32_t> GetCurrent() const;
    void EndRunTimer();

    int32_t RunState() const;
    int32_t RunResult() const;
    int32_t CommandWord() const;
    COzm3BasicDoc* RunDocument() const;
    void ClearRunDocument();
    // The frame's timer tests these without waiting; a test clears them.
    bool TestStateChanged();
    bool TestLoopProgress();
    CLoopProgress& LoopProgress();

    struct State;

private:
    void retryPendingFree();
    bool workerRunning() const;

    std::shared_ptr<State> m_state;
    IUserNotifier* m_pNotifier;
    std::thread m_worker;
    bool m_bAttached = false;
    std::optional<BoardDmd> m_dmd;
    int32_t m_nPendingFree = 0;
};

} // namespace ozm::gui
