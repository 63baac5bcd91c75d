/*
 * Simulates the board behind a pipe driver: device files opened on a connection pass control
 * requests to request, which serves them under the board mutex, logs them and then, with a link
 * model on, holds the caller for the wire time. serve rejects requests of stale connections,
 * applies injected per-code failures and dispatches by code to handlers for driver facts, GPIO and
 * the reset pin, the FPGA configuration port, design registers, the EEPROM and I2C bus, and the
 * four pipes. A configuration record is fed bit-reversed to a decoder; once it is accepted, DONE
 * is due after a delay and refreshDoneLocked brings the design up on the next request or
 * observation past that time. Pipe-1 reads drain a queue of segments holding either copied bytes
 * or a range of an SDRAM model read when taken. The remaining methods are knobs and observers,
 * most under the board mutex and the link ones under a mutex of their own.
 */
#include <ozm/sim/board.h>
#include <ozm/sim/sdram_model.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <ozm/platform/clock.h>
#include <ozm/sim/i2c_devices.h>

namespace ozm::sim {

using platform::IoResult;

namespace {

// Only the first 64 bytes of each request's input are kept in its log entry.
constexpr size_t kLoggedInputBytes = 64;

// IoResult is filled in the order success flag, error code, bytes returned.
IoResult succeed(uint32_t returned = 0) {
    return {true, 0, returned};
}
IoResult fail(uint32_t error, uint32_t returned = 0) {
    return {false, error, returned};
}

// Little-endian helpers for every request layout and for the EEPROM image.
uint16_t rd16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void wr16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void wr32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Request times, pin events, reset pulses and DONE deadlines use the platform clock; the link
// model uses the steady clock because it really sleeps.
uint64_t nowNs() {
    return platform::clock().nowNs();
}

uint64_t steadyNowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The link model waits on the real clock. A sleeping thread asks for the finest timer slack first, so that
// waits of a few hundred microseconds end on time and do not add up over thousands of requests.
void sleepUntilSteadyNs(uint64_t endNs) {
#ifdef __linux__
    // The thread_local initialiser runs once per thread, so the slack is requested only on a
    // thread's first wait.
    thread_local bool fineSlack = [] {
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        return true;
    }();
    (void)fineSlack;
#endif
    // endNs counts from the steady clock's epoch, so it is turned back into a time point of that
    // clock.
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(endNs)));
}

// Uses up one application of a knob that acts on the next `times` requests (kForever: never used up).
bool take(uint32_t& times) {
    if (times == 0)
        return false;
    if (times != kForever)
        --times;
    return true;
}

// Whether a pipe fault acts on this request; uses up one application or one skipped request.
bool faultApplies(PipeFault& f) {
    // Skips are used up before uses: with skip 1 and times 1, the first request passes, the second
    // is faulted and the third passes.
    if (f.kind == PipeFault::Kind::None)
        return false;
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    return take(f.times);
}

bool isFinished(RecordState s) {
    // Finished means the decoder reached a verdict, accepted or rejected.
    return s == RecordState::Accepted || s == RecordState::BadCrc || s == RecordState::BadLength;
}

// One open device file. Its requests go to the board with the connection it was opened on, so a file
// of an earlier connection keeps failing after the board is plugged in again.
class BoardFile final : public platform::DeviceFile {
public:
    // writer decides which open count the close gives back.
    BoardFile(std::shared_ptr<Board> board, uint64_t connection, uint64_t handleId, bool writer)
        : m_board(std::move(board)), m_connection(connection), m_handleId(handleId), m_writer(writer) {}
    ~BoardFile() override { release(); }

    IoResult control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) override {
        return m_board->request(m_connection, m_handleId, code, in, inSize, out, outSize);
    }
    void close() override { release(); }

private:
    // The exchange lets close and the destructor both call this while the board sees one close
    // only.
    void release() {
        if (!m_closed.exchange(true))
            m_board->fileClosed(m_connection, m_writer);
    }

    std::shared_ptr<Board> m_board;
    uint64_t m_connection;
    uint64_t m_handleId;
    bool m_writer;
    std::atomic<bool> m_closed{false};
};

} // namespace

// The EEPROM image is built from the spec, and a temperature sensor and an SPD EEPROM answer on
// the bus at their fixed addresses.
Board::Board(BoardSpec spec) : m_spec(spec) {
    buildEepromLocked();
    m_i2c.attach(kTempSensorAddress, std::make_shared<TemperatureSensor>());
    m_i2c.attach(kSpdEepromAddress, std::make_shared<SpdEeprom>());
}

Board::~Board() = default;

void Board::buildEepromLocked() {
    // The image starts erased (all 0xFF); an EEPROM under 26 bytes stays fully erased because the
    // written layout reaches byte 25. Bytes 5-6 hold the hardware id and bytes 11-12 the low 16
    // bits of the serial, little-endian.
    m_eeprom.assign(m_spec.eepromSize, 0xFF);
    if (m_eeprom.size() < 26)
        return;
    const uint8_t head[5] = {0xC2, 0x5A, 0x7E, 0x01, 0x80};
    std::memcpy(m_eeprom.data(), head, sizeof head);
    wr16(&m_eeprom[5], m_spec.hardwareId);
    // Boards of type 0x0101 keep the serial number at byte 7, later ones at byte 11.
    if (m_spec.hardwareId == 0x0101)
        wr16(&m_eeprom[7], static_cast<uint16_t>(m_spec.serial));
    wr16(&m_eeprom[11], static_cast<uint16_t>(m_spec.serial));
    // User-area layout codes: size 32768, start 32, protected 0.
    m_eeprom[15] = 0x0B;
    m_eeprom[16] = 0x20;
    m_eeprom[17] = 0x00;
    // Bytes 18-25: DDR timing word, none (all ones).
}

// ---- Connection ------------------------------------------------------------------------------------------

std::shared_ptr<platform::DeviceFile> Board::openFile(uint32_t access, uint64_t handleId, uint32_t& error) {
    std::lock_guard lock(m_mutex);
    // Fails with file-not-found while unplugged. An open writer blocks any further writer and,
    // under WriterExcludesAll, every reader too; open readers do not block a writer, so with one
    // reader open a writer is still granted.
    if (!m_connected) {
        error = platform::kErrorFileNotFound;
        return nullptr;
    }
    const bool writer = (access & platform::kGenericWrite) != 0;
    if (m_writers > 0 && (writer || m_sharing == SharingMode::WriterExcludesAll)) {
        error = platform::kErrorSharingViolation;
        return nullptr;
    }
    ++(writer ? m_writers : m_readers);
    // The file captures the current connection number, so it stops working once connect or
    // disconnect bumps it.
    return std::make_shared<BoardFile>(shared_from_this(), m_connection, handleId, writer);
}

