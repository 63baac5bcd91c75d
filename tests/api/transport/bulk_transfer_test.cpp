/*
 * Runs the bulk transport's writes, reads and pipe resets on a QZ2USB handle against a simulated
 * board, and checks each outcome from the outside. Each test arms per-pipe faults or reset
 * failures on the board and calls BulkWritePipe, BulkReadSdram, ResetPipe or RecoverPipes. It then
 * compares the board's request log, the bytes that reached the pipe sink, the handle's Record()
 * counters and flags, and the debug text held by the capture. The fixture opens the handle once
 * per test and clears the log, so request counts cover only what the test itself sends.
 */
#include "sim_board.h"
#include "transport/bulk_transfer.h"

#include <gtest/gtest.h>

#include <ozm/platform/debug.h>
#include <ozm/platform/error_text.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace ozm::transport;
using ozm::transport::test::pattern;
using ozm::transport::test::TransportTest;
namespace pf = ozm::platform;
namespace sim = ozm::sim;
using Kind = sim::PipeFault::Kind;

// The parameters put times before count, while the aggregate holds bytes, error, count, times, so
// the braces reorder them. Every fault built here carries the general-failure error, which the
// expected messages below print as 31.
sim::PipeFault fault(Kind kind, uint32_t bytes = 0, uint32_t times = 1, uint32_t count = 0) {
    return {kind, bytes, pf::kErrorGenFailure, count, times};
}

class BulkTest : public TransportTest {
protected:
    void SetUp() override {
        // The ASSERT in SetUp stops the test before its body if the simulated device cannot be
        // opened.
        ASSERT_TRUE(usb.Open(kPath, kReadWrite));
        board->clearRequestLog();
    }
    // Counts only pipe-control requests whose input is exactly 8 bytes, the form the tests treat
    // as a reset; each match adds the bool as 1.
    size_t resets() const {
        size_t n = 0;
        for (const auto& r : requests(IOCTL_QZ2USB_PIPE_CONTROL))
            n += r.input.size() == 8;
        return n;
    }

    QZ2USB usb;
    // Collects the debug text written during the test, so expected error lines can be searched
    // with contains().
    pf::DebugCapture capture;
};

// A zero-length write sends no request. Larger writes split into 61440-byte requests with the
// remainder last, e.g. 122881 = 61440 + 61440 + 1. Each request's input is the pipe number as a
// 4-byte little-endian word.
TEST_F(BulkTest, ChunksOf61440) {
    struct Case {
        uint32_t size;
        std::vector<uint32_t> requests;
    };
    const Case cases[] = {
        {0, {}},
        {61440, {61440}},
        {61441, {61440, 1}},
        {122881, {61440, 61440, 1}},
    };
    for (const auto& c : cases) {
        // Clearing the log and the sink per case keeps one case's requests and bytes out of the
        // next case's comparison.
        board->clearRequestLog();
        board->clearPipeSink(2);
        auto data = pattern(c.size);
        EXPECT_TRUE(BulkWritePipe(usb, data.data(), c.size, 2)) << c.size;
        auto writes = requests(IOCTL_QZ2USB_BULK_WRITE);
        ASSERT_EQ(writes.size(), c.requests.size()) << c.size;
        for (size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].outSize, c.requests[i]);
            EXPECT_EQ(writes[i].input, (std::vector<uint8_t>{2, 0, 0, 0}));
        }
        EXPECT_EQ(board->pipeSink(2), data);
    }
}

// The first request fails after 1000 bytes. The transfer asks for the pipe status once, resets the
// pipe once and resends only the remaining 4000 bytes, and one error is counted on pipe 0.
TEST_F(BulkTest, ResumesWherePipeStatusSaysItStopped) {
    board->setPipeFault(0, fault(Kind::FailAfter, 1000));
    auto data = pattern(5000);
    EXPECT_TRUE(BulkWritePipe(usb, data.data(), 5000, 0));
    auto writes = requests(IOCTL_QZ2USB_BULK_WRITE);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].outSize, 4000u);
    auto status = requests(IOCTL_QZ2USB_PIPE_STATUS);
    ASSERT_EQ(status.size(), 1u);
    // The second 4-byte word is the pipe number, 0 here and 1 in the read test below; the first
    // word is 1 in both. The answer is 18 bytes.
    EXPECT_EQ(status[0].input, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(status[0].outSize, 18u);
    EXPECT_EQ(resets(), 1u);
    EXPECT_EQ(board->pipeSink(0), data);
    EXPECT_EQ(usb.Record().m_dwErrorCount[0], 1u);
    std::string system; // the system's text of error 31
    // The expected line is built from the platform's own text for the code, so it matches whatever
    // wording the system gives.
    ASSERT_TRUE(ozm::platform::systemErrorTextA(31, system));
    EXPECT_TRUE(capture.contains(
        "Bulk_Write Error at 1000 Bytes of 5000 (Pipe 0, BytesReturned=1000): 31=0x00001f " + system));
}

