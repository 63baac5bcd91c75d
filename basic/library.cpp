#include "library.h"

#include <cstring>
#include <new>

#include <ozm/platform/caller_memory.h>
#include <ozm/platform/clock.h>
#include <ozm/platform/resources.h>

#include "transport/driver_file_version.h"
#include "transport/module_version.h"

namespace pf = ozm::platform;

namespace ozm::basic {

namespace {

constexpr uint32_t kStatusBusy = 1u << 20;

// The driver file's version through the narrow setup functions; a 32-bit build switches file-system
// redirection off while it loads the file, so that it reads the 64-bit system's driver.
const ozm::transport::DriverFileVersionSearch kDriverFileSearch = {{true, {}}, sizeof(void*) == 4};
constexpr int kStatusPolls = 26;
constexpr uint32_t kStatusPollPauseMs = 11;
constexpr uint32_t kRunStateRestartMs = 20;

// Bits of the register word images that the exports read and set.
constexpr unsigned kControlFlag0 = 22;       // OZM_DEVCTL_CONTROL_FLAGS bit 0
constexpr unsigned kControlFlag1 = 20;       // OZM_DEVCTL_CONTROL_FLAGS bit 1
constexpr unsigned kControlQuadResets = 21;  // OZM_DEVCTL_CONTROL_FLAGS bit 3: quad instead of pair resets
constexpr unsigned kStatusPulsePending = 18; // answered by a pulse of control bit 19

// Codes of OzmbDevControl, OzmbDevInquire and OzmbDevReset.
enum DevControlType : int { kCtlHalt = 0, kCtlDmdType = 5, kCtlControlFlags = 9, kCtlConfigFlags = 10 };
enum DevInquireType : int {
    kInqHalted = 0,
    kInqDriverVersion = 1,
    kInqFirmwareDate = 2,
    kInqConfigwareDate = 3,
    kInqSerialNumber = 4,
    kInqDmdType = 5,
    kInqBoardVersion = 6,
    kInqStatusField = 7,
    kInqStatusByte = 8,
    kInqControlFlags = 9,
    kInqConfigFlags = 10,
};
enum ResetMode : int { kResetSingle = 0, kResetPair = 1, kResetQuad = 2, kResetGlobal = 4 };
enum DllType : int { kDllLockMode = 0, kDllVersion = 1 };

bool bit(uint32_t word, unsigned n) {
    return (word >> n) & 1;
}

// Leaves a device lock on scope exit unless dismissed.
class DeviceLockGuard {
public:
    DeviceLockGuard(COzmDevice& device, int index) : m_device(&device), m_index(index) {}
    ~DeviceLockGuard() {
        if (m_device)
            m_device->Unlock(m_index);
    }
    void Dismiss() { m_device = nullptr; }
    DeviceLockGuard(const DeviceLockGuard&) = delete;
    DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;

private:
    COzmDevice* m_device;
    int m_index;
};

// The result of the exception being handled: allocation failure is out of memory; anything else is a fault
// inside the work, answered as the memory-access code.
int32_t CaughtResult() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return OZM_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return OZM_ERR_MEMORY_ACCESS;
    }
}

// The frame's outer layer: no exception crosses the interface, and every result passes the normaliser (the
// library-wide exports only produce codes of the table, which it leaves as they are).
template <class Body> int32_t Guarded(Body&& body) noexcept {
    try {
        return NormalizeResult(body());
    } catch (...) {
        return CaughtResult();
    }
}

// ---- Control and inquiry types: checks before the lookup, then the work under lock 0

struct ControlDescriptor {
    int type;
    // Checks the caller's value before the device is looked up; may replace it (written back).
    bool (*accept)(int& value);
    // The work under lock 0; `mode` is the lock mode of the call.
    int32_t (*apply)(COzmDeviceBasicAPI& device, int value, int32_t mode);
};

int32_t ApplyHalt(COzmDeviceBasicAPI& device, int value, int32_t) {
    return value ? device.Halt() : device.Resume();
}

