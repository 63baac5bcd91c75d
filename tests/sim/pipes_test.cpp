// Pipes: sinks, the pipe-1 source, PIPE_STATUS counts and the fault knobs.
#include "sim_fixture.h"

#include <ozm/sim/sdram_model.h>

namespace ozm::sim::test {
namespace {

class Pipes : public SimFixture {
protected:
    std::vector<uint8_t> data(size_t n, uint8_t seed = 1) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = uint8_t(seed + i * 13);
        return v;
    }
    // BULK_WRITE: the data travels in the output buffer.
    Reply bulkWrite(uint32_t pipe, std::vector<uint8_t> bytes) {
        Reply r;
        const In in = In().u32(pipe);
        platform::setLastError(kUntouched);
        r.ok = platform::deviceIoControl(handle(), request::kBulkWrite, in.get().data(), 4,
                                         bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()),
                                         &r.returned);
        r.error = platform::getLastError();
        return r;
    }
    uint32_t status(uint32_t pipe) {
        Reply r = send(request::kPipeStatus, In().u32(1).u32(pipe), 18);
        EXPECT_TRUE(r.ok);
        return le32(r.out);
    }
    bool reset(uint32_t pipe) { return send(request::kPipeControl, In().u32(pipe).u32(0)).ok; }
};

TEST_F(Pipes, SinksKeepTheStreamOfEachPipe) {
    const auto a = data(1000, 1), b = data(77, 2), c = data(5, 3);
    ASSERT_TRUE(bulkWrite(0, a).ok);
    ASSERT_TRUE(bulkWrite(2, b).ok);
    ASSERT_TRUE(bulkWrite(0, c).ok);
    ASSERT_TRUE(bulkWrite(3, {}).ok);
    auto ac = a;
    ac.insert(ac.end(), c.begin(), c.end());
    EXPECT_EQ(board->pipeSink(0), ac);
    EXPECT_EQ(board->pipeSink(2), b);
    EXPECT_TRUE(board->pipeSink(3).empty());
    EXPECT_EQ(status(0), 5u);
    EXPECT_EQ(status(2), 77u);
    EXPECT_EQ(status(3), 0u);
}

// Each knob on a write of 1000 bytes: outcome, returned count, bytes in the sink, PIPE_STATUS.
TEST_F(Pipes, WriteFaultKnobs) {
    struct Case {
        const char* name;
        PipeFault fault;
        bool ok;
        uint32_t error, returned, accepted;
    } cases[] = {
        {"fail after 300, count k", {PipeFault::Kind::FailAfter, 300, 31, 300, 1}, false, 31, 300, 300},
        {"fail after 300, count 0", {PipeFault::Kind::FailAfter, 300, 121, 0, 1}, false, 121, 0, 300},
        {"fail after 300, count all ones",
         {PipeFault::Kind::FailAfter, 300, 31, 0xFFFFFFFF, 1},
         false,
         31,
         0xFFFFFFFF,
         300},
        {"fail after more than sent", {PipeFault::Kind::FailAfter, 5000, 31, 0, 1}, false, 31, 0, 1000},
        {"short success", {PipeFault::Kind::ShortSuccess, 400, 0, 0, 1}, true, 0, 400, 400},
        {"zero success", {PipeFault::Kind::ZeroSuccess, 0, 0, 0, 1}, true, 0, 0, 0},
        {"over-count", {PipeFault::Kind::OverCount, 10, 0, 0, 1}, true, 0, 1010, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board->clearPipeSink(0);
        board->setPipeFault(0, c.fault);
        const auto bytes = data(1000);
        Reply r = bulkWrite(0, bytes);
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error, c.error);
        }
        EXPECT_EQ(r.returned, c.returned);
        EXPECT_EQ(board->pipeSink(0), std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.accepted));
        EXPECT_EQ(status(0), c.accepted);
        // The knob was for one request only.
        Reply next = bulkWrite(0, data(10));
        EXPECT_TRUE(next.ok);
        EXPECT_EQ(next.returned, 10u);
    }
}

TEST_F(Pipes, KnobsForSeveralRequestsOrPermanently) {
    board->setPipeFault(2, {PipeFault::Kind::ZeroSuccess, 0, 0, 0, 3});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bulkWrite(2, data(8)).returned, 0u);
    EXPECT_EQ(bulkWrite(2, data(8)).returned, 8u);

    board->setPipeFault(2, {PipeFault::Kind::ShortSuccess, 1, 0, 0, kForever});
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(bulkWrite(2, data(8)).returned, 1u);
    // Other pipes are not affected.
    EXPECT_EQ(bulkWrite(0, data(8)).returned, 8u);
}