TEST_F(BulkTest, FailedRequestOutcomes) {
    // Chooses how the pipe-status request after the failure is answered: with the board's real
    // count, with 6000 bytes, or with a failure.
    enum class Status { Board, Answer6000, Fails };
    struct Case {
        const char* name;
        sim::PipeFault fault;
        Status status;
        bool ok;
        size_t writes;
    };
    const Case cases[] = {
        // The pipe moved the whole chunk, yet the request failed: the chunk does not count, no resend.
        {"whole chunk", fault(Kind::FailAfter, 5000), Status::Board, false, 1},
        // A status above the remaining bytes: nothing advances and the transfer fails.
        {"status above remaining", fault(Kind::FailAfter, 1000), Status::Answer6000, false, 1},
        // Without a status the failed request's own count decides.
        {"no status, count k", fault(Kind::FailAfter, 1000, 1, 1000), Status::Fails, true, 2},
        {"no status, count preset", fault(Kind::FailAfter, 1000, 1, 0xFFFFFFFFu), Status::Fails, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board->clearRequestLog();
        board->clearPipeSink(0);
        board->setPipeFault(0, c.fault);
        // 6000 exceeds the 5000 bytes of the whole transfer.
        if (c.status == Status::Answer6000)
            board->answerPipeStatus(0, 6000, 1);
        if (c.status == Status::Fails)
            board->failPipeStatus(0, pf::kErrorGenFailure, 1);
        auto data = pattern(5000);
        EXPECT_EQ(BulkWritePipe(usb, data.data(), 5000, 0), c.ok);
        EXPECT_EQ(count(IOCTL_QZ2USB_BULK_WRITE), c.writes);
        // The sink is compared only on success, since failed cases leave partial data behind.
        if (c.ok) {
            EXPECT_EQ(board->pipeSink(0), data);
        }
    }
}

TEST_F(BulkTest, ResetFailures) {
    // A removed device: one reset attempt, the pipe is failed and refuses the next transfer.
    board->setPipeFault(0, fault(Kind::FailAfter, 0, sim::kForever));
    board->failPipeResets(0, pf::kErrorDeviceRemoved, 1);
    auto data = pattern(3000);
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 3000, 0));
    EXPECT_EQ(resets(), 1u);
    // The mark stays on the pipe: the second call on pipe 0 sends nothing, as the empty log shows.
    EXPECT_EQ(usb.Record().m_bPipeFailed[0], kPipeDeviceGone);
    EXPECT_EQ(usb.Record().m_dwResetErrorCount[0], 1u);
    EXPECT_EQ(pf::getLastError(), pf::kErrorDeviceRemoved);
    board->clearRequestLog();
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 3000, 0));
    EXPECT_TRUE(board->requestLog().empty());
    // The mark is per pipe; pipe 2 has no fault and transfers normally.
    EXPECT_TRUE(BulkWritePipe(usb, data.data(), 3000, 2)); // other pipes go on

    // Any other error is retried, but only a few times.
    board->clearRequestLog();
    // Resets on pipe 3 fail without end, so the retries stop at kMaxResetAttempts. Each attempt is
    // counted, and the pipe gets a different mark from the removed-device case.
    board->setPipeFault(3, fault(Kind::FailAfter, 0, sim::kForever));
    board->failPipeResets(3, pf::kErrorGenFailure, sim::kForever);
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 3000, 3));
    EXPECT_EQ(resets(), kMaxResetAttempts);
    EXPECT_EQ(usb.Record().m_dwResetErrorCount[3], kMaxResetAttempts);
    EXPECT_TRUE(capture.contains("IOCTL_QZ2USB_PIPE_CONTROL: Status 31L\n"));
    EXPECT_EQ(usb.Record().m_bPipeFailed[3], kPipeResetSpent);

    // A reset error that clears up within the attempts keeps the transfer going.
    board->clearPipeSink(2);
    board->setPipeFault(2, fault(Kind::FailAfter, 100));
    // This is one failure fewer than the limit, so the last allowed reset succeeds. The write then
    // resumes after the first 100 bytes and all 3000 bytes land.
    board->failPipeResets(2, pf::kErrorGenFailure, kMaxResetAttempts - 1);
    EXPECT_TRUE(BulkWritePipe(usb, data.data(), 3000, 2));
    EXPECT_EQ(board->pipeSink(2), data);
}

