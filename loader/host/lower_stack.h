// The device stack below the driver in user space: a bus driver's physical device object that answers
// Plug and Play, power and system-control requests as scripted, and carries USB request blocks to the
// simulated boot device. Any answer may come back pending and be completed from another thread.
#pragma once
#include "kernel_environment.h"
#include "usbboot/boot_device.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tkr::host {

struct LowerAnswer {
    NtStatus status = STATUS_SUCCESS;
    bool pending = false; // answer STATUS_PENDING and complete from another thread
};

class LowerStack {
public:
    explicit LowerStack(ozm::sim::usbboot::BootDevice* device);
    ~LowerStack();
    LowerStack(const LowerStack&) = delete;
    LowerStack& operator=(const LowerStack&) = delete;

    DEVICE_OBJECT* pdo() const { return m_pdo; }

    // Scripting.
    void setPnpAnswer(uint8_t minor, LowerAnswer answer);
    void setUrbsPending(bool on) { m_urbsPending = on; }
    void setCapabilityFlags(uint32_t flags) { m_capabilityFlags = flags; }
    // While held, a power request stays inside this driver until released.
    void holdPower(bool on);
    void waitPowerEntered(int count);

    // Observation.
    std::vector<uint8_t> pnpMinors() const;
    int powerRequests() const;
    size_t urbCount() const;
    bool removed() const;

private:
    static NtStatus dispatch(DEVICE_OBJECT* device, IRP* irp);
    NtStatus handle(IRP* irp);
    void finish(IRP* irp, NtStatus status, bool pending, std::function<void()> work = {});

    ozm::sim::usbboot::BootDevice* m_device;
    DRIVER_OBJECT m_driver{};
    DEVICE_OBJECT* m_pdo = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<uint8_t, LowerAnswer> m_answers;
    bool m_urbsPending = false;
    uint32_t m_capabilityFlags = 0x10; // removable
    bool m_powerHeld = false;
    int m_powerEntered = 0;
    std::vector<uint8_t> m_minors;
    size_t m_urbs = 0;
    bool m_removed = false;
    std::vector<std::thread> m_threads;
};

} // namespace tkr::host
