// OzmDevControl, OzmDevInquire, OzmDevControlEx and OzmDevInquireEx: board-wide settings of an allocated
// device. Each looks the device up, holds its level 0 to the end, and answers a public result code; no
// exception leaves them.
#include <climits>
#include <cstring>
#include <new>
#include <optional>

#include "device_control_fields.h"
#include "export_frame.h"
#include "highspeed_device.h"
#include "peripheral_transfers.h"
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
    return uint32_t(units * format.Field(7) / format.Rows() / format.SdramUnitsPerRow());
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
    format.SetField(0, ticks);
    return device->SetupGlobalScheduler();
}

// 2016: reconnect a lost board, or recover a live connection (failed pipes, a board still to configure).
// Levels 4, 2 and 3 keep starts, uploads and read-backs out meanwhile; the caller holds the list lock.
int32_t ControlUsbConnection(CDeviceCall& call, int32_t value) {
    COzmDeviceHighspeedAPI* device = &call.Device();
    if (value != 0)
        return OZM_HS_INVALID_PARAMETER;
    if (device->IsConnectionAlive() && !device->NeedsRecovery())
        return OZM_OK;
    // Levels 4, 2 and 3, waited for: the reconnection lets a running transfer end first.
    for (ELockLevel level : {kLevelWaitStart, kLevelUpload, kLevelReadBack})
        if (!call.Take(level, -1))
            return OZM_HS_DEVICE_NOT_AVAILABLE;
    CQz2UsbScanner scanner(1, device->GetConnection()->GetSerialNumber());
    const uint32_t r = device->Reconnect(&scanner);
    return MapDevControlResult(OZM_DEV_USB_CONNECTION, r);
}

