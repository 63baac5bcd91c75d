// The configuration image loader: header parsing, the stream's write sizes, the decoder stage, the
// "Configware" override and the board resource table.
#include "basic_fixture.h"

#include <cryptopp/zlib.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "config_data_source.h"
#include "config_loader.h"
#include "test_env.h"

namespace ozm::basic::test {
namespace {

namespace test_env = ozm::platform::test_env;

using namespace OzmConfig;

// One header field as header() writes it: the key byte, a two-byte big-endian length that counts
// the terminating zero, then the text and that zero.
struct Field {
    char key;
    std::string text; // written with its terminating zero
};

// Builds an image header: the fixed 13-byte prefix below, each field in the given order, then 'e'
// and dataLength as four big-endian bytes; the caller appends any data.
std::vector<uint8_t> header(const std::vector<Field>& fields, uint32_t dataLength) {
    std::vector<uint8_t> h = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};
    for (const Field& f : fields) {
        h.push_back(static_cast<uint8_t>(f.key));
        // The stored length includes the zero, so "ozm_basic_sim" (13 characters) gives n = 14,
        // written as 0x00, 0x0E.
        const size_t n = f.text.size() + 1;
        h.push_back(static_cast<uint8_t>(n >> 8));
        h.push_back(static_cast<uint8_t>(n));
        h.insert(h.end(), f.text.begin(), f.text.end());
        h.push_back(0);
    }
    h.push_back('e');
    // Shifts 24, 16, 8, 0 put the most significant byte first: 10000 becomes 0x00, 0x00, 0x27,
    // 0x10.
    for (int s = 24; s >= 0; s -= 8)
        h.push_back(static_cast<uint8_t>(dataLength >> s));
    return h;
}

// The table below accepts kB as the part in either letter case and treats 'a' as optional but 'b',
// 'c' and 'd' as required.
const Field kA{'a', "ozm_basic_sim"}, kB{'b', "5vlx30ff676"}, kC{'c', "2020/03/19"}, kD{'d', "11:17:26"};

struct HeaderCase {
    const char* name;
    std::vector<Field> fields;
    bool headerOnly; // expected result without a device
};

// Each header is parsed with no device and no decoder, so only the header rules decide the result;
// a 300-byte design name still passes while a padded part does not.
TEST(BitHeader, Table) {
    const HeaderCase cases[] = {
        {"valid", {kA, kB, kC, kD}, true},
        {"upper-case part", {kA, {'b', "5VLX30FF676"}, kC, kD}, true},
        {"wrong part", {kA, {'b', "5vlx50tff1136"}, kC, kD}, false},
        {"no a", {kB, kC, kD}, true},
        {"no b", {kA, kC, kD}, false},
        {"no c", {kA, kB, kD}, false},
        {"no d", {kA, kB, kC}, false},
        {"unknown key", {kA, {'x', "1"}, kB, kC, kD}, false},
        {"empty design name", {{'a', ""}, kB, kC, kD}, true},
        {"300-byte design name", {{'a', std::string(299, 'n')}, kB, kC, kD}, true},
        {"300-byte part", {kA, {'b', "5vlx30ff676" + std::string(288, ' ')}, kC, kD}, false},
        {"month 0", {kA, kB, {'c', "2020/0/19"}, kD}, false},
        {"month 13", {kA, kB, {'c', "2020/13/19"}, kD}, false},
        {"month INT_MIN", {kA, kB, {'c', "2020/-2147483648/19"}, kD}, false},
        {"month 2^31", {kA, kB, {'c', "2020/2147483648/19"}, kD}, false},
        {"day 2^32", {kA, kB, {'c', "2020/03/4294967315"}, kD}, false},
    };
    for (const auto& c : cases) {
        // With dataLength 0 the header ends in 'e' and four zero bytes, and nothing follows.
        const auto h = header(c.fields, 0);
        int64_t stamp = 0;
        EXPECT_EQ(ParseBitFile(kExpectedPart, h.size(), nullptr, h.data(), stamp, nullptr), c.headerOnly)
            << c.name;
        // With TZ=UTC, kC and kD (2020/03/19 11:17:26) give 1584576000 for midnight plus 39600 +
        // 1020 + 26 = 1584616646; every rejected header must leave kNoStamp.
        EXPECT_EQ(stamp, c.headerOnly ? 1584616646 : kNoStamp) << c.name; // TZ=UTC
    }
    // A zero-length field is an empty text (no write before the buffer).
    auto h = header({kA, kB, kC, kD}, 0);
    // The prefix is 13 bytes, so index 13 is the 'a' key and 14-15 its length.
    h[14] = 0; // 'a' length 0 ...
    h[15] = 0;
    // The 14 erased bytes are the 13 characters of "ozm_basic_sim" and their zero, so the field
    // now carries no text at all.
    h.erase(h.begin() + 16, h.begin() + 16 + 14); // ... and no text
    int64_t stamp = 0;
    EXPECT_TRUE(ParseBitFile(kExpectedPart, h.size(), nullptr, h.data(), stamp, nullptr));
    // A month outside 1-12 has no stamp (it is not carried into another year).
    for (int month : {0, 13, INT_MIN, INT_MAX})
        EXPECT_EQ(HeaderStamp(2020, month, 1, 0, 0, 0), kNoStamp) << month;
}

// Cutting the header anywhere, from no bytes up to one short of the last length byte, must be
// rejected.
TEST(BitHeader, EveryPrefixFailsCleanly) {
    const auto h = header({kA, kB, kC, kD}, 0);
    for (size_t n = 0; n < h.size(); ++n) {
        // A vector of exactly n bytes means any read past the prefix leaves its allocation.
        std::vector<uint8_t> prefix(h.begin(),
                                    h.begin() + static_cast<long>(n)); // exact size for the sanitizer
        int64_t stamp = 0;
        EXPECT_FALSE(ParseBitFile(kExpectedPart, prefix.size(), nullptr, prefix.data(), stamp, nullptr)) << n;
    }
}

// The stamp is taken in the zone's standard time even on a summer date, and ConfigwareStampDate
// reads it back the same way.
TEST(BitHeader, StampIsStandardLocalTime) {
#if defined(_WIN32)
    // The C runtime knows no zone names, only offsets: Berlin's standard time is UTC+1.
    test_env::setEnv("TZ", "CET-1CEST");
#else
    test_env::setEnv("TZ", "Europe/Berlin");
#endif
    test_env::resetTimeZone();
    // A summer date near midnight: 2020-07-01 00:30 in standard time is 23:30 UTC of the day before.
    const int64_t stamp = HeaderStamp(2020, 7, 1, 0, 30, 0);
    // 1593561600 is 2020-07-01 00:00 UTC; +1800 makes 00:30 and -3600 removes Berlin's standard
    // offset, giving 1593559800, which is still 2020-06-30 in UTC.
    EXPECT_EQ(stamp, 1593561600 + 1800 - 3600); // 2020-07-01 00:30 UTC less one hour
    uint16_t y = 0, m = 0, d = 0;
    // Only a reading in standard local time turns that stamp back into July 1, so the date checks
    // fail if the reverse conversion uses UTC or summer time.
    EXPECT_TRUE(ConfigwareStampDate(stamp, y, m, d));
    EXPECT_EQ(y, 2020);
    EXPECT_EQ(m, 7);
    EXPECT_EQ(d, 1);
    // The other stamp expectations in this file assume UTC, so the zone is put back.
    test_env::setEnv("TZ", "UTC");
    test_env::resetTimeZone();
}

// Opens board 0 by index for reading and writing so ParseBitFile can stream data to it; the device
// is closed before the base tear-down.
class StreamTest : public BasicTest {
protected:
    void SetUp() override {
        BasicTest::SetUp();
        plug(0);
        device = std::make_shared<COzmDeviceBasicAPI>();
        ASSERT_TRUE(device->OpenByIndex(0, pf::kGenericRead | pf::kGenericWrite));
    }
    void TearDown() override {
        device->Close();
        BasicTest::TearDown();
    }
    std::shared_ptr<COzmDeviceBasicAPI> device;
};

TEST_F(StreamTest, WriteSizesFollowTheDataLength) {
    struct Case {
        uint32_t size;
        bool ok;
        std::vector<uint32_t> writes;
    };
    // Expected chunking: 0 bytes succeed with no write, 4095 fail with none, and 10000 arrive as
    // 4096, 1808 and 4096, which add up to 10000.
    for (const Case& c : {Case{0, true, {}}, Case{4095, false, {}}, Case{4096, true, {4096}},
                          Case{8192, true, {4096, 4096}}, Case{10000, true, {4096, 1808, 4096}}}) {
        auto image = header({kA, kB, kC, kD}, c.size);
        std::vector<uint8_t> data(c.size);
        for (uint32_t i = 0; i < c.size; ++i)
            data[i] = static_cast<uint8_t>(i * 7 + i / 251);
        image.insert(image.end(), data.begin(), data.end());
        ASSERT_TRUE(device->Usb().BeginFpgaConfiguration());
        // The board keeps the sizes from earlier rounds, so only those written after this count
        // are compared.
        const size_t before = board()->fpga().writeSizes.size();
        int64_t stamp = 0;
        EXPECT_EQ(ParseBitFile(kExpectedPart, image.size(), &device->Usb(), image.data(), stamp, nullptr),
                  c.ok)
            << c.size;
        const auto fpga = board()->fpga();
        EXPECT_EQ(
            std::vector<uint32_t>(fpga.writeSizes.begin() + static_cast<long>(before), fpga.writeSizes.end()),
            c.writes)
            << c.size;
        // The stream is checked only on success; a rejected length leaves no expectation on its
        // contents.
        if (c.ok) {
            EXPECT_EQ(fpga.stream, data) << c.size;
        }
    }
}

TEST_F(StreamTest, ImageWithoutDateStillConfigures) {
    auto o = ozm::tools::defaultImageOptions(ozm::tools::kBasicDesign);
    auto plain = ozm::tools::buildFpgaImage(o);
    // The header is rebuilt without the 'c' date field; the data is the last dataSize bytes of the
    // built image.
    auto noDate = header({kA, kB, kD}, static_cast<uint32_t>(o.dataSize));
    noDate.insert(noDate.end(), plain.end() - o.dataSize, plain.end());
    ASSERT_TRUE(device->Usb().BeginFpgaConfiguration());
    int64_t stamp = 0;
    EXPECT_TRUE(ParseBitFile(kExpectedPart, noDate.size(), &device->Usb(), noDate.data(), stamp, nullptr));
    EXPECT_EQ(stamp, kNoStamp);
    EXPECT_TRUE(board()->fpgaDone());
}

// One decoder is reused for every input, so each failure must leave it able to decode the next
// image.
TEST(Decoder, OneDecoderServesACorruptImageThenAGoodOne) {
    auto decoder = MakeImageDecoder();
    const auto& good = basicImageEncoded();
    auto corrupt = good;
    // Corrupt flips one byte in the middle, truncated keeps the first third, and badAdler flips
    // the low bit of the last byte.
    corrupt[corrupt.size() / 2] ^= 0x55;
    auto truncated = std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 3));
    auto badAdler = good;
    badAdler.back() ^= 0x01;
    int64_t stamp = 0;
    // Header-only reads stop early; check the whole stream with a device-less full decode instead.
    auto decodesWhole = [&](const std::vector<uint8_t>& stored) {
        try {
            CDataSource src(stored.data(), stored.size(), decoder.get());
            size_t total = 0;
            std::vector<uint8_t> buf(4096);
            // Drains the source 4096 bytes at a time until Require returns 0, adding up what Get
            // delivers.
            for (size_t n; (n = src.Require(4096, true)) != 0;)
                total += src.Get(buf.data(), n);
            // Reinitialised on both paths so the next input starts from a fresh decoder state.
            decoder->Initialize(CryptoPP::g_nullNameValuePairs);
            return total == basicImage().size();
        } catch (const CryptoPP::Exception&) {
            decoder->Initialize(CryptoPP::g_nullNameValuePairs);
            return false;
        }
    };
    EXPECT_FALSE(decodesWhole(corrupt));
    EXPECT_FALSE(decodesWhole(truncated));
    EXPECT_FALSE(decodesWhole(badAdler));
    EXPECT_TRUE(decodesWhole(good));
    EXPECT_TRUE(ParseBitFile(kExpectedPart, good.size(), nullptr, good.data(), stamp, decoder.get()));
    EXPECT_EQ(stamp, basicImageStamp());
    std::vector<uint8_t> garbage(2000, 0x42);
    // Bytes that are not a zlib stream fail, and the good image parses again afterwards with the
    // same decoder.
    EXPECT_FALSE(ParseBitFile(kExpectedPart, garbage.size(), nullptr, garbage.data(), stamp, decoder.get()));
    EXPECT_TRUE(ParseBitFile(kExpectedPart, good.size(), nullptr, good.data(), stamp, decoder.get()));
}