void Board::fileClosed(uint64_t connection, bool writer) {
    std::lock_guard lock(m_mutex);
    // Closes of files from an earlier connection are ignored because connect and disconnect
    // already zeroed the counts; a count never drops below zero.
    if (!m_connected || connection != m_connection)
        return;
    uint32_t& n = writer ? m_writers : m_readers;
    if (n > 0)
        --n;
}

void Board::connect() {
    std::lock_guard lock(m_mutex);
    // Each connect or disconnect starts a new connection number, so every file opened before fails
    // with device-removed from then on.
    ++m_connection;
    m_connected = true;
    m_writers = m_readers = 0;
}

void Board::disconnect() {
    std::lock_guard lock(m_mutex);
    ++m_connection;
    m_connected = false;
    m_writers = m_readers = 0;
}

bool Board::connected() const {
    std::lock_guard lock(m_mutex);
    return m_connected;
}

uint32_t Board::openFiles() const {
    std::lock_guard lock(m_mutex);
    return m_writers + m_readers;
}

void Board::powerCycle() {
    // A power cycle drops the configured design, needs a new begin before FPGA writes, returns
    // every pin to mode 0 and value 0, clears pipe stalls and the pipe-1 queue and power-cycles
    // the bus devices; facts, knobs, logs, EEPROM and the connection are kept.
    std::lock_guard lock(m_mutex);
    unconfigureLocked();
    m_beginSeen = false;
    m_fpgaObs.record = RecordState::SearchingSync;
    m_fpgaObs.recordDesignId = 0;
    for (auto& pin : m_pins) {
        pin.mode = 0;
        pin.value = 0;
    }
    m_resetSinceNs = 0;
    for (auto& p : m_pipes) {
        p.stalled = false;
        p.lastMoved = 0;
    }
    clearPipe1Locked();
    m_i2c.powerCycle();
}

// ---- Request entry
// -----------------------------------------------------------------------------------------

IoResult Board::request(uint64_t connection, uint64_t handleId, uint32_t code, const void* inPtr,
                        uint32_t inSize, void* outPtr, uint32_t outSize) {
    auto in = static_cast<const uint8_t*>(inPtr);
    auto out = static_cast<uint8_t*>(outPtr);
    // Null buffers count as size 0, so handlers can trust the sizes when they index.
    if (!in)
        inSize = 0;
    if (!out)
        outSize = 0;

    IoResult r = serve(connection, handleId, code, in, inSize, out, outSize);
    // The link is occupied after serve has released the board mutex, so a sleeping request does
    // not hold up others; the relaxed flag lets an unmodelled link skip the link mutex.
    if (m_linkOn.load(std::memory_order_relaxed))
        occupyLink(code, r);
    return r;
}

IoResult Board::serve(uint64_t connection, uint64_t handleId, uint32_t code, const uint8_t* in,
                      uint32_t inSize, uint8_t* out, uint32_t outSize) {
    std::lock_guard lock(m_mutex);
    IoResult r;
    // A request on a stale connection fails with device-removed and is still logged.
    if (!m_connected || connection != m_connection) {
        r = fail(platform::kErrorDeviceRemoved);
    } else {
        // A DONE that has come due is applied first, so this request already sees the design that
        // came up.
        refreshDoneLocked();
        // Only an entry with uses left is matched; while it still has skips the request is served
        // normally and one skip is used up. A matched fault answers with its error and reports its
        // count as bytes returned.
        auto fault = std::find_if(m_codeFaults.begin(), m_codeFaults.end(),
                                  [code](const CodeFault& f) { return f.code == code && f.times > 0; });
        if (fault != m_codeFaults.end() && fault->skip > 0) {
            --fault->skip;
            fault = m_codeFaults.end();
        }
        if (fault != m_codeFaults.end()) {
            take(fault->times);
            r = fail(fault->error, fault->count);
            // An injected failure of a bulk request moves nothing.
            if ((code == request::kBulkWrite || code == request::kBulkRead) && inSize >= 4 &&
                rd32(in) < kPipeCount)
                m_pipes[rd32(in)].lastMoved = 0;
        } else {
            r = dispatch(code, in, inSize, out, outSize);
        }
    }

    // Every request is logged, failed ones included; the log keeps the newest m_logLimit entries.
    RequestRecord rec;
    rec.timeNs = nowNs();
    rec.handle = handleId;
    rec.code = code;
    rec.input.assign(in, in + std::min<size_t>(inSize, kLoggedInputBytes));
    rec.outSize = outSize;
    rec.ok = r.ok;
    rec.error = r.ok ? 0 : r.error;
    rec.returned = r.returned;
    m_log.push_back(std::move(rec));
    if (m_log.size() > m_logLimit)
        m_log.pop_front();
    return r;
}

IoResult Board::dispatch(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    // Bulk writes take their payload from the output buffer: out and outSize are handed to
    // bulkWrite as the data and its size.
    switch (code) {
    case request::kDriverVersion:
        return driverVersion(inSize, out, outSize);
    case request::kFpgaBeginConfig:
        return fpgaBegin(inSize, out, outSize);
    case request::kFpgaCheckDone:
        return fpgaCheckDone(inSize, out, outSize);
    case request::kFpgaWrite:
        return fpgaWrite(in, inSize, outSize);
    case request::kSetControlByte:
        return setControlByte(in, inSize, outSize);
    case request::kGetInfo:
        return getInfo(in, inSize, out, outSize);
    case request::kGpioSetMode:
    case request::kGpioGetMode:
    case request::kGpioSet:
    case request::kGpioGet:
        return gpio(code, in, inSize, out, outSize);
    case request::kRegisterRead:
    case request::kRegisterWrite:
        return registerAccess(code, in, inSize, out, outSize);
    case request::kAddressedRead:
        return addressedRead(in, inSize, out, outSize);
    case request::kAddressedWrite:
        return addressedWrite(in, inSize, outSize);
    case request::kBulkRead:
        return bulkRead(in, inSize, out, outSize);
    case request::kBulkWrite:
        return bulkWrite(in, inSize, out, outSize);
    case request::kPipeControl:
        return pipeControl(in, inSize, outSize);
    case request::kPipeStatus:
        return pipeStatus(in, inSize, out, outSize);
    case request::kI2cRawRead:
        return i2cRawRead(in, inSize, out, outSize);
    case request::kFirmwareDate:
        return firmwareDate(in, inSize, out, outSize);
    default:
        return fail(status::kUnknownRequest);
    }
}

