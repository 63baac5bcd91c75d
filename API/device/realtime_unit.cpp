/*
 * Drives the board's real-time unit through a cached register file: each change goes into the
 * cache with SetRegister and reaches the board only when WriteRegister sends it, and CheckResult
 * turns a failed transfer into an error code. InitRegisters brings the unit up in a fixed order:
 * unit control, control word, configuration with the sequencer held, the DMD controller wait, DMD
 * type, transfer tags and read-back, SPD timing, DDR registers, entry images, board status,
 * reservations, the bit-plane table, board and tag control, then the firmware check. Program
 * words, entry images and the bit-plane table are encoded into one packet buffer and sent in one
 * bulk write. SDRAM sends share the next tag and completion window under m_TagMutex, and
 * read-backs are serialised by the m_nReadBackFree flag.
 */
#include "device/realtime_unit.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>

#include "transport/debug_text.h"
#include "device/program_packets.h"
#include "device/realtime_program.h"
#include "transport/log_callback.h"

namespace ozm::v42 {

namespace {

constexpr unsigned kUnitControl = 0; // register 0
constexpr unsigned kUnitConfig = 1;  // register 1
constexpr unsigned kDdrTiming = 9;   // registers 9 and 10, written together
constexpr unsigned kDdrConfig = 10;
constexpr unsigned kStatus = 14;
constexpr unsigned kReadBack = 15;
constexpr unsigned kTagControl = 18;
constexpr unsigned kTransferStatus = 19;
constexpr unsigned kControlWord = 22;
constexpr unsigned kBoardStatus = 30;
constexpr unsigned kBoardControl = 31;

// Bit(n) is a 64-bit mask with only bit n set; Field(first, width) is width ones shifted to first,
// e.g. Field(26, 7) is 0x7F << 26. The width >= 64 guard avoids shifting by 64, which is
// undefined.
constexpr uint64_t Bit(unsigned n) {
    return 1ull << n;
}
constexpr uint64_t Field(unsigned first, unsigned width) {
    return ((width >= 64 ? 0 : (1ull << width)) - 1) << first;
}

constexpr const char* kCommunicationFailedText =
    "ERROR OZM: Communication failed. Try to replace USB cable.\n";
constexpr uint16_t kBoardV401 = 0x401;
constexpr uint16_t kBoardV402 = 0x402;
constexpr uint64_t kDdrTimingDefault401 = 0x0101030204040404ull;
constexpr uint64_t kDdrTimingDefault402 = 0x1414161211101010ull;
constexpr uint64_t kDdrTimingSpecialSerials = 0x1414161512101111ull;

// On the 0x402 board these serials always get kDdrTimingSpecialSerials, overriding both the board
// default and a set m_nDdrTimingWord.
bool HasSpecialDdrTiming(int32_t serial) {
    return serial == 52128 || serial == 52130 || (serial >= 52139 && serial <= 52146);
}

// Goes to the platform debug output, unlike CommunicationFailed, which writes through the log
// callback.
void DebugText(const wchar_t* text) {
    ozm::platform::debugOutputW(text);
}

} // namespace

// ---- Construction ----------------------------------------------------------------------------------------

COzmDeviceRealtimeUnit::COzmDeviceRealtimeUnit()
    : m_Format(BUILTIN_DMD_FORMATS[DMD_FORMAT_1024x768]), m_pActiveTiming(&SDRAM_TIMING_NONE),
      m_pFallbackTiming(&SDRAM_TIMING_NONE), m_RcpEntryImage(ENTRY_IMAGE_WORDS, RCP_RETURN_WORD),
      m_MrpEntryImage(ENTRY_IMAGE_WORDS, MRP_RETURN_WORD),
      m_pRcpSram(std::make_unique<CMemoryManager>(RCP_PROGRAM_WORDS / 4)),
      m_pMrpSram(std::make_unique<CMemoryManager>(MRP_PROGRAM_WORDS / 4)) {
    // Both entry images start with every slot holding its return word, the same empty state
    // InitRegisters restores with std::fill.
    if (m_RcpEntryImage.size() != ENTRY_IMAGE_WORDS || m_MrpEntryImage.size() != ENTRY_IMAGE_WORDS)
        throw std::bad_alloc();
    // Only the cached control word changes here (bits 34-47 cleared, bit 33 set); nothing reaches
    // the board until WriteControlWord sends register 22.
    SetRegister(kControlWord, (Register(kControlWord) & ~Field(34, 14)) | Bit(33));
}

COzmDeviceRealtimeUnit::~COzmDeviceRealtimeUnit() = default;

// Hands its argument back unchanged so callers can write return CommunicationFailed(r); the
// message is written only while the log callback is enabled.
uint32_t COzmDeviceRealtimeUnit::CommunicationFailed(uint32_t result) {
    if (transport::CLogCallback::IsEnabled())
        transport::CLogCallback::Write(kCommunicationFailedText);
    return result;
}

// ---- Device chain ----------------------------------------------------------------------------------------

bool COzmDeviceRealtimeUnit::AcceptBoard() {
    // Changes only cached register 22 (bits 0-10 set; 11, 12 and 26-32 cleared); the next
    // WriteControlWord sends it.
    m_bAccepted = 1;
    uint64_t r22 = Register(kControlWord);
    r22 |= Field(0, 11);
    r22 &= ~(Bit(11) | Bit(12) | Field(26, 7));
    SetRegister(kControlWord, r22);
    return true;
}

// The base class initialises first; any nonzero code from it ends initialisation unchanged.
uint32_t COzmDeviceRealtimeUnit::InitRegisters() {
    if (const uint32_t r = COzmDeviceRegisters::InitRegisters())
        return r;
    transport::COzmConnectionBridge& connection = *GetConnection();

    // Unit control: watchdog time 0 and held, unit enabled.
    uint64_t r0 = Register(kUnitControl);
    // Bits 16-25 are the same watchdog time field SetSyncOutWatchdog writes; time 0 with bit 26
    // set matches what SetSyncOutWatchdog(0) leaves.
    r0 &= ~(Field(0, 4) | Field(8, 8) | Field(16, 10));
    r0 |= uint64_t{8} << 8 | Bit(26) | Bit(32);
    SetRegister(kUnitControl, r0);
    uint32_t r = connection.CheckResult(WriteRegister(kUnitControl));
    // After a failed write, SetUnitFlags(0, 0) writes register 0 again with bits 28-31 cleared,
    // and only that second result decides whether initialisation goes on.
    if (r != 0)
        r = SetUnitFlags(0, 0);
    // Disconnect and reconnect codes are logged as a communication failure; any other error gets
    // only the debug text.
    if (r == OZM_ERR_DISCONNECTED || r == OZM_ERR_RECONNECTED)
        return CommunicationFailed(r);
    if (r != 0) {
        DebugText(L"Error: initializing Sync Out Watchdog Timer\n");
        return r;
    }

    // Control word.
    if ((r = WriteControlWord()) != 0)
        return CommunicationFailed(r);

    // Unit configuration, then hold the sequencer while the DMD controller comes up.
    uint64_t r1 = Register(kUnitConfig);
    r1 |= Bit(38) | Bit(35) | Bit(0);
    r1 &= ~(Bit(40) | Bit(33) | Bit(34) | Bit(49) | Bit(39) | Field(41, 8));
    SetRegister(kUnitConfig, r1);
    // SetSequencerHold writes register 1 from the cache, so the configuration bits prepared above
    // go out in that same write, with bit 36 set and bit 37 cleared.
    if ((r = SetSequencerHold(1, 0)) != 0)
        return CommunicationFailed(r);
    // WaitDdcReady returns 0 on a time-out too, so bit 13 of the status register is tested again
    // below.
    if ((r = WaitDdcReady(nullptr)) != 0)
        return CommunicationFailed(r);

    // The DMD controller did not finish: reset the board and have the FPGA configured again.
    if (Register(kStatus) & Bit(13)) {
        int32_t configureAgain = 0;
        // m_bConfigureAgain is set only when ResetBoard returns 0; initialisation fails either
        // way.
        if (connection.ResetBoard(&configureAgain) == 0)
            m_bConfigureAgain = 1;
        DebugText(L"OZM Error: time-out waiting for DDC completing initialization\n");
        return OZM_ERR_INIT_FAILED;
    }

    // 5, 6. The DMD array the board reports.
    const uint32_t code = static_cast<uint32_t>(Register(kStatus) >> 18) & 0xF;
    const int32_t type = DmdTypeFromStatusCode(code);
    if (type == OZM_DMD_NONE) {
        m_nDmdType = OZM_DMD_NONE;
        m_nLineFormat = -1;
        wchar_t text[transport::kWideDebugTextChars];
        transport::FormatWideDebugText(text, L"OZM Error: Unsupported DMD Type %i.\n",
                                       static_cast<int>(code));
        DebugText(text);
        return OZM_ERR_INIT_FAILED;
    }
    // A SetDmdType failure is only reported, so initialisation goes on even if the format was not
    // written to register 1.
    if (SetDmdType(type) != 0)
        DebugText(L"OZM Error: SetDmdType.\n");

    // 7, 8. Transfer tags and read-back unit.
    ResetTransferTags();
    if (!ReadRegister(kTransferStatus))
        return CommunicationFailed(connection.CheckResult(false));
    {
        // The tags are set to the raw values 0 and TRANSFER_TAG_NUMBERS - 1, replacing what
        // ResetTransferTags derived; SendSdramTransfer refuses a send only when the two are equal,
        // so they start apart.
        std::lock_guard lock(m_TagMutex);
        m_nNextTag = 0;
        m_nCompletionWindow = TRANSFER_TAG_NUMBERS - 1;
    }
    // Also marks the read-back free and sends the connection's sync sequence.
    ResetReadBack();

    // SO-DIMM.
    m_pActiveTiming = m_pFallbackTiming;
    if (ReadSpd() != 0) {
        // Zeroed on a read error so no bytes from an earlier module remain.
        std::memset(m_SpdBytes, 0, sizeof m_SpdBytes);
        DebugText(L"OZM Warning: SO-DIMM SPD read error\n");
    } else {
        const SpdEvaluation e = EvaluateSpd(m_SpdBytes);
        for (const char* w : e.warnings) {
            wchar_t text[transport::kWideDebugTextChars] = {};
            // Each narrow character is widened one by one; the copy stops one short of the buffer,
            // so the zero-filled array stays terminated.
            for (size_t i = 0; w[i] && i + 1 < transport::kWideDebugTextChars; ++i)
                text[i] = static_cast<wchar_t>(w[i]);
            DebugText(text);
        }
        if (e.useDetected) {
            m_DetectedTiming = e.detected;
            m_pActiveTiming = &m_DetectedTiming;
        } else if (e.detected.capacity != 0) {
            m_DetectedTiming = e.detected;
        }
    }

    // DDR registers.
    uint64_t r10 = uint64_t{m_pActiveTiming->ddrConfiguration} | Bit(53);
    const uint16_t version = connection.GetHardwareId();
    if (version == kBoardV401) {
        // A timing word of all ones means no override, so the board default is written.
        SetRegister(kDdrTiming, m_nDdrTimingWord == ~0ull ? kDdrTimingDefault401 : m_nDdrTimingWord);
    } else if (version == kBoardV402) {
        if (HasSpecialDdrTiming(connection.GetSerialNumber()))
            SetRegister(kDdrTiming, kDdrTimingSpecialSerials);
        else
            SetRegister(kDdrTiming, m_nDdrTimingWord == ~0ull ? kDdrTimingDefault402 : m_nDdrTimingWord);
        r10 = (r10 | Bit(32)) & ~Bit(33);
    }
    SetRegister(kDdrConfig, r10);
    // Registers 9 and 10 go out in one write, so both must be set in the cache before this line.
    if (!WriteRegister(kDdrTiming, 2))
        return CommunicationFailed(connection.CheckResult(false));

    // Entry images back to their empty-slot words (the canonical words: the opcode alone would keep
    // stale operand bits of former jumps); nothing is sent here.
    std::fill(m_RcpEntryImage.begin(), m_RcpEntryImage.end(), RCP_RETURN_WORD);
    std::fill(m_MrpEntryImage.begin(), m_MrpEntryImage.end(), MRP_RETURN_WORD);
    // The memory managers are reset together with the entry images; they count in four-word units,
    // RCP_PROGRAM_WORDS / 4 and MRP_PROGRAM_WORDS / 4.
    m_pRcpSram->Reset();
    m_pMrpSram->Reset();

    // Board status word.
    const uint64_t r30 = Register(kBoardStatus);
    // The top 10 bits of cached register 30 are tested: for values 2, 4 and 6, bits 1-4 must hold
    // 1 and bits 5-8 hold 0, or initialisation fails without a message.
    const uint64_t generation = r30 >> 54;
    if ((generation == 2 || generation == 4 || generation == 6) &&
        (((r30 >> 1) & 0xF) != 1 || ((r30 >> 5) & 0xF) != 0))
        return OZM_ERR_INIT_FAILED;

    // Read-back unit reset and idle.
    SetRegister(kReadBack, (Register(kReadBack) & ~(Field(32, 16) | Field(0, 26))) | Bit(63));
    if (!WriteRegister(kReadBack))
        return CommunicationFailed(connection.CheckResult(false));

    // The reservation list is guarded by device lock 1.
    if (Lock(-1, 1)) {
        m_ReservationLock = GetLockRecord(1);
        m_Reservations.SetLock(&m_ReservationLock);
        m_Reservations.Clear();
        m_ReservationLock.Leave();
    }

    // Bit-plane lookup table, all zero.
    if (!AllocBplut() || WriteBplut() != 0) {
        DebugText(L"OZM Error: BPLUT Init\n");
        return OZM_ERR_INIT_FAILED;
    }

    // Board control: initialised; tag control cleared.
    SetRegister(kBoardControl, Register(kBoardControl) | Bit(1));
    if (!WriteRegister(kBoardControl))
        return CommunicationFailed(connection.CheckResult(false));
    // Tag control bits 0 and 2 are cleared in one write after board control bit 1 is set.
    SetRegister(kTagControl, Register(kTagControl) & ~(Bit(0) | Bit(2)));
    if (!WriteRegister(kTagControl))
        return CommunicationFailed(connection.CheckResult(false));

    // The USB firmware must be recent enough.
    if (connection.CheckFirmwareDate() == 1)
        return 0;
    if (transport::CLogCallback::IsEnabled())
        transport::CLogCallback::Write("ERROR OZM: Driver Update of TkrUsbLd.sys required\n");
    return OZM_ERR_UPDATE_REQUIRED;
}

// After the base checks, the read-back and tags are reset, hold bit 37 is set then cleared, and
// DDR registers 9 and 10 are rewritten from the cache; the first failure skips the remaining steps
// and its code is printed in hex.
uint32_t COzmDeviceRealtimeUnit::CheckErrors() {
    if (const uint32_t r = COzmDeviceRegisters::CheckErrors())
        return r;
    uint32_t r = ResetReadBack();
    if (r == 0)
        r = ResetTransferTags();
    if (r == 0)
        r = SetSequencerHold(0, 1);
    if (r == 0)
        r = SetSequencerHold(0, 0);
    if (r == 0)
        r = GetConnection()->CheckResult(WriteRegister(kDdrTiming, 2));
    if (r != 0) {
        wchar_t text[transport::kWideDebugTextChars];
        transport::FormatWideDebugText(text, L"OZM Error: RTU-0x%08x\n", r);
        DebugText(text);
    }
    return r;
}

int32_t COzmDeviceRealtimeUnit::Deactivate(int32_t reason) {
    // Clearing bit 32 touches only the cache; it reaches the board through PulseUnitControl's
    // writes of the whole register. The base Deactivate runs whether or not a connection exists.
    SetRegister(kUnitControl, Register(kUnitControl) & ~Bit(32));
    if (HasConnection()) {
        PulseUnitControl();
        if (Connected()) {
            SetRegister(kUnitConfig, Register(kUnitConfig) | Bit(36) | Bit(37));
            GetConnection()->CheckResult(WriteRegister(kUnitConfig));
        }
    }
    return COzmDeviceRegisters::Deactivate(reason);
}

// ---- DMD format ------------------------------------------------------------------------------------------

uint32_t COzmDeviceRealtimeUnit::SetDmdType(int32_t type) {
    if (!Connected())
        return OZM_ERR_DISCONNECTED;
    int row = 0;
    int32_t lineFormat = -1;
    // An unknown type returns before any member changes.
    if (!DmdFormatForType(type, &row, &lineFormat))
        return OZM_ERR_INVALID_ARGUMENT;
    m_nDmdType = type;
    m_nLineFormat = lineFormat;
    m_Format = BUILTIN_DMD_FORMATS[row];
    m_pCurrentFormat = &m_Format;
    // Bit 37 holds the sequencer while register 1 is rebuilt; the new format is only cached here
    // and goes out with the second SetSequencerHold, which writes register 1 with bit 37 cleared.
    if (const uint32_t r = SetSequencerHold(0, 1))
        return CommunicationFailed(r);
    SetRegister(kUnitConfig,
                ApplyDmdFormatToRegister1(Register(kUnitConfig), m_Format, GetConnection()->GetHardwareId()));
    if (const uint32_t r = SetSequencerHold(0, 0))
        return CommunicationFailed(r);
    return 0;
}

// ---- Register fields -------------------------------------------------------------------------------------

uint32_t COzmDeviceRealtimeUnit::SetSequencerHold(int32_t bit36, int32_t bit37) {
    if (!Connected())
        return OZM_ERR_DISCONNECTED;
    // Both hold bits are replaced by the arguments; any nonzero argument sets its bit.
    uint64_t r1 = Register(kUnitConfig) & ~(Bit(36) | Bit(37));
    if (bit36)
        r1 |= Bit(36);
    if (bit37)
        r1 |= Bit(37);
    SetRegister(kUnitConfig, r1);
    return GetConnection()->CheckResult(WriteRegister(kUnitConfig));
}

uint32_t COzmDeviceRealtimeUnit::WaitDdcReady(int32_t* ready) {
    if (!Connected())
        return OZM_ERR_DISCONNECTED;
    // At most DDC_WAIT_ROUNDS reads, DDC_WAIT_MS apart; a failed read returns the link error at
    // once.
    for (uint32_t round = 0; round < DDC_WAIT_ROUNDS; ++round) {
        if (!ReadRegister(kStatus))
            return GetConnection()->CheckResult(false);
        if (!(Register(kStatus) & Bit(13)))
            break;
        ozm::platform::sleepMs(DDC_WAIT_MS);
    }
    // ready is 1 only when bit 13 was clear in the last read; a null pointer skips it.
    if (ready)
        *ready = (Register(kStatus) & Bit(13)) ? 0 : 1;
    return 0;
}

uint32_t COzmDeviceRealtimeUnit::ReadStatusRegister() {
    return GetConnection()->CheckResult(ReadRegister(kStatus));
}

uint32_t COzmDeviceRealtimeUnit::IsSequencerHeld(int32_t* held, bool readFirst) {
    if (readFirst && !ReadRegister(kStatus))
        return GetConnection()->CheckResult(false);
    *held = (Register(kStatus) & (Bit(14) | Bit(32))) ? 1 : 0;
    return 0;
}

uint32_t COzmDeviceRealtimeUnit::WriteControlWord() {
    return GetConnection()->CheckResult(WriteRegister(kControlWord));
}

uint32_t COzmDeviceRealtimeUnit::SetControlWordField(int32_t flag, uint32_t value) {
    const uint64_t previous = Register(kControlWord);
    // Only the low 3 bits of value are kept, so 9 stores 1; a failed write restores the previous
    // cache so it never holds a value the board did not get.
    uint64_t r22 = previous & ~(Field(26, 3) | Bit(29));
    r22 |= uint64_t{value & 7} << 26;
    if (flag)
        r22 |= Bit(29);
    SetRegister(kControlWord, r22);
    if (WriteRegister(kControlWord))
        return 0;
    SetRegister(kControlWord, previous);
    return GetConnection()->CheckResult(false);
}

uint32_t COzmDeviceRealtimeUnit::SetUnitFlags(uint32_t a, uint32_t b) {
    // Only bit 0 of a and b is used, and bits 30-31 are cleared too: SetUnitFlags(3, 2) sets bit
    // 28 and clears bit 29.
    uint64_t r0 = Register(kUnitControl) & ~Field(28, 4);
    r0 |= uint64_t{a & 1} << 28 | uint64_t{b & 1} << 29;
    SetRegister(kUnitControl, r0);
    return GetConnection()->CheckResult(WriteRegister(kUnitControl));
}

uint32_t COzmDeviceRealtimeUnit::SetSyncOutWatchdog(uint32_t time) {
    // The time fills bits 16-25, so 1023 is the largest.
    if (time >= 1024)
        return OZM_ERR_INVALID_ARGUMENT;
    uint64_t r0 = (Register(kUnitControl) & ~Field(16, 10)) | uint64_t{time} << 16 | Bit(26);
    SetRegister(kUnitControl, r0);
    const uint32_t r = GetConnection()->CheckResult(WriteRegister(kUnitControl));
    // Written first with bit 26 set; a nonzero time then gets a second write clearing it, while
    // time 0 leaves it set.
    if (r != 0 || time == 0)
        return r;
    SetRegister(kUnitControl, r0 & ~Bit(26));
    return GetConnection()->CheckResult(WriteRegister(kUnitControl));
}

uint32_t COzmDeviceRealtimeUnit::PulseUnitControl() {
    // Bit 34 is set then cleared in two writes; the second is tried even after the first fails,
    // and failure of either is reported.
    SetRegister(kUnitControl, Register(kUnitControl) | Bit(34));
    const bool first = WriteRegister(kUnitControl);
    SetRegister(kUnitControl, Register(kUnitControl) & ~Bit(34));
    const bool second = WriteRegister(kUnitControl);
    return GetConnection()->CheckResult(first ? second : false);
}

uint32_t COzmDeviceRealtimeUnit::SetCountField(uint32_t value) {
    if (m_nState != kDeviceReady)
        return OZM_ERR_DISCONNECTED;
    // Values 1-256 are stored as value - 1 in bits 41-48: 256 becomes 0xFF, 257 gives 256 and is
    // refused.
    if (value - 1 > 0xFF) // value 0 wraps and is refused as well
        return OZM_ERR_INVALID_ARGUMENT;
    const uint64_t previous = Register(kUnitConfig);
    SetRegister(kUnitConfig, (previous & ~Field(41, 8)) | uint64_t{value - 1} << 41);
    if (WriteRegister(kUnitConfig))
        return 0;
    SetRegister(kUnitConfig, previous);
    return GetConnection()->CheckResult(false);
}

bool COzmDeviceRealtimeUnit::IsConnectionAlive() {
    return HasConnection() && m_pConnection->IsAlive();
}

// ---- SDRAM module ----------------------------------------------------------------------------------------

uint32_t COzmDeviceRealtimeUnit::ReadSpd() {
    uint8_t bytes[SPD_BYTES] = {};
    int32_t count = 0;
    // The bytes are copied only on success, so a failed read leaves m_SpdBytes as it was.
    if (!GetConnection()->TransferAddressed(0xA4, 1, 0, 1, bytes, SPD_BYTES, true, false, 0, 0, &count))
        return GetConnection()->CheckResult(false);
    std::memcpy(m_SpdBytes, bytes, SPD_BYTES);
    return 0;
}

// ---- Program memories ------------------------------------------------------------------------------------

uint32_t COzmDeviceRealtimeUnit::WriteProgramPacket(const uint8_t* bytes, size_t length) {
    return GetConnection()->CheckResult(
        GetConnection()->BulkWriteProgram(bytes, static_cast<uint32_t>(length)));
}

uint32_t COzmDeviceRealtimeUnit::WriteWords(uint32_t selector, uint32_t memoryWords, uint32_t firstWord,
                                            uint32_t count, const uint32_t* words) {
    if (!Connected())
        return OZM_ERR_DISCONNECTED;
    // A range the packets cannot carry is refused outright: an empty write would report the program as
    // loaded.
    if (firstWord % 4 != 0 || count % 4 != 0 || firstWord > memoryWords || count > memoryWords - firstWord)
        return OZM_ERR_INVALID_ARGUMENT;
    if (count == 0)
        return 0;
    constexpr uint32_t kPacketWords = 4 * PROGRAM_PACKET_MAX_GROUPS;
    // The first pass sums the packet lengths of chunks of at most kPacketWords words; the second
    // encodes them back to back so the whole range goes out in one bulk write.
    size_t total = 0;
    for (uint32_t at = 0; at < count; at += kPacketWords)
        total += WordPacketLength(selector, firstWord + at, std::min(kPacketWords, count - at));
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(total);
    } catch (const std::bad_alloc&) {
        return OZM_ERR_OUT_OF_MEMORY;
    }
    size_t used = 0;
    for (uint32_t at = 0; at < count; at += kPacketWords)
        used += EncodeWordPacket(selector, firstWord + at, std::min(kPacketWords, count - at), words + at,
                                 buffer.data() + used);
    return WriteProgramPacket(buffer.data(), used);
}

