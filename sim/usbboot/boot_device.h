// A USB controller that is still unconfigured: the boot ROM of an EZ-USB, FX2 or FX3 chip as seen on the
// default control pipe. It answers the get-descriptor request and the boot vendor requests, holds and
// releases its CPU, checks what it is asked to run and, when a firmware starts, leaves the bus after a
// re-enumeration delay on the shared clock and comes back as the run-time device.
//
// Written from the device's side: it knows nothing of the host driver's parsers or structures.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ozm::sim::usbboot {

// Status pairs as the USB stack reports them (system status and USB status).
namespace status {
inline constexpr uint32_t kNtSuccess = 0x00000000;
inline constexpr uint32_t kNtUnsuccessful = 0xC0000001;
inline constexpr uint32_t kUsbdSuccess = 0x00000000;
inline constexpr uint32_t kUsbdStall = 0xC0000004;
inline constexpr uint32_t kUsbdDevNotResponding = 0xC0000005;
inline constexpr uint32_t kUsbdXactError = 0xC0000011;
} // namespace status

enum class Family { None, EzUsb, Fx2, Fx3 };

// Boot product ids: 1 EZ-USB, 2 FX2, 3-5 FX3; anything else is a device that takes no download.
Family familyOfProductId(uint16_t productId);

struct Result {
    uint32_t ntStatus = status::kNtSuccess;
    uint32_t usbdStatus = status::kUsbdSuccess;
    uint32_t transferred = 0;
    bool ok() const { return ntStatus == status::kNtSuccess; }
};

struct Config {
    uint16_t vendorId = 0x7E5A;
    uint16_t productId = 2;
    uint16_t bcdDevice = 0x0400;
    uint16_t runtimeVendorId = 0x7E5A;
    // Run-time product id when the started image names none.
    uint16_t runtimeProductId = 0x8001;
    uint32_t reenumerationDelayMs = 50;
    // The shared clock in nanoseconds. Without one, time stands still at 0.
    std::function<uint64_t()> nowNs;
};

struct LoggedRequest {
    bool in = false;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data; // OUT: what the host sent; IN: what the device answered
    uint32_t ntStatus = 0;
    uint32_t usbdStatus = 0;
    uint32_t transferred = 0;
};

// The next `count` vendor requests that match fail with this pair. Filters are optional.
struct FailRule {
    uint32_t count = 1;
    std::optional<uint8_t> request;
    std::optional<uint32_t> addressFirst; // address range (EZ/FX2: wValue, FX3: wValue | wIndex << 16)
    std::optional<uint32_t> addressLast;
    uint32_t ntStatus = status::kNtUnsuccessful;
    uint32_t usbdStatus = status::kUsbdXactError;
    uint32_t transferred = 0; // bytes that went through before the failure
};

enum class FaultKind {
    Crash,                  // the CPU was started on something that is not a valid image
    WrittenUnderRunningCpu, // boot-ROM write into internal RAM while the CPU runs
};

struct FaultRecord {
    FaultKind kind;
    uint32_t address = 0;
    std::string detail;
};

struct Arrival {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint64_t atNs = 0;
};

// What the image marker says about a started image.
struct StartedImage {
    uint8_t role = 0; // 1 firmware, 2 loader
    uint8_t revision = 0;
    uint16_t runtimeProductId = 0;
    uint32_t address = 0; // where the marker was found
};

class BootDevice {
public:
    explicit BootDevice(Config config);

    Family family() const { return m_family; }
    const Config& config() const { return m_config; }

    // Host side: the default control pipe.
    Result getDescriptor(uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer, uint32_t length);
    Result vendorRequest(bool in, uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                         uint32_t length);

    // Fault knobs.
    void failDescriptor(uint32_t ntStatus, uint32_t usbdStatus);
    void failNext(const FailRule& rule);
    void setXactForever(bool on);
    void setFx3LengthSkew(int32_t bytes);
    void setFx3CorruptReadBack(bool on);
    void setStrictMap(bool on);
    void setForeignCpucsStalls(bool on);
    void unplugAfterRequests(uint32_t requests);
    void unplug();

    // Observation.
    std::vector<LoggedRequest> requests() const;
    std::vector<uint8_t> memory(uint32_t address, uint32_t length) const;
    std::vector<uint8_t> cpuHistory() const; // values written to the own CPU control register
    bool cpuHeld() const;
    bool loaderRunning() const;
    std::vector<uint32_t> jumps() const;
    std::vector<StartedImage> started() const; // loaders and firmware that passed the check, in order
    bool firmwareStarted() const;
    bool onBus() const;
    std::vector<Arrival> arrivals() const;
    std::vector<FaultRecord> faults() const;
    size_t faultCount(FaultKind kind) const;

private:
    uint64_t nowLocked() const;
    void updateLocked() const;
    Result refuseLocked(uint32_t usbd) const;
    bool internalLocked(uint32_t address) const;
    uint32_t ownCpucs() const;
    uint32_t foreignCpucs() const;
    uint8_t readByte(uint32_t address) const;
    void writeByte(uint32_t address, uint8_t value);
    Result ezRequestLocked(bool in, uint8_t request, uint16_t value, uint8_t* buffer, uint32_t length);
    Result fx3RequestLocked(bool in, uint8_t request, uint32_t address, uint8_t* buffer, uint32_t length);
    void setCpuLocked(uint8_t hold);
    void startImageLocked(uint32_t address, bool wideRanges);
    void departLocked(bool withArrival) const;

    Config m_config;
    Family m_family;
    mutable std::mutex m_mutex;

    // Memory: 64 KiB for EZ-USB and FX2, sparse 4 KiB pages for FX3.
    std::vector<uint8_t> m_ram;
    std::map<uint32_t, std::vector<uint8_t>> m_pages;

    bool m_cpuHeld = true;
    bool m_loaderRunning = false;
    bool m_firmwareStarted = false;
    mutable bool m_onBus = true;
    uint64_t m_departAtNs = 0;
    uint16_t m_runtimeProductId = 0;
    std::vector<uint8_t> m_cpuHistory;
    std::vector<uint32_t> m_jumps;
    std::vector<StartedImage> m_started;
    mutable std::vector<Arrival> m_arrivals;
    std::vector<FaultRecord> m_faults;
    std::vector<LoggedRequest> m_log;

    std::optional<std::pair<uint32_t, uint32_t>> m_descriptorFailure;
    std::vector<FailRule> m_rules;
    bool m_xactForever = false;
    int32_t m_fx3Skew = 0;
    bool m_fx3Corrupt = false;
    bool m_strictMap = false;
    bool m_foreignCpucsStalls = false;
    std::optional<uint32_t> m_unplugAfter;
};

} // namespace ozm::sim::usbboot
