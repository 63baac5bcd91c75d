/*
 * Implements the sequence descriptor. Its settings live as bit fields packed across an array of
 * 64-bit words, and the setters here write those fields. SetSizes must come first, then
 * SetSdramBlock, because Recompute refuses to run until the sizes, the memory, the picture range
 * and the line range have each been set. After that, range, order, table, divider and timing
 * setters rewrite single fields. Recompute re-derives the start address, the step and the step
 * count whenever a range or order changes. The span queries split a run of planes into SDRAM
 * spans, and PackQueueEntryImage serialises the words into a 72-byte image.
 */
#include "device/sequence.h"

#include <algorithm>
#include <cmath>

#include "device/result_codes.h"

namespace ozm::v42 {

namespace F = SeqFields;

namespace {
// A negative step is stored as this modulus plus the step, so -100 becomes 134217628.
constexpr uint64_t kStepModulus = uint64_t{1} << 27;
constexpr int64_t kStepMagnitudeLimit = int64_t{1} << 26; // the step field is 27-bit two's complement
// DividerN plus DividerR must stay below 16777216.
constexpr uint64_t kDividerLimit = uint64_t{1} << 24;
// These are the ceilings that SetTiming clamps its fields to. A clamped value is still written,
// but the call then reports an error.
constexpr uint32_t kLargestA = 0x1FFFF;
constexpr uint32_t kLargestB = 0x7FFFFF; // the pulse field has 23 bits
constexpr uint32_t kLargestC = 0x1FFFF;
constexpr uint32_t kLargestD = 0xFFFFFF;

// The width >= 64 guard is there because shifting a 64-bit value by 64 is undefined. For example,
// width 3 gives 7.
uint64_t Mask(uint32_t width) {
    return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}
} // namespace

// Reads the field one bit at a time, so a field may straddle two words. A field at bit 62 with
// width 4 takes bits 62 and 63 of word 0 and bits 0 and 1 of word 1.
uint64_t COzmSequence::CLoopSettings::Get(SeqField f) const {
    uint64_t value = 0;
    for (uint32_t i = 0; i < f.width; ++i) {
        const uint32_t abs = f.bit + i;
        value |= ((m_nWord[abs / 64] >> (abs % 64)) & 1) << i;
    }
    return value;
}

void COzmSequence::CLoopSettings::Set(SeqField f, uint64_t value) {
    // Truncating to the width first keeps excess bits out of the neighbouring fields. Each bit is
    // then set or cleared on its own, which leaves every bit outside the field untouched.
    value &= Mask(f.width);
    for (uint32_t i = 0; i < f.width; ++i) {
        const uint32_t abs = f.bit + i;
        const uint64_t bit = uint64_t{1} << (abs % 64);
        if ((value >> i) & 1)
            m_nWord[abs / 64] |= bit;
        else
            m_nWord[abs / 64] &= ~bit;
    }
}

COzmSequence::~COzmSequence() = default;

// Planes are laid out as consecutive blocks, each holding every picture. With 4 units per row, 10
// row groups, 3 pictures and 2 planes, that gives 40 units per picture, a plane stride of 120 and
// 240 units in total. This call does not recompute the words.
void COzmSequence::SetSizes(uint32_t bitPlanes, uint32_t pictureCount, uint32_t unitsPerRow,
                            uint32_t rowGroupsPerPicture) {
    m_nUnitsPerPicture = unitsPerRow * rowGroupsPerPicture;
    m_words.Set(F::PlaneStride, uint64_t{m_nUnitsPerPicture} * pictureCount);
    m_words.Set(F::UnitsPerRow, unitsPerRow);
    m_nPictureCount = pictureCount;
    m_nBitPlanes = bitPlanes;
    m_nRowGroupsPerPicture = rowGroupsPerPicture;
    m_nTotalUnits = m_nUnitsPerPicture * bitPlanes * pictureCount;
    m_bAllocated = 1;
}

uint32_t COzmSequence::SetSdramBlock(uint32_t start) {
    m_bMemory = 1;
    m_nSdramStart = start;
    m_nFirstPicture = 0;
    m_nLastPicture = m_nPictureCount == 0 ? 0 : m_nPictureCount - 1;
    m_nFirstLine = 0;
    m_nLastLine = 0;
    m_nLineStep = 0;
    m_bPictureRangeSet = 1;
    m_bLineRangeSet = 1;
    return Recompute();
}

bool COzmSequence::EndLinesValid(uint32_t first, uint32_t last, uint32_t firstLine, uint32_t lastLine) const {
    // The last picture has no rows after it: a range may end on it or start on it only at its first row.
    if (last + 1 == m_nPictureCount && lastLine != 0)
        return false;
    if (first + 1 == m_nPictureCount && firstLine != 0)
        return false;
    return true;
}

// Positions are counted in row groups as picture * rowGroups + line. Take 10 row groups, 4 units
// per row, pictures 0..2 and step 0. Then s is 10, start is 0, end is 20, the word step is 40 and
// the step count is 2, which means three reads.
uint32_t COzmSequence::Recompute() {
    if (!m_bAllocated || !m_bMemory || !m_bPictureRangeSet || !m_bLineRangeSet)
        return OZM_ERR_GENERIC;
    if (m_nLastPicture < m_nFirstPicture ||
        !EndLinesValid(m_nFirstPicture, m_nLastPicture, m_nFirstLine, m_nLastLine))
        return OZM_ERR_INVALID_ARGUMENT;

    // 64-bit throughout: a line step is any int32 and the products must not wrap before they are checked.
    int64_t s = m_nLineStep != 0 ? m_nLineStep : static_cast<int64_t>(m_nRowGroupsPerPicture);
    const int64_t rowGroups = m_nRowGroupsPerPicture;
    const int64_t start = rowGroups * m_nFirstPicture + m_nFirstLine;
    const int64_t end = rowGroups * m_nLastPicture + m_nLastLine;
    const int64_t u = static_cast<int64_t>(m_words.Get(F::UnitsPerRow));
    const int64_t step = u * s;
    // The word step must have a magnitude below 67108864. For example, 4 units per row times a
    // line step of 10 gives 40.
    if (step >= kStepMagnitudeLimit || step <= -kStepMagnitudeLimit)
        return OZM_ERR_INVALID_ARGUMENT;

    // A positive step walks upward from the start position. A negative one starts at the end
    // position's address, and s is made positive again so the step count comes out the same.
    if (s > 0) {
        m_words.Set(F::StartAddress, static_cast<uint64_t>(u * start + m_nSdramStart));
        m_words.Set(F::Step, static_cast<uint64_t>(step));
    } else {
        m_words.Set(F::StartAddress, static_cast<uint64_t>(u * end + m_nSdramStart));
        // A step of -40 is written as 134217688.
        m_words.Set(F::Step, static_cast<uint64_t>(static_cast<int64_t>(kStepModulus) + step));
        s = -s;
    }
    // With a picture order set, the order table's entry count fixes the number of steps. Without
    // one, an end at or before the start yields zero steps.
    if (m_words.Get(F::PictureOrder) != 0)
        m_words.Set(F::StepCount, m_nOrderEntries - 1u);
    else
        m_words.Set(F::StepCount, end > start ? static_cast<uint64_t>((end - start) / s) : 0);
    m_bWordsValid = 1;
    return OZMINT_SUCCESS;
}

// The end lines are checked against the new pictures only once a line range exists. The words are
// marked stale, and Recompute runs only when both ranges are present. Even then it fails until the
// sizes and memory are set, although the new range is kept.
uint32_t COzmSequence::SetPictureRange(uint32_t first, uint32_t last) {
    if (!RangesUsable())
        return OZM_ERR_GENERIC;
    if (last >= m_nPictureCount || last < first)
        return OZM_ERR_INVALID_ARGUMENT;
    if (m_bLineRangeSet && !EndLinesValid(first, last, m_nFirstLine, m_nLastLine))
        return OZM_ERR_INVALID_ARGUMENT;
    m_nFirstPicture = first;
    m_nLastPicture = last;
    m_bPictureRangeSet = 1;
    m_bWordsValid = 0;
    return m_bLineRangeSet ? Recompute() : OZMINT_SUCCESS;
}

// Lines must fall inside one picture. A step of 0 is kept as is and later means one whole picture
// per step.
uint32_t COzmSequence::SetLineRange(uint32_t firstLine, uint32_t lastLine, int32_t step) {
    if (firstLine >= m_nRowGroupsPerPicture || lastLine >= m_nRowGroupsPerPicture)
        return OZM_ERR_INVALID_ARGUMENT;
    if (m_bPictureRangeSet && !EndLinesValid(m_nFirstPicture, m_nLastPicture, firstLine, lastLine))
        return OZM_ERR_INVALID_ARGUMENT;
    m_nFirstLine = firstLine;
    m_nLastLine = lastLine;
    m_nLineStep = step;
    m_bLineRangeSet = 1;
    m_bWordsValid = 0;
    return m_bPictureRangeSet ? Recompute() : OZMINT_SUCCESS;
}

uint32_t COzmSequence::SetRowRange(uint32_t startPosition, uint32_t endPosition, int32_t step) {
    if (m_nRowGroupsPerPicture == 0 || m_nPictureCount == 0)
        return OZM_ERR_INVALID_ARGUMENT;
    const uint64_t limit = uint64_t{m_nPictureCount - 1} * m_nRowGroupsPerPicture;
    if (startPosition > limit || endPosition > limit)
        return OZM_ERR_INVALID_ARGUMENT;
    m_nFirstPicture = startPosition / m_nRowGroupsPerPicture;
    m_nFirstLine = startPosition % m_nRowGroupsPerPicture;
    m_nLastPicture = endPosition / m_nRowGroupsPerPicture;
    m_nLastLine = endPosition % m_nRowGroupsPerPicture;
    m_nLineStep = step;
    m_bPictureRangeSet = 1;
    m_bLineRangeSet = 1;
    m_bWordsValid = 0;
    return Recompute();
}

// A count of 0 writes the field's largest value and leaves m_nRepeat unchanged. Any other count is
// stored minus one and must fit the field.
bool COzmSequence::SetRepeat(uint32_t n) {
    if (n == 0) {
        m_words.Set(F::RepeatMinusOne, Mask(F::RepeatMinusOne.width));
        return true;
    }
    if (n - 1 > Mask(F::RepeatMinusOne.width))
        return false;
    m_words.Set(F::RepeatMinusOne, n - 1);
    m_nRepeat = n;
    return true;
}

// Order 0 uses no table, order 3 uses one slot per entry, and order 1 uses two slots per entry.
// For example, order 1 with start 512 and 3 entries gives block 2 and end 516. The start must be a
// multiple of 256 below 4096. The return value reports only these checks; Recompute's result is
// not passed on.
bool COzmSequence::SetOrder(uint32_t order, uint32_t start, uint32_t entries, bool check) {
    uint64_t end;
    switch (order) {
    case 0:
        end = start;
        break;
    case 3:
        if (entries == 0 || entries > 4096)
            return false;
        end = uint64_t{start} + entries - 1;
        break;
    case 1:
        if (entries == 0 || entries > 2048)
            return false;
        end = uint64_t{start} + 2 * uint64_t{entries} - 2;
        break;
    default:
        return false;
    }
    if (check && end > 4096)
        return false;
    if (start % 256 != 0 || start >= 4096)
        return false;
    m_words.Set(F::OrderTableBlock, start / 256);
    m_words.Set(F::OrderTableEnd, end & 0xFFF);
    m_words.Set(F::PictureOrder, order);
    m_words.Set(F::OrderSpare, 0);
    m_nOrderEntries = entries;
    Recompute();
    return true;
}

// For order 1, a count above 1 is halved into entries, so a count of 6 gives 3 entries and a step
// count of 2. SetOrder's result is not checked here. A count of 0 wraps entries - 1 to the largest
// value and is refused.
bool COzmSequence::ApplyOrder(uint32_t order, uint32_t start, uint32_t count) {
    const uint32_t entries = (order == 1 && count > 1) ? count / 2 : count;
    SetOrder(order, start, entries, false);
    m_nOrderCount = count;
    if (entries - 1u > LARGEST_STEP_COUNT)
        return false;
    m_nOrderEntries = entries;
    return Recompute() == OZMINT_SUCCESS;
}

// The end is the table block's base plus n - 1, masked to 12 bits. Block 3 with n = 10 gives 777.
bool COzmSequence::SetTableEnd(uint32_t n) {
    if (n == 0 || n - 1 > LARGEST_TABLE_END)
        return false;
    const uint64_t block = m_words.Get(F::TableBlock);
    m_words.Set(F::TableEnd, (block * 256 + n - 1) & 0xFFF);
    return true;
}

// Moves the table while keeping its length. With an old block of 3 and an end of 777, the length
// minus one is 9, so block 5 gives an end of 1289.
bool COzmSequence::SetTableBlock(uint32_t block) {
    if (block > LARGEST_TABLE_BLOCK)
        return false;
    // The table length is what the end field holds past the old block's start.
    const uint64_t oldBlock = m_words.Get(F::TableBlock);
    const uint64_t lengthMinusOne = (m_words.Get(F::TableEnd) - oldBlock * 256) & 0xFFF;
    m_words.Set(F::TableBlock, block);
    m_words.Set(F::TableEnd, (uint64_t{block} * 256 + lengthMinusOne) & 0xFFF);
    return true;
}

// The group may not need more bit planes than the sequence holds. Attaching a group resets the
// divider to N = 1, R = 0, which writes phase 0 and whole 7.
uint32_t COzmSequence::AttachGroup(CRtProgGroup* group) {
    if (group == nullptr || static_cast<int64_t>(m_nBitPlanes) < group->m_nBitCount)
        return OZM_ERR_GENERIC;
    m_words.Set(F::GroupId, static_cast<uint32_t>(group->m_nId));
    m_pGroup = group;
    m_nGroupBitCount = group->m_nBitCount;
    m_bGroupAttached = 1;
    SetDivider(1, 0);
    return OZMINT_SUCCESS;
}

uint32_t COzmSequence::SetDivider(uint32_t numerator, uint32_t remainder) {
    // N + R must fit the board's 24-bit counter; N = 0 would make the phase a division by zero.
    if (numerator == 0 || uint64_t{numerator} + remainder >= kDividerLimit)
        return OZM_ERR_INVALID_ARGUMENT;
    // Because the sum is at least N, 7N / sum never exceeds 7, so the 3-bit mask loses nothing.
    // For example, N 3 and R 1 give sum 4, 7N = 21, phase 1 and whole 5.
    const uint32_t sum = numerator + remainder;
    const uint32_t seven = 7 * numerator;
    m_words.Set(F::DividerN, numerator);
    m_words.Set(F::DividerPhase, seven % sum);
    m_words.Set(F::DividerWhole, (seven / sum) & 7);
    m_words.Set(F::DividerR, remainder);
    return OZMINT_SUCCESS;
}

// A group minimum of 0 means there is no lower bound. SolvePictureDivider supplies N and R, and
// SetDivider still rejects N = 0.
uint32_t COzmSequence::SetIlluminateTime(uint32_t us) {
    if (m_pGroup == nullptr || !m_pGroup->m_bValid)
        return OZM_ERR_GENERIC;
    const uint32_t minimum = m_pGroup->MinIlluminateTime();
    if (minimum != 0 && us < minimum)
        return OZM_ERR_INVALID_ARGUMENT;
    uint32_t n = 0, r = 0;
    if (!SolvePictureDivider(*m_pGroup, us, n, r))
        return OZM_ERR_GENERIC;
    if (r > 0xFFFFFF || uint64_t{n} + r >= kDividerLimit)
        return OZM_ERR_INVALID_ARGUMENT;
    return SetDivider(n, r);
}

uint32_t COzmSequence::SetTiming(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
    int32_t rangeFirst = 0, rangeSecond = 0;
    if (m_pGroup != nullptr)
        m_pGroup->GetRange(rangeFirst, rangeSecond);
    // Delays are held against the group's range; the comparisons are unsigned, as is all the arithmetic
    // below (mode 2 passes a = -2 as a wrapped value, which gives A = 0).
    const uint32_t first = static_cast<uint32_t>(rangeFirst);
    const uint32_t second = static_cast<uint32_t>(rangeSecond);
    // Each sync field is how far c falls short of the range value, minus one, or 0 when c is not
    // below it. With a range value of 10 and c = 3 the field is 6.
    m_words.Set(F::SyncA, (c < first ? first - c : 1) - 1);
    m_words.Set(F::SyncB, (c < second ? second - c : 1) - 1);

    bool cut = false;
    auto bound = [&cut](uint32_t value, uint32_t largest) {
        if (value > largest) {
            cut = true;
            return largest;
        }
        return value;
    };
    // A gets one extra count when it lies after c, and B gets one when it does not lie before c.
    // For example, a = 5 and c = 3 give 7. Only the lowest bit of e is used.
    const uint32_t fieldA = bound(a > c ? a + 2 : a + 1, kLargestA);
    const uint32_t fieldB = bound(b < c ? b + 1 : b + 2, kLargestB);
    const uint32_t fieldC = bound(c + 1, kLargestC);
    const uint32_t fieldD = bound(d + 1, kLargestD);
    m_words.Set(F::TriggerA, fieldA);
    m_words.Set(F::DelayC, fieldC);
    m_words.Set(F::PulseB, fieldB);
    m_words.Set(F::PictureTimePlusOne, fieldD);
    m_words.Set(F::PulseFlag, e & 1);
    return cut ? OZM_ERR_INVALID_ARGUMENT : OZMINT_SUCCESS;
}

// Returns 0 when there is no group, when the group is a 1-bit class-0 group, or when the divider
// is unusable. Otherwise the nominal time is stretched by (N + R) / N, the fixed time is added,
// and the sum is divided by 200, rounded to the nearest value. Take nominal 1000, fixed 200, N 3
// and R 1. The stretch gives 1333, and (1333 + 200 + 100) / 200 gives 8.
uint32_t COzmSequence::AchievedTime() const {
    if (m_pGroup == nullptr || (m_pGroup->m_nBitCount == 1 && m_pGroup->m_nTimingClass == 0))
        return 0;
    const uint64_t n = m_words.Get(F::DividerN);
    const uint64_t r = m_words.Get(F::DividerR);
    if (n == 0 || n + r >= kDividerLimit)
        return 0;
    const double ratio = static_cast<double>(n + r) / static_cast<double>(n);
    const uint32_t fixed = m_pGroup->m_nFixedTime;
    const uint32_t nominal = m_pGroup->m_nNominalTime;
    // This guard keeps the stretched time plus the fixed time within 32 bits.
    if (!(nominal < static_cast<double>(0xFFFFFFFFu - fixed) / ratio))
        return 0;
    const uint64_t stretched = static_cast<uint64_t>(std::llround(nominal * ratio));
    return static_cast<uint32_t>((stretched + fixed + 100) / 200);
}

// A plane index p means picture p / bp and plane p % bp. The head is the rest of the first
// picture's planes. Take bp 4, firstP 6 and lastP 13: that is picture 1, plane 2, with a count of
// min(2, 8) = 2. A return of 1 means the run starts on a whole picture, so there is no head.
uint32_t COzmSequence::HeadRange(uint32_t firstP, uint32_t lastP, CSdramSpan& out) const {
    out = {};
    if (!RangesUsable())
        return OZM_ERR_GENERIC;
    const uint64_t planes = uint64_t{m_nPictureCount} * m_nBitPlanes;
    if (m_nBitPlanes == 0 || firstP > lastP || lastP >= planes)
        return OZM_ERR_INVALID_ARGUMENT;
    const uint32_t bp = m_nBitPlanes;
    const uint32_t run = lastP - firstP + 1;
    if (firstP % bp == 0 && run >= bp)
        return 1;
    const uint32_t stride = static_cast<uint32_t>(m_words.Get(F::PlaneStride));
    out.start = m_nSdramStart + (firstP % bp) * stride + (firstP / bp) * m_nUnitsPerPicture;
    out.length = m_nUnitsPerPicture;
    out.planeStride = stride;
    out.count = std::min(bp - firstP % bp, run);
    return OZMINT_SUCCESS;
}

// The middle covers the pictures whose every plane lies in the run. It is one span per plane, each
// running over consecutive pictures and spaced a plane stride apart. For 6..13 with bp 4 it is
// picture 2 alone. A return of 1 means no picture is whole.
uint32_t COzmSequence::MiddleRange(uint32_t firstP, uint32_t lastP, CSdramSpan& out) const {
    out = {};
    if (!RangesUsable())
        return OZM_ERR_GENERIC;
    const uint64_t planes = uint64_t{m_nPictureCount} * m_nBitPlanes;
    if (m_nBitPlanes == 0 || firstP > lastP || lastP >= planes)
        return OZM_ERR_INVALID_ARGUMENT;
    const int64_t bp = m_nBitPlanes;
    // Signed: a run inside picture 0 that misses its last plane would put the last whole picture at -1.
    const int64_t firstWhole = firstP / bp + (firstP % bp != 0 ? 1 : 0);
    const int64_t lastWhole = lastP / bp - (lastP % bp + 1 < bp ? 1 : 0);
    if (lastWhole < firstWhole)
        return 1;
    out.start = m_nSdramStart + static_cast<uint32_t>(firstWhole) * m_nUnitsPerPicture;
    out.length = static_cast<uint32_t>(lastWhole - firstWhole + 1) * m_nUnitsPerPicture;
    out.planeStride = static_cast<uint32_t>(m_words.Get(F::PlaneStride));
    out.count = m_nBitPlanes;
    return OZMINT_SUCCESS;
}

uint32_t COzmSequence::TailRange(uint32_t firstP, uint32_t lastP, CSdramSpan& out) const {
    out = {};
    if (!RangesUsable())
        return OZM_ERR_GENERIC;
    const uint64_t planes = uint64_t{m_nPictureCount} * m_nBitPlanes;
    if (m_nBitPlanes == 0 || firstP > lastP || lastP >= planes)
        return OZM_ERR_INVALID_ARGUMENT;
    const uint32_t bp = m_nBitPlanes;
    if (!(lastP % bp + 1 < bp && firstP < lastP - lastP % bp))
        return 1;
    out.start = m_nSdramStart + (lastP / bp) * m_nUnitsPerPicture;
    out.length = m_nUnitsPerPicture;
    out.planeStride = static_cast<uint32_t>(m_words.Get(F::PlaneStride));
    out.count = lastP % bp + 1;
    return OZMINT_SUCCESS;
}

// The step count and start address are read from the words, so Recompute must have succeeded since
// the last change. Without a picture order, the span runs from the lowest to the highest address
// read, plus one picture.
uint32_t COzmSequence::GetSdramRange(uint32_t& start, uint32_t& length, uint32_t& planeStride,
                                     uint32_t& planes) const {
    if (!RangesUsable() || !m_bPictureRangeSet || !m_bLineRangeSet || !m_bWordsValid)
        return OZM_ERR_GENERIC;
    uint32_t count;
    switch (RangeDataMode()) {
    case 0:
        if (m_pGroup == nullptr)
            return OZM_ERR_GENERIC;
        count = static_cast<uint32_t>(m_nGroupBitCount);
        break;
    case 1:
        count = m_nBitPlanes;
        break;
    default:
        count = 0; // data mode 3 reads no planes of its own
        break;
    }
    int64_t first, last;
    switch (m_words.Get(F::PictureOrder)) {
    case 0: {
        const int64_t s = static_cast<int64_t>(m_words.Get(F::Step));
        const int64_t n = static_cast<int64_t>(m_words.Get(F::StepCount));
        const int64_t address = static_cast<int64_t>(m_words.Get(F::StartAddress));
        // A stored step above half of LARGEST_STEP is treated as negative. The walk then ends at
        // the stored address, and first lies n steps of LARGEST_STEP - s + 1 below it. For a
        // positive case, a step of 40, a step count of 2, an address of 100 and 40 units per
        // picture give first 100, last 180 and length 120.
        if (s > LARGEST_STEP / 2) {
            last = address;
            first = last - (int64_t{LARGEST_STEP} - s + 1) * n;
        } else {
            first = address;
            last = first + s * n;
        }
        length = static_cast<uint32_t>(m_nUnitsPerPicture + last - first);
        break;
    }
    // With a picture order the table may visit pictures in any order, so the whole picture block
    // is reported.
    case 1:
    case 3:
        first = m_nSdramStart;
        length = m_nUnitsPerPicture * m_nPictureCount;
        break;
    default:
        return OZM_ERR_GENERIC;
    }
    start = static_cast<uint32_t>(first);
    planeStride = static_cast<uint32_t>(m_words.Get(F::PlaneStride));
    planes = count;
    return OZMINT_SUCCESS;
}

COzmSequenceExt::~COzmSequenceExt() = default;

// The table must fit in the user table from its start. The end field is rewritten only while data
// mode 1 is selected.
bool COzmSequenceExt::SetTableLength(uint32_t n) {
    if (n == 0 || n > m_nUserTableSize || uint64_t{n} + m_nTableStart > m_nUserTableSize)
        return false;
    m_nTableLength = n;
    if (m_nDataMode == 1)
        SetTableEnd(n);
    return true;
}

// Modes 1 and 3 both write the field value 1. Mode 3 takes its block from m_nReservedTableBlock
// and uses the bit number as both the table length and the plane group. In mode 1 the table start
// is cut down to its 256-entry block.
bool COzmSequenceExt::ApplyDataMode() {
    // Every value is checked against its field before anything is written, so a refusal keeps the old bits.
    switch (m_nDataMode) {
    case 0:
        if (m_nPlaneGroup == 0 || m_nPlaneGroup - 1 > 0xFF)
            return false;
        m_words.Set(F::DataMode, 0);
        m_words.Set(F::PlaneGroupMinusOne, m_nPlaneGroup - 1);
        break;
    case 1: {
        const uint32_t block = m_nTableStart / 256;
        if (m_nPlaneGroup == 0 || m_nPlaneGroup - 1 > 0xFF || block > LARGEST_TABLE_BLOCK ||
            m_nTableLength == 0 || m_nTableLength - 1 > LARGEST_TABLE_END)
            return false;
        m_words.Set(F::DataMode, 1);
        m_words.Set(F::Word4Top, 0);
        m_words.Set(F::TableBlock, block);
        SetTableEnd(m_nTableLength);
        m_words.Set(F::PlaneGroupMinusOne, m_nPlaneGroup - 1);
        break;
    }
    case 3:
        if (m_nBitNumber == 0 || m_nBitNumber - 1 > 0xFF || m_nReservedTableBlock > LARGEST_TABLE_BLOCK)
            return false;
        m_words.Set(F::DataMode, 1);
        m_words.Set(F::TableBlock, m_nReservedTableBlock);
        SetTableEnd(m_nBitNumber);
        m_words.Set(F::PlaneGroupMinusOne, m_nBitNumber - 1);
        break;
    default:
        return false;
    }
    m_nAppliedDataMode = m_nDataMode;
    return true;
}

// Mode 0 takes up to 8 bits per group, modes 1 and 3 take one, and any other mode gives 0.
uint32_t COzmSequenceExt::BitsPerGroup() const {
    switch (m_nDataMode) {
    case 0:
        return std::min<uint32_t>(m_nBitNumber, 8);
    case 1:
    case 3:
        return 1;
    default:
        return 0;
    }
}

// Modes 0 and 1 follow m_nBinMode, mode 3 always gives 1, and any other mode gives 0.
uint32_t COzmSequenceExt::IsUncleared() const {
    switch (m_nDataMode) {
    case 0:
    case 1:
        return m_nBinMode != 0 ? 1 : 0;
    case 3:
        return 1;
    default:
        return 0;
    }
}

// The 392 source bits are cut into 14 pieces of 28 bits. Row r holds pieces 2r and 2r+1 around
// extra byte 2r, written as 8 little-endian bytes, followed by extra byte 2r+1. That makes 8 rows
// of 9 bytes, or 72 in all. Row 7's pieces are indexes 14 and 15, so they read as zero and that
// row carries only its two extra bytes.
void PackQueueEntryImage(const COzmSequence::CLoopSettings& words, uint8_t repeatLowByte,
                         const uint8_t extra[QUEUE_ENTRY_EXTRA_BYTES], uint8_t out[QUEUE_ENTRY_IMAGE_BYTES]) {
    // The 392 source bits: the six words and the repeat byte.
    auto sourceBit = [&](uint32_t abs) -> uint64_t {
        if (abs < 384)
            return (words.m_nWord[abs / 64] >> (abs % 64)) & 1;
        return (repeatLowByte >> (abs - 384)) & 1;
    };
    auto piece = [&](uint32_t index) -> uint64_t {
        uint64_t value = 0;
        if (index >= 14)
            return 0;
        for (uint32_t i = 0; i < 28; ++i)
            value |= sourceBit(28 * index + i) << i;
        return value;
    };
    for (uint32_t row = 0; row < 8; ++row) {
        const uint64_t low = piece(2 * row) | uint64_t{extra[2 * row]} << 28 | piece(2 * row + 1) << 36;
        uint8_t* bytes = out + 9 * row;
        for (uint32_t i = 0; i < 8; ++i)
            bytes[i] = static_cast<uint8_t>(low >> (8 * i));
        bytes[8] = extra[2 * row + 1];
    }
}

} // namespace ozm::v42
