// The sequence exports: OzmSeqAlloc, OzmSeqControl, OzmSeqTiming, OzmSeqInquire and OzmSeqFree.
//
// Each export looks the device up with level 0 held until it returns. A sequence is a descriptor in the
// device's map, a block of the device's SDRAM and a program group of the DMD schedulers; every setting is
// compiled into the descriptor's words at once, so a later start copies words that match the settings.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "../ozmV42.h"
#include "device/highspeed_device.h"
#include "device/export_frame.h"
#include "device/seq_exports.h"
#include "device/library_frame.h"

namespace ozm::v42 {

namespace {

// Times are in microseconds; kTicksPerUs turns the groups' tick values (plane period, fixed and
// nominal time) into microseconds.
constexpr uint32_t kDefaultPictureTime = 33334;
constexpr uint32_t kMaxPictureTime = 10000000;
constexpr uint32_t kMaxDelay = 130000;
constexpr uint32_t kTicksPerUs = 200;

// A granularity of 0 counts as 1, so the row divisions and multiples below stay defined.
uint32_t Granularity(COzmDeviceHighspeedAPI& d) {
    const uint32_t g = d.GetFormat().RowGranularity();
    return g == 0 ? 1 : g;
}

// The table holds m_nMaxBit groups per class, with n counted from 1. For example, m_nMaxBit 8,
// class 1 and n 3 give entry 10. An out-of-range class or n, or a missing table, gives null.
CRtProgGroup* GroupOf(CDmdSchedulerAOI* s, uint32_t n, uint32_t c) {
    if (!s || s->m_nClassCount <= 0 || c >= static_cast<uint32_t>(s->m_nClassCount) || !s->m_pGroupTable ||
        n == 0 || n > static_cast<uint32_t>(s->m_nMaxBit))
        return nullptr;
    return &s->m_pGroupTable[c * static_cast<uint32_t>(s->m_nMaxBit) + n - 1];
}

// Entry 0 is the slot GroupOf gives for n 1 and class 0.
CRtProgGroup* FirstGlobalGroup(COzmDeviceHighspeedAPI& d) {
    CDmdSchedulerGlobal* s = d.GetGlobalScheduler();
    return (s && s->m_pGroupTable) ? &s->m_pGroupTable[0] : nullptr;
}

// The area's one-bit class-0 group, else the first entry of the global table.
CRtProgGroup* OneBitGroup(COzmDeviceHighspeedAPI& d, int32_t area) {
    if (CRtProgGroup* g = FindProgramGroup(d, 1, 0, area))
        return g;
    return FirstGlobalGroup(d);
}

// 0 when there is no global scheduler.
uint32_t ClassCount(COzmDeviceHighspeedAPI& d) {
    CDmdSchedulerGlobal* s = d.GetGlobalScheduler();
    return (s && s->m_nClassCount > 0) ? static_cast<uint32_t>(s->m_nClassCount) : 0;
}

bool OneBitUncleared(const COzmSequenceExt& s) {
    return s.BitsPerGroup() == 1 && s.IsUncleared();
}

// The least picture time (with the plane period) or illuminate time (without) over the groups the timing
// export may choose from.
uint32_t MinimumTime(COzmDeviceHighspeedAPI& d, COzmSequenceExt& s, bool withPeriod) {
    // Uncleared one-bit sequences have no illuminate minimum. Their picture minimum comes from the
    // one-bit class-0 group of the sequence's area, else of the whole picture.
    if (OneBitUncleared(s)) {
        if (!withPeriod)
            return 0;
        CRtProgGroup* g = FindProgramGroup(d, 1, 0, s.m_nArea);
        if (!g)
            g = FindProgramGroup(d, 1, 0, -1);
        return g ? g->MinIlluminateTime() : 0;
    }
    const uint32_t n = s.BitsPerGroup();
    const uint32_t classes = ClassCount(d);
    // Classes from 1 up are scanned, first in the sequence's area and then over the whole picture.
    // With no group in either, the answer stays kMaxPictureTime.
    for (int32_t area : {s.m_nArea, -1}) {
        uint64_t best = kMaxPictureTime;
        bool any = false;
        for (uint32_t k = 1; k < classes; ++k) {
            CRtProgGroup* g = FindProgramGroup(d, n, k, area);
            if (!g)
                continue;
            any = true;
            // The plane period, in microseconds, is added only for the picture time.
            const uint64_t t = g->MinIlluminateTime() + (withPeriod ? g->m_nPlanePeriod / kTicksPerUs : 0);
            best = std::min(best, t);
        }
        if (any || area == -1)
            return static_cast<uint32_t>(best);
    }
    return kMaxPictureTime;
}

} // namespace

// An area code holds the first row in its low 16 bits and the row count in its high 16. The value
// -1, or first row 0 with a count equal to the format's rows (mod 2^16), means the whole picture
// and uses the global scheduler. For example, with 1080 rows (1080 << 16) | 0 is whole, and (100
// << 16) | 200 needs an area scheduler for rows 200 to 300.
CRtProgGroup* FindProgramGroup(COzmDeviceHighspeedAPI& d, uint32_t n, uint32_t c, int32_t v) {
    const uint32_t rows = d.GetFormat().Rows();
    const uint32_t uv = static_cast<uint32_t>(v);
    const bool whole =
        v == -1 || ((uv & 0xFFFF) == 0 && (((uv >> 16) + (uv & 0xFFFF)) & 0xFFFF) == (rows & 0xFFFF));
    if (whole) {
        // For the whole picture, n must be 1-8 and not below the class.
        if (n < 1 || n > 8 || n < c)
            return nullptr;
        return GroupOf(d.GetGlobalScheduler(), n, c);
    }
    CDmdSchedulerAOI* a = d.GetAreaScheduler();
    // The area scheduler must have the same first row and end row (first + count, mod 2^16) and
    // carry at least n bits.
    if (!a || a->m_nFirstRow != (uv & 0xFFFF) || a->m_nEndRow != (((uv >> 16) + uv) & 0xFFFF) ||
        static_cast<uint32_t>(a->m_nMaxBit) < n)
        return nullptr;
    return GroupOf(a, n, c);
}

// Returns the new sequence, already in the device map, or null when memory runs out, in which case
// the map is unchanged.
COzmSequenceExt* AllocSequence(COzmDeviceHighspeedAPI& d) {
    try {
        int32_t id = d.m_nLastSequenceId;
        do {
            // A last id at or below 0 gives 1; ids already in the map are skipped.
            id = id + 1 <= 0 ? 1 : id + 1;
        } while (d.m_Sequences.count(id));
        auto s = std::make_unique<COzmSequenceExt>(id);
        // A new sequence starts with a one-entry picture order.
        s->SetOrder(0, 0, 1, false);
        s->m_nOrderCount = 1;
        s->m_nOrderEntries = 1;
        COzmSequenceExt* p = s.get();
        d.m_Sequences.emplace(id, std::move(s));
        d.m_nLastSequenceId = id;
        // Marks that this device has allocated a sequence; nothing here clears the mark.
        d.m_bSequenceAllocated = 1;
        return p;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void FreeSequence(COzmDeviceHighspeedAPI& d, int32_t id) {
    auto it = d.m_Sequences.find(id);
    if (it == d.m_Sequences.end())
        return;
    // Only a block this sequence reserved goes back: a sequence that failed before its reservation must not
    // free whatever block happens to start at its (unset) start address.
    if (it->second->m_bMemory)
        d.GetSdramManager().Free(it->second->m_nSdramStart & 0x1FFFFFFF);
    d.m_Sequences.erase(it);
}

// What one OzmSeqControl call works on: the device, the sequence, the format's row granularity, and the
// picture order and order table start that every control writes again at its end.
struct SeqControlWork {
    COzmDeviceHighspeedAPI& d;
    COzmSequenceExt& s;
    uint32_t g;
    // Stored picture order code (0, 1 or 3), not the public value.
    uint32_t order;
    // Order table start in entries, a multiple of 256.
    uint32_t orderStart;
};

// One control type of OzmSeqControl: checks its value and changes the settings; answers a public code.
struct SeqControlType {
    int32_t type;
    // Only a 0 answer makes SeqControl write the repeat and order again; any other answer is
    // returned at once.
    int32_t (*apply)(SeqControlWork& c, int32_t v);
};

int32_t Checked(bool ok) {
    return ok ? OZM_OK : OZM_HS_INVALID_PARAMETER;
}

// The first or last row position: both ends as rows from the sequence's start, one of them replaced.
int32_t SetRowPosition(SeqControlWork& c, int32_t v, bool start) {
    COzmSequenceExt& s = c.s;
    const uint32_t uv = static_cast<uint32_t>(v);
    if (v < 0 || uv % c.g != 0)
        return OZM_HS_INVALID_PARAMETER;
    const uint32_t rg = s.m_nRowGroupsPerPicture;
    uint32_t first = rg * s.m_nFirstPicture + s.m_nFirstLine;
    uint32_t end = rg * s.m_nLastPicture + s.m_nLastLine;
    (start ? first : end) = uv / c.g;
    return Checked(s.SetRowRange(first, end, s.m_nLineStep) == 0);
}

constexpr SeqControlType kSeqControls[] = {
    {OZM_SEQ_REPEAT,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         // 0 means 1; at most 2^20 repeats.
         if (v < 0 || v > 1048576)
             return OZM_HS_INVALID_PARAMETER;
         c.s.m_nRepeat = v == 0 ? 1 : static_cast<uint32_t>(v);
         return OZM_OK;
     }},
    {OZM_SEQ_FIRST_PICTURE,
     [](SeqControlWork& c, int32_t v) {
         // The other end of the picture range is kept.
         return Checked(v >= 0 && c.s.SetPictureRange(static_cast<uint32_t>(v), c.s.m_nLastPicture) == 0);
     }},
    {OZM_SEQ_LAST_PICTURE,
     [](SeqControlWork& c, int32_t v) {
         return Checked(v >= 0 && c.s.SetPictureRange(c.s.m_nFirstPicture, static_cast<uint32_t>(v)) == 0);
     }},
    {OZM_SEQ_BIT_NUMBER,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         COzmSequenceExt& s = c.s;
         if (v < 0 || static_cast<uint32_t>(v) > s.m_nBitPlanes)
             return OZM_HS_INVALID_PARAMETER;
         const uint32_t old = s.m_nBitNumber;
         // 0 selects all bit planes.
         s.m_nBitNumber = v == 0 ? s.m_nBitPlanes : static_cast<uint32_t>(v);
         // In data mode 3 the new number must apply to the words; if it does not, the old number
         // comes back.
         if (s.m_nDataMode == 3 && !s.ApplyDataMode()) {
             s.m_nBitNumber = old;
             return OZM_HS_INVALID_PARAMETER;
         }
         // More than one bit sets the area back to the whole picture.
         if (s.m_nBitNumber > 1)
             s.m_nArea = -1;
         return OZM_OK;
     }},
    {OZM_SEQ_BIN_MODE,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         COzmSequenceExt& s = c.s;
         // Cleared binning is refused in data mode 3; uncleared needs one bit per group.
         if (v == 0 || v == OZM_BIN_CLEARED) {
             if (s.m_nDataMode == 3)
                 return OZM_HS_INVALID_PARAMETER;
             s.m_nBinMode = 0;
         } else if (v == OZM_BIN_UNCLEARED && s.BitsPerGroup() == 1) {
             s.m_nBinMode = 1;
         } else {
             return OZM_HS_INVALID_PARAMETER;
         }
         return OZM_OK;
     }},
    {OZM_SEQ_DATA_MODE,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         COzmSequenceExt& s = c.s;
         if (v != 0 && v != 1 && v != 3)
             return OZM_HS_INVALID_PARAMETER;
         s.m_nDataMode = static_cast<uint32_t>(v);
         // Mode 3 attaches the one-bit group and sets the timing from its minimum illuminate time
         // m: picture time m, pulse width m / 2, no delays.
         if (v == 3) {
             CRtProgGroup* group = OneBitGroup(c.d, s.m_nArea);
             if (!group || s.AttachGroup(group) != 0)
                 return OZM_HS_INTERNAL_ERROR;
             const uint32_t m = group->MinIlluminateTime();
             s.m_nInputDelay = 0;
             s.m_nOutputDelay = 0;
             s.m_nPulseWidth = m / 2;
             s.m_nPictureTime = m;
             s.m_bPulseDerived = 0;
         }
         // m_nAppliedDataMode holds the last mode that applied. A failure outside mode 3 puts
         // m_nDataMode back to it, and inquiries report the applied mode.
         if (!s.ApplyDataMode()) {
             if (v == 3)
                 return OZM_HS_INTERNAL_ERROR; // the data mode stays 3
             s.m_nDataMode = s.m_nAppliedDataMode;
             return OZM_HS_INVALID_PARAMETER;
         }
         s.m_nAppliedDataMode = static_cast<uint32_t>(v);
         return OZM_OK;
     }},
    {OZM_SEQ_TABLE_LENGTH,
     [](SeqControlWork& c, int32_t v) {
         // SetTableLength answers true on success, where the other setters answer 0.
         return Checked(v >= 0 && c.s.SetTableLength(static_cast<uint32_t>(v)));
     }},
    {OZM_SEQ_TABLE_START,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         COzmSequenceExt& s = c.s;
         const uint32_t uv = static_cast<uint32_t>(v);
         // The start is a multiple of 256, and start plus the table length stays within
         // TABLE_SIZE. The sum is taken in 64 bits so it cannot wrap.
         if (v < 0 || uv % 256 != 0 || uv >= COzmSequenceExt::TABLE_SIZE ||
             uint64_t{uv} + s.m_nTableLength > COzmSequenceExt::TABLE_SIZE)
             return OZM_HS_INVALID_PARAMETER;
         s.m_nTableStart = uv;
         // In data mode 1 the words take the start as a 256-entry block (512 gives block 2), and
         // the table end is set again.
         if (s.m_nDataMode == 1) {
             s.SetTableBlock(uv / 256);
             s.SetTableEnd(s.m_nTableLength);
         }
         return OZM_OK;
     }},
    {OZM_SEQ_DATA_FORMAT,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         // Accepts 0-3 and 101 only.
         if ((v < 0 || v > 3) && v != 101)
             return OZM_HS_INVALID_PARAMETER;
         c.s.m_nDataFormat = static_cast<uint32_t>(v);
         return OZM_OK;
     }},
    {OZM_SEQ_FIRST_LINE,
     [](SeqControlWork& c, int32_t v) {
         const uint32_t uv = static_cast<uint32_t>(v);
         // Lines arrive in rows and are kept in row groups; a row count that is not a multiple of
         // g is refused.
         return Checked(v >= 0 && uv % c.g == 0 &&
                        c.s.SetLineRange(uv / c.g, c.s.m_nLastLine, c.s.m_nLineStep) == 0);
     }},
    {OZM_SEQ_LAST_LINE,
     [](SeqControlWork& c, int32_t v) {
         const uint32_t uv = static_cast<uint32_t>(v);
         return Checked(v >= 0 && uv % c.g == 0 &&
                        c.s.SetLineRange(c.s.m_nFirstLine, uv / c.g, c.s.m_nLineStep) == 0);
     }},
    {OZM_SEQ_LINE_STEP,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         // A step the 27-bit field cannot carry is refused before it reaches the words.
         const int64_t step = v / static_cast<int64_t>(c.g);
         // Example: g 2 and v -6 give step -3; with 100 units per row, 300 stays below 2^26 and
         // passes.
         const int64_t units = static_cast<int64_t>(c.s.m_words.Get(SeqFields::UnitsPerRow));
         if ((step < 0 ? -step : step) * std::max<int64_t>(units, 1) >= (int64_t{1} << 26))
             return OZM_HS_INVALID_PARAMETER;
         if (c.s.SetLineRange(c.s.m_nFirstLine, c.s.m_nLastLine, static_cast<int32_t>(step)) != 0)
             return OZM_HS_INVALID_PARAMETER;
         return Checked(v % static_cast<int64_t>(c.g) == 0);
     }},
    {OZM_SEQ_PICTURE_ORDER,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         // Public orders 0, 1 and 2 become stored codes 0, 3 and 1, and the inquiry maps them
         // back. Only work.order changes here; ApplyOrder writes it.
         if (v == 0)
             c.order = 0;
         else if (v == 1)
             c.order = 3;
         else if (v == 2)
             c.order = 1;
         else
             return OZM_HS_INVALID_PARAMETER;
         return OZM_OK;
     }},
    {OZM_SEQ_SHARED_UPLOAD,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         // Any value is stored as given.
         return c.s.m_nSharedUpload = static_cast<uint32_t>(v), OZM_OK;
     }},
    {OZM_SEQ_TABLE_ENTRIES,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         if (v < 0 || v > 4096)
             return OZM_HS_INVALID_PARAMETER;
         // 0 means 1; at most 4096 entries.
         c.s.m_nOrderCount = v == 0 ? 1 : static_cast<uint32_t>(v);
         return OZM_OK;
     }},
    {OZM_SEQ_PLANE_GROUP,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         // Accepts 1-256 (0 means 1) and is refused while mode 3 is applied. The word holds the
         // value minus one.
         if (v < 0 || v > 256 || c.s.m_nAppliedDataMode == 3)
             return OZM_HS_INVALID_PARAMETER;
         c.s.m_nPlaneGroup = v == 0 ? 1 : static_cast<uint32_t>(v);
         c.s.m_words.Set(SeqFields::PlaneGroupMinusOne, c.s.m_nPlaneGroup - 1);
         return OZM_OK;
     }},
    {OZM_SEQ_TABLE_OFFSET,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         // One of 0, 256, ..., 3840; it stays in work.orderStart until ApplyOrder writes it.
         if (v < 0 || v > 4095 || static_cast<uint32_t>(v) % 256 != 0)
             return OZM_HS_INVALID_PARAMETER;
         c.orderStart = static_cast<uint32_t>(v);
         return OZM_OK;
     }},
    {OZM_SEQ_START_ROW_POS, [](SeqControlWork& c, int32_t v) { return SetRowPosition(c, v, true); }},
    {OZM_SEQ_END_ROW_POS, [](SeqControlWork& c, int32_t v) { return SetRowPosition(c, v, false); }},
    {OZM_SEQ_AREA,
     [](SeqControlWork& c, int32_t v) -> int32_t {
         if (v == 0) {
             c.s.m_nArea = -1;
         } else {
             // A non-zero area needs a program group for the sequence's bits per group: class 1
             // when cleared, class 0 when uncleared.
             if (!FindProgramGroup(c.d, c.s.BitsPerGroup(), c.s.m_nBinMode == 0 ? 1 : 0, v))
                 return OZM_HS_INVALID_PARAMETER;
             c.s.m_nArea = v;
         }
         return OZM_OK;
     }},
};