// A pipe whose reset attempts were all spent is not dead for good: the next transfer, or RecoverPipes, runs
// one fresh (bounded) reset sequence before refusing. Stalled until a reset works, resets failing 3 times.
TEST_F(BulkTest, SpentResetsAreTriedAfreshOncePerTransfer) {
    auto data = pattern(3000);
    // The same scenario runs twice, recovering once through the next transfer and once through
    // RecoverPipes. The pipe is stalled anew each round, so both rounds start from the same state.
    for (bool explicitRecovery : {false, true}) {
        SCOPED_TRACE(explicitRecovery);
        board->clearRequestLog();
        board->clearPipeSink(0);
        board->stallPipe(0);
        board->failPipeResets(0, pf::kErrorGenFailure, sim::kForever);
        EXPECT_FALSE(BulkWritePipe(usb, data.data(), 3000, 0));
        // The first call spends one full bounded reset sequence before failing and leaves the pipe
        // marked failed.
        EXPECT_EQ(resets(), kMaxResetAttempts);
        EXPECT_TRUE(usb.HasFailedPipe());
        // Resets still failing: one fresh sequence per call, then the refusal.
        EXPECT_FALSE(explicitRecovery ? usb.RecoverPipes() : BulkWritePipe(usb, data.data(), 3000, 0));
        EXPECT_EQ(resets(), 2 * kMaxResetAttempts);
        EXPECT_EQ(count(IOCTL_QZ2USB_BULK_WRITE), 1u); // the refused transfer sent nothing
        // The board's resets work again: the next transfer resets once and lands whole.
        board->failPipeResets(0, 0, 0);
        if (explicitRecovery) {
            EXPECT_TRUE(usb.RecoverPipes());
            EXPECT_FALSE(usb.HasFailedPipe());
        }
        EXPECT_TRUE(BulkWritePipe(usb, data.data(), 3000, 0));
        // With explicit recovery the single reset came from RecoverPipes and the transfer needed
        // none; otherwise the transfer ran it itself. Either way there is one reset in total.
        EXPECT_EQ(resets(), 2 * kMaxResetAttempts + 1);
        EXPECT_EQ(board->pipeSink(0), data);
        EXPECT_FALSE(usb.HasFailedPipe());
        // With no failed pipe, RecoverPipes returns true without sending a request, so the reset
        // count stays.
        EXPECT_TRUE(usb.RecoverPipes()); // nothing failed: no request
        EXPECT_EQ(resets(), 2 * kMaxResetAttempts + 1);
    }
}

// ResetPipe adds each attempt to the count it is given and stops for an invalid-function error
// even without a limit. The debug line names both the status and the error.
TEST_F(BulkTest, ResetPipeStatusTexts) {
    uint32_t count = 0;
    board->failPipeResets(1, pf::kErrorInvalidFunction, 1);
    EXPECT_FALSE(usb.ResetPipe(1, &count, kNoLimit));
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(capture.contains(
        "IOCTL_QZ2USB_PIPE_CONTROL: Status 1L (STATUS_INVALID_DEVICE_REQUEST/ERROR_INVALID_FUNCTION)\n"));
    board->clearRequestLog();
    // Pipe 4 is refused before any request is sent; the other tests use pipes 0 to 3.
    EXPECT_FALSE(usb.ResetPipe(4, &count, kNoLimit));
    EXPECT_TRUE(board->requestLog().empty());
    // A finite limit ends the retries when the count reaches it.
    board->failPipeResets(2, pf::kErrorGenFailure, sim::kForever);
    // The count is reset because ResetPipe compares it to the limit: starting at 0 with limit 2
    // gives exactly two attempts. The log was cleared and pipe 4 sent nothing, so resets() sees
    // only those two.
    count = 0;
    EXPECT_FALSE(usb.ResetPipe(2, &count, 2));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(resets(), 2u);
}

