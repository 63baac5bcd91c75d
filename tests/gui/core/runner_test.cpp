#include "core/bitmap_file.h"
#include "core/script_document.h"
#include "core/script_runner.h"
#include "mux_fixture.h"
#include "recorders.h"
#include "test_support.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace gui_test;

namespace {

class RunnerTest : public MuxFixture {
protected:
    std::shared_ptr<SinkRecorder> sink = std::make_shared<SinkRecorder>();
    NotifierRecorder notifier;
    FakeDecoder decoder;
    ViewRecorder view;
    COzm3BasicDoc doc{&notifier, &decoder};
    std::unique_ptr<CScriptRunner> runner;

    void SetUp() override {
        MuxFixture::SetUp();
        runner = std::make_unique<CScriptRunner>(ozmx, sink, &notifier);
        doc.AddView(&view);
        doc.SetDmdType(3);
    }
    void TearDown() override {
        if (runner)
            runner->Stop();
        runner.reset();
        MuxFixture::TearDown();
    }
    void attach42() {
        allPresent();
        plug(2, 0x402, 0x1234);
        ASSERT_EQ(runner->Attach(0, Gen3DmdFormat{1}), OZM_OK);
    }
    void add(std::unique_ptr<CD3kCommand> c) { ASSERT_TRUE(doc.InsertCommand(std::move(c), -1, nullptr)); }
    // Runs to the end: waits for the final post and joins the worker.
    int32_t runToEnd(int32_t mode = RUN_CMD_RUN) {
        EXPECT_EQ(runner->Start(doc, mode, &view), 1);
        return finish();
    }
    int32_t finish() {
        EXPECT_TRUE(sink->waitFor(-1, RUN_STATE_IDLE));
        EXPECT_TRUE(runner->Stop());
        return runner->RunResult();
    }
    size_t idlePosts() const {
        size_t n = 0;
        for (const auto& p : sink->posts())
            n += p.state == RUN_STATE_IDLE;
        return n;
    }
};

} // namespace

TEST_F(RunnerTest, EmptyScriptCompletesWithOneIdlePost) {
    attach42();
    EXPECT_EQ(ozmx->ActiveMask(), 0x40u); // narrowed to the board's generation
    EXPECT_EQ(runToEnd(), RUN_END_COMPLETED);
    ASSERT_EQ(sink->posts().size(), 1u);
    EXPECT_EQ(sink->posts()[0].state, RUN_STATE_IDLE);
    EXPECT_EQ(sink->startTimers.load(), 1);
    runner->EndRunTimer();
    EXPECT_EQ(sink->stopTimers.load(), 1);
}

TEST_F(RunnerTest, SingleStepRunsTheFirstCommandAndPausesBeforeTheSecond) {
    attach42();
    add(std::make_unique<CD3kClear>(1, 1));
    add(std::make_unique<CD3kClear>(2, 2));
    ASSERT_EQ(runner->Start(doc, RUN_CMD_STEP, &view), 1);
    ASSERT_TRUE(sink->waitFor(1, RUN_STATE_PAUSED));
    EXPECT_EQ(engine(3).count("DevClear"), 1u);
    EXPECT_EQ(sink->posts()[0].index, 0);
    EXPECT_EQ(sink->posts()[0].state, RUN_STATE_PAUSED);
    EXPECT_TRUE(doc.IsRunning());
    // One more step runs the second command.
    runner->SetCommandWord(RUN_CMD_STEP, true);
    EXPECT_EQ(finish(), RUN_END_COMPLETED);
    EXPECT_EQ(engine(3).count("DevClear"), 2u);
}

