// Plug, load, add, start, watch the firmware reach the controller and the board come back; then remove.
#include "loader_fixture.h"

#include <fstream>
#include <sstream>

namespace tkrtest {
namespace {

std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class EndToEndTest : public LoaderFixture {};

// The loader and firmware come from files named in the Loader and Firmware4.2 parameters, the
// latter matching bcdDevice 0x0402.
TEST_F(EndToEndTest, Fx2BoardTakesLoaderAndFirmwareFromTheRegistry) {
    const std::string loader =
        writeFirmwareFile("loader_fx2.hex", readText(TKR_SAMPLES_DIR "/loader_fx2.hex"));
    const std::string firmware =
        writeFirmwareFile("firmware_fx2.hex", readText(TKR_SAMPLES_DIR "/firmware_fx2.hex"));
    setParameter("Loader", loader);
    setParameter("Firmware4.2", firmware);
    plug(2, 0x0402);
    ASSERT_EQ(host->driverEntry(), STATUS_SUCCESS);
    ASSERT_EQ(host->addDevice(), STATUS_SUCCESS);
    ASSERT_EQ(host->start(), STATUS_SUCCESS);

    // Hold (0x7F92 then 0xE600), loader by 0xA0, run, pass 1 by 0xA3, hold, pass 2 by 0xA0, run.
    EXPECT_EQ(trace(), "H A0 R A3 H A0 R");
    const auto log = dev->requests();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].value, 0x7F92);
    EXPECT_EQ(log[1].value, 0xE600);
    // Every 0xA3 write lies above 0x1B3F, outside the part that the two-pass split sends by 0xA0.
    for (const auto& r : requests(0xA3))
        EXPECT_GT(r.value, 0x1B3F);
    EXPECT_EQ(siblingFirmwareValue(), firmware);

    // Two images start: first the loader (role 2), then the firmware (role 1); no byte may have
    // been written while the CPU ran.
    const auto started = dev->started();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].role, 2);
    EXPECT_EQ(started[1].role, 1);
    EXPECT_EQ(dev->faultCount(sim::FaultKind::WrittenUnderRunningCpu), 0u);
    for (const auto& s : fw::sampleFirmwareSegments())
        EXPECT_EQ(dev->memory(s.address, uint32_t(s.data.size())), s.data) << std::hex << s.address;

    // The board leaves the bus after its re-enumeration delay and comes back with its run-time id.
    EXPECT_TRUE(dev->onBus());
    // Advancing the clock by the 50 ms re-enumeration delay makes the board leave and arrive again
    // as vendor 0x7E5A, product 0x8001.
    env.virtualClock().advanceMs(50);
    EXPECT_FALSE(dev->onBus());
    ASSERT_EQ(dev->arrivals().size(), 1u);
    EXPECT_EQ(dev->arrivals()[0].vendorId, 0x7E5A);
    EXPECT_EQ(dev->arrivals()[0].productId, 0x8001);

    // Clearing the debug log first means only output from remove is checked for Xact errors.
    env.clearDebug();
    EXPECT_EQ(host->remove(), STATUS_SUCCESS);
    EXPECT_FALSE(hasDebug("Xact Errors"));
    EXPECT_TRUE(host->lower().removed());
}

TEST_F(EndToEndTest, Fx3BoardTakesTheBuiltInImage) {
    plug(3, 0x0000);
    ASSERT_EQ(host->driverEntry(), STATUS_SUCCESS);
    ASSERT_EQ(host->addDevice(), STATUS_SUCCESS);
    ASSERT_EQ(host->start(), STATUS_SUCCESS);

    // Every chunk written is read back at once; the jump comes last.
    const auto log = dev->requests();
    ASSERT_FALSE(log.empty());
    // Requests come in pairs, a write followed by a read of the same value, index and data.
    for (size_t i = 0; i + 1 < log.size(); i += 2) {
        EXPECT_FALSE(log[i].in);
        EXPECT_TRUE(log[i + 1].in);
        EXPECT_EQ(log[i].value, log[i + 1].value);
        EXPECT_EQ(log[i].index, log[i + 1].index);
        EXPECT_EQ(log[i + 1].data, log[i].data);
    }
    // The last request is the zero-length write at index 0x4000, value 0, logged as the jump to
    // 0x40000000.
    EXPECT_EQ(log.back().length, 0u);
    EXPECT_EQ(log.back().value, 0x0000);
    EXPECT_EQ(log.back().index, 0x4000);
    EXPECT_EQ(dev->jumps(), std::vector<uint32_t>{0x40000000});
    for (const auto& s : fw::standardSegments(17301))
        EXPECT_EQ(dev->memory(s.address, uint32_t(s.data.size())), s.data);

    env.virtualClock().advanceMs(50);
    ASSERT_EQ(dev->arrivals().size(), 1u);
    EXPECT_EQ(dev->arrivals()[0].productId, 0x8001);
    // A built-in image leaves no firmware value for the sibling device.
    EXPECT_FALSE(siblingFirmwareValue());
    EXPECT_EQ(host->remove(), STATUS_SUCCESS);
}