// ---- Driver facts
// ------------------------------------------------------------------------------------------

IoResult Board::driverVersion(uint32_t inSize, uint8_t* out, uint32_t outSize) {
    if (m_facts.driverVersionFails)
        return fail(status::kUnknownRequest);
    if (inSize != 0 || outSize < 8)
        return fail(status::kInvalidBufferSize);
    // The version is two little-endian words, high then low, 8 bytes in all.
    wr32(out, m_facts.driverVersionHigh);
    wr32(out + 4, m_facts.driverVersionLow);
    return succeed(8);
}

IoResult Board::firmwareDate(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    // The fail knob answers before any size check; otherwise the 4-byte input must be the fixed
    // selector and the reply is one 16-bit little-endian word.
    if (m_facts.firmwareDateFails)
        return fail(m_facts.firmwareDateError);
    if (inSize != 4)
        return fail(status::kInvalidBufferSize);
    if (rd32(in) != kFirmwareDateSelector)
        return fail(platform::kErrorInvalidParameter);
    if (outSize < 2)
        return fail(status::kInvalidBufferSize);
    wr16(out, m_facts.firmwareDate);
    return succeed(2);
}

std::array<uint8_t, kIdentitySize> Board::identityLocked() const {
    // Example: hardware id 0x0101 and serial 0x1234 give "sn_1_1_1234", 11 bytes followed by 7
    // zeros; text longer than 18 bytes is cut without a terminator.
    if (m_facts.identity == IdentityMode::Raw)
        return m_facts.rawIdentity;
    std::array<uint8_t, kIdentitySize> id{};
    char text[48];
    const char* format = m_facts.identity == IdentityMode::UpperCase ? "sn_%X_%X_%X" : "sn_%x_%x_%x";
    const int n = std::snprintf(text, sizeof text, format, unsigned(m_spec.hardwareId >> 8),
                                unsigned(m_spec.hardwareId & 0xFF), unsigned(m_spec.serial));
    std::memcpy(id.data(), text, std::min<size_t>(n > 0 ? size_t(n) : 0, id.size()));
    return id;
}

IoResult Board::getInfo(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    if (inSize != 4)
        return fail(status::kInvalidBufferSize);
    // Selector 0 reports absence (1 when the board is marked not present), 1 the hardware id, 2
    // the 18-byte identity.
    switch (rd32(in)) {
    case 0:
        if (outSize < 1)
            return fail(status::kInvalidBufferSize);
        out[0] = m_notPresent ? 1 : 0;
        return succeed(1);
    case 1:
        if (!m_facts.boardVersionSelector)
            return fail(platform::kErrorInvalidParameter);
        if (outSize < 2)
            return fail(status::kInvalidBufferSize);
        wr16(out, m_spec.hardwareId);
        return succeed(2);
    case 2: {
        if (m_facts.identity == IdentityMode::Absent)
            return fail(status::kUnknownRequest);
        if (outSize < kIdentitySize)
            return fail(status::kInvalidBufferSize);
        const auto id = identityLocked();
        std::memcpy(out, id.data(), id.size());
        return succeed(kIdentitySize);
    }
    default:
        return fail(platform::kErrorInvalidParameter);
    }
}

IoResult Board::setControlByte(const uint8_t* in, uint32_t inSize, uint32_t) {
    if (inSize != 1)
        return fail(status::kInvalidBufferSize);
    // Every byte is recorded, then forwarded to the running design if there is one.
    m_controlBytes.push_back(in[0]);
    if (m_design)
        m_design->controlByte(in[0]);
    return succeed();
}

// ---- GPIO
// --------------------------------------------------------------------------------------------------

IoResult Board::gpio(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    // Set requests carry pin and value (2 bytes), get requests the pin alone.
    const bool set = code == request::kGpioSetMode || code == request::kGpioSet;
    if (inSize != (set ? 2u : 1u))
        return fail(status::kInvalidBufferSize);
    const uint8_t pin = in[0];
    if (pin >= kGpioPinCount)
        return fail(status::kInvalidGpioPin);
    Pin& p = m_pins[pin];
    if (set) {
        const bool mode = code == request::kGpioSetMode;
        // The reset line is compared before and after the change, so only an edge starts or ends a
        // pulse.
        const bool resetBefore = resetAssertedLocked();
        (mode ? p.mode : p.value) = in[1];
        m_pinHistory.push_back({nowNs(), pin, mode ? PinEvent::Kind::Mode : PinEvent::Kind::Value, in[1]});
        const bool resetAfter = resetAssertedLocked();
        if (!resetBefore && resetAfter)
            m_resetSinceNs = nowNs();
        else if (resetBefore && !resetAfter)
            resetReleasedLocked();
        return succeed();
    }
    if (outSize < 1)
        return fail(status::kInvalidBufferSize);
    // Pin 0 and output pins read back their driven value, other pins the level set with
    // setGpioInputLevel.
    if (code == request::kGpioGetMode)
        out[0] = p.mode;
    else
        out[0] = (pin == 0 || p.mode == 1) ? p.value : p.inputLevel;
    return succeed(1);
}

// Pin 12 drives the board's reset line: asserted while it is an output (mode 1) driven low.
bool Board::resetAssertedLocked() const {
    return m_pins[12].mode == 1 && m_pins[12].value == 0;
}

// A pulse of at least 20 ms resets the board; a shorter one is ignored.
void Board::resetReleasedLocked() {
    // Example: a pulse held 5 ms only counts as short. A long pulse either drops the configuration
    // (setResetDropsFpga) or resets the running design.
    if (nowNs() - m_resetSinceNs < 20'000'000ull) {
        ++m_shortResetPulses;
        return;
    }
    ++m_boardResets;
    if (m_resetDropsFpga) {
        unconfigureLocked();
        return;
    }
    if (m_design)
        m_design->boardReset();
}

// ---- FPGA configuration port
// --------------------------------------------------------------------------------

void Board::unconfigureLocked() {
    // Also cancels a pending DONE, so a record accepted earlier no longer brings a design up.
    m_done = false;
    m_doneAtNs.reset();
    m_pendingDesignId = 0;
    m_design.reset();
    m_decoder.reset();
}