int32_t SeqControl(COzmDeviceHighspeedAPI& d, COzmSequenceExt& s, int32_t type, int32_t v) {
    // Order and table start are read from the words first, so a control that leaves them alone
    // writes back the same values.
    SeqControlWork work{d, s, Granularity(d), static_cast<uint32_t>(s.m_words.Get(SeqFields::PictureOrder)),
                        static_cast<uint32_t>(s.m_words.Get(SeqFields::OrderTableBlock)) * 256};
    for (const SeqControlType& control : kSeqControls) {
        if (control.type != type)
            continue;
        if (const int32_t r = control.apply(work, v))
            return r;
        // After each successful control the repeat and picture order are written again, keeping
        // those words in step with the settings.
        s.SetRepeat(s.m_nRepeat);
        s.ApplyOrder(work.order, work.orderStart, s.m_nOrderCount);
        return OZM_OK;
    }
    // Unknown control types are refused.
    return OZM_HS_INVALID_PARAMETER;
}

// Chooses a program group for the requested times, attaches it and sets the illuminate time. The
// delays, pulse width and picture time are stored only if that succeeds; otherwise the previous
// group and divider return. The arguments are, in order: illuminate time, picture time, output
// delay, pulse width and input delay.
int32_t SeqTiming(COzmDeviceHighspeedAPI& d, COzmSequenceExt& s, int32_t c0, int32_t w0, int32_t e0,
                  int32_t f0, int32_t i0) {
    // Negative times would turn into huge unsigned values and be cut to the field widths unnoticed.
    if (c0 < 0 || w0 < 0 || e0 < 0 || f0 < 0 || i0 < 0)
        return OZM_HS_INVALID_PARAMETER;
    int64_t c = c0, w = w0;
    const int64_t e = e0, f = f0, i = i0;
    const bool oneBit = OneBitUncleared(s);
    CRtProgGroup* chosen = nullptr;
    // One-bit uncleared sequences use the one-bit group and ignore the illuminate time. A picture
    // time of 0 means the default, which must cover the group's minimum illuminate time plus plane
    // period.
    if (oneBit) {
        chosen = OneBitGroup(d, s.m_nArea);
        if (!chosen)
            return OZM_HS_INVALID_PARAMETER;
        const int64_t m = chosen->MinIlluminateTime(), p = chosen->m_nPlanePeriod / kTicksPerUs;
        if (w == 0)
            w = kDefaultPictureTime;
        if (w < m + p || w > kMaxPictureTime || i > kMaxDelay || i > w - 2 || e > kMaxDelay || e > w - 2)
            return OZM_HS_INVALID_PARAMETER;
    } else {
        const uint32_t n = s.BitsPerGroup();
        const uint32_t last = std::min<uint32_t>(n, ClassCount(d) == 0 ? 0 : ClassCount(d) - 1);
        // The sequence's area is used if it has a group for any class from 1 to last; otherwise
        // the whole picture is used.
        int32_t area = -1;
        for (uint32_t k = 1; k <= last; ++k)
            if (FindProgramGroup(d, n, k, s.m_nArea)) {
                area = s.m_nArea;
                break;
            }
        // With neither time given, the default picture time is used.
        if (c == 0 && w == 0)
            w = kDefaultPictureTime;
        CRtProgGroup* preferred = nullptr;
        CRtProgGroup* other = nullptr;
        auto cost = [](CRtProgGroup* g) {
            return (uint64_t{g->m_nPlanePeriod} + g->m_nFixedTime) / kTicksPerUs;
        };
        for (uint32_t k = 1; k <= last; ++k) {
            CRtProgGroup* g = FindProgramGroup(d, n, k, area);
            if (!g || !g->m_bValid)
                continue;
            const int64_t m = g->MinIlluminateTime(), p = g->m_nPlanePeriod / kTicksPerUs;
            // With a picture time, each group that allows it goes to preferred when the illuminate
            // time reaches its minimum, and to other otherwise; each slot keeps its cheapest
            // group. With only an illuminate time, the groups that allow it compete for preferred.
            if (w != 0) {
                if (w < m + p || w > kMaxPictureTime)
                    continue;
                CRtProgGroup*& slot = c >= m ? preferred : other;
                if (!slot || cost(g) < cost(slot))
                    slot = g;
            } else {
                if (c < m || p + c > kMaxPictureTime)
                    continue;
                if (!preferred || cost(g) < cost(preferred))
                    preferred = g;
            }
        }
        // A group whose minimum the illuminate time meets wins over one that would force a
        // different illuminate time.
        chosen = preferred ? preferred : other;
        if (!chosen)
            return OZM_HS_INVALID_PARAMETER;
        const int64_t m = chosen->MinIlluminateTime(), p = chosen->m_nPlanePeriod / kTicksPerUs;
        // Example with plane period 500 and minimum 100. Picture 33334 with illuminate 0 or 50
        // gives illuminate 32834. Picture 0 with illuminate 1000 gives picture 1500.
        if (w == 0)
            w = p + c;
        if (c == 0)
            c = w - p;
        if (c < m || c > w - p)
            c = w - p;
        // Each delay must stay within kMaxDelay and may not exceed picture time - illuminate time
        // - 2.
        if (w < m + p || w > kMaxPictureTime || i > kMaxDelay || i > w - c - 2 || e > kMaxDelay ||
            e > w - c - 2)
            return OZM_HS_INVALID_PARAMETER;
    }
    int32_t derived = 1;
    // A pulse width of 0 is marked derived. A given width must be at most picture time - input
    // delay - 1.
    if (f != 0) {
        if (f > w - i - 1)
            return OZM_HS_INVALID_PARAMETER;
        derived = 0;
    }
    // The group and divider words are saved so a failed attach or illuminate setting can be
    // undone.
    CRtProgGroup* previous = s.m_pGroup;
    const uint64_t oldN = s.m_words.Get(SeqFields::DividerN);
    const uint64_t oldR = s.m_words.Get(SeqFields::DividerR);
    uint32_t r = s.AttachGroup(chosen);
    if (r == 0 && !oneBit)
        r = s.SetIlluminateTime(static_cast<uint32_t>(c));
    int32_t result = OZM_OK;
    if (r == 0) {
        s.m_nInputDelay = static_cast<uint32_t>(i);
        s.m_nOutputDelay = static_cast<uint32_t>(e);
        s.m_nPulseWidth = static_cast<uint32_t>(f);
        s.m_nPictureTime = static_cast<uint32_t>(w);
        s.m_bPulseDerived = derived;
    } else {
        result = OZM_HS_INVALID_PARAMETER;
        if (previous)
            s.AttachGroup(previous);
        // The divider is restored only when the saved R is below 2^24.
        if (oldR < (uint64_t{1} << 24))
            s.SetDivider(static_cast<uint32_t>(oldN), static_cast<uint32_t>(oldR));
    }
    // Runs on both paths, so the words follow whichever group ends up attached.
    s.ApplyDataMode();
    return result;
}

