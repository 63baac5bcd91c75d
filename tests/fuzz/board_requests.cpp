// The simulated pipe driver's requests, and the host's pipe-driver interface against a board whose answers
// a knob altered. First byte 0: the rest is a run of requests (code, input, output size) sent to a board as
// they stand. First byte 1: the rest sets the knobs (identity bytes, driver version, firmware date, a request
// that fails) and QZ2USB opens the board and asks what a library asks at start. Besides not crashing: no
// request reports more bytes than its output had room for.
#include "fuzz_support.h"

#include "transport/qz2usb.h"

#include <ozm/platform/clock.h>
#include <ozm/platform/device.h>
#include <ozm/sim/board.h>
#include <ozm/sim/design.h>
#include <ozm/sim/pipe_driver.h>
#include <ozm/sim/requests.h>

#include <algorithm>

namespace pf = ozm::platform;
using namespace ozm::sim;

namespace {

constexpr uint32_t kCodes[] = {
    request::kDriverVersion,  request::kFpgaBeginConfig, request::kFpgaCheckDone, request::kFpgaWrite,
    request::kSetControlByte, request::kGetInfo,         request::kGpioSetMode,   request::kGpioGetMode,
    request::kGpioSet,        request::kGpioGet,         request::kRegisterRead,  request::kRegisterWrite,
    request::kAddressedRead,  request::kAddressedWrite,  request::kBulkRead,      request::kBulkWrite,
    request::kPipeControl,    request::kPipeStatus,      request::kI2cRawRead,    request::kFirmwareDate,
};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
constexpr uint32_t kReadWrite = pf::kGenericRead | pf::kGenericWrite;

// Reads bytes off the front of the input; zeros once it is used up.
struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t byte() {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    uint32_t u32() { return byte() | byte() << 8 | byte() << 16 | uint32_t(byte()) << 24; }
};

std::shared_ptr<PipeDriver> freshBoard(bool configured) {
    // The board's timing runs on a virtual clock, so that an input takes the same paths on every run.
    static pf::VirtualClock clock;
    static pf::ScopedClock scopedClock{clock};
    static const auto driver = [] {
        auto d = std::make_shared<PipeDriver>();
        pf::setDeviceDriver(d);
        return d;
    }();
    driver->unplug(0);
    auto board = driver->plug(0);
    board->setRecordingLimits(64, 0);
    if (configured)
        board->preconfigure(kHighSpeedDesignId);
    return driver;
}

void requests(Input in) {
    const pf::Handle h = pf::createFile(PipeDriver::pathOf(0).c_str(), kReadWrite, 0);
    if (h == pf::kInvalidHandle)
        return;
    for (int n = 0; n < 16 && in.size > 0; ++n) {
        const uint8_t selector = in.byte();
        const uint32_t code = selector < 2 * kCodeCount ? kCodes[selector % kCodeCount] : in.u32();
        std::vector<uint8_t> input(in.byte() % 40);
        for (auto& b : input)
            b = in.byte();
        const uint32_t outSize = (in.byte() | in.byte() << 8) % 8192;
        std::vector<uint8_t> out(outSize + 1);
        uint32_t returned = 0;
        pf::deviceIoControl(h, code, input.empty() ? nullptr : input.data(), uint32_t(input.size()),
                            outSize ? out.data() : nullptr, outSize, &returned);
        OZM_FUZZ_CHECK(returned <= outSize);
    }
    pf::closeHandle(h);
}

void knobs(Input in, Board& board) {
    DriverFacts facts = board.driverFacts();
    facts.identity = static_cast<IdentityMode>(in.byte() % 4);
    for (auto& b : facts.rawIdentity)
        b = in.byte();
    facts.driverVersionFails = in.byte() & 1;
    facts.driverVersionHigh = in.u32();
    facts.driverVersionLow = in.u32();
    facts.boardVersionSelector = in.byte() & 1;
    facts.firmwareDateFails = in.byte() & 1;
    facts.firmwareDate = uint16_t(in.u32());
    facts.rawI2c = in.byte() & 1;
    board.setDriverFacts(facts);
    const uint8_t selector = in.byte();
    board.failRequests(kCodes[selector % kCodeCount], in.byte() % 4, in.u32(), in.byte(), in.byte() % 3);

    const auto revision = static_cast<ozm::transport::Revision>(in.byte() % 3);
    QZ2USB usb(revision);
    if (!usb.OpenIndex(0, kReadWrite))
        return;
    int32_t serial = 0;
    uint16_t hardwareId = 0, boardVersion = 0, version[4] = {}, date = 0;
    usb.ReadIdentity(&serial, &hardwareId);
    usb.ReadBoardVersion(&boardVersion);
    usb.QueryDriverVersion(version);
    usb.QueryFirmwareDate(&date);
    usb.ProbePipeControl();
    uint8_t done = 0;
    usb.IsFpgaDone(&done);
    uint8_t registers[16] = {};
    usb.ReadRegisters(registers, 0, sizeof registers);
    usb.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    Input in{data + 1, size - 1};
    auto driver = freshBoard(data[0] & 2);
    if (data[0] & 1)
        knobs(in, *driver->board(0));
    else
        requests(in);
    return 0;
}

std::vector<ozm::fuzz::Bytes> ozm::fuzz::Seeds() {
    std::vector<Bytes> seeds;
    // Driver version, board identity (GET_INFO selector 0), 8 register bytes: as a library starts.
    seeds.push_back({2, 0, 0, 8, 0, 5, 1, 0, 18, 0, 10, 2, 0, 8, 0});
    Bytes knob = {3, 1};
    for (int i = 0; i < 60; ++i)
        knob.push_back(uint8_t(i * 37));
    seeds.push_back(knob);
    return seeds;
}
