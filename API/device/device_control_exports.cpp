// OzmDevControl, OzmDevInquire, OzmDevControlEx and OzmDevInquireEx: board-wide settings of an allocated
// device. Each looks the device up, holds its level 0 to the end, and answers a public result code; no
// exception leaves them.
#include <climits>
#include <new>
#include <optional>

#include "device/device_control_fields.h"
#include "device/export_frame.h"
#include "device/highspeed_device.h"
#include "device/peripheral_transfers.h"
#include "ozmV42.h"
#include "transport/connection_scanner.h"

namespace ozm::v42 {
namespace {

constexpr unsigned kControlWordRegister = 22;
constexpr unsigned kStatusRegister = 14;

// The whole board SDRAM in pictures of one bit plane, counted as the free memory is.
uint32_t TotalPictures(COzmDeviceHighspeedAPI* device) {
    const CDmdFormatDescriptor& format = device->GetFormat();
    if (format.Rows() == 0 || format.SdramUnitsPerRow() == 0)
        return 0;
    const uint64_t units = device->GetSdramManager().GetSize();
    return uint32_t(units * format.RowGranularity() / format.Rows() / format.SdramUnitsPerRow());
}

// The projection check of the controls that must not change a shown sequence: level 1 for the query
// only. DISCONNECTED and RECONNECTED stand; any other failure, or a state above the limit, is
// PROJECTION_ACTIVE.
uint32_t CheckProjectionState(COzmDeviceHighspeedAPI* device, int32_t limit) {
    if (!device->Lock(-1, 1))
        return OZM_ERR_BUSY;
    int32_t state = 5;
    uint32_t r = device->GetProjectionState(&state);
    device->GetLockRecord(1).Leave();
    if (r == OZM_ERR_DISCONNECTED || r == OZM_ERR_RECONNECTED)
        return r;
    if (r != 0 || state > limit)
        return OZM_ERR_PROJECTION_ACTIVE;
    return 0;
}

// 2002, as the projection inquiry's state type answers it: under level 1, the projection state against
// the count the queue mode allows (2 in queue mode 0, 1 in queue mode 1).
uint32_t RunState(COzmDeviceHighspeedAPI* device, int32_t* value) {
    if (!device->Lock(-1, 1))
        return OZM_ERR_BUSY;
    COzmMutexAutoUnlock unlock(device->GetLockRecord(1));
    int32_t state = 5;
    if (const uint32_t r = device->GetProjectionState(&state))
        return r;
    const int32_t allowed = device->m_ProjectionSettings[kProjQueueMode] == 1 ? 1 : 2;
    *value = state <= allowed ? OZM_DEV_STATE_IDLE : OZM_DEV_STATE_BUSY;
    return 0;
}

// 2021: select the DMD type, rebuild the global scheduler, wait for the DMD controller. A controller that
// never reports ready is a failure, not a success.
uint32_t ControlDmdType(COzmDeviceHighspeedAPI* device, int32_t internalType) {
    if (device->m_bSequenceAllocated)
        return OZM_ERR_PROJECTION_ACTIVE;
    if (uint32_t r = device->SetDmdType(internalType))
        return r;
    if (uint32_t r = device->SetupGlobalScheduler())
        return r;
    int32_t ready = 0;
    if (uint32_t r = device->WaitDdcReady(&ready))
        return r;
    return ready ? 0u : uint32_t(OZM_ERR_INIT_FAILED);
}

// 2065: the DMD reset time in microseconds; 0 restores the format's minimum.
uint32_t ControlBaseTime(COzmDeviceHighspeedAPI* device, int32_t value) {
    if (device->m_bSequenceAllocated)
        return OZM_ERR_PROJECTION_ACTIVE;
    if (value < 0 || value > 16000)
        return OZM_ERR_INVALID_ARGUMENT;
    CDmdFormatDescriptor& format = device->GetFormat();
    uint32_t ticks = uint32_t(value) * 200;
    if (ticks == 0)
        ticks = format.MinResetTime();
    else if (ticks < format.MinResetTime())
        return OZM_ERR_INVALID_ARGUMENT;
    format.SetResetTime(ticks);
    return device->SetupGlobalScheduler();
}

// 2016: reconnect a lost board, or recover a live connection whose pipes failed.
// Levels 4, 2 and 3 keep starts, uploads and read-backs out meanwhile; the list lock is taken after them,
// for the scan and the change of connection (a lookup by serial number reads the connection under it).
int32_t ControlUsbConnection(CDeviceCall& call, int32_t value) {
    COzmDeviceHighspeedAPI* device = &call.Device();
    if (value != 0)
        return OZM_HS_INVALID_PARAMETER;
    if (device->IsConnectionAlive() && !device->NeedsRecovery())
        return OZM_OK;
    // Levels 4, 2 and 3, waited for: the reconnection lets a running transfer end first. Level 4 is not
    // waited for under level 0 (a projection wait may hold it for long).
    if (const int32_t r = call.TakeWaitStart())
        return r;
    for (ELockLevel level : {kLevelUpload, kLevelReadBack})
        if (!call.Take(level, -1))
            return OZM_HS_DEVICE_NOT_AVAILABLE;
    call.EnterList();
    transport::CQz2UsbScanner scanner(1, device->GetConnection()->GetSerialNumber());
    const uint32_t r = device->Reconnect(&scanner);
    return MapDevControlResult(OZM_DEV_USB_CONNECTION, r);
}

// What one OzmDevControl call works on: the device, the output level and input edge that 2004 and 2005
// store again, and what a type's check prepares for its write (the control word image, the input mode).
struct ControlWork {
    COzmDeviceHighspeedAPI& device;
    bool outputHigh;
    int32_t edge;
    uint64_t preview;
    int32_t modeFlag = 0, modeCode = 0;
};

// One control type of OzmDevControl: the check of its value (some types do all their work there and name
// no write), then the write of the prepared change once the projection check (ControlStateLimit) passed.
struct DevControlType {
    int32_t type;
    uint32_t (*check)(ControlWork& w, int32_t value);
    uint32_t (*write)(ControlWork& w, int32_t value);
};

uint32_t Refuse(bool invalid) {
    return invalid ? uint32_t(OZM_ERR_INVALID_ARGUMENT) : 0u;
}

// The control word image, written to the board.
uint32_t WriteWord(ControlWork& w, uint64_t word) {
    w.device.SetRegister(kControlWordRegister, word);
    return w.device.WriteControlWord();
}
uint32_t WriteFlag(ControlWork& w, uint64_t flag, bool set) {
    const uint64_t word = w.device.Register(kControlWordRegister);
    return WriteWord(w, set ? (word | flag) : (word & ~flag));
}

// 2004 and 2005 store the pair together; only 2004 writes the control word.
uint32_t StoreLevelAndEdge(ControlWork& w, bool write) {
    const uint64_t word = w.device.Register(kControlWordRegister);
    w.device.SetRegister(kControlWordRegister, w.outputHigh ? (word | ControlWord::kOutputLevel)
                                                            : (word & ~ControlWord::kOutputLevel));
    w.device.m_nEntryOptionB = w.edge;
    w.device.m_nEntryOptionC = w.edge ? 0 : 1;
    return write ? w.device.WriteControlWord() : 0u;
}

constexpr DevControlType kDevControls[] = {
    {OZM_DEV_OUTPUT_LEVEL,
     [](ControlWork& w, int32_t v) -> uint32_t {
         if (v == 0 || v == OZM_ACTIVE_HIGH)
             w.outputHigh = true;
         else if (v == OZM_ACTIVE_LOW)
             w.outputHigh = false;
         else
             return OZM_ERR_INVALID_ARGUMENT;
         return 0;
     },
     [](ControlWork& w, int32_t) { return StoreLevelAndEdge(w, true); }},
    {OZM_DEV_INPUT_EDGE,
     [](ControlWork& w, int32_t v) -> uint32_t {
         if (v == 0 || v == OZM_FALLING_EDGE)
             w.edge = 0;
         else if (v == OZM_RISING_EDGE)
             w.edge = 1;
         else
             return OZM_ERR_INVALID_ARGUMENT;
         return 0;
     },
     [](ControlWork& w, int32_t) { return StoreLevelAndEdge(w, false); }},
    {OZM_DEV_DMD_TYPE,
     [](ControlWork& w, int32_t v) -> uint32_t {
         const int32_t internalType = DmdTypeOfControlValue(v, w.device.GetConnection()->GetHardwareId());
         return internalType < 0 ? uint32_t(OZM_ERR_INVALID_ARGUMENT)
                                 : ControlDmdType(&w.device, internalType);
     },
     nullptr},
    {OZM_DEV_INPUT_CONFIG,
     [](ControlWork& w, int32_t v) { return Refuse(!SetInputConfigField(w.preview, v)); },
     [](ControlWork& w, int32_t) { return WriteWord(w, w.preview); }},
    {OZM_DEV_INPUT_LEVEL,
     [](ControlWork&, int32_t v) { return Refuse(v != 0 && v != OZM_ACTIVE_HIGH && v != OZM_ACTIVE_LOW); },
     [](ControlWork& w, int32_t v) { return WriteFlag(w, ControlWord::kInputLevel, v != OZM_ACTIVE_LOW); }},
    {OZM_DEV_CONTROL_DIVIDER,
     [](ControlWork& w, int32_t v) {
         return Refuse(v < 0 || !EncodeDividerField(w.preview, v == 0 ? 2000 : v));
     },
     [](ControlWork& w, int32_t) { return WriteWord(w, w.preview); }},
    {OZM_DEV_INPUT_MODE,
     [](ControlWork& w, int32_t v) { return Refuse(!InputModeCode(v, &w.modeFlag, &w.modeCode)); },
     [](ControlWork& w, int32_t) { return w.device.SetControlWordField(w.modeFlag, uint32_t(w.modeCode)); }},
    {OZM_DEV_POWER_PERCENT,
     [](ControlWork& w, int32_t v) -> uint32_t {
         if (v < 0 || v > 100)
             return OZM_ERR_INVALID_ARGUMENT;
         return w.device.GetConnection()->SetPowerPercent(uint8_t(v));
     },
     nullptr},
    {OZM_DEV_SEQUENCER_HOLD, [](ControlWork&, int32_t v) { return Refuse(v != 0 && v != 1); },
     [](ControlWork& w, int32_t v) { return w.device.HoldSequencer(v == 1); }},
    {OZM_DEV_DMD_BASE_TIME, [](ControlWork& w, int32_t v) { return ControlBaseTime(&w.device, v); }, nullptr},
    {OZM_DEV_DUTY_FLAG, [](ControlWork&, int32_t v) { return Refuse(v != 0 && v != 1); },
     [](ControlWork& w, int32_t v) { return WriteFlag(w, ControlWord::kDutyFlag, v != 0); }},
    {OZM_DEV_DUTY_PERCENT, [](ControlWork&, int32_t v) { return Refuse(v < 0 || v > 100); },
     [](ControlWork& w, int32_t v) { return w.device.WritePercentField(uint32_t(v)); }},
    {OZM_DEV_UNIT_MODE, [](ControlWork&, int32_t v) { return Refuse(v < 0 || v > 2); },
     [](ControlWork& w, int32_t v) { return w.device.WriteUnitControlFlag(v == 1 ? 0 : 1); }},
    // Its own result rows (MapDevControlResult); the control word image is not involved.
    {OZM_DEV_SYNC_OUT_WATCHDOG,
     [](ControlWork& w, int32_t v) { return w.device.SetSyncOutWatchdog(uint32_t(v)); }, nullptr},
    {OZM_DEV_AOI, [](ControlWork& w, int32_t v) { return w.device.SetupAreaScheduler(uint32_t(v)); },
     nullptr},
    {OZM_DEV_INPUT_POLARITY,
     [](ControlWork& w, int32_t v) { return Refuse(!SetInputPolarityFields(w.preview, v, &w.modeCode)); },
     [](ControlWork& w, int32_t v) -> uint32_t {
         w.device.SetRegister(kControlWordRegister, w.preview);
         const uint32_t r = w.device.SetControlWordField(0, uint32_t(w.modeCode));
         if (r == 0)
             w.device.m_nInputPolarity = v;
         return r;
     }},
};

int32_t DevControl(CDeviceCall& call, int32_t type, int32_t value) {
    COzmDeviceHighspeedAPI* device = &call.Device();
    if (type == OZM_DEV_USB_CONNECTION)
        return ControlUsbConnection(call, value);
    const DevControlType* control = nullptr;
    for (const DevControlType& c : kDevControls)
        if (c.type == type)
            control = &c;
    if (!control)
        return MapDevControlResult(type, OZM_ERR_INVALID_ARGUMENT);

    const uint64_t word = device->Register(kControlWordRegister);
    ControlWork work{*device, (word & ControlWord::kOutputLevel) != 0, device->m_nEntryOptionB, word};
    uint32_t r = control->check(work, value);
    // The projection state, for the types that look at it and only for a valid value.
    if (r == 0 && control->write) {
        if (const int32_t limit = ControlStateLimit(type))
            r = CheckProjectionState(device, limit);
    }
    // The image to restore when the control fails.
    const uint64_t saved = device->Register(kControlWordRegister);
    if (r == 0 && control->write)
        r = control->write(work, value);
    if (r != 0)
        device->SetRegister(kControlWordRegister, saved);
    return MapDevControlResult(type, r);
}

// One inquiry type of OzmDevInquire: how it reads its value. `writeAnyway` asks for the value to be written
// even when the reader fails (2016 and 2063).
struct DevInquiryType {
    int32_t type;
    uint32_t (*read)(COzmDeviceHighspeedAPI& d, int32_t& out, bool& writeAnyway);
};

uint64_t ControlWordOf(COzmDeviceHighspeedAPI& d) {
    return d.Register(kControlWordRegister);
}

// 2050-2052: the board's three temperature channels; channel 2 reads with its offset removed.
uint32_t Temperature(COzmDeviceHighspeedAPI& d, uint8_t channel, int32_t& out) {
    transport::CBoardTempSensor& sensor = d.GetTempSensor();
    if (!sensor.IsInitialized())
        return OZM_ERR_INVALID_ARGUMENT;
    int32_t reading = 0;
    if (!sensor.ReadChannel(&reading, channel))
        return d.IsConnectionAlive() ? OZM_ERR_RECONNECTED : OZM_ERR_DISCONNECTED;
    out = channel == 2 ? reading - 1280 : reading;
    return 0;
}

// The input settings that cannot be read back answer -1.
uint32_t NotReadable(COzmDeviceHighspeedAPI&, int32_t& out, bool&) {
    return out = -1, 0;
}

constexpr DevInquiryType kDevInquiries[] = {
    {OZM_DEV_SERIAL_NUMBER,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = d.GetConnection()->GetSerialNumber(), 0;
     }},
    {OZM_DEV_BOARD_VERSION,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = d.GetConnection()->GetHardwareId(), 0;
     }},
    {OZM_DEV_RUN_STATE, [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) { return RunState(&d, &out); }},
    {OZM_DEV_FREE_MEMORY,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = int32_t(d.LargestFreePictures()), 0;
     }},
    {OZM_DEV_TOTAL_MEMORY,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = int32_t(TotalPictures(&d)), 0;
     }},
    {OZM_DEV_OUTPUT_LEVEL,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = (ControlWordOf(d) & ControlWord::kOutputLevel) ? OZM_ACTIVE_HIGH : OZM_ACTIVE_LOW, 0;
     }},
    {OZM_DEV_INPUT_EDGE,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = d.m_nEntryOptionB == 1 ? OZM_RISING_EDGE : OZM_FALLING_EDGE, 0;
     }},
    {OZM_DEV_FPGA_BUILD_TIME,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         const int64_t t = d.GetConnection()->GetFpgaBuildTime();
         return out = (t < 0 || t >= 0x80000000ll) ? -1 : int32_t(t), 0;
     }},
    {OZM_DEV_USB_CONNECTION,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool& writeAnyway) -> uint32_t {
         out = d.IsConnectionAlive() ? 0 : OZM_HS_DEVICE_REMOVED;
         writeAnyway = true;
         return out == 0 ? 0u : uint32_t(OZM_ERR_DISCONNECTED);
     }},
    {OZM_DEV_DMD_TYPE,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = PublicDmdType(d.GetDmdType()), 0;
     }},
    {OZM_DEV_TEMPERATURE_CH2,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) { return Temperature(d, 2, out); }},
    {OZM_DEV_TEMPERATURE_CH1,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) { return Temperature(d, 1, out); }},
    {OZM_DEV_TEMPERATURE_CH0,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) { return Temperature(d, 0, out); }},
    {OZM_DEV_USER_EEPROM_SIZE,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         const transport::CI2cBootEepromFx2& eeprom = d.GetUserEeprom();
         return out = eeprom.IsValid() ? int32_t(eeprom.Size() - eeprom.Start()) : 0, 0;
     }},
    {OZM_DEV_USER_EEPROM_PROTECTED,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         const transport::CI2cBootEepromFx2& eeprom = d.GetUserEeprom();
         out = eeprom.IsValid() ? int32_t(EffectiveProtectedLength(eeprom.Start(), eeprom.ProtectedLength()))
                                : 0;
         return 0;
     }},
    {OZM_DEV_EXTENDED_PIPE_CONTROL,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = d.GetConnection()->HasExtendedPipeControl() ? 1 : 0, 0;
     }},
    {OZM_DEV_DMD_ROWS,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = int32_t(d.GetFormat().Rows()), 0;
     }},
    {OZM_DEV_DMD_COLUMNS,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = int32_t(d.GetFormat().Columns()), 0;
     }},
    {OZM_DEV_INPUT_CONFIG, NotReadable},
    {OZM_DEV_INPUT_LEVEL, NotReadable},
    {OZM_DEV_INPUT_MODE, NotReadable},
    {OZM_DEV_CONTROL_DIVIDER,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = DecodeDividerValue(ControlWordOf(d)), 0;
     }},
    {OZM_DEV_POWER_PERCENT,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool& writeAnyway) -> uint32_t {
         uint8_t percent = 0;
         const uint32_t r = d.GetConnection()->GetPowerPercent(&percent);
         out = percent;
         writeAnyway = true;
         return r;
     }},
    {OZM_DEV_SEQUENCER_HOLD,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         int32_t held = 0;
         if (d.State() != kDeviceStarted && d.State() != kDeviceReady)
             return OZM_ERR_DISCONNECTED;
         if (const uint32_t r = d.IsSequencerHeld(&held, true))
             return r;
         return out = held ? 1 : 0, 0;
     }},
    {OZM_DEV_DMD_BASE_TIME,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = int32_t((uint64_t(d.GetFormat().ResetTime()) + 199) / 200), 0;
     }},
    {OZM_DEV_DUTY_FLAG,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = (ControlWordOf(d) & ControlWord::kDutyFlag) ? 1 : 0, 0;
     }},
    {OZM_DEV_DUTY_PERCENT,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = DecodeDutyPercent(ControlWordOf(d)), 0;
     }},
    {OZM_DEV_UNIT_MODE,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         return out = d.m_nUnitMode == 1 ? 2 : 1, 0;
     }},
    {OZM_DEV_STATUS_FLAG,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t {
         if (const uint32_t r = d.ReadStatusRegister())
             return r;
         return out = int32_t((d.Register(kStatusRegister) >> 33) & 1), 0;
     }},
    {OZM_DEV_AOI,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t { return out = d.m_nAreaValue, 0; }},
    {OZM_DEV_INPUT_POLARITY,
     [](COzmDeviceHighspeedAPI& d, int32_t& out, bool&) -> uint32_t { return out = d.m_nInputPolarity, 0; }},
};