// What one OzmSeqInquire call reads: the device, the sequence, the format's row granularity, the sequence's
// program group and whether that group is a one-bit group of timing class 0.
struct SeqInquiryWork {
    COzmDeviceHighspeedAPI& d;
    COzmSequenceExt& s;
    uint32_t g;
    const CRtProgGroup* group;
    // Inquiries use this flag, not m_nBinMode, to tell one-bit class-0 behaviour.
    bool oneBitClass0;
};

// One inquiry type of OzmSeqInquire: how it reads its value; answers a public code.
struct SeqInquiryType {
    int32_t type;
    int32_t (*read)(const SeqInquiryWork& c, uint64_t& out);
};

// The time the pictures are shown in microseconds; the rest of the picture time is off.
uint64_t OnTime(const SeqInquiryWork& c) {
    if (c.oneBitClass0)
        return c.s.m_nPictureTime;
    if (!c.group || !c.group->m_bValid)
        return 0;
    const uint64_t n = c.s.m_words.Get(SeqFields::DividerN), r = c.s.m_words.Get(SeqFields::DividerR);
    if (n == 0 || n + r >= (uint64_t{1} << 24))
        return 0;
    // Nominal ticks are scaled by (n + r) / n with rounding, then rounded to microseconds. For
    // example, nominal 20000, n 4 and r 1 give (100000 + 2) / 4 = 25000 ticks, and (25000 + 100) /
    // 200 = 125. A product of 2^32 or more gives 0.
    const uint64_t product = (uint64_t{c.group->m_nNominalTime} * (n + r) + n / 2) / n;
    return product < (uint64_t{1} << 32) ? (product + 100) / kTicksPerUs : 0;
}