TEST_F(RunnerTest, BreakpointPausesBeforeAnyBoardCallAndContinueGoesOn) {
    attach42();
    add(std::make_unique<CD3kClear>(1, 1));
    add(std::make_unique<CD3kReset>(4, 0));
    doc.ToggleBreakpoint(0);
    EXPECT_FALSE(runner->Continue()); // nothing is paused
    ASSERT_EQ(runner->Start(doc, RUN_CMD_RUN, &view), 1);
    ASSERT_TRUE(sink->waitFor(0, RUN_STATE_PAUSED));
    EXPECT_EQ(engine(3).count("DevClear"), 0u);
    EXPECT_TRUE(runner->Continue());
    EXPECT_EQ(finish(), RUN_END_COMPLETED);
    EXPECT_EQ(engine(3).count("DevReset"), 1u);
    EXPECT_EQ(engine(3).calls().back().a, 4);
}

TEST_F(RunnerTest, LoopsRepeatTheirBodies) {
    attach42();
    struct Case {
        const char* what;
        std::vector<std::pair<bool, int32_t>> loops; // around one Clear: outer first
        size_t clears;
    } cases[] = {
        {"count 2", {{true, 2}}, 2},
        {"count 0", {{true, 0}}, 0},
        {"2 inside 3", {{true, 3}, {true, 2}}, 6},
    };
    for (const Case& c : cases) {
        COzm3BasicDoc d(&notifier, &decoder);
        d.SetDmdType(3);
        for (auto [start, count] : c.loops)
            d.InsertCommand(std::make_unique<CD3kLoop>(start, count), -1, nullptr);
        d.InsertCommand(std::make_unique<CD3kClear>(0, 0), -1, nullptr);
        for (size_t i = 0; i < c.loops.size(); ++i)
            d.InsertCommand(std::make_unique<CD3kLoop>(false, 0), -1, nullptr);
        d.InsertCommand(std::make_unique<CD3kFloat>(), -1, nullptr);
        resetEngines();
        sink = std::make_shared<SinkRecorder>();
        runner = std::make_unique<CScriptRunner>(ozmx, sink, &notifier);
        allPresent();
        ASSERT_EQ(runner->Attach(0x1234, Gen3DmdFormat{1}), OZM_OK) << c.what;
        ASSERT_EQ(runner->Start(d, RUN_CMD_RUN, nullptr), 1);
        EXPECT_EQ(finish(), RUN_END_COMPLETED) << c.what;
        EXPECT_EQ(engine(3).count("DevClear"), c.clears) << c.what;
        // The frame's end handling puts the counters back to idle.
        EXPECT_TRUE(runner->TestLoopProgress() || c.loops.empty());
        d.ResetRunCounters();
        EXPECT_EQ(static_cast<CD3kLoop*>(d.Command(0))->Counter(), -1) << c.what;
        runner->Detach();
    }
}

TEST_F(RunnerTest, UnmatchedStartWithCountZeroCompletesThere) {
    attach42();
    add(std::make_unique<CD3kClear>(0, 0));
    add(std::make_unique<CD3kLoop>(true, 0));
    add(std::make_unique<CD3kClear>(1, 1));
    EXPECT_EQ(runToEnd(), RUN_END_COMPLETED);
    EXPECT_EQ(engine(3).count("DevClear"), 1u);
}

TEST_F(RunnerTest, InfiniteLoopRunsUntilStoppedAndCountsItsPasses) {
    attach42();
    add(std::make_unique<CD3kLoop>(true, -1));
    add(std::make_unique<CD3kClear>(0, 0));
    add(std::make_unique<CD3kLoop>(false, 0));
    doc.ToggleBreakpoint(1);
    ASSERT_EQ(runner->Start(doc, RUN_CMD_RUN, &view), 1);
    // Three passes, each paused at the breakpoint on the Clear.
    for (size_t pass = 1; pass <= 3; ++pass) {
        ASSERT_TRUE(sink->waitFor(1, RUN_STATE_PAUSED, pass));
        EXPECT_TRUE(runner->Continue());
    }
    ASSERT_TRUE(sink->waitFor(1, RUN_STATE_PAUSED, 4));
    EXPECT_TRUE(runner->Stop());
    EXPECT_EQ(runner->RunResult(), RUN_END_STOPPED);
    EXPECT_EQ(engine(3).count("DevClear"), 3u);
    EXPECT_EQ(doc.Command(0)->GetParameterText(), "infinite times (3 done)");
}

