// The DMD scheduler: the area times and timing classes, the program parameters, the programs' words, the
// entry points and the address words, against the worked examples and values derived from the algorithm.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "device/dmd_scheduler.h"
#include "device/result_codes.h"

using namespace ozm::v42;

namespace {

// The built-in formats' scheduler inputs, with the page exponent 10 and page overhead 7 of every SDRAM
// timing record and the refresh time of the record given.
CDmdGeometry Format(const std::string& name, uint32_t refresh = 80) {
    CDmdGeometry g;
    g.resetTime = 2500;
    g.rowGranularity = 1;
    g.rowOffset = 0;
    g.pageExponent = 10;
    g.pageOverhead = 7;
    g.refreshTime = refresh;
    if (name == "XGA") {
        g.unitsPerRow = 2, g.resetBlocks = 16, g.blockPadCount = 0, g.rowLoadTicks = 8, g.lastRow = 767,
        g.rows = 768;
    } else if (name == "WXGA") {
        g.unitsPerRow = 5, g.resetBlocks = 16, g.blockPadCount = 0, g.rowLoadTicks = 20, g.lastRow = 799,
        g.rows = 800;
    } else if (name == "1080p") {
        g.unitsPerRow = 4, g.resetBlocks = 15, g.blockPadCount = 2, g.rowLoadTicks = 8, g.lastRow = 1079,
        g.rows = 1080;
    } else {
        g.unitsPerRow = 4, g.resetBlocks = 15, g.blockPadCount = 2, g.rowLoadTicks = 8, g.lastRow = 1199,
        g.rows = 1200;
    }
    return g;
}

// Refresh times of the SDRAM timing records: none, fallback, 2 GiB, 4 GiB at its two refresh settings.
constexpr uint32_t kRefreshTimes[] = {52, 80, 52, 78, 80};

std::unique_ptr<CDmdSchedulerGlobal> Global(const CDmdGeometry& g) {
    return std::make_unique<CDmdSchedulerGlobal>(g, 0, static_cast<uint16_t>(g.rows - 1), 8);
}

struct Built {
    std::unique_ptr<CRtProgram> program;
    std::vector<CRtProgGroup> groups;
};

Built Build(CDmdScheduler& s) {
    Built b;
    b.groups.resize(s.GetGroupCount());
    EXPECT_EQ(s.BuildProgram(b.program, b.groups.data()), OZMINT_SUCCESS);
    return b;
}

std::vector<uint32_t> MrpHead(const CRtProgram& p, size_t n) {
    return std::vector<uint32_t>(p.GetMrpWords().begin(), p.GetMrpWords().begin() + n);
}

TEST(DmdScheduler, XgaFallbackWorkedExample) {
    auto s = Global(Format("XGA"));
    EXPECT_EQ(s->m_nWorstLoad, 6628u);
    EXPECT_EQ(s->m_nBestLoad, 6548u);
    EXPECT_EQ(s->m_nRowLoad, 6144u);
    EXPECT_EQ(s->m_nPlaneTime, 8644u);
    EXPECT_EQ(s->m_nPlaneTimeUs, 44u);
    EXPECT_EQ(s->m_nClearTime, 2628u);
    EXPECT_EQ(s->m_nClassCount, 3);
    EXPECT_EQ(s->GetGroupCount(), 24u);
    EXPECT_EQ(s->m_nState, 1);

    const CDmdScheduleParameters p = s->ComputeParameters();
    EXPECT_EQ(p.rangeSecond, 31u);
    EXPECT_EQ(p.tailRows, 11u);
    EXPECT_EQ(p.rangeFirst, 43u);
    EXPECT_EQ(p.lead, 1u);
    EXPECT_EQ(p.mode, 2u);
    EXPECT_EQ(p.readSplit, 59u);

    Built b = Build(*s);
    EXPECT_EQ(s->m_nState, 2);
    EXPECT_EQ(MrpHead(*b.program, 7),
              (std::vector<uint32_t>{0xA01E, 0x8000, 0x6000, 0x1383A, 0xA41E, 0x12AC4, 0x14000}));

    // The group of class 1 and bit count 1 that a new sequence gets.
    const CRtProgGroup& g = b.groups[1 * 8 + 0];
    EXPECT_EQ(g.m_nBitCount, 1);
    EXPECT_EQ(g.m_nTimingClass, 1);
    EXPECT_EQ(g.m_nNominalTime, 2628u);
    EXPECT_EQ(g.m_nMinimumTime, 2628u);
    EXPECT_EQ(g.m_nFixedTime, 0u);
    EXPECT_EQ(g.m_nPlanePeriod, 8800u);
    EXPECT_EQ(g.m_nRangeFirst, 43);
    EXPECT_EQ(g.m_nRangeSecond, 31);
    EXPECT_EQ(g.m_nLastRow, 767);
    EXPECT_EQ(g.m_bValid, 1);
    // Class 0, 8 bits: the plane time weighs every plane.
    const CRtProgGroup& top = b.groups[7];
    EXPECT_EQ(top.m_nNominalTime, 8644u * 255);
    EXPECT_EQ(top.m_nMinimumTime, 8644u * 255);
    EXPECT_EQ(top.m_nPlanePeriod, 0u);
    // Class 2 takes its 1-bit group from class 1.
    EXPECT_EQ(b.groups[2 * 8 + 0].m_nTimingClass, 1);
    EXPECT_EQ(b.groups[2 * 8 + 1].m_nFixedTime, 8800u); // ((2 - 1) * 8644 + 199) / 200 * 200
}

TEST(DmdScheduler, Fullhd1080pFallback) {
    auto s = Global(Format("1080p"));
    EXPECT_EQ(s->m_nPlaneTime, 18478u);
    EXPECT_EQ(s->m_nPlaneTimeUs, 93u);
    EXPECT_EQ(s->m_nClearTime, 2860u);
    EXPECT_EQ(s->ComputeParameters().readSplit, 158u);
    Built b = Build(*s);
    EXPECT_EQ(MrpHead(*b.program, 7),
              (std::vector<uint32_t>{0xA01E, 0x8000, 0x6000, 0x1389D, 0xA41E, 0x12B99, 0x14000}));
}

// Every format with every SDRAM record: the class counts, and the programs fit beside the special programs
// (1448 RCP and 508 MRP words free).
TEST(DmdScheduler, EveryFormatAndRecordFitsTheProgramMemory) {
    for (const std::string name : {"XGA", "WXGA", "1080p", "WUXGA"}) {
        for (uint32_t refresh : kRefreshTimes) {
            SCOPED_TRACE(name + " refresh " + std::to_string(refresh));
            auto s = Global(Format(name, refresh));
            if (name != "XGA") {
                EXPECT_EQ(s->m_nClassCount, 4);
            }
            Built b;
            ASSERT_NO_THROW(b = Build(*s));
            ASSERT_TRUE(b.program);
            EXPECT_LE(b.program->GetRcpCount(), 1448u);
            EXPECT_LE(b.program->GetMrpCount(), 508u);
        }
    }
}

TEST(DmdScheduler, ConstructorRejections) {
    struct Case {
        const char* name;
        CDmdGeometry geometry;
        uint16_t first, last;
        uint32_t maxBit;
        const char* what;
    };
    CDmdGeometry grid2 = Format("XGA");
    grid2.rowGranularity = 2;
    const Case cases[] = {
        {"last before first", Format("XGA"), 10, 9, 8, "order"},
        {"last on the row count", Format("XGA"), 0, 768, 8, "order"},
        {"odd first row on a 2-row grid", grid2, 1, 100, 8, "grid"},
        {"max bit 0", Format("XGA"), 0, 767, 0, "MaxBit"},
        {"max bit 17", Format("XGA"), 0, 767, 17, "MaxBit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CDmdSchedulerAOI s(c.geometry, c.first, c.last, c.maxBit);
            ADD_FAILURE() << "not refused";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
    EXPECT_NO_THROW(CDmdSchedulerAOI(grid2, 2, 101, 1));
    EXPECT_NO_THROW(CDmdSchedulerAOI(Format("XGA"), 0, 767, 16));
}

// The relative jump or call in `word` at `own`, as its target.
uint32_t RcpTarget(uint32_t word, uint32_t own) {
    int32_t offset = static_cast<int32_t>((word & 0x7FF) | ((word >> 5) & 0x1800));
    if (offset >= 4096)
        offset -= 8192;
    return static_cast<uint32_t>(static_cast<int32_t>(own) + 1 + offset);
}

// A band gets subroutine 1 (clearing the blocks outside it) and separate stubs for entry points 0 and 1;
// the whole array shares one stub.
TEST(DmdScheduler, BandHasItsOwnClearSubroutine) {
    struct Case {
        uint16_t first, last;
        bool band;
    };
    for (const Case c : {Case{100, 299, true}, Case{0, 767, false}}) {
        SCOPED_TRACE(c.band);
        CDmdSchedulerAOI s(Format("XGA"), c.first, c.last, 1);
        Built b = Build(s);
        std::unique_ptr<uint32_t[]> rcp, mrp;
        // Keep the entry positions before the address words consume them.
        std::vector<uint32_t> e0, e1;
        for (uint32_t i = 0; i < s.GetGroupCount(); ++i) {
            e0.push_back(s.m_pRcpEntry[4 * i]);
            e1.push_back(s.m_pRcpEntry[4 * i + 1]);
        }
        const auto& words = b.program->GetRcpWords();
        for (uint32_t i = 0; i < s.GetGroupCount(); ++i) {
            EXPECT_EQ(e0[i] != e1[i], c.band);
            // Every stub calls a subroutine first; a band's entry point 0 calls a different one.
            const uint32_t call0 = RcpTarget(words[e0[i]], e0[i]);
            const uint32_t call1 = RcpTarget(words[e1[i]], e1[i]);
            EXPECT_EQ(call0 != call1, c.band);
            // The band's clear subroutine holds block words; the plain one none.
            bool blockWords = false;
            for (uint32_t at = call0; words[at] != RCP_RETURN_WORD; ++at)
                blockWords |= (words[at] & 0x3F003) == 0x9001;
            EXPECT_EQ(blockWords, c.band);
        }
        EXPECT_EQ(b.groups[0].m_nFirstRow, c.first);
        EXPECT_EQ(b.groups[0].m_nLastRow, c.last);
    }
}

// A format whose row load exceeds the worst SDRAM load keeps the default parameters: no read split.
TEST(DmdScheduler, RowLoadBoundFormatKeepsDefaults) {
    CDmdGeometry slow = Format("XGA");
    slow.rowLoadTicks = 40;
    CDmdSchedulerGlobal s(slow, 0, 767, 8);
    ASSERT_GT(s.m_nRowLoad, s.m_nWorstLoad + 40);
    const CDmdScheduleParameters p = s.ComputeParameters();
    EXPECT_EQ(p.readSplit, 0u);
    EXPECT_EQ(p.lead, 1u);
    EXPECT_EQ(p.rangeFirst, 100u);
    EXPECT_EQ(p.rangeSecond, 30u);
    EXPECT_EQ(p.tailRows, 10u);
    EXPECT_EQ(p.mode, 2u);
    Built b = Build(s);
    EXPECT_EQ(MrpHead(*b.program, 6),
              (std::vector<uint32_t>{0xA01E, 0x8000, 0x6000, 0xA41E, 0x12800 + 767, 0x14000}));
}

// Each address word, placed in table slot 4F + x, jumps to base + its entry position.
TEST(DmdScheduler, AddressWordsJumpToTheEntryPoints) {
    auto s = Global(Format("1080p"));
    Built b = Build(*s);
    const uint32_t count = 4 * s->GetGroupCount();
    const std::vector<uint32_t> rcpEntry(s->m_pRcpEntry.get(), s->m_pRcpEntry.get() + count);
    const std::vector<uint32_t> mrpEntry(s->m_pMrpEntry.get(), s->m_pMrpEntry.get() + count);
    const int32_t first = 1, rcpBase = 512, mrpBase = 512;
    std::unique_ptr<uint32_t[]> rcp, mrp;
    ASSERT_EQ(s->BuildAddressWords(first, rcpBase, mrpBase, rcp, mrp), OZMINT_SUCCESS);
    EXPECT_EQ(s->m_nState, 3);
    EXPECT_FALSE(s->m_pRcpEntry);
    for (uint32_t x = 0; x < count; ++x) {
        const uint32_t slot = 4 * first + x;
        EXPECT_EQ(rcp[x] >> 11 & 0x1F, 1u);
        EXPECT_EQ(RcpTarget(rcp[x], slot), rcpBase + rcpEntry[x]) << x;
        EXPECT_EQ(mrp[x] >> 13, 1u);
        int32_t offset = static_cast<int32_t>(mrp[x] & 0x1FFF);
        if (offset >= 4096)
            offset -= 8192;
        EXPECT_EQ(static_cast<uint32_t>(static_cast<int32_t>(slot) + 1 + offset), mrpBase + mrpEntry[x]) << x;
        // Every entry lies inside the written program.
        EXPECT_LT(rcpEntry[x], b.program->GetRcpCount());
        EXPECT_LT(mrpEntry[x], b.program->GetMrpCount());
    }
    for (uint32_t i = 0; i < s->GetGroupCount(); ++i)
        EXPECT_EQ(b.groups[i].m_nId, first + static_cast<int32_t>(i));
}

TEST(DmdScheduler, ResetClearsRecordsOnlyOnceBuilt) {
    auto s = Global(Format("XGA"));
    std::vector<CRtProgGroup> untouched(s->GetGroupCount());
    for (auto& g : untouched)
        g.m_nBitCount = 5, g.m_nRangeFirst = 7;
    s->Reset(); // state 1: no records known
    for (const auto& g : untouched)
        EXPECT_EQ(g.m_nBitCount, 5);

    Built b = Build(*s);
    std::unique_ptr<uint32_t[]> rcp, mrp;
    ASSERT_EQ(s->BuildAddressWords(1, 512, 512, rcp, mrp), OZMINT_SUCCESS);
    s->Reset();
    EXPECT_EQ(s->m_nState, 1);
    EXPECT_EQ(s->m_nFirstGroup, -1);
    for (const auto& g : b.groups) {
        EXPECT_EQ(g.m_nId, -1);
        EXPECT_EQ(g.m_bValid, 0);
        EXPECT_EQ(g.m_nBitCount, 0);
        EXPECT_EQ(g.m_nRangeFirst, 43); // the range values stay
    }
}

// A program that does not fit its memory throws from the program and leaves no half-built scheduler.
TEST(DmdScheduler, ProgramTooLargeLeavesNothingBehind) {
    CDmdGeometry huge = Format("1080p");
    huge.blockPadCount = 200; // every block word drags 200 pad words along
    CDmdSchedulerAOI s(huge, 100, 299, 16);
    std::vector<CRtProgGroup> groups(s.GetGroupCount());
    std::unique_ptr<CRtProgram> program;
    EXPECT_THROW(s.BuildProgram(program, groups.data()), CRtProgramSizeError);
    EXPECT_FALSE(program);
    EXPECT_EQ(s.m_nState, 1);
    EXPECT_FALSE(s.m_pRcpEntry);
    for (const auto& g : groups)
        EXPECT_EQ(g.m_bValid, 0);
}

TEST(DmdScheduler, MaxBitOneHasOneOrTwoClasses) {
    for (const std::string name : {"XGA", "WXGA", "1080p", "WUXGA"}) {
        CDmdSchedulerAOI s(Format(name), 0, static_cast<uint16_t>(Format(name).rows - 1), 1);
        EXPECT_GE(s.m_nClassCount, 1);
        EXPECT_LE(s.m_nClassCount, 2);
        EXPECT_EQ(s.GetGroupCount(), static_cast<uint32_t>(s.m_nClassCount));
        Build(s);
    }
}

} // namespace