int32_t ApplyDmdType(COzmDeviceBasicAPI& device, int value, int32_t mode) {
    // The DMD type frees the tables a transfer reads: lock 1 too (order list, 0, 1), in the call's mode, so
    // that in try mode a running transfer refuses the change at once.
    if (!device.Lock(mode, 1))
        return OZM_ERR_BUSY;
    DeviceLockGuard lock1(device, 1);
    int32_t r = device.SetDmdType(value);
    if (r == OZM_OK)
        r = device.SendZeroCommand();
    return r;
}

int32_t ApplyControlFlags(COzmDeviceBasicAPI& device, int value, int32_t) {
    int32_t r;
    if (value & 4) {
        r = device.SetControlPulseBits(true, false, true);
        device.ClearControlPulseBitsInImage();
    } else {
        r = device.ReadStatus();
        if (r == OZM_OK && bit(device.GetStatusImage(), kStatusPulsePending)) {
            r = device.SetControlPulseBits(false, true, true);
            device.ClearControlPulseBitsInImage();
        }
    }
    if (r == OZM_OK)
        r = device.SetControlFlags((value & 8) != 0, (value & 1) != 0, (value & 2) != 0);
    if (r == OZM_OK)
        r = device.SendZeroCommand();
    return r;
}

int32_t ApplyConfigFlags(COzmDeviceBasicAPI& device, int value, int32_t) {
    // Byte 3 of the value plays no part.
    const uint32_t b0 = static_cast<uint32_t>(value) & 0xFF;
    const uint32_t b1 = (static_cast<uint32_t>(value) >> 8) & 0xFF;
    return device.SetConfigFlags((b0 >> 4) & 3, b1, b0 & 1, (b0 >> 1) & 1, !((b0 >> 3) & 1), (b0 >> 2) & 1);
}

constexpr ControlDescriptor kControlTypes[] = {
    {kCtlHalt, [](int& v) { return static_cast<unsigned>(v) < 2; }, ApplyHalt},
    {kCtlDmdType,
     [](int& v) {
         if (v == 1)
             v = 4; // the earlier code of the 0.7" XGA array
         return v >= 3 && v <= 7;
     },
     ApplyDmdType},
    {kCtlControlFlags, [](int& v) { return static_cast<unsigned>(v) <= 15; }, ApplyControlFlags},
    {kCtlConfigFlags, [](int& v) { return (v & 0xFF) < 64 && ((v >> 16) & 0xFF) == 0; }, ApplyConfigFlags},
};

const ControlDescriptor* FindControl(int type) {
    for (const auto& d : kControlTypes)
        if (d.type == type)
            return &d;
    return nullptr;
}

// An inquiry's answer, made in our own memory and then written to the caller's in one guarded copy.
struct Answer {
    uint8_t bytes[8];
    size_t size = 0;
    int32_t Put(const void* p, size_t n) {
        std::memcpy(bytes, p, n);
        size = n;
        return OZM_OK;
    }
};

int32_t PutInt(Answer& out, int32_t value) {
    return out.Put(&value, sizeof value);
}

struct InquireDescriptor {
    int type;
    bool freshStatus; // a status read first; its failure is the result, nothing written
    int32_t (*read)(COzmDeviceBasicAPI& device, Answer& out);
};

int32_t ReadDate(int32_t result, const uint16_t (&date)[3], Answer& out) {
    return result == OZM_OK ? out.Put(date, sizeof date) : result;
}

