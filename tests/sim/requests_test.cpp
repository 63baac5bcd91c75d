// Every request of the pipe driver: its success answer and its error answers.
#include "sim_fixture.h"

#include <functional>
#include <string>

namespace ozm::sim::test {
namespace {

using platform::kErrorGenFailure;
using platform::kErrorInvalidParameter;

// Describes one row of the table. setup runs on a freshly plugged board before it is opened, then
// the request is sent with in as input and an output buffer of outSize bytes. On success the last
// error must still be untouched; on failure it must equal error.
struct RequestCase {
    const char* name;
    std::function<void(Board&)> setup;
    uint32_t code;
    std::vector<uint8_t> in;
    // Several rows pass one byte less than the request needs, for example 7 for the 8-byte
    // DriverVersion answer or 17 for the 18-byte identity, to get kInvalidBufferSize.
    uint32_t outSize;
    bool ok;
    uint32_t error;    // expected last error on failure
    uint32_t returned; // expected count
    std::vector<uint8_t> out = {}; // expected output prefix
};

// Reads the board's current facts, lets the caller change one field of the copy, and stores the
// whole copy back, so every other fact keeps its value.
void facts(Board& b, const std::function<void(DriverFacts&)>& change) {
    DriverFacts f = b.driverFacts();
    change(f);
    b.setDriverFacts(f);
}

// none leaves the board as plugged. configured preloads the high-speed design, so register
// requests are served and CheckDone answers 0 instead of 1.
const auto none = [](Board&) {};
const auto configured = [](Board& b) { b.preconfigure(kHighSpeedDesignId); };
// Pads the text with zeros to exactly 18 bytes, stopping at 18 if it is longer. For example,
// "sn_4_2_c350" is 11 characters followed by 7 zeros, which matches the full 18-byte identity
// answer.
std::vector<uint8_t> text18(const char* s) {
    std::vector<uint8_t> v(18, 0);
    for (size_t i = 0; s[i] && i < 18; ++i)
        v[i] = uint8_t(s[i]);
    return v;
}

// Test names and failure messages show the case's name instead of its bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

// Runs each RequestCase from kCases as its own test on top of the simulator fixture.
class Requests : public SimFixture, public testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, Answer) {
    const RequestCase& c = GetParam();
    // A fresh board for every case, so no case sees another's state.
    auto b = driver->plug(1);
    ASSERT_NE(b, nullptr);
    c.setup(*b);
    platform::Handle h = open(1);
    ASSERT_NE(h, platform::kInvalidHandle);
    // The request uses the handle just opened on board 1, so it reaches the board that setup
    // prepared.
    Reply r = io(h, c.code, c.in, c.outSize);
    EXPECT_EQ(r.ok, c.ok);
    if (!c.ok) {
        EXPECT_EQ(r.error, c.error) << std::hex << r.error;
    } else {
        // A successful request must leave the sentinel in the last error.
        EXPECT_EQ(r.error, kUntouched);
    }
    // The count is checked even on failure. InjectedFailureWithCount expects 7 alongside its
    // error, while most failures expect 0.
    EXPECT_EQ(r.returned, c.returned);
    // This keeps the prefix comparison from reading past the end of the returned output.
    ASSERT_GE(r.out.size(), c.out.size());
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.begin() + c.out.size()), c.out);
}

using namespace request;
using namespace status;

