// The projection exports: OzmProjStart, OzmProjStartCont, OzmProjHalt, OzmProjWait, OzmProjControl,
// OzmProjInquire, OzmProjControlEx and OzmProjInquireEx.
//
// Lock levels: 0 from the lookup; the queue and its registers under level 1; starts in queue mode 0 and
// waits also under level 4 (taken before 1), so two waits, or a wait and a replacing start, exclude each
// other. Level 4 is never waited for under level 0, as a wait may hold it until a halt ends an endless
// entry: a wait leaves level 0 before it takes level 4, and takes level 1 only for each poll.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <ozm/platform/clock.h>

#include "../ozmV42.h"
#include "device/highspeed_device.h"
#include "device/export_frame.h"
#include "device/seq_exports.h"
#include "device/library_frame.h"

namespace ozm::v42 {
namespace {

constexpr int32_t kBplutEntries = 3840;
// Board registers the projection exports read and write: register 1 holds the count field minus one in
// bits 41-48; register 12 the queue stop (bit 5 clear while stopped), the trigger code (bits 28-30) and the
// bit that toggles on each trigger change (31); register 20 the board's done bit (17).
constexpr unsigned kUnitConfigRegister = 1;
constexpr unsigned kQueueControlRegister = 12;
constexpr unsigned kQueueStatusRegister = 20;
// Codes the device family of the public header also names (its input polarity and trigger edges).
constexpr int32_t kInputPolarity = 2303, kPolarityValue = 2305;
constexpr int32_t kActiveHigh = 2006, kActiveLow = 2007, kFallingEdge = 2008, kRisingEdge = 2009;

// Held lock level for a scope inside an export's body (a level taken for one step of the work); Held() false
// when it could not be taken.
class LevelLock {
public:
    LevelLock(COzmDeviceHighspeedAPI& d, int32_t level, int32_t wait) : m_d(d), m_level(level) {
        m_held = d.Lock(wait, level);
    }
    ~LevelLock() {
        if (m_held)
            m_d.GetLockRecord(m_level).Leave();
    }
    bool Held() const { return m_held; }

private:
    COzmDeviceHighspeedAPI& m_d;
    int32_t m_level;
    bool m_held;
};

uint32_t AllowedState(const COzmDeviceHighspeedAPI& d) {
    return d.m_ProjectionSettings[kProjQueueMode] == 0 ? 2 : 1;
}

int32_t StartProjection(CDeviceCall& call, int32_t sequenceId, bool endless) {
    COzmDeviceHighspeedAPI& d = call.Device();
    // A start in the default queue mode replaces what projects: level 4 first, then level 1.
    const bool replace = d.m_ProjectionSettings[kProjQueueMode] == 0;
    if (replace)
        if (const int32_t r = call.TakeWaitStart())
            return r;
    if (!call.Take(kLevelQueue))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    COzmSequenceExt* s = call.Sequence(sequenceId);
    if (!s)
        return OZM_HS_INVALID_PARAMETER;
    // Trigger, delay and pulse by the projection mode.
    const uint32_t I = s->m_nInputDelay, O = s->m_nOutputDelay, P = s->m_nPictureTime;
    uint32_t a = 0, c = O, base = 0;
    switch (d.m_ProjectionSettings[kProjMode]) {
    case 1:
        a = c = base = I;
        break;
    case 2:
        a = O > I ? static_cast<uint32_t>(-2) : I - O;
        c = I;
        base = O > I ? 0 : I - O;
        break;
    default:
        break;
    }
    uint32_t b = 0, e = 0;
    if (s->m_bPulseDerived) {
        const CRtProgGroup* g = s->m_pGroup;
        if (g && g->m_nBitCount == 1 && g->m_nTimingClass == 0) {
            b = base + P / 2;
        } else {
            b = base + 1;
            e = 1;
        }
    } else {
        b = base + s->m_nPulseWidth;
    }
    s->SetTiming(a, b, c, P, e);
    // Endless leaves the sequence's repeat setting as it is; otherwise the setting goes into the words.
    if (endless) {
        s->SetRepeat(0);
    } else {
        s->m_words.Set(SeqFields::RepeatMinusOne, (s->m_nRepeat - 1) & 0x1FFFFF);
    }
    uint32_t r = 0;
    uint32_t slot = 0;
    if (replace) {
        r = d.ClearQueue();
        if (r == 0)
            r = d.EnqueueSequence(s, &slot);
        if (r == 0 && d.Entry(d.GetReadIndex()).IsOpenEnded())
            r = d.SwitchEntry(1, static_cast<int32_t>(d.GetReadIndex()));
    } else {
        r = d.EnqueueSequence(s, &slot);
    }
    return PublicResult(r);
}

int32_t Switch(COzmDeviceHighspeedAPI& d, uint8_t mode, int32_t v) {
    LevelLock level1(d, 1, LockWait());
    if (!level1.Held())
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    int32_t pending = 0;
    if (const uint32_t r = d.IsSwitchPending(&pending))
        return PublicResult(r);
    if (pending)
        return OZM_HS_DEVICE_ACTIVE;
    if (v == 0)
        return PublicResult(d.SwitchEntry(mode, static_cast<int32_t>(d.GetReadIndex())));
    const uint32_t slot = static_cast<uint32_t>(v) & 31u;
    if (d.Extension(slot).m_nEntryId != v || d.Entry(slot).IsFinished())
        return OZM_OK;
    for (int32_t i = static_cast<int32_t>(d.GetReadIndex()); i >= 0 && i != static_cast<int32_t>(slot);
         i = d.NextEntry(i))
        if (d.Entry(static_cast<uint32_t>(i)).IsOpenEnded())
            return OZM_HS_INVALID_PARAMETER;
    return PublicResult(d.SwitchEntry(mode, static_cast<int32_t>(slot)));
}

// What one OzmProjControl call works on: the device, a copy of its projection settings that the check
// changes and that replaces them once the checks pass, and the trigger code the check chose.
struct ProjControlWork {
    COzmDeviceHighspeedAPI& d;
    int32_t settings[kProjectionSettings];
    uint32_t triggerCode = 0;
};

// The projection check of a control type: none, the state the queue mode allows, or at most one entry.
enum EProjCheck : uint8_t { kNoStateCheck, kQueueModeState, kOneEntryState };

// One control type of OzmProjControl: the check of its value (a public code; it changes the settings
// copy), the projection check, whether its write needs level 1, and the write (nullptr: the settings only).
struct ProjControlType {
    int32_t type;
    int32_t (*check)(ProjControlWork& c, int32_t v);
    EProjCheck stateCheck;
    bool queueLevel;
    int32_t (*write)(ProjControlWork& c, int32_t v);
};

int32_t Valid(bool ok) {
    return ok ? OZM_OK : OZM_HS_INVALID_PARAMETER;
}

// The public code of a write's internal result.
int32_t Written(uint32_t r) {
    return r == OZM_ERR_INVALID_ARGUMENT ? OZM_HS_INVALID_PARAMETER : PublicResult(r);
}

int32_t CheckQueueFlag(ProjControlWork& c, EProjectionSetting flag, int32_t v) {
    c.settings[flag] = v != 0;
    return OZM_OK;
}

int32_t WriteQueueFlags(ProjControlWork& c, int32_t) {
    return Written(c.d.SetQueueControlBits(static_cast<uint32_t>(c.settings[kProjFlagB]),
                                           static_cast<uint32_t>(c.settings[kProjFlagA])));
}

int32_t CheckMode(ProjControlWork& c, EProjectionSetting setting, int32_t v) {
    if (v != 0 && v != 1)
        return OZM_HS_INVALID_PARAMETER;
    c.settings[setting] = v;
    return OZM_OK;
}

int32_t AnyValue(ProjControlWork&, int32_t) {
    return OZM_OK;
}

constexpr ProjControlType kProjControls[] = {
    {OZM_PROJ_MODE,
     [](ProjControlWork& c, int32_t v) -> int32_t {
         if (v == 0 || v == OZM_PROJ_MODE_INTERNAL)
             c.settings[kProjMode] = 0;
         else if (v == OZM_PROJ_MODE_TRIGGERED)
             c.settings[kProjMode] = 1;
         else if (v == OZM_PROJ_MODE_DELAYED)
             c.settings[kProjMode] = 2;
         else
             return OZM_HS_INVALID_PARAMETER;
         return OZM_OK;
     },
     kQueueModeState, false, nullptr},
    {kInputPolarity, [](ProjControlWork&, int32_t v) { return Valid(v == 0 || v == kPolarityValue); },
     kQueueModeState, false, nullptr},
    {OZM_PROJ_QUEUE_FLAG_A, [](ProjControlWork& c, int32_t v) { return CheckQueueFlag(c, kProjFlagA, v); },
     kNoStateCheck, true, WriteQueueFlags},
    {OZM_PROJ_QUEUE_FLAG_B, [](ProjControlWork& c, int32_t v) { return CheckQueueFlag(c, kProjFlagB, v); },
     kNoStateCheck, true, WriteQueueFlags},
    // The range is set by OzmProjControlEx only.
    {OZM_PROJ_BPLUT_RANGE, [](ProjControlWork&, int32_t) { return OZM_HS_NOT_POSSIBLE; }, kNoStateCheck,
     false, nullptr},
    {OZM_PROJ_BPLUT_COUNT,
     [](ProjControlWork& c, int32_t v) -> int32_t {
         if (v < 1 || v > kBplutEntries)
             return OZM_HS_INVALID_PARAMETER;
         c.settings[kProjBplutCount] = v + (v & 1);
         return OZM_OK;
     },
     kNoStateCheck, false, nullptr},
    {OZM_PROJ_BPLUT_FIRST,
     [](ProjControlWork& c, int32_t v) -> int32_t {
         if (v < 0 || v >= kBplutEntries)
             return OZM_HS_INVALID_PARAMETER;
         c.settings[kProjBplutFirst] = v & ~1;
         return OZM_OK;
     },
     kNoStateCheck, false, nullptr},
    {OZM_PROJ_QUEUE_MODE, [](ProjControlWork& c, int32_t v) { return CheckMode(c, kProjQueueMode, v); },
     kQueueModeState, false, nullptr},
    {OZM_PROJ_WAIT_MODE, [](ProjControlWork& c, int32_t v) { return CheckMode(c, kProjWaitMode, v); },
     kNoStateCheck, false, nullptr},
    {OZM_PROJ_CLEAR_AND_CONTINUE, [](ProjControlWork&, int32_t v) { return Valid(v == 0); }, kNoStateCheck,
     true,
     [](ProjControlWork& c, int32_t) {
         c.d.ClearQueue();
         return Written(c.d.SetQueueStop(0));
     }},
    // The switches take level 1 themselves.
    {OZM_PROJ_SWITCH_MODE_1, AnyValue, kNoStateCheck, false,
     [](ProjControlWork& c, int32_t v) { return Switch(c.d, 1, v); }},
    {OZM_PROJ_SWITCH_MODE_0, AnyValue, kNoStateCheck, false,
     [](ProjControlWork& c, int32_t v) { return Switch(c.d, 0, v); }},
    {OZM_PROJ_QUEUE_STOP, [](ProjControlWork&, int32_t v) { return Valid(v == 0 || v == 1); }, kNoStateCheck,
     true, [](ProjControlWork& c, int32_t v) { return Written(c.d.SetQueueStop(v == 1 ? 1 : 0)); }},
    {OZM_PROJ_COUNT_FIELD, [](ProjControlWork&, int32_t v) { return Valid(v >= 0 && v <= 256); },
     kQueueModeState, false,
     [](ProjControlWork& c, int32_t v) {
         return Written(c.d.SetCountField(v == 0 ? 1u : static_cast<uint32_t>(v)));
     }},
    {OZM_PROJ_TRIGGER_FIELD,
     [](ProjControlWork& c, int32_t v) -> int32_t {
         switch (v) {
         case 0:
             c.triggerCode = 0;
             return OZM_OK;
         case kActiveHigh:
             c.triggerCode = 1;
             return OZM_OK;
         case kActiveLow:
             c.triggerCode = 2;
             return OZM_OK;
         case kFallingEdge:
             c.triggerCode = 6;
             return OZM_OK;
         case kRisingEdge:
             c.triggerCode = 5;
             return OZM_OK;
         default:
             return OZM_HS_INVALID_PARAMETER;
         }
     },
     kOneEntryState, true,
     [](ProjControlWork& c, int32_t) {
         uint64_t control = c.d.Register(kQueueControlRegister);
         control = (control & ~(uint64_t{7} << 28)) | (uint64_t{c.triggerCode} << 28);
         control ^= uint64_t{1} << 31;
         c.d.SetRegister(kQueueControlRegister, control);
         return Written(c.d.WriteQueueControl());
     }},
};

int32_t ProjControl(COzmDeviceHighspeedAPI& d, int32_t type, int32_t v) {
    const ProjControlType* control = nullptr;
    for (const ProjControlType& c : kProjControls)
        if (c.type == type)
            control = &c;
    if (!control)
        return OZM_HS_INVALID_PARAMETER;
    ProjControlWork work{d, {}};
    std::memcpy(work.settings, d.m_ProjectionSettings, sizeof work.settings);
    if (const int32_t r = control->check(work, v))
        return r;
    const int32_t wait = LockWait();
    // Settings that change how the board projects are refused while it projects.
    if (control->stateCheck != kNoStateCheck) {
        LevelLock level1(d, 1, wait);
        if (!level1.Held())
            return OZM_HS_DEVICE_NOT_AVAILABLE;
        int32_t state = 0;
        if (const uint32_t r = d.GetProjectionState(&state))
            return PublicResult(r);
        const int32_t allowed =
            control->stateCheck == kOneEntryState ? 1 : static_cast<int32_t>(AllowedState(d));
        if (state > allowed)
            return OZM_HS_DEVICE_ACTIVE;
    }
    // Store the new settings, and write them to the board where the control says so.
    std::memcpy(d.m_ProjectionSettings, work.settings, sizeof work.settings);
    d.m_nEntryOptionA = work.settings[kProjMode] == 0 ? 1 : 0;
    if (!control->write)
        return OZM_OK;
    if (!control->queueLevel)
        return control->write(work, v);
    LevelLock level1(d, 1, wait);
    if (!level1.Held())
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    return control->write(work, v);
}

// One inquiry type of OzmProjInquire: whether it reads the queue (level 1 held), and how it reads its value.
// The reader answers an internal result (OZM_ERR_GENERIC for a register value it cannot name).
struct ProjInquiry {
    int32_t type;
    bool queueLevel;
    uint32_t (*read)(COzmDeviceHighspeedAPI& d, int32_t& out);
};

int32_t Setting(const COzmDeviceHighspeedAPI& d, EProjectionSetting setting) {
    return d.m_ProjectionSettings[setting];
}

// The trigger field's code in register 12, as the public polarity and edge codes; 0 for none.
uint32_t TriggerField(COzmDeviceHighspeedAPI& d, int32_t& out) {
    switch ((d.Register(kQueueControlRegister) >> 28) & 7) {
    case 0:
        out = 0;
        return 0;
    case 1:
        out = kActiveHigh;
        return 0;
    case 2:
        out = kActiveLow;
        return 0;
    case 5:
        out = kRisingEdge;
        return 0;
    case 6:
        out = kFallingEdge;
        return 0;
    default:
        return OZM_ERR_GENERIC;
    }
}

constexpr ProjInquiry kProjInquiries[] = {
    {OZM_PROJ_MODE, false,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t {
         const int32_t mode = Setting(d, kProjMode);
         out = mode == 1   ? OZM_PROJ_MODE_TRIGGERED
               : mode == 2 ? OZM_PROJ_MODE_DELAYED
                           : OZM_PROJ_MODE_INTERNAL;
         return 0;
     }},
    {OZM_PROJ_QUEUE_FLAG_A, false,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t { return out = Setting(d, kProjFlagA), 0; }},
    {OZM_PROJ_QUEUE_FLAG_B, false,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t { return out = Setting(d, kProjFlagB), 0; }},
    {OZM_PROJ_BPLUT_COUNT, false,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t {
         return out = Setting(d, kProjBplutCount), 0;
     }},
    {OZM_PROJ_BPLUT_FIRST, false,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t {
         return out = Setting(d, kProjBplutFirst), 0;
     }},
    {OZM_PROJ_QUEUE_MODE, false,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t { return out = Setting(d, kProjQueueMode), 0; }},
    {OZM_PROJ_WAIT_MODE, false,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t { return out = Setting(d, kProjWaitMode), 0; }},
    {OZM_PROJ_LAST_ENTRY, false,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t { return out = d.GetLastEntryId(), 0; }},
    {OZM_PROJ_QUEUE_LIMIT, false,
     [](COzmDeviceHighspeedAPI&, int32_t& out) -> uint32_t { return out = 31, 0; }},
    {OZM_PROJ_NINE_TABLE_SIZE, false,
     [](COzmDeviceHighspeedAPI&, int32_t& out) -> uint32_t { return out = 4096, 0; }},
    {OZM_PROJ_BPLUT_SIZE, false,
     [](COzmDeviceHighspeedAPI&, int32_t& out) -> uint32_t { return out = kBplutEntries, 0; }},
    {OZM_PROJ_QUEUE_FREE, true,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t {
         uint32_t n = 0;
         const uint32_t r = d.GetQueueFree(&n);
         out = static_cast<int32_t>(n);
         return r;
     }},
    {OZM_PROJ_CURRENT_ENTRY, true,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t {
         int32_t pending = 0, entry = -1;
         const uint32_t r = d.IsSwitchPending(&pending, &entry);
         out = (pending && entry >= 0) ? d.Extension(static_cast<uint32_t>(entry)).m_nEntryId : -1;
         return r;
     }},
    {OZM_PROJ_STATE, true,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t {
         int32_t state = 0;
         const uint32_t r = d.GetProjectionState(&state);
         out = state <= static_cast<int32_t>(AllowedState(d)) ? OZM_PROJ_IDLE : OZM_PROJ_ACTIVE;
         return r;
     }},
    {OZM_PROJ_COUNT_FIELD, false,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t {
         out = d.State() == kDeviceReady
                   ? static_cast<int32_t>((d.Register(kUnitConfigRegister) >> 41) & 0xFF) + 1
                   : 0;
         return 0;
     }},
    {OZM_PROJ_TRIGGER_FIELD, false, TriggerField},
    {OZM_PROJ_QUEUE_STOP, false,
     [](COzmDeviceHighspeedAPI& d, int32_t& out) -> uint32_t {
         return out = ((d.Register(kQueueControlRegister) >> 5) & 1) ? 0 : 1, 0;
     }},
};

int32_t ProjInquire(CDeviceCall& call, int32_t type, int32_t* value) {
    for (const ProjInquiry& inquiry : kProjInquiries) {
        if (inquiry.type != type)
            continue;
        if (inquiry.queueLevel && !call.Take(kLevelQueue))
            return OZM_HS_DEVICE_NOT_AVAILABLE;
        int32_t out = 0;
        if (const uint32_t r = inquiry.read(call.Device(), out))
            return PublicResult(r);
        // Written only on success, through the guard.
        return WriteCaller(value, out) ? OZM_OK : OZM_HS_NOT_POSSIBLE;
    }
    return OZM_HS_INVALID_PARAMETER;
}

// The record's values are read through the guard once the record's head has passed its checks; a record
// that cannot be read is refused as an invalid argument.
int32_t ProjControlEx(COzmDeviceHighspeedAPI& d, int32_t type, const void* data) {
    if (type != OZM_PROJ_BPLUT_RANGE && type != OZM_PROJ_NINE_TABLE && type != OZM_PROJ_NINE_TABLE_PAIRS)
        return OZM_HS_INVALID_PARAMETER;
    int32_t head[2];
    if (!ReadCallerMemory(head, data, sizeof head))
        return OZM_HS_INVALID_PARAMETER;
    const int64_t a = head[0], n = head[1];
    const uint8_t* values = static_cast<const uint8_t*>(data) + sizeof head;
    uint32_t r = 0;
    switch (type) {
    case OZM_PROJ_BPLUT_RANGE: {
        if (a < 0 || n < 0)
            return OZM_HS_INVALID_PARAMETER;
        // The table is written in pairs of entries: the range grows to even bounds on both sides, so it
        // covers the (a - first) entries before the record's values as well as the n values themselves.
        const int64_t first = a & ~int64_t{1};
        const int64_t span = (a - first) + n;
        const int64_t count = n == 0 ? kBplutEntries : span + (span & 1);
        if (first >= kBplutEntries || count > kBplutEntries || first + count > kBplutEntries)
            return OZM_HS_INVALID_PARAMETER;
        // Only the record's own values are read; an entry added by the rounding keeps its nibble.
        const int64_t given = std::min<int64_t>(n == 0 ? kBplutEntries : n, first + count - a);
        std::vector<uint16_t> own(static_cast<size_t>(given));
        if (!ReadCallerMemory(own.data(), values, own.size() * sizeof(uint16_t)))
            return OZM_HS_INVALID_PARAMETER;
        std::vector<uint16_t> entries(static_cast<size_t>(count));
        const uint8_t* bplut = d.GetBplut();
        for (int64_t k = 0; k < count; ++k) {
            const int64_t at = first + k;
            if (at >= a && at - a < given) {
                entries[static_cast<size_t>(k)] = own[static_cast<size_t>(at - a)];
            } else if (bplut) {
                entries[static_cast<size_t>(k)] =
                    static_cast<uint16_t>((bplut[at / 2] >> (4 * (at & 1))) & 0xF);
            }
        }
        d.m_ProjectionSettings[kProjBplutFirst] = static_cast<int32_t>(first);
        d.m_ProjectionSettings[kProjBplutCount] = static_cast<int32_t>(count);
        r = d.SetBplutRange(entries.data(), static_cast<uint32_t>(first), static_cast<uint32_t>(count));
        if (r == 0)
            r = d.WriteBplut();
        break;
    }
    case OZM_PROJ_NINE_TABLE:
    case OZM_PROJ_NINE_TABLE_PAIRS: {
        const bool pairs = type == OZM_PROJ_NINE_TABLE_PAIRS;
        const int64_t size = NINE_TABLE_ENTRIES;
        const int64_t offset = pairs ? 2 * a : a;
        const int64_t count = n == 0 ? size : (pairs ? 2 * n : n);
        // Negative offsets and counts would write before the table.
        if (a < 0 || n < 0 || offset >= size || count > size || offset + count > size)
            return OZM_HS_INVALID_PARAMETER;
        uint16_t* table = d.GetNineTable();
        if (!table)
            return OZM_HS_INTERNAL_ERROR;
        const int64_t records = pairs ? count / 2 : count;
        std::vector<uint32_t> own(static_cast<size_t>(records));
        if (!ReadCallerMemory(own.data(), values, own.size() * sizeof(uint32_t)))
            return OZM_HS_INVALID_PARAMETER;
        for (int64_t k = 0; k < records; ++k) {
            const uint32_t v = own[static_cast<size_t>(k)];
            if (pairs) {
                table[offset + 2 * k] = static_cast<uint16_t>(v & 0x1FF);
                table[offset + 2 * k + 1] = static_cast<uint16_t>((v >> 9) & 0xFFFF);
            } else {
                table[offset + k] = static_cast<uint16_t>(v & 0xFFFF);
            }
        }
        r = d.WriteNineTable();
        break;
    }
    default:
        return OZM_HS_INVALID_PARAMETER;
    }
    if (r == OZM_ERR_INVALID_ARGUMENT)
        return OZM_HS_INVALID_PARAMETER;
    return PublicResult(r);
}

int32_t ProjInquireEx(COzmDeviceHighspeedAPI& d, void* data) {
    // The caller's record is zeroed first, so that a failed inquiry leaves no stale values in it.
    OZM_PROJ_PROGRESS rec{};
    static_assert(sizeof rec == 36);
    if (!WriteCallerMemory(data, &rec, sizeof rec))
        return OZM_HS_NOT_POSSIBLE;
    LevelLock level1(d, 1, LockWait());
    if (!level1.Held())
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    int32_t entry = 0;
    uint32_t counterA = 0, overflow = 0, counterB = 0, done = 0, state = 0;
    for (int k = 0; k < 10; ++k) {
        if (const uint32_t r = d.GetProgress(&entry, &counterA, &overflow, &counterB, &done, &state))
            return PublicResult(r);
        if (state == 4 || state == 5 || state == 6)
            break;
        if (state != 2 && state != 3 && state != 11 &&
            (d.GetReadIndex() == d.GetWriteIndex() || ((d.Register(kQueueControlRegister) >> 5) & 1) == 0))
            break;
    }
    COzmLoop& loop = d.Entry(static_cast<uint32_t>(entry));
    uint32_t freeCount = 0;
    d.GetQueueFree(&freeCount);
    const bool finished = loop.IsFinished();
    const auto* ext = dynamic_cast<const COzmLoopExtension*>(loop.m_pExtension);
    if (finished && done) {
        rec.entryId = -1;
        rec.sequenceId = -1;
    } else if (ext) {
        rec.entryId = ext->m_nEntryId;
        rec.sequenceId = ext->m_nSequenceId;
        rec.pictureTime = static_cast<int32_t>(ext->m_nPictureTime);
        rec.stepCount = static_cast<int32_t>(ext->m_nStepCount);
    }
    rec.waiting = 31 - static_cast<int32_t>(freeCount);
    rec.counterA = static_cast<int32_t>(counterA);
    rec.overflowA = overflow ? 0x100000 : 0;
    rec.counterB = static_cast<int32_t>(counterB);
    int32_t flags = 0;
    if (finished && done) {
        flags = rec.waiting == 0 ? 1 : 0;
    } else {
        if (loop.m_nFlags & 6)
            flags |= 2;
        if (loop.m_nFlags & 1)
            flags |= 4;
        if (finished)
            flags |= 8;
    }
    if (((d.Register(kQueueControlRegister) >> 5) & 1) == 0)
        flags |= 16;
    rec.flags = flags;
    return WriteCallerMemory(data, &rec, sizeof rec) ? OZM_OK : OZM_HS_NOT_POSSIBLE;
}

// Waits for the end of projection under level 4 alone, taking level 1 for each poll. Level 0 goes before
// level 4 is waited for, so that a halt can reach the device while another wait holds level 4.
int32_t ProjWait(CDeviceCall& call) {
    COzmDeviceHighspeedAPI& d = call.Device();
    const int32_t wait = LockWait();
    if (d.m_ProjectionSettings[kProjQueueMode] == 0) {
        LevelLock level1(d, kLevelQueue, wait);
        if (!level1.Held())
            return OZM_HS_DEVICE_NOT_AVAILABLE;
        // An entry that never ends by itself would make the wait endless.
        for (int32_t i = static_cast<int32_t>(d.GetReadIndex()); i >= 0; i = d.NextEntry(i))
            if (d.Entry(static_cast<uint32_t>(i)).IsOpenEnded())
                return OZM_HS_INVALID_PARAMETER;
    }
    call.Leave(kLevelDevice);
    if (!call.Take(kLevelWaitStart))
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    // Freed while this call waited: the device is held alive, but it is no longer the caller's.
    if (call.Removed())
        return OZM_HS_INVALID_DEVICE_ID;
    for (uint32_t polls = 0;; ++polls) {
        {
            LevelLock level1(d, kLevelQueue, -1);
            if (const uint32_t r = d.SyncQueue(1))
                return PublicResult(r);
            const bool finished =
                d.Entry(d.GetReadIndex()).IsFinished() && d.GetReadIndex() == d.GetWriteIndex();
            if (finished && (((d.Register(kQueueStatusRegister) >> 17) & 1) ||
                             d.m_ProjectionSettings[kProjWaitMode] == 1))
                return OZM_OK;
        }
        // Yield at first, then pace the polls on the platform clock.
        if (polls < 16)
            ozm::platform::yieldProcessor();
        else
            ozm::platform::sleepMs(1);
    }
}

} // namespace
} // namespace ozm::v42