constexpr InquireDescriptor kInquireTypes[] = {
    {kInqHalted, false, [](COzmDeviceBasicAPI& d, Answer& out) { return PutInt(out, d.IsHalted() ? 1 : 0); }},
    {kInqDriverVersion, false,
     [](COzmDeviceBasicAPI& d, Answer& out) {
         uint16_t version[4];
         if (!d.Usb().QueryDriverVersion(version) &&
             !ozm::transport::ReadDriverFileVersion(kDriverFileSearch, version))
             return OZM_ERR_GENERIC; // neither the driver nor its file tells the version
         return out.Put(version, sizeof version);
     }},
    {kInqFirmwareDate, false,
     [](COzmDeviceBasicAPI& d, Answer& out) {
         uint16_t date[3];
         return ReadDate(d.ReadFirmwareDate(date[0], date[1], date[2]), date, out);
     }},
    {kInqConfigwareDate, false,
     [](COzmDeviceBasicAPI& d, Answer& out) {
         uint16_t date[3];
         return ReadDate(d.ReadConfigwareDate(date[0], date[1], date[2]), date, out);
     }},
    {kInqSerialNumber, false,
     [](COzmDeviceBasicAPI& d, Answer& out) { return PutInt(out, d.GetSerialNumber()); }},
    {kInqDmdType, false, [](COzmDeviceBasicAPI& d, Answer& out) { return PutInt(out, d.GetDmdType()); }},
    {kInqBoardVersion, false,
     [](COzmDeviceBasicAPI& d, Answer& out) { return PutInt(out, d.GetBoardVersion()); }},
    {kInqStatusField, false,
     [](COzmDeviceBasicAPI& d, Answer& out) {
         return PutInt(out, static_cast<int32_t>((d.GetStatusImage() >> 12) & 7)); // as last read
     }},
    {kInqStatusByte, true,
     [](COzmDeviceBasicAPI& d, Answer& out) {
         return PutInt(out, static_cast<int32_t>(d.GetStatusImage() & 0xFF));
     }},
    {kInqControlFlags, true,
     [](COzmDeviceBasicAPI& d, Answer& out) {
         const uint32_t control = d.GetControlImage();
         return PutInt(out,
                       static_cast<int32_t>(bit(control, kControlFlag0) | (bit(control, kControlFlag1) << 1) |
                                            (bit(d.GetStatusImage(), kStatusPulsePending) << 2) |
                                            (bit(control, kControlQuadResets) << 3)));
     }},
    {kInqConfigFlags, true,
     [](COzmDeviceBasicAPI& d, Answer& out) {
         const uint32_t config = d.GetConfigImage();
         const uint32_t status = d.GetStatusImage();
         uint8_t bytes[3];
         bytes[0] = static_cast<uint8_t>(((config >> 11) & 7) | (uint32_t(!bit(config, 14)) << 3) |
                                         (((config >> 15) & 3) << 4));
         bytes[1] = static_cast<uint8_t>((status >> 23) & 0xFF);
         bytes[2] = static_cast<uint8_t>(bit(status, 31) | (bit(status, 21) << 1) | (bit(status, 22) << 2));
         return out.Put(bytes, sizeof bytes); // byte 3 of the caller's value stays as it was
     }},
};

const InquireDescriptor* FindInquire(int type) {
    for (const auto& d : kInquireTypes)
        if (d.type == type)
            return &d;
    return nullptr;
}

} // namespace

Library::Library(std::string module, int64_t seedTime)
    : m_module(std::move(module)), m_list(seedTime < 0 ? pf::time64() : seedTime) {}

Library::~Library() = default;

bool Library::ReadOwnVersion() {
    if (m_bVersionRead)
        return true;
    ozm::transport::ModuleImage image;
    image.versionResource = pf::findResource(m_module, pf::kRtVersion, ozm::transport::kVersionResourceId);
    image.image = pf::findResource(m_module, pf::kRtRcData, 1);
    image.layout = ozm::transport::ImageLayout::File;
    uint16_t v[4];
    if (!ozm::transport::ReadModuleVersion(image, v[0], v[1], v[2], v[3]))
        return false;
    std::memcpy(m_settings.m_wVersion, v, sizeof v);
    m_bVersionRead = true;
    return true;
}

void Library::Attach() {
    ReadOwnVersion();
    m_list.SetMode(m_settings.GetLockMode());
}

void Library::Detach(bool processEnding) {
    // While the process goes on other threads may still call in: take the list lock, but never wait for
    // it without bound. When it cannot be had the devices are left alone rather than freed under a user.
    if (!processEnding && !m_list.ListLock().EnterTimed(1000))
        return;
    m_list.ForEach(
        [](int32_t, COzmDeviceBasicAPI& device) { device.SetControlPulseBits(true, false, true); });
    m_list.FreeAll();
    if (!processEnding)
        m_list.UnlockList();
}

// ---- The device frame
// -----------------------------------------------------------------------------------------------