// Rows are grouped by request: the plain answer first, then buffer-size, selector and pin checks,
// then knobs set through setup. For example, PipeStatusKnobAnswers injects 0x01020304, which shows
// up little-endian as {4, 3, 2, 1} at the start of the 18-byte status. BulkReadUpToBuffer shows
// that a 2-byte buffer takes only 2 of the 3 queued bytes.
const RequestCase kCases[] = {
    {"DriverVersion", none, kDriverVersion, {}, 8, true, 0, 8, {6, 0, 1, 0, 0, 0, 3, 0}},
    {"DriverVersionShortOutput", none, kDriverVersion, {}, 7, false, kInvalidBufferSize, 0},
    {"DriverVersionKnobFails", [](Board& b) { facts(b, [](DriverFacts& f) { f.driverVersionFails = true; }); },
     kDriverVersion, {}, 8, false, kUnknownRequest, 0},

    {"BeginWithOutput", none, kFpgaBeginConfig, {}, 1, true, 0, 1, {0}},
    {"BeginWithoutOutput", none, kFpgaBeginConfig, {}, 0, true, 0, 0},
    {"BeginWithInput", none, kFpgaBeginConfig, {1, 0, 0, 0}, 1, false, kInvalidBufferSize, 0},
    {"BeginOutputFormRejected", [](Board& b) { facts(b, [](DriverFacts& f) { f.fpgaOutputForms = false; }); },
     kFpgaBeginConfig, {}, 1, false, kInvalidBufferSize, 0},
    {"BeginNoOutputFormStillWorks", [](Board& b) { facts(b, [](DriverFacts& f) { f.fpgaOutputForms = false; }); },
     kFpgaBeginConfig, {}, 0, true, 0, 0},
    {"BeginFailsClearing", [](Board& b) { b.setBeginFails(kFpgaClearTimeout); }, kFpgaBeginConfig, {}, 1, false,
     kFpgaClearTimeout, 0},
    {"BeginFailsInit", [](Board& b) { b.setBeginFails(kFpgaInitStatus); }, kFpgaBeginConfig, {}, 0, false,
     kFpgaInitStatus, 0},

    {"CheckDoneLowWithOutput", none, kFpgaCheckDone, {}, 1, true, 0, 1, {1}},
    {"CheckDoneLowWithoutOutput", none, kFpgaCheckDone, {}, 0, false, kFpgaDoneStatus, 0},
    {"CheckDoneHighWithOutput", configured, kFpgaCheckDone, {}, 1, true, 0, 1, {0}},
    {"CheckDoneHighWithoutOutput", configured, kFpgaCheckDone, {}, 0, true, 0, 0},
    {"CheckDoneOutputFormRejected", [](Board& b) { facts(b, [](DriverFacts& f) { f.fpgaOutputForms = false; }); },
     kFpgaCheckDone, {}, 1, false, kInvalidBufferSize, 0},

    {"FpgaWriteWithoutBegin", none, kFpgaWrite, In().u32(2).u8(1).u8(2), 0, false, kFpgaInitStatus, 0},
    {"FpgaWriteLengthAboveData", none, kFpgaWrite, In().u32(3).u8(1).u8(2), 0, false, kInvalidBufferSize, 0},
    {"FpgaWriteLengthBelowData", none, kFpgaWrite, In().u32(1).u8(1).u8(2), 0, false, kInvalidBufferSize, 0},
    {"FpgaWriteNoLength", none, kFpgaWrite, {1, 2}, 0, false, kInvalidBufferSize, 0},

    {"ControlByte", none, kSetControlByte, {21}, 0, true, 0, 0},
    {"ControlByteTwoBytes", none, kSetControlByte, {21, 0}, 0, false, kInvalidBufferSize, 0},

    {"InfoPresent", none, kGetInfo, In().u32(0), 1, true, 0, 1, {0}},
    {"InfoNotPresent", [](Board& b) { b.setNotPresent(true); }, kGetInfo, In().u32(0), 1, true, 0, 1, {1}},
    {"InfoPresentNoOutput", none, kGetInfo, In().u32(0), 0, false, kInvalidBufferSize, 0},
    {"InfoBoardVersion", none, kGetInfo, In().u32(1), 2, true, 0, 2, {0x02, 0x04}},
    {"InfoBoardVersionOff", [](Board& b) { facts(b, [](DriverFacts& f) { f.boardVersionSelector = false; }); },
     kGetInfo, In().u32(1), 2, false, kErrorInvalidParameter, 0},
    {"InfoIdentity", none, kGetInfo, In().u32(2), 18, true, 0, 18, text18("sn_4_2_c350")},
    {"InfoIdentityUpperCase", [](Board& b) { facts(b, [](DriverFacts& f) { f.identity = IdentityMode::UpperCase; }); },
     kGetInfo, In().u32(2), 18, true, 0, 18, text18("sn_4_2_C350")},
    {"InfoIdentityAbsent", [](Board& b) { facts(b, [](DriverFacts& f) { f.identity = IdentityMode::Absent; }); },
     kGetInfo, In().u32(2), 18, false, kUnknownRequest, 0},
    {"InfoIdentityRaw",
     [](Board& b) {
         // Raw mode fills every byte of rawIdentity with '7', and the answer is expected to be
         // exactly those 18 bytes, with no sn_ text built from the board.
         facts(b, [](DriverFacts& f) {
             f.identity = IdentityMode::Raw;
             for (auto& c : f.rawIdentity)
                 c = '7';
         });
     },
     kGetInfo, In().u32(2), 18, true, 0, 18, std::vector<uint8_t>(18, '7')},
    {"InfoIdentityShortOutput", none, kGetInfo, In().u32(2), 17, false, kInvalidBufferSize, 0},
    {"InfoOtherSelector", none, kGetInfo, In().u32(3), 18, false, kErrorInvalidParameter, 0},
    {"InfoShortInput", none, kGetInfo, {0, 0}, 1, false, kInvalidBufferSize, 0},

    {"GpioSetMode", none, kGpioSetMode, {23, 1}, 0, true, 0, 0},
    {"GpioSetModePin24", none, kGpioSetMode, {24, 1}, 0, false, kInvalidGpioPin, 0},
    {"GpioSetPin24", none, kGpioSet, {24, 1}, 0, false, kInvalidGpioPin, 0},
    {"GpioGetModePin24", none, kGpioGetMode, {24}, 1, false, kInvalidGpioPin, 0},
    {"GpioGetPin255", none, kGpioGet, {255}, 1, false, kInvalidGpioPin, 0},
    {"GpioGetModeDefault", none, kGpioGetMode, {0}, 1, true, 0, 1, {0}},
    {"GpioGetInputLevel", none, kGpioGet, {5}, 1, true, 0, 1, {1}},
    {"GpioGetInputLevelKnob", [](Board& b) { b.setGpioInputLevel(5, 0); }, kGpioGet, {5}, 1, true, 0, 1, {0}},
    {"GpioSetShortInput", none, kGpioSet, {5}, 0, false, kInvalidBufferSize, 0},
    {"GpioGetNoOutput", none, kGpioGet, {5}, 0, false, kInvalidBufferSize, 0},

    {"RegisterReadUnconfigured", none, kRegisterRead, {0, 0, 4, 0}, 4, false, kFpgaUnconfigured, 0},
    {"RegisterWriteUnconfigured", none, kRegisterWrite, {0, 0, 1, 0, 9}, 0, false, kFpgaUnconfigured, 0},
    {"RegisterReadZeroAtDone", configured, kRegisterRead, {0, 0, 4, 0}, 4, true, 0, 4, {0, 0, 0, 0}},
    {"RegisterReadLastByte", configured, kRegisterRead, {0, 255, 1, 0}, 1, true, 0, 1, {0}},
    {"RegisterReadPastEnd", configured, kRegisterRead, {0, 254, 4, 0}, 4, false, kAddressedOffset, 0},
    {"RegisterReadZeroLength", configured, kRegisterRead, {0, 0, 0, 0}, 4, false, kAddressedOffset, 0},
    {"RegisterReadByte0", configured, kRegisterRead, {1, 0, 4, 0}, 4, false, kErrorInvalidParameter, 0},
    {"RegisterReadShortOutput", configured, kRegisterRead, {0, 0, 4, 0}, 3, false, kInvalidBufferSize, 0},
    {"RegisterWriteSizeMismatch", configured, kRegisterWrite, {0, 0, 2, 0, 9}, 0, false, kInvalidBufferSize, 0},
    {"RegisterWriteExtraByte", configured, kRegisterWrite, {0, 0, 1, 0, 9, 9}, 0, false, kInvalidBufferSize, 0},
    {"RegisterWrite", configured, kRegisterWrite, {0, 0, 1, 0, 9}, 0, true, 0, 0},

    {"BulkReadPipe0", none, kBulkRead, In().u32(0), 16, false, kInvalidPipe, 0},
    {"BulkReadEmpty", none, kBulkRead, In().u32(1), 16, false, platform::kErrorSemTimeout, 0},
    {"BulkRead", [](Board& b) { b.pushPipe1(std::vector<uint8_t>{1, 2, 3}); }, kBulkRead, In().u32(1), 16, true, 0,
     3, {1, 2, 3}},
    {"BulkReadUpToBuffer", [](Board& b) { b.pushPipe1(std::vector<uint8_t>{1, 2, 3}); }, kBulkRead, In().u32(1), 2,
     true, 0, 2, {1, 2}},
    {"BulkWritePipe1", none, kBulkWrite, In().u32(1), 16, false, kInvalidPipe, 0},
    {"BulkWritePipe4", none, kBulkWrite, In().u32(4), 16, false, kInvalidPipe, 0},
    {"BulkWritePipe3", none, kBulkWrite, In().u32(3), 16, true, 0, 16},
    {"BulkWriteNoPipe", none, kBulkWrite, {}, 16, false, kInvalidBufferSize, 0},

    {"PipeProbeExtended", none, kPipeControl, {}, 0, false, platform::kErrorInsufficientBuffer, 0},
    {"PipeProbeBasic",
     [](Board& b) { facts(b, [](DriverFacts& f) { f.pipeControlProbe = PipeControlProbe::Basic; }); },
     kPipeControl, {}, 0, false, kErrorInvalidParameter, 0},
    {"PipeProbeSucceeds",
     [](Board& b) { facts(b, [](DriverFacts& f) { f.pipeControlProbe = PipeControlProbe::Succeeds; }); },
     kPipeControl, {}, 0, true, 0, 0},
    {"PipeReset", none, kPipeControl, In().u32(1).u32(0), 0, true, 0, 0},
    {"PipeResetNonZeroSecondWord", none, kPipeControl, In().u32(0).u32(1), 0, false, kErrorInvalidParameter, 0},
    {"PipeResetPipe4", none, kPipeControl, In().u32(4).u32(0), 0, false, kInvalidPipe, 0},
    {"PipeResetShortInput", none, kPipeControl, In().u32(0), 0, false, kInvalidBufferSize, 0},
    {"PipeResetFails", [](Board& b) { b.failPipeResets(2, 6, 1); }, kPipeControl, In().u32(2).u32(0), 0, false,
     platform::kErrorInvalidHandle, 0},

    {"PipeStatus", none, kPipeStatus, In().u32(1).u32(0), 18, true, 0, 18, std::vector<uint8_t>(18, 0)},
    {"PipeStatusFirstWord", none, kPipeStatus, In().u32(2).u32(0), 18, false, kErrorInvalidParameter, 0},
    {"PipeStatusPipe4", none, kPipeStatus, In().u32(1).u32(4), 18, false, kInvalidPipe, 0},
    {"PipeStatusShortOutput", none, kPipeStatus, In().u32(1).u32(0), 17, false, kInvalidBufferSize, 0},
    {"PipeStatusKnobFails", [](Board& b) { b.failPipeStatus(0, kErrorGenFailure, 1); }, kPipeStatus,
     In().u32(1).u32(0), 18, false, kErrorGenFailure, 0},
    {"PipeStatusKnobAnswers", [](Board& b) { b.answerPipeStatus(2, 0x01020304, 1); }, kPipeStatus,
     In().u32(1).u32(2), 18, true, 0, 18, {4, 3, 2, 1, 0, 0}},

    {"RawI2cStatus", none, kI2cRawRead, In().u8(0).u16(0).u16(1).u8(0), 1, true, 0, 1, {0}},
    {"RawI2cStatusDeadlock", [](Board& b) { b.setI2cStatusByte(0x44); }, kI2cRawRead,
     In().u8(0).u16(0).u16(1).u8(0), 1, true, 0, 1, {0x44}},
    {"RawI2cRecovery", [](Board& b) { b.setI2cRecoveryReply(0, 0x44); }, kI2cRawRead,
     In().u8(0).u16(0x6004).u16(2).u8(0), 2, true, 0, 2, {0, 0x44}},
    {"RawI2cOtherAddress", none, kI2cRawRead, In().u8(0).u16(5).u16(1).u8(0), 1, false, kErrorInvalidParameter, 0},
    {"RawI2cWrongLength", none, kI2cRawRead, In().u8(0).u16(0).u16(2).u8(0), 2, false, kErrorInvalidParameter, 0},
    {"RawI2cOff", [](Board& b) { facts(b, [](DriverFacts& f) { f.rawI2c = false; }); }, kI2cRawRead,
     In().u8(0).u16(0).u16(1).u8(0), 1, false, kUnknownRequest, 0},
    {"RawI2cShort", [](Board& b) { b.setRawI2cShort(true); }, kI2cRawRead, In().u8(0).u16(0).u16(1).u8(0), 1, true,
     0, 0},
    {"RawI2cShortInput", none, kI2cRawRead, In().u8(0).u16(0).u16(1), 1, false, kInvalidBufferSize, 0},

    {"FirmwareDate", none, kFirmwareDate, In().u32(0x00020006), 2, true, 0, 2, {0x21, 0x40}},
    {"FirmwareDateOtherSelector", none, kFirmwareDate, In().u32(0x00020007), 2, false, kErrorInvalidParameter, 0},
    {"FirmwareDateKnobFails", [](Board& b) { facts(b, [](DriverFacts& f) { f.firmwareDateFails = true; }); },
     kFirmwareDate, In().u32(0x00020006), 2, false, kUnknownRequest, 0},

    {"UnknownCode", none, 0x80462FFCu, {}, 8, false, kUnknownRequest, 0},
    {"InjectedFailureWithCount", [](Board& b) { b.failRequests(kGetInfo, 1, kErrorGenFailure, 7); }, kGetInfo,
     In().u32(0), 1, false, kErrorGenFailure, 7},
};