DesignFactory Board::designFactoryLocked(uint32_t designId) const {
    // A board-local factory from setDesignFactory takes precedence over the global registry.
    auto it = m_designFactories.find(designId);
    if (it != m_designFactories.end())
        return it->second;
    return findDesign(designId);
}

bool Board::bringUpDesignLocked(uint32_t designId) {
    // The factory is called with the board mutex held; if it returns null the board stays
    // unconfigured with DONE low.
    auto factory = designFactoryLocked(designId);
    if (!factory)
        return false;
    m_design = factory(*this);
    if (!m_design)
        return false;
    m_done = true;
    return true;
}

void Board::refreshDoneLocked() {
    // DONE is applied lazily: the first request or observer at or after the deadline brings the
    // design up. The deadline is cleared first, so a failed bring-up is not retried.
    if (m_doneAtNs && nowNs() >= *m_doneAtNs) {
        m_doneAtNs.reset();
        bringUpDesignLocked(m_pendingDesignId);
    }
}

IoResult Board::fpgaBegin(uint32_t inSize, uint8_t* out, uint32_t outSize) {
    // The 1-byte output form is taken only when the facts enable it, and then answers 0.
    if (inSize != 0 || (outSize > 0 && !m_facts.fpgaOutputForms))
        return fail(status::kInvalidBufferSize);
    if (m_beginError)
        return fail(m_beginError);
    // A begin discards any running design and starts a new stream and record search, even when a
    // design was up.
    unconfigureLocked();
    m_beginSeen = true;
    ++m_fpgaObs.beginCount;
    m_fpgaObs.stream.clear();
    m_fpgaObs.record = RecordState::SearchingSync;
    m_fpgaObs.recordDesignId = 0;
    if (outSize > 0) {
        out[0] = 0;
        return succeed(1);
    }
    return succeed();
}

IoResult Board::fpgaCheckDone(uint32_t inSize, uint8_t* out, uint32_t outSize) {
    if (inSize != 0 || (outSize > 0 && !m_facts.fpgaOutputForms))
        return fail(status::kInvalidBufferSize);
    // With an output byte, 0 means DONE and 1 not yet, and the request succeeds either way;
    // without one, not done is a failure.
    if (outSize > 0) {
        out[0] = m_done ? 0 : 1;
        return succeed(1);
    }
    return m_done ? succeed() : fail(status::kFpgaDoneStatus);
}

IoResult Board::fpgaWrite(const uint8_t* in, uint32_t inSize, uint32_t) {
    // Every write is counted and its payload size recorded before validation, rejected writes
    // included.
    ++m_fpgaObs.writeCount;
    m_fpgaObs.writeSizes.push_back(inSize >= 4 ? inSize - 4 : 0);
    // The input is a 4-byte payload length followed by the payload; e.g. 100 bytes arrive as
    // inSize 104 with a first word of 100.
    if (inSize < 4 || rd32(in) != inSize - 4)
        return fail(status::kInvalidBufferSize);
    if (!m_beginSeen)
        return fail(status::kFpgaInitStatus);
    // With k = 3 the third write from now fails and the countdown stays at 0, so only that one
    // fails.
    if (m_failWriteIn > 0 && --m_failWriteIn == 0)
        return fail(m_failWriteError);

    // The payload is bit-reversed before it is recorded and decoded; the observed stream keeps
    // every write after a begin, even past the record's end.
    const auto bytes = reverseBits(std::span<const uint8_t>(in + 4, inSize - 4));
    m_fpgaObs.stream.insert(m_fpgaObs.stream.end(), bytes.begin(), bytes.end());
    // Once the record is complete (DONE up or pending, or a bad record), later bytes are ignored.
    const RecordState before = m_decoder.state();
    if (isFinished(before) || m_done)
        return succeed();
    m_decoder.feed(bytes);
    const RecordState after = m_decoder.state();
    m_fpgaObs.record = after;
    if (!isFinished(after))
        return succeed();
    m_fpgaObs.recordDesignId = m_decoder.designId();
    // Only an accepted record whose design id has a factory schedules DONE; calling
    // refreshDoneLocked at once brings the design up within this request when the delay is 0.
    if (after == RecordState::Accepted && !m_neverDone && designFactoryLocked(m_decoder.designId())) {
        m_pendingDesignId = m_decoder.designId();
        m_doneAtNs = nowNs() + m_doneDelayNs;
        refreshDoneLocked();
    }
    return succeed();
}

// ---- Registers
// ---------------------------------------------------------------------------------------------

IoResult Board::registerAccess(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                               uint32_t outSize) {
    const bool write = code == request::kRegisterWrite;
    if (inSize < 4)
        return fail(status::kInvalidBufferSize);
    // Input: byte 0 must be 0, byte 1 the register address, bytes 2-3 the length, then for writes
    // the data. Example: address 250 with length 8 reaches 258 and fails with the offset status.
    const uint8_t address = in[1];
    const uint16_t length = rd16(in + 2);
    if (inSize != (write ? 4u + length : 4u))
        return fail(status::kInvalidBufferSize);
    if (in[0] != 0)
        return fail(platform::kErrorInvalidParameter);
    if (!m_done || !m_design)
        return fail(status::kFpgaUnconfigured);
    if (length == 0 || address + length > kRegisterSpace)
        return fail(status::kAddressedOffset);
    if (write) {
        if (const uint32_t error = m_design->registerWrite(address, std::span<const uint8_t>(in + 4, length)))
            return fail(error);
        return succeed();
    }
    if (outSize < length)
        return fail(status::kInvalidBufferSize);
    if (const uint32_t error = m_design->registerRead(address, std::span<uint8_t>(out, length)))
        return fail(error);
    return succeed(length);
}

// ---- Addressed requests: boot EEPROM and I2C bus
// ------------------------------------------------------------

