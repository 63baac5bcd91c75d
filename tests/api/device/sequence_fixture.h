// A sequence as the allocation export makes it on an XGA board (2 SDRAM units per row, 768 rows, row
// granularity 1), with the program group of timing class 1 and bit count 1 that the global scheduler builds
// for XGA with the fallback SDRAM timing record (placed from group 1 on, so its id is 9).
#pragma once

#include "device/result_codes.h"
#include "device/sequence.h"

namespace seqtest {

using namespace ozm::v42;

inline CRtProgGroup XgaClassOneGroup() {
    CRtProgGroup g;
    g.m_nId = 9;
    g.m_nFirstRow = 0;
    g.m_nLastRow = 767;
    g.m_bValid = 1;
    g.m_nNominalTime = 2628; // clear time * (2^1 - 1)
    g.m_nMinimumTime = 2628;
    g.m_nFixedTime = 0;
    g.m_nPlanePeriod = 44 * 200;
    g.m_nRangeFirst = 43;
    g.m_nRangeSecond = 31;
    g.m_nBitCount = 1;
    g.m_nTimingClass = 1;
    return g;
}

// Allocation as the export does it: sizes, SDRAM block, group, timing, illumination.
inline void AllocateLikeTheExport(COzmSequence& seq, CRtProgGroup& group, uint32_t bitPlanes,
                                  uint32_t pictures, uint32_t sdramStart = 0) {
    seq.SetSizes(bitPlanes, pictures, 2, 768);
    seq.SetSdramBlock(sdramStart);
    seq.AttachGroup(&group);
    const uint32_t w = 33334;
    seq.SetTiming(0, 0, 0, w, 1);
    seq.SetIlluminateTime(w - group.m_nPlanePeriod / 200);
}

} // namespace seqtest
