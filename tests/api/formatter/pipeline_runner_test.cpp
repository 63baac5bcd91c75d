// The pipeline runner against scripted filters. Filters block on gates rather than sleeping, so every
// interleaving the tests need is forced, not hoped for; the assertions hold for every schedule.
#include "formatter/pipeline_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ozm::formatter;

namespace {

struct TestBuffer : CBuffer {
    uint32_t index = 0;
};

// A one-way gate. The wait has a generous limit only so that a broken runner fails instead of hanging.
class Gate {
public:
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Records what a filter saw: indexes in call order, concurrency, threads, aborts.
class Probe {
public:
    void enter(uint32_t index) {
        const int now = ++inside;
        int seen = maxInside.load();
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        std::lock_guard lock(m);
        indexes.push_back(index);
        threads.insert(std::this_thread::get_id());
    }
    void leave() { --inside; }
    void abort() {
        if (abortInside.exchange(true))
            abortOverlap = true;
        ++aborts;
        abortInside = false;
    }

    std::mutex m;
    std::vector<uint32_t> indexes;
    std::set<std::thread::id> threads;
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<int> aborts{0};
    std::atomic<bool> abortInside{false};
    std::atomic<bool> abortOverlap{false};
};

class ProbeSource : public CFilter {
public:
    explicit ProbeSource(uint32_t count, int32_t maxParallel = 1, bool ordered = true)
        : CFilter(maxParallel, ordered), pool_(count) {}

    CBuffer* Process(CBuffer* in) override {
        EXPECT_EQ(in, nullptr);
        const uint32_t i = next_++;
        if (i >= pool_.size())
            return nullptr;
        probe.enter(i);
        struct Leave {
            Probe& p;
            ~Leave() { p.leave(); }
        } leave{probe};
        pool_[i].index = i;
        if (onMake)
            onMake(i);
        return &pool_[i];
    }
    void Abort() override {
        probe.abort();
        if (onAbort)
            onAbort();
    }

    Probe probe;
    std::function<void(uint32_t)> onMake;
    std::function<void()> onAbort;

private:
    std::vector<TestBuffer> pool_;
    std::atomic<uint32_t> next_{0};
};

class ProbeFilter : public CFilter {
public:
    ProbeFilter(int32_t maxParallel, bool ordered) : CFilter(maxParallel, ordered) {}

    CBuffer* Process(CBuffer* in) override {
        auto* buffer = static_cast<TestBuffer*>(in);
        probe.enter(buffer->index);
        struct Leave {
            Probe& p;
            ~Leave() { p.leave(); }
        } leave{probe};
        std::this_thread::yield(); // invite other threads in while this call runs
        if (onProcess)
            onProcess(*buffer);
        return in;
    }
    void Abort() override {
        probe.abort();
        if (onAbort)
            onAbort();
    }