// Inquiry values; `value` is written by the caller only on success (2016 and 2063 excepted, see there).
uint32_t DevInquire(COzmDeviceHighspeedAPI* device, int32_t type, int32_t* value, bool* writeAnyway) {
    for (const DevInquiryType& inquiry : kDevInquiries)
        if (inquiry.type == type)
            return inquiry.read(*device, *value, *writeAnyway);
    return OZM_ERR_INVALID_ARGUMENT;
}

// The 18-byte output pattern of output 0, 1 or 2: the record is kept, its period and polarity go into the
// control word.
int32_t ControlOutputPattern(COzmDeviceHighspeedAPI& device, int32_t output, const void* record) {
    OZM_OUTPUT_PATTERN pattern;
    static_assert(sizeof pattern == kOutputPatternSize);
    if (!ReadCallerMemory(&pattern, record, sizeof pattern))
        return OZM_HS_NOT_POSSIBLE;
    if (!IsValidOutputPattern(reinterpret_cast<const uint8_t*>(&pattern)))
        return OZM_HS_INVALID_PARAMETER;
    device.OutputPattern(uint32_t(output)) = pattern;
    const uint64_t saved = device.Register(kControlWordRegister);
    uint64_t word = saved & ~(ControlWord::OutputPolarity(output) | ControlWord::OutputOff(output));
    if (pattern.polarity)
        word |= ControlWord::OutputPolarity(output);
    if (pattern.period == 0)
        word |= ControlWord::OutputOff(output);
    device.SetRegister(kControlWordRegister, word);
    const uint32_t r = device.WriteControlWord();
    if (r == 0)
        return OZM_OK;
    device.SetRegister(kControlWordRegister, saved); // the copied record stays
    return r == OZM_ERR_DISCONNECTED ? OZM_HS_DEVICE_REMOVED : OZM_HS_COMMUNICATION_FAILED;
}

