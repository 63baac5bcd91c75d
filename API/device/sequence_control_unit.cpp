/*
 * Keeps a host-side ring of COzmLoop entries that mirrors the board's projection queue, and loads
 * the programs the board runs for each group. m_nReadIndex follows the board's position and
 * m_nWriteIndex marks the last queued entry. Register 12 is a host image that is composed bit by
 * bit and then written; register 20 is read back. Two toggles carry requests: control bit 6
 * against status bit 8 is the restart, and control bit 7 against status bit 9 is the switch. A
 * request is pending while the pair differs. EnqueueSequence reserves SDRAM, writes the entry
 * image to queue memory and then moves the end pointer in bits 0-4. SyncQueue brings the ring back
 * in line with the status the board reports.
 */
#include "device/sequence_control_unit.h"

#include <atomic>
#include <cstring>
#include <new>

#include <ozm/platform/debug.h>

#include "transport/debug_text.h"
#include "device/dmd_scheduler.h"
#include "device/program_packets.h"
#include "device/realtime_program.h"
#include "transport/log_callback.h"

namespace ozm::v42 {

namespace {

// Register 12 is the queue control the host writes, 20 is the queue status (ReadRegister reads 20
// and 21 together), and bit 6 of register 22 becomes each entry's UnitOptionA.
constexpr unsigned kQueueControl = 12;
constexpr unsigned kQueueStatus = 20;
constexpr unsigned kControlWord = 22;
// Each entry's image lives at 0x600 + 8 * index in queue memory, as eight 9-byte groups; entry 3,
// for example, starts at 0x618.
constexpr uint32_t kQueueGroupBase = 0x600;
// A packet is the program-packet header plus eight groups of 9 bytes, which is the 72-byte entry
// image re-laid.
constexpr uint32_t kQueuePacketBytes = PROGRAM_PACKET_HEADER + 8 * 9;
// Writes are tried up to 10 times and reads up to 3. Each loop stops early on success or on a
// disconnect, since retrying cannot help after a disconnect.
constexpr uint32_t kWriteAttempts = 10;
constexpr uint32_t kReadAttempts = 3;

constexpr uint64_t Bit(unsigned n) {
    return 1ull << n;
}
// A mask of `width` ones starting at bit `first`; for example, Field(0, 5) is 0x1F, the
// end-pointer field of the queue control.
constexpr uint64_t Field(unsigned first, unsigned width) {
    return ((1ull << width) - 1) << first;
}
constexpr bool Has(uint64_t v, unsigned n) {
    return (v >> n) & 1u;
}
constexpr uint64_t Put(uint64_t v, unsigned n, bool on) {
    return on ? v | Bit(n) : v & ~Bit(n);
}
constexpr uint32_t Next(uint32_t i) {
    return (i + 1) % QUEUE_ENTRIES;
}
// QUEUE_ENTRIES is added before the modulo so that index 0 steps back to the last slot instead of
// wrapping the unsigned value.
constexpr uint32_t Previous(uint32_t i) {
    return (i + QUEUE_ENTRIES - 1) % QUEUE_ENTRIES;
}

void DebugTextWithCode(const wchar_t* format, uint32_t code) {
    wchar_t text[transport::kWideDebugTextChars];
    transport::FormatWideDebugText(text, format, code);
    ozm::platform::debugOutputW(text);
}

// The queued count of a sequence changes without lock 1 held by uploads and read-backs that test it.
void AddQueued(COzmSequence* sequence, int32_t delta) {
    // Only COzmSequenceExt carries the counter, so for a plain COzmSequence this does nothing. The
    // atomic_ref lets threads that read the count without lock 1 see whole updates. Any positive
    // delta adds exactly one, and zero or a negative delta subtracts one.
    if (auto* ext = dynamic_cast<COzmSequenceExt*>(sequence)) {
        std::atomic_ref<uint32_t> count(ext->m_nQueuedCount);
        if (delta > 0)
            count.fetch_add(1);
        else
            count.fetch_sub(1);
    }
}

} // namespace

// The special RCP program (86 words in 22 units, the last two words 0). Words 6 and 60 are the short wait of
// the 1024 x 768 format's reset time (2500 ticks), whatever the device's own format is.
static_assert(RCP_WAIT_WORD(2500) == 0x169C4);
// Entry e of the special group jumps to word SPECIAL_RCP_ENTRY_OFFSETS[e] of this program (0, 75,
// 63 or 85), and to SPECIAL_MRP_ENTRY_OFFSETS[e] of the four-word MRP program.
const uint32_t SPECIAL_RCP_PROGRAM[SPECIAL_RCP_WORDS] = {
    0x07000, 0x07800, 0x06800, 0x26000, 0x02C00, 0x09200, 0x169C4, 0x26001,
    // Block word of reset block b and two pad words, b = 0-15.
    0x09001, 0x09000, 0x09000, 0x09005, 0x09000, 0x09000, 0x09009, 0x09000, 0x09000, 0x0900D, 0x09000,
    0x09000, 0x09011, 0x09000, 0x09000, 0x09015, 0x09000, 0x09000, 0x09019, 0x09000, 0x09000, 0x0901D,
    0x09000, 0x09000, 0x09021, 0x09000, 0x09000, 0x09025, 0x09000, 0x09000, 0x09029, 0x09000, 0x09000,
    0x0902D, 0x09000, 0x09000, 0x09031, 0x09000, 0x09000, 0x09035, 0x09000, 0x09000, 0x09039, 0x09000,
    0x09000, 0x0903D, 0x09000, 0x09000,
    // 56-62
    0x05000, 0x02800, 0x09223, 0x09200, 0x169C4, 0x08800, 0x0A800,
    // 63-74
    0x07000, 0x07800, 0x06800, 0x26000, 0x02C00, 0x09200, 0x05000, 0x26001, 0x08800, 0x02800, 0x08800,
    0x0A800,
    // 75-85: the idle loop
    0x01BFF, 0x01FFF, 0x06BB9, 0x05000, 0x08800, 0x014FC, 0x010FA, 0x09223, 0x09200, 0x30FF6, 0x30FFF,
    // 86, 87
    0, 0};
const uint32_t SPECIAL_MRP_PROGRAM[SPECIAL_MRP_WORDS] = {0x0A000, 0x14000, 0x14000, 0x14000};
const uint32_t SPECIAL_RCP_ENTRY_OFFSETS[4] = {0, 75, 63, 85};
const uint32_t SPECIAL_MRP_ENTRY_OFFSETS[4] = {0, 2, 0, 3};

// ---- COzmLoop --------------------------------------------------------------------------------------------

COzmLoop::COzmLoop() {
    // Word 5 bits 47-63 are absolute bits 367-383, the bits above the last field,
    // PlaneGroupMinusOne (359-366).
    m_nWord[5] &= ~Field(47, 17);
}

COzmLoop::~COzmLoop() = default;

// The sequence's range comes in units of 64 bytes and is scaled by 8 for the reservation list. A
// span of 3 units, for example, goes in as 24. The same scaled values are kept so that Release can
// remove exactly what was added.
uint32_t COzmLoop::Reserve(COzmSequence* sequence, SdramReservationList* list) {
    if (!sequence || !list)
        return OZM_ERR_INVALID_ARGUMENT;
    uint32_t start = 0, length = 0, stride = 0, count = 0;
    if (const uint32_t r = sequence->GetSdramRange(start, length, stride, count))
        return r;
    m_nStart = static_cast<int32_t>(start * 8);
    m_nLength = static_cast<int32_t>(length * 8);
    m_nStride = static_cast<int32_t>(stride * 8);
    m_nCount = static_cast<int32_t>(count);
    m_pReservations = list;
    if (const uint32_t r = list->Add(0, start * 8, length * 8, stride * 8, count))
        return r;
    // m_bReserved and m_pSequence are set only after Add succeeds. After a failure, Release
    // therefore neither removes a range nor lowers the queued count.
    m_bReserved = 1;
    m_pSequence = sequence;
    AddQueued(sequence, +1);
    return 0;
}

// A second call does nothing, because the sequence pointer is already null and m_bReserved is 0.
void COzmLoop::Release() {
    if (m_pSequence) {
        AddQueued(m_pSequence, -1);
        m_pSequence = nullptr;
    }
    if (m_bReserved && m_pReservations)
        m_pReservations->Remove(0, static_cast<uint32_t>(m_nStart), static_cast<uint32_t>(m_nLength),
                                static_cast<uint32_t>(m_nStride), static_cast<uint32_t>(m_nCount));
    m_bReserved = 0;
}

// ---- Construction ----------------------------------------------------------------------------------------

COzmDeviceSequenceControlUnit::COzmDeviceSequenceControlUnit() = default;

// Every entry is released so that its reservation is removed and its sequence's queued count
// drops.
COzmDeviceSequenceControlUnit::~COzmDeviceSequenceControlUnit() {
    for (COzmLoop& e : m_Entries)
        e.Release();
}

// ---- Device chain ----------------------------------------------------------------------------------------

bool COzmDeviceSequenceControlUnit::AcceptBoard() {
    return COzmDeviceRealtimeUnit::AcceptBoard();
}

int32_t COzmDeviceSequenceControlUnit::Close() {
    // If lock 1 cannot be taken, the entries stay as they are, but the lower unit is closed
    // anyway.
    if (Lock(-1, 1)) {
        COzmMutexAutoUnlock unlock(GetLockRecord(1));
        if (m_nState == kDeviceReady)
            ReleaseAllEntries();
    }
    return COzmDeviceRealtimeUnit::Close();
}

int32_t COzmDeviceSequenceControlUnit::Deactivate(int32_t reason) {
    // A restart empties the host ring at the board's position before the lower unit deactivates.
    // It needs a connection because it reads and writes register 12.
    if (Lock(-1, 1)) {
        COzmMutexAutoUnlock unlock(GetLockRecord(1));
        if (HasConnection())
            RestartQueue();
    }
    return COzmDeviceRealtimeUnit::Deactivate(reason);
}

uint32_t COzmDeviceSequenceControlUnit::CheckErrors() {
    if (const uint32_t r = COzmDeviceRealtimeUnit::CheckErrors())
        return r;
    // Checks the lower units first, then puts the queue back on the special group's idle entry and
    // reports any failure code in the debug output.
    if (!Lock(-1, 1))
        return OZM_ERR_BUSY;
    COzmMutexAutoUnlock unlock(GetLockRecord(1));
    const uint32_t r = RestartQueueIdle();
    if (r != 0)
        DebugTextWithCode(L"OZM Error: SCU-0x%08x\n", r);
    return r;
}

uint32_t COzmDeviceSequenceControlUnit::InitRegisters() {
    const uint32_t below = COzmDeviceRealtimeUnit::InitRegisters();
    // A result with bit 31 set is a failure and is returned at once. Any other nonzero value is
    // carried along and returned at the end, unless this level fails first.
    if (below & 0x80000000u)
        return below;
    // Lock 1 until the end.
    if (!Lock(-1, 1))
        return OZM_ERR_INIT_FAILED;
    COzmMutexAutoUnlock unlock(GetLockRecord(1));

    // The entry area of both memories and the special group.
    uint32_t r = 0;
    uint32_t special = 0;
    // Units 0-127 of both program memories are taken for the entry images before any group program
    // can be placed there.
    if (m_pRcpSram->AllocAt(128, 0) != 0 || m_pMrpSram->AllocAt(128, 0) != 0)
        r = OZM_ERR_INIT_FAILED;
    m_GroupManager.Reset();
    // Every group record is marked unused. One group is then allocated as the special group, whose
    // four entries RestartQueueIdle selects.
    for (CRtProgGroup& g : m_Groups)
        g.m_nId = -1;
    if (r == 0 && m_GroupManager.Alloc(1, special) != 0)
        r = OZM_ERR_INIT_FAILED;
    if (r == 0)
        m_nSpecialGroup = static_cast<int32_t>(special);

    // Idle entries and an empty queue.
    if (r == 0 && below == 0) {
        // Both steps run only when the lower units reported nothing at all, not merely no failure.
        r = ClearSpecialEntries();
        if (r == 0)
            r = RestartQueueIdle();
    }
    // Trigger field and bit 32 cleared.
    SetQueueControl(QueueControl() & ~Field(28, 5));
    // Special programs, then the restart toggled back and the ring synchronised.
    if (r == 0) {
        // Setting bit 6 unlike status bit 8 is the same restart request RestartQueue makes.
        // Because of that mismatch, the SyncQueue(0) that follows reads the status instead of
        // trusting the ring.
        r = BuildSpecialPrograms();
        if (r == 0) {
            SetQueueControl(Put(QueueControl(), 6, !Has(QueueStatus(), 8)));
            r = WriteQueueControl();
        }
        if (r == 0)
            r = SyncQueue(0);
    }
    // A failed write is a communication failure.
    if (r & 0x80000000u) {
        if (transport::CLogCallback::IsEnabled())
            transport::CLogCallback::Write("ERROR OZM: Communication failed. Try to replace USB cable.\n");
        return r;
    }
    // The 9-bit table, all zero.
    r = AllocNineTable() ? WriteNineTable() : OZM_ERR_OUT_OF_MEMORY;
    if (r & 0x80000000u) {
        if (transport::CLogCallback::IsEnabled())
            transport::CLogCallback::Write("ERROR OZM: Communication failed. Try to replace USB cable.\n");
        return r;
    }
    // Cleared here, so the next enqueued entries get 0 in InternalTrigger, UnitOptionB and
    // UnitOptionC.
    m_nEntryOptionA = m_nEntryOptionB = m_nEntryOptionC = 0;
    // A nonzero warning from the lower units takes precedence over this level's success.
    return below != 0 ? below : r;
}

// ---- Entries ---------------------------------------------------------------------------------------------

void COzmDeviceSequenceControlUnit::FinishEntry(uint32_t i) {
    // The index is taken modulo the ring size, so any value names a slot.
    COzmLoop& e = m_Entries[i % QUEUE_ENTRIES];
    e.Release();
    e.m_nState = COzmLoop::FINISHED;
}

void COzmDeviceSequenceControlUnit::ReleaseAllEntries() {
    for (uint32_t i = 0; i < QUEUE_ENTRIES; ++i)
        FinishEntry(i);
}

int32_t COzmDeviceSequenceControlUnit::NextEntry(int32_t entry) const {
    // Returns -1 at the write index, so walks built on it stop at the ring's last entry. It also
    // returns -1 for an index outside the ring.
    if (entry < 0 || entry >= static_cast<int32_t>(QUEUE_ENTRIES) ||
        static_cast<uint32_t>(entry) == m_nWriteIndex)
        return -1;
    return static_cast<int32_t>(Next(static_cast<uint32_t>(entry)));
}

bool COzmDeviceSequenceControlUnit::OpenEndedBefore(int32_t target) const {
    // Walks from the read index up to, but not including, the target. With read 3, write 6 and
    // target 5, entries 3 and 4 are tested. A target outside that window, or -1, makes the walk
    // test every entry through the write index.
    for (int32_t e = static_cast<int32_t>(m_nReadIndex); e >= 0 && e != target; e = NextEntry(e))
        if (m_Entries[static_cast<uint32_t>(e)].IsOpenEnded())
            return true;
    return false;
}

int32_t COzmDeviceSequenceControlUnit::GetSwitchEntry() const {
    const uint64_t control = QueueControl();
    const uint64_t status = QueueStatus();
    // Equal toggles mean the board has acknowledged, so no switch is pending. Bit 10 means the
    // target stands in control bits 23-27. Otherwise the target is the status position, one
    // further when status bit 10 is set.
    if (Has(control, 7) == Has(status, 9))
        return -1;
    if (Has(control, 10))
        return static_cast<int32_t>((control >> 23) & 31u);
    const uint32_t position = static_cast<uint32_t>(status & 31u);
    return static_cast<int32_t>(Has(status, 10) ? Next(position) : position);
}

int32_t COzmDeviceSequenceControlUnit::QueueState() const {
    // 4 means entries are waiting behind the current one; 1 means the ring is empty and finished;
    // 2 means the only entry is a switch target or ending; 3 means the only entry is running.
    if (m_nReadIndex != m_nWriteIndex)
        return 4;
    const COzmLoop& e = m_Entries[m_nReadIndex];
    if (e.IsFinished())
        return 1;
    if (e.m_nFlags & (COzmLoop::FLAG_SWITCH_TARGET | COzmLoop::FLAG_ENDING))
        return 2;
    return 3;
}

// ---- Registers 12, 20, 21 --------------------------------------------------------------------------------

uint32_t COzmDeviceSequenceControlUnit::WriteQueueControl() {
    if (!HasConnection())
        return OZM_ERR_DISCONNECTED;
    uint32_t r = 0;
    for (uint32_t i = 0; i < kWriteAttempts; ++i) {
        r = GetConnection()->CheckResult(WriteRegister(kQueueControl));
        if (r == 0 || r == OZM_ERR_DISCONNECTED)
            break;
    }
    return r;
}

uint32_t COzmDeviceSequenceControlUnit::ReadQueueStatus() {
    if (!HasConnection())
        return OZM_ERR_DISCONNECTED;
    uint32_t r = 0;
    for (uint32_t i = 0; i < kReadAttempts; ++i) {
        r = GetConnection()->CheckResult(ReadRegister(kQueueStatus, 2));
        if (r == 0 || r == OZM_ERR_DISCONNECTED)
            break;
    }
    return r;
}

uint32_t COzmDeviceSequenceControlUnit::SetQueueStop(int32_t stop) {
    const bool run = stop == 0;
    // Bit 5 lets the board go on to the next entry. The register is written only when this bit
    // changes, so a repeated call costs no transfer.
    if (Has(QueueControl(), 5) == run)
        return 0;
    SetQueueControl(Put(QueueControl(), 5, run));
    return WriteQueueControl();
}

uint32_t COzmDeviceSequenceControlUnit::SetQueueControlBits(uint32_t a, uint32_t b) {
    uint64_t control = QueueControl();
    // An argument of 4 leaves its bit (11 for a, 12 for b) as it is; any other value sets the bit
    // from its low bit. Unlike WriteQueueControl, this writes only once.
    if (a != 4)
        control = Put(control, 11, a & 1);
    if (b != 4)
        control = Put(control, 12, b & 1);
    SetQueueControl(control);
    if (!HasConnection())
        return OZM_ERR_DISCONNECTED;
    return GetConnection()->CheckResult(WriteRegister(kQueueControl));
}

// ---- Queue algorithms ------------------------------------------------------------------------------------

uint32_t COzmDeviceSequenceControlUnit::SyncQueue(int32_t force) {
    // Read the status unless the ring can tell without it.
    const COzmLoop& current = m_Entries[m_nReadIndex];
    // A pending restart (status 8 unlike control 6) or force always reads the status. Otherwise an
    // empty, finished ring returns without any transfer, and an open-ended current entry keeps the
    // last status, since the board cannot move past it.
    bool read = force || Has(QueueStatus(), 8) != Has(QueueControl(), 6);
    if (!read) {
        if (m_nReadIndex == m_nWriteIndex && current.IsFinished())
            return 0;
        read = !current.IsOpenEnded();
    }
    if (read)
        if (const uint32_t r = ReadQueueStatus())
            return r;

    // Finish what the board has left. A position outside the ring's window (a board reset, a lost
    // register write) cannot be walked to: that would pass the write index and release entries the host
    // still counts as queued. The queue is restarted instead.
    const uint32_t position = BoardPosition();
    // Both values count forward from the read index. With read 5 and write 8, position 7 gives
    // ahead 2, which lies within the window of 3. Position 10 gives ahead 5, which is outside the
    // window, so the queue is restarted.
    const uint32_t ahead = (position + QUEUE_ENTRIES - m_nReadIndex) % QUEUE_ENTRIES;
    const uint32_t window = (m_nWriteIndex + QUEUE_ENTRIES - m_nReadIndex) % QUEUE_ENTRIES;
    if (ahead > window) {
        RestartQueue();
        DebugTextWithCode(L"OZM Error: SCU-0x%08x\n", OZM_ERR_RECONNECTED);
        return OZM_ERR_RECONNECTED;
    }
    while (m_nReadIndex != position) {
        FinishEntry(m_nReadIndex);
        m_nReadIndex = Next(m_nReadIndex);
    }

    // The entry at the board position.
    COzmLoop& at = m_Entries[m_nReadIndex];
    // Status bit 7 means the board is running the entry at its position; bit 10 marks that entry
    // as ending. Without bit 7, that entry is finished as well.
    if (Has(QueueStatus(), 7)) {
        at.m_nState = COzmLoop::ACTIVE;
        if (Has(QueueStatus(), 10))
            at.m_nFlags |= COzmLoop::FLAG_ENDING;
    } else {
        FinishEntry(m_nReadIndex);
    }

    // Mark the switch target among the entries still in the ring.
    const int32_t target = GetSwitchEntry();
    // The flag is recomputed on every entry from the read index through the write index inclusive,
    // so a target that was acknowledged loses it.
    for (uint32_t i = m_nReadIndex;; i = Next(i)) {
        COzmLoop& e = m_Entries[i];
        if (static_cast<int32_t>(i) == target)
            e.m_nFlags |= COzmLoop::FLAG_SWITCH_TARGET;
        else
            e.m_nFlags &= ~COzmLoop::FLAG_SWITCH_TARGET;
        if (i == m_nWriteIndex)
            break;
    }
    return 0;
}

uint32_t COzmDeviceSequenceControlUnit::RestartQueue() {
    // Stop going on and request the restart.
    SetQueueControl(QueueControl() & ~Bit(5));
    // The status is read so that bit 6 can be set unlike status bit 8, which is the restart
    // request. The first failure is kept, but later steps are skipped, and the host ring is
    // emptied either way.
    uint32_t first = ReadQueueStatus();
    SetQueueControl(Put(QueueControl(), 6, !Has(QueueStatus(), 8)));
    if (first == 0) {
        first = WriteQueueControl();
        if (first == 0)
            first = ReadQueueStatus();
    }
    // An empty ring at the board position.
    ReleaseAllEntries();
    m_nReadIndex = m_nWriteIndex = BoardPosition();
    // No request pending, go on from here.
    uint64_t control = QueueControl();
    // Copying status bits 8 and 9 into control bits 6 and 7 leaves no restart or switch pending.
    // The end pointer is set to the board position, and bit 5 is set so the board goes on from
    // there.
    control = Put(control, 6, Has(QueueStatus(), 8));
    control = Put(control, 7, Has(QueueStatus(), 9));
    control &= ~(Bit(13) | Field(0, 5));
    control |= m_nWriteIndex | Bit(5);
    SetQueueControl(control);
    // Write the queue control unless a write above already failed.
    if (first == 0)
        first = WriteQueueControl();
    return first;
}

uint32_t COzmDeviceSequenceControlUnit::RestartQueueIdle() {
    // The special group number goes into bits 16-22, with a negative number treated as 0. Bits 11
    // and 12 are cleared before the restart.
    uint64_t control = QueueControl() & ~(Field(16, 7) | Bit(11) | Bit(12));
    control |= (static_cast<uint64_t>(m_nSpecialGroup < 0 ? 0 : m_nSpecialGroup) & 0x7F) << 16;
    SetQueueControl(control);
    return RestartQueue();
}

uint32_t COzmDeviceSequenceControlUnit::EnqueueSequence(COzmSequence* sequence, uint32_t* entryIndex) {
    if (!sequence)
        return OZM_ERR_INVALID_ARGUMENT;
    // Room for one more entry (31 at most wait).
    const uint32_t n = Next(m_nWriteIndex);
    if (n == m_nReadIndex) {
        if (const uint32_t r = SyncQueue(0))
            return r;
        if (n == m_nReadIndex)
            return OZM_ERR_QUEUE_FULL;
    }
    COzmLoop& entry = m_Entries[n];
    // The entry holds the sequence and its SDRAM.
    if (const uint32_t r = entry.Reserve(sequence, &GetReservations()))
        return r;
    // Its copy of the words.
    static_cast<COzmSequence::CLoopSettings&>(entry) = sequence->m_words;
    // Word 2 bit 5 is absolute bit 133, the top bit of RepeatMinusOne (113-133). It is set for the
    // endless all-ones value and for any count whose n - 1 reaches 2^20.
    entry.m_nFlags = Has(sequence->m_words.m_nWord[2], 5) ? COzmLoop::FLAG_OPEN_ENDED : 0;
    // The device-wide bits go into the sequence's own words.
    uint8_t block[QUEUE_ENTRY_EXTRA_BYTES];
    EncodeOutputPatterns(block);
    COzmSequence::CLoopSettings& w = sequence->m_words;
    w.Set(SeqFields::UnitOptionA, Has(Register(kControlWord), 6));
    w.Set(SeqFields::InternalTrigger, m_nEntryOptionA & 1);
    w.Set(SeqFields::UnitOptionB, m_nEntryOptionB & 1);
    w.Set(SeqFields::UnitOptionC, m_nEntryOptionC & 1);
    // The entry's image in queue memory.
    if (const uint32_t r = WriteQueueEntry(n, sequence, block)) {
        // FinishEntry removes the reservation and lowers the queued count. The ring indices and
        // register 12 are not yet touched at this point.
        FinishEntry(n);
        return r;
    }
    // A switch request for the slot's former entry is cancelled; the end pointer moves to n.
    const uint64_t before = QueueControl();
    uint64_t control = before;
    // When the pending switch targets slot n, bit 7 is made equal to status bit 9, which withdraws
    // that request for the entry being replaced.
    if (GetSwitchEntry() >= 0 && ((control >> 23) & 31u) == n)
        control = Put(control, 7, Has(QueueStatus(), 9));
    entry.m_nState = COzmLoop::QUEUED;
    control = (control & ~Field(0, 5)) | n;
    SetQueueControl(control);
    // Behind an open-ended entry the board would never get here: the end pointer goes with the next write.
    for (uint32_t e = m_nReadIndex;; e = Next(e)) {
        if (m_Entries[e].IsOpenEnded()) {
            m_nWriteIndex = n;
            if (entryIndex)
                *entryIndex = n;
            return 0;
        }
        if (e == m_nWriteIndex)
            break;
    }
    // Tell the board. When that fails the board must not learn of n later either: the end pointer and the
    // switch toggle go back to what the board holds, so the next register-12 write cannot start an entry
    // whose reservation is gone.
    const uint32_t r = WriteQueueControl();
    if (r != 0) {
        // Only bits 0-4 and 7 are restored; other bits changed in the image since `before` are
        // kept.
        SetQueueControl((QueueControl() & ~(Field(0, 5) | Bit(7))) | (before & (Field(0, 5) | Bit(7))));
        FinishEntry(n);
        return r;
    }
    m_nWriteIndex = n;
    if (entryIndex)
        *entryIndex = n;
    return 0;
}

uint32_t COzmDeviceSequenceControlUnit::ClearQueue() {
    // Keep the board from starting entries that are about to go.
    bool continueTaken = false;
    const COzmLoop& current = m_Entries[m_nReadIndex];
    const bool runningOpenEnded = current.m_nState == COzmLoop::ACTIVE && current.IsOpenEnded();
    // The continue bit is cleared first unless the current entry is an active open-ended one. This
    // happens only when it is set and entries are waiting. If the write fails, the bit is set
    // again in the image and the error is returned.
    if (!runningOpenEnded && Has(QueueControl(), 5) && m_nReadIndex != m_nWriteIndex) {
        SetQueueControl(QueueControl() & ~Bit(5));
        if (const uint32_t r = WriteQueueControl()) {
            SetQueueControl(QueueControl() | Bit(5));
            return r;
        }
        continueTaken = true;
    }
    // The ring in step with the board.
    if (const uint32_t r = SyncQueue(0))
        return r;
    // Drop the waiting entries from the back.
    bool released = false;
    // The entries are dropped from the write index back to the read index; the current entry
    // itself stays in the ring.
    while (m_nWriteIndex != m_nReadIndex) {
        FinishEntry(m_nWriteIndex);
        m_nWriteIndex = Previous(m_nWriteIndex);
        released = true;
    }
    // End pointer at the read index, continue restored. The board learns both now: left to a later write,
    // it would keep its old end pointer (or stay stopped), and its done report would never come.
    uint64_t control = (QueueControl() & ~Field(0, 5)) | m_nWriteIndex;
    if (continueTaken)
        control |= Bit(5);
    SetQueueControl(control);
    // Register 12 is written only when an entry was dropped or the continue bit was taken;
    // otherwise the image already matches the board.
    if (released || continueTaken)
        return WriteQueueControl();
    return 0;
}

uint32_t COzmDeviceSequenceControlUnit::SwitchEntry(uint8_t mode, int32_t index) {
    // The target.
    if (index != -1 && (index < 0 || index >= static_cast<int32_t>(QUEUE_ENTRIES)))
        return OZM_ERR_INVALID_ARGUMENT;
    int32_t target = index;
    if (index == -1) {
        // With index -1, the target is the current entry after a sync. The sync is skipped when
        // only one entry is in the ring or the current entry is open-ended.
        if (m_nReadIndex != m_nWriteIndex && !m_Entries[m_nReadIndex].IsOpenEnded())
            if (const uint32_t r = SyncQueue(0))
                return r;
        target = static_cast<int32_t>(m_nReadIndex);
    }
    COzmLoop& t = m_Entries[static_cast<uint32_t>(target)];
    // Whether the request must be written.
    int32_t q = GetSwitchEntry();
    if (q >= 0 && m_Entries[static_cast<uint32_t>(q)].IsFinished())
        q = -1;
    // c means an unfinished entry already holds a pending request. d means the target is not
    // finished, so the request can still reach it.
    bool c = q >= 0;
    bool d = !t.IsFinished();
    const uint64_t control = QueueControl();
    // When the same target, mode and clear bits 8 and 13 are already pending, nothing needs to be
    // written.
    if (target == q && (mode != 0) == Has(control, 9) && !Has(control, 8) && !Has(control, 13))
        c = d = false; // the request stands already
    // The board cannot reach entries behind an open-ended one.
    if (d && OpenEndedBefore(target))
        d = false;
    if (c && OpenEndedBefore(q))
        c = false;
    // The request.
    uint64_t v = Put(control, 7, !Has(QueueStatus(), 9));
    v = Put(v, 9, mode != 0);
    v &= ~(Bit(8) | Bit(13) | Field(23, 5));
    v |= Bit(10) | static_cast<uint64_t>(target) << 23;
    SetQueueControl(v);
    t.m_nFlags |= COzmLoop::FLAG_SWITCH_TARGET;
    // Write the queue control when the request or the end pointer changed.
    if (c || d) {
        const uint32_t r = WriteQueueControl();
        // Without an earlier request, the one write completes the switch. With one, the status is
        // read next, because the earlier request may have taken the acknowledge.
        if (r != 0 || !c)
            return r;
    } else {
        return 0;
    }
    // An earlier request may have taken the acknowledge: renew this one when it is not in force.
    if (const uint32_t r = SyncQueue(0))
        return r;
    // SyncQueue recomputes the target's flag. If the target is still flagged, ending or finished,
    // the request is in force and nothing more is sent.
    if (t.IsFinished() || (t.m_nFlags & (COzmLoop::FLAG_SWITCH_TARGET | COzmLoop::FLAG_ENDING)) != 0)
        return 0;
    SetQueueControl(Put(QueueControl(), 7, !Has(QueueStatus(), 9)));
    t.m_nFlags |= COzmLoop::FLAG_SWITCH_TARGET;
    // The renewed toggle is written only when the target is reachable (d); otherwise it stays in
    // the image.
    return d ? WriteQueueControl() : 0;
}

uint32_t COzmDeviceSequenceControlUnit::IsSwitchPending(int32_t* pending, int32_t* entry) {
    *pending = 0;
    // *pending is already 0 here, so every early return reports no pending switch.
    const int32_t s = GetSwitchEntry();
    if (s < 0)
        return 0;
    const COzmLoop& e = m_Entries[static_cast<uint32_t>(s)];
    // The flag test is an exact equality, so an entry that is both ending and a switch target does
    // not return here.
    if (e.IsFinished() || e.m_nFlags == COzmLoop::FLAG_ENDING)
        return 0;
    bool openBefore = false;
    // An open-ended entry before the target means the board cannot have acted yet, so the switch
    // is reported as pending without reading the status.
    for (int32_t i = static_cast<int32_t>(m_nReadIndex); i >= 0 && i != s; i = NextEntry(i))
        if (m_Entries[static_cast<uint32_t>(i)].IsOpenEnded())
            openBefore = true;
    if (openBefore) {
        *pending = 1;
        if (entry)
            *entry = s;
        return 0;
    }
    // A target that is neither queued nor active is reported as not pending, without a sync.
    if (e.m_nState != COzmLoop::QUEUED && e.m_nState != COzmLoop::ACTIVE)
        return 0;
    if (const uint32_t r = SyncQueue(0))
        return r;
    const int32_t again = GetSwitchEntry();
    if (again >= 0) {
        const int32_t state = m_Entries[static_cast<uint32_t>(again)].m_nState;
        if (state == COzmLoop::QUEUED || state == COzmLoop::ACTIVE) {
            *pending = 1;
            if (entry)
                *entry = again;
        }
    }
    return 0;
}

// With read 5 and write 5, one entry is in the ring and QUEUE_ENTRIES - 1 more fit. With read 7
// and write 5, only slot 6 is free: 7 - 5 - 1 = 1.
uint32_t COzmDeviceSequenceControlUnit::GetQueueFree(uint32_t* count) {
    if (const uint32_t r = SyncQueue(0))
        return r;
    *count = m_nReadIndex > m_nWriteIndex ? m_nReadIndex - m_nWriteIndex - 1
                                          : m_nReadIndex + QUEUE_ENTRIES - 1 - m_nWriteIndex;
    return 0;
}

uint32_t COzmDeviceSequenceControlUnit::GetProgress(int32_t* entry, uint32_t* counterA, uint32_t* overflow,
                                                    uint32_t* counterB, uint32_t* done, uint32_t* stateCode) {
    // The forced sync reads the status on every call, so the values below are current.
    if (const uint32_t r = SyncQueue(1))
        return r;
    // Register 20 holds counterA in bits 20-39, the overflow flag in bit 40, the done flag in bit
    // 17 and the state code in bits 13-16. Register 21 holds counterB in bits 0-25.
    const uint64_t s20 = QueueStatus();
    const uint64_t s21 = Register(21);
    if (entry)
        *entry = static_cast<int32_t>(m_nReadIndex);
    if (counterA)
        *counterA = static_cast<uint32_t>((s20 >> 20) & 0xFFFFF);
    if (overflow)
        *overflow = Has(s20, 40);
    if (counterB)
        *counterB = static_cast<uint32_t>(s21 & 0x3FFFFFF);
    if (done)
        *done = Has(s20, 17);
    if (stateCode)
        *stateCode = static_cast<uint32_t>((s20 >> 13) & 0xF);
    return 0;
}

// ---- Queue memory ----------------------------------------------------------------------------------------

void COzmDeviceSequenceControlUnit::EncodeOutputPatterns(uint8_t block[QUEUE_ENTRY_EXTRA_BYTES]) const {
    std::memset(block, 0, QUEUE_ENTRY_EXTRA_BYTES);
    // Pattern j uses bit j of the gate bytes and bit 3 + j of bytes 10-15. The gates are
    // right-aligned to byte 15, so period 5 fills bytes 11-15 and sets control bit 3 + j in byte
    // 14 (period - 1 = 4). Period 0 sets the byte-10 bit, and because period - 1 is all ones, it
    // also sets all four bytes 12-15.
    for (uint32_t j = 0; j < 3; ++j) {
        const OZM_OUTPUT_PATTERN& p = m_OutputPatterns[j];
        const uint32_t period = p.period > 16 ? 16 : p.period;
        const uint8_t bit = static_cast<uint8_t>(1u << j);
        const uint8_t control = static_cast<uint8_t>(1u << (3 + j));
        for (uint32_t k = 0; k < period; ++k)
            if (p.gate[k])
                block[16 - period + k] |= bit;
        if (p.period == 0)
            block[10] |= control;
        if (p.polarity)
            block[11] |= control;
        const uint32_t last = static_cast<uint32_t>(p.period) - 1; // all ones for period 0
        for (uint32_t b = 0; b < 4; ++b)
            if ((last >> b) & 1u)
                block[12 + b] |= control;
    }
}

uint32_t COzmDeviceSequenceControlUnit::WriteQueueEntry(uint32_t index, const COzmSequence* sequence,
                                                        const uint8_t block[QUEUE_ENTRY_EXTRA_BYTES]) {
    if (!sequence || index >= QUEUE_ENTRIES)
        return OZM_ERR_INVALID_ARGUMENT;
    if (!HasConnection())
        return OZM_ERR_DISCONNECTED;
    uint8_t image[QUEUE_ENTRY_IMAGE_BYTES];
    // Only the low byte of m_nRepeat goes into the image.
    PackQueueEntryImage(sequence->m_words, static_cast<uint8_t>(sequence->m_nRepeat), block, image);
    // One 9-byte group per image row: the row's two 36-bit words w0 (bits 0-35) and w1 (bits 36-71) go
    // into the group as bits 32-35 of each in byte 0 (w0 low nibble, w1 high nibble), then w0 and w1 bits
    // 0-31 little endian.
    uint8_t packet[kQueuePacketBytes];
    // The group address is split low byte first, with 0x80 added to the high byte. The third byte
    // gives the count of 8 groups.
    const uint32_t group = kQueueGroupBase + 8 * index;
    packet[0] = static_cast<uint8_t>(group);
    packet[1] = static_cast<uint8_t>((group >> 8) | 0x80);
    packet[2] = 8;
    for (uint32_t row = 0; row < 8; ++row) {
        const uint8_t* r = image + 9 * row;
        uint64_t low = 0;
        for (int i = 7; i >= 0; --i)
            low = (low << 8) | r[i];
        const uint64_t w0 = low & 0xFFFFFFFFFull;
        // w1 takes image-row bits 36-63 from the first 8 bytes, with byte 8 on top as bits 28-35.
        const uint64_t w1 = (low >> 36) | (static_cast<uint64_t>(r[8]) << 28);
        uint8_t* g = packet + PROGRAM_PACKET_HEADER + 9 * row;
        g[0] = static_cast<uint8_t>(((w0 >> 32) & 0xF) | (((w1 >> 32) & 0xF) << 4));
        for (uint32_t k = 0; k < 4; ++k) {
            g[1 + k] = static_cast<uint8_t>(w0 >> (8 * k));
            g[5 + k] = static_cast<uint8_t>(w1 >> (8 * k));
        }
    }
    return WriteProgramPacket(packet, sizeof packet);
}

// ---- Program memories ------------------------------------------------------------------------------------

uint32_t COzmDeviceSequenceControlUnit::LoadProgramGroups(CDmdScheduler* scheduler) {
    if (!scheduler)
        return OZM_ERR_INVALID_ARGUMENT;
    const uint32_t n = scheduler->GetGroupCount();
    uint32_t g = 0, rcpUnit = 0, mrpUnit = 0;
    bool haveGroups = false, haveRcp = false, haveMrp = false;
    std::unique_ptr<CRtProgram> program;
    std::unique_ptr<uint32_t[]> rcpWords, mrpWords;
    uint32_t r = 0;
    try {
        // Group numbers.
        r = n == 0 ? OZM_ERR_INVALID_ARGUMENT : m_GroupManager.Alloc(n, g);
        haveGroups = r == 0;
        // The programs and the group records.
        if (r == 0)
            r = scheduler->BuildProgram(program, &m_Groups[g]);
        // Program memory.
        uint32_t rcpCount = 0, mrpCount = 0;
        if (r == 0) {
            // Word counts are rounded up to a multiple of 4, so 10 words take 12 words, or 3
            // units. An empty program still takes one unit.
            rcpCount = (program->GetRcpCount() + 3) / 4 * 4;
            mrpCount = (program->GetMrpCount() + 3) / 4 * 4;
            r = m_pRcpSram->Alloc(rcpCount / 4 ? rcpCount / 4 : 1, rcpUnit);
            haveRcp = r == 0;
        }
        if (r == 0) {
            r = m_pMrpSram->Alloc(mrpCount / 4 ? mrpCount / 4 : 1, mrpUnit);
            haveMrp = r == 0;
        }
        // 4, 5. Address words into the entry images, sent.
        if (r == 0)
            r = scheduler->BuildAddressWords(static_cast<int32_t>(g), static_cast<int32_t>(4 * rcpUnit),
                                             static_cast<int32_t>(4 * mrpUnit), rcpWords, mrpWords);
        if (r == 0) {
            // Each group owns 4 entry-image words, so groups g to g + n - 1 fill words 4g to 4(g +
            // n) - 1.
            for (uint32_t i = 0; i < 4 * n; ++i) {
                m_RcpEntryImage[4 * g + i] = rcpWords[i];
                m_MrpEntryImage[4 * g + i] = mrpWords[i];
            }
            r = WriteEntryImages(4 * g, 4 * (g + n) - 1);
        }
        // The program words.
        if (r == 0)
            r = WriteRcpWords(4 * rcpUnit, rcpCount, program->GetRcpWords().data());
        if (r == 0)
            r = WriteMrpWords(4 * mrpUnit, mrpCount, program->GetMrpWords().data());
    } catch (const std::bad_alloc&) {
        r = OZM_ERR_OUT_OF_MEMORY;
    } catch (const CRtProgramSizeError&) {
        r = OZM_ERR_OUT_OF_MEMORY; // a program that outgrows its memory: the load fails and cleans up
    } catch (const std::out_of_range&) {
        r = OZM_ERR_OUT_OF_MEMORY;
    }
    // A failed step gives back what the load took.
    if (r != 0) {
        if (haveRcp)
            m_pRcpSram->Free(rcpUnit);
        if (haveMrp)
            m_pMrpSram->Free(mrpUnit);
        if (haveGroups) {
            for (uint32_t i = 0; i < 4 * n; ++i) {
                // The group's entry words go back to return words in the host images only; they
                // are not written to the board here.
                m_RcpEntryImage[4 * g + i] = RCP_RETURN_WORD;
                m_MrpEntryImage[4 * g + i] = MRP_RETURN_WORD;
            }
            m_GroupManager.Free(g);
        }
        if (scheduler->m_nState >= kSchedulerBuilt)
            scheduler->Reset();
    }
    return r;
}

uint32_t COzmDeviceSequenceControlUnit::UnloadProgramGroups(CDmdScheduler* scheduler) {
    if (!scheduler)
        return 0;
    if (!Lock(-1, 1))
        return OZM_ERR_BUSY;
    COzmMutexAutoUnlock unlock(GetLockRecord(1));
    // The board status is read only while connected and started or ready. A ring with any
    // unfinished entry refuses the unload.
    if (HasConnection() && (m_nState == kDeviceStarted || m_nState == kDeviceReady))
        if (const uint32_t r = SyncQueue(0))
            return r;
    if (m_nReadIndex != m_nWriteIndex || !m_Entries[m_nReadIndex].IsFinished())
        return OZM_ERR_PROJECTION_ACTIVE;
    bool failed = false;
    // Memory and groups are freed only for a placed scheduler. The bases are stored in words and
    // freed in units of 4 words. The scheduler is reset even when a free fails, and any failure
    // returns 1.
    if (scheduler->m_nState == kSchedulerPlaced) {
        const uint32_t n = scheduler->GetGroupCount();
        failed |= m_pMrpSram->Free(static_cast<uint32_t>(scheduler->m_nMrpBase) / 4) != 0;
        failed |= m_pRcpSram->Free(static_cast<uint32_t>(scheduler->m_nRcpBase) / 4) != 0;
        const uint32_t g = static_cast<uint32_t>(scheduler->m_nFirstGroup);
        for (uint32_t i = 0; i < 4 * n && 4 * g + i < ENTRY_IMAGE_WORDS; ++i) {
            m_RcpEntryImage[4 * g + i] = RCP_RETURN_WORD;
            m_MrpEntryImage[4 * g + i] = MRP_RETURN_WORD;
        }
        failed |= m_GroupManager.Free(g) != 0;
    }
    scheduler->Reset();
    return failed ? 1 : 0;
}

uint32_t COzmDeviceSequenceControlUnit::BuildSpecialPrograms() {
    // A value below the memory size means a previous allocation exists and is freed first. The
    // memory size itself marks "none" until the new allocation succeeds.
    if (m_nSpecialRcp < RCP_PROGRAM_WORDS)
        m_pRcpSram->Free(m_nSpecialRcp / 4);
    if (m_nSpecialMrp < MRP_PROGRAM_WORDS)
        m_pMrpSram->Free(m_nSpecialMrp / 4);
    m_nSpecialRcp = RCP_PROGRAM_WORDS;
    m_nSpecialMrp = MRP_PROGRAM_WORDS;
    uint32_t unit = 0;
    // The preferred address is tried first; only if that is taken does the program go anywhere
    // free.
    if (m_pRcpSram->AllocAt(SPECIAL_RCP_WORDS / 4, SPECIAL_RCP_PREFERRED / 4) == 0)
        unit = SPECIAL_RCP_PREFERRED / 4;
    else if (m_pRcpSram->Alloc(SPECIAL_RCP_WORDS / 4, unit) != 0) {
        ozm::platform::debugOutputA("OZM Internal Error: m_pRcpSram->alloc(Special).\n");
        return OZM_ERR_INIT_FAILED;
    }
    m_nSpecialRcp = 4 * unit;
    if (m_pMrpSram->AllocAt(1, SPECIAL_MRP_PREFERRED / 4) == 0)
        unit = SPECIAL_MRP_PREFERRED / 4;
    else if (m_pMrpSram->Alloc(1, unit) != 0) {
        ozm::platform::debugOutputA("OZM Internal Error: m_pMrpSram->alloc(Special).\n");
        return OZM_ERR_INIT_FAILED;
    }
    m_nSpecialMrp = 4 * unit;
    if (const uint32_t r = WriteRcpWords(m_nSpecialRcp, SPECIAL_RCP_WORDS, SPECIAL_RCP_PROGRAM))
        return r;
    if (const uint32_t r = WriteMrpWords(m_nSpecialMrp, SPECIAL_MRP_WORDS, SPECIAL_MRP_PROGRAM))
        return r;
    const uint32_t base = 4 * static_cast<uint32_t>(m_nSpecialGroup < 0 ? 0 : m_nSpecialGroup);
    // Each of the special group's four entries gets a jump word with an offset relative to its own
    // image slot, pointing to its entry word in the special programs.
    for (uint32_t e = 0; e < 4; ++e) {
        const uint32_t at = base + e;
        m_RcpEntryImage[at] =
            RCP_JUMP_WORD(RtRelativeOffset(at, m_nSpecialRcp + SPECIAL_RCP_ENTRY_OFFSETS[e]));
        m_MrpEntryImage[at] =
            MRP_JUMP_WORD(RtRelativeOffset(at, m_nSpecialMrp + SPECIAL_MRP_ENTRY_OFFSETS[e]));
    }
    return WriteEntryImages(base, base + 3);
}

uint32_t COzmDeviceSequenceControlUnit::ClearSpecialEntries() {
    const uint32_t base = 4 * static_cast<uint32_t>(m_nSpecialGroup < 0 ? 0 : m_nSpecialGroup);
    for (uint32_t e = 0; e < 4; ++e) {
        // Return words in all four special entries are sent to the board at once.
        m_RcpEntryImage[base + e] = RCP_RETURN_WORD;
        m_MrpEntryImage[base + e] = MRP_RETURN_WORD;
    }
    return WriteEntryImages(base, base + 3);
}

bool COzmDeviceSequenceControlUnit::AllocNineTable() {
    // Both buffers are allocated together. If either fails, both are dropped so that neither is
    // kept alone. The table is zeroed on every successful call.
    if (!m_pNineTable || !m_pNinePacket) {
        m_pNineTable.reset(new (std::nothrow) uint16_t[NINE_TABLE_ENTRIES]);
        m_pNinePacket.reset(new (std::nothrow) uint8_t[NINE_PACKET_BYTES]);
        if (!m_pNineTable || !m_pNinePacket) {
            m_pNineTable.reset();
            m_pNinePacket.reset();
            return false;
        }
    }
    std::memset(m_pNineTable.get(), 0, NINE_TABLE_ENTRIES * sizeof(uint16_t));
    return true;
}

uint32_t COzmDeviceSequenceControlUnit::WriteNineTable() {
    if (!m_pNineTable || !m_pNinePacket)
        return OZM_ERR_GENERIC;
    // The table is encoded in two halves back to back. If the encoded length differs from
    // NINE_PACKET_BYTES, nothing is sent and OZM_ERR_GENERIC is returned.
    const size_t half = EncodeNinePacket(0, NINE_TABLE_ENTRIES / 2, m_pNineTable.get(), m_pNinePacket.get());
    const size_t second =
        EncodeNinePacket(NINE_TABLE_ENTRIES / 2, NINE_TABLE_ENTRIES / 2,
                         m_pNineTable.get() + NINE_TABLE_ENTRIES / 2, m_pNinePacket.get() + half);
    if (half + second != NINE_PACKET_BYTES)
        return OZM_ERR_GENERIC;
    return WriteProgramPacket(m_pNinePacket.get(), NINE_PACKET_BYTES);
}

} // namespace ozm::v42
