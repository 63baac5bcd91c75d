// The driver's own file: resource walk, firmware table, ImagePath forms.
#include "loader_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

namespace tkrtest {
namespace {

// Only DriverEntry runs and no device is added. The tests call the resource-walk functions
// directly.
class ResourcesTest : public LoaderFixture {
protected:
    void SetUp() override {
        plug(2, 0x0401);
        ASSERT_EQ(host->driverEntry(), STATUS_SUCCESS);
    }

    void installDriverFile(const std::vector<uint8_t>& bytes) {
        // Overwrites the copy that ImagePath names, so the next lookup walks these bytes.
        fw::writeFile((root / "SystemRoot" / "System32" / "drivers" / "TkrUsbLd.sys").string(), bytes);
    }

    // Finds `key`, reads the image, closes the file.
    NtStatus find(uint32_t key, std::vector<uint8_t>* data = nullptr) {
        HANDLE h = nullptr;
        uint32_t size = 0;
        // On failure the handle must stay null with no file left open. On success the handle is
        // placed at the resource's first byte, and size is the resource's length.
        NtStatus st = FindFirmwareResource(key, &h, &size);
        if (!NT_SUCCESS(st)) {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(env.openHandles(), 0u);
            return st;
        }
        uint8_t* buffer = nullptr;
        // Reads size bytes from the current position into a new "TkRl" buffer, which is freed
        // below with the same tag.
        st = ReadWholeFile(h, &buffer, size);
        KlClose(h);
        if (NT_SUCCESS(st)) {
            if (data)
                data->assign(buffer, buffer + size);
            ExFreePoolWithTag(buffer, PoolTag("TkRl"));
        }
        return st;
    }

    // The bytes of the standard resource with this id, or an empty vector if there is none.
    static std::vector<uint8_t> resource(uint32_t id) {
        for (const auto& r : fw::standardResources())
            if (r.id == id)
                return r.data;
        return {};
    }