IoResult Board::addressedRead(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    // The 4-byte form (offset, length) reads the EEPROM; the 6-byte form adds a high word, and a
    // non-zero high word sends the read to the I2C bus with the low word as address. The driver
    // facts decide which forms are accepted.
    const AddressedForms forms = m_facts.addressedForms;
    uint16_t hi = 0;
    if (inSize == 6 && forms != AddressedForms::LegacyOnly)
        hi = rd16(in + 4);
    else if (!(inSize == 4 && forms != AddressedForms::NewOnly))
        return fail(status::kAddressedSize);
    const uint16_t lo = rd16(in);
    const uint16_t length = rd16(in + 2);
    if (outSize < length)
        return fail(status::kAddressedSize);
    if (hi != 0) {
        // The bus is told whether pin 13 is an output driven low.
        m_i2c.pin13Driven = m_pins[13].mode == 1 && m_pins[13].value == 0;
        const uint32_t err = m_i2c.read(hi, lo, std::span<uint8_t>(out, length));
        return err ? fail(err) : succeed(length);
    }
    // An empty EEPROM read succeeds without checking the offset.
    if (length == 0)
        return succeed();
    if (uint32_t(lo) + length > m_eeprom.size())
        return fail(status::kAddressedOffset);
    std::memcpy(out, m_eeprom.data() + lo, length);
    return succeed(length);
}

IoResult Board::addressedWrite(const uint8_t* in, uint32_t inSize, uint32_t) {
    if (inSize < 4)
        return fail(status::kAddressedSize);
    const AddressedForms forms = m_facts.addressedForms;
    const uint16_t lo = rd16(in);
    const uint16_t length = rd16(in + 2);
    // Example: with length 2, inSize 8 is the 6-byte form and inSize 6 the 4-byte form; for one
    // length the two sizes never coincide.
    uint16_t hi = 0;
    const uint8_t* data = nullptr;
    // The size alone tells the forms apart; data bytes are never taken for a high word.
    if (inSize == 6u + length && forms != AddressedForms::LegacyOnly) {
        hi = rd16(in + 4);
        data = in + 6;
    } else if (inSize == 4u + length && forms != AddressedForms::NewOnly) {
        data = in + 4;
    } else {
        return fail(status::kAddressedSize);
    }
    const bool pin13Driven = m_pins[13].mode == 1 && m_pins[13].value == 0;
    if (hi != 0) {
        m_i2c.pin13Driven = pin13Driven;
        const uint32_t err = m_i2c.write(hi, lo, std::span<const uint8_t>(data, length));
        return err ? fail(err) : succeed();
    }
    if (length == 0)
        return succeed();
    if (uint32_t(lo) + length > m_eeprom.size())
        return fail(status::kAddressedOffset);
    // With the pin-13 knob on, an EEPROM write is taken only while pin 13 is driven low. Each
    // attempt is logged, refused ones too, keeping at most m_logLimit entries.
    const bool accepted = !m_eepromNeedsPin13 || pin13Driven;
    while (!m_eepromWrites.empty() && m_eepromWrites.size() >= m_logLimit)
        m_eepromWrites.pop_front();
    m_eepromWrites.push_back({lo, length, pin13Driven, accepted});
    if (!accepted)
        return fail(platform::kErrorGenFailure);
    std::memcpy(m_eeprom.data() + lo, data, length);
    return succeed();
}

IoResult Board::i2cRawRead(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    if (!m_facts.rawI2c)
        return fail(status::kUnknownRequest);
    // Input: byte 0 must be 0, bytes 1-2 the address and bytes 3-4 the length; byte 5 is not read.
    // Only two (address, length) pairs are answered.
    if (inSize != 6)
        return fail(status::kInvalidBufferSize);
    if (in[0] != 0)
        return fail(platform::kErrorInvalidParameter);
    const uint16_t address = rd16(in + 1);
    const uint16_t length = rd16(in + 3);
    uint8_t reply[2];
    if (address == 0 && length == 1) {
        reply[0] = m_i2c.rawStatus();
    } else if (address == 0x6004 && length == 2) {
        const auto r = m_i2c.recoveryRead();
        std::memcpy(reply, r.data(), 2);
    } else
        return fail(platform::kErrorInvalidParameter);
    if (outSize < length)
        return fail(status::kInvalidBufferSize);
    // The short knob drops the last reply byte while still succeeding.
    const uint32_t n = m_rawI2cShort ? length - 1u : length;
    std::memcpy(out, reply, n);
    return succeed(n);
}

// ---- Link model
// ----------------------------------------------------------------------------------------------

void Board::setLinkModel(const LinkModel& model) {
    std::lock_guard lock(m_linkMutex);
    // A rate of 0 turns the model off; any change restarts the wire schedule and the accumulated
    // wire time.
    m_link = model;
    m_linkFreeAtNs = 0;
    m_linkWireNs = 0;
    m_linkOn.store(model.bytesPerSecond != 0, std::memory_order_relaxed);
}

uint64_t Board::linkWireNs() const {
    std::lock_guard lock(m_linkMutex);
    return m_linkWireNs;
}

void Board::clearLinkWire() {
    std::lock_guard lock(m_linkMutex);
    m_linkWireNs = 0;
}

void Board::occupyLink(uint32_t code, const IoResult& r) {
    uint64_t endNs = 0;
    bool sleeps = false;
    {
        std::lock_guard lock(m_linkMutex);
        if (m_link.bytesPerSecond == 0)
            return;
        const bool bulk = code == request::kBulkWrite || code == request::kBulkRead;
        // Bulk time follows the bytes actually returned: 1,000,000 bytes at 40,000,000 bytes/s
        // occupy 25 ms. Other requests cost the fixed control time. Wire time accumulates whether
        // or not the model sleeps.
        const uint64_t wireNs =
            bulk ? static_cast<uint64_t>(double(r.returned) * 1e9 / double(m_link.bytesPerSecond))
                 : m_link.controlRequestNs;
        m_linkWireNs += wireNs;
        sleeps = m_link.sleeps;
        if (sleeps) {
            // One request on the wire at a time: this one starts when the wire is free.
            const uint64_t now = steadyNowNs();
            // A request arriving while the wire is busy starts when the previous one ends, so
            // requests queue on the wire.
            endNs = std::max(now, m_linkFreeAtNs) + wireNs;
            m_linkFreeAtNs = endNs;
        }
    }
    if (sleeps)
        sleepUntilSteadyNs(endNs);
}

// ---- Pipes
// ---------------------------------------------------------------------------------------------------

