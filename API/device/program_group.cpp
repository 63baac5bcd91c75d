#include "device/program_group.h"

#include <numeric>

#include "device/realtime_program.h"

namespace ozm::v42 {

namespace {
// a * 200 must fit in 32 bits.
constexpr uint32_t kMaxIlluminateUs = 21474836;
// Numerator plus remainder must fit the board's 24-bit divider counter.
constexpr uint32_t kDividerLimit = 0x1000000;
constexpr double kDividerSearchLimit = 16777214.0;
constexpr uint32_t kDividerSearchWidth = 100;
} // namespace

CRtProgGroup::~CRtProgGroup() = default;

void CRtProgGroup::GetTimes(uint32_t& nominal, uint32_t& minimum, uint32_t& fixed,
                            uint32_t& planePeriod) const {
    nominal = m_nNominalTime;
    minimum = m_nMinimumTime;
    fixed = m_nFixedTime;
    planePeriod = m_nPlanePeriod;
}

void CRtProgGroup::GetRange(int32_t& rangeFirst, int32_t& rangeSecond) const {
    rangeFirst = m_nRangeFirst;
    rangeSecond = m_nRangeSecond;
}

void CRtProgGroup::Clear() {
    m_nId = -1;
    m_nFirstRow = 0;
    m_nLastRow = 0;
    m_bValid = 0;
    m_nNominalTime = 0;
    m_nMinimumTime = 0;
    m_nFixedTime = 0;
    m_nPlanePeriod = 0;
    m_nBitCount = 0;
    m_nTimingClass = 0;
}

uint32_t CRtProgGroup::MinIlluminateTime() const {
    if (!m_bValid || m_nMinimumTime < m_nNominalTime || m_nNominalTime == 0)
        return 0;
    return (m_nMinimumTime + m_nFixedTime + RT_TICKS_PER_US - 1) / RT_TICKS_PER_US;
}

bool CRtProgGroup::SolvePictureDivider(uint32_t a, uint32_t& numerator, uint32_t& remainder) const {
    if (a >= kMaxIlluminateUs)
        return false;
    const uint32_t c = m_nNominalTime;
    const uint32_t b = m_nMinimumTime;
    if (b < c || c == 0)
        return false;
    const uint32_t ticks = a * RT_TICKS_PER_US;
    if (ticks < m_nFixedTime)
        return false;
    const uint32_t e = ticks - m_nFixedTime;
    if (e < b)
        return false;

    const uint32_t g = std::gcd(c, e);
    const uint32_t n = c / g;
    const uint32_t bigE = e / g;
    if (bigE <= kDividerLimit) {
        numerator = n;
        remainder = bigE - n;
        return true;
    }

    // The exact ratio does not fit the counter: search the numerators just below the largest that
    // fits for the one whose picture comes closest to, but not above, the asked time.
    const double h = bigE;
    const double l = n;
    const uint32_t m = static_cast<uint32_t>(kDividerSearchLimit / h * l);
    if (m == 0)
        return false; // no positive numerator to try
    uint32_t width = m - 1;
    if (width > kDividerSearchWidth)
        width = kDividerSearchWidth;
    double best = 1.0;
    uint32_t taken = 0;
    for (uint32_t k = width + 1; k-- > 0;) {
        const uint32_t cand = m - k; // >= 1, as k <= m - 1
        const uint32_t den = static_cast<uint32_t>(cand / l * h);
        const double p = static_cast<double>(den) * c / cand / 200.0;
        if (a - p < best && p <= a) {
            best = a - p;
            taken = k;
        }
    }
    numerator = m - taken;
    const uint32_t den = static_cast<uint32_t>(numerator / l * h);
    remainder = den - numerator;
    return true;
}

} // namespace ozm::v42
