// The driver in user space: an I/O manager and Plug and Play manager in miniature. It loads the driver
// (DriverEntry with the service key), adds the device on top of the simulated boot device's stack, sends
// the start request and the other Plug and Play, power and control requests, and unloads it.
#pragma once
#include "kernel_environment.h"
#include "lower_stack.h"
#include "tkrusbld.h"

#include <memory>
#include <string>

namespace tkr::host {

inline constexpr char kServicesKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Services";
inline constexpr char kServiceKey[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TkrUsbLoader";
inline constexpr char kParametersKey[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TkrUsbLoader\\Parameters";
inline constexpr char kSiblingKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TkrUsbOzm";
inline constexpr char kSiblingParametersKey[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TkrUsbOzm\\Parameters";

class DriverHost {
public:
    DriverHost(um::KernelEnvironment& env, ozm::sim::usbboot::BootDevice& device);
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    NtStatus driverEntry(const std::string& registryPath = kServiceKey);
    NtStatus addDevice();
    NtStatus start();
    NtStatus remove();
    NtStatus queryCapabilities(uint16_t version, uint32_t* flags);
    NtStatus sendPnp(uint8_t minor);
    NtStatus sendPower();
    NtStatus sendMajor(uint8_t major);
    void unload();

    DRIVER_OBJECT* driver() { return &m_driver; }
    DEVICE_OBJECT* device() const { return m_fdo; }
    DEVICE_EXTENSION* extension() const {
        return m_fdo ? static_cast<DEVICE_EXTENSION*>(m_fdo->DeviceExtension) : nullptr;
    }
    LowerStack& lower() { return *m_lower; }

    // Sends one request to the top of the stack and waits for its completion, whichever thread completes it.
    NtStatus send(uint8_t major, uint8_t minor, DEVICE_CAPABILITIES* caps = nullptr);

private:
    static NtStatus invalidDeviceRequest(DEVICE_OBJECT* device, IRP* irp);

    um::KernelEnvironment& m_env;
    std::unique_ptr<LowerStack> m_lower;
    DRIVER_OBJECT m_driver{};
    DEVICE_OBJECT* m_fdo = nullptr;
    bool m_loaded = false;
    std::u16string m_registryPath;
};

// The text of an event-log record as the event viewer shows it (insertion strings from %2 on).
std::string formatEvent(const um::EventRecord& record, uint16_t language = 0x0409);

} // namespace tkr::host
