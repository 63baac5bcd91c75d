// One compiled program group: what a sequence needs to know about the program it runs for one bit
// count and one timing class, and the picture-time divider that stretches that program to a picture.
#pragma once

#include <cstdint>

namespace ozm::v42 {

class CRtProgGroup {
public:
    CRtProgGroup() = default;
    virtual ~CRtProgGroup();

    virtual void GetTimes(uint32_t& nominal, uint32_t& minimum, uint32_t& fixed, uint32_t& planePeriod) const;
    virtual void GetRange(int32_t& rangeFirst, int32_t& rangeSecond) const;

    // Least illumination time in microseconds the group can run at; 0 when the group is unusable.
    uint32_t MinIlluminateTime() const;

    // Finds N and R so that the bit-plane part, stretched by (N + R) / N, fills the illumination time
    // less the fixed time, with N + R within the board's 24-bit counter. The outputs are only
    // meaningful when it answers true.
    bool SolvePictureDivider(uint32_t illuminateUs, uint32_t& numerator, uint32_t& remainder) const;

    // Empties the record as the scheduler does when it is reset; the range values stay.
    void Clear();

    int32_t m_nId = -1;          // group number in the unit's 128-group table; -1 = not placed
    uint16_t m_nFirstRow = 0;    // first DMD row of the scheduled area
    uint16_t m_nLastRow = 0;     // last DMD row of the scheduled area
    int32_t m_bValid = 0;        // 1 once the scheduler filled the record
    uint32_t m_nNominalTime = 0; // ticks of the bit-plane part at divider 1:1
    uint32_t m_nMinimumTime = 0; // least ticks the bit-plane part may be stretched to
    uint32_t m_nFixedTime = 0;   // ticks of the picture the divider does not stretch
    uint32_t m_nPlanePeriod = 0; // ticks of one whole-microsecond plane period (0 for class 0)
    int32_t m_nRangeFirst = 0;   // bounds a sequence's delays are held against
    int32_t m_nRangeSecond = 0;
    int32_t m_nBitCount = 0;    // bit planes shown per picture (1-16)
    int32_t m_nTimingClass = 0; // 0: plane time is the time base; 1 and up: the clear time
};

// The divider of `group` for an illumination time in microseconds (see CRtProgGroup).
inline bool SolvePictureDivider(const CRtProgGroup& group, uint32_t illuminateUs, uint32_t& numerator,
                                uint32_t& remainder) {
    return group.SolvePictureDivider(illuminateUs, numerator, remainder);
}

} // namespace ozm::v42
