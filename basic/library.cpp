#include "library.h"

#include <cstring>
#include <new>

#include <ozm/platform/clock.h>
#include <ozm/platform/resources.h>

#include "module_version.h"

namespace pf = ozm::platform;

namespace ozm::basic {

namespace {

constexpr uint32_t kStatusBusy = 1u << 20;
constexpr int kStatusPolls = 26;
constexpr uint32_t kStatusPollPauseMs = 11;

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

} // namespace

Library::Library(std::string module, int64_t seedTime)
    : m_module(std::move(module)), m_list(seedTime < 0 ? pf::time64() : seedTime) {}

Library::~Library() = default;

bool Library::ReadOwnVersion() {
    if (m_bVersionRead)
        return true;
    ozm::v42::ModuleImage image;
    image.versionResource = pf::findResource(m_module, pf::kRtVersion, ozm::v42::kVersionResourceId);
    image.image = pf::findResource(m_module, pf::kRtRcData, 1);
    image.layout = ozm::v42::ImageLayout::File;
    uint16_t v[4];
    if (!ozm::v42::ReadModuleVersion(image, v[0], v[1], v[2], v[3]))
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

// ---- Library exports
// -------------------------------------------------------------------------------------------

int32_t Library::DllControl(int controlType, int* value) {
    if (controlType != 0)
        return OZM_ERR_INVALID_ARGUMENT;
    if (!value)
        return OZM_ERR_MEMORY_ACCESS;
    const int mode = *value;
    if (mode != kLockTry && mode != kLockWait)
        return OZM_ERR_INVALID_ARGUMENT;
    if (!m_settings.LockSettings())
        return OZM_ERR_BUSY;
    m_settings.SetLockMode(mode);
    m_list.SetMode(mode);
    m_settings.UnlockSettings();
    return OZM_OK;
}

int32_t Library::DllInquire(int inquireType, void* out) {
    if (inquireType != 0 && inquireType != 1)
        return OZM_ERR_INVALID_ARGUMENT;
    if (!out)
        return OZM_ERR_MEMORY_ACCESS;
    if (inquireType == 0) {
        const int32_t mode = m_settings.GetLockMode();
        std::memcpy(out, &mode, sizeof mode);
        return OZM_OK;
    }
    ReadOwnVersion(); // the resources may have registered after attach
    std::memcpy(out, m_settings.m_wVersion, sizeof m_settings.m_wVersion);
    return OZM_OK;
}

int32_t Library::DllGetResultText(int code, int* length, char* buffer) {
    const char* text = ResultText(code);
    if (!text)
        return OZM_ERR_INVALID_ARGUMENT;
    if (!length)
        return OZM_ERR_MEMORY_ACCESS;
    const int given = *length;
    if (given < 0)
        return OZM_ERR_INVALID_ARGUMENT;
    const int needed = static_cast<int>(std::strlen(text)) + 1;
    if (given == 0) {
        *length = needed;
        return OZM_OK_TRUNCATED;
    }
    if (!buffer) {
        *length = needed;
        return OZM_ERR_MEMORY_ACCESS;
    }
    if (given >= needed) {
        std::memcpy(buffer, text, static_cast<size_t>(needed));
        *length = needed;
        return OZM_OK;
    }
    std::memcpy(buffer, text, static_cast<size_t>(given - 1));
    buffer[given - 1] = '\0';
    *length = needed;
    return OZM_OK_TRUNCATED;
}

// ---- Allocation and release
// ----------------------------------------------------------------------------------------

int32_t Library::DevAlloc(int serialNumber, int* deviceId) {
    if (!deviceId)
        return OZM_ERR_MEMORY_ACCESS; // refused before any board is touched
    try {
        return NormalizeResult(DevAllocLocked(serialNumber, deviceId));
    } catch (const std::bad_alloc&) {
        return OZM_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return OZM_ERR_MEMORY_ACCESS;
    }
}

int32_t Library::BringUp(COzmDeviceBasicAPI& device) {
    int64_t stamp = OzmConfig::kNoStamp;
    if (!m_settings.LockSettings())
        return OZM_ERR_BUSY;
    const bool haveStamp = m_settings.GetConfigwareInfo(
        m_module, kBoardResourceTable, COzmDeviceBasicAPI::GetSupportedBoardVersion(), stamp,
        device.GetDecoder(), OzmConfig::CONFIG_LOAD_MODE_ALLOC);
    m_settings.UnlockSettings();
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
    DevicePtr device;
    try {
        device = std::make_shared<COzmDeviceBasicAPI>();
        device->SetImageDecoder(OzmConfig::MakeImageDecoder(), OzmConfig::CONFIG_LOAD_MODE_ALLOC);
    } catch (const std::bad_alloc&) {
        return OZM_ERR_OUT_OF_MEMORY;
    }
    int32_t id = 0;
    int32_t r = m_list.AllocateBoard(device, serialNumber, id);
    if (r != OZM_OK)
        return r;
    device->Lock(Mode(), 0); // new: nothing else holds it
    listGuard.Dismiss();
    m_list.UnlockList();

    r = BringUp(*device);
    // The device is still unpublished, so no other thread can reach it: its lock 0 goes before the list
    // lock is taken again, which keeps the order list, then device, everywhere.
    device->Unlock(0);
    m_list.LockListWaiting();
    if (r == OZM_OK)
        m_list.Publish(id);
    else
        m_list.Remove(id);
    m_list.UnlockList();
    if (r == OZM_OK)
        *deviceId = id;
    return r;
}

int32_t Library::DevFree(int deviceId) {
    try {
        m_list.LockListWaiting();
        CScopeRelease listGuard(m_list.ListLock());
        DevicePtr device;
        const int32_t r = m_list.Find(deviceId, true, device);
        if (r != OZM_OK)
            return NormalizeResult(r);
        if (!device->Lock(kLockTry, 1)) {
            device->Unlock(0);
            return OZM_ERR_BUSY;
        }
        device->SetRunState(false);
        device->SetRunState(true);
        device->SetControlPulseBits(true, false, true);
        device->Deactivate();
        device->Unlock(1);
        device->Unlock(0);
        m_list.Remove(deviceId);
        return OZM_OK;
    } catch (...) {
        return OZM_ERR_MEMORY_ACCESS;
    }
}

// ---- Control and inquiry
// ---------------------------------------------------------------------------------------------

int32_t Library::DevControl(int deviceId, int controlType, int* value) {
    try {
        if (!value)
            return OZM_ERR_MEMORY_ACCESS;
        int v = *value;
        switch (controlType) {
        case 0:
            if (static_cast<unsigned>(v) >= 2)
                return OZM_ERR_INVALID_ARGUMENT;
            break;
        case 5:
            if (v == 1) {
                v = 4;
                *value = 4;
            }
            if (v < 3 || v > 7)
                return OZM_ERR_INVALID_ARGUMENT;
            break;
        case 9:
            if (static_cast<unsigned>(v) > 15)
                return OZM_ERR_INVALID_ARGUMENT;
            break;
        case 10:
            if ((v & 0xFF) >= 64 || ((v >> 16) & 0xFF) != 0)
                return OZM_ERR_INVALID_ARGUMENT;
            break;
        default:
            return OZM_ERR_INVALID_ARGUMENT;
        }
        if (!m_list.LockList())
            return OZM_ERR_BUSY;
        DevicePtr device;
        int32_t r = m_list.Find(deviceId, true, device);
        m_list.UnlockList();
        if (r != OZM_OK)
            return NormalizeResult(r);
        DeviceLockGuard lock0(*device, 0);
        if (!device->IsConnected())
            return OZM_ERR_DISCONNECTED;
        return NormalizeResult(ControlDevice(*device, controlType, v));
    } catch (...) {
        return OZM_ERR_MEMORY_ACCESS;
    }
}

int32_t Library::ControlDevice(COzmDeviceBasicAPI& device, int controlType, int v) {
    switch (controlType) {
    case 0:
        return v ? device.Halt() : device.Resume();
    case 5: {
        // The DMD type frees the tables a transfer reads: wait for lock 1 too (order list, 0, 1).
        device.LockWaiting(1);
        DeviceLockGuard lock1(device, 1);
        int32_t r = device.SetDmdType(v);
        if (r == OZM_OK)
            r = device.SendZeroCommand();
        return r;
    }
    case 9: {
        int32_t r;
        if (v & 4) {
            r = device.SetControlPulseBits(true, false, true);
            device.ClearControlPulseBitsInImage();
        } else {
            r = device.ReadStatus();
            if (r == OZM_OK && bit(device.GetStatusImage(), 18)) {
                r = device.SetControlPulseBits(false, true, true);
                device.ClearControlPulseBitsInImage();
            }
        }
        if (r == OZM_OK)
            r = device.SetControlFlags((v & 8) != 0, (v & 1) != 0, (v & 2) != 0);
        if (r == OZM_OK)
            r = device.SendZeroCommand();
        return r;
    }
    case 10: {
        const uint32_t b0 = static_cast<uint32_t>(v) & 0xFF;
        const uint32_t b1 = (static_cast<uint32_t>(v) >> 8) & 0xFF;
        return device.SetConfigFlags((b0 >> 4) & 3, b1, b0 & 1, (b0 >> 1) & 1, !((b0 >> 3) & 1),
                                     (b0 >> 2) & 1);
    }
    default:
        return OZM_ERR_INVALID_ARGUMENT;
    }
}

int32_t Library::DevInquire(int deviceId, int inquireType, void* out) {
    try {
        if (inquireType < 0 || inquireType > 10)
            return OZM_ERR_INVALID_ARGUMENT;
        if (!out)
            return OZM_ERR_MEMORY_ACCESS;
        DevicePtr device;
        const int32_t r = m_list.Find(deviceId, true, device);
        if (r != OZM_OK)
            return NormalizeResult(r);
        DeviceLockGuard lock0(*device, 0);
        if (!device->IsConnected())
            return OZM_ERR_DISCONNECTED;
        return NormalizeResult(InquireDevice(*device, inquireType, out));
    } catch (...) {
        return OZM_ERR_MEMORY_ACCESS;
    }
}

int32_t Library::InquireDevice(COzmDeviceBasicAPI& device, int inquireType, void* out) {
    auto putInt = [out](int32_t value) {
        std::memcpy(out, &value, sizeof value);
        return OZM_OK;
    };
    switch (inquireType) {
    case 0:
        return putInt(device.IsHalted() ? 1 : 0);
    case 1: {
        uint16_t version[4];
        if (!device.Usb().QueryDriverVersion(version))
            return OZM_ERR_GENERIC; // the driver file lookup has no form on this platform
        std::memcpy(out, version, sizeof version);
        return OZM_OK;
    }
    case 2:
    case 3: {
        uint16_t date[3];
        const int32_t r = inquireType == 2 ? device.ReadFirmwareDate(date[0], date[1], date[2])
                                           : device.ReadConfigwareDate(date[0], date[1], date[2]);
        if (r == OZM_OK)
            std::memcpy(out, date, sizeof date);
        return r;
    }
    case 4:
        return putInt(device.GetSerialNumber());
    case 5:
        return putInt(device.GetDmdType());
    case 6:
        return putInt(device.GetBoardVersion());
    case 7:
        return putInt(static_cast<int32_t>((device.GetStatusImage() >> 12) & 7));
    default:
        break;
    }
    const int32_t r = device.ReadStatus();
    if (r != OZM_OK)
        return r;
    const uint32_t status = device.GetStatusImage();
    if (inquireType == 8)
        return putInt(static_cast<int32_t>(status & 0xFF));
    if (inquireType == 9) {
        const uint32_t control = device.GetControlImage();
        return putInt(static_cast<int32_t>(bit(control, 22) | (bit(control, 20) << 1) |
                                           (bit(status, 18) << 2) | (bit(control, 21) << 3)));
    }
    const uint32_t config = device.GetConfigImage();
    uint8_t bytes[3];
    bytes[0] = static_cast<uint8_t>(((config >> 11) & 7) | (uint32_t(!bit(config, 14)) << 3) |
                                    (((config >> 15) & 3) << 4));
    bytes[1] = static_cast<uint8_t>((status >> 23) & 0xFF);
    bytes[2] = static_cast<uint8_t>(bit(status, 31) | (bit(status, 21) << 1) | (bit(status, 22) << 2));
    std::memcpy(out, bytes, sizeof bytes); // byte 3 of the caller's value stays as it was
    return OZM_OK;
}

// ---- Transfers
// -------------------------------------------------------------------------------------------------------

int32_t Library::AcquireTransfer(int deviceId, DevicePtr& device) {
    if (!m_list.LockList())
        return OZM_ERR_BUSY;
    const int32_t r = m_list.Find(deviceId, true, device);
    if (r != OZM_OK) {
        m_list.UnlockList();
        return r;
    }
    if (device->Lock(kLockTry, 1)) {
        device->Unlock(0);
        m_list.UnlockList();
        return OZM_OK;
    }
    device->Unlock(0);
    m_list.UnlockList();
    if (Mode() == kLockTry)
        return OZM_ERR_BUSY;
    // Wait for the running transfer with neither the list nor lock 0 held, so that every other call
    // (a Halt that would end that transfer among them) goes on; the pinned device stays alive.
    device->Lock(kLockWait, 1);
    if (device->IsRemoved()) {
        device->Unlock(1);
        return OZM_ERR_INVALID_HANDLE;
    }
    return OZM_OK;
}

int32_t Library::DevLoadRows(int deviceId, const unsigned char* data, int firstRow, int lastRow) {
    DevicePtr device;
    try {
        int32_t r = AcquireTransfer(deviceId, device);
        if (r != OZM_OK)
            return NormalizeResult(r);
        DeviceLockGuard lock1(*device, 1);
        r = data ? device->LoadRows(data, firstRow, lastRow) : OZM_ERR_MEMORY_ACCESS;
        if (r == OZM_ERR_MEMORY_ACCESS || r == OZM_ERR_OUT_OF_MEMORY) {
            device->SetRunState(false);
            pf::sleepMs(20);
            device->SetRunState(true);
        }
        return NormalizeResult(r);
    } catch (...) {
        return OZM_ERR_MEMORY_ACCESS;
    }
}

int32_t Library::DevClear(int deviceId, int firstBlock, int lastBlock) {
    DevicePtr device;
    int32_t r = AcquireTransfer(deviceId, device);
    if (r != OZM_OK)
        return NormalizeResult(r);
    DeviceLockGuard lock1(*device, 1);
    if (device->GetBlocks() == 15) {
        if (firstBlock >= 15)
            return lastBlock >= 15 ? OZM_OK : OZM_ERR_INVALID_ARGUMENT;
        if (lastBlock > 14)
            lastBlock = 14;
    }
    return NormalizeResult(
        device->ClearBlocks(static_cast<uint32_t>(firstBlock), static_cast<uint32_t>(lastBlock)));
}

int32_t Library::DevReset(int deviceId, int resetMode, int value) {
    if (resetMode != 0 && resetMode != 1 && resetMode != 2 && resetMode != 4)
        return OZM_ERR_INVALID_ARGUMENT;
    DevicePtr device;
    int32_t r = AcquireTransfer(deviceId, device);
    if (r != OZM_OK)
        return NormalizeResult(r);
    DeviceLockGuard lock1(*device, 1);
    const bool quadResets = bit(device->GetControlImage(), 21);
    switch (resetMode) {
    case 0:
        if (device->GetBlocks() == 15 && value == 15)
            return OZM_OK;
        r = device->SendResetCommand(0, static_cast<uint32_t>(value));
        break;
    case 1:
        r = quadResets ? OZM_ERR_INVALID_ARGUMENT : device->SendResetCommand(1, static_cast<uint32_t>(value));
        break;
    case 2:
        if (!quadResets || static_cast<uint32_t>(value) > 3)
            r = OZM_ERR_INVALID_ARGUMENT;
        else
            r = device->SendResetCommand(1, static_cast<uint32_t>(value) * 2);
        break;
    default:
        r = device->SendResetCommand(4, 0);
        break;
    }
    return NormalizeResult(r);
}

} // namespace ozm::basic