// Each case's own name becomes the test name, so a failure points at a row such as
// PipeStatusShortOutput rather than at an index.
INSTANTIATE_TEST_SUITE_P(Table, Requests, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// ---- Behaviour over several requests ---------------------------------------------------------------------

class BoardRequests : public SimFixture {};

// Advancing the clock before the first request makes every history timestamp non-zero; no time
// passes between the requests after that.
TEST_F(BoardRequests, GpioKeepsModesValuesAndHistory) {
    clock.advanceMs(5);
    ASSERT_TRUE(send(request::kGpioSet, In{0, 100}).ok);
    ASSERT_TRUE(send(request::kGpioSetMode, In{13, 1}).ok);
    ASSERT_TRUE(send(request::kGpioSet, In{13, 0}).ok);
    // Writing 1 to pin 7 is still recorded, but since its mode is 0, reads of pin 7 return the
    // input level.
    ASSERT_TRUE(send(request::kGpioSet, In{7, 1}).ok); // mode 0: reads the input level
    board->setGpioInputLevel(7, 0);

    EXPECT_EQ(send(request::kGpioGet, In{0}, 1).out[0], 100); // pin 0: the stored byte whatever the mode
    EXPECT_EQ(send(request::kGpioGet, In{13}, 1).out[0], 0);
    EXPECT_EQ(send(request::kGpioGetMode, In{13}, 1).out[0], 1);
    // Pin 7 reads 0 even though 1 was written, because the knob set its input level to 0 and mode
    // 0 reads that level.
    EXPECT_EQ(send(request::kGpioGet, In{7}, 1).out[0], 0);
    ASSERT_TRUE(send(request::kGpioSetMode, In{13, 0}).ok);

    const auto history = board->pinHistory();
    // The five entries are the four writes before the reads plus the final mode change; the get
    // requests add no events.
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history[0].pin, 0);
    EXPECT_EQ(history[0].value, 100);
    // This matches nowNs because the clock only moved before the first request.
    EXPECT_EQ(history[0].timeNs, clock.nowNs());
    EXPECT_EQ(history[1].kind, PinEvent::Kind::Mode);
    EXPECT_EQ(history.back().kind, PinEvent::Kind::Mode);
    EXPECT_EQ(history.back().pin, 13);
    EXPECT_EQ(history.back().value, 0);
}