// Requests that move nothing, whether they succeed with 0 bytes or fail and get a working reset,
// are sent at most kMaxIdleRequests times before the transfer fails with an error set.
TEST_F(BulkTest, NoProgressIsBounded) {
    struct Case {
        const char* name;
        sim::PipeFault fault;
    };
    for (const Case& c : {Case{"success with 0 bytes", fault(Kind::ZeroSuccess, 0, sim::kForever)},
                          Case{"failure with 0 moved, reset ok", fault(Kind::FailAfter, 0, sim::kForever)}}) {
        SCOPED_TRACE(c.name);
        board->clearRequestLog();
        board->setPipeFault(2, c.fault);
        auto data = pattern(2000);
        EXPECT_FALSE(BulkWritePipe(usb, data.data(), 2000, 2));
        EXPECT_EQ(count(IOCTL_QZ2USB_BULK_WRITE), kMaxIdleRequests);
        EXPECT_NE(pf::getLastError(), 0u);
    }
    // Progress in between starts the count again.
    board->setPipeFault(2, {});
    board->clearPipeSink(2);
    // Before each write request the hook arms the next answer: every fifth moves 10 bytes and the
    // others move none. The 100 bytes therefore take ten progressing requests, with four idle ones
    // between each pair.
    beforeEach(IOCTL_QZ2USB_BULK_WRITE, [this](int n) {
        board->setPipeFault(2, n % 5 == 0 ? fault(Kind::ShortSuccess, 10) : fault(Kind::ZeroSuccess));
    });
    auto data = pattern(100);
    EXPECT_TRUE(BulkWritePipe(usb, data.data(), 100, 2));
    EXPECT_EQ(board->pipeSink(2), data);
}

// A reported count above the request fails the transfer after one request and one counted error,
// for writes and for reads alike.
TEST_F(BulkTest, OverCountFailsWithoutTouchingBeyondTheBuffer) {
    const uint32_t n = 4096;
    // Buffers of exactly n bytes: AddressSanitizer catches any access beyond them.
    auto data = std::make_unique<uint8_t[]>(n);
    std::memset(data.get(), 0x5A, n);
    board->setPipeFault(0, fault(Kind::OverCount, 10));
    EXPECT_FALSE(BulkWritePipe(usb, data.get(), n, 0));
    EXPECT_EQ(count(IOCTL_QZ2USB_BULK_WRITE), 1u);
    EXPECT_EQ(usb.Record().m_dwErrorCount[0], 1u);

    auto source = pattern(2 * n);
    // The board holds twice the buffer's size, so it has data beyond what the read asks for.
    board->pushPipe1(source);
    board->setPipeFault(1, fault(Kind::OverCount, 10));
    auto buffer = std::make_unique<uint8_t[]>(n);
    // 77 is a marker: the failed read must overwrite it with 0 rather than leave it or report the
    // over-count.
    uint32_t got = 77;
    EXPECT_FALSE(BulkReadSdram(usb, buffer.get(), n, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(count(IOCTL_QZ2USB_BULK_READ), 1u);
    EXPECT_EQ(usb.Record().m_dwErrorCount[1], 1u);
}

// Reads keep going through short answers of at most 5000 bytes until the requested total has
// arrived.
TEST_F(BulkTest, ReadCountsShortReadsAlsoOnFailure) {
    auto source = pattern(100000, 13);
    board->setPipeFault(1, fault(Kind::ShortSuccess, 5000, sim::kForever)); // at most 5000 bytes per request
    board->pushPipe1(source);
    std::vector<uint8_t> buffer(100000);
    uint32_t got = 0;
    EXPECT_TRUE(BulkReadSdram(usb, buffer.data(), 100000, &got));
    EXPECT_EQ(got, 100000u);
    EXPECT_EQ(buffer, source);
    // The read request names pipe 1 in its 4-byte input.
    EXPECT_EQ(requests(IOCTL_QZ2USB_BULK_READ).at(0).input, (std::vector<uint8_t>{1, 0, 0, 0}));

    // Data runs out in the second chunk: the count still says what arrived.
    board->pushPipe1(std::span(source).first(70000));
    std::fill(buffer.begin(), buffer.end(), 0);
    board->clearRequestLog();
    // Only 70000 bytes are available, so the first 61440-byte chunk completes. The second chunk of
    // 100000 - 61440 = 38560 bytes stops after 70000 - 61440 = 8560, which is the position in the
    // logged error.
    EXPECT_FALSE(BulkReadSdram(usb, buffer.data(), 100000, &got));
    EXPECT_EQ(got, 70000u);
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + 70000, buffer.begin()));
    // When the board runs dry, the read ends with the semaphore-timeout error, printed as 121 in
    // the log line.
    EXPECT_EQ(pf::getLastError(), pf::kErrorSemTimeout);
    EXPECT_TRUE(
        capture.contains("Bulk_Read Error at 8560 Bytes of 38560 (Pipe 1, BytesReturned=0): 121=0x000079"));
    for (const auto& r : requests(IOCTL_QZ2USB_PIPE_STATUS))
        EXPECT_EQ(r.input, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(BulkTest, ErrorLimitStopsTheChunk) {
    // With a finite error limit, reaching it ends the transfer; an incomplete chunk never counts as written.
    usb.Record().m_dwErrorLimit[0] = 1;
    // A request failing partway through the chunk ends the transfer once the one allowed error is
    // counted, with no resend.
    board->setPipeFault(0, fault(Kind::FailAfter, 1000));
    auto data = pattern(5000);
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 5000, 0));
    EXPECT_EQ(count(IOCTL_QZ2USB_BULK_WRITE), 1u);
    board->clearRequestLog();
    // A short but successful request also counts as an error under the limit, so the transfer
    // stops after its single request.
    board->setPipeFault(0, fault(Kind::ShortSuccess, 1000));
    EXPECT_FALSE(BulkWritePipe(usb, data.data(), 5000, 0));
    EXPECT_EQ(count(IOCTL_QZ2USB_BULK_WRITE), 1u);
    EXPECT_EQ(usb.Record().m_dwErrorCount[0], 1u); // stops at its limit
}