IoResult Board::bulkWrite(const uint8_t* in, uint32_t inSize, const uint8_t* data, uint32_t size) {
    // Pipes 0, 2 and 3 accept writes; pipe 1 is read-only. A stalled pipe fails until a pipe reset
    // clears the stall.
    if (inSize != 4)
        return fail(status::kInvalidBufferSize);
    const uint32_t pipe = rd32(in);
    if (pipe >= kPipeCount || pipe == 1)
        return fail(status::kInvalidPipe);
    PipeState& p = m_pipes[pipe];
    if (p.stalled) {
        p.lastMoved = 0;
        return fail(p.stallError);
    }
    uint32_t accepted = size;
    IoResult r = succeed(size);
    // FailAfter passes up to its byte count to the sink and design and then fails, reporting its
    // count; ShortSuccess and ZeroSuccess accept fewer bytes but succeed; OverCount accepts
    // everything and reports extra bytes. A fault whose uses run out is switched off.
    if (faultApplies(p.fault)) {
        switch (p.fault.kind) {
        case PipeFault::Kind::FailAfter:
            accepted = std::min(p.fault.bytes, size);
            r = fail(p.fault.error, p.fault.count);
            break;
        case PipeFault::Kind::ShortSuccess:
            accepted = std::min(p.fault.bytes, size);
            r = succeed(accepted);
            break;
        case PipeFault::Kind::ZeroSuccess:
            accepted = 0;
            r = succeed(0);
            break;
        case PipeFault::Kind::OverCount:
            r = succeed(size + p.fault.bytes);
            break;
        case PipeFault::Kind::None:
            break;
        }
        if (p.fault.times == 0)
            p.fault.kind = PipeFault::Kind::None;
    }
    // The sink keeps at most m_sinkLimit bytes in total: with limit 100, 90 stored and 20
    // accepted, 10 are recorded.
    const size_t recorded = std::min<size_t>(accepted, m_sinkLimit - std::min(m_sinkLimit, p.sink.size()));
    p.sink.insert(p.sink.end(), data, data + recorded);
    // The sink has recorded the bytes before the design is asked, so they stay there after a
    // refusal.
    if (m_design && accepted > 0) {
        if (const uint32_t error = m_design->pipeWrite(pipe, std::span<const uint8_t>(data, accepted))) {
            // The design refused the data (a malformed program packet): nothing counts as moved.
            p.lastMoved = 0;
            return fail(error);
        }
    }
    // lastMoved holds the accepted bytes, which pipeStatus reports, not the count the request
    // returned.
    p.lastMoved = accepted;
    return r;
}

IoResult Board::bulkRead(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    if (inSize != 4)
        return fail(status::kInvalidBufferSize);
    // Only pipe 1 can be read. An empty queue or a zero-size buffer fails with the semaphore
    // timeout and moves nothing.
    if (rd32(in) != 1)
        return fail(status::kInvalidPipe);
    PipeState& p = m_pipes[1];
    if (p.stalled) {
        p.lastMoved = 0;
        return fail(p.stallError);
    }
    if (m_pipe1Pending == 0 || outSize == 0) {
        p.lastMoved = 0;
        return fail(platform::kErrorSemTimeout);
    }
    // Bytes not delivered stay queued for the next read; OverCount reports more than it copies.
    uint32_t delivered = static_cast<uint32_t>(std::min<size_t>(m_pipe1Pending, outSize));
    IoResult r = succeed(delivered);
    if (faultApplies(p.fault)) {
        switch (p.fault.kind) {
        case PipeFault::Kind::FailAfter:
            delivered = std::min(p.fault.bytes, delivered);
            r = fail(p.fault.error, p.fault.count);
            break;
        case PipeFault::Kind::ShortSuccess:
            delivered = std::min(p.fault.bytes, delivered);
            r = succeed(delivered);
            break;
        case PipeFault::Kind::ZeroSuccess:
            delivered = 0;
            r = succeed(0);
            break;
        case PipeFault::Kind::OverCount:
            r = succeed(delivered + p.fault.bytes);
            break;
        case PipeFault::Kind::None:
            break;
        }
        if (p.fault.times == 0)
            p.fault.kind = PipeFault::Kind::None;
    }
    takePipe1Locked(out, delivered);
    p.lastMoved = delivered;
    return r;
}

IoResult Board::pipeControl(const uint8_t* in, uint32_t inSize, uint32_t) {
    // An empty input is a probe whose answer is set by the driver facts.
    if (inSize == 0) {
        switch (m_facts.pipeControlProbe) {
        case PipeControlProbe::Extended:
            return fail(platform::kErrorInsufficientBuffer);
        case PipeControlProbe::Basic:
            return fail(platform::kErrorInvalidParameter);
        case PipeControlProbe::Succeeds:
            return succeed();
        }
    }
    // Input: the pipe number, then a word that must be 0.
    if (inSize != 8)
        return fail(status::kInvalidBufferSize);
    const uint32_t pipe = rd32(in);
    if (pipe >= kPipeCount)
        return fail(status::kInvalidPipe);
    if (rd32(in + 4) != 0)
        return fail(platform::kErrorInvalidParameter);
    PipeState& p = m_pipes[pipe];
    // A reset failure is used up before anything changes; a successful reset clears the stall and
    // tells the design, but leaves the pipe-1 queue and any pipe fault in place.
    if (take(p.resetFailures))
        return fail(p.resetError);
    p.stalled = false;
    if (m_design)
        m_design->pipeReset(pipe);
    return succeed();
}

IoResult Board::pipeStatus(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    // Input: a first word that must be 1, then the pipe. The reply is 18 bytes with the moved
    // count in the first word and zeros after it.
    if (inSize != 8)
        return fail(status::kInvalidBufferSize);
    if (rd32(in) != 1)
        return fail(platform::kErrorInvalidParameter);
    const uint32_t pipe = rd32(in + 4);
    if (pipe >= kPipeCount)
        return fail(status::kInvalidPipe);
    if (outSize < kPipeStatusSize)
        return fail(status::kInvalidBufferSize);
    PipeState& p = m_pipes[pipe];
    uint32_t moved = p.lastMoved;
    // A status knob acts before the count is reported: Fail returns its error and Answer reports
    // its value in place of the count; it switches off once its uses are gone.
    if (p.statusKnob != PipeState::StatusKnob::None && take(p.statusTimes)) {
        const auto knob = p.statusKnob;
        if (p.statusTimes == 0)
            p.statusKnob = PipeState::StatusKnob::None;
        if (knob == PipeState::StatusKnob::Fail)
            return fail(p.statusValue);
        moved = p.statusValue;
    }
    std::memset(out, 0, kPipeStatusSize);
    wr32(out, moved);
    return succeed(kPipeStatusSize);
}

// ---- Knobs
// -----------------------------------------------------------------------------------------------------

BoardSpec Board::spec() const {
    std::lock_guard lock(m_mutex);
    return m_spec;
}

