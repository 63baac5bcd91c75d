// The simulated boot device on its own: what the boot ROMs answer and when a started image re-enumerates.
#include "loader_fixture.h"

namespace tkrtest {
namespace {

// Fixture for driving a lone simulated boot device; `now` is a virtual clock in nanoseconds that
// the device reads through nowNs, so a test crosses the re-enumeration delay by adding to it
// directly.
struct BootDeviceTest : ::testing::Test {
    uint64_t now = 0;
    // Every device reports bcdDevice 0x0402 and a 50 ms delay unless told otherwise; the lambda
    // captures this, so later changes to `now` are seen by the device already built.
    sim::BootDevice make(uint16_t pid, uint32_t delayMs = 50) {
        sim::Config c;
        c.productId = pid;
        c.bcdDevice = 0x0402;
        c.reenumerationDelayMs = delayMs;
        c.nowNs = [this] { return now; };
        return sim::BootDevice(c);
    }
    // Sends an OUT vendor request (the false argument) with `value` as the address; on the FX3 the
    // index carries the high half, so index 0x4000 with value 0xFFFE lands at 0x4000FFFE. The data
    // vector is taken by value so tests can pass brace lists.
    static sim::Result write(sim::BootDevice& d, uint8_t req, uint16_t value, std::vector<uint8_t> data,
                             uint16_t index = 0) {
        return d.vendorRequest(false, req, value, index, data.data(), uint32_t(data.size()));
    }
    // Sends each segment by 0xA0 in pieces of at most 64 bytes at the segment address plus the
    // offset; 100 bytes at 0x0100 go as 64 at 0x0100 and 36 at 0x0140.
    static void load(sim::BootDevice& d, const std::vector<fw::Segment>& segments) {
        for (const auto& s : segments)
            for (size_t at = 0; at < s.data.size(); at += 64) {
                std::vector<uint8_t> chunk(s.data.begin() + at,
                                           s.data.begin() + std::min(s.data.size(), at + 64));
                write(d, 0xA0, uint16_t(s.address + at), chunk);
            }
    }
};

// Reads 18 bytes of descriptor type 1 and checks the little-endian words at bytes 8, 10 and 12
// against vendor 0x7E5A, the product id given to make and the bcdDevice; type 2 is expected to
// stall.
TEST_F(BootDeviceTest, DescriptorNamesTheBootIds) {
    auto d = make(2);
    uint8_t buf[18] = {};
    const auto r = d.getDescriptor(1, 0, 0, buf, 18);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.transferred, 18u);
    EXPECT_EQ(buf[0], 18);
    EXPECT_EQ(buf[7], 64);
    EXPECT_EQ(buf[8] | buf[9] << 8, 0x7E5A);
    EXPECT_EQ(buf[10] | buf[11] << 8, 2);
    EXPECT_EQ(buf[12] | buf[13] << 8, 0x0402);
    EXPECT_EQ(d.getDescriptor(2, 0, 0, buf, 18).usbdStatus, sim::status::kUsbdStall);
}

// Runs once with an intact image and once with one bit flipped in its second segment; the CPU is
// held through 0xE600 before the load and released after it.
TEST_F(BootDeviceTest, FirmwareStartsOnlyWhenItsMarkerAndRangesCheckOut) {
    for (bool corrupt : {false, true}) {
        SCOPED_TRACE(corrupt);
        auto d = make(2);
        auto segments =
            fw::makeImage(fw::Family::Fx2, fw::Role::Firmware, 7, 0x8123, {{0x0100, fw::pattern(32, 1)}});
        if (corrupt)
            segments[1].data[5] ^= 1;
        write(d, 0xA0, 0xE600, {1});
        load(d, segments);
        write(d, 0xA0, 0xE600, {0});
        EXPECT_EQ(d.firmwareStarted(), !corrupt);
        EXPECT_EQ(d.faultCount(sim::FaultKind::Crash), corrupt ? 1u : 0u);
        // The boot device answers through the re-enumeration delay, then leaves; a crashed one stays.
        now += 49'000'000;
        // At 49 ms, one short of the 50 ms delay, the device must still be on the bus and accept a
        // write.
        EXPECT_TRUE(d.onBus());
        EXPECT_TRUE(write(d, 0xA0, 0x7F92, {0}).ok());
        now += 1'000'000;
        // The full 50 ms has now passed: only an intact image leaves the bus, and its single
        // arrival carries the product id passed to makeImage.
        EXPECT_EQ(d.onBus(), corrupt);
        if (!corrupt) {
            ASSERT_EQ(d.arrivals().size(), 1u);
            EXPECT_EQ(d.arrivals()[0].productId, 0x8123);
            // Once the device has left, any further write reports device-not-responding.
            EXPECT_EQ(write(d, 0xA0, 0x0000, {1}).usbdStatus, sim::status::kUsbdDevNotResponding);
        }
    }
}

// With product id 1, 0xA3 stalls until a loader image has been sent while the CPU is held through
// 0x7F92 and then released.
TEST_F(BootDeviceTest, ExternalLoadOnlyWhileALoaderRuns) {
    auto d = make(1);
    EXPECT_EQ(write(d, 0xA3, 0x2000, {1}).usbdStatus, sim::status::kUsbdStall);
    write(d, 0xA0, 0x7F92, {1});
    load(d, fw::makeImage(fw::Family::EzUsb, fw::Role::Loader, 1, 0, {}));
    write(d, 0xA0, 0x7F92, {0});
    EXPECT_TRUE(d.loaderRunning());
    EXPECT_TRUE(write(d, 0xA3, 0x2000, {1, 2}).ok());
    EXPECT_EQ(d.memory(0x2000, 2), (std::vector<uint8_t>{1, 2}));
    // A 0xA0 write while the loader runs counts one fault; holding the CPU again stops the loader,
    // so 0xA3 stalls once more.
    write(d, 0xA0, 0x0100, {9});
    EXPECT_EQ(d.faultCount(sim::FaultKind::WrittenUnderRunningCpu), 1u);
    write(d, 0xA0, 0x7F92, {1});
    EXPECT_FALSE(d.loaderRunning());
    EXPECT_EQ(write(d, 0xA3, 0x2000, {1}).usbdStatus, sim::status::kUsbdStall);
}

// On an FX2 the 0x7F92 write and a write at 0x8000 are accepted until the strict map is turned on;
// after that only 0x8000 stalls among these, and 0x7F92 stalls only with setForeignCpucsStalls.
TEST_F(BootDeviceTest, MapKnobs) {
    auto d = make(2);
    EXPECT_TRUE(write(d, 0xA0, 0x7F92, {1}).ok()); // the other family's register, ignored
    EXPECT_TRUE(write(d, 0xA0, 0x8000, {1}).ok());
    d.setStrictMap(true);
    EXPECT_EQ(write(d, 0xA0, 0x8000, {1}).usbdStatus, sim::status::kUsbdStall);
    EXPECT_TRUE(write(d, 0xA0, 0xE000, {1}).ok());
    EXPECT_TRUE(write(d, 0xA0, 0xE600, {1}).ok());
    d.setForeignCpucsStalls(true);
    EXPECT_EQ(write(d, 0xA0, 0x7F92, {1}).usbdStatus, sim::status::kUsbdStall);
}

// 2049 bytes in one request stall; a length skew of -1 makes a 2-byte write report 1 byte; a
// zero-length write is logged as a jump to 0x40001234, which the test expects to count one crash.
TEST_F(BootDeviceTest, Fx3WritesReadsAndJumps) {
    auto d = make(3);
    EXPECT_TRUE(write(d, 0xA0, 0xFFFE, {1, 2, 3, 4}, 0x4000).ok());
    EXPECT_EQ(d.memory(0x4000FFFE, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    std::vector<uint8_t> tooBig(2049);
    EXPECT_EQ(write(d, 0xA0, 0, tooBig, 0x4000).usbdStatus, sim::status::kUsbdStall);
    d.setFx3LengthSkew(-1);
    EXPECT_EQ(write(d, 0xA0, 0, {1, 2}, 0x4000).transferred, 1u);
    EXPECT_TRUE(write(d, 0xA0, 0x1234, {}, 0x4000).ok());
    EXPECT_EQ(d.jumps(), std::vector<uint32_t>{0x40001234});
    EXPECT_EQ(d.faultCount(sim::FaultKind::Crash), 1u);
}

// The rule fails two 0xA0 writes addressed in 0x0100..0x01FF with an Xact error and 3 bytes
// transferred; 0x0200 is outside and passes, 0x0180 is the second failure, and the third write to
// 0x0100 finds the rule used up. All four requests are logged, failed ones included.
TEST_F(BootDeviceTest, FailRulesFilterByRequestAndAddress) {
    auto d = make(2);
    d.failNext({2, 0xA0, 0x0100, 0x01FF, 0xC0000001, sim::status::kUsbdXactError, 3});
    EXPECT_TRUE(write(d, 0xA0, 0x0200, {1}).ok());
    const auto r = write(d, 0xA0, 0x0100, {1, 2, 3, 4});
    EXPECT_EQ(r.usbdStatus, sim::status::kUsbdXactError);
    EXPECT_EQ(r.transferred, 3u);
    EXPECT_FALSE(write(d, 0xA0, 0x0180, {1}).ok());
    EXPECT_TRUE(write(d, 0xA0, 0x0100, {1}).ok());
    EXPECT_EQ(d.requests().size(), 4u);
}

} // namespace
} // namespace tkrtest
