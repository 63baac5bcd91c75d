/*
 * Tests the transport's bulk write and read loops against a fake board whose request handlers each
 * test scripts. The fixture opens the fake device, clears its request log and captures debug
 * output. Tests then compare the bytes the board collected per pipe, the requests it logged, the
 * per-pipe counters in the handle's record and the logged messages against what each scripted
 * failure should produce.
 */
#include "fake_device.h"
#include "transport/bulk_transfer.h"

#include <gtest/gtest.h>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace ozm::transport;
using ozm::transport::test::FakeBoard;
using ozm::transport::test::FakeBoardScope;
namespace pf = ozm::platform;

constexpr uint32_t kReadWrite = 0xC0000000u;
const wchar_t* const kPath = L"\\\\.\\Qz2Usb-3";

// What the board does with one bulk request of n bytes.
struct Step {
    // Pass returns no result, which leaves the request to the board's default handling. FailAfter
    // accepts `bytes` and then fails with `error` and `count`. Short succeeds with fewer bytes,
    // Zero succeeds with none, and Over accepts everything but reports `bytes` more.
    enum Kind { Pass, FailAfter, Short, Zero, Over } kind = Pass;
    uint32_t bytes = 0;                    // FailAfter/Short: bytes accepted; Over: extra count reported
    uint32_t error = pf::kErrorGenFailure; // FailAfter
    uint32_t count = 0;                    // FailAfter: the returned count
};

// Adding i >> 8 changes each 256-byte block, so a chunk sent at the wrong offset differs from the
// expected bytes.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return v;
}

class BulkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is cleared after opening, so counts in each test see only the requests of its
        // transfers.
        ASSERT_TRUE(usb.Open(kPath, kReadWrite));
        board.clearLog();
    }

    // Scripts the bulk writes: request i (1-based) follows steps[i], the others `rest`.
    void scriptWrites(std::map<int, Step> steps, Step rest = {}) {
        // The counter lives behind a shared pointer, so all copies of the handler count the same
        // requests; the pre-increment makes numbering start at 1.
        auto counter = std::make_shared<int>(0);
        board.on(IOCTL_QZ2USB_BULK_WRITE,
                 [this, steps, rest, counter](const uint8_t* in, uint32_t, uint8_t* out, uint32_t n) {
                     auto it = steps.find(++*counter);
                     Step s = it == steps.end() ? rest : it->second;
                     // The first input byte is the pipe number, sent as a 4-byte value (pipe 2
                     // arrives as {2, 0, 0, 0}).
                     uint32_t pipe = in[0];
                     auto accept = [&](uint32_t k) {
                         // Appends the first k bytes of the outgoing buffer to that pipe's sink
                         // and records k as the pipe's last moved count.
                         board.sink[pipe].insert(board.sink[pipe].end(), out, out + k);
                         board.lastMoved[pipe] = k;
                     };
                     switch (s.kind) {
                     case Step::Pass:
                         return std::optional<pf::IoResult>();
                     case Step::FailAfter:
                         accept(std::min(s.bytes, n));
                         return std::optional(pf::IoResult{false, s.error, s.count});
                     case Step::Short:
                         accept(std::min(s.bytes, n));
                         return std::optional(pf::IoResult{true, 0, std::min(s.bytes, n)});
                     case Step::Zero:
                         accept(0);
                         return std::optional(pf::IoResult{true, 0, 0});
                     case Step::Over:
                         accept(n);
                         // Reports more bytes than were sent. The transfer must reject this case
                         // without reading past its buffer.
                         return std::optional(pf::IoResult{true, 0, n + s.bytes});
                     }
                     return std::optional<pf::IoResult>();
                 });
    }
    void answerPipeStatus(std::optional<uint32_t> value) {
        board.on(IOCTL_QZ2USB_PIPE_STATUS, [value](const uint8_t*, uint32_t, uint8_t* out, uint32_t) {
            if (!value)
                return std::optional(pf::IoResult{false, pf::kErrorGenFailure, 0});
            // Only the first four bytes carry the scripted value; nullopt makes the status request
            // fail.
            std::memcpy(out, &*value, 4);
            return std::optional(pf::IoResult{true, 0, 18});
        });
    }
    void failResets(uint32_t error) {
        board.on(IOCTL_QZ2USB_PIPE_CONTROL, [error](const uint8_t*, uint32_t inSize, uint8_t*, uint32_t) {
            // Only pipe-control requests with input fail; one without input falls through to the
            // board's default handling.
            return inSize ? std::optional(pf::IoResult{false, error, 0}) : std::nullopt;
        });
    }
    size_t resets() const {
        size_t n = 0;
        // Only 8-byte pipe-control inputs count as resets.
        for (const auto& r : board.requests(IOCTL_QZ2USB_PIPE_CONTROL))
            n += r.input.size() == 8;
        return n;
    }

    pf::VirtualClock clock;
    // Declaration order matters here: the clock exists before scopedClock installs it, and scope
    // exists before board binds to its board.
    pf::ScopedClock scopedClock{clock};
    FakeBoardScope scope;
    FakeBoard& board = *scope.board;
    QZ2USB usb;
    pf::DebugCapture capture;
};