TEST_F(Pipes, KnobCanWaitForALaterRequest) {
    PipeFault fault{PipeFault::Kind::FailAfter, 1000, platform::kErrorGenFailure, 1000, 1};
    fault.skip = 1;
    board->setPipeFault(0, fault);
    EXPECT_TRUE(bulkWrite(0, data(61440)).ok);
    Reply second = bulkWrite(0, data(61440));
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.returned, 1000u);
    EXPECT_EQ(status(0), 1000u);
    EXPECT_TRUE(bulkWrite(0, data(60440)).ok);
    EXPECT_EQ(board->pipeSink(0).size(), 61440u + 1000u + 60440u);
}

TEST_F(Pipes, RecordingLimitsBoundTheLogAndTheSinks) {
    board->setRecordingLimits(3, 25);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(bulkWrite(0, data(10)).ok);
    EXPECT_EQ(status(0), 10u); // the third write moved all its bytes, though only 5 were recorded
    EXPECT_EQ(board->pipeSink(0).size(), 25u);
    const auto log = board->requestLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.back().code, request::kPipeStatus);
    EXPECT_EQ(log.front().code, request::kBulkWrite);
}

TEST_F(Pipes, StallLastsUntilAPipeReset) {
    ASSERT_TRUE(bulkWrite(0, data(20)).ok);
    board->stallPipe(0, platform::kErrorGenFailure);
    for (int i = 0; i < 3; ++i) {
        Reply r = bulkWrite(0, data(20));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, platform::kErrorGenFailure);
        EXPECT_EQ(r.returned, 0u);
    }
    EXPECT_EQ(status(0), 0u);
    EXPECT_TRUE(board->pipeStalled(0));
    EXPECT_TRUE(reset(2)); // another pipe's reset does not help
    EXPECT_FALSE(bulkWrite(0, data(20)).ok);
    EXPECT_TRUE(reset(0));
    EXPECT_TRUE(bulkWrite(0, data(20)).ok);
    EXPECT_EQ(board->pipeSink(0).size(), 40u);
}

TEST_F(Pipes, ResetFailuresCountDown) {
    board->stallPipe(0);
    board->failPipeResets(0, platform::kErrorDeviceRemoved, 2);
    for (int i = 0; i < 2; ++i) {
        Reply r = send(request::kPipeControl, In().u32(0).u32(0));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, platform::kErrorDeviceRemoved);
    }
    EXPECT_TRUE(board->pipeStalled(0)); // a failed reset clears nothing
    EXPECT_TRUE(reset(0));
    EXPECT_FALSE(board->pipeStalled(0));
}

TEST_F(Pipes, StatusKnobs) {
    ASSERT_TRUE(bulkWrite(0, data(100)).ok);
    board->answerPipeStatus(0, 7, 1);
    EXPECT_EQ(status(0), 7u);
    EXPECT_EQ(status(0), 100u);
    board->failPipeStatus(0, platform::kErrorGenFailure, 2);
    EXPECT_EQ(send(request::kPipeStatus, In().u32(1).u32(0), 18).error, platform::kErrorGenFailure);
    EXPECT_FALSE(send(request::kPipeStatus, In().u32(1).u32(0), 18).ok);
    EXPECT_EQ(status(0), 100u);
}

TEST_F(Pipes, InjectedBulkFailureMovesNothing) {
    ASSERT_TRUE(bulkWrite(0, data(100)).ok);
    board->failRequests(request::kBulkWrite, 1, platform::kErrorGenFailure, 0xFFFFFFFF);
    Reply r = bulkWrite(0, data(50));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.returned, 0xFFFFFFFFu);
    EXPECT_EQ(status(0), 0u);
    EXPECT_EQ(board->pipeSink(0).size(), 100u);
}