uint64_t MaxDelay(const SeqInquiryWork& c) {
    // Picture time - achieved illuminate time - 2, capped at kMaxDelay, as SeqTiming limits both
    // delays.
    return std::min<uint32_t>(c.s.m_nPictureTime - c.s.AchievedTime() - 2, kMaxDelay);
}

constexpr SeqInquiryType kSeqInquiries[] = {
    {OZM_SEQ_REPEAT, [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nRepeat, OZM_OK; }},
    {OZM_SEQ_FIRST_PICTURE,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nFirstPicture, OZM_OK; }},
    {OZM_SEQ_LAST_PICTURE,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nLastPicture, OZM_OK; }},
    {OZM_SEQ_BIT_NUMBER,
     [](const SeqInquiryWork& c, uint64_t& out) {
         // Mode 0 reports the group's bit count, mode 1 reports 1, mode 3 reports the bit number,
         // and any other mode reports 0.
         const uint32_t mode = c.s.m_nAppliedDataMode;
         out = mode == 0   ? static_cast<uint64_t>(c.s.m_nGroupBitCount)
               : mode == 1 ? 1
               : mode == 3 ? c.s.m_nBitNumber
                           : 0;
         return OZM_OK;
     }},
    {OZM_SEQ_BIN_MODE,
     [](const SeqInquiryWork& c, uint64_t& out) {
         // Reads the attached group, not m_nBinMode.
         return out = c.oneBitClass0 ? OZM_BIN_UNCLEARED : OZM_BIN_CLEARED, OZM_OK;
     }},
    {OZM_SEQ_DATA_MODE,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nAppliedDataMode, OZM_OK; }},
    {OZM_SEQ_TABLE_LENGTH,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nTableLength, OZM_OK; }},
    {OZM_SEQ_TABLE_START,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nTableStart, OZM_OK; }},
    {OZM_SEQ_DATA_FORMAT,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nDataFormat, OZM_OK; }},
    {OZM_SEQ_FIRST_LINE,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = uint64_t{c.s.m_nFirstLine} * c.g, OZM_OK; }},
    {OZM_SEQ_LAST_LINE,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = uint64_t{c.s.m_nLastLine} * c.g, OZM_OK; }},
    {OZM_SEQ_LINE_STEP,
     [](const SeqInquiryWork& c, uint64_t& out) {
         // Lines are kept in row groups and reported in rows.
         return out = static_cast<uint64_t>(int64_t{c.s.m_nLineStep} * c.g), OZM_OK;
     }},
    {OZM_SEQ_PICTURE_ORDER,
     [](const SeqInquiryWork& c, uint64_t& out) -> int32_t {
         // Any stored code other than 0, 1 or 3 is an internal error.
         switch (c.s.m_words.Get(SeqFields::PictureOrder)) {
         case 0:
             return out = 0, OZM_OK;
         case 1:
             return out = 2, OZM_OK;
         case 3:
             return out = 1, OZM_OK;
         default:
             return OZM_HS_INTERNAL_ERROR;
         }
     }},
    {OZM_SEQ_SHARED_UPLOAD,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nSharedUpload, OZM_OK; }},
    {OZM_SEQ_TABLE_ENTRIES,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nOrderCount, OZM_OK; }},
    {OZM_SEQ_PLANE_GROUP,
     [](const SeqInquiryWork& c, uint64_t& out) {
         return out = c.s.m_words.Get(SeqFields::PlaneGroupMinusOne) + 1, OZM_OK;
     }},
    {OZM_SEQ_TABLE_OFFSET,
     [](const SeqInquiryWork& c, uint64_t& out) {
         return out = c.s.m_words.Get(SeqFields::OrderTableBlock) * 256, OZM_OK;
     }},
    {OZM_SEQ_START_ROW_POS,
     [](const SeqInquiryWork& c, uint64_t& out) {
         // The inverse of SetRowPosition: (row groups per picture x picture + line) x g.
         return out = (uint64_t{c.s.m_nRowGroupsPerPicture} * c.s.m_nFirstPicture + c.s.m_nFirstLine) * c.g,
                OZM_OK;
     }},
    {OZM_SEQ_END_ROW_POS,
     [](const SeqInquiryWork& c, uint64_t& out) {
         return out = (uint64_t{c.s.m_nRowGroupsPerPicture} * c.s.m_nLastPicture + c.s.m_nLastLine) * c.g,
                OZM_OK;
     }},
    {OZM_SEQ_AREA,
     [](const SeqInquiryWork& c, uint64_t& out) {
         // Reported in the layout FindProgramGroup accepts; for example, rows 200 to 300 give (100
         // << 16) | 200.
         CDmdSchedulerAOI* sch = c.s.m_nArea == -1 ? c.d.GetGlobalScheduler() : c.d.GetAreaScheduler();
         if (!sch)
             sch = c.d.GetGlobalScheduler();
         const uint32_t first = sch ? sch->m_nFirstRow : 0;
         const uint32_t end = sch ? sch->m_nEndRow : 0; // one past the last row
         return out = (((end - first) & 0xFFFF) << 16) | first, OZM_OK;
     }},
    {OZM_SEQ_BIT_PLANES,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nBitPlanes, OZM_OK; }},
    {OZM_SEQ_PICTURE_COUNT,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nPictureCount, OZM_OK; }},
    {OZM_SEQ_PICTURE_TIME,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nPictureTime, OZM_OK; }},
    {OZM_SEQ_ILLUMINATE_TIME,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.AchievedTime(), OZM_OK; }},
    {OZM_SEQ_OUTPUT_DELAY,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nOutputDelay, OZM_OK; }},
    {OZM_SEQ_OUTPUT_PULSE,
     [](const SeqInquiryWork& c, uint64_t& out) {
         // A set width is reported as is. Otherwise one-bit class 0 reports half the picture time,
         // and other groups report the achieved illuminate time plus, in projection modes 0 and 2,
         // the output delay.
         if (c.s.m_nPulseWidth != 0) {
             out = c.s.m_nPulseWidth;
         } else if (c.oneBitClass0) {
             out = c.s.m_nPictureTime / 2;
         } else {
             const int32_t mode = c.d.m_ProjectionSettings[kProjMode];
             out = c.s.AchievedTime() + ((mode == 0 || mode == 2) ? c.s.m_nOutputDelay : 0);
         }
         return OZM_OK;
     }},
    {OZM_SEQ_INPUT_DELAY,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nInputDelay, OZM_OK; }},
    {OZM_SEQ_MAX_OUTPUT_DELAY,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = MaxDelay(c), OZM_OK; }},
    {OZM_SEQ_MAX_INPUT_DELAY,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = MaxDelay(c), OZM_OK; }},
    {OZM_SEQ_MIN_PICTURE_TIME,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = MinimumTime(c.d, c.s, true), OZM_OK; }},
    {OZM_SEQ_MIN_ILLUMINATE_TIME,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = MinimumTime(c.d, c.s, false), OZM_OK; }},
    {OZM_SEQ_MAX_PICTURE_TIME,
     [](const SeqInquiryWork&, uint64_t& out) { return out = kMaxPictureTime, OZM_OK; }},
    {OZM_SEQ_ON_TIME, [](const SeqInquiryWork& c, uint64_t& out) { return out = OnTime(c), OZM_OK; }},
    {OZM_SEQ_OFF_TIME,
     [](const SeqInquiryWork& c, uint64_t& out) { return out = c.s.m_nPictureTime - OnTime(c), OZM_OK; }},
};

