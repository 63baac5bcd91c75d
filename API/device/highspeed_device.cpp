/*
 * Runs the high-speed device on top of the sequence control unit. It refuses every board but V402.
 * Initialization sets the control word, the BPLUT identity block, the I2C users and a new SDRAM
 * manager, then builds the global DMD scheduler from the current format and SDRAM timing. Queue
 * entries carry extensions whose entry ids are offsets from a base that moves in ENTRY_ID_STEP
 * strides. An optional area scheduler over a band of rows is rebuilt whenever the global one is.
 * LED drivers sit in an ordered map keyed by ids 1 to 255.
 */
#include "device/highspeed_device.h"

#include <new>
#include <stdexcept>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>

#include "transport/debug_text.h"
#include "device/sdram_timing.h"

namespace ozm::v42 {

namespace {

constexpr unsigned kUnitControl = 0;
constexpr unsigned kUnitConfig = 1;
constexpr unsigned kStatus = 14;
constexpr unsigned kControlWord = 22;
constexpr uint16_t kBoardV401 = 0x401;
constexpr uint16_t kBoardV402 = 0x402;
constexpr uint32_t kBplutTableStart = 3840;
constexpr int32_t kLedIdLast = 255;

constexpr uint64_t Bit(unsigned n) {
    return 1ull << n;
}
// Field(18, 8) is the mask of bits 18 to 25.
constexpr uint64_t Field(unsigned first, unsigned width) {
    return ((1ull << width) - 1) << first;
}

// Bits 48-54 and 55-61 of register 22: the percent field and the constant 99 beside it.
uint64_t WithPercentFields(uint64_t r22, uint32_t field) {
    // The value is not masked, so callers keep field at 127 or below; the callers here pass at
    // most 100.
    return (r22 & ~(Field(48, 7) | Field(55, 7))) | uint64_t{field} << 48 | uint64_t{99} << 55;
}

void DebugTextWithCode(const wchar_t* format, uint32_t code) {
    wchar_t text[transport::kWideDebugTextChars];
    transport::FormatWideDebugText(text, format, code);
    ozm::platform::debugOutputW(text);
}

int32_t NextLedId(int32_t id) {
    // Ids run 1 to 255: from 255, or from a negative id, the next is 1, so 0 is never produced.
    return id >= kLedIdLast || id < 0 ? 1 : id + 1;
}

} // namespace

// Stores a in bits 18-25 as a 5-bit mantissa m and a 3-bit exponent i, with (m + 1) * 8^i at or
// above v = ceil(a / 128), taking the smallest i for which v <= 32 * 8^i. For a = 2000: v = 2127 /
// 128 = 16, i = 0 fits since 16 <= 32, m = 15, and the field is 15 << 3 | 0 = 120.
bool EncodeDividerField(uint64_t& word, int64_t a) {
    // A zero or negative a is refused with word unchanged.
    if (a <= 0)
        return false;
    const uint64_t v = (static_cast<uint64_t>(a) + 127) / 128;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint64_t scale = 1ull << (3 * i);
        if (v <= 32 * scale) {
            const uint64_t m = (v + scale - 1) / scale - 1;
            word = (word & ~Field(18, 8)) | ((m << 3 | i) << 18);
            return true;
        }
    }
    // A v above 32 * 8^7 fits no exponent; word is left unchanged.
    return false;
}

CDmdGeometry MakeDmdGeometry(const CDmdFormatDescriptor& f, const SdramTimingRecord& t) {
    CDmdGeometry g;
    g.resetTime = f.Field(0);
    g.rowGranularity = f.Field(7);
    g.unitsPerRow = f.Field(8);
    g.resetBlocks = f.Field(9);
    g.blockPadCount = f.Field(10);
    g.rowLoadTicks = f.Field(11);
    g.rowOffset = f.Field(14);
    g.lastRow = f.Field(15);
    g.rows = f.Field(16);
    g.pageExponent = t.pageExponent;
    g.pageOverhead = t.pageOverhead;
    g.refreshTime = t.refreshTime;
    return g;
}

// ---- Construction ----------------------------------------------------------------------------------------