TEST_F(Pipes, Pipe1SourceWithReadKnobs) {
    const auto source = data(300, 9);
    board->pushPipe1(source);
    std::vector<uint8_t> got;
    auto read = [&](uint32_t size) {
        Reply r = send(request::kBulkRead, In().u32(1), size);
        got.insert(got.end(), r.out.begin(), r.out.begin() + std::min(r.returned, size));
        return r;
    };
    EXPECT_EQ(read(100).returned, 100u);
    board->setPipeFault(1, {PipeFault::Kind::ShortSuccess, 30, 0, 0, 1});
    EXPECT_EQ(read(100).returned, 30u);
    board->setPipeFault(1, {PipeFault::Kind::FailAfter, 20, platform::kErrorGenFailure, 20, 1});
    Reply failed = read(100);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.returned, 20u);
    EXPECT_EQ(status(1), 20u);
    board->setPipeFault(1, {PipeFault::Kind::OverCount, 10, 0, 0, 1});
    Reply over = read(100);
    EXPECT_TRUE(over.ok);
    EXPECT_EQ(over.returned, 110u);
    EXPECT_EQ(status(1), 100u);
    EXPECT_EQ(read(100).returned, 50u);
    EXPECT_EQ(got, source);
    Reply empty = read(100);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, platform::kErrorSemTimeout);
    EXPECT_EQ(empty.returned, 0u);
    EXPECT_EQ(status(1), 0u);
}

// Pipe 1 queues staged bytes and SDRAM ranges; a range is read out of the model as the host drains it, in
// reads that cross from one part to the next, end inside one, or are cut short by a knob.
TEST_F(Pipes, Pipe1DeliversStagedBytesAndSdramRangesInOrder) {
    auto sdram = std::make_shared<SdramModel>();
    const auto stored = data(200, 4);
    ASSERT_TRUE(sdram->write(3, stored.data(), stored.size()));
    const auto first = data(50, 7), last = data(30, 8);
    board->pushPipe1(first);
    board->locked([&] {
        board->pushPipe1SdramLocked(sdram, 3 * kSdramUnitBytes + 10, 150); // inside what was written
        board->pushPipe1SdramLocked(sdram, 9 * kSdramUnitBytes, 40);       // never written: zeros
        board->pushPipe1SdramLocked(sdram, 0, 0);                          // nothing
        // outside a module that has shrunk since: zeros, never stale or uninitialised bytes
        board->pushPipe1SdramLocked(std::make_shared<SdramModel>(2), 3 * kSdramUnitBytes, 20);
        return 0;
    });
    board->pushPipe1(last);
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), stored.begin() + 10, stored.begin() + 160);
    expected.insert(expected.end(), 40 + 20, 0);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(board->pipe1Pending(), expected.size());

    std::vector<uint8_t> got;
    auto read = [&](uint32_t size) {
        Reply r = send(request::kBulkRead, In().u32(1), size);
        got.insert(got.end(), r.out.begin(), r.out.begin() + std::min(r.returned, size));
        return r.returned;
    };
    EXPECT_EQ(read(70), 70u); // staged bytes and the start of the first range
    board->setPipeFault(1, {PipeFault::Kind::ShortSuccess, 25, 0, 0, 1});
    EXPECT_EQ(read(100), 25u);
    EXPECT_EQ(read(120), 120u); // the rest of the first range and into the zeros
    EXPECT_EQ(read(1000), 75u);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(board->pipe1Pending(), 0u);
}

// The link model adds bytes / rate per bulk request and its fixed time per other request to the wire total
// (accounting only here: a sleeping model would wait on the real clock). Off, it counts nothing.
TEST_F(Pipes, LinkModelAccountsWireTime) {
    ASSERT_TRUE(bulkWrite(0, data(1000)).ok);
    EXPECT_EQ(board->linkWireNs(), 0u);

    LinkModel model;
    model.bytesPerSecond = 1'000'000;
    model.controlRequestNs = 250'000;
    model.sleeps = false;
    board->setLinkModel(model);
    ASSERT_TRUE(bulkWrite(0, data(1000)).ok); // 1 ms
    EXPECT_EQ(board->linkWireNs(), 1'000'000u);
    status(0); // a control request: 250 us
    EXPECT_EQ(board->linkWireNs(), 1'250'000u);
    board->setPipeFault(0, {PipeFault::Kind::FailAfter, 300, 31, 300, 1});
    EXPECT_FALSE(bulkWrite(0, data(1000)).ok); // what the failed request moved: 300 bytes
    EXPECT_EQ(board->linkWireNs(), 1'550'000u);

    board->clearLinkWire();
    EXPECT_EQ(board->linkWireNs(), 0u);
    board->setLinkModel({});
    ASSERT_TRUE(bulkWrite(0, data(1000)).ok);
    EXPECT_EQ(board->linkWireNs(), 0u);
}

} // namespace
} // namespace ozm::sim::test