TEST_F(BulkTest, ChunksOf61440) {
    struct Case {
        uint32_t size;
        std::vector<uint32_t> requests;
    };
    // 61441 is one full 61440-byte chunk plus a 1-byte chunk; 122881 is two full chunks plus one
    // byte. Zero bytes send no request and still succeed.
    const Case cases[] = {
        {0, {}},
        {61440, {61440}},
        {61441, {61440, 1}},
        {122881, {61440, 61440, 1}},
    };
    for (const auto& c : cases) {
        board.clearLog();
        board.sink[2].clear();
        auto data = pattern(c.size);
        EXPECT_TRUE(BulkWritePipe(usb, data.data(), c.size, 2)) << c.size;
        auto writes = board.requests(IOCTL_QZ2USB_BULK_WRITE);
        ASSERT_EQ(writes.size(), c.requests.size()) << c.size;
        for (size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].outSize, c.requests[i]);
            EXPECT_EQ(writes[i].input, (std::vector<uint8_t>{2, 0, 0, 0}));
        }
        EXPECT_EQ(board.sink[2], data);
    }
}

TEST_F(BulkTest, ResumesWherePipeStatusSaysItStopped) {
    // The first write accepts 1000 of 5000 bytes and fails. After one status request and one
    // reset, the second write sends only the remaining 4000.
    scriptWrites({{1, {Step::FailAfter, 1000}}});
    auto data = pattern(5000);
    EXPECT_TRUE(BulkWritePipe(usb, data.data(), 5000, 0));
    auto writes = board.requests(IOCTL_QZ2USB_BULK_WRITE);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].outSize, 4000u);
    EXPECT_EQ(board.count(IOCTL_QZ2USB_PIPE_STATUS), 1u);
    // The last four bytes carry the pipe number, as the read test with pipe 1 shows.
    EXPECT_EQ(board.requests(IOCTL_QZ2USB_PIPE_STATUS)[0].input,
              (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(resets(), 1u);
    EXPECT_EQ(board.sink[0], data);
    EXPECT_EQ(usb.Record().m_dwErrorCount[0], 1u);
    EXPECT_TRUE(
        capture.contains("Bulk_Write Error at 1000 Bytes of 5000 (Pipe 0, BytesReturned=1000): 31=0x00001f"));
}

TEST_F(BulkTest, FailedRequestOutcomes) {
    struct Case {
        const char* name;
        Step step;
        std::optional<uint32_t> status; // nullopt: the status request fails; unset fields use the sink
        bool statusFromBoard;
        bool ok;
        size_t writes;
    };
    const Case cases[] = {
        // The pipe moved the whole chunk, yet the request failed: the chunk does not count.
        {"whole chunk", {Step::FailAfter, 5000}, {}, true, false, 1},
        // A status above the remaining bytes: nothing advances and the transfer fails.
        {"status above remaining", {Step::FailAfter, 1000}, 6000u, false, false, 1},
        // Without a status the failed request's own count decides.
        {"no status, count k",
         {Step::FailAfter, 1000, pf::kErrorGenFailure, 1000},
         std::nullopt,
         false,
         true,
         2},
        {"no status, count preset",
         {Step::FailAfter, 1000, pf::kErrorGenFailure, 0xFFFFFFFFu},
         std::nullopt,
         false,
         false,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board.clearLog();
        board.sink[0].clear();
        scriptWrites({{1, c.step}});
        // Clears any status handler a previous case scripted.
        if (c.statusFromBoard)
            board.on(IOCTL_QZ2USB_PIPE_STATUS, nullptr);
        else
            answerPipeStatus(c.status);
        auto data = pattern(5000);
        EXPECT_EQ(BulkWritePipe(usb, data.data(), 5000, 0), c.ok);
        EXPECT_EQ(board.count(IOCTL_QZ2USB_BULK_WRITE), c.writes);
        if (c.ok) {
            EXPECT_EQ(board.sink[0], data);
        }
    }
}

TEST_F(BulkTest, ResetFailures) {
    // A removed device: one reset attempt, the pipe is failed and refuses the next transfer.
    scriptWrites({}, {Step::FailAfter, 0, pf::kErrorGenFailure, 0});
    failResets(pf::kErrorDeviceRemoved);
    auto data = pattern(3000);
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 3000, 0));
    EXPECT_EQ(resets(), 1u);
    // The pipe is marked failed, so the next transfer on pipe 0 sends no request at all.
    EXPECT_EQ(usb.Record().m_bPipeFailed[0], 1);
    EXPECT_EQ(usb.Record().m_dwResetErrorCount[0], 1u);
    EXPECT_EQ(pf::getLastError(), pf::kErrorDeviceRemoved);
    board.clearLog();
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 3000, 0));
    EXPECT_TRUE(board.allRequests().empty());
    // Writes go back to the board's default handling; pipe 2 succeeds because the failed mark
    // belongs to pipe 0 only.
    board.on(IOCTL_QZ2USB_BULK_WRITE, nullptr);
    EXPECT_TRUE(BulkWritePipe(usb, data.data(), 3000, 2)); // other pipes go on
    // Only the first write on pipe 3 fails. Resets then fail with a general error until
    // kMaxResetAttempts is reached.
    scriptWrites({{1, {Step::FailAfter, 0}}});

    // Any other error is retried, but only a few times.
    board.clearLog();
    failResets(pf::kErrorGenFailure);
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 3000, 3));
    EXPECT_EQ(resets(), kMaxResetAttempts);
    EXPECT_EQ(usb.Record().m_dwResetErrorCount[3], kMaxResetAttempts);
    EXPECT_TRUE(capture.contains("IOCTL_QZ2USB_PIPE_CONTROL: Status 31L\n"));
}