COzmDeviceHighspeedAPI::COzmDeviceHighspeedAPI() : m_pSdramManager(std::make_unique<CMemoryManager>(0)) {
    // Each queue entry points at the extension of the same index, which EnqueueSequence later
    // fills.
    for (uint32_t i = 0; i < QUEUE_ENTRIES; ++i)
        Entry(i).m_pExtension = &m_Extensions[i];
}

COzmDeviceHighspeedAPI::~COzmDeviceHighspeedAPI() {
    // The entries let their sequences go before the sequences are deleted.
    ReleaseAllEntries();
    m_Sequences.clear();
    m_pSdramManager.reset();
    m_pGlobalScheduler.reset();
    m_pAreaScheduler.reset();
    m_pPipeline.reset();
    DeleteLedDrivers();
}

// ---- Device chain ----------------------------------------------------------------------------------------

bool COzmDeviceHighspeedAPI::AcceptBoard() {
    // Only a V402 board goes on to the sequence control unit's checks; any other is logged with
    // its hardware id in hex and its serial number, and refused.
    const uint16_t version = GetConnection()->GetHardwareId();
    if (version == kBoardV402)
        return COzmDeviceSequenceControlUnit::AcceptBoard();
    char text[96];
    std::snprintf(text, sizeof text, "No OZM-4.2 (V%x;SN%i)\n", version, GetConnection()->GetSerialNumber());
    ozm::platform::debugOutputA(text);
    return false;
}

uint32_t COzmDeviceHighspeedAPI::InitRegisters() {
    // Only a started device.
    if (m_nState != kDeviceStarted)
        return OZM_ERR_INIT_FAILED;
    // SDRAM timing references.
    SetTimingReferences(&SDRAM_TIMING_NONE, &SDRAM_TIMING_FALLBACK);
    // Control word image: pattern outputs off, output level, divider 2000, percent fields.
    uint64_t r22 = Register(kControlWord);
    r22 |= Field(0, 6) | Bit(6) | Bit(13) | Bit(14);
    r22 &= ~(Field(15, 3) | Field(18, 8) | Field(26, 3) | Bit(29) | Bit(62));
    // The divider field was cleared above and now becomes 120, since ceil(2000 / 128) = 16 fits
    // exponent 0 with mantissa 15.
    EncodeDividerField(r22, 2000);
    // Field value 100 is what WritePercentField writes for 0 percent, which matches the power of 0
    // set below.
    SetRegister(kControlWord, WithPercentFields(r22, 100));
    // Input polarity, board mode and power at their defaults.
    m_nInputPolarity = OZM_ACTIVE_LOW;
    transport::COzmConnectionBridge& connection = *GetConnection();
    connection.ApplyBoardMode();
    connection.SetPowerPercent(0);
    // The units below.
    uint32_t r = COzmDeviceSequenceControlUnit::InitRegisters();
    // Only a result with bit 31 set stops initialization; a nonzero result without it falls
    // through and r is overwritten below.
    if (r & 0x80000000u)
        return r;
    // The sequencer runs; unit flags; entry options.
    m_bSequencerRunning = 1;
    SetUnitFlags(1, 1);
    m_nEntryOptionA = 1;
    m_nEntryOptionB = 0;
    m_nEntryOptionC = 1;
    // The BPLUT's identity block 3840-3847 after the user part.
    static constexpr uint16_t kIdentity[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // A nonzero result from either BPLUT step ends initialization.
    if ((r = SetBplutRange(kIdentity, kBplutTableStart, 8)) != 0)
        return r;
    if ((r = WriteBplut()) != 0)
        return r;
    // I2C users.
    m_I2c.SetConnection(&connection);
    // The temperature sensor gets the I2C bus only on a V402 board and is initialized only there;
    // otherwise it holds a null bus.
    m_TempSensor = transport::CBoardTempSensor(connection.GetHardwareId() == kBoardV402 ? &m_I2c : nullptr);
    if (connection.GetHardwareId() == kBoardV402)
        m_TempSensor.Initialize();
    // The user area of the boot EEPROM (its layout codes at 15-17).
    uint8_t layout[3] = {};
    // A failed EEPROM read or layout only logs a warning, and initialization goes on.
    if (!m_UserEeprom.Read(15, 3, layout) || !m_UserEeprom.SetLayout(layout[0], layout[1], layout[2]))
        ozm::platform::debugOutputA("OZM Warning: Could not initialize User EEPROM Access\n");
    // A new SDRAM manager of the sequence data, over the memory of the detected module.
    std::unique_ptr<CMemoryManager> sdram(new (std::nothrow) CMemoryManager(GetActiveTiming().units));
    if (!sdram)
        return OZM_ERR_OUT_OF_MEMORY;
    m_pSdramManager = std::move(sdram);
    // The global DMD scheduler.
    r = SetupGlobalScheduler();
    if (r != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "OZM Error: Initialize DMD type. 0x%08x\n", r);
        ozm::platform::debugOutputA(text);
        return r;
    }
    return 0;
}