// For each family: a registry-named file, a loader plus firmware (EZ-USB and FX2), and the built-in image.
TEST_F(EndToEndTest, EveryFamilyAndSourceEndsWithTheRunTimeDevice) {
    struct Case {
        const char* name;
        uint16_t pid, bcd;
        std::function<void(EndToEndTest&)> settings;
        // The revision byte the last started image must report: 0x5A for the sample firmware
        // files, 0x5B for the sample FX3 image, otherwise that of the standard image of the given
        // size.
        uint8_t revision;
    } cases[] = {
        {"EZ-USB built-in", 1, 0x0101, [](EndToEndTest&) {}, fw::standardRevision(257)},
        {"EZ-USB file", 1, 0x0101,
         [](EndToEndTest& t) {
             t.setParameter("Firmware1.1",
                            t.writeFirmwareFile("ez.hex", fw::toHex(fw::sampleFirmwareSegments())));
         },
         0x5A},
        {"EZ-USB loader and file", 1, 0x0101,
         [](EndToEndTest& t) {
             t.setParameter("Loader", t.writeFirmwareFile("l.hex", fw::toHex(fw::sampleLoaderSegments())));
             t.setParameter("Firmware1.1",
                            t.writeFirmwareFile("ez.hex", fw::toHex(fw::sampleFirmwareSegments())));
         },
         0x5A},
        {"FX2 built-in 0x0102", 2, 0x0102, [](EndToEndTest&) {}, fw::standardRevision(258)},
        {"FX2 built-in 0x0200", 2, 0x0200, [](EndToEndTest&) {}, fw::standardRevision(512)},
        {"FX2 built-in 0x0300", 2, 0x0300, [](EndToEndTest&) {}, fw::standardRevision(768)},
        {"FX2 built-in 0x0402", 2, 0x0402, [](EndToEndTest&) {}, fw::standardRevision(1026)},
        {"FX3 file", 5, 0x0000,
         [](EndToEndTest& t) {
             t.setParameter(
                 "FirmwarePid0005",
                 t.writeFirmwareFile("fx3.img", fw::toFx3(fw::sampleFx3Segments(), fw::kSampleFx3Entry)));
         },
         0x5B},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the Loader parameter with an empty value so a loader named by an earlier case
        // does not carry over.
        env.setValue(host::kParametersKey, "Loader", 3, {});
        c.settings(*this);
        plug(c.pid, c.bcd);
        EXPECT_EQ(plugAndStart(c.pid, c.bcd), STATUS_SUCCESS);
        ASSERT_FALSE(dev->started().empty());
        EXPECT_EQ(dev->started().back().revision, c.revision);
        EXPECT_EQ(dev->faultCount(sim::FaultKind::WrittenUnderRunningCpu), 0u);
        EXPECT_EQ(dev->faultCount(sim::FaultKind::Crash), 0u);
        env.virtualClock().advanceMs(50);
        ASSERT_EQ(dev->arrivals().size(), 1u);
        EXPECT_EQ(dev->arrivals()[0].productId, 0x8001);
        EXPECT_EQ(host->remove(), STATUS_SUCCESS);
        // Drops the host so the next case plugs a new board.
        host.reset();
    }
}

} // namespace
} // namespace tkrtest
