// The three download forms, sent to the simulated boot ROM.
#include "loader_fixture.h"

namespace tkrtest {
namespace {

// Fixture whose loop cases call attach again and host.reset() at the end, so each case starts on a
// freshly plugged board.
class DownloadTest : public LoaderFixture {
protected:
    void SetUp() override { attach(2); }

    // Product 3 is plugged with bcdDevice 0 and any other with 0x0401; ErrorCount is cleared and
    // ErrorLimit set on every attach so repeated cases start from the same counters.
    void attach(uint16_t productId) {
        plug(productId, productId == 3 ? 0 : 0x0401);
        loadAndAdd();
        ext()->ErrorLimit = 500;
        ext()->ErrorCount = 0;
    }

    NtStatus loadHex(const std::string& text, bool twoPass) {
        const std::string file = writeFirmwareFile("t.hex", text);
        const std::u16string nt = u"\\??\\" + um::toU16(file);
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, nt.c_str());
        URB* urb = static_cast<URB*>(ExAllocatePoolWithTag(PoolType::NonPaged, sizeof(URB), PoolTag("TkrL")));
        return LoadHexFile(device(), &path, twoPass, urb);
    }

    // Starts the sample loader so that 0xA3 is served.
    void startLoader() {
        // Loads the sample loader in one pass and then releases the CPU, which the two-pass loads
        // need because their first pass writes by 0xA3.
        ASSERT_EQ(loadHex(fw::toHex(fw::sampleLoaderSegments()), false), STATUS_SUCCESS);
        ASSERT_EQ(SetCpuReset(device(), 0), STATUS_SUCCESS);
        ASSERT_TRUE(dev->loaderRunning());
    }

    // Keeps the OUT requests except one-byte writes to either CPU control register (0xE600 or
    // 0x7F92), so hold and run steps do not count as data writes.
    std::vector<sim::LoggedRequest> dataWrites() const {
        std::vector<sim::LoggedRequest> out;
        for (const auto& r : dev->requests())
            if (!r.in && !(r.length == 1 && (r.value == 0xE600 || r.value == 0x7F92)))
                out.push_back(r);
        return out;
    }