uint32_t COzmDeviceHighspeedAPI::CheckErrors() {
    PulseUnitControl();
    const uint32_t r = COzmDeviceSequenceControlUnit::CheckErrors();
    // The I2C users get the connection only while the check reports no error; on any error they
    // get null.
    m_I2c.SetConnection(r == 0 ? GetConnection() : nullptr);
    // A sequencer marked as not running is held again after each check.
    if (!m_bSequencerRunning)
        HoldSequencer(true);
    return r;
}

uint32_t COzmDeviceHighspeedAPI::Halt() {
    // The halted flag is set first, whatever the steps below return; each step's nonzero result
    // skips the rest.
    m_bHalted.exchange(1);
    // Pipes whose resets failed get a fresh reset sequence before anything is sent.
    if (const uint32_t r = GetConnection()->RecoverPipes())
        return r;
    if (const uint32_t r = ResetTransferTags())
        return r;
    return RestartQueue();
}

int32_t COzmDeviceHighspeedAPI::Deactivate(int32_t reason) {
    // The sensor is detached from I2C and every LED driver reset even when there is no connection.
    m_TempSensor = transport::CBoardTempSensor(nullptr);
    ResetLedDrivers();
    if (HasConnection()) {
        transport::COzmConnectionBridge& connection = *GetConnection();
        const uint16_t version = connection.GetHardwareId();
        // V401 boards get 0x15 ORed into the control word's low bits, other boards 0x3F.
        uint64_t r22 = Register(kControlWord) | (version == kBoardV401 ? 0x15 : 0x3F);
        SetRegister(kControlWord, r22);
        connection.SetPowerPercent(0);
        // Field 0 gets 1 only on a V401 board whose bits 26-28 are nonzero; otherwise it gets 0.
        const uint32_t f = version == kBoardV401 && ((r22 >> 26) & 7) != 0 ? 1 : 0;
        SetControlWordField(0, f);
        // Bit 6 and percent field 100 end in the same state that InitRegisters writes.
        SetRegister(kControlWord, WithPercentFields(Register(kControlWord) | Bit(6), 100));
        WriteControlWord();
    }
    // The sequence control unit's part takes lock 1 itself.
    return COzmDeviceSequenceControlUnit::Deactivate(reason);
}

uint32_t COzmDeviceHighspeedAPI::EnqueueSequence(COzmSequence* sequence, uint32_t* slot) {
    auto* ext = dynamic_cast<COzmSequenceExt*>(sequence);
    // Only extended sequences are queued, and only while the sequencer runs; the base class picks
    // the slot n.
    if (!ext)
        return OZM_ERR_INVALID_ARGUMENT;
    if (!m_bSequencerRunning)
        return OZM_ERR_SEQUENCER_HELD;
    uint32_t n = 0;
    if (const uint32_t r = COzmDeviceSequenceControlUnit::EnqueueSequence(sequence, &n))
        return r;
    // When the base class hands out slot 0, a fresh entry-id base is chosen; ids are base + slot,
    // so with base B slots 0, 1, 2 get B, B + 1, B + 2.
    if (n == 0)
        AdvanceEntryIdBase();
    COzmLoopExtension& x = m_Extensions[n];
    x.m_nSequenceId = ext->m_nSequenceId;
    x.m_nEntryId = m_nEntryIdBase + static_cast<int32_t>(n);
    // PictureTimePlusOne is reduced by one and StepCount raised by one before they are stored in
    // the extension.
    x.m_nPictureTime = static_cast<uint32_t>(ext->m_words.Get(SeqFields::PictureTimePlusOne)) - 1;
    x.m_nStepCount = static_cast<uint32_t>(ext->m_words.Get(SeqFields::StepCount)) + 1;
    m_nLastEntryId = x.m_nEntryId;
    if (slot)
        *slot = n;
    return 0;
}