uint32_t COzmDeviceRealtimeUnit::WriteRcpWords(uint32_t firstWord, uint32_t count, const uint32_t* words) {
    return WriteWords(PROGRAM_SELECTOR_RCP, RCP_PROGRAM_WORDS, firstWord, count, words);
}

uint32_t COzmDeviceRealtimeUnit::WriteMrpWords(uint32_t firstWord, uint32_t count, const uint32_t* words) {
    return WriteWords(PROGRAM_SELECTOR_MRP, MRP_PROGRAM_WORDS, firstWord, count, words);
}

uint32_t COzmDeviceRealtimeUnit::WriteEntryImages(uint32_t firstWord, uint32_t lastWord) {
    if (firstWord >= ENTRY_IMAGE_WORDS || lastWord >= ENTRY_IMAGE_WORDS)
        return OZM_ERR_INVALID_ARGUMENT;
    if (!Connected())
        return OZM_ERR_DISCONNECTED;
    // Both bounds widen to whole four-word groups: first 5 and last 6 send words 4-7; first 9 and
    // last 2 give 8 and 3 and are refused.
    const uint32_t first = firstWord & ~3u;
    const uint32_t last = (lastWord & ~3u) + 3;
    if (last < first)
        return OZM_ERR_INVALID_ARGUMENT;
    const uint32_t count = last - first + 1;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(WordPacketLength(PROGRAM_SELECTOR_RCP, first, count) +
                      WordPacketLength(PROGRAM_SELECTOR_MRP, first, count));
    } catch (const std::bad_alloc&) {
        return OZM_ERR_OUT_OF_MEMORY;
    }
    // The same range of both images is packed into one buffer and sent in one write.
    size_t used =
        EncodeWordPacket(PROGRAM_SELECTOR_RCP, first, count, &m_RcpEntryImage[first], buffer.data());
    used +=
        EncodeWordPacket(PROGRAM_SELECTOR_MRP, first, count, &m_MrpEntryImage[first], buffer.data() + used);
    return WriteProgramPacket(buffer.data(), used);
}