TEST_F(BulkTest, ResetErrorOneNamesTheStatus) {
    uint32_t count = 0;
    failResets(pf::kErrorInvalidFunction);
    // The count reports this call's attempts, not a running total: the second call also leaves 1.
    // One attempt is made even without a limit.
    EXPECT_FALSE(usb.ResetPipe(1, &count, kNoLimit));
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(capture.contains(
        "IOCTL_QZ2USB_PIPE_CONTROL: Status 1L (STATUS_INVALID_DEVICE_REQUEST/ERROR_INVALID_FUNCTION)\n"));
    EXPECT_FALSE(usb.ResetPipe(4, &count, kNoLimit));
    EXPECT_EQ(count, 1u);
}

TEST_F(BulkTest, NoProgressIsBounded) {
    struct Case {
        const char* name;
        Step step;
    };
    for (const Case c : {Case{"success with 0 bytes", {Step::Zero}},
                         Case{"failure with 0 moved, reset ok", {Step::FailAfter, 0}}}) {
        SCOPED_TRACE(c.name);
        board.clearLog();
        // The first write moves 100 bytes. After that, every write makes no progress, so the
        // transfer stops after 1 + kMaxIdleRequests writes.
        scriptWrites({{1, {Step::Short, 100}}}, c.step);
        auto data = pattern(2000);
        EXPECT_FALSE(BulkWritePipe(usb, data.data(), 2000, 2));
        EXPECT_EQ(board.count(IOCTL_QZ2USB_BULK_WRITE), 1 + kMaxIdleRequests);
        EXPECT_NE(pf::getLastError(), 0u);
    }
    // Progress in between starts the count again.
    board.clearLog();
    board.sink[2].clear();
    std::map<int, Step> steps;
    for (int i = 1; i <= 20; ++i)
        steps[i] = (i % 5 == 0) ? Step{Step::Short, 10} : Step{Step::Zero};
    scriptWrites(steps);
    auto data = pattern(1000);
    EXPECT_TRUE(BulkWritePipe(usb, data.data(), 1000, 2));
    EXPECT_EQ(board.sink[2], data);
}

