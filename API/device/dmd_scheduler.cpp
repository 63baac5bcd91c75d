/*
 * Builds the two real-time word streams, RCP and MRP, that show the bit planes of a DMD area of
 * interest, and places them. The AOI constructor derives load, clear and plane times from the
 * geometry and chooses how many timing classes pay off. BuildProgram then emits both programs,
 * records an entry point per class, bit count and entry number (four per group) and fills the
 * caller's group records; BuildAddressWords turns those entries into jump words for one placement
 * and drops them. State runs made, ready, built, placed, and Reset returns it to ready.
 */
#include "device/dmd_scheduler.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "device/result_codes.h"

namespace ozm::v42 {

namespace {
// Fixed RCP words of the programs.
constexpr uint32_t kRcpLoadStart = 0x285C;
constexpr uint32_t kRcpPlaneEnd = 0x281C;
constexpr uint32_t kRcpPlaneClear = 0x36020;
constexpr uint32_t kRcpMirrorReset = 0x26082;
constexpr uint32_t kRcpLastPlane = 0x281E;
constexpr uint32_t kRcpResetBlocks = 0x9223;
constexpr uint32_t kRcpResetAll = 0x9200;
constexpr uint32_t kRcpRowCount = 0x9800;
// Fixed MRP words.
constexpr uint32_t kMrpPrologue[3] = {0xA01E, 0x8000, 0x6000};
constexpr uint32_t kMrpReadRows = 0x13800;
constexpr uint32_t kMrpReadTail = 0x12800;
constexpr uint32_t kMrpSecondHalf = 0xA41E;
constexpr uint32_t kMrpPlaneStart = 0x8411;
} // namespace

CDmdScheduler::~CDmdScheduler() = default;

// Works only in the built state; both outputs are emptied first so a failed call leaves them null,
// and each group gets four RCP and four MRP words.
uint32_t CDmdScheduler::BuildAddressWords(int32_t firstGroup, int32_t rcpBase, int32_t mrpBase,
                                          std::unique_ptr<uint32_t[]>& rcpWords,
                                          std::unique_ptr<uint32_t[]>& mrpWords) {
    rcpWords.reset();
    mrpWords.reset();
    const uint32_t groups = GetGroupCount();
    if (m_nState != kSchedulerBuilt || !m_pRcpEntry || !m_pMrpEntry)
        return OZM_ERR_GENERIC;
    std::unique_ptr<uint32_t[]> rcp, mrp;
    try {
        rcp.reset(new uint32_t[4 * groups]);
        mrp.reset(new uint32_t[4 * groups]);
    } catch (const std::bad_alloc&) {
        return OZM_ERR_OUT_OF_MEMORY;
    }
    for (uint32_t i = 0; i < groups; ++i) {
        for (uint32_t e = 0; e < 4; ++e) {
            const int32_t x = static_cast<int32_t>(4 * i + e);
            // Word x sits in table slot 4F + x and jumps to its entry point in the placed program.
            rcp[x] = RCP_JUMP_WORD(rcpBase + static_cast<int32_t>(m_pRcpEntry[x]) - x - 4 * firstGroup - 1);
            mrp[x] = MRP_JUMP_WORD(mrpBase + static_cast<int32_t>(m_pMrpEntry[x]) - x - 4 * firstGroup - 1);
        }
        m_pGroupTable[i].m_nId = firstGroup + static_cast<int32_t>(i);
    }
    // The entry tables go once placed, so a second call finds the state placed and fails.
    m_pRcpEntry.reset();
    m_pMrpEntry.reset();
    m_nFirstGroup = firstGroup;
    m_nRcpBase = rcpBase;
    m_nMrpBase = mrpBase;
    m_nState = kSchedulerPlaced;
    rcpWords = std::move(rcp);
    mrpWords = std::move(mrp);
    return OZMINT_SUCCESS;
}

void CDmdScheduler::Reset() {
    // Only the built and placed states hold a group table, so only they clear its records; the
    // pointer is forgotten either way.
    if (m_nState == kSchedulerBuilt || m_nState == kSchedulerPlaced) {
        const uint32_t groups = GetGroupCount();
        for (uint32_t i = 0; i < groups && m_pGroupTable != nullptr; ++i)
            m_pGroupTable[i].Clear();
    }
    m_pGroupTable = nullptr;
    m_pRcpEntry.reset();
    m_pMrpEntry.reset();
    m_nFirstGroup = -1;
    m_nRcpBase = -1;
    m_nMrpBase = -1;
    m_nState = kSchedulerReady;
}

CDmdSchedulerAOI::CDmdSchedulerAOI(const CDmdGeometry& geometry, uint16_t firstRow, uint16_t lastRow,
                                   uint32_t maxBit)
    : m_geometry(geometry) {
    const CDmdGeometry& g = m_geometry;
    // Rows are shifted by the geometry's row offset, and m_nEndRow is one past the last row.
    m_nFirstRow = static_cast<uint16_t>(g.rowOffset + firstRow);
    m_nEndRow = static_cast<uint16_t>(g.rowOffset + lastRow + 1);
    m_nFirstBlock = static_cast<uint8_t>(ResetBlockOf(m_nFirstRow));
    m_nEndBlock = static_cast<uint8_t>(ResetBlockOf(static_cast<uint16_t>(m_nEndRow - 1)) + 1);
    m_nMaxBit = static_cast<int32_t>(maxBit);
    m_nWaitAccumulator = 1234567;
    m_nState = kSchedulerMade;

    // The fields above are computed before these checks; a failing check throws
    // std::invalid_argument, so no object is made.
    if (lastRow < firstRow || lastRow >= static_cast<uint16_t>(g.rows))
        throw std::invalid_argument("order");
    if (g.rowGranularity == 0 || m_nFirstRow % g.rowGranularity != 0 || m_nEndRow % g.rowGranularity != 0)
        throw std::invalid_argument("grid");
    if (maxBit == 0 || maxBit > 16)
        throw std::invalid_argument("MaxBit");

    const uint32_t n = static_cast<uint32_t>(m_nEndRow - m_nFirstRow);
    const uint32_t w = (((g.unitsPerRow * n) & 0x1FFFFFFF) * 4) / g.rowGranularity;
    const uint32_t page = 1u << (g.pageExponent - 1);
    const uint32_t c = ((page - 1 + w) / page) * g.pageOverhead;
    const uint32_t u = 1560 - g.refreshTime;
    // Example: w 1000 with page 256 needs 4 pages; overhead 10 gives c 40; refresh time 60 gives u
    // 1500, worst load (2539 / 1500) * 60 + 1040 = 1100 and best load 0 * 60 + 1040 = 1040.
    m_nWorstLoad = ((u + c - 1 + w) / u) * g.refreshTime + c + w;
    m_nBestLoad = ((c + w) / u) * g.refreshTime + c + w;
    m_nRowLoad = g.rowLoadTicks * n;
    m_nClearTime = (g.blockPadCount + 1) * g.rowLoadTicks * (m_nEndBlock - m_nFirstBlock) + g.resetTime;
    m_nPlaneTime = std::max(g.resetTime + m_nRowLoad, m_nWorstLoad);
    // Rounded up in units of 200: 1100 gives 6.
    m_nPlaneTimeUs = (m_nPlaneTime + 199) / 200;
    m_nRowGroups = n / g.rowGranularity;

    // Timing classes: class k shows its low planes with a clear of the blocks in place of a whole plane;
    // another class is worth having while it shortens the longest picture.
    const uint32_t planes = (1u << maxBit) - 1;
    // A class is kept while its rounded total does not exceed the best so far; the first worse one
    // stops the search. Example: maxBit 2, plane time 1100, clear time 300: limit 17; k 1 gives 9
    // and two classes; k 2 gives 10 and stops.
    uint32_t limit = (planes * m_nPlaneTime + 199) / 200;
    m_nClassCount = 1;
    for (uint32_t k = 1; k <= maxBit; ++k) {
        const uint32_t x = std::max(m_nPlaneTime >> k, m_nClearTime);
        const uint32_t v = ((k - 1) * m_nPlaneTime + 199 + planes * x) / 200;
        if (v > limit)
            break;
        m_nClassCount = static_cast<int32_t>(k + 1);
        limit = v;
    }
    m_nState = kSchedulerReady;
}

uint32_t CDmdSchedulerAOI::ResetBlockOf(uint32_t row) const {
    const CDmdGeometry& g = m_geometry;
    // Rows before the offset fall in block 0 and rows past the last row in the last block; a zero
    // block count or block height gives 0. E.g. 1080 rows in 16 blocks make 67 rows per block, so
    // row offset + 200 is block 2.
    if (row < g.rowOffset)
        return 0;
    if (row <= g.lastRow) {
        const uint32_t rowsPerBlock = g.resetBlocks == 0 ? 0 : g.rows / g.resetBlocks;
        return rowsPerBlock == 0 ? 0 : (row - g.rowOffset) / rowsPerBlock;
    }
    return g.resetBlocks - 1;
}

uint32_t CDmdSchedulerAOI::GetGroupCount() const {
    return static_cast<uint32_t>(m_nClassCount) * static_cast<uint32_t>(m_nMaxBit);
}

CDmdScheduleParameters CDmdSchedulerAOI::ComputeParameters() const {
    CDmdScheduleParameters p;
    const CDmdGeometry& g = m_geometry;
    if (m_nRowLoad > m_nWorstLoad + 40)
        return p; // the row load governs: the defaults
    // Example: 6 units, reset time 100, row-load ticks 10: d = 1140 / 200 = 5, r = 200 - 106 = 94,
    // tail rows 9, rangeFirst 5 and lead 1.
    const uint32_t d = (m_nPlaneTimeUs * 200 - g.resetTime + 40) / 200;
    p.rangeSecond = d;
    const int64_t r = (int64_t{m_nPlaneTimeUs} - d) * 200 - g.resetTime - 6;
    p.tailRows = r < 0 ? 0 : static_cast<uint32_t>(r / g.rowLoadTicks);
    // rangeFirst is capped at 256 and the remaining units go to lead.
    if (m_nPlaneTimeUs <= 257) {
        p.rangeFirst = m_nPlaneTimeUs - 1;
        p.lead = 1;
    } else {
        p.rangeFirst = 256;
        p.lead = m_nPlaneTimeUs - 256;
    }
    // The two checks run in order: when d is 0 and the plane is one unit long, tailRows becomes 0
    // and the second check also runs.
    if (d == 0) {
        p.rangeSecond = 1;
        p.mode = 1;
        p.tailRows = m_nPlaneTimeUs - 1;
    }
    if (p.tailRows == 0) {
        p.rangeSecond = p.rangeSecond + 1;
        p.mode = 1;
        p.tailRows = m_nPlaneTimeUs - p.rangeSecond;
    }
    // The first read part never exceeds the area's row groups, so Build can rely on b <=
    // rowGroups.
    p.readSplit = std::min((m_nWorstLoad - p.rangeSecond * 200 + 40) / (g.unitsPerRow * 4) + 1, m_nRowGroups);
    return p;
}

uint32_t CDmdSchedulerAOI::BuildProgram(std::unique_ptr<CRtProgram>& program, CRtProgGroup* groupTable) {
    program.reset();
    // The output is emptied first; both entry tables are zero-filled, four entries per group.
    const uint32_t entries = 4 * GetGroupCount();
    std::unique_ptr<CRtProgram> made;
    try {
        made = std::make_unique<CRtProgram>();
        m_pRcpEntry.reset(new uint32_t[entries]());
        m_pMrpEntry.reset(new uint32_t[entries]());
    } catch (const std::bad_alloc&) {
        m_pRcpEntry.reset();
        m_pMrpEntry.reset();
        return OZM_ERR_OUT_OF_MEMORY;
    }
    // The state must be built before Build runs, because Reset on failure clears the group records
    // only in that state.
    m_pGroupTable = groupTable;
    m_nState = kSchedulerBuilt;
    try {
        Build(*made);
    } catch (...) {
        // A program that does not fit leaves nothing half built behind: records, tables and program go.
        Reset();
        throw;
    }
    program = std::move(made);
    return OZMINT_SUCCESS;
}

// Each block word is followed by blockPadCount pad words; an empty range appends nothing.
void CDmdSchedulerAOI::AppendBlockWords(CRtProgram& p, uint32_t from, uint32_t to) {
    for (uint32_t block = from; block < to; ++block) {
        p.AppendRcp(RCP_BLOCK_WORD(block));
        for (uint32_t pad = 0; pad < m_geometry.blockPadCount; ++pad)
            p.AppendRcp(RCP_BLOCK_PAD_WORD);
    }
}

void CDmdSchedulerAOI::Build(CRtProgram& p) {
    const CDmdGeometry& g = m_geometry;
    const CDmdScheduleParameters par = ComputeParameters();
    const uint32_t m = static_cast<uint32_t>(m_nMaxBit);
    const uint32_t n = static_cast<uint32_t>(m_nEndRow - m_nFirstRow);
    const uint32_t rowGroups = m_nRowGroups;
    const uint32_t b = par.readSplit;
    // Each helper takes the word's own position before appending and encodes the target relative
    // to it.
    auto rcpJump = [&p](uint32_t target) {
        const uint32_t own = p.NextRcpWord();
        p.AppendRcp(RCP_JUMP_WORD(RtRelativeOffset(own, target)));
    };
    auto rcpCall = [&p](uint32_t target) {
        const uint32_t own = p.NextRcpWord();
        p.AppendRcp(RCP_CALL_WORD(RtRelativeOffset(own, target)));
    };
    auto mrpJump = [&p](uint32_t target) {
        const uint32_t own = p.NextMrpWord();
        p.AppendMrp(MRP_JUMP_WORD(RtRelativeOffset(own, target)));
    };
    auto mrpCall = [&p](uint32_t target) {
        const uint32_t own = p.NextMrpWord();
        p.AppendMrp(MRP_CALL_WORD(RtRelativeOffset(own, target)));
    };

    // MRP prologue at word 0: read the first part of the plane, then the rest.
    for (uint32_t word : kMrpPrologue)
        p.AppendMrp(word);
    // The plane is read in two parts of b and rowGroups - b row groups, each word carrying its
    // count minus one and omitted when empty; e.g. 8 groups with b 3 give kMrpReadRows + 2 and
    // kMrpReadTail + 4.
    if (b != 0)
        p.AppendMrp(kMrpReadRows + (b - 1));
    p.AppendMrp(kMrpSecondHalf);
    if (b != rowGroups)
        p.AppendMrp(kMrpReadTail + (rowGroups - b - 1));
    p.AppendMrp(MRP_RETURN_WORD);

    // MRP plane chain: entering at chain point i reads i more planes.
    std::vector<uint32_t> chain(m + 1, 0);
    // Points are laid from m - 1 down to 1, each running into the next, so chain point i passes i
    // read pairs before the return; with m 1 only the return is emitted.
    for (uint32_t i = m - 1; i >= 1; --i) {
        chain[i] = p.NextMrpWord();
        p.AppendMrp(kMrpPlaneStart);
        p.AppendMrp(kMrpReadRows + (rowGroups - 1));
    }
    p.AppendMrp(MRP_RETURN_WORD);

    // MRP entries of class 0; the other classes read their planes the same way.
    for (uint32_t j = m; j >= 1; --j) {
        // Entry j reads its first plane through the prologue at word 0 and its other j - 1 from
        // the chain; entries 0 and 1 share it, while 2 and 3 point at the lone return at mrpFinal.
        const uint32_t at = p.NextMrpWord();
        m_pMrpEntry[EntryIndex(0, j, 0)] = at;
        m_pMrpEntry[EntryIndex(0, j, 1)] = at;
        if (j == 1) {
            mrpJump(0);
        } else {
            mrpCall(0);
            mrpJump(chain[j - 1]);
        }
    }
    const uint32_t mrpFinal = p.NextMrpWord();
    p.AppendMrp(MRP_RETURN_WORD);
    for (uint32_t c = 0; c < static_cast<uint32_t>(m_nClassCount); ++c) {
        for (uint32_t j = 1; j <= m; ++j) {
            m_pMrpEntry[EntryIndex(c, j, 0)] = m_pMrpEntry[EntryIndex(0, j, 0)];
            m_pMrpEntry[EntryIndex(c, j, 1)] = m_pMrpEntry[EntryIndex(0, j, 1)];
            m_pMrpEntry[EntryIndex(c, j, 2)] = mrpFinal;
            m_pMrpEntry[EntryIndex(c, j, 3)] = mrpFinal;
        }
    }

    // Reset blocks outside the area (a band clears them before its first plane).
    const uint32_t outsideFirst = m_nFirstRow == 0 ? 0 : ResetBlockOf(m_nFirstRow - 1u) + 1;
    // Blocks [0, outsideFirst) lie before the area and [outsideEnd, resetBlocks) after it; an area
    // covering every row is no band and needs only subroutine 0.
    const uint32_t outsideEnd = m_nEndRow >= g.rows ? g.resetBlocks : ResetBlockOf(m_nEndRow);
    const bool band = m_nFirstRow > 0 || m_nEndRow < g.rows;

    // RCP subroutines: 0 always, 1 (with the clear of the blocks outside the area) for a band only.
    uint32_t subroutine[2] = {0, 0};
    for (uint32_t s = 0; s < (band ? 2u : 1u); ++s) {
        subroutine[s] = p.NextRcpWord();
        m_nWaitAccumulator = 0;
        AppendWait(p, par.lead * 200 - 6);
        p.AppendRcp(RCP_PROLOGUE_WORD);
        p.AppendRcp(kRcpLoadStart);
        p.AppendRcp(RCP_CHUNK_END_WORD);
        p.AppendRcp(0x22000 + m_nFirstRow);
        uint32_t w;
        // Mode 1 ends the plane here and leaves w 0; otherwise w stays 2 unless the tail-row path
        // below ends it. The last plane-end word carries w | 1, so 1 or 3.
        if (par.mode == 1) {
            AppendWait(p, m_nPlaneTime - par.rangeSecond * 200);
            p.AppendRcp(kRcpPlaneEnd);
            p.AppendRcp(kRcpPlaneClear);
            p.AppendRcp(RCP_CHUNK_END_WORD);
            w = 0;
        } else {
            w = 2;
        }
        AppendWait(p, g.resetTime);
        if (s == 1) {
            AppendBlockWords(p, 0, outsideFirst);
            // The upper range starts no lower than outsideFirst, so no block is written twice when
            // both ranges meet in one block.
            AppendBlockWords(p, std::max(outsideFirst, outsideEnd), g.resetBlocks);
        }
        uint32_t h = 0;
        if (par.mode == 2 && par.tailRows != 0) {
            p.AppendRcp(kRcpRowCount + (par.tailRows - 1));
            AppendWait(p, m_nPlaneTime - par.rangeSecond * 200);
            p.AppendRcp(kRcpPlaneEnd);
            p.AppendRcp(kRcpPlaneClear);
            w = 0;
            h = par.tailRows;
        }
        // The count covers only the rows not already counted in the tail, in count-minus-one form.
        p.AppendRcp(kRcpRowCount + (n - h - 1));
        p.AppendRcp(kRcpMirrorReset);
        p.AppendRcp(kRcpPlaneEnd + ((w | 1) << 5));
        p.AppendRcp(RCP_RETURN_WORD);
    }

    std::vector<uint32_t> body(m + 1, 0);
    for (uint32_t c = 0; c < static_cast<uint32_t>(m_nClassCount); ++c) {
        // Class 0 weights its planes by the plane time, the other classes by the clear time.
        const uint32_t base = c == 0 ? m_nPlaneTime : m_nClearTime;
        // a. Bit counts below the class reuse the groups of the class before.
        for (uint32_t j = 1; j + 1 <= c; ++j) {
            for (uint32_t e = 0; e < 4; ++e) {
                m_pRcpEntry[EntryIndex(c, j, e)] = m_pRcpEntry[EntryIndex(c - 1, j, e)];
                m_pMrpEntry[EntryIndex(c, j, e)] = m_pMrpEntry[EntryIndex(c - 1, j, e)];
            }
            const CRtProgGroup& from = Group(c - 1, j);
            CRtProgGroup& to = Group(c, j);
            to.m_nId = from.m_nId;
            to.m_nFirstRow = from.m_nFirstRow;
            to.m_nLastRow = from.m_nLastRow;
            to.m_bValid = from.m_bValid;
            to.m_nNominalTime = from.m_nNominalTime;
            to.m_nMinimumTime = from.m_nMinimumTime;
            to.m_nFixedTime = from.m_nFixedTime;
            to.m_nPlanePeriod = from.m_nPlanePeriod;
            to.m_nRangeFirst = from.m_nRangeFirst;
            to.m_nRangeSecond = from.m_nRangeSecond;
            to.m_nBitCount = from.m_nBitCount;
            to.m_nTimingClass = from.m_nTimingClass;
        }
        // b. High-plane bodies: each plane loads the whole area and waits its binary weight, then runs on
        // into the next lower one.
        for (uint32_t j = m; j >= std::max(c + 1, 2u); --j) {
            // Planes are laid from m down, each waiting base << (j - 1) and running on through
            // consecutive words; e.g. plane 3 of class 0 with plane time 1100 waits 4400.
            body[j] = p.NextRcpWord();
            m_nWaitAccumulator = 0;
            p.AppendRcp(RCP_WAIT_SHORT_DONE_WORD);
            p.AppendRcp(RCP_WAIT_LONG_DONE_WORD);
            p.AppendRcp(kRcpResetBlocks);
            p.AppendRcp(kRcpResetAll);
            AppendWait(p, g.resetTime);
            p.AppendRcp(0x22000 + m_nFirstRow);
            p.AppendRcp(kRcpRowCount + (n - 1));
            AppendLongWait(p, base << (j - 1));
        }
        // c. The lowest planes.
        uint32_t fixedTime = 0;
        // Class 0's lowest plane has no wait of its own: its reset words run straight into the
        // return below.
        if (c == 0) {
            body[1] = p.NextRcpWord();
            m_nWaitAccumulator = 0;
            p.AppendRcp(RCP_WAIT_SHORT_DONE_WORD);
            p.AppendRcp(RCP_WAIT_LONG_DONE_WORD);
            p.AppendRcp(kRcpResetBlocks);
            p.AppendRcp(kRcpResetAll);
        } else {
            // (c - 1) plane times rounded up to a multiple of 200: class 2 with plane time 1100
            // gives 1200.
            fixedTime = ((c - 1) * m_nPlaneTime + 199) / 200 * 200;
            for (uint32_t q = c; q >= 1; --q) {
                body[q] = p.NextRcpWord();
                m_nWaitAccumulator = 0;
                p.AppendRcp(RCP_WAIT_SHORT_DONE_WORD);
                p.AppendRcp(RCP_WAIT_LONG_DONE_WORD);
                p.AppendRcp(kRcpResetBlocks);
                p.AppendRcp(kRcpResetAll);
                AppendWait(p, g.resetTime);
                AppendBlockWords(p, m_nFirstBlock, m_nEndBlock);
                AppendLongWait(p, base << (q - 1));
                m_nWaitAccumulator = 0;
                p.AppendRcp(RCP_WAIT_SHORT_DONE_WORD);
                // Only plane 1 marks the last plane, and only planes above 1 reload the area for
                // the next.
                if (q == 1)
                    p.AppendRcp(kRcpLastPlane);
                p.AppendRcp(kRcpResetBlocks);
                p.AppendRcp(kRcpResetAll);
                if (q >= 2) {
                    AppendWait(p, g.resetTime);
                    p.AppendRcp(0x22000 + m_nFirstRow);
                    p.AppendRcp(kRcpRowCount + (n - 1));
                }
            }
        }
        // d.
        p.AppendRcp(RCP_RETURN_WORD);
        // e. Entry stubs: load the first plane (clearing outside a band first), then run the bodies.
        for (uint32_t k = std::max(c, 1u); k <= m; ++k) {
            const uint32_t first = p.NextRcpWord();
            m_pRcpEntry[EntryIndex(c, k, 0)] = first;
            // In a band, entry 0 clears the outside blocks through subroutine 1 before the same
            // body; without a band, entry 0 is made equal to entry 1.
            if (band) {
                rcpCall(subroutine[1]);
                rcpJump(body[k]);
            }
            m_pRcpEntry[EntryIndex(c, k, 1)] = p.NextRcpWord();
            if (!band)
                m_pRcpEntry[EntryIndex(c, k, 0)] = m_pRcpEntry[EntryIndex(c, k, 1)];
            rcpCall(subroutine[0]);
            rcpJump(body[k]);
        }
        // f. Entry points 2 and 3.
        if (c == 0) {
            const uint32_t two = p.NextRcpWord();
            p.AppendRcp(kRcpLastPlane);
            p.AppendRcp(RCP_CHUNK_END_WORD);
            p.AppendRcp(RCP_RETURN_WORD);
            const uint32_t three = p.NextRcpWord();
            AppendWait(p, g.resetTime);
            AppendBlockWords(p, m_nFirstBlock, m_nEndBlock);
            AppendLongWait(p, m_nPlaneTime);
            m_nWaitAccumulator = 0;
            p.AppendRcp(RCP_WAIT_SHORT_DONE_WORD);
            p.AppendRcp(kRcpLastPlane);
            p.AppendRcp(kRcpResetBlocks);
            p.AppendRcp(kRcpResetAll);
            p.AppendRcp(RCP_RETURN_WORD);
            // For one bit, entry 3 equals entry 2; every longer count uses the sequence at three.
            for (uint32_t j = 1; j <= m; ++j) {
                m_pRcpEntry[EntryIndex(0, j, 2)] = two;
                m_pRcpEntry[EntryIndex(0, j, 3)] = j == 1 ? two : three;
            }
        } else {
            // Classes above 0 point entries 2 and 3 at a lone return word.
            const uint32_t ret = p.NextRcpWord();
            p.AppendRcp(RCP_RETURN_WORD);
            for (uint32_t j = c; j <= m; ++j) {
                m_pRcpEntry[EntryIndex(c, j, 2)] = ret;
                m_pRcpEntry[EntryIndex(c, j, 3)] = ret;
            }
        }
        // g. The group records of the class.
        for (uint32_t l = std::max(c, 1u); l <= m; ++l) {
            CRtProgGroup& group = Group(c, l);
            // Example: 3 bits weigh 7, so class 0 with plane time 1100 has nominal time 7700;
            // minimum time uses the clear time when the class equals the bit count.
            const uint32_t weight = (1u << l) - 1;
            const uint32_t s = c == l ? m_nClearTime : std::max(m_nPlaneTime >> c, m_nClearTime);
            group.m_nBitCount = static_cast<int32_t>(l);
            group.m_nTimingClass = static_cast<int32_t>(c);
            group.m_nNominalTime = base * weight;
            group.m_nMinimumTime = s * weight;
            group.m_nFixedTime = fixedTime;
            // Class 0 records no plane period; other classes record the plane time in whole units
            // of 200.
            group.m_nPlanePeriod = c == 0 ? 0 : m_nPlaneTimeUs * 200;
            group.m_nRangeFirst = static_cast<int32_t>(par.rangeFirst);
            group.m_nRangeSecond = static_cast<int32_t>(par.rangeSecond);
            group.m_bValid = 1;
            group.m_nFirstRow = m_nFirstRow;
            group.m_nLastRow = static_cast<uint16_t>(m_nEndRow - 1);
        }
    }
}

CDmdSchedulerGlobal::~CDmdSchedulerGlobal() = default;

} // namespace ozm::v42