int32_t SeqInquire(COzmDeviceHighspeedAPI& d, COzmSequenceExt& s, int32_t type, int32_t* value) {
    const CRtProgGroup* group = s.m_pGroup;
    // Each inquiry answers a 64-bit value, cut to 32 bits when written.
    const SeqInquiryWork work{d, s, Granularity(d), group,
                              group && group->m_nBitCount == 1 && group->m_nTimingClass == 0};
    for (const SeqInquiryType& inquiry : kSeqInquiries) {
        if (inquiry.type != type)
            continue;
        uint64_t out = 0;
        if (const int32_t r = inquiry.read(work, out))
            return r;
        // Written only on success, through the guard.
        return WriteCaller(value, static_cast<int32_t>(out)) ? OZM_OK : OZM_HS_NOT_POSSIBLE;
    }
    // Unknown inquiry types are refused.
    return OZM_HS_INVALID_PARAMETER;
}

} // namespace ozm::v42

using namespace ozm::v42;

namespace ozm::v42 {
namespace {

// Sequence settings are changed under levels 0 and 1: level 1 guards the transfer flags, so a sequence
// that is being uploaded or read back is refused instead of changed under the transfer.
constexpr ExportLocks kSettingsLocks{.levels = LevelBit(kLevelQueue)};
// Without memory for a new descriptor the allocation is not possible.
constexpr ResultRow kAllocRows[] = {{OZM_ERR_OUT_OF_MEMORY, OZM_HS_NOT_POSSIBLE}};

bool InTransfer(const COzmSequenceExt& s) {
    return s.m_bUploadRunning || s.m_bReadBackRunning;
}

// Every failure after AllocSequence frees the sequence again, so a failed call leaves no id
// behind.
int32_t SeqAlloc(COzmDeviceHighspeedAPI& d, int32_t bitPlanes, int32_t pictureCount, int32_t* sequenceId) {
    if (bitPlanes < 1 || bitPlanes > 8 || pictureCount < 1)
        return OZM_HS_INVALID_PARAMETER;
    const uint32_t planes = static_cast<uint32_t>(bitPlanes), pictures = static_cast<uint32_t>(pictureCount);
    // LargestFreePictures divided by the plane count must cover the pictures; for example, 100
    // with 8 planes allows 12.
    if (d.LargestFreePictures() / planes < pictures)
        return OZM_HS_NO_ROOM;
    // An id variable the caller cannot have written is an invalid argument: refused before anything is
    // allocated (the first allocation marks the device for good).
    if (!ProbeCallerMemory(sequenceId, sizeof *sequenceId, CallerAccess::Write))
        return OZM_HS_INVALID_PARAMETER;
    COzmSequenceExt* s = AllocSequence(d);
    if (!s)
        return OZM_HS_NOT_POSSIBLE;
    const int32_t id = s->m_nSequenceId;
    const CDmdFormatDescriptor& format = d.GetFormat();
    const uint32_t u = format.SdramUnitsPerRow();
    const uint32_t g = Granularity(d);
    // l is the SDRAM units of one picture plane: units per row x row groups. For example, 30
    // units, 1080 rows and g 4 give 8100.
    const uint32_t l = u * (format.Rows() / g);
    s->SetSizes(planes, pictures, u, u == 0 ? 0 : l / u);
    uint32_t start = 0;
    // The global class-1 group for this plane count; it needs at least two classes.
    CRtProgGroup* group = ClassCount(d) >= 2 ? GroupOf(d.GetGlobalScheduler(), planes, 1) : nullptr;
    // The block size, l x planes x pictures (8100 x 8 x 100 = 6,480,000 units), must fit 32 bits
    // before the manager is asked.
    if (uint64_t{l} * planes * pictures > UINT32_MAX ||
        d.GetSdramManager().Alloc(static_cast<uint32_t>(uint64_t{l} * planes * pictures), start) != 0) {
        FreeSequence(d, id);
        return OZM_HS_INVALID_PARAMETER;
    }
    // Set as soon as the block is held, so FreeSequence returns it on any later failure.
    s->m_bMemory = 1;
    if (s->SetSdramBlock(start) != 0 || !group || s->AttachGroup(group) != 0) {
        FreeSequence(d, id);
        return OZM_HS_INVALID_PARAMETER;
    }
    s->m_nBitNumber = planes;
    const uint32_t period = group->m_nPlanePeriod / kTicksPerUs;
    // The picture time is the default, or the group's minimum illuminate time plus plane period if
    // that is larger. The illuminate time and pulse width get what remains after the plane period,
    // for example 33334 - 500 = 32834.
    const uint32_t w = std::max<uint32_t>(kDefaultPictureTime, group->MinIlluminateTime() + period);
    if (s->SetTiming(0, 0, 0, w, 1) != 0 || s->SetIlluminateTime(w - period) != 0) {
        FreeSequence(d, id);
        return OZM_HS_INVALID_PARAMETER;
    }
    s->m_nInputDelay = 0;
    s->m_nOutputDelay = 0;
    s->m_nPulseWidth = w - period;
    s->m_nPictureTime = w;
    s->m_bPulseDerived = 1;
    // The id is written last, so the caller never gets the id of a sequence freed on failure.
    if (!WriteCaller(sequenceId, id)) {
        FreeSequence(d, id);
        return OZM_HS_INVALID_PARAMETER;
    }
    return OZM_OK;
}

// An export that changes a sequence's settings: refused while the sequence is being uploaded or read back.
template <class Body> int32_t SettingsExport(int32_t deviceId, int32_t sequenceId, Body&& body) {
    return DeviceExport(deviceId, kSettingsLocks, [&](CDeviceCall& call) {
        COzmSequenceExt* s = call.Sequence(sequenceId);
        if (!s)
            return OZM_HS_INVALID_PARAMETER;
        if (InTransfer(*s))
            return OZM_HS_SEQUENCE_IN_USE;
        return body(call.Device(), *s);
    });
}

int32_t SeqFree(CDeviceCall& call, int32_t sequenceId) {
    COzmDeviceHighspeedAPI& d = call.Device();
    COzmSequenceExt* s = call.Sequence(sequenceId);
    if (!s)
        return OZM_HS_INVALID_PARAMETER;
    // The export locks no level up front; the queue level is taken here, and failing to get it
    // answers OZM_HS_DEVICE_NOT_AVAILABLE.
    if (!call.Take(kLevelQueue))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    if (s->m_nQueuedCount > 0) {
        d.SyncQueue(1);
        const uint32_t read = d.GetReadIndex();
        COzmLoop& entry = d.Entry(read);
        // A sequence queued once and shown by the running entry: that entry is switched away from and the
        // queue looked at again.
        if (s->m_nQueuedCount == 1 && d.m_ProjectionSettings[kProjQueueMode] == 0 && entry.m_pSequence == s &&
            !entry.IsFinished()) {
            d.SwitchEntry(1, static_cast<int32_t>(read));
            d.SyncQueue(1);
        }
    }
    // Checked again after any switch: a sequence still queued, or being uploaded or read back, is
    // kept.
    if (s->m_nQueuedCount > 0 || InTransfer(*s))
        return OZM_HS_SEQUENCE_IN_USE;
    FreeSequence(d, sequenceId);
    return OZM_OK;
}

} // namespace
} // namespace ozm::v42