// The lookup of a device export: CDevList::Find with lock 0 (the list lock and lock 0 in the library's mode,
// lock 0 waited for outside the list lock), then the work lock. On OZM_OK the caller holds exactly the work
// lock (lock 0, or lock 1 alone) and no list lock.
int32_t Library::EnterDevice(const DeviceExport& how, int deviceId, DevicePtr& device) {
    const int32_t r = m_list.Find(deviceId, true, device);
    if (r != OZM_OK || how.work == WorkLock::Lock0)
        return r;
    const bool had = device->Lock(kLockTry, 1);
    device->Unlock(0);
    if (had)
        return OZM_OK;
    if (Mode() == kLockTry)
        return OZM_ERR_BUSY;
    // Wait for the running transfer with neither the list nor lock 0 held, so that every other call (a Halt
    // that would end that transfer among them) goes on; the device stays alive while it is held here.
    device->Lock(kLockWait, 1);
    if (device->IsRemoved()) {
        device->Unlock(1);
        return OZM_ERR_INVALID_HANDLE;
    }
    return OZM_OK;
}

template <class Work> int32_t Library::DeviceCall(const DeviceExport& how, int deviceId, Work&& work) {
    return Guarded([&] {
        DevicePtr device;
        const int32_t r = EnterDevice(how, deviceId, device);
        if (r != OZM_OK)
            return r;
        DeviceLockGuard held(*device, how.work == WorkLock::Lock0 ? 0 : 1);
        if (how.work == WorkLock::Lock0 && !device->IsConnected())
            return OZM_ERR_DISCONNECTED;
        return work(*device);
    });
}

// ---- Library exports
// -------------------------------------------------------------------------------------------

int32_t Library::DllControl(int controlType, int* value) {
    return Guarded([&] {
        if (controlType != kDllLockMode)
            return OZM_ERR_INVALID_ARGUMENT;
        int mode;
        if (!pf::ReadCaller(value, mode))
            return OZM_ERR_MEMORY_ACCESS;
        if (mode != kLockTry && mode != kLockWait)
            return OZM_ERR_INVALID_ARGUMENT;
        if (!m_settings.LockSettings())
            return OZM_ERR_BUSY;
        CScopeRelease settingsGuard(m_settings.SettingsLock());
        m_settings.SetLockMode(mode);
        m_list.SetMode(mode);
        return OZM_OK;
    });
}

int32_t Library::DllInquire(int inquireType, void* out) {
    return Guarded([&] {
        if (inquireType != kDllLockMode && inquireType != kDllVersion)
            return OZM_ERR_INVALID_ARGUMENT;
        bool written;
        if (inquireType == kDllLockMode) {
            written = pf::WriteCaller(static_cast<int32_t*>(out), m_settings.GetLockMode());
        } else {
            ReadOwnVersion(); // the resources may have registered after attach
            written = pf::WriteCallerMemory(out, m_settings.m_wVersion, sizeof m_settings.m_wVersion);
        }
        return written ? OZM_OK : OZM_ERR_MEMORY_ACCESS;
    });
}

int32_t Library::DllGetResultText(int code, int* length, char* buffer) {
    return Guarded([&] {
        const char* text = ResultText(code);
        if (!text)
            return OZM_ERR_INVALID_ARGUMENT;
        switch (pf::WriteCallerText(text, length, buffer)) {
        case pf::CallerText::Whole:
            return OZM_OK;
        case pf::CallerText::Truncated:
            return OZM_OK_TRUNCATED;
        case pf::CallerText::NegativeLength:
            return OZM_ERR_INVALID_ARGUMENT;
        default:
            return OZM_ERR_MEMORY_ACCESS;
        }
    });
}

// ---- Allocation and release
// ----------------------------------------------------------------------------------------

int32_t Library::DevAlloc(int serialNumber, int* deviceId) {
    return Guarded([&] { return DevAllocLocked(serialNumber, deviceId); });
}