int32_t DevControl(CDeviceCall& call, int32_t type, int32_t value) {
    COzmDeviceHighspeedAPI* device = &call.Device();
    if (type == OZM_DEV_USB_CONNECTION)
        return ControlUsbConnection(call, value);

    // Step 1: the pair that 2004 and 2005 store again.
    bool outputHigh = (device->Register(kControlWordRegister) & ControlWord::kOutputLevel) != 0;
    int32_t edge = device->m_nEntryOptionB;

    // Step 2: validate; some types do their work here.
    uint32_t r = 0;
    bool done = false;
    int32_t internalType = -1, modeFlag = 0, modeCode = 0;
    uint64_t preview = device->Register(kControlWordRegister);
    switch (type) {
    case OZM_DEV_OUTPUT_LEVEL:
        if (value == 0 || value == OZM_ACTIVE_HIGH)
            outputHigh = true;
        else if (value == OZM_ACTIVE_LOW)
            outputHigh = false;
        else
            r = OZM_ERR_INVALID_ARGUMENT;
        break;
    case OZM_DEV_INPUT_EDGE:
        if (value == 0 || value == OZM_FALLING_EDGE)
            edge = 0;
        else if (value == OZM_RISING_EDGE)
            edge = 1;
        else
            r = OZM_ERR_INVALID_ARGUMENT;
        break;
    case OZM_DEV_DMD_TYPE:
        internalType = DmdTypeOfControlValue(value, device->GetConnection()->GetHardwareId());
        if (internalType < 0) {
            r = OZM_ERR_INVALID_ARGUMENT;
        } else {
            r = ControlDmdType(device, internalType);
            done = true;
        }
        break;
    case OZM_DEV_INPUT_CONFIG:
        if (!SetInputConfigField(preview, value))
            r = OZM_ERR_INVALID_ARGUMENT;
        break;
    case OZM_DEV_INPUT_LEVEL:
        if (value != 0 && value != OZM_ACTIVE_HIGH && value != OZM_ACTIVE_LOW)
            r = OZM_ERR_INVALID_ARGUMENT;
        break;
    case OZM_DEV_CONTROL_DIVIDER:
        if (value < 0 || !EncodeDividerField(preview, value == 0 ? 2000 : value))
            r = OZM_ERR_INVALID_ARGUMENT;
        break;
    case OZM_DEV_INPUT_MODE:
        if (!InputModeCode(value, &modeFlag, &modeCode))
            r = OZM_ERR_INVALID_ARGUMENT;
        break;
    case OZM_DEV_POWER_PERCENT:
        if (value < 0 || value > 100) {
            r = OZM_ERR_INVALID_ARGUMENT;
        } else {
            r = device->GetConnection()->SetPowerPercent(uint8_t(value));
            done = true;
        }
        break;
    case OZM_DEV_SEQUENCER_HOLD:
        if (value != 0 && value != 1)
            r = OZM_ERR_INVALID_ARGUMENT;
        break;
    case OZM_DEV_DMD_BASE_TIME:
        r = ControlBaseTime(device, value);
        done = true;
        break;
    case OZM_DEV_DUTY_FLAG:
        if (value != 0 && value != 1)
            r = OZM_ERR_INVALID_ARGUMENT;
        break;
    case OZM_DEV_DUTY_PERCENT:
        if (value < 0 || value > 100)
            r = OZM_ERR_INVALID_ARGUMENT;
        break;
    case OZM_DEV_UNIT_MODE:
        if (value < 0 || value > 2)
            r = OZM_ERR_INVALID_ARGUMENT;
        break;
    case OZM_DEV_SYNC_OUT_WATCHDOG:
        // Its own mapping; the control word image is not involved.
        return MapDevControlResult(type, device->SetSyncOutWatchdog(uint32_t(value)));
    case OZM_DEV_AOI:
        r = device->SetupAreaScheduler(uint32_t(value));
        done = true;
        break;
    case OZM_DEV_INPUT_POLARITY:
        if (!SetInputPolarityFields(preview, value, &modeCode))
            r = OZM_ERR_INVALID_ARGUMENT;
        break;
    default:
        r = OZM_ERR_INVALID_ARGUMENT;
        break;
    }

    // Step 3: the projection state, for the types that look at it and only for a valid value.
    if (r == 0 && !done) {
        if (const int32_t limit = ControlStateLimit(type))
            r = CheckProjectionState(device, limit);
    }

    // Step 4: the image to restore when the control fails.
    const uint64_t saved = device->Register(kControlWordRegister);

    // Step 5.
    if (r == 0 && !done) {
        uint64_t word = saved;
        switch (type) {
        case OZM_DEV_OUTPUT_LEVEL:
        case OZM_DEV_INPUT_EDGE:
            word = outputHigh ? (word | ControlWord::kOutputLevel) : (word & ~ControlWord::kOutputLevel);
            device->m_nEntryOptionB = edge;
            device->m_nEntryOptionC = edge ? 0 : 1;
            device->SetRegister(kControlWordRegister, word);
            if (type == OZM_DEV_OUTPUT_LEVEL)
                r = device->WriteControlWord();
            break;
        case OZM_DEV_INPUT_LEVEL:
            word = value == OZM_ACTIVE_LOW ? (word & ~ControlWord::kInputLevel)
                                           : (word | ControlWord::kInputLevel);
            device->SetRegister(kControlWordRegister, word);
            r = device->WriteControlWord();
            break;
        case OZM_DEV_INPUT_CONFIG:
        case OZM_DEV_CONTROL_DIVIDER:
            device->SetRegister(kControlWordRegister, preview);
            r = device->WriteControlWord();
            break;
        case OZM_DEV_INPUT_MODE:
            r = device->SetControlWordField(modeFlag, uint32_t(modeCode));
            break;
        case OZM_DEV_SEQUENCER_HOLD:
            r = device->HoldSequencer(value == 1);
            break;
        case OZM_DEV_DUTY_FLAG:
            word = value ? (word | ControlWord::kDutyFlag) : (word & ~ControlWord::kDutyFlag);
            device->SetRegister(kControlWordRegister, word);
            r = device->WriteControlWord();
            break;
        case OZM_DEV_DUTY_PERCENT:
            r = device->WritePercentField(uint32_t(value));
            break;
        case OZM_DEV_UNIT_MODE:
            r = device->WriteUnitControlFlag(value == 1 ? 0 : 1);
            break;
        case OZM_DEV_INPUT_POLARITY:
            device->SetRegister(kControlWordRegister, preview);
            r = device->SetControlWordField(0, uint32_t(modeCode));
            if (r == 0)
                device->m_nInputPolarity = value;
            break;
        default:
            break;
        }
    }

    // Step 6.
    if (r != 0)
        device->SetRegister(kControlWordRegister, saved);
    return MapDevControlResult(type, r);
}