    Probe probe;
    std::function<void(TestBuffer&)> onProcess;
    std::function<void()> onAbort;
};

std::vector<uint32_t> Iota(uint32_t n) {
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

// Runs and returns the thrown error; fails the test when Run returns normally.
CFilterException RunExpectingError(CPipeline& pipeline, uint64_t threads) {
    try {
        pipeline.Run(threads);
    } catch (const CFilterException& e) {
        return e;
    }
    ADD_FAILURE() << "Run returned without an error";
    return CFilterException();
}

struct StreamCase {
    uint64_t threads;
    int32_t maxParallel;
};

class PipelineStream : public ::testing::TestWithParam<StreamCase> {};

// Source, parallel, ordered, parallel, ordered: the ordered stages see 0..N-1 in order even though the
// parallel stages before them finish out of order, and no stage exceeds its limit.
TEST_P(PipelineStream, OrderedStagesSeeEveryTokenInOrderAndLimitsHold) {
    const StreamCase c = GetParam();
    constexpr uint32_t kCount = 300;
    ProbeSource source(kCount);
    ProbeFilter parallelA(c.maxParallel, false), orderedA(c.maxParallel, true);
    ProbeFilter parallelB(c.maxParallel, false), orderedB(c.maxParallel, true);
    CPipeline pipeline;
    for (CFilter* f : std::initializer_list<CFilter*>{&source, &parallelA, &orderedA, &parallelB, &orderedB})
        pipeline.AddFilter(f);

    pipeline.Run(c.threads);

    EXPECT_EQ(source.probe.indexes, Iota(kCount));
    EXPECT_EQ(orderedA.probe.indexes, Iota(kCount));
    EXPECT_EQ(orderedB.probe.indexes, Iota(kCount));
    for (ProbeFilter* p : {&parallelA, &parallelB}) {
        std::vector<uint32_t> seen = p->probe.indexes;
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, Iota(kCount));
        if (c.maxParallel >= 1) {
            EXPECT_LE(p->probe.maxInside.load(), c.maxParallel);
        }
        EXPECT_LE(p->probe.maxInside.load(), static_cast<int>(c.threads));
    }
    for (Probe* p : {&source.probe, &orderedA.probe, &orderedB.probe})
        EXPECT_EQ(p->maxInside.load(), 1);
    for (Probe* p : {&source.probe, &parallelA.probe, &orderedB.probe})
        EXPECT_EQ(p->aborts.load(), 0);
    EXPECT_LE(source.probe.threads.size() + 0, c.threads);
    EXPECT_FALSE(pipeline.RecordedError().has_value());
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndLimits, PipelineStream,
                         ::testing::Values(StreamCase{1, 1}, StreamCase{1, 2}, StreamCase{1, 0},
                                           StreamCase{2, 1}, StreamCase{2, 2}, StreamCase{2, 0},
                                           StreamCase{3, 1}, StreamCase{3, 2}, StreamCase{3, 0},
                                           StreamCase{8, 1}, StreamCase{8, 2}, StreamCase{8, 0}),
                         [](const auto& info) {
                             return "threads" + std::to_string(info.param.threads) + "_max" +
                                    std::to_string(info.param.maxParallel);
                         });

// The limit is reached, not only respected: the first `limit` calls wait inside the stage for each other.
TEST(PipelineRunner, ParallelStageRunsUpToItsLimitAtOnce) {
    struct Case {
        uint64_t threads;
        int32_t maxParallel;
        int together;
    };
    for (const Case c : {Case{3, 2, 2}, Case{4, 0, 4}, Case{8, 5, 5}}) {
        SCOPED_TRACE(c.maxParallel);
        ProbeSource source(40);
        ProbeFilter stage(c.maxParallel, false);
        Gate all;
        std::atomic<int> arrived{0};
        std::atomic<bool> timedOut{false};
        stage.onProcess = [&](TestBuffer& b) {
            if (b.index >= static_cast<uint32_t>(c.together))
                return;
            if (++arrived == c.together)
                all.open();
            if (!all.wait())
                timedOut = true;
        };
        CPipeline pipeline;
        pipeline.AddFilter(&source);
        pipeline.AddFilter(&stage);
        pipeline.Run(c.threads);
        EXPECT_FALSE(timedOut.load());
        EXPECT_EQ(stage.probe.maxInside.load(), c.together);
    }
}

// One thread runs depth first: a waiting token at a later stage goes before a new one from the source.
TEST(PipelineRunner, OneThreadPrefersLaterStagesAndCreatesNoThread) {
    std::vector<std::string> calls;
    ProbeSource source(3);
    ProbeFilter a(0, false), b(1, true);
    source.onMake = [&](uint32_t i) { calls.push_back("S" + std::to_string(i)); };
    a.onProcess = [&](TestBuffer& x) { calls.push_back("A" + std::to_string(x.index)); };
    b.onProcess = [&](TestBuffer& x) { calls.push_back("B" + std::to_string(x.index)); };
    CPipeline pipeline;
    pipeline.AddFilter(&source);
    pipeline.AddFilter(&a);
    pipeline.AddFilter(&b);

    pipeline.Run(1);

    EXPECT_EQ(calls, (std::vector<std::string>{"S0", "A0", "B0", "S1", "A1", "B1", "S2", "A2", "B2"}));
    for (Probe* p : {&source.probe, &a.probe, &b.probe}) {
        ASSERT_EQ(p->threads.size(), 1u);
        EXPECT_EQ(*p->threads.begin(), std::this_thread::get_id());
    }
}

TEST(PipelineRunner, SourceEndingAtOnceReturnsNormally) {
    for (uint64_t threads : {1u, 4u}) {
        ProbeSource source(0);
        ProbeFilter next(1, true);
        CPipeline pipeline;
        pipeline.AddFilter(&source);
        pipeline.AddFilter(&next);
        EXPECT_NO_THROW(pipeline.Run(threads));
        EXPECT_TRUE(next.probe.indexes.empty());
    }
}

TEST(PipelineRunner, EmptyPipelineReturnsAtOnce) {
    CPipeline pipeline;
    EXPECT_NO_THROW(pipeline.Run(3));
}

TEST(PipelineRunner, ZeroThreadsIsRefusedBeforeAnyFilterRuns) {
    ProbeSource source(5);
    CPipeline pipeline;
    pipeline.AddFilter(&source);
    EXPECT_THROW(pipeline.Run(0), std::invalid_argument);
    EXPECT_TRUE(source.probe.indexes.empty());
    // The run lock was not kept: the pipeline still runs.
    EXPECT_NO_THROW(pipeline.Run(2));
    EXPECT_EQ(source.probe.indexes, Iota(5));
}

// The filter error is recorded with its code, detail, stage position, token number and thread.
TEST(PipelineRunner, FilterErrorCarriesStageSequenceAndThread) {
    for (uint64_t threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        ProbeSource source(50);
        ProbeFilter a(0, false), b(1, true), c(2, false);
        std::atomic<uint32_t> thrower{0};
        c.onProcess = [&](TestBuffer& x) {
            if (x.index == 17) {
                thrower = CurrentThreadId();
                throw CFilterException(0x40000123u, 0x1122334455667788ull);
            }
        };
        CPipeline pipeline;
        for (CFilter* f : std::initializer_list<CFilter*>{&source, &a, &b, &c})
            pipeline.AddFilter(f);

        const CFilterException e = RunExpectingError(pipeline, threads);
        EXPECT_EQ(e.m_nCode, 0x40000123u);
        EXPECT_EQ(e.m_nDetail, 0x1122334455667788ull);
        EXPECT_EQ(e.m_nFilterIndex, 3u);
        EXPECT_EQ(e.m_nTokenSequence, 17u);
        EXPECT_EQ(e.m_nThreadId, thrower.load());
        EXPECT_NE(e.m_nThreadId, 0u);
        ASSERT_TRUE(pipeline.RecordedError().has_value());
        EXPECT_EQ(pipeline.RecordedError()->m_nCode, 0x40000123u);
        // Every pipeline thread that left after the error called every filter's Abort once, never two at a
        // time. A thread that found the stream drained and left before the error calls none.
        for (Probe* p : {&source.probe, &a.probe, &b.probe, &c.probe}) {
            EXPECT_GE(p->aborts.load(), 1);
            EXPECT_LE(p->aborts.load(), static_cast<int>(threads));
            EXPECT_FALSE(p->abortOverlap.load());
        }
    }
}

// The source itself failing is stage 0.
TEST(PipelineRunner, SourceErrorIsStageZero) {
    ProbeSource source(10);
    ProbeFilter next(1, true);
    source.onMake = [](uint32_t i) {
        if (i == 4)
            throw CFilterException(0x80000007u);
    };
    CPipeline pipeline;
    pipeline.AddFilter(&source);
    pipeline.AddFilter(&next);
    const CFilterException e = RunExpectingError(pipeline, 3);
    EXPECT_EQ(e.m_nCode, 0x80000007u);
    EXPECT_EQ(e.m_nFilterIndex, 0u);
    EXPECT_EQ(e.m_nTokenSequence, 4u);
    // Tokens made before the error may or may not have passed the next stage yet; none after it did.
    const std::vector<uint32_t> seen = next.probe.indexes;
    EXPECT_EQ(seen, Iota(static_cast<uint32_t>(seen.size())));
    EXPECT_LE(seen.size(), 4u);
}

// A second error after the first is dropped. Stage 2 holds token 2 until its Abort runs (as a filter
// waiting for pool buffers does), then throws; the error of stage 1 on token 5 came first and wins. The
// abort reaching a filter that another thread is inside is what ends that wait.
TEST(PipelineRunner, FirstErrorWinsAndAbortWakesAFilterWaitingInside) {
    for (uint64_t threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        ProbeSource source(40);
        ProbeFilter first(0, false), holder(1, false);
        Gate aborted;
        std::atomic<bool> timedOut{false};
        first.onProcess = [](TestBuffer& x) {
            if (x.index == 5)
                throw CFilterException(0x80000004u);
        };
        holder.onProcess = [&](TestBuffer& x) {
            if (x.index == 2) {
                if (!aborted.wait())
                    timedOut = true;
                throw CFilterException(0x80000003u);
            }
        };
        holder.onAbort = [&] { aborted.open(); };
        CPipeline pipeline;
        pipeline.AddFilter(&source);
        pipeline.AddFilter(&first);
        pipeline.AddFilter(&holder);

        const CFilterException e = RunExpectingError(pipeline, threads);
        EXPECT_FALSE(timedOut.load());
        EXPECT_EQ(e.m_nCode, 0x80000004u);
        EXPECT_EQ(e.m_nFilterIndex, 1u);
        EXPECT_EQ(e.m_nTokenSequence, 5u);
        EXPECT_EQ(holder.probe.aborts.load(), static_cast<int>(threads));
    }
}

// Exceptions other than CFilterException are recorded with fixed codes and zeros.
TEST(PipelineRunner, OtherExceptionsGetFixedCodesWithZeros) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        uint32_t code;
    };
    const Case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, PIPELINE_ERR_BAD_ALLOC},
        {"runtime_error", [] { throw std::runtime_error("x"); }, PIPELINE_ERR_EXCEPTION},
        {"out_of_range", [] { throw std::out_of_range("Low part too big"); }, PIPELINE_ERR_EXCEPTION},
        {"int", [] { throw 7; }, PIPELINE_ERR_EXCEPTION},
    };
    for (const Case& c : cases) {
        for (uint64_t threads : {1u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(threads));
            ProbeSource source(30);
            ProbeFilter a(2, false), b(1, true);
            b.onProcess = [&](TestBuffer& x) {
                if (x.index == 9)
                    c.thrower();
            };
            CPipeline pipeline;
            pipeline.AddFilter(&source);
            pipeline.AddFilter(&a);
            pipeline.AddFilter(&b);
            const CFilterException e = RunExpectingError(pipeline, threads);
            EXPECT_EQ(e.m_nCode, c.code);
            EXPECT_EQ(e.m_nDetail, 0u);
            EXPECT_EQ(e.m_nThreadId, 0u);
            EXPECT_EQ(e.m_nFilterIndex, 0u);
            EXPECT_EQ(e.m_nTokenSequence, 0u);
            EXPECT_EQ(b.probe.aborts.load(), static_cast<int>(threads));
        }
    }
}