uint32_t COzmDeviceHighspeedAPI::ClearQueue() {
    const uint32_t r = COzmDeviceSequenceControlUnit::ClearQueue();
    // The base moves only when clearing succeeded, so later entries get ids outside every window
    // still held by an extension.
    if (r == 0)
        AdvanceEntryIdBase();
    return r;
}

// ---- Member operations -----------------------------------------------------------------------------------

void COzmDeviceHighspeedAPI::AdvanceEntryIdBase() {
    // True when some extension's entry id lies in [base, base + ENTRY_ID_STEP), so that base's ids
    // are still in use.
    auto inUse = [this](int64_t base) {
        for (const COzmLoopExtension& x : m_Extensions)
            if (x.m_nEntryId >= base && x.m_nEntryId < base + ENTRY_ID_STEP)
                return true;
        return false;
    };
    // 32 extensions block at most 32 bases.
    for (uint32_t guard = 0; guard <= QUEUE_ENTRIES; ++guard) {
        // The sum is made in 64 bits so that a step past INT32_MAX is caught; the base then wraps
        // back to ENTRY_ID_STEP instead of overflowing int32.
        int64_t base = int64_t{m_nEntryIdBase} + ENTRY_ID_STEP;
        if (base > INT32_MAX)
            base = ENTRY_ID_STEP;
        m_nEntryIdBase = static_cast<int32_t>(base);
        // The first base with no id in use is kept; if every try is blocked, the last base tried
        // stays.
        if (!inUse(base))
            return;
    }
}

uint32_t COzmDeviceHighspeedAPI::SetupGlobalScheduler() {
    // The former scheduler goes.
    if (m_pGlobalScheduler) {
        // The old global program groups are unloaded from the board before the scheduler object is
        // destroyed.
        UnloadProgramGroups(m_pGlobalScheduler.get());
        m_pGlobalScheduler.reset();
    }
    // The area scheduler is made again for the current format.
    if (m_pAreaScheduler) {
        // The area scheduler takes its geometry from the same format and timing, so it is rebuilt
        // from the stored packed area; a failure is only logged and leaves whatever
        // SetupAreaScheduler left.
        const uint32_t r = SetupAreaScheduler(static_cast<uint32_t>(m_nAreaValue));
        if (r & 0x80000000u)
            DebugTextWithCode(L"OZM Warning: Re-Initialization of AOI failed (%#08x).\n", r);
    }
    // A scheduler over every row with bit counts up to 8.
    const CDmdFormatDescriptor& format = GetFormat();
    try {
        // Constructor exceptions become codes here, so none leaves this method; by then the former
        // scheduler is already gone.
        m_pGlobalScheduler = std::make_unique<CDmdSchedulerGlobal>(
            MakeDmdGeometry(format, GetActiveTiming()), 0, static_cast<uint16_t>(format.Rows() - 1), 8);
    } catch (const std::bad_alloc&) {
        return OZM_ERR_OUT_OF_MEMORY;
    } catch (const std::invalid_argument&) {
        return OZM_ERR_INVALID_ARGUMENT;
    }
    const uint32_t r = LoadProgramGroups(m_pGlobalScheduler.get());
    if (r != 0)
        m_pGlobalScheduler.reset(); // a failed load leaves nothing usable: the device keeps none
    return r;
}