    // Intel HEX end-of-file record: no data, address 0, type 01, checksum FF.
    static std::string end() { return ":00000001FF\r\n"; }
};

// The bytes 03, 00, 00, 00, 02, 00 and 0F sum to 0x14, whose two's complement is 0xEC; changing it
// to 0xED must fail and log exactly one event.
TEST_F(DownloadTest, HexRecordChecksum) {
    EXPECT_EQ(loadHex(":0300000002000FEC\r\n" + end(), false), STATUS_SUCCESS);
    EXPECT_EQ(dev->memory(0, 3), (std::vector<uint8_t>{0x02, 0x00, 0x0F}));
    EXPECT_EQ(loadHex(":0300000002000FED\r\n" + end(), false), STATUS_CHECKSUM_FAILURE);
    EXPECT_EQ(env.events().size(), 1u);
}

// `sent` is the number of data writes expected before the failure: the first one-byte record of
// the first case still goes out, and "no end record" sends both records before STATUS_END_OF_FILE.
// 0xFFF8 plus 16 bytes ends at 0x10008, past 0xFFFF.
TEST_F(DownloadTest, HexParserRefusesMalformedRecords) {
    const std::string twenty = fw::hexRecord(0, 0x0100, fw::pattern(20, 1));
    struct Case {
        const char* name;
        std::string text;
        NtStatus status;
        size_t sent;
    } cases[] = {
        {"20 data bytes in record 2", fw::hexRecord(0, 0, {1}) + "\n" + twenty + "\n" + end(),
         STATUS_CHECKSUM_FAILURE, 1},
        {"non-hex digit", ":03000000020G0FEC\r\n" + end(), STATUS_CHECKSUM_FAILURE, 0},
        {"no end record", fw::hexRecord(0, 0, {1, 2}) + "\n" + fw::hexRecord(0, 0x10, {3}) + "\n",
         STATUS_END_OF_FILE, 2},
        {"past the 16-bit space", fw::hexRecord(0, 0xFFF8, fw::pattern(16, 2)) + "\n" + end(),
         STATUS_DATA_ERROR, 0},
        {"extended address not 0",
         fw::hexRecord(4, 0, {0, 1}) + "\n" + fw::hexRecord(0, 0, {1}) + "\n" + end(), STATUS_DATA_ERROR, 0},
        {"segment address not 0", fw::hexRecord(2, 0, {0x10, 0}) + "\n" + end(), STATUS_DATA_ERROR, 0},
        {"unknown type", fw::hexRecord(6, 0, {}) + "\n" + end(), STATUS_DATA_ERROR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attach(2);
        EXPECT_EQ(loadHex(c.text, false), c.status);
        EXPECT_EQ(dataWrites().size(), c.sent);
        host.reset();
    }
}

// Zero-valued type 4 and type 2 records and the type 5 and type 3 records are passed over; only
// the type 0 record at 0x0040 writes, and the record after the end record is never read.
TEST_F(DownloadTest, ExtendedAddressRecordsOfZeroAndStartRecordsAreSkipped) {
    const std::string text = fw::hexRecord(4, 0, {0, 0}) + "\n" + fw::hexRecord(2, 0, {0, 0}) + "\n" +
                             fw::hexRecord(5, 0, {0, 0, 0, 0}) + "\n" + fw::hexRecord(0, 0x0040, {7, 8, 9}) +
                             "\n" + fw::hexRecord(3, 0, {0, 0, 0, 0}) + "\n" + end() +
                             fw::hexRecord(0, 0x50, {1}) + "\n";
    EXPECT_EQ(loadHex(text, false), STATUS_SUCCESS);
    EXPECT_EQ(dev->memory(0x40, 3), (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_EQ(dataWrites().size(), 1u); // nothing after the end record
}

// A checksum failure is reported by every pass that reaches it, and the records before it are written.
TEST_F(DownloadTest, ChecksumFailureIsReportedWithItsLineInEveryPass) {
    // late16 is 2000 bytes, which the 16-byte records of toHex split into 125 records, so the
    // corrupted checksum in record 120 falls after many records have already been written.
    fw::HexOptions third;
    third.badChecksumRecord = 3;
    fw::HexOptions late;
    late.badChecksumRecord = 120;
    const auto sample = fw::sampleFirmwareSegments();
    const auto late16 = fw::pattern(16 * 125, 3);
    const std::vector<uint8_t> sampleHead(sample[0].data.begin(), sample[0].data.begin() + 16);
    const std::vector<uint8_t> lateHead(late16.begin(), late16.begin() + 16);
    struct Case {
        const char* name;
        std::string text;
        bool twoPass;
        std::string line; // as the event entry and the debug line give it
        size_t reports;
        uint32_t firstAddress; // of the first record, written before the failure
        // A reference to sampleHead or lateHead above, both of which outlive the case table.
        const std::vector<uint8_t>& firstData;
    } cases[] = {
        {"line 3, one pass", "garbage before\r\n\r\n" + fw::toHex(sample, third), false, "3", 1, 0,
         sampleHead},
        {"line 3, two passes", "garbage before\r\n\r\n" + fw::toHex(sample, third), true, "3", 2, 0,
         sampleHead},
        {"line 120", fw::toHex({{0x0100, late16}}, late), false, "120", 1, 0x0100, lateHead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attach(2);
        // Two-pass loads write their first pass by 0xA3, so the loader has to run first.
        if (c.twoPass)
            startLoader();
        env.clearDebug();
        const size_t before = env.events().size();
        EXPECT_EQ(loadHex(c.text, c.twoPass), STATUS_CHECKSUM_FAILURE);
        const auto events = env.events();
        // A two-pass load meets the bad record once in each pass and so reports it twice, both as
        // events carrying the line and as debug lines.
        ASSERT_EQ(events.size(), before + c.reports);
        for (size_t i = before; i < events.size(); ++i)
            EXPECT_EQ(events[i].strings, std::vector<std::string>{c.line});
        EXPECT_EQ(debugCount("check sum failure in line " + c.line), c.reports);
        EXPECT_EQ(dev->memory(c.firstAddress, 16), c.firstData);
        host.reset();
    }
}

// In one pass every data record goes by 0xA0; in two passes a record's start address picks the request, so
// one that reaches over the internal-RAM boundary is refused in either pass.
TEST_F(DownloadTest, RecordAcrossTheInternalRamBoundary) {
    // 0x1B38 plus 16 bytes ends at 0x1B47, across 0x1B40, the address at which the two-pass split
    // below changes requests.
    const auto bytes = fw::pattern(16, 2);
    const std::string text = fw::hexRecord(0, 0x1B38, bytes) + "\n" + end();
    for (bool twoPass : {false, true}) {
        SCOPED_TRACE(twoPass);
        attach(2);
        if (twoPass)
            startLoader();
        const size_t before = dataWrites().size();
        env.clearDebug();
        EXPECT_EQ(loadHex(text, twoPass), twoPass ? STATUS_DATA_ERROR : STATUS_SUCCESS);
        const auto writes = dataWrites();
        if (twoPass) {
            EXPECT_EQ(writes.size(), before);
            // In two passes the record is refused with no write at all, and the error line appears
            // once for each pass.
            EXPECT_EQ(debugCount("TkrUsbLd: ERROR: record in line 1 cannot be loaded (type 00, 16 bytes at "
                                 "0x1B38)"),
                      2u);
        } else {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].request, 0xA0);
            EXPECT_EQ(writes[0].value, 0x1B38);
            EXPECT_EQ(dev->memory(0x1B38, 16), bytes);
        }
        host.reset();
    }
}

TEST_F(DownloadTest, TwoPassLoadSplitsAtTheInternalRamBoundary) {
    startLoader();
    const size_t before = dev->requests().size();
    // 0x1B40 is 6976 and 0x1B3F is 6975: the upper record goes by 0xA3 in the first pass while the
    // loader runs, then the CPU is held and the lower one goes by 0xA0; no run step follows in
    // this load.
    const std::string text =
        fw::hexRecord(0, 0x1B3F, {0x11}) + "\n" + fw::hexRecord(0, 0x1B40, {0x22}) + "\n" + end();
    EXPECT_EQ(loadHex(text, true), STATUS_SUCCESS);
    const auto log = dev->requests();
    std::vector<std::string> seen;
    for (size_t i = before; i < log.size(); ++i) {
        const auto& r = log[i];
        if (r.length == 1 && r.value == 0xE600)
            seen.push_back(r.data[0] ? "hold" : "run");
        else if (r.length == 1 && r.value == 0x7F92)
            continue;
        else
            seen.push_back((r.request == 0xA3 ? "A3@" : "A0@") + std::to_string(r.value));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"A3@6976", "hold", "A0@6975"}));
    EXPECT_EQ(dev->memory(0x1B3F, 2), (std::vector<uint8_t>{0x11, 0x22}));
}

TEST_F(DownloadTest, FailedExternalWriteFailsTheLoad) {
    startLoader();
    // Fails the first 0xA3 request at any address; the load must stop there, sending nothing by
    // 0xA0 afterward and leaving the CPU held.
    dev->failNext({1, 0xA3, std::nullopt, std::nullopt, 0xC0000001, 0xC0000004, 0});
    const size_t before = dataWrites().size();
    EXPECT_EQ(loadHex(fw::toHex(fw::sampleFirmwareSegments()), true), STATUS_UNSUCCESSFUL);
    const auto writes = dataWrites();
    ASSERT_EQ(writes.size(), before + 1); // the refused 0xA3 write, and nothing by 0xA0 after it
    EXPECT_EQ(writes.back().request, 0xA3);
    EXPECT_TRUE(dev->cpuHeld());
}

// The HEX reader goes record by record, so a file's size does not matter: a record past the first MiB loads.
TEST_F(DownloadTest, HexFileLargerThan1MiBIsLoaded) {
    // A megabyte of empty lines separates two records; both must be written, showing the reader
    // does not stop at a size limit.
    std::string text = fw::hexRecord(0, 0x0100, {1, 2, 3}) + "\n";
    text += std::string(0x100000, '\n');
    text += fw::hexRecord(0, 0x0200, {4, 5}) + "\n" + end();
    EXPECT_EQ(loadHex(text, false), STATUS_SUCCESS);
    EXPECT_EQ(dataWrites().size(), 2u);
    EXPECT_EQ(dev->memory(0x0200, 2), (std::vector<uint8_t>{4, 5}));
}

TEST_F(DownloadTest, EepromImages) {
    const auto segments = fw::standardSegments(1024);
    // An FX2 image of 1024 bytes of standard segments for vendor 0x7E5A, product 2, bcdDevice
    // 0x0401; the variants below each break one part of it.
    const auto good = fw::toEeprom(fw::Family::Fx2, segments, 0x7E5A, 2, 0x0401);
    auto badHeader = good;
    badHeader[0] = 0xC0;
    auto noLast = fw::toEeprom(fw::Family::Fx2, segments, 0x7E5A, 2, 0x0401, false);
    auto tooLong = good;
    // Making the first record claim far more bytes than the image holds gives STATUS_DATA_ERROR
    // before anything is sent.
    tooLong[8] = 0x7F; // first record's length, high byte
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        NtStatus status;
        size_t sent;
    } cases[] = {
        {"FX2 image", good, STATUS_SUCCESS, 2},
        {"EZ-USB image", fw::toEeprom(fw::Family::EzUsb, fw::standardSegments(257), 0x7E5A, 1, 0x0101),
         STATUS_SUCCESS, 2},
        {"header 0xC0", badHeader, STATUS_INVALID_PARAMETER, 0},
        {"size 11", std::vector<uint8_t>(good.begin(), good.begin() + 11), STATUS_INVALID_PARAMETER, 0},
        {"record longer than what is left", tooLong, STATUS_DATA_ERROR, 0},
        {"no last record", noLast, STATUS_DATA_ERROR, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attach(2);
        EXPECT_EQ(DownloadEepromImage(device(), c.image.data(), uint32_t(c.image.size())), c.status);
        // Counts every logged request, not only data writes; the truncated and bad-header images
        // are refused before any request.
        EXPECT_EQ(dev->requests().size(), c.sent);
        if (c.status == STATUS_SUCCESS) {
            // An image whose first byte is 0xB2 is the EZ-USB case, checked against its own
            // 257-byte segments.
            for (const auto& s : (c.image[0] == 0xB2 ? fw::standardSegments(257) : segments))
                EXPECT_EQ(dev->memory(s.address, uint32_t(s.data.size())), s.data);
        }
        host.reset();
    }
    attach(2);
    // A null image with a nonzero size is refused.
    EXPECT_EQ(DownloadEepromImage(device(), nullptr, 100), STATUS_INVALID_PARAMETER);
}

TEST_F(DownloadTest, Fx3ImageGoesInCheckedChunksThenJumps) {
    attach(3);
    // Segment 1 holds 5000 bytes at 0x4000F800; split into chunks of at most 2048 bytes it gives
    // 2048 at 0x4000F800, 2048 at 0x40010000 and 904 at 0x40010800, since 2048 + 2048 + 904 =
    // 5000.
    const auto segments = fw::standardSegments(17301);
    const auto image = fw::toFx3(segments, 0x40000000);
    EXPECT_EQ(DownloadFx3Image(device(), image.data(), uint32_t(image.size())), STATUS_SUCCESS);
    std::vector<std::tuple<bool, uint16_t, uint16_t, uint32_t>> big;
    // Keeps only the requests touching that segment: index 0x4000 at value 0xF800 or above, or
    // index 0x4001.
    for (const auto& r : dev->requests())
        if ((r.index == 0x4000 && r.value >= 0xF800) || r.index == 0x4001)
            big.emplace_back(r.in, r.value, r.index, r.length);
    // Each chunk write is followed at once by a read of the same address and length.
    EXPECT_EQ(big,
              (std::vector<std::tuple<bool, uint16_t, uint16_t, uint32_t>>{{false, 0xF800, 0x4000, 2048},
                                                                           {true, 0xF800, 0x4000, 2048},
                                                                           {false, 0x0000, 0x4001, 2048},
                                                                           {true, 0x0000, 0x4001, 2048},
                                                                           {false, 0x0800, 0x4001, 904},
                                                                           {true, 0x0800, 0x4001, 904}}));
    EXPECT_EQ(dev->jumps(), std::vector<uint32_t>{0x40000000});
    EXPECT_EQ(dev->memory(0x4000F800, 5000), segments[1].data);
    EXPECT_TRUE(dev->firmwareStarted());
}

TEST_F(DownloadTest, Fx3ImageFaults) {
    const auto segments = fw::standardSegments(17301);
    auto image = [&](fw::Fx3Options o) { return fw::toFx3(segments, 0x40000000, o); };
    auto hugeCount = image({});
    // Bytes 4 to 7 form the little-endian word count 0x40000001.
    hugeCount[4] = 0x01, hugeCount[5] = 0, hugeCount[6] = 0, hugeCount[7] = 0x40; // 0x40000001 words
    auto notCy = image({});
    notCy[1] = 'X';
    const auto good = image({});
    auto truncated = image({});
    // Drops the last 12 bytes: the 4-byte checksum and the 8-byte end section.
    truncated.resize(truncated.size() - 4 - 8); // no checksum, no end section
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::function<void(sim::BootDevice&)> fault;
        NtStatus status;
        bool allWritten;
    } cases[] = {
        {"checksum off by one", image({1, 0}), {}, STATUS_CHECKSUM_FAILURE, true},
        {"a byte after the checksum", image({0, 1}), {}, STATUS_BUFFER_OVERFLOW, true},
        {"word count 0x40000001", hugeCount, {}, STATUS_BUFFER_TOO_SMALL, false},
        {"no end section", truncated, {}, STATUS_BUFFER_TOO_SMALL, true},
        {"not CY", notCy, {}, STATUS_OBJECT_NAME_INVALID, false},
        {"11 bytes",
         std::vector<uint8_t>(good.begin(), good.begin() + 11),
         {},
         STATUS_BUFFER_TOO_SMALL,
         false},
        {"corrupted read-back", image({}), [](sim::BootDevice& d) { d.setFx3CorruptReadBack(true); },
         STATUS_UNSUCCESSFUL, false},
        {"write reports 4096", image({}), [](sim::BootDevice& d) { d.setFx3LengthSkew(2048); },
         STATUS_UNSUCCESSFUL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attach(3);
        if (c.fault)
            c.fault(*dev);
        EXPECT_EQ(DownloadFx3Image(device(), c.image.data(), uint32_t(c.image.size())), c.status);
        // None of the broken images may reach the jump, whatever stage the error is found at.
        EXPECT_TRUE(dev->jumps().empty());
        size_t writes = 0, reads = 0;
        for (const auto& r : dev->requests())
            (r.in ? reads : writes) += 1;
        if (c.allWritten) {
            // Cases that get past every chunk must have sent the marker section plus the three
            // data chunks.
            EXPECT_EQ(writes, 4u); // the marker section and the three chunks
        }
        if (std::string(c.name) == "write reports 4096") {
            // With a write claiming 4096 bytes, the download stops before any read-back.
            EXPECT_EQ(reads, 0u);
        }
        host.reset();
    }
}

} // namespace
} // namespace tkrtest
