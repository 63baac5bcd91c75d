// The boot-loader driver's readers of outside files and images: Intel HEX files (one and two passes), EEPROM
// images, FX3 images (each sent to a simulated boot device) and the resource walk over a driver file. The
// first byte chooses, the rest is the file or image. Besides not crashing: whatever the input, the driver
// leaves no pool block, file handle, request packet or error log entry behind.
#include "fuzz_support.h"

#include "loader_fixture.h"

using namespace tkr;

namespace {

// The test tree of the driver's tests, outside a test run.
class Tree : public tkrtest::LoaderFixture {
public:
    void TestBody() override {}
};

std::string text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int mode = data[0] % 5;
    ++data;
    --size;
    Tree tree;
    tree.plug(mode == 3 ? 3 : 2, mode == 3 ? 0 : 0x0401);
    tree.loadAndAdd();
    tree.ext()->ErrorLimit = 500;
    if (mode <= 1) {
        const std::string file = tree.writeFirmwareFile("t.hex", text(data, size));
        const std::u16string nt = u"\\??\\" + um::toU16(file);
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, nt.c_str());
        URB* urb = static_cast<URB*>(ExAllocatePoolWithTag(PoolType::NonPaged, sizeof(URB), PoolTag("TkrL")));
        LoadHexFile(tree.device(), &path, mode == 1, urb);
    } else if (mode == 2) {
        DownloadEepromImage(tree.device(), data, uint32_t(size));
    } else if (mode == 3) {
        DownloadFx3Image(tree.device(), data, uint32_t(size));
    } else {
        const std::string file = tree.writeFirmwareFile("r.sys", std::vector<uint8_t>(data, data + size));
        const std::u16string nt = u"\\??\\" + um::toU16(file);
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, nt.c_str());
        HANDLE h = nullptr;
        if (NT_SUCCESS(OpenFileForRead(&h, &path))) {
            uint32_t found = 0;
            LocateRcdataResource(h, 17301, &found);
            KlClose(h);
        }
    }
    tree.host.reset();
    OZM_FUZZ_CHECK(tree.env.outstandingPool().empty());
    OZM_FUZZ_CHECK(tree.env.openHandles() == 0);
    OZM_FUZZ_CHECK(tree.env.liveIrps() == 0);
    OZM_FUZZ_CHECK(tree.env.liveDevices() == 0);
    OZM_FUZZ_CHECK(tree.env.liveErrorLogEntries() == 0);
    return 0;
}

std::vector<ozm::fuzz::Bytes> ozm::fuzz::Seeds() {
    namespace fw = ozm::fwgen;
    std::vector<Bytes> seeds;
    const std::string hex = fw::toHex(fw::sampleLoaderSegments());
    for (uint8_t mode : {0, 1}) {
        Bytes seed = {mode};
        seed.insert(seed.end(), hex.begin(), hex.end());
        seeds.push_back(seed);
    }
    Bytes eeprom = {2};
    const auto e = fw::toEeprom(fw::Family::EzUsb, fw::standardSegments(257), 0x7E5A, 1, 0x0101);
    eeprom.insert(eeprom.end(), e.begin(), e.end());
    seeds.push_back(eeprom);
    Bytes fx3 = {3};
    const auto f = fw::toFx3(fw::standardSegments(64), 0x40000000);
    fx3.insert(fx3.end(), f.begin(), f.end());
    seeds.push_back(fx3);
    return seeds;
}