TEST_F(BasicTest, LoadModesAndTheResourceTable) {
    auto decoder = MakeImageDecoder();
    int64_t stamp = 0;
    EXPECT_TRUE(LoadConfigware(nullptr, kTestModule, 101, stamp, 0x402, decoder.get(), 5));
    EXPECT_EQ(stamp, basicImageStamp());
    // Mode 4: the stored resource is read as a plain .bit and does not parse.
    EXPECT_FALSE(LoadConfigware(nullptr, kTestModule, 101, stamp, 0x402, decoder.get(), 4));

    const std::string part = "5vlx30ff676";
    const std::vector<uint8_t> plain = basicImage();
    registerResources("table_101", {{{pf::kRtRcData, 101}, {0x01, 0x00, 0x65, 0x00, 0x02, 0x04, 0x67, 0x00}},
                                    {{pf::kRtRcData, 103}, plain}});
    // With table resource 101 and the plain image as 103, only board 101 at version 0x402 loads;
    // version 0, version 0x401 and board 102 are refused.
    EXPECT_TRUE(LoadConfigwareResource(nullptr, "table_101", 101, 0x402, nullptr, stamp));
    EXPECT_FALSE(LoadConfigwareResource(nullptr, "table_101", 101, 0, nullptr, stamp));
    EXPECT_FALSE(LoadConfigwareResource(nullptr, "table_101", 101, 0x401, nullptr, stamp));
    EXPECT_FALSE(LoadConfigwareResource(nullptr, "table_101", 102, 0x402, nullptr, stamp));
    registerResources("empty_part",
                      {{{pf::kRtRcData, 101}, {0x01, 0x00, 0x66, 0x00, 0x02, 0x04, 0x67, 0x00, 0x66, 0x00}},
                       {{pf::kRtString, 102}, {}},
                       {{pf::kRtRcData, 103}, plain}});
    // This set holds an empty string resource, and loading must fail rather than match an empty
    // part.
    EXPECT_FALSE(LoadConfigwareResource(nullptr, "empty_part", 101, 0x402, nullptr, stamp));
}