int32_t Library::BringUp(COzmDeviceBasicAPI& device) {
    int64_t stamp = OzmConfig::kNoStamp;
    bool haveStamp;
    {
        if (!m_settings.LockSettings())
            return OZM_ERR_BUSY;
        CScopeRelease settingsGuard(m_settings.SettingsLock());
        haveStamp = m_settings.GetConfigwareInfo(m_module, kBoardResourceTable,
                                                 COzmDeviceBasicAPI::GetSupportedBoardVersion(), stamp,
                                                 device.GetDecoder(), OzmConfig::CONFIG_LOAD_MODE_ALLOC);
    }
    if (!haveStamp)
        return OZM_ERR_INIT_FAILED;
    int32_t r = device.ConfigureFpga(m_module, kBoardResourceTable, stamp);
    if (r != OZM_OK)
        return r;
    r = device.SetControlPulseBits(true, false, true);
    if (r != OZM_OK)
        return r;
    bool busy = true;
    for (int poll = 0; poll < kStatusPolls && busy; ++poll) {
        if (poll > 0)
            pf::sleepMs(kStatusPollPauseMs);
        r = device.ReadStatus();
        if (r != OZM_OK)
            return r;
        busy = (device.GetStatusImage() & kStatusBusy) != 0;
    }
    if (busy)
        return OZM_ERR_INIT_FAILED;
    const int32_t type = DmdTypeFromCode((device.GetStatusImage() >> 8) & 0xF);
    if (type == 0)
        return OZM_ERR_INIT_FAILED;
    return device.SetDmdType(type);
}

int32_t Library::DevAllocLocked(int serialNumber, int* deviceId) {
    if (!m_list.LockList())
        return OZM_ERR_BUSY;
    CScopeRelease listGuard(m_list.ListLock());
    if (serialNumber != 0) {
        DevicePtr held;
        const int32_t found = m_list.FindBySerial(serialNumber, held);
        if (found == OZM_ERR_BUSY)
            return OZM_ERR_BUSY;
        if (found == 0)
            return OZM_ERR_IN_USE;
    }
    // Allocation failures here leave nothing behind: the frame answers them as out of memory.
    auto device = std::make_shared<COzmDeviceBasicAPI>();
    device->SetImageDecoder(OzmConfig::MakeImageDecoder(), OzmConfig::CONFIG_LOAD_MODE_ALLOC);
    int32_t id = 0;
    int32_t r = m_list.AllocateBoard(device, serialNumber, id);
    if (r != OZM_OK)
        return r;
    // The device is listed: its lock 0 is taken before the list lock goes, so a lookup of the new id waits
    // for the bring-up (in try mode it answers busy).
    try {
        device->Lock(Mode(), 0); // new: nothing else holds it (its first use makes the locks)
    } catch (...) {
        m_list.Remove(id); // still under the list lock: the entry must not keep the board
        throw;
    }
    DeviceLockGuard lock0(*device, 0);
    listGuard.Dismiss();
    m_list.UnlockList();

    try {
        r = BringUp(*device);
    } catch (...) {
        r = CaughtResult();
    }
    // The id goes to the caller last; when it cannot be written, no one could ever free the device, so it
    // goes as a failed bring-up does.
    if (r == OZM_OK && !pf::WriteCaller(deviceId, id))
        r = OZM_ERR_MEMORY_ACCESS;
    if (r != OZM_OK) {
        // Out of the list under lock 0 still, so that a lookup waiting for lock 0 finds the device removed.
        // No thread waits for a device lock under the list lock, so taking it here cannot deadlock.
        m_list.LockListWaiting();
        CScopeRelease relock(m_list.ListLock());
        m_list.Remove(id);
    }
    return r;
}

int32_t Library::DevFree(int deviceId) {
    return Guarded([&] {
        // The list lock waited for whatever the mode; lock 0 in the mode, and waited for outside the list
        // lock.
        DevicePtr device;
        const int32_t r = m_list.Find(deviceId, true, device, kLockWait);
        if (r != OZM_OK)
            return r;
        DeviceLockGuard lock0(*device, 0);
        if (!device->Lock(kLockTry, 1)) // one attempt, whatever the mode
            return OZM_ERR_BUSY;
        DeviceLockGuard lock1(*device, 1);
        device->SetRunState(false);
        device->SetRunState(true);
        device->SetControlPulseBits(true, false, true);
        device->Deactivate();
        // Unlisted under the list lock, taken last and only for this: no thread waits for a device lock
        // under it. A lookup waiting for lock 0 meanwhile finds the device removed.
        m_list.LockListWaiting();
        CScopeRelease listGuard(m_list.ListLock());
        m_list.Remove(deviceId);
        return OZM_OK;
    });
}