// ---- Bit-plane lookup table ------------------------------------------------------------------------------

bool COzmDeviceRealtimeUnit::AllocBplut() {
    if (!m_pBplut) {
        // Allocated at most once; a failed nothrow allocation returns false.
        m_pBplut.reset(new (std::nothrow) uint8_t[BPLUT_BYTES]);
        if (!m_pBplut)
            return false;
    }
    std::memset(m_pBplut.get(), 0, BPLUT_BYTES);
    return true;
}

uint32_t COzmDeviceRealtimeUnit::WriteBplut() {
    if (!m_pBplut)
        return OZM_ERR_GENERIC;
    std::vector<uint8_t> packet;
    try {
        packet.resize(BytePacketLength(0, BPLUT_BYTES));
    } catch (const std::bad_alloc&) {
        return OZM_ERR_OUT_OF_MEMORY;
    }
    EncodeBytePacket(0, BPLUT_BYTES, m_pBplut.get(), packet.data());
    return WriteProgramPacket(packet.data(), packet.size());
}

uint32_t COzmDeviceRealtimeUnit::SetBplutRange(const uint16_t* entries, uint32_t first, uint32_t count) {
    // Two 4-bit entries share a byte, the even one in the low nibble: first 4, count 2, entries
    // 0x13 and 0x5 make byte 2 into 0x53. Even first and count keep each write to whole bytes.
    if (first % 2 != 0 || count % 2 != 0 || first > BPLUT_ENTRIES - 1 || count > BPLUT_ENTRIES - first)
        return OZM_ERR_INVALID_ARGUMENT;
    if (!m_pBplut)
        return OZM_ERR_GENERIC;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t& byte = m_pBplut[(first + i) / 2];
        const uint8_t nibble = entries[i] & 0xF;
        byte = (i % 2 == 0) ? static_cast<uint8_t>((byte & 0xF0) | nibble)
                            : static_cast<uint8_t>((byte & 0x0F) | nibble << 4);
    }
    return 0;
}