// Inquiry values; `value` is written by the caller only on success (2016 and 2063 excepted, see there).
uint32_t DevInquire(COzmDeviceHighspeedAPI* device, int32_t type, int32_t* value, bool* writeAnyway) {
    COzmConnectionBridge* connection = device->GetConnection();
    const uint64_t controlWord = device->Register(kControlWordRegister);
    switch (type) {
    case OZM_DEV_SERIAL_NUMBER:
        *value = connection->GetSerialNumber();
        return 0;
    case OZM_DEV_BOARD_VERSION:
        *value = connection->GetHardwareId();
        return 0;
    case OZM_DEV_RUN_STATE:
        return RunState(device, value);
    case OZM_DEV_FREE_MEMORY:
        *value = int32_t(device->LargestFreePictures());
        return 0;
    case OZM_DEV_TOTAL_MEMORY:
        *value = int32_t(TotalPictures(device));
        return 0;
    case OZM_DEV_OUTPUT_LEVEL:
        *value = (controlWord & ControlWord::kOutputLevel) ? OZM_ACTIVE_HIGH : OZM_ACTIVE_LOW;
        return 0;
    case OZM_DEV_INPUT_EDGE:
        *value = device->m_nEntryOptionB == 1 ? OZM_RISING_EDGE : OZM_FALLING_EDGE;
        return 0;
    case OZM_DEV_FPGA_BUILD_TIME: {
        const int64_t t = connection->GetFpgaBuildTime();
        *value = (t < 0 || t >= 0x80000000ll) ? -1 : int32_t(t);
        return 0;
    }
    case OZM_DEV_USB_CONNECTION:
        *value = device->IsConnectionAlive() ? 0 : OZM_HS_DEVICE_REMOVED;
        *writeAnyway = true;
        return *value == 0 ? 0u : uint32_t(OZM_ERR_DISCONNECTED);
    case OZM_DEV_DMD_TYPE:
        *value = PublicDmdType(device->GetDmdType());
        return 0;
    case OZM_DEV_TEMPERATURE_CH2:
    case OZM_DEV_TEMPERATURE_CH1:
    case OZM_DEV_TEMPERATURE_CH0: {
        CBoardTempSensor& sensor = device->GetTempSensor();
        if (!sensor.IsInitialized())
            return OZM_ERR_INVALID_ARGUMENT;
        const uint8_t channel = uint8_t(OZM_DEV_TEMPERATURE_CH0 - type);
        int32_t reading = 0;
        if (!sensor.ReadChannel(&reading, channel))
            return device->IsConnectionAlive() ? OZM_ERR_RECONNECTED : OZM_ERR_DISCONNECTED;
        *value = channel == 2 ? reading - 1280 : reading;
        return 0;
    }
    case OZM_DEV_USER_EEPROM_SIZE: {
        const CI2cBootEepromFx2& eeprom = device->GetUserEeprom();
        *value = eeprom.IsValid() ? int32_t(eeprom.Size() - eeprom.Start()) : 0;
        return 0;
    }
    case OZM_DEV_USER_EEPROM_PROTECTED: {
        const CI2cBootEepromFx2& eeprom = device->GetUserEeprom();
        *value = eeprom.IsValid()
                     ? int32_t(EffectiveProtectedLength(eeprom.Start(), eeprom.ProtectedLength()))
                     : 0;
        return 0;
    }
    case OZM_DEV_EXTENDED_PIPE_CONTROL:
        *value = connection->HasExtendedPipeControl() ? 1 : 0;
        return 0;
    case OZM_DEV_DMD_ROWS:
        *value = int32_t(device->GetFormat().Rows());
        return 0;
    case OZM_DEV_DMD_COLUMNS:
        *value = int32_t(device->GetFormat().Columns());
        return 0;
    case OZM_DEV_INPUT_CONFIG:
    case OZM_DEV_INPUT_LEVEL:
    case OZM_DEV_INPUT_MODE:
        *value = -1;
        return 0;
    case OZM_DEV_CONTROL_DIVIDER:
        *value = DecodeDividerValue(controlWord);
        return 0;
    case OZM_DEV_POWER_PERCENT: {
        uint8_t percent = 0;
        const uint32_t r = connection->GetPowerPercent(&percent);
        *value = percent;
        *writeAnyway = true;
        return r;
    }
    case OZM_DEV_SEQUENCER_HOLD: {
        int32_t held = 0;
        if (device->State() != 2 && device->State() != 3)
            return OZM_ERR_DISCONNECTED;
        if (const uint32_t r = device->IsSequencerHeld(&held, true))
            return r;
        *value = held ? 1 : 0;
        return 0;
    }
    case OZM_DEV_DMD_BASE_TIME:
        *value = int32_t((uint64_t(device->GetFormat().ResetTime()) + 199) / 200);
        return 0;
    case OZM_DEV_DUTY_FLAG:
        *value = (controlWord & ControlWord::kDutyFlag) ? 1 : 0;
        return 0;
    case OZM_DEV_DUTY_PERCENT:
        *value = DecodeDutyPercent(controlWord);
        return 0;
    case OZM_DEV_UNIT_MODE:
        *value = device->m_nUnitMode == 1 ? 2 : 1;
        return 0;
    case OZM_DEV_STATUS_FLAG:
        if (const uint32_t r = device->ReadStatusRegister())
            return r;
        *value = int32_t((device->Register(kStatusRegister) >> 33) & 1);
        return 0;
    case OZM_DEV_AOI:
        *value = device->m_nAreaValue;
        return 0;
    case OZM_DEV_INPUT_POLARITY:
        *value = device->m_nInputPolarity;
        return 0;
    default:
        return OZM_ERR_INVALID_ARGUMENT;
    }
}