// The record types of OzmDevControlEx and OzmDevInquireEx, each with its handler (nullptr: not in that form).
struct DevRecordType {
    int32_t type;
    int32_t (*control)(COzmDeviceHighspeedAPI& d, const void* record);
    int32_t (*inquire)(COzmDeviceHighspeedAPI& d, void* record);
};

constexpr DevRecordType kDevRecords[] = {
    {OZM_DEV_OUTPUT_PATTERN_0,
     [](COzmDeviceHighspeedAPI& d, const void* record) { return ControlOutputPattern(d, 0, record); },
     nullptr},
    {OZM_DEV_OUTPUT_PATTERN_1,
     [](COzmDeviceHighspeedAPI& d, const void* record) { return ControlOutputPattern(d, 1, record); },
     nullptr},
    {OZM_DEV_OUTPUT_PATTERN_2,
     [](COzmDeviceHighspeedAPI& d, const void* record) { return ControlOutputPattern(d, 2, record); },
     nullptr},
    {OZM_DEV_USER_EEPROM,
     [](COzmDeviceHighspeedAPI& d, const void* record) {
         return WriteUserEepromRecord(d.GetConnection(), d.GetUserEeprom(), record);
     },
     [](COzmDeviceHighspeedAPI& d, void* record) {
         return ReadUserEepromRecord(d.GetConnection(), d.GetUserEeprom(), record);
     }},
};

