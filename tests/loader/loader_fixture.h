// A test tree for the driver: a kernel environment with the service's registry keys, a SystemRoot holding
// the resource image the build made, a folder for firmware files, and a simulated boot device under a Plug
// and Play host.
#pragma once
#include "driver_host.h"
#include "firmware_gen.h"
#include "kernel_environment.h"
#include "tkrusbld.h"
#include "usbboot/boot_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tkrtest {

namespace sim = ozm::sim::usbboot;
namespace fw = ozm::fwgen;
using namespace tkr;

// gtest prints statuses as numbers.
inline std::ostream& operator<<(std::ostream& os, NtStatus s) {
    return os << std::hex << "0x" << s.value << std::dec;
}

class LoaderFixture : public ::testing::Test {
public:
    LoaderFixture();
    ~LoaderFixture() override;
    void TearDown() override;

    // A boot device with this product id and release on the bus, and the host over it (driver not loaded).
    sim::BootDevice& plug(uint16_t productId, uint16_t bcdDevice,
                          const std::function<void(sim::Config&)>& tweak = {});
    // DriverEntry and AddDevice, both expected to succeed.
    void loadAndAdd();
    // plug, loadAndAdd, START.
    NtStatus plugAndStart(uint16_t productId, uint16_t bcdDevice);

    // The name the driver knows a file of the test tree by (an absolute path of this system).
    std::string driverPath(const std::filesystem::path& p) const;
    // A file in firmwareDir; returns its name for the registry.
    std::string writeFirmwareFile(const std::string& name, const std::string& text);
    std::string writeFirmwareFile(const std::string& name, const std::vector<uint8_t>& bytes);
    void setParameter(const std::string& name, const std::string& value);
    void setParameterDword(const std::string& name, uint32_t value);
    std::optional<std::string> siblingFirmwareValue() const;

    std::vector<sim::LoggedRequest> requests(uint8_t request) const;
    // Compact trace of the vendor requests: "H" hold and "R" run (the FX2 register write of each pair),
    // "A0"/"A3" data writes, "RD" reads, "J" FX3 jump; repeats collapsed.
    std::string trace() const;
    size_t debugCount(const std::string& needle) const;
    bool hasDebug(const std::string& needle) const { return debugCount(needle) > 0; }

    DEVICE_OBJECT* device() const { return host->device(); }
    DEVICE_EXTENSION* ext() const { return host->extension(); }

    um::KernelEnvironment env;
    std::filesystem::path root;
    std::filesystem::path firmwareDir; // where writeFirmwareFile puts its files
    std::unique_ptr<sim::BootDevice> dev;
    std::unique_ptr<host::DriverHost> host;
};

} // namespace tkrtest