// A clock on which the test thread's own waits (the runner's joins) move time a thousand times slower
// than the worker's while `slow` says so, so the time that passes is the worker's own and a join cannot run
// out before the worker has had its turn.
class PacedClock : public ozm::platform::VirtualClock {
public:
    explicit PacedClock(std::function<bool()> slow) : m_slow(std::move(slow)) {}
    void sleepMs(uint32_t ms) override {
        if (std::this_thread::get_id() == m_test) {
            {
                std::lock_guard lock(m_mutex);
                m_gateOpen = true;
            }
            m_cv.notify_all();
            if (m_slow()) {
                advanceNs(uint64_t{ms ? ms : 1} * 1000);
                std::this_thread::yield();
                return;
            }
        } else {
            // Other threads' sleeps wait while the gate is closed, until the test thread waits itself.
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_gateOpen; });
        }
        VirtualClock::sleepMs(ms);
    }
    void closeGate() {
        std::lock_guard lock(m_mutex);
        m_gateOpen = false;
    }

private:
    std::function<bool()> m_slow;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_gateOpen = true;
    std::thread::id m_test = std::this_thread::get_id();
};

TEST_F(RunnerTest, StopEndsALongSleepAtOnce) {
    PacedClock workerTime([] { return true; });
    ozm::platform::ScopedClock useIt(workerTime);
    attach42();
    add(std::make_unique<CD3kSleep>(10000));
    add(std::make_unique<CD3kFloat>()); // so that the stop, not the end of the list, ends the run
    doc.ToggleBreakpoint(0);
    ASSERT_EQ(runner->Start(doc, RUN_CMD_RUN, &view), 1);
    ASSERT_TRUE(sink->waitFor(0, RUN_STATE_PAUSED));
    const uint64_t before = workerTime.nowNs();
    workerTime.closeGate(); // the worker's sleep waits for the stop request's join
    ASSERT_TRUE(runner->Continue());
    EXPECT_TRUE(runner->Stop());
    EXPECT_EQ(runner->RunResult(), RUN_END_STOPPED);
    const auto posts = sink->posts();
    ASSERT_EQ(posts.back().state, RUN_STATE_IDLE);
    EXPECT_LE(posts.back().timeNs - before, 10ull * 1'000'000ull); // not the 10 s asked for
}

TEST_F(RunnerTest, BlockedCallIsReleasedByDetachAndTheOwedFreeFollows) {
    // The first join runs out on virtual time; once the board is halted the worker gets its turn.
    PacedClock paced([] { return engine(3).halted(); });
    ozm::platform::ScopedClock useIt(paced);
    attach42();
    engine(3).clearMode = CallMode::BlockUntilHalted;
    engine(3).freeBusyTimes = 1;
    const int32_t id = runner->GetDeviceId();
    add(std::make_unique<CD3kClear>(0, 0));
    ASSERT_EQ(runner->Start(doc, RUN_CMD_RUN, &view), 1);
    ASSERT_TRUE(engine(3).waitBlocked());
    const uint64_t before = paced.nowNs();
    EXPECT_TRUE(runner->Stop());
    EXPECT_GE(paced.nowNs() - before, 3000ull * 1'000'000ull); // the first join timed out
    EXPECT_EQ(runner->RunResult(), RUN_END_ERROR);
    EXPECT_FALSE(runner->IsAttached());
    // The free that failed while the call was inside the library was made again after the worker ended.
    EXPECT_EQ(engine(3).count("DevFree"), 2u);
    EXPECT_EQ(runner->PendingFreeId(), 0);
    EXPECT_EQ(ozmx->DevClear(id, 0, 0), OZM_ERR_INVALID_HANDLE);
    // The board can be attached again.
    engine(3).clearMode = CallMode::Succeed;
    EXPECT_EQ(runner->Attach(0, Gen3DmdFormat{1}), OZM_OK);
}