DriverFacts Board::driverFacts() const {
    std::lock_guard lock(m_mutex);
    return m_facts;
}

void Board::setDriverFacts(const DriverFacts& facts) {
    std::lock_guard lock(m_mutex);
    m_facts = facts;
}

std::array<uint8_t, kIdentitySize> Board::identityBytes() const {
    std::lock_guard lock(m_mutex);
    return identityLocked();
}

void Board::setSharingMode(SharingMode mode) {
    std::lock_guard lock(m_mutex);
    m_sharing = mode;
}

void Board::setNotPresent(bool notPresent) {
    std::lock_guard lock(m_mutex);
    m_notPresent = notPresent;
}

void Board::failRequests(uint32_t code, uint32_t times, uint32_t error, uint32_t count, uint32_t skip) {
    std::lock_guard lock(m_mutex);
    // One fault per code: setting one replaces the previous, and times 0 only removes it; skip
    // requests pass before it acts.
    std::erase_if(m_codeFaults, [code](const CodeFault& f) { return f.code == code; });
    if (times > 0)
        m_codeFaults.push_back({code, times, error, count, skip});
}

void Board::setBeginFails(uint32_t error) {
    std::lock_guard lock(m_mutex);
    m_beginError = error;
}

void Board::setNeverDone(bool never) {
    std::lock_guard lock(m_mutex);
    // Turning it on also cancels a pending DONE.
    m_neverDone = never;
    if (never)
        m_doneAtNs.reset();
}

void Board::failFpgaWrite(uint32_t k, uint32_t error) {
    std::lock_guard lock(m_mutex);
    m_failWriteIn = k;
    m_failWriteError = error;
}

void Board::setDoneDelayMs(uint32_t ms) {
    std::lock_guard lock(m_mutex);
    // Applies to records accepted afterwards; a DONE already scheduled keeps its time.
    m_doneDelayNs = uint64_t(ms) * 1'000'000ull;
}

bool Board::preconfigure(uint32_t designId) {
    std::lock_guard lock(m_mutex);
    // Brings a design up with no configuration stream; false when no factory exists for the id or
    // it returns null.
    unconfigureLocked();
    return bringUpDesignLocked(designId);
}

void Board::setDesignFactory(uint32_t designId, DesignFactory factory) {
    std::lock_guard lock(m_mutex);
    // An empty factory removes the board-local one, so the global registry applies again.
    if (factory)
        m_designFactories[designId] = std::move(factory);
    else
        m_designFactories.erase(designId);
}

void Board::setEepromWriteNeedsPin13(bool needs) {
    std::lock_guard lock(m_mutex);
    m_eepromNeedsPin13 = needs;
}

void Board::setGpioInputLevel(uint8_t pin, uint8_t level) {
    std::lock_guard lock(m_mutex);
    if (pin < kGpioPinCount)
        m_pins[pin].inputLevel = level;
}

void Board::setRawI2cShort(bool shortReads) {
    std::lock_guard lock(m_mutex);
    m_rawI2cShort = shortReads;
}

void Board::setI2cStatusByte(uint8_t value) {
    std::lock_guard lock(m_mutex);
    m_i2c.statusByte = value;
}

void Board::setI2cRecoveryReply(uint8_t byte0, uint8_t byte1) {
    std::lock_guard lock(m_mutex);
    m_i2c.recoveryReply = {byte0, byte1};
}

void Board::attachI2cDevice(uint8_t deviceAddress, std::shared_ptr<I2cDevice> device) {
    std::lock_guard lock(m_mutex);
    m_i2c.attach(deviceAddress, std::move(device));
}

std::shared_ptr<I2cDevice> Board::i2cDevice(uint8_t deviceAddress) const {
    std::lock_guard lock(m_mutex);
    return m_i2c.device(deviceAddress);
}

void Board::setI2cDeadlock(bool active, bool recoverable) {
    std::lock_guard lock(m_mutex);
    m_i2c.deadlock = {active, recoverable};
}

bool Board::i2cDeadlocked() const {
    std::lock_guard lock(m_mutex);
    return m_i2c.deadlock.active;
}

std::vector<EepromWrite> Board::eepromWrites() const {
    std::lock_guard lock(m_mutex);
    return {m_eepromWrites.begin(), m_eepromWrites.end()};
}

std::vector<I2cTransferRecord> Board::i2cTransfers() const {
    std::lock_guard lock(m_mutex);
    return {m_i2c.transfers.begin(), m_i2c.transfers.end()};
}

void Board::clearI2cTransfers() {
    std::lock_guard lock(m_mutex);
    m_i2c.transfers.clear();
    m_eepromWrites.clear();
}

uint16_t Board::lastI2cAddressWord() const {
    std::lock_guard lock(m_mutex);
    return m_i2c.lastAddressWord;
}

void Board::setResetDropsFpga(bool drops) {
    std::lock_guard lock(m_mutex);
    m_resetDropsFpga = drops;
}

uint32_t Board::boardResets() const {
    std::lock_guard lock(m_mutex);
    return m_boardResets;
}

uint32_t Board::shortResetPulses() const {
    std::lock_guard lock(m_mutex);
    return m_shortResetPulses;
}

void Board::setPipeFault(uint32_t pipe, PipeFault fault) {
    std::lock_guard lock(m_mutex);
    if (pipe < kPipeCount)
        m_pipes[pipe].fault = fault;
}

void Board::stallPipe(uint32_t pipe, uint32_t error) {
    std::lock_guard lock(m_mutex);
    if (pipe < kPipeCount) {
        m_pipes[pipe].stalled = true;
        m_pipes[pipe].stallError = error;
    }
}

void Board::failPipeResets(uint32_t pipe, uint32_t error, uint32_t times) {
    std::lock_guard lock(m_mutex);
    if (pipe < kPipeCount) {
        m_pipes[pipe].resetError = error;
        m_pipes[pipe].resetFailures = times;
    }
}

void Board::failPipeStatus(uint32_t pipe, uint32_t error, uint32_t times) {
    std::lock_guard lock(m_mutex);
    if (pipe < kPipeCount) {
        auto& p = m_pipes[pipe];
        p.statusKnob = times ? PipeState::StatusKnob::Fail : PipeState::StatusKnob::None;
        p.statusValue = error;
        p.statusTimes = times;
    }
}

void Board::answerPipeStatus(uint32_t pipe, uint32_t value, uint32_t times) {
    std::lock_guard lock(m_mutex);
    if (pipe < kPipeCount) {
        auto& p = m_pipes[pipe];
        p.statusKnob = times ? PipeState::StatusKnob::Answer : PipeState::StatusKnob::None;
        p.statusValue = value;
        p.statusTimes = times;
    }
}