// ---- Control and inquiry
// ---------------------------------------------------------------------------------------------

int32_t Library::DevControl(int deviceId, int controlType, int* value) {
    return Guarded([&] {
        const ControlDescriptor* type = FindControl(controlType);
        if (!type)
            return OZM_ERR_INVALID_ARGUMENT;
        // The type and the caller's value are checked before the device is looked up.
        int v;
        if (!pf::ReadCaller(value, v))
            return OZM_ERR_MEMORY_ACCESS;
        const int given = v;
        if (!type->accept(v))
            return OZM_ERR_INVALID_ARGUMENT;
        if (v != given && !pf::WriteCaller(value, v))
            return OZM_ERR_MEMORY_ACCESS;
        const int32_t mode = Mode();
        return DeviceCall(kControlExport, deviceId,
                          [&](COzmDeviceBasicAPI& device) { return type->apply(device, v, mode); });
    });
}

int32_t Library::DevInquire(int deviceId, int inquireType, void* out) {
    return Guarded([&] {
        const InquireDescriptor* type = FindInquire(inquireType);
        if (!type)
            return OZM_ERR_INVALID_ARGUMENT;
        // The answer goes to the caller's memory last, after the lookup and the work.
        return DeviceCall(kInquireExport, deviceId, [&](COzmDeviceBasicAPI& device) {
            int32_t r = type->freshStatus ? device.ReadStatus() : OZM_OK;
            Answer answer;
            if (r == OZM_OK)
                r = type->read(device, answer);
            if (r == OZM_OK && !pf::WriteCallerMemory(out, answer.bytes, answer.size))
                r = OZM_ERR_MEMORY_ACCESS;
            return r;
        });
    });
}

// ---- Transfers
// -------------------------------------------------------------------------------------------------------

int32_t Library::DevLoadRows(int deviceId, const unsigned char* data, int firstRow, int lastRow) {
    return DeviceCall(kTransferExport, deviceId, [&](COzmDeviceBasicAPI& device) {
        int32_t r;
        try {
            r = device.LoadRows(data, firstRow, lastRow); // probes the picture's pages before it sends
        } catch (...) {
            r = CaughtResult();
        }
        if (r == OZM_ERR_MEMORY_ACCESS || r == OZM_ERR_OUT_OF_MEMORY) {
            // Rows may have gone half-way: a stop and start of the run state flushes the board.
            device.SetRunState(false);
            pf::sleepMs(kRunStateRestartMs);
            device.SetRunState(true);
        }
        return r;
    });
}

int32_t Library::DevClear(int deviceId, int firstBlock, int lastBlock) {
    return DeviceCall(kTransferExport, deviceId, [&](COzmDeviceBasicAPI& device) {
        if (device.GetBlocks() == 15) {
            if (firstBlock >= 15)
                return lastBlock >= 15 ? OZM_OK : OZM_ERR_INVALID_ARGUMENT;
            if (lastBlock > 14)
                lastBlock = 14;
        }
        return device.ClearBlocks(static_cast<uint32_t>(firstBlock), static_cast<uint32_t>(lastBlock));
    });
}

int32_t Library::DevReset(int deviceId, int resetMode, int value) {
    if (resetMode != kResetSingle && resetMode != kResetPair && resetMode != kResetQuad &&
        resetMode != kResetGlobal)
        return OZM_ERR_INVALID_ARGUMENT;
    return DeviceCall(kTransferExport, deviceId, [&](COzmDeviceBasicAPI& device) {
        const bool quadResets = bit(device.GetControlImage(), kControlQuadResets);
        const auto v = static_cast<uint32_t>(value);
        switch (resetMode) {
        case kResetSingle:
            if (device.GetBlocks() == 15 && value == 15)
                return OZM_OK;
            return device.SendResetCommand(0, v);
        case kResetPair:
            return quadResets ? OZM_ERR_INVALID_ARGUMENT : device.SendResetCommand(1, v);
        case kResetQuad:
            // A quad is sent as the pair command of its first pair.
            return !quadResets || v > 3 ? OZM_ERR_INVALID_ARGUMENT : device.SendResetCommand(1, v * 2);
        default:
            return device.SendResetCommand(4, 0);
        }
    });
}

} // namespace ozm::basic