extern "C" OZM_EXPORT int32_t OZM_CALL OzmSeqAlloc(OZM_DEVICE_ID deviceId, int32_t bitPlanes,
                                                   int32_t pictureCount, int32_t* sequenceId) {
    return DeviceExport(deviceId, ExportLocks{}, kAllocRows, [&](CDeviceCall& call) {
        return SeqAlloc(call.Device(), bitPlanes, pictureCount, sequenceId);
    });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmSeqControl(OZM_DEVICE_ID deviceId, int32_t sequenceId,
                                                     int32_t controlType, int32_t value) {
    return SettingsExport(deviceId, sequenceId, [&](COzmDeviceHighspeedAPI& d, COzmSequenceExt& s) {
        return SeqControl(d, s, controlType, value);
    });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmSeqTiming(OZM_DEVICE_ID deviceId, int32_t sequenceId,
                                                    int32_t illuminateTime, int32_t pictureTime,
                                                    int32_t outputDelay, int32_t outputPulseWidth,
                                                    int32_t inputDelay) {
    return SettingsExport(deviceId, sequenceId, [&](COzmDeviceHighspeedAPI& d, COzmSequenceExt& s) {
        return SeqTiming(d, s, illuminateTime, pictureTime, outputDelay, outputPulseWidth, inputDelay);
    });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmSeqInquire(OZM_DEVICE_ID deviceId, int32_t sequenceId,
                                                     int32_t inquireType, int32_t* value) {
    // Inquiries only read, so no level beyond the lookup's is taken.
    return DeviceExport(deviceId, ExportLocks{}, [&](CDeviceCall& call) {
        COzmSequenceExt* s = call.Sequence(sequenceId);
        if (!s)
            return OZM_HS_INVALID_PARAMETER;
        return SeqInquire(call.Device(), *s, inquireType, value);
    });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmSeqFree(OZM_DEVICE_ID deviceId, int32_t sequenceId) {
    return DeviceExport(deviceId, ExportLocks{},
                        [&](CDeviceCall& call) { return SeqFree(call, sequenceId); });
}