// A name ending in ".bit" in any case counts only when something precedes the dot; "..a.bit" does,
// ".bit" alone and "x.bit.txt" do not.
TEST(ConfigwarePathRules, Extensions) {
    EXPECT_TRUE(HasBitExtension("C:\\cfg\\a.bit"));
    EXPECT_TRUE(HasBitExtension("/opt/a.BIT"));
    EXPECT_FALSE(HasBitExtension("/opt/x.bit.txt"));
    EXPECT_FALSE(HasBitExtension("/opt/.bit"));
    EXPECT_TRUE(HasBitExtension("/opt/..a.bit"));
    EXPECT_FALSE(HasBitExtension("c:a"));
}

class ConfigwareTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        // A fresh folder of its own: processes that run side by side never share it.
        std::random_device random;
        // create_directory returns false when the name already exists, so the loop draws another
        // random number until it makes a new folder.
        do {
            folder = std::filesystem::temp_directory_path() / ("ozm-configware-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(folder));
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        StreamTest::TearDown();
    }
    // A stored-form file of the basic design dated 2021/05/06 (so its stamp tells it from the built-in one).
    std::string writeFile(const std::string& name, std::vector<uint8_t> bytes) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    // The basic design with the date changed and the given part, zlib-encoded into the stored form
    // the decoder reads.
    static std::vector<uint8_t> fileImage(const std::string& part = "5vlx30ff676") {
        auto o = ozm::tools::defaultImageOptions(ozm::tools::kBasicDesign);
        o.date = "2021/05/06";
        o.part = part;
        return zlibEncode(ozm::tools::buildFpgaImage(o));
    }
    void setValue(pf::RegType type, const std::string& text) {
        pf::RegValue v;
        v.type = type;
        v.text = pf::wideFromNarrow(text);
        ASSERT_TRUE(pf::regSetValue(kConfigwareKey, kConfigwareValue, v));
    }
    // Loads in mode 5 without a device; the returned stamp tells whether the file or the built-in
    // image was used.
    int64_t headerStamp() {
        auto decoder = MakeImageDecoder();
        int64_t stamp = 0;
        return LoadConfigware(nullptr, kTestModule, 101, stamp, 0x402, decoder.get(), 5) ? stamp : kNoStamp;
    }
    std::filesystem::path folder;
    const int64_t fileStamp = HeaderStamp(2021, 5, 6, 9, 0, 0);
};