TEST_F(RunnerTest, LoadWithoutARasterFailsThePreparation) {
    attach42();
    add(std::make_unique<CD3kLoad>(0, 0, 3, "gone", doc.GetDmdType()));
    EXPECT_EQ(runner->Start(doc, RUN_CMD_RUN, &view), 61470);
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_TRUE(sink->posts().empty());
}

TEST_F(RunnerTest, LoadsHandTheirRasterToTheBoard) {
    attach42();
    TempDir dir;
    const std::string path = dir.file("white.png");
    writeFile(path, {1});
    decoder.pictures[path] = solid(1920, 1080, 255, 255, 255);
    ASSERT_EQ(doc.AddPicture(path), 0);
    add(std::make_unique<CD3kLoad>(10, 11, 0, "white", doc.GetDmdType()));
    EXPECT_EQ(runToEnd(), RUN_END_COMPLETED);
    const std::vector<uint8_t> rows(1920 * 2, 255);
    ASSERT_EQ(engine(3).count("DevLoadRows"), 1u);
    EXPECT_EQ(engine(3).calls().back().crc, crc32(rows.data(), rows.size()));
}

TEST_F(RunnerTest, BoardErrorEndsTheRun) {
    attach42();
    engine(3).resetMode = CallMode::Fail;
    add(std::make_unique<CD3kReset>(0, 1));
    add(std::make_unique<CD3kClear>(0, 0));
    EXPECT_EQ(runToEnd(), RUN_END_ERROR);
    EXPECT_EQ(engine(3).count("DevClear"), 0u);
    EXPECT_EQ(sink->posts().back().index, 0); // the failing command is the current one
}

TEST_F(RunnerTest, RefusedPostsStillUnlockTheDocument) {
    attach42();
    sink->refuse = true;
    add(std::make_unique<CD3kClear>(0, 0));
    const uint64_t sleepsBefore = clock.sleepCount();
    ASSERT_EQ(runner->Start(doc, RUN_CMD_RUN, &view), 1);
    ASSERT_TRUE(sink->waitFor(0, RUN_STATE_IDLE));
    EXPECT_TRUE(runner->Stop());
    EXPECT_GT(clock.sleepCount(), sleepsBefore);
    EXPECT_EQ(idlePosts(), 1u); // no second attempt
    // What the frame's timer does on the state-changed event.
    ASSERT_TRUE(runner->TestStateChanged());
    ASSERT_NE(runner->RunResult(), 0);
    runner->EndRunTimer();
    doc.ResetRunCounters();
    EXPECT_FALSE(doc.IsRunning());
}

TEST_F(RunnerTest, GenerationThreeAttachUsesTheChosenFormat) {
    allPresent();
    plug(1, 0x300, 7);
    ASSERT_EQ(runner->Attach(0, Gen3DmdFormat{1}), OZM_OK);
    EXPECT_EQ(engine(0).count("DevControl"), 0u);
    EXPECT_EQ(runner->GetDmdType(), 1);
    EXPECT_EQ(ozmx->ActiveMask(), 0x08u);
    runner->Detach();
    ASSERT_EQ(runner->Attach(0, Gen3DmdFormat{2}), OZM_OK);
    bool sent = false;
    for (const auto& c : engine(0).calls())
        sent |= c.name == "DevControl" && c.a == OZM_DEVCTL_DMD_TYPE && c.b == 2;
    EXPECT_TRUE(sent);
    EXPECT_EQ(runner->GetDmdType(), 2);
    EXPECT_TRUE(CDmdType::IsCompatible(DmdScriptId{2}, *runner->GetBoardDmd()));
}