// ---- SDRAM transfers -------------------------------------------------------------------------------------

uint8_t COzmDeviceRealtimeUnit::GetNextTag() const {
    std::lock_guard lock(m_TagMutex);
    return m_nNextTag;
}

uint8_t COzmDeviceRealtimeUnit::GetCompletionWindow() const {
    std::lock_guard lock(m_TagMutex);
    return m_nCompletionWindow;
}

uint32_t COzmDeviceRealtimeUnit::SendSdramTransfer(const void* buffer, uint32_t byteCount, uint32_t* tag) {
    // A tag without a container on the wire would put the host's numbering out of step with the board's.
    if (byteCount == 0)
        return OZM_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(m_TagMutex);
    // The queue is full when the next tag reaches the completion window.
    if (m_nNextTag == m_nCompletionWindow)
        return OZM_ERR_QUEUE_FULL;
    uint32_t r = 0;
    const bool halted = IsHalted();
    // A halted board still consumes a tag and returns OZM_ERR_HALTED without sending; a failed
    // write also advances the tag.
    if (!halted)
        r = GetConnection()->CheckResult(GetConnection()->BulkWriteSdram(buffer, byteCount));
    if (tag)
        *tag = m_nNextTag;
    m_nNextTag = NextTransferTag(m_nNextTag);
    return halted ? OZM_ERR_HALTED : r;
}

