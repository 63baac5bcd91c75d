/*
 * Gives each test a private tree under the temporary directory: a SystemRoot holding the built
 * driver image where ImagePath points, a firmware folder, and the service, parameters and sibling
 * registry keys. plug builds a simulated boot device and a DriverHost over it, replacing any
 * earlier host. loadAndAdd and plugAndStart then run DriverEntry, AddDevice and START through that
 * host. TearDown destroys the host and requires that no pool block, handle, IRP, device object or
 * error-log entry remains. The other helpers turn tree paths into names the driver resolves, write
 * settings, and condense the device's request log and the debug lines for assertions.
 */
#include "loader_fixture.h"

#include <fstream>
#include <random>

namespace tkrtest {

LoaderFixture::LoaderFixture() {
    // Two random numbers in the folder name keep concurrent runs from sharing a tree.
    std::random_device rd;
    root = std::filesystem::temp_directory_path() /
           ("tkr_loader_" + std::to_string(rd()) + "_" + std::to_string(rd()));
#if defined(_WIN32)
    // Absolute paths are drive paths here, and the environment maps those below its drive root: the firmware
    // files lie on a drive of the test tree.
    firmwareDir = root / "drives" / "F" / "firmware";
#else
    // Elsewhere, absolute host paths are given to the driver as they are.
    firmwareDir = root / "firmware";
#endif
    const auto drivers = root / "SystemRoot" / "System32" / "drivers";
    std::filesystem::create_directories(drivers);
    std::filesystem::create_directories(firmwareDir);
    // TKR_DRIVER_IMAGE is the image the build produced. It is copied to where the relative
    // ImagePath below resolves under SystemRoot.
    std::filesystem::copy_file(TKR_DRIVER_IMAGE, drivers / "TkrUsbLd.sys");
    env.setSystemRoot(root / "SystemRoot");
    env.setDriveRoot(root / "drives");

    // Type 2 is REG_EXPAND_SZ, and the relative path is resolved below SystemRoot.
    env.setSz(host::kServiceKey, "ImagePath", "System32\\drivers\\TkrUsbLd.sys", 2);
    env.createKey(host::kParametersKey);
    // The sibling key must exist for the driver to record which firmware it loaded.
    env.createKey(host::kSiblingKey);
}

LoaderFixture::~LoaderFixture() {
    // The host was built over *dev, so it is destroyed before the device.
    host.reset();
    dev.reset();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::filesystem::remove_all(root, ec);
}

// Every test ends with nothing left over: pool blocks, file handles, request packets, device objects.
void LoaderFixture::TearDown() {
    // Destroying the host first lets the driver's removal and unload free what they own before
    // anything is counted.
    host.reset();
    EXPECT_EQ(env.outstandingPool().size(), 0u);
    // Names each leaked block by tag and size, so a failure shows what leaked.
    for (const auto& b : env.outstandingPool())
        ADD_FAILURE() << "pool block left: tag " << std::hex << b.tag << " size " << std::dec << b.size;
    EXPECT_EQ(env.openHandles(), 0u);
    EXPECT_EQ(env.liveIrps(), 0u);
    EXPECT_EQ(env.liveDevices(), 0u);
    EXPECT_EQ(env.liveErrorLogEntries(), 0u);
}

sim::BootDevice& LoaderFixture::plug(uint16_t productId, uint16_t bcdDevice,
                                     const std::function<void(sim::Config&)>& tweak) {
    sim::Config c;
    c.productId = productId;
    c.bcdDevice = bcdDevice;
    // The device takes its time from the environment's virtual clock, so both share one timeline.
    c.nowNs = [this] { return env.virtualClock().nowNs(); };
    if (tweak)
        tweak(c);
    // The old host refers to the old device, so it goes before dev is replaced.
    host.reset();
    dev = std::make_unique<sim::BootDevice>(c);
    host = std::make_unique<host::DriverHost>(env, *dev);
    return *dev;
}

void LoaderFixture::loadAndAdd() {
    ASSERT_EQ(host->driverEntry(), STATUS_SUCCESS);
    ASSERT_EQ(host->addDevice(), STATUS_SUCCESS);
}

NtStatus LoaderFixture::plugAndStart(uint16_t productId, uint16_t bcdDevice) {
    // A device with the same ids is kept, with any faults set earlier through plug(...).failNext.
    // After host.reset(), only a new host is built over it.
    if (!dev || dev->config().productId != productId || dev->config().bcdDevice != bcdDevice)
        plug(productId, bcdDevice);
    else if (!host)
        host = std::make_unique<host::DriverHost>(env, *dev);
    EXPECT_EQ(host->driverEntry(), STATUS_SUCCESS);
    EXPECT_EQ(host->addDevice(), STATUS_SUCCESS);
    return host->start();
}

std::string LoaderFixture::driverPath(const std::filesystem::path& p) const {
#if defined(_WIN32)
    // "X:\rest" for root\drives\X\rest.
    const std::string rest = p.lexically_relative(root / "drives").make_preferred().string();
    // rest is, for example, "F\firmware\fw.hex". Its first character is the drive letter and the
    // remainder starts with the separator, giving "F:\firmware\fw.hex".
    return rest.substr(0, 1) + ":" + rest.substr(1);
#else
    return p.string();
#endif
}

std::string LoaderFixture::writeFirmwareFile(const std::string& name, const std::string& text) {
    const auto p = firmwareDir / name;
    fw::writeFile(p.string(), text);
    return driverPath(p);
}

std::string LoaderFixture::writeFirmwareFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto p = firmwareDir / name;
    fw::writeFile(p.string(), bytes);
    return driverPath(p);
}

