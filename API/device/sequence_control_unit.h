// COzmDeviceSequenceControlUnit: the host side of the board's sequence control unit. It keeps
//   - the projection queue: a ring of 32 entries mirrored in board queue memory, driven through the queue
//     control register 12 and observed through the queue status registers 20 and 21;
//   - the 128 program-group records and the group numbers, and the loading of a DMD scheduler's programs
//     into the RCP and MRP memories;
//   - the special group, whose entries lead to the idle programs the board runs while the queue is empty;
//   - the 9-bit table and the three output patterns that go into every queued entry.
//
// The queue operations take no lock: their callers hold device lock 1. The initialisation, close,
// deactivation, error check and UnloadProgramGroups take lock 1 themselves.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "device/memory_manager.h"
#include "device/program_group.h"
#include "device/realtime_program.h"
#include "device/realtime_unit.h"
#include "device/sequence.h"
#include "ozmV42.h"

namespace ozm::v42 {

class CDmdScheduler;

// One output's pattern as callers hand it in: period 0-16 steps (0 = output off), polarity, one gate per
// step. The public header's record, so that the device keeps exactly what OzmDevControlEx is given.
using OZM_OUTPUT_PATTERN = ::OZM_OUTPUT_PATTERN;
static_assert(sizeof(OZM_OUTPUT_PATTERN) == 18);

inline constexpr uint32_t QUEUE_ENTRIES = 32;
inline constexpr uint32_t PROGRAM_GROUPS = 128;
inline constexpr uint32_t NINE_TABLE_ENTRIES = 4096;
inline constexpr uint32_t NINE_PACKET_BYTES = 4614;
inline constexpr uint32_t SPECIAL_RCP_WORDS = 88; // 86 program words and two zero words
inline constexpr uint32_t SPECIAL_MRP_WORDS = 4;
inline constexpr uint32_t SPECIAL_RCP_PREFERRED = 1960;
inline constexpr uint32_t SPECIAL_MRP_PREFERRED = 1020;

// The special programs' words and where the special group's entries e = 0-3 jump into them.
extern const uint32_t SPECIAL_RCP_PROGRAM[SPECIAL_RCP_WORDS];
extern const uint32_t SPECIAL_MRP_PROGRAM[SPECIAL_MRP_WORDS];
extern const uint32_t SPECIAL_RCP_ENTRY_OFFSETS[4];
extern const uint32_t SPECIAL_MRP_ENTRY_OFFSETS[4];

// One projection-queue entry: a copy of the sequence words taken when it was queued, its state, and the
// sequence and SDRAM reservation it holds while queued.
class COzmLoop : public COzmSequence::CLoopSettings {
public:
    // What the device class above hangs on an entry.
    class COpaque {
    public:
        virtual ~COpaque() = default;
    };

    enum : int32_t { QUEUED = 0, ACTIVE = 1, FINISHED = 2 };
    enum : int32_t { FLAG_OPEN_ENDED = 1, FLAG_SWITCH_TARGET = 2, FLAG_ENDING = 4 };

    COzmLoop();
    virtual ~COzmLoop();
    COzmLoop(const COzmLoop&) = delete;
    COzmLoop& operator=(const COzmLoop&) = delete;

    // Reserves the SDRAM the sequence's entry reads (kind 0) and holds the sequence (queued count + 1).
    uint32_t Reserve(COzmSequence* sequence, SdramReservationList* list);
    // Gives the sequence and the reservation back; afterwards the entry holds neither.
    void Release();

    bool IsFinished() const { return m_nState == FINISHED; }
    // Does not end by itself: an endless sequence that no switch targets and that is not ending.
    bool IsOpenEnded() const {
        return (m_nFlags & FLAG_OPEN_ENDED) && !(m_nFlags & (FLAG_SWITCH_TARGET | FLAG_ENDING)) &&
               m_nState != FINISHED;
    }

    int32_t m_nState = FINISHED;
    int32_t m_nFlags = 0;
    SdramReservationList* m_pReservations = nullptr;
    COzmSequence* m_pSequence = nullptr;
    COpaque* m_pExtension = nullptr;
    int32_t m_bReserved = 0;
    int32_t m_nStart = -1, m_nLength = -1, m_nStride = -1, m_nCount = -1;
};

class COzmDeviceSequenceControlUnit : public COzmDeviceRealtimeUnit {
public:
    COzmDeviceSequenceControlUnit();
    ~COzmDeviceSequenceControlUnit() override;