int32_t DevControlEx(COzmDeviceHighspeedAPI* device, int32_t type, const void* record) {
    switch (type) {
    case OZM_DEV_OUTPUT_PATTERN_0:
    case OZM_DEV_OUTPUT_PATTERN_1:
    case OZM_DEV_OUTPUT_PATTERN_2: {
        uint8_t pattern[kOutputPatternSize];
        std::memcpy(pattern, record, sizeof pattern);
        if (!IsValidOutputPattern(pattern))
            return OZM_HS_INVALID_PARAMETER;
        const int output = type - OZM_DEV_OUTPUT_PATTERN_0;
        std::memcpy(&device->OutputPattern(uint32_t(output)), pattern, sizeof pattern);
        const uint64_t saved = device->Register(kControlWordRegister);
        uint64_t word = saved & ~(ControlWord::OutputPolarity(output) | ControlWord::OutputOff(output));
        if (pattern[1])
            word |= ControlWord::OutputPolarity(output);
        if (pattern[0] == 0)
            word |= ControlWord::OutputOff(output);
        device->SetRegister(kControlWordRegister, word);
        const uint32_t r = device->WriteControlWord();
        if (r == 0)
            return OZM_OK;
        device->SetRegister(kControlWordRegister, saved); // the copied record stays
        return r == OZM_ERR_DISCONNECTED ? OZM_HS_DEVICE_REMOVED : OZM_HS_COMMUNICATION_FAILED;
    }
    case OZM_DEV_USER_EEPROM:
        return WriteUserEepromRecord(device->GetConnection(), device->GetUserEeprom(), record);
    default:
        return OZM_HS_INVALID_PARAMETER;
    }
}

int32_t DevInquireEx(COzmDeviceHighspeedAPI* device, int32_t type, void* record) {
    if (type != OZM_DEV_USER_EEPROM)
        return OZM_HS_INVALID_PARAMETER;
    return ReadUserEepromRecord(device->GetConnection(), device->GetUserEeprom(), record);
}

} // namespace

} // namespace ozm::v42

using namespace ozm::v42;

extern "C" OZM_EXPORT int32_t OZM_API OzmDevControl(OZM_DEVICE_ID deviceId, int32_t type, int32_t value) {
    // The reconnection keeps the list lock for the whole call.
    const ExportLocks locks{.holdList = type == OZM_DEV_USB_CONNECTION};
    return DeviceExport(deviceId, locks, [&](CDeviceCall& call) { return DevControl(call, type, value); });
}

extern "C" OZM_EXPORT int32_t OZM_API OzmDevInquire(OZM_DEVICE_ID deviceId, int32_t type, int32_t* value) {
    if (!value)
        return OZM_HS_NOT_POSSIBLE;
    return DeviceExport(deviceId, ExportLocks{}, [&](CDeviceCall& call) {
        int32_t result = 0;
        bool writeAnyway = false;
        const uint32_t r = DevInquire(&call.Device(), type, &result, &writeAnyway);
        if (r == 0 || writeAnyway)
            *value = result;
        return MapDevInquireResult(r);
    });
}

extern "C" OZM_EXPORT int32_t OZM_API OzmDevControlEx(OZM_DEVICE_ID deviceId, int32_t type,
                                                      const void* record) {
    if (!record)
        return OZM_HS_NOT_POSSIBLE;
    return DeviceExport(deviceId, ExportLocks{},
                        [&](CDeviceCall& call) { return DevControlEx(&call.Device(), type, record); });
}

extern "C" OZM_EXPORT int32_t OZM_API OzmDevInquireEx(OZM_DEVICE_ID deviceId, int32_t type, void* record) {
    if (!record)
        return OZM_HS_NOT_POSSIBLE;
    return DeviceExport(deviceId, ExportLocks{},
                        [&](CDeviceCall& call) { return DevInquireEx(&call.Device(), type, record); });
}