// The Basic revision sends the whole buffer in one request instead of 61440-byte chunks. After a
// failure at 70000 bytes it resends the remaining 30000 in one request.
TEST_F(BulkTest, BasicRevisionSendsTheWholeBuffer) {
    // The fixture's handle is closed and the capture cleared, so only the basic handle's messages
    // are counted.
    usb.Close();
    capture.clear();
    QZ2USB basic(Revision::Basic);
    ASSERT_TRUE(basic.Open(kPath, kReadWrite));
    board->clearRequestLog();
    board->setPipeFault(0, fault(Kind::FailAfter, 70000));
    auto data = pattern(100000);
    EXPECT_TRUE(BulkWritePipe(basic, data.data(), 100000, 0));
    auto writes = requests(IOCTL_QZ2USB_BULK_WRITE);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].outSize, 100000u);
    EXPECT_EQ(writes[1].outSize, 30000u);
    EXPECT_EQ(board->pipeSink(0), data);
    auto texts = capture.texts();
    // Exactly one message comes from opening and transferring: the failure is logged once and the
    // recovery adds no text.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(
        texts[0].starts_with("Bulk_Write Error at 70000 Bytes of 100000 (Pipe 0, BytesReturned=70000)"));
}

// A register poller on a second thread shares the handle while the writer fails and recovers.
TEST_F(BulkTest, TwoThreadsOnOneHandle) {
    ASSERT_TRUE(board->preconfigure(sim::kHighSpeedDesignId));
    auto data = pattern(300000);
    std::atomic<bool> stop{false};
    std::atomic<int> readFailures{0};
    std::thread poller([&] {
        // The poller clears its own last error, so the check at its end shows only what its reads
        // set.
        pf::setLastError(0);
        uint8_t regs[8];
        while (!stop) {
            if (!usb.ReadRegisters(regs, 0, 8))
                ++readFailures;
        }
        EXPECT_EQ(pf::getLastError(), 0u); // the writer's failure below is not this thread's
    });
    // At the third write request pipe 0 starts failing after 500 bytes. The 300000 bytes need five
    // chunks (four of 61440 and one of 54240), so the failure falls inside the transfer.
    atRequest(IOCTL_QZ2USB_BULK_WRITE, 3, [this] { board->setPipeFault(0, fault(Kind::FailAfter, 500)); });
    EXPECT_TRUE(BulkWritePipe(usb, data.data(), static_cast<uint32_t>(data.size()), 0));
    // The transfer succeeds after recovery, yet the writer thread's last error still holds the
    // general failure from the failed request.
    EXPECT_EQ(pf::getLastError(), pf::kErrorGenFailure);
    stop = true;
    poller.join();
    // No register read failed while the writer's pipe was failing and being reset.
    EXPECT_EQ(readFailures, 0);
    EXPECT_EQ(board->pipeSink(0), data);
}

} // namespace