TEST_F(BulkTest, OverCountFailsWithoutTouchingBeyondTheBuffer) {
    const uint32_t n = 4096;
    {
        // Every write accepts all 4096 bytes but reports 4106.
        scriptWrites({}, {Step::Over, 10});
        auto data = std::make_unique<uint8_t[]>(n); // exactly n: ASan catches a read beyond
        std::memset(data.get(), 0x5A, n);
        EXPECT_FALSE(BulkWritePipe(usb, data.get(), n, 0));
        EXPECT_EQ(board.count(IOCTL_QZ2USB_BULK_WRITE), 1u);
        EXPECT_EQ(usb.Record().m_dwErrorCount[0], 1u);
    }
    {
        board.on(IOCTL_QZ2USB_BULK_READ, [](const uint8_t*, uint32_t, uint8_t* out, uint32_t size) {
            std::memset(out, 0xA5, size);
            // The read reports 10 bytes more than it asked for. The count must end at 0, and the
            // error is charged to pipe 1.
            return std::optional(pf::IoResult{true, 0, size + 10});
        });
        auto buffer = std::make_unique<uint8_t[]>(n);
        // A preset of 77 shows that the count is overwritten, not left alone.
        uint32_t count = 77;
        EXPECT_FALSE(BulkReadSdram(usb, buffer.get(), n, &count));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(board.count(IOCTL_QZ2USB_BULK_READ), 1u);
        EXPECT_EQ(usb.Record().m_dwErrorCount[1], 1u);
    }
}

