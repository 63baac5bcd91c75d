// One simulated board behind the pipe driver: USB controller facts, boot EEPROM, GPIO pins, the FPGA
// configuration port, the register space of the running design, the four pipes, the I2C bus, fault
// knobs and a request log. One mutex per board serialises every request and every knob; nothing in
// here ever waits for the host.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <ozm/platform/device.h>
#include <ozm/sim/design.h>
#include <ozm/sim/design_record.h>
#include <ozm/sim/i2c_bus.h>
#include <ozm/sim/requests.h>

namespace ozm::sim {

class SdramModel;

// "Permanently" for knobs that otherwise act on the next n requests.
inline constexpr uint32_t kForever = 0xFFFFFFFFu;

// DMD array codes as the board reports them (status register 14 bits 18-21).
namespace dmd {
inline constexpr uint8_t k1080p = 0;
inline constexpr uint8_t kXga = 1;
inline constexpr uint8_t kXga055A = 2;
inline constexpr uint8_t kXga055X = 3;
inline constexpr uint8_t kWuxga = 5;
inline constexpr uint8_t kWxga = 7;
inline constexpr uint8_t kNone = 15;
} // namespace dmd

// What makes a board this board: kept over replug and power cycle.
struct BoardSpec {
    uint32_t serial = 50000;
    uint16_t hardwareId = 0x0402; // major << 8 | minor
    uint8_t dmdCode = dmd::k1080p;
    uint32_t eepromSize = 32768;
};

enum class PipeControlProbe { Extended, Basic, Succeeds }; // no-input PIPE_CONTROL: 122, 87, success
enum class AddressedForms { Both, NewOnly, LegacyOnly };
enum class IdentityMode { Normal, Absent, UpperCase, Raw };
enum class SharingMode { OneWriter, WriterExcludesAll };

// The generation of the pipe driver the board sits behind; each fact is an independent knob.
struct DriverFacts {
    PipeControlProbe pipeControlProbe = PipeControlProbe::Extended;
    bool rawI2c = true;
    AddressedForms addressedForms = AddressedForms::Both;
    bool fpgaOutputForms = true; // BEGIN / CHECK_DONE accept an output byte
    bool driverVersionFails = false;
    uint32_t driverVersionHigh = (1u << 16) | 6u; // 1.6
    uint32_t driverVersionLow = (3u << 16) | 0u;  // .3.0
    bool boardVersionSelector = true;             // GET_INFO selector 1
    bool firmwareDateFails = false;
    uint32_t firmwareDateError = status::kUnknownRequest;
    uint16_t firmwareDate = 0x4021; // 2012-01-01 in FAT layout
    IdentityMode identity = IdentityMode::Normal;
    std::array<uint8_t, kIdentitySize> rawIdentity{}; // used with IdentityMode::Raw
};

// One entry of the request log.
struct RequestRecord {
    uint64_t timeNs = 0;
    uint64_t handle = 0;
    uint32_t code = 0;
    std::vector<uint8_t> input; // at most the first 64 bytes
    uint32_t outSize = 0;
    bool ok = false;
    uint32_t error = 0;
    uint32_t returned = 0;
};

// One change of a GPIO pin, in the order the host made them.
struct PinEvent {
    enum class Kind { Mode, Value };
    uint64_t timeNs = 0;
    uint8_t pin = 0;
    Kind kind = Kind::Value;
    uint8_t value = 0;
};

// Fault of the next bulk requests of one pipe. Counts of n follow the request's buffer size.
struct PipeFault {
    enum class Kind {
        None,
        FailAfter,    // accept `bytes`, fail with `error`, return `count`
        ShortSuccess, // accept `bytes` (< n), succeed with that count
        ZeroSuccess,  // succeed with 0
        OverCount,    // accept n, report n + `bytes`
    };
    Kind kind = Kind::None;
    uint32_t bytes = 0;
    uint32_t error = platform::kErrorGenFailure;
    uint32_t count = 0;
    uint32_t times = 1; // requests it applies to; kForever = permanently
    uint32_t skip = 0;  // requests that pass untouched before it applies (1: the second request fails)
};

// The USB link as a benchmark sees it: every bulk request occupies the wire for its bytes at
// `bytesPerSecond`, every other request for `controlRequestNs`. The wire carries one request at a time; a
// request returns to its caller once its wire time is over, measured on the real steady clock (the model is
// for benchmarks, which run on the real clock). Off while `bytesPerSecond` is 0.
struct LinkModel {
    uint64_t bytesPerSecond = 0;
    uint64_t controlRequestNs = 250'000;
    bool sleeps = true; // false: account the wire time only, without waiting for it
};

// One write of the boot EEPROM (high word 0), in the order the host made them.
struct EepromWrite {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool pin13Driven = false; // pin 13 driven low (mode 1, value 0) at that moment
    bool accepted = false;    // false: refused by the pin-13 gate, nothing written
};

struct FpgaObservation {
    uint32_t beginCount = 0;
    uint32_t writeCount = 0;
    std::vector<uint32_t> writeSizes; // data bytes of each FPGA_WRITE, in order
    std::vector<uint8_t> stream;      // de-reversed bytes accepted since the last BEGIN
    RecordState record = RecordState::SearchingSync;
    uint32_t recordDesignId = 0;
};

class Board : public std::enable_shared_from_this<Board> {
public:
    explicit Board(BoardSpec spec = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // --- Connection (used by the pipe driver) -------------------------------------------------------
    // Opens a file on the board's current connection; nullptr and `error` when the sharing rule refuses.
    std::shared_ptr<platform::DeviceFile> openFile(uint32_t access, uint64_t handleId, uint32_t& error);
    // A new USB connection: every file of the previous one is dead from now on (answers 1617).
    void connect();
    void disconnect();
    bool connected() const;
    // Power lost and back: FPGA unconfigured, registers gone, pins and I2C devices reset, pipes idle.
    // EEPROM, identity and driver facts stay. Does not touch the connection (the driver does).
    void powerCycle();

    // Serves one request on behalf of a file (the platform layer's device-control entry).
    platform::IoResult request(uint64_t connection, uint64_t handleId, uint32_t code, const void* in,
                               uint32_t inSize, void* out, uint32_t outSize);

    // --- Identity and driver facts --------------------------------------------------------------------
    BoardSpec spec() const;
    DriverFacts driverFacts() const;
    void setDriverFacts(const DriverFacts& facts);
    // The 18 identity bytes the board answers now (after the identity knob).
    std::array<uint8_t, kIdentitySize> identityBytes() const;

    // --- Knobs ------------------------------------------------------------------------------------------
    void setSharingMode(SharingMode mode);
    void setNotPresent(bool notPresent); // GET_INFO selector 0 answers 1
    // Fail the next `times` requests of `code` with `error`, returning `count`; the first `skip` requests
    // of that code pass untouched (skip 1: the second one fails).
    void failRequests(uint32_t code, uint32_t times, uint32_t error, uint32_t count = 0, uint32_t skip = 0);
    void setBeginFails(uint32_t error); // 0: BEGIN works
    void setNeverDone(bool never);
    // The `k`-th FPGA_WRITE from now on (1 = the next one) fails once with `error`.
    void failFpgaWrite(uint32_t k, uint32_t error = platform::kErrorGenFailure);
    void setDoneDelayMs(uint32_t ms); // on the shared clock
    // Configured with design `designId` as if loaded before (no BEGIN seen since power-up).
    bool preconfigure(uint32_t designId);
    void setDesignFactory(uint32_t designId, DesignFactory factory); // this board only
    void setEepromWriteNeedsPin13(bool needs);
    void setGpioInputLevel(uint8_t pin, uint8_t level);
    void setRawI2cShort(bool shortReads);
    void setI2cStatusByte(uint8_t value);
    void setI2cRecoveryReply(uint8_t byte0, uint8_t byte1);
    void attachI2cDevice(uint8_t deviceAddress, std::shared_ptr<I2cDevice> device); // nullptr: detach
    std::shared_ptr<I2cDevice> i2cDevice(uint8_t deviceAddress) const;
    // The I2C dead-lock (i2c_bus.h); cleared by a recoverable recovery read and by a power cycle.
    void setI2cDeadlock(bool active, bool recoverable);
    bool i2cDeadlocked() const;
    uint16_t lastI2cAddressWord() const;
    // A counted board reset (pin 12 low for >= 20 ms) also unconfigures the FPGA (default: off).
    void setResetDropsFpga(bool drops);
    uint32_t boardResets() const;      // counted resets since the board was made
    uint32_t shortResetPulses() const; // pulses shorter than 20 ms, ignored

    // The link model (off by default; costs one relaxed load per request while off).
    void setLinkModel(const LinkModel& model);
    // Modelled wire time of every request since the model was set or the total was cleared, in ns.
    uint64_t linkWireNs() const;
    void clearLinkWire();

    // Pipe knobs.
    void setPipeFault(uint32_t pipe, PipeFault fault);
    void stallPipe(uint32_t pipe, uint32_t error = platform::kErrorGenFailure); // until the next reset
    void failPipeResets(uint32_t pipe, uint32_t error, uint32_t times);
    void failPipeStatus(uint32_t pipe, uint32_t error, uint32_t times);
    void answerPipeStatus(uint32_t pipe, uint32_t value, uint32_t times);
    void pushPipe1(std::span<const uint8_t> data); // the pipe-1 source

    // --- Observation ----------------------------------------------------------------------------------
    std::vector<RequestRecord> requestLog() const;
    // Bounds for long-running use (unlimited by default): the log keeps its newest entries; a pipe sink
    // stops recording at its limit (a running design still gets every byte).
    static constexpr size_t kUnlimited = SIZE_MAX;
    void setRecordingLimits(size_t logEntries, size_t sinkBytes);
    size_t countRequests(uint32_t code) const;
    void clearRequestLog();
    std::vector<PinEvent> pinHistory() const;
    uint8_t pinMode(uint8_t pin) const;
    uint8_t pinValue(uint8_t pin) const;
    std::vector<uint8_t> controlBytes() const;
    std::vector<uint8_t> eeprom() const;
    void setEeprom(uint32_t offset, std::span<const uint8_t> bytes);
    // Boot EEPROM writes that reached the EEPROM (in range, length above 0), accepted or refused.
    std::vector<EepromWrite> eepromWrites() const;
    // Transfers that reached the I2C bus, with the pin-13 state at each (general calls among them).
    std::vector<I2cTransferRecord> i2cTransfers() const;
    void clearI2cTransfers(); // both the bus transfers and the EEPROM writes
    std::vector<uint8_t> pipeSink(uint32_t pipe) const;
    void clearPipeSink(uint32_t pipe);
    size_t pipe1Pending() const;
    bool pipeStalled(uint32_t pipe) const;
    bool fpgaDone() const;
    uint32_t runningDesignId() const; // 0 while unconfigured
    FpgaObservation fpga() const;
    std::vector<uint8_t> registers(uint8_t address, uint32_t length) const; // empty while unconfigured
    void setRegisters(uint8_t address, std::span<const uint8_t> bytes);
    uint32_t openFiles() const; // live files of the current connection

    // --- For designs (board mutex already held) --------------------------------------------------------
    void pushPipe1Locked(std::span<const uint8_t> data);
    // Appends `bytes` bytes of `sdram` from byte `address` on to pipe 1. They are copied out of the model
    // when the host reads them (one copy, no staging), so they are what the range holds then; the host reads
    // a sequence back only while nothing is uploaded into it. `sdram` is kept alive until they are read or
    // the pipe is cleared.
    void pushPipe1SdramLocked(std::shared_ptr<const SdramModel> sdram, uint64_t address, size_t bytes);
    void clearPipe1Locked();
    std::shared_ptr<I2cDevice> i2cDeviceLocked(uint8_t deviceAddress) const {
        return m_i2c.device(deviceAddress);
    }
    // Runs `f` under the board's mutex: for tests that read or set the state of a running design.
    template <class F> decltype(auto) locked(F&& f) const {
        std::lock_guard lock(m_mutex);
        return f();
    }
    const BoardSpec& specLocked() const { return m_spec; }

    // Internal: a file of this board is closed.
    void fileClosed(uint64_t connection, bool writer);

private:
    struct PipeState {
        std::vector<uint8_t> sink;
        uint32_t lastMoved = 0;
        bool stalled = false;
        uint32_t stallError = 0;
        PipeFault fault;
        uint32_t resetError = 0;
        uint32_t resetFailures = 0;
        enum class StatusKnob { None, Fail, Answer } statusKnob = StatusKnob::None;
        uint32_t statusValue = 0;
        uint32_t statusTimes = 0;
    };
    struct CodeFault {
        uint32_t code;
        uint32_t times;
        uint32_t error;
        uint32_t count;
        uint32_t skip;
    };
    struct Pin {
        uint8_t mode = 0;
        uint8_t value = 0;
        uint8_t inputLevel = 1;
    };
    // A request under the board's mutex, logged.
    platform::IoResult serve(uint64_t connection, uint64_t handleId, uint32_t code, const uint8_t* in,
                             uint32_t inSize, uint8_t* out, uint32_t outSize);
    platform::IoResult dispatch(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                                uint32_t outSize);
    platform::IoResult driverVersion(uint32_t inSize, uint8_t* out, uint32_t outSize);
    platform::IoResult fpgaBegin(uint32_t inSize, uint8_t* out, uint32_t outSize);
    platform::IoResult fpgaCheckDone(uint32_t inSize, uint8_t* out, uint32_t outSize);
    platform::IoResult fpgaWrite(const uint8_t* in, uint32_t inSize, uint32_t outSize);
    platform::IoResult setControlByte(const uint8_t* in, uint32_t inSize, uint32_t outSize);
    platform::IoResult getInfo(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);
    platform::IoResult gpio(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                            uint32_t outSize);
    platform::IoResult registerAccess(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                                      uint32_t outSize);
    platform::IoResult addressedRead(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);
    platform::IoResult addressedWrite(const uint8_t* in, uint32_t inSize, uint32_t outSize);
    platform::IoResult bulkRead(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);
    platform::IoResult bulkWrite(const uint8_t* in, uint32_t inSize, const uint8_t* data, uint32_t size);
    platform::IoResult pipeControl(const uint8_t* in, uint32_t inSize, uint32_t outSize);
    platform::IoResult pipeStatus(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);
    platform::IoResult i2cRawRead(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);
    platform::IoResult firmwareDate(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);

    std::array<uint8_t, kIdentitySize> identityLocked() const;
    void refreshDoneLocked();
    void unconfigureLocked();
    bool bringUpDesignLocked(uint32_t designId);
    DesignFactory designFactoryLocked(uint32_t designId) const;
    void buildEepromLocked();
    bool resetAssertedLocked() const;
    void resetReleasedLocked();
    void occupyLink(uint32_t code, const platform::IoResult& r);

    mutable std::mutex m_mutex;
    BoardSpec m_spec;
    DriverFacts m_facts;

    // Connection and sharing.
    uint64_t m_connection = 0;
    bool m_connected = false;
    uint32_t m_writers = 0;
    uint32_t m_readers = 0;
    SharingMode m_sharing = SharingMode::OneWriter;

    // Generic knobs and observation.
    bool m_notPresent = false;
    std::vector<CodeFault> m_codeFaults;
    std::deque<RequestRecord> m_log;
    size_t m_logLimit = kUnlimited;
    size_t m_sinkLimit = kUnlimited;
    std::vector<uint8_t> m_controlBytes;

    // Boot EEPROM and pins.
    std::vector<uint8_t> m_eeprom;
    bool m_eepromNeedsPin13 = false;
    std::deque<EepromWrite> m_eepromWrites;
    std::array<Pin, kGpioPinCount> m_pins{};
    std::vector<PinEvent> m_pinHistory;
    uint64_t m_resetSinceNs = 0;
    uint32_t m_boardResets = 0;
    uint32_t m_shortResetPulses = 0;
    bool m_resetDropsFpga = false;

    // FPGA configuration port.
    bool m_beginSeen = false;
    bool m_done = false;
    std::optional<uint64_t> m_doneAtNs; // record accepted, DONE rises at this time
    uint32_t m_pendingDesignId = 0;
    DesignRecordDecoder m_decoder;
    FpgaObservation m_fpgaObs;
    uint32_t m_beginError = 0;
    bool m_neverDone = false;
    uint32_t m_failWriteIn = 0; // 0: off; else the number of writes until the failing one
    uint32_t m_failWriteError = 0;
    uint64_t m_doneDelayNs = 0;
    std::map<uint32_t, DesignFactory> m_designFactories;
    std::unique_ptr<Design> m_design;

    // Pipes and I2C.
    std::array<PipeState, kPipeCount> m_pipes;
    // Pipe 1's content in order: staged bytes, or SDRAM ranges read when they are delivered.
    struct Pipe1Segment {
        std::vector<uint8_t> bytes;              // staged (sdram null)
        std::shared_ptr<const SdramModel> sdram; // or a range of it
        uint64_t address = 0;                    // its first byte
        size_t size = 0;                         // bytes of the segment
        size_t head = 0;                         // bytes already delivered
    };
    std::deque<Pipe1Segment> m_pipe1;
    size_t m_pipe1Pending = 0;
    // Delivers n <= m_pipe1Pending bytes of pipe 1 into `out`.
    void takePipe1Locked(uint8_t* out, size_t n);
    I2cBus m_i2c;
    bool m_rawI2cShort = false;

    // Link model: its own lock, so that a request waits for the wire without holding the board.
    std::atomic<bool> m_linkOn{false};
    mutable std::mutex m_linkMutex;
    LinkModel m_link;
    uint64_t m_linkFreeAtNs = 0; // steady clock: the wire is busy until then
    uint64_t m_linkWireNs = 0;
};

} // namespace ozm::sim