// After a failed run the same pipeline runs cleanly again, with the same filters or new ones: full
// limits, numbering from 0, no stale error. (LeakSanitizer checks that no token is lost on the way.)
TEST(PipelineRunner, RunAfterAnErrorStartsClean) {
    CPipeline pipeline;
    {
        ProbeSource source(100);
        ProbeFilter a(2, false), b(1, true);
        bool fail = true;
        b.onProcess = [&](TestBuffer& x) {
            if (fail && x.index == 10)
                throw CFilterException(0x80000002u);
        };
        pipeline.AddFilter(&source);
        pipeline.AddFilter(&a);
        pipeline.AddFilter(&b);
        EXPECT_EQ(RunExpectingError(pipeline, 4).m_nCode, 0x80000002u);

        fail = false;
        ProbeSource again(20);
        pipeline.RemoveAllFilters();
        EXPECT_FALSE(pipeline.RecordedError().has_value());
        ProbeFilter c(2, false), d(1, true);
        pipeline.AddFilter(&again);
        pipeline.AddFilter(&c);
        pipeline.AddFilter(&d);
        EXPECT_NO_THROW(pipeline.Run(4));
        EXPECT_EQ(d.probe.indexes, Iota(20));
        EXPECT_EQ(c.probe.indexes.size(), 20u);
        EXPECT_EQ(d.probe.aborts.load(), 0);
    }
    pipeline.RemoveAllFilters();
}