void Board::pushPipe1(std::span<const uint8_t> data) {
    std::lock_guard lock(m_mutex);
    pushPipe1Locked(data);
}

void Board::clearPipe1Locked() {
    m_pipe1.clear();
    m_pipe1Pending = 0;
}

void Board::pushPipe1Locked(std::span<const uint8_t> data) {
    // Empty data adds no segment.
    if (data.empty())
        return;
    Pipe1Segment segment;
    segment.bytes.assign(data.begin(), data.end());
    segment.size = data.size();
    m_pipe1.push_back(std::move(segment));
    m_pipe1Pending += data.size();
}

// Nothing is copied: the range is read from the model when taken, so writes to it before then are
// seen. The shared pointer keeps the model alive while the segment is queued.
void Board::pushPipe1SdramLocked(std::shared_ptr<const SdramModel> sdram, uint64_t address, size_t bytes) {
    if (bytes == 0)
        return;
    Pipe1Segment segment;
    segment.sdram = std::move(sdram);
    segment.address = address;
    segment.size = bytes;
    m_pipe1.push_back(std::move(segment));
    m_pipe1Pending += bytes;
}

void Board::takePipe1Locked(uint8_t* out, size_t n) {
    // n must not exceed the pending count, which bulkRead guarantees by capping at it. Example:
    // segments of 10 and 20 bytes, taking 15 pops the first and leaves the second at head 5.
    m_pipe1Pending -= n;
    while (n > 0) {
        Pipe1Segment& front = m_pipe1.front();
        const size_t k = std::min(n, front.size - front.head);
        if (front.sdram) {
            if (!front.sdram->readAt(front.address + front.head, out, k))
                std::memset(out, 0, k); // the module shrank under the range: never uninitialised bytes
        } else {
            std::memcpy(out, front.bytes.data() + front.head, k);
        }
        front.head += k;
        out += k;
        n -= k;
        if (front.head == front.size)
            m_pipe1.pop_front();
    }
}

// ---- Observation
// -------------------------------------------------------------------------------------------

std::vector<RequestRecord> Board::requestLog() const {
    std::lock_guard lock(m_mutex);
    return {m_log.begin(), m_log.end()};
}

void Board::setRecordingLimits(size_t logEntries, size_t sinkBytes) {
    std::lock_guard lock(m_mutex);
    // The log shrinks at once; a sink already over the new limit keeps its bytes but takes no
    // more, the EEPROM write list is cut on its next write, and the bus transfer list gets the
    // same limit as the log.
    m_logLimit = logEntries;
    m_sinkLimit = sinkBytes;
    m_i2c.transferLimit = logEntries;
    while (m_log.size() > m_logLimit)
        m_log.pop_front();
}

size_t Board::countRequests(uint32_t code) const {
    std::lock_guard lock(m_mutex);
    // Counts only entries still held in the log.
    return static_cast<size_t>(
        std::count_if(m_log.begin(), m_log.end(), [code](const RequestRecord& r) { return r.code == code; }));
}

void Board::clearRequestLog() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

std::vector<PinEvent> Board::pinHistory() const {
    std::lock_guard lock(m_mutex);
    return m_pinHistory;
}

uint8_t Board::pinMode(uint8_t pin) const {
    std::lock_guard lock(m_mutex);
    return pin < kGpioPinCount ? m_pins[pin].mode : 0;
}

uint8_t Board::pinValue(uint8_t pin) const {
    std::lock_guard lock(m_mutex);
    return pin < kGpioPinCount ? m_pins[pin].value : 0;
}

std::vector<uint8_t> Board::controlBytes() const {
    std::lock_guard lock(m_mutex);
    return m_controlBytes;
}

std::vector<uint8_t> Board::eeprom() const {
    std::lock_guard lock(m_mutex);
    return m_eeprom;
}

void Board::setEeprom(uint32_t offset, std::span<const uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    // An offset past the end is ignored, and bytes beyond the end are dropped.
    if (offset > m_eeprom.size())
        return;
    const size_t n = std::min(bytes.size(), m_eeprom.size() - offset);
    std::copy_n(bytes.begin(), n, m_eeprom.begin() + offset);
}

std::vector<uint8_t> Board::pipeSink(uint32_t pipe) const {
    std::lock_guard lock(m_mutex);
    return pipe < kPipeCount ? m_pipes[pipe].sink : std::vector<uint8_t>{};
}

void Board::clearPipeSink(uint32_t pipe) {
    std::lock_guard lock(m_mutex);
    if (pipe < kPipeCount)
        m_pipes[pipe].sink.clear();
}

size_t Board::pipe1Pending() const {
    std::lock_guard lock(m_mutex);
    return m_pipe1Pending;
}

bool Board::pipeStalled(uint32_t pipe) const {
    std::lock_guard lock(m_mutex);
    return pipe < kPipeCount && m_pipes[pipe].stalled;
}

bool Board::fpgaDone() const {
    std::lock_guard lock(m_mutex);
    // const_cast lets a const observer apply a DONE that has come due, so it reports what the next
    // request would see.
    const_cast<Board*>(this)->refreshDoneLocked();
    return m_done;
}

uint32_t Board::runningDesignId() const {
    std::lock_guard lock(m_mutex);
    const_cast<Board*>(this)->refreshDoneLocked();
    return m_design ? m_design->id() : 0;
}

FpgaObservation Board::fpga() const {
    std::lock_guard lock(m_mutex);
    return m_fpgaObs;
}

std::vector<uint8_t> Board::registers(uint8_t address, uint32_t length) const {
    std::lock_guard lock(m_mutex);
    // Reads the design's registers directly: no request log, connection check, link time or
    // request-side checks apply. Empty when unconfigured or when the range passes byte 255.
    const_cast<Board*>(this)->refreshDoneLocked();
    if (!m_design || address + length > kRegisterSpace)
        return {};
    std::vector<uint8_t> bytes(length);
    m_design->readRegisters(address, bytes);
    return bytes;
}

void Board::setRegisters(uint8_t address, std::span<const uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    refreshDoneLocked();
    // A write reaching past byte 255 is ignored as a whole.
    if (m_design && address + bytes.size() <= kRegisterSpace)
        m_design->writeRegisters(address, bytes);
}

} // namespace ozm::sim