uint32_t COzmDeviceRealtimeUnit::ResetTransferTags() {
    // Bit 0 of register 18 is pulsed under the mutex; only on success do the tags move to the next
    // generation, number 0, with window number TRANSFER_TAG_NUMBERS - 1.
    std::lock_guard lock(m_TagMutex);
    SetRegister(kTagControl, Register(kTagControl) | Bit(0));
    if (!WriteRegister(kTagControl))
        return GetConnection()->CheckResult(false);
    SetRegister(kTagControl, Register(kTagControl) & ~Bit(0));
    if (!WriteRegister(kTagControl))
        return GetConnection()->CheckResult(false);
    const uint8_t generation = static_cast<uint8_t>(TransferTagGeneration(m_nNextTag) + 1);
    m_nNextTag = MakeTransferTag(generation, 0);
    m_nCompletionWindow = MakeTransferTag(generation, TRANSFER_TAG_NUMBERS - 1);
    return 0;
}

uint32_t COzmDeviceRealtimeUnit::ReadTransferStatus(formatter::CTransferWindow* status) {
    std::lock_guard lock(m_TagMutex);
    if (!ReadRegister(kTransferStatus))
        return GetConnection()->CheckResult(false);
    const uint64_t value = Register(kTransferStatus);
    if (status)
        *status = formatter::CTransferWindow(value, m_nNextTag);
    // Bits 7-12 hold the board's completion number. A number below the window's means it wrapped,
    // so the generation advances: window number 60 and c 3 give the next generation with number 3.
    const uint8_t c = static_cast<uint8_t>((value >> 7) & 0x3F);
    const uint8_t w = TransferTagNumber(m_nCompletionWindow);
    const uint8_t generation = TransferTagGeneration(m_nCompletionWindow);
    if (c < w)
        m_nCompletionWindow = MakeTransferTag(static_cast<uint8_t>(generation + 1), c);
    else
        m_nCompletionWindow = MakeTransferTag(generation, std::min<uint8_t>(c, TRANSFER_TAG_NUMBERS - 1));
    return 0;
}