// Only a readable, sized, .bit-named file path overrides the built-in image; every other value,
// including a folder, a DWORD or an over-long expanded name, falls back to it.
TEST_F(ConfigwareTest, UsablePathsOverrideTheBuiltInImage) {
    const std::string good = writeFile("a.bit", fileImage());
    writeFile("b.BIT", fileImage());
    writeFile("x.bit.txt", fileImage());
    writeFile(".bit", fileImage());
    // 1023 zero bytes cannot hold a valid image, so this path must fall back too.
    writeFile("small.bit", std::vector<uint8_t>(1023, 0));
    struct Case {
        pf::RegType type;
        std::string text;
        int64_t stamp;
    };
    test_env::setEnv("OZMDIR", folder.string().c_str());
    const int64_t builtIn = basicImageStamp();
    for (const Case& c :
         {Case{pf::RegType::String, good, fileStamp},
          Case{pf::RegType::String, (folder / "b.BIT").string(), fileStamp},
          Case{pf::RegType::String, (folder / "x.bit.txt").string(), builtIn},
          Case{pf::RegType::String, (folder / ".bit").string(), builtIn},
          Case{pf::RegType::String, (folder / "small.bit").string(), builtIn},
          Case{pf::RegType::ExpandString, "%OZMDIR%/a.bit", fileStamp},
          Case{pf::RegType::ExpandString, "%OZMDIR%/" + std::string(260, 'y') + ".bit", builtIn},
          Case{pf::RegType::String, folder.string(), builtIn}}) {
        setValue(c.type, c.text);
        EXPECT_EQ(headerStamp(), c.stamp) << c.text;
    }
    pf::RegValue dword;
    dword.type = pf::RegType::Dword;
    dword.dword = 5;
    ASSERT_TRUE(pf::regSetValue(kConfigwareKey, kConfigwareValue, dword));
    EXPECT_EQ(headerStamp(), builtIn);
    test_env::unsetEnv("OZMDIR");
}

// Both a corrupted file and a file for another part end up on the built-in image, configured on
// the device.
TEST_F(ConfigwareTest, BadFilesFallBackWithAFreshStart) {
    auto corrupt = fileImage();
    corrupt[corrupt.size() / 2] ^= 0x5A;
    for (const auto& bytes : {corrupt, fileImage("5vlx50t")}) {
        setValue(pf::RegType::String, writeFile("bad.bit", bytes));
        const uint32_t beginsBefore = board()->fpga().beginCount;
        auto decoder = MakeImageDecoder();
        int64_t stamp = 0;
        EXPECT_TRUE(LoadConfigware(&device->Usb(), kTestModule, 101, stamp, 0x402, decoder.get(), 5));
        EXPECT_EQ(stamp, basicImageStamp());
        // Two configuration starts: one for the rejected file and one for the fallback image.
        EXPECT_EQ(board()->fpga().beginCount - beginsBefore, 2u); // the fallback starts over
        EXPECT_TRUE(board()->fpgaDone());
    }
}

} // namespace
} // namespace ozm::basic::test
