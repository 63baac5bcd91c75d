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
    // How a device export takes its locks (declared per export, carried out by EnterDevice): the lookup
    // takes the list lock and lock 0 in the library's mode (no device lock is waited for under the list
    // lock), then the export works under lock 0, or under lock 1 alone.
    enum class WorkLock { Lock0, Lock1 };
    struct DeviceExport {
        WorkLock work;
    };
    // Control and inquiry: work under lock 0. Row load, clear and reset: lock 1 in mode, then lock 1 alone.
    static constexpr DeviceExport kControlExport{WorkLock::Lock0};
    static constexpr DeviceExport kInquireExport{WorkLock::Lock0};
    static constexpr DeviceExport kTransferExport{WorkLock::Lock1};

    int32_t EnterDevice(const DeviceExport& how, int deviceId, DevicePtr& device);
    // Looks the device up, holds the work lock while `work` runs (a device that does not answer gives
    // OZM_ERR_DISCONNECTED under lock 0), and answers every exception with a documented code.
    template <class Work> int32_t DeviceCall(const DeviceExport& how, int deviceId, Work&& work);
    int32_t DevAllocLocked(int serialNumber, int* deviceId);
    int32_t BringUp(COzmDeviceBasicAPI& device);

    std::string m_module;
    CDllSettings m_settings;
    DeviceList m_list;
    bool m_bVersionRead = false;
};

} // namespace ozm::basic