uint32_t COzmDeviceHighspeedAPI::SetupAreaScheduler(uint32_t packed) {
    // Only before the first sequence.
    if (m_bSequenceAllocated)
        return OZM_ERR_PROJECTION_ACTIVE;
    // The former area scheduler goes.
    if (m_pAreaScheduler) {
        // An unload failure with bit 31 set returns before anything changes, so the old area
        // stays.
        const uint32_t r = UnloadProgramGroups(m_pAreaScheduler.get());
        if (r & 0x80000000u)
            return r;
        m_pAreaScheduler.reset();
        m_nAreaValue = 0;
    }
    // Rows first .. first + count - 1, in 16 bits.
    const uint16_t first = static_cast<uint16_t>(packed & 0xFFFF);
    // Packed 0x00400100 gives first row 0x100 = 256 and count 0x40 = 64, so last = 256 + 64 - 1 =
    // 319; the sum is truncated to 16 bits.
    const uint16_t last = static_cast<uint16_t>(first + (packed >> 16) - 1);
    try {
        // The band is built for bit count 1 only.
        m_pAreaScheduler = std::make_unique<CDmdSchedulerAOI>(MakeDmdGeometry(GetFormat(), GetActiveTiming()),
                                                              first, last, 1);
    } catch (const std::bad_alloc&) {
        return OZM_ERR_OUT_OF_MEMORY;
    } catch (const std::invalid_argument&) {
        return OZM_ERR_INVALID_ARGUMENT;
    }
    // The new area's program groups are loaded; a failed load leaves no area scheduler.
    const uint32_t r = LoadProgramGroups(m_pAreaScheduler.get());
    m_nAreaValue = static_cast<int32_t>(packed);
    if (r != 0)
        m_pAreaScheduler.reset();
    return r;
}

uint32_t COzmDeviceHighspeedAPI::HoldSequencer(bool hold) {
    if (hold) {
        uint32_t r = OZM_ERR_DISCONNECTED;
        if (Connected()) {
            // Holding sets bit 36 and clears bit 37 of register 1, and writes it only when
            // connected; the 1 ms sleep happens either way.
            SetRegister(kUnitConfig, (Register(kUnitConfig) | Bit(36)) & ~Bit(37));
            r = GetConnection()->CheckResult(WriteRegister(kUnitConfig));
        }
        ozm::platform::sleepMs(1);
        // SetSequencerHold runs only after a good write, but the running flag is cleared whatever
        // the result.
        if (r == 0)
            r = SetSequencerHold(1, 1);
        m_bSequencerRunning = 0;
        return r;
    }
    bool restart = true;
    // A running sequencer is restarted only when status bit 14 or 32 is set; one marked as stopped
    // is always restarted.
    if (m_bSequencerRunning) {
        if (!Connected())
            return OZM_ERR_DISCONNECTED;
        if (!ReadRegister(kStatus))
            return GetConnection()->CheckResult(false); // 0 leaves the sequencer running
        restart = (Register(kStatus) & (Bit(14) | Bit(32))) != 0;
    }
    if (!restart)
        return 0;
    if (!Connected())
        return OZM_ERR_DISCONNECTED;
    // A restart is SetSequencerHold(0, 1), then (0, 0), then the DDC ready wait; the sequencer
    // counts as running only when it is ready and status bits 14 and 32 are both clear.
    if (const uint32_t r = SetSequencerHold(0, 1))
        return r;
    if (const uint32_t r = SetSequencerHold(0, 0))
        return r;
    int32_t ready = 0;
    if (const uint32_t r = WaitDdcReady(&ready))
        return r;
    if (!ready || (Register(kStatus) & (Bit(14) | Bit(32))))
        return OZM_ERR_SEQUENCER_HELD;
    m_bSequencerRunning = 1;
    return 0;
}

uint32_t COzmDeviceHighspeedAPI::WriteUnitControlFlag(int32_t v) {
    m_nUnitMode = v;
    uint64_t r0 = Register(kUnitControl) & ~Bit(33);
    // Any nonzero v leaves bit 33 clear; only v == 0 sets it.
    if (v == 0)
        r0 |= Bit(33);
    SetRegister(kUnitControl, r0);
    return GetConnection()->CheckResult(WriteRegister(kUnitControl));
}