TEST(PipelineRunner, ErrorIsKeptOnlyUntilTheNextRun) {
    ProbeSource failing(5);
    failing.onMake = [](uint32_t i) {
        if (i == 0)
            throw CFilterException(0x80000005u);
    };
    CPipeline pipeline;
    pipeline.AddFilter(&failing);
    RunExpectingError(pipeline, 2);
    ASSERT_TRUE(pipeline.RecordedError().has_value());
    failing.onMake = nullptr;
    pipeline.Run(2); // the source goes on from its own position 1
    EXPECT_FALSE(pipeline.RecordedError().has_value());
}

// A parallel source may end the stream on one call while another call still makes a buffer: the ordered
// stage behind it steps over the number that ended the stream instead of waiting for it.
TEST(PipelineRunner, ParallelSourceEndingMidwayDoesNotStallAnOrderedStage) {
    class SplitSource : public CFilter {
    public:
        SplitSource() : CFilter(2, false) {}
        CBuffer* Process(CBuffer*) override {
            const uint32_t call = calls++;
            if (call == 0) {
                // Token 0 ends the stream, but only after token 1 has made its buffer.
                made.wait();
                return nullptr;
            }
            if (call == 1) {
                buffer.index = 1;
                made.open();
                return &buffer;
            }
            return nullptr;
        }
        std::atomic<uint32_t> calls{0};
        Gate made;
        TestBuffer buffer;
    } source;
    ProbeFilter ordered(1, true);
    CPipeline pipeline;
    pipeline.AddFilter(&source);
    pipeline.AddFilter(&ordered);
    pipeline.Run(2);
    EXPECT_EQ(ordered.probe.indexes, std::vector<uint32_t>{1});
}