uint32_t COzmDeviceRealtimeUnit::ReadBack(uint32_t address, uint32_t units, void* buffer) {
    if (!Connected())
        return OZM_ERR_DISCONNECTED;
    transport::COzmConnectionBridge& connection = *GetConnection();
    // Read-back needs the connection's sync mode; zero units is a no-op that does not claim the
    // flag.
    if (!connection.SupportsSyncMode())
        return OZM_ERR_UPDATE_REQUIRED;
    if (units == 0)
        return 0;
    // The board's running total has 16 bits: a larger count would ask it for count mod 65536 units.
    if (units > 0xFFFF)
        return OZM_ERR_INVALID_ARGUMENT;
    int32_t expected = 1;
    // The flag is claimed from 1 to 0 so only one read-back runs; error and halted returns leave
    // it claimed until ResetReadBack stores 1.
    if (!m_nReadBackFree.compare_exchange_strong(expected, 0))
        return OZM_ERR_RANGE_IN_USE;
    uint64_t r15 = Register(kReadBack);
    // The running total wraps at 16 bits: 0xFFF0 plus 0x20 units gives 0x0010.
    const uint64_t total = ((r15 >> 32) + units) & 0xFFFF;
    r15 = (r15 & ~(Bit(63) | Field(32, 16) | Field(0, 26))) | total << 32 | (address & 0x3FFFFFF);
    SetRegister(kReadBack, r15);
    if (!WriteRegister(kReadBack))
        return connection.CheckResult(false);
    if (IsHalted())
        return OZM_ERR_HALTED;
    // Each unit is 64 bytes, so 10 units read 640.
    const uint32_t requested = units * 64;
    uint32_t count = 0;
    const uint32_t r = connection.CheckResult(connection.BulkReadSdram(buffer, requested, &count));
    if (r != 0)
        return r;
    if (count < requested)
        return OZM_ERR_RECONNECTED; // bytes missing without an error: the buffer is not the plane
    m_nReadBackFree.store(1);
    return 0;
}

uint32_t COzmDeviceRealtimeUnit::ResetReadBack() {
    // Bit 63 set and the running total cleared; the address bits are kept. The flag is freed and
    // the sync sequence sent only after a successful write.
    SetRegister(kReadBack, (Register(kReadBack) & ~Field(32, 16)) | Bit(63));
    if (!WriteRegister(kReadBack))
        return GetConnection()->CheckResult(false);
    m_nReadBackFree.store(1);
    GetConnection()->SendSyncSequence();
    return 0;
}

} // namespace ozm::v42
