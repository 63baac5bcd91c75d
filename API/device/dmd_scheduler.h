// The DMD scheduler: compiles the timing of the device's DMD format into one RCP and one MRP program that
// serve a table of program groups, one group per (timing class, bit count), each with four entry points
// that the sequence control unit reaches through its address tables.
//
// CDmdSchedulerAOI schedules a band of rows; CDmdSchedulerGlobal is the same over every row of the array.
// Times are in board ticks of 5 ns; the area arithmetic is unsigned 32-bit.
#pragma once

#include <cstdint>
#include <memory>

#include "device/program_group.h"
#include "device/realtime_program.h"

namespace ozm::v42 {

// What the scheduler takes from the DMD format descriptor and the SDRAM timing record.
struct CDmdGeometry {
    uint32_t resetTime = 0;      // s0, format field 0
    uint32_t rowGranularity = 1; // g, field 7
    uint32_t unitsPerRow = 0;    // s8, field 8: SDRAM units of 64 bytes per row
    uint32_t resetBlocks = 0;    // B, field 9
    uint32_t blockPadCount = 0;  // s10, field 10
    uint32_t rowLoadTicks = 0;   // s11, field 11
    uint32_t rowOffset = 0;      // s14, field 14
    uint32_t lastRow = 0;        // s15, field 15
    uint32_t rows = 0;           // R, field 16
    uint32_t pageExponent = 0;   // e: a page is 2^(e-1) units
    uint32_t pageOverhead = 0;   // o: ticks lost at a page change
    uint32_t refreshTime = 0;    // f: ticks of one refresh
};

// The program parameters chosen from the area's times.
struct CDmdScheduleParameters {
    uint32_t lead = 1; // microseconds
    uint32_t tailRows = 10;
    uint32_t rangeFirst = 100;
    uint32_t rangeSecond = 30;
    uint32_t mode = 2;
    uint32_t readSplit = 0;
};

// The state of a scheduler: being made, ready (geometry set), its programs built, its programs placed in
// the board's program memories.
enum ESchedulerState : int32_t {
    kSchedulerMade = 0,
    kSchedulerReady = 1,
    kSchedulerBuilt = 2,
    kSchedulerPlaced = 3,
};

class CDmdScheduler {
public:
    CDmdScheduler() = default;
    CDmdScheduler(const CDmdScheduler&) = delete;
    CDmdScheduler& operator=(const CDmdScheduler&) = delete;
    virtual ~CDmdScheduler();

    virtual uint32_t GetGroupCount() const = 0;
    // Builds both programs and fills the scheduler's records of `groupTable` (GetGroupCount() records).
    // OZM_ERR_OUT_OF_MEMORY when the program or the entry tables cannot be made. A program that outgrows
    // its memory throws CRtProgramSizeError; the scheduler is then reset (records cleared, state 1).
    virtual uint32_t BuildProgram(std::unique_ptr<CRtProgram>& program, CRtProgGroup* groupTable) = 0;
    // The 4 * GetGroupCount() jump words for the unit's tables from slot 4 * firstGroup on, each jumping to
    // its entry point in programs placed at rcpBase and mrpBase; names the groups firstGroup + i.
    virtual uint32_t BuildAddressWords(int32_t firstGroup, int32_t rcpBase, int32_t mrpBase,
                                       std::unique_ptr<uint32_t[]>& rcpWords,
                                       std::unique_ptr<uint32_t[]>& mrpWords);
    virtual void Reset();

    ESchedulerState m_nState = kSchedulerMade;
    CRtProgGroup* m_pGroupTable = nullptr;
    std::unique_ptr<uint32_t[]> m_pRcpEntry; // 4 per group
    std::unique_ptr<uint32_t[]> m_pMrpEntry;
    int32_t m_nFirstGroup = -1;
    int32_t m_nRcpBase = -1;
    int32_t m_nMrpBase = -1;
};

class CDmdSchedulerAOI : public CDmdScheduler {
public:
    // Rows firstRow .. lastRow of the array (before the format's row offset) for bit counts 1 .. maxBit.
    // Throws std::invalid_argument "order" (last row before the first, or not on the array), "grid" (a
    // band edge off the row granularity) or "MaxBit" (maxBit 0 or above 16).
    CDmdSchedulerAOI(const CDmdGeometry& geometry, uint16_t firstRow, uint16_t lastRow, uint32_t maxBit);

    uint32_t GetGroupCount() const override;
    uint32_t BuildProgram(std::unique_ptr<CRtProgram>& program, CRtProgGroup* groupTable) override;

    CDmdScheduleParameters ComputeParameters() const;
    uint32_t ResetBlockOf(uint32_t row) const;

    CDmdGeometry m_geometry;
    uint16_t m_nFirstRow = 0;
    uint16_t m_nEndRow = 0;
    uint8_t m_nFirstBlock = 0;
    uint8_t m_nEndBlock = 0;
    int32_t m_nMaxBit = 0;
    int32_t m_nClassCount = 0;
    uint32_t m_nWorstLoad = 0;
    uint32_t m_nBestLoad = 0;
    uint32_t m_nPlaneTimeUs = 0;
    uint32_t m_nRowGroups = 0;
    uint32_t m_nRowLoad = 0;
    uint32_t m_nClearTime = 0;
    uint32_t m_nPlaneTime = 0;
    uint32_t m_nWaitAccumulator = 1234567;

private:
    void Build(CRtProgram& p);
    void AppendBlockWords(CRtProgram& p, uint32_t from, uint32_t to);
    void AppendWait(CRtProgram& p, uint32_t ticks) { ozm::v42::AppendWait(p, m_nWaitAccumulator, ticks); }
    CRtProgGroup& Group(uint32_t cls, uint32_t bits) { return m_pGroupTable[cls * m_nMaxBit + bits - 1]; }
    uint32_t EntryIndex(uint32_t cls, uint32_t bits, uint32_t e) const {
        return 4 * (cls * m_nMaxBit + bits - 1) + e;
    }
};

// The scheduler over every row of the array (the device makes it with bit counts up to 8).
class CDmdSchedulerGlobal : public CDmdSchedulerAOI {
public:
    using CDmdSchedulerAOI::CDmdSchedulerAOI;
    ~CDmdSchedulerGlobal() override;
};

} // namespace ozm::v42
