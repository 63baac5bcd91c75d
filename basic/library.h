// Library: everything the basic library holds for a process (settings, device list, own version), with
// one member per exported function. The exports are a thin shim over one static instance; tests make
// their own instances so that each starts fresh.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "dev_list.h"
#include "dll_settings.h"
#include "ozm_device_basic.h"

namespace ozm::basic {

inline constexpr const char* kModuleName = "ozmV42basic";
inline constexpr uint32_t kBoardResourceTable = 101;

class Library {
public:
    using DeviceList = CDevList<COzmDeviceBasicAPI>;
    using DevicePtr = DeviceList::DevicePtr;

    // `module`: the name under which the library's resources are registered; `seedTime`: the id
    // generator's seed (the current time in the library).
    explicit Library(std::string module = kModuleName, int64_t seedTime = -1);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Entry point: attach reads the version and copies the lock mode into the list; detach pulses
    // control bit 18 on every device and frees them all (taking the list lock, with a bounded wait,
    // unless the process is ending).
    void Attach();
    void Detach(bool processEnding);

    int32_t DllControl(int controlType, int* value);
    int32_t DllInquire(int inquireType, void* out);
    int32_t DllGetResultText(int code, int* length, char* buffer);
    int32_t DevAlloc(int serialNumber, int* deviceId);
    int32_t DevFree(int deviceId);
    int32_t DevControl(int deviceId, int controlType, int* value);
    int32_t DevInquire(int deviceId, int inquireType, void* out);
    int32_t DevLoadRows(int deviceId, const unsigned char* data, int firstRow, int lastRow);
    int32_t DevClear(int deviceId, int firstBlock, int lastBlock);
    int32_t DevReset(int deviceId, int resetMode, int value);

    DeviceList& List() { return m_list; }
    CDllSettings& Settings() { return m_settings; }
    const std::string& Module() const { return m_module; }

private:
    int32_t Mode() const { return m_settings.GetLockMode(); }
    bool ReadOwnVersion();
    // Common start of the transfers: list lock, lookup with lock 0, lock 1; on OZM_OK the caller holds
    // lock 1 alone.
    int32_t AcquireTransfer(int deviceId, DevicePtr& device);
    int32_t DevAllocLocked(int serialNumber, int* deviceId);
    int32_t BringUp(COzmDeviceBasicAPI& device);
    int32_t ControlDevice(COzmDeviceBasicAPI& device, int controlType, int value);
    int32_t InquireDevice(COzmDeviceBasicAPI& device, int inquireType, void* out);

    std::string m_module;
    CDllSettings m_settings;
    DeviceList m_list;
    bool m_bVersionRead = false;
};

} // namespace ozm::basic