uint32_t COzmDeviceHighspeedAPI::WritePercentField(uint32_t p) {
    if (p > 100)
        return OZM_ERR_INVALID_ARGUMENT;
    // Only the ends are swapped: 100 percent writes 0, 0 percent writes 100, and 40 writes 40.
    const uint32_t field = p == 100 ? 0 : p == 0 ? 100 : p;
    SetRegister(kControlWord, WithPercentFields(Register(kControlWord), field));
    return GetConnection()->CheckResult(WriteRegister(kControlWord));
}

uint32_t COzmDeviceHighspeedAPI::GetProjectionState(int32_t* state) {
    *state = 5;
    if (const uint32_t r = SyncQueue(0))
        return r;
    *state = QueueState();
    return 0;
}

uint32_t COzmDeviceHighspeedAPI::LargestFreePictures() const {
    uint64_t largest = 0;
    for (const CMemoryManager::Block& b : m_pSdramManager->GetBlocks())
        if (!b.used && b.length > largest)
            largest = b.length;
    const CDmdFormatDescriptor& f = m_Format;
    // A format with zero rows or zero units per row gives 0 rather than dividing by zero.
    if (f.Rows() == 0 || f.SdramUnitsPerRow() == 0)
        return 0;
    // The multiplication comes first, in 64 bits: a largest free block of 65536, granularity 8,
    // 1024 rows and 8 units per row give 65536 * 8 / 1024 / 8 = 64.
    return static_cast<uint32_t>(largest * f.RowGranularity() / f.Rows() / f.SdramUnitsPerRow());
}

// ---- LEDs ------------------------------------------------------------------------------------------------

bool COzmDeviceHighspeedAPI::AllocLed(std::unique_ptr<transport::CKbfLedDriver> driver, int32_t* id) {
    // The search starts after the highest id in the ordered map, or at 1 when the map is empty,
    // and tries each of the 255 ids once, wrapping from 255 to 1.
    const int32_t start = m_Leds.empty() ? 0 : m_Leds.rbegin()->first;
    int32_t candidate = NextLedId(start);
    for (int32_t n = 0; n < kLedIdLast; ++n, candidate = NextLedId(candidate)) {
        if (m_Leds.count(candidate))
            continue;
        m_Leds.emplace(candidate, std::move(driver));
        *id = candidate;
        return true;
    }
    *id = -1;
    return false;
}

void COzmDeviceHighspeedAPI::FreeLed(int32_t id) {
    auto it = m_Leds.find(id);
    if (it == m_Leds.end())
        return;
    // The driver is reset before it is erased and destroyed.
    it->second->Reset();
    m_Leds.erase(it);
}

transport::CKbfLedDriver* COzmDeviceHighspeedAPI::FindLed(int32_t id) {
    auto it = m_Leds.find(id);
    return it == m_Leds.end() ? nullptr : it->second.get();
}

bool COzmDeviceHighspeedAPI::CheckLedAddress(int32_t a) const {
    // Addresses must lie in 0x10 to 0xEF; the low bit is then dropped, so both addresses of a pair
    // count as one device.
    if (a > 0xFF || a <= 0x0F || a >= 0xF0)
        return false;
    const int32_t device = a & 0xFE;
    // Devices 0xA0, 0xA2 and 0xA4 are always refused, 0x32 only while the temperature sensor is
    // initialized, and so is any device an existing driver uses.
    if (device == 0xA0 || device == 0xA2 || device == 0xA4)
        return false;
    if (m_TempSensor.IsInitialized() && device == 0x32)
        return false;
    for (const auto& [id, led] : m_Leds)
        if (led->UsesAddress(device))
            return false;
    return true;
}

void COzmDeviceHighspeedAPI::ResetLedDrivers() {
    for (auto& [id, led] : m_Leds)
        led->Reset();
}

void COzmDeviceHighspeedAPI::DeleteLedDrivers() {
    // Clearing the map destroys every driver without the Reset that FreeLed does first.
    m_Leds.clear();
}

} // namespace ozm::v42