    // The standard resources with resource 256, the firmware table, replaced by table, and the ids
    // in drop left out.
    static std::vector<fw::Resource> withTable(std::vector<uint8_t> table, std::vector<uint32_t> drop = {}) {
        std::vector<fw::Resource> out;
        for (auto& r : fw::standardResources()) {
            if (std::find(drop.begin(), drop.end(), r.id) != drop.end())
                continue;
            out.push_back(r.id == 256 ? fw::Resource{256, table} : r);
        }
        return out;
    }
};

TEST_F(ResourcesTest, TheBuildsImageServesEveryTableRow) {
    for (const auto& row : fw::standardTableRows()) {
        SCOPED_TRACE(row.key);
        std::vector<uint8_t> data;
        ASSERT_EQ(find(row.key, &data), STATUS_SUCCESS);
        EXPECT_EQ(data, resource(row.resourceId));
    }
    // Keys carry the product id in the high half and bcdDevice in the low half. No row has product
    // 2, release 0x0403.
    EXPECT_EQ(find(0x00020403), STATUS_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(find(0x00030001), STATUS_RESOURCE_NAME_NOT_FOUND); // FX3 keys carry bcdDevice 0
}

// The driver file of a Windows build, whose resources windres compiled and ld laid out, when
// TKR_WINDOWS_DRIVER names it (e.g. build/win64/bin/TkrUsbLd.sys): the walk finds every row's image there as
// well.
TEST_F(ResourcesTest, TheWindowsBuildsDriverFileServesEveryTableRow) {
    // Runs only when the variable names a non-empty path.
    const char* path = std::getenv("TKR_WINDOWS_DRIVER");
    if (!path || !*path)
        GTEST_SKIP() << "TKR_WINDOWS_DRIVER names no driver file of a Windows build";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    installDriverFile(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}));
    for (const auto& row : fw::standardTableRows()) {
        SCOPED_TRACE(row.key);
        std::vector<uint8_t> data;
        ASSERT_EQ(find(row.key, &data), STATUS_SUCCESS);
        EXPECT_EQ(data, resource(row.resourceId));
    }
    EXPECT_EQ(find(0x00020403), STATUS_RESOURCE_NAME_NOT_FOUND);
}

TEST_F(ResourcesTest, FirstMatchingRowWins) {
    // Two rows carry the same key, for resources 512 and 768. The lookup takes the first.
    installDriverFile(fw::buildPeImage(withTable(fw::firmwareTable({{0x00020400, 512}, {0x00020400, 768}}))));
    std::vector<uint8_t> data;
    ASSERT_EQ(find(0x00020400, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, resource(512));
}

TEST_F(ResourcesTest, BrokenImagesAndTables) {
    using V = fw::PeVariant;
    auto table = fw::firmwareTable(fw::standardTableRows());
    auto table87 = table;
    // Cut to 87 bytes, the table no longer holds all its rows, and the lookup must not read past
    // it.
    table87.resize(87);
    auto wrapping = fw::firmwareTable({{0x00020400, 1024}});
    // Only 8 bytes remain, and the count set below claims far more rows than that.
    wrapping.resize(8);
    wrapping[0] = 0, wrapping[1] = 0, wrapping[2] = 0, wrapping[3] = 0x20; // Count 0x20000000
    // Damaged headers give STATUS_DATA_ERROR, and a missing section or .rsrc gives
    // STATUS_RESOURCE_DATA_NOT_FOUND. A missing RT_RCDATA gives STATUS_RESOURCE_TYPE_NOT_FOUND. A
    // missing id, empty language directory or short or wrong table gives name-not-found. Data
    // beyond or wrapping the section gives STATUS_INTEGER_OVERFLOW. The trailing 1024 or 256 picks
    // which resource a variant damages.
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        NtStatus status;
    } cases[] = {
        {"no MZ", fw::buildPeImage(fw::standardResources(), V::NoMz), STATUS_DATA_ERROR},
        {"wrong PE", fw::buildPeImage(fw::standardResources(), V::WrongPe), STATUS_DATA_ERROR},
        {"no sections", fw::buildPeImage(fw::standardResources(), V::NoSections),
         STATUS_RESOURCE_DATA_NOT_FOUND},
        {"no .rsrc", fw::buildPeImage(fw::standardResources(), V::NoRsrc), STATUS_RESOURCE_DATA_NOT_FOUND},
        {"no RT_RCDATA", fw::buildPeImage(fw::standardResources(), V::NoRcdata),
         STATUS_RESOURCE_TYPE_NOT_FOUND},
        {"missing id", fw::buildPeImage(withTable(table, {1024})), STATUS_RESOURCE_NAME_NOT_FOUND},
        {"empty language directory",
         fw::buildPeImage(fw::standardResources(), V::EmptyLanguageDirectory, 1024),
         STATUS_RESOURCE_NAME_NOT_FOUND},
        {"image past the section", fw::buildPeImage(fw::standardResources(), V::DataPastSection, 1024),
         STATUS_INTEGER_OVERFLOW},
        {"image size wrapping", fw::buildPeImage(fw::standardResources(), V::DataWrapping, 1024),
         STATUS_INTEGER_OVERFLOW},
        {"table past the section", fw::buildPeImage(fw::standardResources(), V::DataPastSection, 256),
         STATUS_INTEGER_OVERFLOW},
        {"table size wrapping", fw::buildPeImage(fw::standardResources(), V::DataWrapping, 256),
         STATUS_INTEGER_OVERFLOW},
        {"table of 87 bytes", fw::buildPeImage(withTable(table87)), STATUS_RESOURCE_NAME_NOT_FOUND},
        {"wrong signature", fw::buildPeImage(withTable(fw::firmwareTable(fw::standardTableRows(), 0x1234))),
         STATUS_RESOURCE_NAME_NOT_FOUND},
        {"Count 0x20000000 in 8 bytes", fw::buildPeImage(withTable(wrapping)),
         STATUS_RESOURCE_NAME_NOT_FOUND},
        {"empty file", {}, STATUS_END_OF_FILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installDriverFile(c.file);
        // Counts taken before the lookup, so the checks below cover only this lookup's allocations
        // and reads.
        const auto before = env.poolTagLog();
        const size_t imageBuffers = size_t(std::count(before.begin(), before.end(), PoolTag("TkRl")));
        const size_t readsBefore = env.fileReads().size();
        HANDLE h = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(FindFirmwareResource(0x00020400, &h, &size), c.status);
        // Every failing case leaves the handle null and no file open.
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(env.openHandles(), 0u);
        if (c.status == STATUS_INTEGER_OVERFLOW) {
            // Refused before anything was read into memory: at most the table buffer, never the image's.
            const auto log = env.poolTagLog();
            EXPECT_LE(size_t(std::count(log.begin(), log.end(), PoolTag("TkRl"))), imageBuffers + 1);
            // Every read by this lookup stays at 0x100 bytes or less, so the oversized data itself
            // was never read.
            const auto reads = env.fileReads();
            for (size_t i = readsBefore; i < reads.size(); ++i)
                EXPECT_LE(reads[i].length, 0x100u);
        }
    }
}

TEST_F(ResourcesTest, ResourcesLargerThan1MiBAreNotRead) {
    auto resources = withTable(fw::firmwareTable({{0x00020400, 999}}));
    // 0x100001 bytes is one byte over 1 MiB, which is refused with STATUS_FILE_TOO_LARGE before
    // reading.
    resources.push_back({999, std::vector<uint8_t>(0x100001, 0xC2)});
    installDriverFile(fw::buildPeImage(resources));
    EXPECT_EQ(find(0x00020400), STATUS_FILE_TOO_LARGE);
}

TEST_F(ResourcesTest, ImagePathForms) {
    struct Case {
        const char* value;
        const char* ntPath;
    } cases[] = {
        {"System32\\drivers\\TkrUsbLd.sys", "\\SystemRoot\\System32\\drivers\\TkrUsbLd.sys"},
        {"%SystemRoot%\\System32\\drivers\\TkrUsbLd.sys", "\\SystemRoot\\System32\\drivers\\TkrUsbLd.sys"},
        {"%systemroot%\\x.sys", "\\SystemRoot\\x.sys"},
        {"C:\\Drivers\\TkrUsbLd.sys", "\\??\\C:\\Drivers\\TkrUsbLd.sys"},
        {"\\??\\C:\\Drivers\\TkrUsbLd.sys", "\\??\\C:\\Drivers\\TkrUsbLd.sys"},
        {"\\SystemRoot\\a.sys", "\\SystemRoot\\a.sys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::u16string v = um::toU16(c.value);
        UNICODE_STRING value, path;
        RtlInitUnicodeString(&value, v.c_str());
        ASSERT_EQ(ImagePathToNtPath(&value, &path), STATUS_SUCCESS);
        EXPECT_EQ(um::toUtf8(std::u16string(path.Buffer, path.Length / 2)), c.ntPath);
        // ImagePathToNtPath allocated the result, and FreeUnicodeString releases it.
        FreeUnicodeString(&path);
    }
}

TEST_F(ResourcesTest, ImagePathValueTypes) {
    const auto drive = root / "drives" / "C" / "Drivers";
    // A second copy of the image on drive C, so the drive-letter forms resolve to a real file.
    std::filesystem::create_directories(drive);
    std::filesystem::copy_file(TKR_DRIVER_IMAGE, drive / "TkrUsbLd.sys");
    struct Case {
        const char* value;
        uint32_t type;
        NtStatus status;
    } cases[] = {
        {"System32\\drivers\\TkrUsbLd.sys", 1, STATUS_SUCCESS},
        {"%SystemRoot%\\System32\\drivers\\TkrUsbLd.sys", 2, STATUS_SUCCESS},
        {"C:\\Drivers\\TkrUsbLd.sys", 2, STATUS_SUCCESS},
        {"\\??\\C:\\Drivers\\TkrUsbLd.sys", 1, STATUS_SUCCESS},
        {"System32\\drivers\\missing.sys", 1, STATUS_OBJECT_NAME_NOT_FOUND},
        {"System32\\drivers", 1, STATUS_FILE_IS_A_DIRECTORY},
        {"System32\\drivers\\TkrUsbLd.sys", 3, STATUS_OBJECT_NAME_NOT_FOUND},
    };
    // Types 1 and 2, REG_SZ and REG_EXPAND_SZ, are both accepted. A type-3 value gives the same
    // status as a missing file, and a directory gives STATUS_FILE_IS_A_DIRECTORY.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        env.setSz(host::kServiceKey, "ImagePath", c.value, c.type);
        EXPECT_EQ(find(0x00020401), c.status);
    }
}

TEST_F(ResourcesTest, LocateLeavesThePositionAtTheData) {
    HANDLE h = nullptr;
    const std::u16string p = u"\\SystemRoot\\System32\\drivers\\TkrUsbLd.sys";
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, p.c_str());
    ASSERT_EQ(OpenFileForRead(&h, &path), STATUS_SUCCESS);
    uint32_t size = 0;
    // After the locate, the position is at resource 17301's first byte.
    ASSERT_EQ(LocateRcdataResource(h, 17301, &size), STATUS_SUCCESS);
    EXPECT_EQ(size, resource(17301).size());
    uint8_t head[2];
    uint32_t read = 0;
    // The next read returns the resource's own first bytes, not header bytes.
    EXPECT_EQ(KlReadFile(h, nullptr, head, 2, &read), STATUS_SUCCESS);
    EXPECT_EQ(head[0], 'C');
    EXPECT_EQ(head[1], 'Y');
    EXPECT_EQ(LocateRcdataResource(h, 4242, &size), STATUS_RESOURCE_NAME_NOT_FOUND);
    KlClose(h);
    // A null path is refused with STATUS_INVALID_PARAMETER.
    EXPECT_EQ(OpenFileForRead(&h, nullptr), STATUS_INVALID_PARAMETER);
}

// The message table that a Windows build compiles into the driver, read the way the event log looks a text
// up: blocks of consecutive ids, each entry a zero-terminated UTF-16 text padded to 4 bytes.
TEST(MessageTableTest, BlocksOfConsecutiveIdsWithPaddedUtf16Entries) {
    // The messages are given out of order. The table sorts them into blocks of consecutive ids,
    // here 0x80110001..2 and 0xC0110002 alone.
    const auto table = fw::messageTableResource(
        {{0xC0110002, "Zwei f\u00fcr\r\n"}, {0x80110001, "one\r\n"}, {0x80110002, "two!\r\n"}});
    auto u32 = [&](size_t at) {
        return uint32_t(table.at(at)) | uint32_t(table.at(at + 1)) << 8 | uint32_t(table.at(at + 2)) << 16 |
               uint32_t(table.at(at + 3)) << 24;
    };
    auto u16 = [&](size_t at) { return uint16_t(table.at(at) | table.at(at + 1) << 8); };

    // A block count of 2 comes first, then 12 bytes per block: the low id, the high id and the
    // offset of the block's first entry.
    ASSERT_EQ(u32(0), 2u);
    EXPECT_EQ(u32(4), 0x80110001u);
    EXPECT_EQ(u32(8), 0x80110002u);
    EXPECT_EQ(u32(16), 0xC0110002u);
    EXPECT_EQ(u32(20), 0xC0110002u);
    std::map<uint32_t, std::u16string> texts;
    for (size_t b = 0; b < 2; ++b) {
        size_t entry = u32(4 + 12 * b + 8);
        for (uint32_t id = u32(4 + 12 * b); id <= u32(4 + 12 * b + 4); ++id) {
            const uint16_t length = u16(entry);
            // The length covers the 4-byte header, the text and the terminator, padded. For
            // example, "one\r\n" is 10 bytes plus 2 plus 4, giving 16. "two!\r\n" gives 18, padded
            // to 20.
            EXPECT_EQ(length % 4, 0u) << std::hex << id;
            EXPECT_EQ(u16(entry + 2), 1u) << "UTF-16";
            std::u16string text;
            // Stops at the terminating zero or at the end of the entry, whichever comes first.
            for (size_t at = entry + 4; at < entry + length && u16(at) != 0; at += 2)
                text += char16_t(u16(at));
            texts[id] = text;
            // The next id's entry follows immediately, so padding must be counted in length.
            entry += length;
        }
    }
    const std::map<uint32_t, std::u16string> expected{
        {0x80110001, u"one\r\n"}, {0x80110002, u"two!\r\n"}, {0xC0110002, u"Zwei f\u00fcr\r\n"}};
    EXPECT_EQ(texts, expected);
}

} // namespace
} // namespace tkrtest