    // Device chain.
    uint32_t CheckErrors() override;
    int32_t Close() override;
    bool AcceptBoard() override;
    uint32_t InitRegisters() override;
    int32_t Deactivate(int32_t reason) override;

    // Queue operations (the caller holds lock 1).
    virtual uint32_t EnqueueSequence(COzmSequence* sequence, uint32_t* entryIndex);
    virtual uint32_t ClearQueue();
    uint32_t SyncQueue(int32_t force);
    uint32_t RestartQueue();
    uint32_t RestartQueueIdle();
    uint32_t SwitchEntry(uint8_t mode, int32_t index);
    uint32_t IsSwitchPending(int32_t* pending, int32_t* entry = nullptr);
    // The entry the pending switch request names (from the register images), or -1.
    int32_t GetSwitchEntry() const;
    // The entry after `entry`, or -1 for an invalid entry or the entry at the write index.
    int32_t NextEntry(int32_t entry) const;
    uint32_t GetQueueFree(uint32_t* count);
    uint32_t SetQueueStop(int32_t stop);
    uint32_t SetQueueControlBits(uint32_t a, uint32_t b);
    uint32_t GetProgress(int32_t* entry, uint32_t* counterA, uint32_t* overflow, uint32_t* counterB,
                         uint32_t* done, uint32_t* stateCode);
    uint32_t WriteQueueControl();
    uint32_t ReadQueueStatus();
    uint32_t WriteQueueEntry(uint32_t index, const COzmSequence* sequence,
                             const uint8_t block[QUEUE_ENTRY_EXTRA_BYTES]);
    void EncodeOutputPatterns(uint8_t block[QUEUE_ENTRY_EXTRA_BYTES]) const;

    // Program memories.
    uint32_t LoadProgramGroups(CDmdScheduler* scheduler);
    uint32_t UnloadProgramGroups(CDmdScheduler* scheduler);
    uint32_t BuildSpecialPrograms();
    uint32_t ClearSpecialEntries();
    bool AllocNineTable();
    uint32_t WriteNineTable();

    // State for the device class above, the exports and tests.
    uint32_t GetReadIndex() const { return m_nReadIndex; }
    uint32_t GetWriteIndex() const { return m_nWriteIndex; }
    COzmLoop& Entry(uint32_t i) { return m_Entries[i % QUEUE_ENTRIES]; }
    CRtProgGroup& Group(uint32_t g) { return m_Groups[g % PROGRAM_GROUPS]; }
    CMemoryManager& GetGroupManager() { return m_GroupManager; }
    int32_t GetSpecialGroup() const { return m_nSpecialGroup; }
    uint32_t GetSpecialRcpPosition() const { return m_nSpecialRcp; }
    uint32_t GetSpecialMrpPosition() const { return m_nSpecialMrp; }
    uint16_t* GetNineTable() { return m_pNineTable.get(); }
    OZM_OUTPUT_PATTERN& OutputPattern(uint32_t j) { return m_OutputPatterns[j % 3]; }
    // Projection state of the ring as the host sees it: 4 entries wait, 1 nothing runs, 2 the running
    // entry is ending or targeted by a switch, 3 a sequence is shown.
    int32_t QueueState() const;

    int32_t m_nEntryOptionA = 0;
    int32_t m_nEntryOptionB = 0;
    int32_t m_nEntryOptionC = 0;

protected:
    uint64_t QueueControl() const { return Register(12); }
    void SetQueueControl(uint64_t v) { SetRegister(12, v); }
    uint64_t QueueStatus() const { return Register(20); }
    uint32_t BoardPosition() const { return static_cast<uint32_t>(Register(20) & 31u); }
    void FinishEntry(uint32_t i);
    void ReleaseAllEntries();
    // True when an open-ended entry lies between the read index and `target` (target excluded).
    bool OpenEndedBefore(int32_t target) const;

    uint32_t m_nSpecialRcp = RCP_PROGRAM_WORDS;
    uint32_t m_nSpecialMrp = MRP_PROGRAM_WORDS;
    int32_t m_nSpecialGroup = -1;
    CMemoryManager m_GroupManager{PROGRAM_GROUPS};
    std::array<CRtProgGroup, PROGRAM_GROUPS> m_Groups;
    uint32_t m_nWriteIndex = 0;
    uint32_t m_nReadIndex = 0;
    std::array<COzmLoop, QUEUE_ENTRIES> m_Entries;
    OZM_OUTPUT_PATTERN m_OutputPatterns[3] = {};
    std::unique_ptr<uint16_t[]> m_pNineTable;
    std::unique_ptr<uint8_t[]> m_pNinePacket;
};

} // namespace ozm::v42