const DevRecordType* RecordType(int32_t type) {
    for (const DevRecordType& record : kDevRecords)
        if (record.type == type)
            return &record;
    return nullptr;
}

int32_t DevControlEx(COzmDeviceHighspeedAPI* device, int32_t type, const void* record) {
    const DevRecordType* handler = RecordType(type);
    return handler && handler->control ? handler->control(*device, record) : OZM_HS_INVALID_PARAMETER;
}

int32_t DevInquireEx(COzmDeviceHighspeedAPI* device, int32_t type, void* record) {
    const DevRecordType* handler = RecordType(type);
    return handler && handler->inquire ? handler->inquire(*device, record) : OZM_HS_INVALID_PARAMETER;
}

} // namespace

} // namespace ozm::v42

using namespace ozm::v42;

extern "C" OZM_EXPORT int32_t OZM_CALL OzmDevControl(OZM_DEVICE_ID deviceId, int32_t type, int32_t value) {
    return DeviceExport(deviceId, ExportLocks{},
                        [&](CDeviceCall& call) { return DevControl(call, type, value); });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmDevInquire(OZM_DEVICE_ID deviceId, int32_t type, int32_t* value) {
    return DeviceExport(deviceId, ExportLocks{}, [&](CDeviceCall& call) {
        int32_t result = 0;
        bool writeAnyway = false;
        const uint32_t r = DevInquire(&call.Device(), type, &result, &writeAnyway);
        // A value that cannot be written to the caller's variable fails the inquiry.
        if ((r == 0 || writeAnyway) && !WriteCaller(value, result))
            return OZM_HS_NOT_POSSIBLE;
        return MapDevInquireResult(r);
    });
}

// The records are read and written by the type's handler, after the type is known.
extern "C" OZM_EXPORT int32_t OZM_CALL OzmDevControlEx(OZM_DEVICE_ID deviceId, int32_t type,
                                                       const void* record) {
    return DeviceExport(deviceId, ExportLocks{},
                        [&](CDeviceCall& call) { return DevControlEx(&call.Device(), type, record); });
}

extern "C" OZM_EXPORT int32_t OZM_CALL OzmDevInquireEx(OZM_DEVICE_ID deviceId, int32_t type, void* record) {
    return DeviceExport(deviceId, ExportLocks{},
                        [&](CDeviceCall& call) { return DevInquireEx(&call.Device(), type, record); });
}
