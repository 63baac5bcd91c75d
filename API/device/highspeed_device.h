// COzmDeviceHighspeedAPI: the device object behind a device id of the high-speed library. On top of the
// sequence control unit it keeps the device's sequences, LED drivers, the boot EEPROM's user area, the
// board temperature sensor, the SDRAM manager of the sequence data, the two DMD schedulers, the formatter
// pipeline, the sequencer hold state and one extension per queue entry that numbers the entries for
// callers.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "device/dmd_scheduler.h"
#include "device/memory_manager.h"
#include "device/sequence.h"
#include "device/sequence_control_unit.h"
#include "formatter/pipeline_runner.h"
#include "transport/i2c_access.h"
#include "transport/led_driver.h"

namespace ozm::v42 {

inline constexpr int32_t ENTRY_ID_STEP = 32;

// What the device hangs on queue entry i: the id callers see and two values of the queued words.
class COzmLoopExtension : public COzmLoop::COpaque {
public:
    int32_t m_nEntryId = -1;
    int32_t m_nSequenceId = 0;
    uint32_t m_nPictureTime = 0; // word 3 bits 7-30, less 1
    uint32_t m_nStepCount = 0;   // word 0 bits 0-25, plus 1
};

// Bits 18-25 of the register-22 image from a value a: v = ceil(a / 128), the least exponent i (0-7) with
// v <= 32 * 8^i, mantissa m = ceil(v / 8^i) - 1; bits 18-20 = i, 21-25 = m. False (word unchanged) for 0 and
// for values too large.
bool EncodeDividerField(uint64_t& word, int64_t a);

// The scheduler inputs of a DMD format with an SDRAM timing record.
CDmdGeometry MakeDmdGeometry(const CDmdFormatDescriptor& format, const SdramTimingRecord& timing);

// Indexes of the device's projection settings.
enum EProjectionSetting : uint32_t {
    kProjMode = 0, // the projection mode
    kProjFlagA = 1,
    kProjFlagB = 2,
    kProjBplutCount = 3, // entries of the BPLUT range last written
    kProjBplutFirst = 4, // first entry of that range
    kProjBplutSize = 5,
    kProjQueueMode = 6, // 0: default queue mode (a start replaces), 1: queue mode
    kProjWaitMode = 7,  // 1: a wait ends without the board's done bit
    kProjectionSettings = 8,
};

class COzmDeviceHighspeedAPI : public COzmDeviceSequenceControlUnit {
public:
    COzmDeviceHighspeedAPI();
    ~COzmDeviceHighspeedAPI() override;

    // Device chain.
    uint32_t CheckErrors() override;
    uint32_t Halt() override;
    bool AcceptBoard() override;
    uint32_t InitRegisters() override;
    int32_t Deactivate(int32_t reason) override;
    int32_t GetLockCount() override { return 5; }
    uint32_t EnqueueSequence(COzmSequence* sequence, uint32_t* slot) override;
    uint32_t ClearQueue() override;

    void AdvanceEntryIdBase();
    uint32_t SetupGlobalScheduler();
    uint32_t SetupAreaScheduler(uint32_t packed);
    uint32_t HoldSequencer(bool hold);
    uint32_t WriteUnitControlFlag(int32_t v);
    uint32_t WritePercentField(uint32_t p);
    uint32_t GetProjectionState(int32_t* state);
    uint32_t LargestFreePictures() const;

    // LEDs (ids 1-255).
    bool AllocLed(std::unique_ptr<transport::CKbfLedDriver> driver, int32_t* id);
    void FreeLed(int32_t id);
    transport::CKbfLedDriver* FindLed(int32_t id);
    bool CheckLedAddress(int32_t address) const;
    void ResetLedDrivers();
    void DeleteLedDrivers();

    COzmLoopExtension& Extension(uint32_t slot) { return m_Extensions[slot % QUEUE_ENTRIES]; }
    int32_t GetEntryIdBase() const { return m_nEntryIdBase; }
    int32_t GetLastEntryId() const { return m_nLastEntryId; }
    bool IsSequencerRunning() const { return m_bSequencerRunning != 0; }
    CDmdSchedulerGlobal* GetGlobalScheduler() { return m_pGlobalScheduler.get(); }
    CDmdSchedulerAOI* GetAreaScheduler() { return m_pAreaScheduler.get(); }
    CMemoryManager& GetSdramManager() { return *m_pSdramManager; }
    transport::CI2cInterface* GetI2c() { return &m_I2c; }
    transport::CBoardTempSensor& GetTempSensor() { return m_TempSensor; }
    transport::CI2cBootEepromFx2& GetUserEeprom() { return m_UserEeprom; }

    int32_t m_nInputPolarity = 0; // the device control of the input polarity, as set
    int32_t m_ProjectionSettings[kProjectionSettings] = {0, 0, 0, 3840, 0, 3840, 0, 0};
    int32_t m_nUnitMode = 0;
    int32_t m_bSequenceAllocated = 0;
    int32_t m_nAreaValue = 0;
    std::map<int32_t, std::unique_ptr<COzmSequenceExt>> m_Sequences;
    int32_t m_nLastSequenceId = 0;
    // The formatter pipeline, made by the first upload.
    std::unique_ptr<formatter::CPipeline> m_pPipeline;

protected:
    int32_t m_nEntryIdBase = ENTRY_ID_STEP;
    int32_t m_nLastEntryId = -1;
    COzmLoopExtension m_Extensions[QUEUE_ENTRIES];
    int32_t m_bSequencerRunning = 0;
    transport::CI2cInterfaceMapper<transport::COzmConnectionBridge> m_I2c;
    transport::CI2cBootEepromFx2 m_UserEeprom{&m_I2c};
    std::unique_ptr<CDmdSchedulerGlobal> m_pGlobalScheduler;
    std::unique_ptr<CDmdSchedulerAOI> m_pAreaScheduler;
    std::unique_ptr<CMemoryManager> m_pSdramManager;
    std::map<int32_t, std::unique_ptr<transport::CKbfLedDriver>> m_Leds;
    transport::CBoardTempSensor m_TempSensor;
};

} // namespace ozm::v42