TEST(PipelineRunner, ProcessChainRunsThePreFilterFirst) {
    class Tag : public CFilter {
    public:
        Tag(uint32_t add, bool endChain, CFilter* pre = nullptr)
            : CFilter(1, true, pre), add_(add), end_(endChain) {}
        CBuffer* Process(CBuffer* in) override {
            if (end_)
                return nullptr;
            static_cast<TestBuffer*>(in)->index = static_cast<TestBuffer*>(in)->index * 10 + add_;
            return in;
        }

    private:
        uint32_t add_;
        bool end_;
    };
    TestBuffer b;
    b.index = 1;
    Tag pre(2, false), main(3, false, &pre);
    EXPECT_EQ(main.ProcessChain(&b), &b);
    EXPECT_EQ(b.index, 123u);

    Tag ending(0, true), guarded(4, false, &ending);
    EXPECT_EQ(guarded.ProcessChain(&b), nullptr);
    EXPECT_EQ(b.index, 123u);
}

TEST(PipelineRunner, BufferStorageIsReallocatedExactly) {
    TestBuffer b;
    EXPECT_EQ(b.m_pData, nullptr);
    ASSERT_TRUE(b.Reallocate(100));
    EXPECT_NE(b.m_pData, nullptr);
    EXPECT_EQ(b.m_nCapacity, 100u);
    ASSERT_TRUE(b.Reallocate(0));
    EXPECT_EQ(b.m_pData, nullptr);
    EXPECT_EQ(b.m_nCapacity, 0u);
    ASSERT_TRUE(b.Reallocate(7));
}

TEST(PipelineRunner, ThreadIdsAreDistinctAndNotZero) {
    const uint32_t mine = CurrentThreadId();
    uint32_t other = 0;
    std::thread([&] { other = CurrentThreadId(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, 0u);
    EXPECT_NE(mine, other);
    EXPECT_EQ(mine, CurrentThreadId());
}

} // namespace