void LoaderFixture::setParameter(const std::string& name, const std::string& value) {
    env.setSz(host::kParametersKey, name, value);
}

void LoaderFixture::setParameterDword(const std::string& name, uint32_t value) {
    env.setDword(host::kParametersKey, name, value);
}

std::optional<std::string> LoaderFixture::siblingFirmwareValue() const {
    return env.stringValue(host::kSiblingParametersKey, "Firmware");
}

std::vector<sim::LoggedRequest> LoaderFixture::requests(uint8_t request) const {
    std::vector<sim::LoggedRequest> out;
    for (const auto& r : dev->requests())
        if (r.request == request)
            out.push_back(r);
    return out;
}

std::string LoaderFixture::trace() const {
    std::string out;
    std::string last;
    // Reads are classified first. On chips that are not EZ-USB, the one-byte 0x7F92 write is
    // skipped, so each CPU reset pair shows once. Other one-byte writes to either register become
    // H for a nonzero byte and R for zero.
    for (const auto& r : dev->requests()) {
        std::string t;
        if (r.in)
            t = "RD";
        else if (r.request == 0xA0 && r.length == 1 && r.value == 0x7F92 &&
                 dev->family() != sim::Family::EzUsb)
            continue; // the EZ-USB half of a CPU reset pair, on an FX2
        else if (r.request == 0xA0 && r.length == 1 && (r.value == 0xE600 || r.value == 0x7F92))
            t = r.data[0] ? "H" : "R";
        else if (r.request == 0xA0 && r.length == 0 && dev->family() == sim::Family::Fx3)
            t = "J";
        else
            t = r.request == 0xA3 ? "A3" : "A0";
        // Equal neighbours collapse, so a hold, thirty 0xA0 data writes and a run give "H A0 R".
        if (t != last)
            out += (out.empty() ? "" : " ") + t;
        // A skipped 0x7F92 write never updates last, so it cannot split a run of equal tokens.
        last = t;
    }
    return out;
}

size_t LoaderFixture::debugCount(const std::string& needle) const {
    size_t n = 0;
    // Counts lines that contain the needle anywhere, not only whole lines.
    for (const auto& l : env.debugLines())
        if (l.find(needle) != std::string::npos)
            ++n;
    return n;
}

} // namespace tkrtest