// Each byte is kept in the order it was sent.
TEST_F(BoardRequests, ControlBytesAreRecordedInOrder) {
    for (uint8_t v : {0, 1, 21})
        ASSERT_TRUE(send(request::kSetControlByte, In{v}).ok);
    EXPECT_EQ(board->controlBytes(), (std::vector<uint8_t>{0, 1, 21}));
}

// The input bytes are 0, the offset, the length and 0, followed by the data. Writing 4 bytes at
// 252 fills up to offset 255. Reading 6 bytes from 250 returns two zero bytes that were never
// written, then the written data.
TEST_F(BoardRequests, RegisterWriteAndReadRoundTrip) {
    ASSERT_TRUE(board->preconfigure(kBasicDesignId));
    ASSERT_TRUE(send(request::kRegisterWrite, In{0, 252, 4, 0, 1, 2, 3, 4}).ok);
    Reply r = send(request::kRegisterRead, In{0, 250, 6, 0}, 6);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, (std::vector<uint8_t>{0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(board->registers(252, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

// A count of 2 fails exactly two GetInfo requests, and the third gets through. kForever then fails
// every GetInfo while GpioGetMode is still served.
TEST_F(BoardRequests, InjectedFailuresLastTheirCountThenStop) {
    board->failRequests(request::kGetInfo, 2, platform::kErrorGenFailure);
    EXPECT_FALSE(send(request::kGetInfo, In().u32(0), 1).ok);
    EXPECT_FALSE(send(request::kGetInfo, In().u32(0), 1).ok);
    EXPECT_TRUE(send(request::kGetInfo, In().u32(0), 1).ok);
    // Other codes are not affected.
    board->failRequests(request::kGetInfo, kForever, platform::kErrorGenFailure);
    EXPECT_TRUE(send(request::kGpioGetMode, In{0}, 1).ok);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(send(request::kGetInfo, In().u32(0), 1).ok);
}

// Failed requests are logged too. The register write declares 96 data bytes but carries 100, so it
// fails with kInvalidBufferSize. Its 104-byte input is stored only up to the 64-byte cap.
TEST_F(BoardRequests, RequestLogRecordsEveryRequest) {
    clock.advanceMs(3);
    std::vector<uint8_t> big(100);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i);
    ASSERT_TRUE(send(request::kGetInfo, In().u32(2), 18).ok);
    ASSERT_FALSE(send(request::kRegisterWrite, In{0, 0, 96, 0}.bytes(big)).ok);

    const auto log = board->requestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].code, request::kGetInfo);
    EXPECT_EQ(log[0].input, (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(log[0].outSize, 18u);
    EXPECT_TRUE(log[0].ok);
    EXPECT_EQ(log[0].returned, 18u);
    EXPECT_EQ(log[0].timeNs, clock.nowNs());
    EXPECT_EQ(log[1].handle, log[0].handle);
    EXPECT_EQ(log[1].input.size(), 64u); // capped
    EXPECT_FALSE(log[1].ok);
    EXPECT_EQ(log[1].error, status::kInvalidBufferSize);
    // Only the one GetInfo request is counted; the register write has a different code.
    EXPECT_EQ(board->countRequests(request::kGetInfo), 1u);

    // A second handle shows up with its own id.
    platform::Handle other = open(0, kReadOnly);
    // A second handle, opened read-only, is logged under a different handle id than the first.
    ASSERT_TRUE(io(other, request::kGetInfo, In().u32(0), 1).ok);
    EXPECT_NE(board->requestLog().back().handle, log[0].handle);
    // Clearing the log empties it; the board is still used afterwards.
    board->clearRequestLog();
    EXPECT_TRUE(board->requestLog().empty());
}

// The identity text is built from the spec. The high and low bytes of hardwareId give 4_2, and the
// serial is written in lowercase hex. For example, 50000 is 0xC350, so the text is sn_4_2_c350,
// and 0xFFFFFFFF gives ffffffff.
TEST_F(BoardRequests, IdentityOfOtherBoards) {
    struct Case {
        uint16_t hw;
        uint32_t serial;
        const char* text;
    } cases[] = {{0x0402, 50000, "sn_4_2_c350"}, {0x0101, 1, "sn_1_1_1"}, {0x0402, 0xFFFFFFFF, "sn_4_2_ffffffff"}};
    // Each case plugs a new board at the next index, starting at 10, and opens that index.
    int index = 10;
    for (const auto& c : cases) {
        BoardSpec spec;
        spec.hardwareId = c.hw;
        spec.serial = c.serial;
        driver->plug(index, spec);
        platform::Handle h = open(index++, kReadOnly);
        Reply r = io(h, request::kGetInfo, In().u32(2), 18);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.out, text18(c.text));
    }
}

} // namespace
} // namespace ozm::sim::test