TEST_F(BulkTest, ReadCountsShortReadsAlsoOnFailure) {
    // The board answers at most 5000 bytes per request.
    auto source = pattern(100000);
    auto fill = [&](size_t n) { board.pipe1.assign(source.begin(), source.begin() + n); };
    board.on(IOCTL_QZ2USB_BULK_READ, [this](const uint8_t*, uint32_t, uint8_t* out, uint32_t size) {
        if (board.pipe1.empty()) {
            board.lastMoved[1] = 0;
            return std::optional(pf::IoResult{false, pf::kErrorSemTimeout, 0});
        }
        // At most 5000 bytes per request, so each chunk needs several requests.
        uint32_t k = std::min<uint32_t>({size, 5000u, static_cast<uint32_t>(board.pipe1.size())});
        for (uint32_t i = 0; i < k; ++i) {
            out[i] = board.pipe1.front();
            board.pipe1.pop_front();
        }
        board.lastMoved[1] = k;
        return std::optional(pf::IoResult{true, 0, k});
    });

    fill(100000);
    std::vector<uint8_t> buffer(100000);
    uint32_t count = 0;
    EXPECT_TRUE(BulkReadSdram(usb, buffer.data(), 100000, &count));
    EXPECT_EQ(count, 100000u);
    EXPECT_EQ(buffer, source);

    // Data runs out in the second chunk: the count still says what arrived.
    fill(70000);
    std::fill(buffer.begin(), buffer.end(), 0);
    board.clearLog();
    EXPECT_FALSE(BulkReadSdram(usb, buffer.data(), 100000, &count));
    EXPECT_EQ(count, 70000u);
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + 70000, buffer.begin()));
    EXPECT_EQ(pf::getLastError(), pf::kErrorSemTimeout);
    EXPECT_TRUE(
        capture.contains("Bulk_Read Error at 8560 Bytes of 38560 (Pipe 1, BytesReturned=0): 121=0x000079"));
    for (const auto& r : board.requests(IOCTL_QZ2USB_PIPE_STATUS))
        EXPECT_EQ(r.input, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(BulkTest, ErrorLimitStopsTheChunk) {
    // With a finite error limit, reaching it ends the transfer; an incomplete chunk never counts as written.
    usb.Record().m_dwErrorLimit[0] = 1;
    scriptWrites({{1, {Step::FailAfter, 1000}}});
    auto data = pattern(5000);
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 5000, 0));
    EXPECT_EQ(board.count(IOCTL_QZ2USB_BULK_WRITE), 1u);
    board.clearLog();
    // A successful but short write also counts as an error and ends the transfer at the limit.
    scriptWrites({{1, {Step::Short, 1000}}});
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 5000, 0));
    EXPECT_EQ(board.count(IOCTL_QZ2USB_BULK_WRITE), 1u);
    EXPECT_EQ(usb.Record().m_dwErrorCount[0], 1u); // stops at its limit
}

TEST_F(BulkTest, BasicRevisionSendsOneRequestWithNarrowTexts) {
    // The basic revision does not split into chunks. The whole 100000 bytes go in one request, and
    // after the failure at 70000 the remaining 30000 go in one more.
    QZ2USB basic(Revision::Basic);
    usb.Close();
    ASSERT_TRUE(basic.Open(kPath, kReadWrite));
    board.clearLog();
    scriptWrites({{1, {Step::FailAfter, 70000}}});
    auto data = pattern(100000);
    EXPECT_TRUE(BulkWritePipe(basic, data.data(), 100000, 0));
    auto writes = board.requests(IOCTL_QZ2USB_BULK_WRITE);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].outSize, 100000u);
    EXPECT_EQ(writes[1].outSize, 30000u);
    EXPECT_EQ(board.sink[0], data);
    EXPECT_TRUE(capture.contains("Bulk_Write Error at 70000 Bytes of 100000 (Pipe 0, BytesReturned=70000)"));
}

TEST_F(BulkTest, TwoThreadsOnOneHandle) {
    auto data = pattern(300000);
    std::atomic<bool> stop{false};
    std::atomic<int> readFailures{0};
    // Reads registers on a second thread while the main thread writes through the same handle. The
    // last error must stay per thread.
    std::thread poller([&] {
        pf::setLastError(0);
        uint8_t regs[8];
        while (!stop) {
            if (!usb.ReadRegisters(regs, 0, 8))
                ++readFailures;
        }
        EXPECT_EQ(pf::getLastError(), 0u); // the writer's failure below is not this thread's
    });
    // The third write fails after 500 bytes. The transfer still succeeds, but the writer's last
    // error keeps the general failure.
    scriptWrites({{3, {Step::FailAfter, 500}}});
    EXPECT_TRUE(BulkWritePipe(usb, data.data(), static_cast<uint32_t>(data.size()), 0));
    EXPECT_EQ(pf::getLastError(), pf::kErrorGenFailure);
    stop = true;
    poller.join();
    EXPECT_EQ(readFailures, 0);
    EXPECT_EQ(board.sink[0], data);
}

} // namespace
