/*
 * Keeps reserved SDRAM ranges and refuses a reservation that meets one it may not share. Add
 * checks its arguments, builds a Record with MakeRecord, tests it with Overlap against each stored
 * record it may not share with, and appends it. Remove drops the first record matching the same
 * arguments. Overlap lays ranges on a grid of one row per stride: a range is a column span on
 * consecutive rows, plus a second span on the next row when it crosses a stride boundary.
 */
#include "device/sdram_transfer.h"

#include <algorithm>
#include <new>

namespace ozm::v42 {

namespace {

// Floor division for a positive divisor.
int64_t FloorDiv(int64_t a, int64_t b) {
    // Rounds toward minus infinity where / rounds toward zero; for example, FloorDiv(-3, 2) = -((3
    // + 1) / 2) = -2.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Whether any range [b + i*stride, b + i*stride + length), i = 0..repeats, meets [x, y).
bool RangesMeetInterval(const SdramReservationList::Record& r, int64_t x, int64_t y) {
    const int64_t length = r.end - r.start;
    // The first i whose range ends after x: start + i*stride + length > x.
    const int64_t i = std::max<int64_t>(0, FloorDiv(x - r.start - length, r.stride) + 1);
    // Example: start 0, length 4, stride 10, repeats 2 against [12, 15). Here i = FloorDiv(8, 10)
    // + 1 = 1, and range [10, 14) starts below 15, so they meet.
    return i <= r.repeats && r.start + i * r.stride < y;
}

bool Meet(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
    // Closed intervals: columns and rows here are inclusive, so touching ends count as meeting.
    return a0 <= b1 && b0 <= a1;
}

bool RectanglesMeet(int64_t ac0, int64_t ac1, int64_t ar0, int64_t ar1, int64_t bc0, int64_t bc1, int64_t br0,
                    int64_t br1) {
    return Meet(ac0, ac1, bc0, bc1) && Meet(ar0, ar1, br0, br1);
}

} // namespace

SdramReservationList::Record SdramReservationList::MakeRecord(int32_t kind, uint32_t start, uint32_t length,
                                                              uint32_t stride, uint32_t count) {
    Record r{};
    r.kind = kind;
    r.start = start;
    r.end = int64_t{start} + length;
    r.repeats = int64_t{count} - 1;
    r.stride = stride;
    r.firstColumn = r.start % r.stride;
    r.firstRow = r.start / r.stride;
    r.lastRow = r.firstRow + r.repeats;
    // Example: start 8, length 4, stride 10. The first column is 8 on row 0 and the last byte is
    // in column 1 of row 1, so the record wraps: columns 8-9 on rows 0..repeats, plus columns 0-1
    // on rows 1..1 + repeats.
    const int64_t lastByteColumn = (r.end - 1) % r.stride;
    r.wraps = lastByteColumn < r.firstColumn;
    r.lastColumn = r.wraps ? r.stride - 1 : lastByteColumn;
    r.wrapFirstColumn = 0;
    r.wrapLastColumn = lastByteColumn;
    r.wrapFirstRow = (r.end - 1) / r.stride;
    r.wrapLastRow = r.wrapFirstRow + r.repeats;
    return r;
}

bool SdramReservationList::Overlap(const Record& a, const Record& b) {
    // Records with different strides are compared only by their envelopes, from the first start to
    // the last end.
    if (a.stride != b.stride)
        return !(a.start >= b.stride * b.repeats + b.end || b.start >= a.stride * a.repeats + a.end);
    // A single range may be longer than the stride, which the row picture cannot show: compare it as a
    // plain interval against the other record's ranges.
    if (a.repeats == 0)
        return RangesMeetInterval(b, a.start, a.end);
    if (b.repeats == 0)
        return RangesMeetInterval(a, b.start, b.end);
    // With equal strides, the main and wrapped spans of both records are tested pairwise.
    if (RectanglesMeet(a.firstColumn, a.lastColumn, a.firstRow, a.lastRow, b.firstColumn, b.lastColumn,
                       b.firstRow, b.lastRow))
        return true;
    if (a.wraps && RectanglesMeet(a.wrapFirstColumn, a.wrapLastColumn, a.wrapFirstRow, a.wrapLastRow,
                                  b.firstColumn, b.lastColumn, b.firstRow, b.lastRow))
        return true;
    if (b.wraps && RectanglesMeet(a.firstColumn, a.lastColumn, a.firstRow, a.lastRow, b.wrapFirstColumn,
                                  b.wrapLastColumn, b.wrapFirstRow, b.wrapLastRow))
        return true;
    return a.wraps && b.wraps &&
           RectanglesMeet(a.wrapFirstColumn, a.wrapLastColumn, a.wrapFirstRow, a.wrapLastRow,
                          b.wrapFirstColumn, b.wrapLastColumn, b.wrapFirstRow, b.wrapLastRow);
}

uint32_t SdramReservationList::Add(int32_t kind, uint32_t start, uint32_t length, uint32_t stride,
                                   uint32_t count) {
    if (count == 0)
        return OZMINT_SUCCESS;
    // These checks come before MakeRecord, which divides by the stride.
    if (start + length < start || stride == 0 || (count > 1 && stride < length))
        return OZM_ERR_INVALID_ARGUMENT;
    const Record r = MakeRecord(kind, start, length, stride, count);
    for (const Record& other : m_records) {
        if (kind == 0 && other.kind == 0)
            continue; // shared users do not exclude each other
        if (Overlap(r, other))
            return OZM_ERR_RANGE_IN_USE;
    }
    try {
        m_records.push_back(r);
    } catch (const std::bad_alloc&) {
        return OZM_ERR_OUT_OF_MEMORY;
    }
    return OZMINT_SUCCESS;
}

void SdramReservationList::Remove(int32_t kind, uint32_t start, uint32_t length, uint32_t stride,
                                  uint32_t count) {
    if (count == 0)
        return;
    const int64_t end = int64_t{start} + length;
    const int64_t repeats = int64_t{count} - 1;
    // A reservation is matched by the five values Add got. One call removes one of several equal
    // shared records.
    auto it = std::find_if(m_records.begin(), m_records.end(), [&](const Record& r) {
        return r.kind == kind && r.start == start && r.end == end && r.repeats == repeats &&
               r.stride == stride;
    });
    if (it != m_records.end())
        m_records.erase(it);
}

} // namespace ozm::v42