using namespace ozm::v42;

extern "C" OZM_EXPORT int32_t OZM_CALL OzmProjStart(OZM_DEVICE_ID deviceId, int32_t sequenceId) {
    return DeviceExport(deviceId, ExportLocks{},
                        [&](CDeviceCall& call) { return StartProjection(call, sequenceId, false); });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmProjStartCont(OZM_DEVICE_ID deviceId, int32_t sequenceId) {
    return DeviceExport(deviceId, ExportLocks{},
                        [&](CDeviceCall& call) { return StartProjection(call, sequenceId, true); });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmProjHalt(OZM_DEVICE_ID deviceId) {
    return DeviceExport(deviceId, ExportLocks{.levels = LevelBit(kLevelQueue)}, [&](CDeviceCall& call) {
        COzmDeviceHighspeedAPI& d = call.Device();
        d.ClearQueue();
        return PublicResult(d.SwitchEntry(1, static_cast<int32_t>(d.GetReadIndex())));
    });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmProjWait(OZM_DEVICE_ID deviceId) {
    return DeviceExport(deviceId, ExportLocks{}, [&](CDeviceCall& call) { return ProjWait(call); });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmProjControl(OZM_DEVICE_ID deviceId, int32_t controlType,
                                                      int32_t value) {
    return DeviceExport(deviceId, ExportLocks{},
                        [&](CDeviceCall& call) { return ProjControl(call.Device(), controlType, value); });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmProjInquire(OZM_DEVICE_ID deviceId, int32_t inquireType,
                                                      int32_t* value) {
    return DeviceExport(deviceId, ExportLocks{},
                        [&](CDeviceCall& call) { return ProjInquire(call, inquireType, value); });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmProjControlEx(OZM_DEVICE_ID deviceId, int32_t controlType,
                                                        const void* data) {
    return DeviceExport(deviceId, ExportLocks{},
                        [&](CDeviceCall& call) { return ProjControlEx(call.Device(), controlType, data); });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmProjInquireEx(OZM_DEVICE_ID deviceId, int32_t inquireType,
                                                        void* data) {
    return DeviceExport(deviceId, ExportLocks{}, [&](CDeviceCall& call) {
        if (inquireType != OZM_PROJ_PROGRESS_INFO)
            return OZM_HS_INVALID_PARAMETER;
        return ProjInquireEx(call.Device(), data);
    });
}