TEST_F(RunnerTest, FailedInquiriesFailTheAttachAndFreeTheBoard) {
    allPresent();
    plug(2, 0x402, 0x1234);
    for (int32_t type : {OZM_DEVINQ_BOARD_VERSION, OZM_DEVINQ_DMD_TYPE}) {
        resetEngines();
        engine(3).inquiryFailures[type] = OZM_ERR_GENERIC;
        EXPECT_EQ(runner->Attach(0, Gen3DmdFormat{1}), OZM_ERR_GENERIC) << type;
        EXPECT_FALSE(runner->IsAttached());
        EXPECT_EQ(engine(3).count("DevFree"), 1u) << type;
    }
    // An unknown DMD on a 4.2 board is reported and handled like 1080p.
    resetEngines();
    engine(3).inquiries[OZM_DEVINQ_DMD_TYPE] = 255;
    ASSERT_EQ(runner->Attach(0, Gen3DmdFormat{1}), OZM_OK);
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].stringId, 136);
    EXPECT_TRUE(CDmdType::IsCompatible(DmdScriptId{3}, *runner->GetBoardDmd()));
    EXPECT_EQ(runner->Attach(0, Gen3DmdFormat{1}), OZM_ERR_IN_USE);
    // A lost board is seen through the serial number inquiry.
    EXPECT_TRUE(runner->IsDeviceAlive());
    engine(3).unplugged = true;
    EXPECT_FALSE(runner->IsDeviceAlive());
}

namespace {

// Holds each worker in its last act, after its end was posted, until the next run's preparation shows its
// progress (or the test lets it go): the moment a window that answers the end notice at once starts again.
class HoldingSink : public SinkRecorder {
public:
    void workerReturning() override {
        std::unique_lock lock(m_mutex);
        const int ticket = ++m_held;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_released >= ticket; });
    }
    void releaseAll() {
        {
            std::lock_guard lock(m_mutex);
            m_released = m_held;
        }
        m_cv.notify_all();
    }
    bool waitHeld(int count) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kLastGuard, [&] { return m_held >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_held = 0;
    int m_released = 0;
};

class ReleasingView : public ViewRecorder {
public:
    explicit ReleasingView(HoldingSink& sink) : m_sink(sink) {}
    void ShowPrepareProgress(int32_t index) override {
        m_sink.releaseAll();
        ViewRecorder::ShowPrepareProgress(index);
    }

private:
    HoldingSink& m_sink;
};

} // namespace

TEST_F(RunnerTest, StartsAgainTheMomentTheEndIsPosted) {
    auto holding = std::make_shared<HoldingSink>();
    runner = std::make_unique<CScriptRunner>(ozmx, holding, &notifier);
    attach42();
    ReleasingView releasing(*holding);
    doc.AddView(&releasing);
    add(std::make_unique<CD3kClear>(0, 0));
    constexpr int kRuns = 50;
    for (int run = 1; run <= kRuns; ++run) {
        const int32_t started = runner->Start(doc, run % 2 ? RUN_CMD_RUN : RUN_CMD_STEP, &releasing);
        holding->releaseAll(); // a refused start leaves the last worker held
        ASSERT_EQ(started, 1) << "run " << run;
        // The end notice arrives while the worker is still on its way out.
        ASSERT_TRUE(holding->waitFor(-1, RUN_STATE_IDLE, static_cast<size_t>(run)));
        ASSERT_TRUE(holding->waitHeld(run));
        EXPECT_EQ(runner->RunResult(), RUN_END_COMPLETED);
        runner->EndRunTimer();
        doc.ResetRunCounters();
    }
    holding->releaseAll();
    EXPECT_TRUE(runner->Stop());
    EXPECT_EQ(engine(3).count("DevClear"), static_cast<size_t>(kRuns));
    EXPECT_TRUE(notifier.messages.empty());
    doc.RemoveView(&releasing);
}
