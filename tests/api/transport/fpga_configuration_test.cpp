// FPGA configuration: the image and its header, the split of the file into writes, the "already loaded"
// test, the start checks and the retries.
#include "bringup_fixture.h"

#include <cstring>

#include <ozm/platform/resources.h>
#include <ozm/sim/design_record.h>

#include "device/library_frame.h"

namespace bringup {
namespace {

// Fixture for the FPGA cases. SetUp plugs board 0 with 50000 and switches on its high-speed knobs,
// and the cases use Open and Configure to reach it. Keeping board and knobs as fields lets a case
// turn on a board fault or a knob before it opens a device.
class Fpga : public BringupTest {
protected:
    void SetUp() override {
        board = Plug(0, 50000);
        knobs = sim::useHighSpeedKnobs(*board);
    }
    // An opened (state 1) device on the board.
    void Open(TestDevice& device) {
        // The scanner takes the same arguments Plug was given, so it finds this board. Open must
        // return 0, leaving the device in state 1, which ConfigureRetry requires.
        CQz2UsbScanner scanner(1, 50000);
        ASSERT_EQ(device.Open(&scanner, 1), 0u);
    }
    // Wraps the raw bytes in a BitFile, hands its source to a Xilinx bitfile resource and runs
    // ConfigureRetry. A non-null part replaces the resource's part name, so the header's 'b' field
    // is compared against it. A nonzero force sends the file even when the board already runs that
    // build.
    uint32_t Configure(TestDevice& device, const std::vector<uint8_t>& file, uint32_t force = 0,
                       const wchar_t* part = nullptr) {
        // stream keeps a pointer to bit.source, so bit has to live until ConfigureRetry returns;
        // both are locals that end with the call.
        BitFile bit(file);
        CXilinxBitfileResource stream(&bit.source);
        if (part)
            stream.m_strPartName = part;
        return device.ConfigureRetry(&stream, force);
    }

    std::shared_ptr<sim::Board> board;
    std::shared_ptr<sim::HighSpeedKnobs> knobs;
};

// A header built field by field, for the header cases.
struct Header {
    // The bytes in the order they were added. Every number is written high byte first.
    std::vector<uint8_t> b;
    // Example: 0x1234 appends 0x12 and then 0x34.
    Header& u16(uint16_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
        return *this;
    }
    // Writes the high half first, so 8192 appends 00 00 20 00.
    Header& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
    // Writes the key byte, a 16-bit length, then the characters. The length counts the trailing
    // NUL when nul is true: text('a', "x") gives 'a', 00 02, 'x', 00. With nul false and an empty
    // string only the key and a zero length are written, which is how the empty-field cases are
    // built.
    Header& text(char key, const std::string& s, bool nul = true) {
        b.push_back(uint8_t(key));
        u16(uint16_t(s.size() + (nul ? 1 : 0)));
        b.insert(b.end(), s.begin(), s.end());
        if (nul)
            b.push_back(0);
        return *this;
    }
    // Writes the length 9, nine fixed bytes, then the value 1 that badMarker replaces.
    Header& opening() {
        u16(9);
        for (uint8_t x : {0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00})
            b.push_back(x);
        return u16(1);
    }
    // n bytes of configuration data holding a design record of the high-speed design.
    Header& data(uint32_t n) {
        b.push_back('e');
        u32(n);
        std::vector<uint8_t> d(32, 0xFF);
        const auto record = sim::makeDesignRecord(sim::kHighSpeedDesignId, 64);
        d.insert(d.end(), record.begin(), record.end());
        d.resize(n, 0xFF);
        b.insert(b.end(), d.begin(), d.end());
        return *this;
    }
};

// Compares resources 101 to 103 of the library module with the expected table, the part string and
// the generated image. It then shows that the stamp read from the header depends on the local time
// zone.
TEST_F(Fpga, BuiltInImage) {
    const auto table = pf::findResource(LibraryFrame::kModuleName, pf::kRtRcData, 101);
    EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.end()),
              (std::vector<uint8_t>{0x01, 0x00, 0x66, 0x00, 0x02, 0x04, 0x67, 0x00, 0x66, 0x00}));
    EXPECT_EQ(LoadStringResource(LibraryFrame::kModuleName, 102, 255), L"5vlx30ff676");
    const auto image = pf::findResource(LibraryFrame::kModuleName, pf::kRtRcData, 103);
    ASSERT_EQ(image.size(), 262657u);
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.end()),
              ozm::tools::buildFpgaImage(ozm::tools::defaultImageOptions(ozm::tools::kHighSpeedDesign)));

    // ReadHeader turns the header's date and time into a stamp in the local zone, so one image
    // gives kStampUtc under offset 0 and kStampBerlin under 3600.
    for (int offset : {0, 3600}) {
        pf::ScopedLocalTimeZone z(offset);
        CDataSource source;
        source.Attach(image.data(), image.size());
        CXilinxBitstream stream(&source);
        int64_t t = 0;
        ASSERT_TRUE(stream.ReadHeader(L"5vlx30ff676", &t));
        EXPECT_EQ(t, offset ? kStampBerlin : kStampUtc);
    }
    // The basic design's image carries another build time, so neither library takes the other's design
    // for its own.
    auto basic = ozm::tools::buildFpgaImage(ozm::tools::defaultImageOptions(ozm::tools::kBasicDesign));
    CDataSource source;
    source.Attach(basic.data(), basic.size());
    CXilinxBitstream stream(&source);
    int64_t t = 0;
    // A null part name skips the part comparison, so the basic image's header is read whatever
    // part it names.
    ASSERT_TRUE(stream.ReadHeader(nullptr, &t));
    EXPECT_NE(t, kStampUtc);
}

// Each case configures a MakeBit file of the given size on a freshly opened device and compares
// the write sizes the board saw. Trace for 10000: one full 4096, then the remainder 10000 - 8192 =
// 1808, then a final full 4096. For 8193 this gives 4096, 1, 4096. 4095 cannot fill the final
// write, so the case fails.
TEST_F(Fpga, FileIsSplitIntoWritesOf4096WithTheLastFull) {
    struct Case {
        size_t size;
        std::vector<uint32_t> writes;
        uint32_t result;
    } cases[] = {
        {4095, {}, OZM_ERR_INIT_FAILED}, {4096, {4096}, 0},
        {8192, {4096, 4096}, 0},         {8193, {4096, 1, 4096}, 0},
        {10000, {4096, 1808, 4096}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TestDevice device;
        Open(device);
        const auto file = MakeBit(c.size);
        ASSERT_EQ(file.size(), c.size);
        board->failFpgaWrite(0);
        // The board outlives the cases and is only power-cycled, so counts are compared as
        // differences from this snapshot.
        const auto before = board->fpga();
        EXPECT_EQ(Configure(device, file), c.result);
        const auto after = board->fpga();
        if (c.result == 0) {
            // A single begin means the first attempt succeeded without a retry.
            EXPECT_EQ(after.beginCount, before.beginCount + 1);
            EXPECT_EQ(std::vector<uint32_t>(after.writeSizes.begin() + long(before.writeSizes.size()),
                                            after.writeSizes.end()),
                      c.writes);
            EXPECT_EQ(after.stream, file); // de-reversed by the board: the file as it is
            EXPECT_EQ(board->runningDesignId(), sim::kHighSpeedDesignId);
            // State 3 is the configured state; Open leaves state 1.
            EXPECT_EQ(device.State(), 3);
        } else {
            // Each of the three attempts begins and writes nothing.
            EXPECT_EQ(after.beginCount, before.beginCount + 3);
            EXPECT_EQ(after.writeCount, before.writeCount);
        }
        // Closing and power-cycling lets the next case start from an unconfigured board.
        device.Close();
        board->powerCycle();
    }
}

// Each malformed header must fail in the header check before any begin and log the header error
// once. "part in upper case" shows the part comparison ignores case. A null expected part skips
// the comparison, so even another part passes.
TEST_F(Fpga, HeaderCases) {
    const std::string part = "5vlx30ff676";
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const wchar_t* expected;
        uint32_t result;
    };
    // Builds a complete header with the given b, c and d texts and 8192 data bytes.
    auto full = [&](const std::string& b, const std::string& c, const std::string& d) {
        return Header().opening().text('a', "x").text('b', b).text('c', c).text('d', d).data(8192).b;
    };
    auto noD = Header().opening().text('a', "x").text('b', part).text('c', "2020/03/19").data(8192).b;
    auto unknownKey = Header().opening().text('a', "x").text('z', "?").data(8192).b;
    // Skips opening(), so the two bytes after the nine zeroed bytes read as 0 instead of 1.
    auto badMarker = Header().u16(9).u32(0).u32(0).u16(0).u16(2).text('b', part).data(8192).b;
    auto cut = Header().opening().text('a', "x").text('b', part).b;
    cut.push_back('c');
    cut.push_back(0); // the length of "c" is cut off
    // Kept as a Header rather than its bytes, so the data can be added separately and the bytes
    // reused with ReadHeader below.
    auto emptyB =
        Header().opening().text('a', "x").text('b', "", false).text('c', "2020/03/19").text('d', "1:2:3");
    emptyB.data(8192);
    auto emptyC = Header().opening().text('b', part).text('c', "", false).text('d', "1:2:3").data(8192).b;
    auto emptyD = Header().opening().text('b', part).text('c', "2020/3/19").text('d', "", false).data(8192).b;
    // In "hour 2^32", 4294967307 is 2^32 + 11, which would become 11 if cut to 32 bits. The reader
    // has to refuse it instead.
    const Case cases[] = {
        {"no d", noD, nullptr, OZM_ERR_INIT_FAILED},
        {"unknown key", unknownKey, nullptr, OZM_ERR_INIT_FAILED},
        {"marker not 1", badMarker, nullptr, OZM_ERR_INIT_FAILED},
        {"cut inside a field", cut, nullptr, OZM_ERR_INIT_FAILED},
        {"empty b against a name", emptyB.b, L"5vlx30ff676", OZM_ERR_INIT_FAILED},
        {"empty c", emptyC, nullptr, OZM_ERR_INIT_FAILED},
        {"empty d", emptyD, nullptr, OZM_ERR_INIT_FAILED},
        {"part in upper case", full("5VLX30FF676", "2020/03/19", "11:17:26"), L"5vlx30ff676", 0},
        {"other part", full("5vlx50", "2020/03/19", "11:17:26"), L"5vlx30ff676", OZM_ERR_INIT_FAILED},
        {"no part name expected", full("5vlx50", "2020/03/19", "11:17:26"), nullptr, 0},
        // Months outside 1-12, and numbers that do not fit, make the header invalid.
        {"month 0", full(part, "2020/0/19", "11:17:26"), nullptr, OZM_ERR_INIT_FAILED},
        {"month 13", full(part, "2020/13/19", "11:17:26"), nullptr, OZM_ERR_INIT_FAILED},
        {"month INT_MIN", full(part, "2020/-2147483648/19", "11:17:26"), nullptr, OZM_ERR_INIT_FAILED},
        {"month 2^31", full(part, "2020/2147483648/19", "11:17:26"), nullptr, OZM_ERR_INIT_FAILED},
        {"hour 2^32", full(part, "2020/03/19", "4294967307:17:26"), nullptr, OZM_ERR_INIT_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDevice device;
        Open(device);
        const auto before = board->fpga();
        // Cleared so Logged counts only this case's messages.
        debug.clear();
        EXPECT_EQ(Configure(device, c.file, 0, c.expected), c.result);
        if (c.result != 0) {
            EXPECT_EQ(board->fpga().beginCount, before.beginCount); // one attempt, nothing sent
            EXPECT_EQ(Logged("ERROR OZM Config Error: Header or Init, 80000003\n"), 1u);
        }
        device.Close();
        board->powerCycle();
    }
    // An empty text field reads as an empty text.
    auto bytes = emptyB.b;
    CDataSource source;
    source.Attach(bytes.data(), bytes.size());
    CXilinxBitstream stream(&source);
    int64_t t = 0;
    // Both a null name and an empty name accept the empty 'b' field; the real part name does not
    // match it.
    EXPECT_TRUE(stream.ReadHeader(nullptr, &t));
    EXPECT_FALSE(stream.ReadHeader(L"5vlx30ff676", &t));
    EXPECT_TRUE(stream.ReadHeader(L"", &t));
}

// Preconfigure leaves the board running the build with the given stamp. With force 0 the file is
// not sent; with force 1 the whole image goes out in 65 writes. Trace: 262657 bytes give 63 full
// writes (258048), the remainder 513, then a final 4096.
TEST_F(Fpga, AlreadyLoadedBuildIsNotSentAgainUnlessForced) {
    const auto file =
        ozm::tools::buildFpgaImage(ozm::tools::defaultImageOptions(ozm::tools::kHighSpeedDesign));
    for (uint32_t force : {0u, 1u}) {
        SCOPED_TRACE(force);
        Preconfigure(*board, kStampUtc);
        TestDevice device;
        Open(device);
        const auto before = board->fpga();
        EXPECT_EQ(Configure(device, file, force), 0u);
        EXPECT_EQ(board->fpga().writeCount - before.writeCount, force ? 65u : 0u);
        // Either way, register 3 and the connection both report the image's UTC stamp.
        EXPECT_EQ(Reg64(*board, 3), kStampUtc);
        EXPECT_EQ(device.GetConnection()->GetFpgaBuildTime(), kStampUtc);
        device.Close();
    }
    // A board started in another zone holds another stamp: the file is sent again.
    Preconfigure(*board, kStampBerlin);
    TestDevice device;
    Open(device);
    const auto before = board->fpga();
    EXPECT_EQ(Configure(device, file), 0u);
    EXPECT_EQ(board->fpga().writeCount - before.writeCount, 65u);
    EXPECT_EQ(Reg64(*board, 3), kStampUtc);
}

// The board never takes the build stamp, so every start check fails and ConfigureRetry gives up
// with a reset-required result.
TEST_F(Fpga, BuildTimeThatNeverSticks) {
    knobs->buildTimeIgnored = true;
    TestDevice device;
    Open(device);
    EXPECT_EQ(Configure(device, MakeBit(8192)), OZM_ERR_INIT_RESET_REQUIRED);
    EXPECT_EQ(RegisterWrites(*board, 24), 36u); // 3 attempts x 3 starts x 4 polls
    EXPECT_EQ(board->fpga().beginCount, 3u);
    EXPECT_EQ(Logged("OZM Error: FPGA does not start after reset\n"), 3u);
    // The device stays opened (state 1), not configured.
    EXPECT_EQ(device.State(), 1);
}

// The stamp is ignored for the first 100 ms only. A later start in the first attempt sees it, so
// one begin is enough and more writes to register 24 occur than one start's 4 polls.
TEST_F(Fpga, BuildTimeThatSticksAfterAWhile) {
    knobs->buildTimeIgnored = true;
    knobs->buildTimeIgnoredMs = 100; // more than the first start's polls, less than the second's
    TestDevice device;
    Open(device);
    EXPECT_EQ(Configure(device, MakeBit(8192)), 0u);
    EXPECT_EQ(board->fpga().beginCount, 1u);
    EXPECT_GT(RegisterWrites(*board, 24), 4u);
}

// The board never reports that configuration is done. Each of the three attempts begins again and
// logs one boot error.
TEST_F(Fpga, NeverDone) {
    board->setNeverDone(true);
    TestDevice device;
    Open(device);
    EXPECT_EQ(Configure(device, MakeBit(8192)), OZM_ERR_INIT_FAILED);
    EXPECT_EQ(Logged("ERROR OZM Config Error: FPGA Boot, 80000003\n"), 3u);
    EXPECT_EQ(board->fpga().beginCount, 3u);
}

// One write of the first attempt fails. The second attempt succeeds, giving two begins, one logged
// configure error and state 3.
TEST_F(Fpga, FailedWriteIsRetried) {
    TestDevice device;
    Open(device);
    board->failFpgaWrite(5);
    EXPECT_EQ(Configure(device, MakeBit(10 * 4096)), 0u);
    EXPECT_EQ(Logged("ERROR OZM Config Error: Configure FPGA, 80000003\n"), 1u);
    EXPECT_EQ(board->fpga().beginCount, 2u);
    EXPECT_EQ(device.State(), 3);
}

TEST_F(Fpga, InitRegistersMayAskForAnotherRound) {
    class AgainOnce : public TestDevice {
    public:
        // The flag is set from inside InitRegisters, after the base call, and asks ConfigureRetry
        // for exactly one more round. calls counts the rounds.
        uint32_t InitRegisters() override {
            ++calls;
            const uint32_t r = TestDevice::InitRegisters();
            m_bConfigureAgain = calls == 1;
            return r;
        }
        int calls = 0;
    } device;
    Open(device);
    const auto file = MakeBit(8192);
    EXPECT_EQ(Configure(device, file), 0u);
    EXPECT_EQ(device.calls, 2);
    EXPECT_EQ(board->fpga().beginCount, 1u); // the second round finds the build loaded
    EXPECT_EQ(device.State(), 3);
}

// Exceptions thrown by InitRegisters come back as result codes. A length_error gives
// OZM_ERR_INIT_FAILED with one Deactivate, and bad_alloc gives OZM_ERR_OUT_OF_MEMORY.
TEST_F(Fpga, ExceptionsOfTheUnitsStayInside) {
    class Throwing : public TestDevice {
    public:
        uint32_t InitRegisters() override { throw std::length_error("program size"); }
        int32_t Deactivate(int32_t reason) override {
            ++deactivations;
            return TestDevice::Deactivate(reason);
        }
        int deactivations = 0;
    } device;
    Open(device);
    EXPECT_EQ(Configure(device, MakeBit(8192)), OZM_ERR_INIT_FAILED);
    EXPECT_EQ(device.deactivations, 1);

    class OutOfMemory : public TestDevice {
    public:
        uint32_t InitRegisters() override { throw std::bad_alloc(); }
    } hungry;
    // The second device needs a fresh board, so the board is power-cycled and replugged, and the
    // first device is closed before hungry opens.
    board->powerCycle();
    driver->replug(0);
    CQz2UsbScanner scanner(1, 50000);
    device.Close();
    ASSERT_EQ(hungry.Open(&scanner, 1), 0u);
    EXPECT_EQ(Configure(hungry, MakeBit(8192)), OZM_ERR_OUT_OF_MEMORY);
}

// After a successful Configure the device is in state 3, so a second Configure is refused with
// OZM_ERR_GENERIC.
TEST_F(Fpga, ConfigurationNeedsAnOpenedDevice) {
    TestDevice device;
    Open(device);
    ASSERT_EQ(Configure(device, MakeBit(8192)), 0u);
    EXPECT_EQ(Configure(device, MakeBit(8192)), OZM_ERR_GENERIC); // state 3, not 1
}

// Board type 0x0401 has no entry in the board table, so ConfigureFromResource fails before any
// request reaches that board.
TEST_F(Fpga, NoImageForTheBoardType) {
    auto other = Plug(1, 50001, 0x0401);
    TestDevice device;
    CQz2UsbScanner scanner(1, 50001);
    ASSERT_EQ(device.Open(&scanner, 1), 0u);
    other->clearRequestLog();
    CDataSource source;
    EXPECT_EQ(device.ConfigureFromResource(&source, 0), OZM_ERR_GENERIC);
    EXPECT_TRUE(other->requestLog().empty());
}

// LoadBoardResource walks the given table bytes for the given entry count. It succeeds only when
// the board's entry lies wholly inside those bytes and the image and part string it names exist.
TEST_F(Fpga, BoardTableWalkStaysInsideTheResource) {
    const char* module = LibraryFrame::kModuleName;
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::wstring name;
    const std::vector<uint8_t> good{0x01, 0x00, 0x66, 0x00, 0x02, 0x04, 0x67, 0x00, 0x66, 0x00};
    // With the good table, board 0x0402 resolves to the 262657-byte image and its part string.
    EXPECT_TRUE(LoadBoardResource(module, 0x0402, &data, &size, &name, 1, good));
    EXPECT_EQ(size, 262657u);
    EXPECT_EQ(name, L"5vlx30ff676");
    // An entry count beyond the table's end, a cut entry, an unknown kind, an unknown board.
    EXPECT_FALSE(LoadBoardResource(module, 0x0403, &data, &size, &name, 50, good));
    EXPECT_FALSE(LoadBoardResource(module, 0x0402, &data, &size, &name, 1, std::span(good).first(9)));
    auto badKind = good;
    badKind[2] = 0x67;
    EXPECT_FALSE(LoadBoardResource(module, 0x0402, &data, &size, &name, 1, badKind));
    EXPECT_FALSE(LoadBoardResource(module, 0x0402, &data, &size, &name, 1, std::span(good).first(3)));
    // Kind 101 (pairs) needs no part name.
    const std::vector<uint8_t> pairs{0x01, 0x00, 0x65, 0x00, 0x02, 0x04, 0x67, 0x00};
    EXPECT_TRUE(LoadBoardResource(module, 0x0402, &data, &size, nullptr, 1, pairs));
    // A missing image or part string.
    const std::vector<uint8_t> missing{0x01, 0x00, 0x66, 0x00, 0x02, 0x04, 0x68, 0x00, 0x66, 0x00};
    EXPECT_FALSE(LoadBoardResource(module, 0x0402, &data, &size, &name, 1, missing));
    const std::vector<uint8_t> noString{0x01, 0x00, 0x66, 0x00, 0x02, 0x04, 0x67, 0x00, 0x69, 0x00};
    EXPECT_FALSE(LoadBoardResource(module, 0x0402, &data, &size, &name, 1, noString));
}

// After configuring, the build date reads back as 2020-03-19. A replug keeps the FPGA loaded, so
// the adopted connection verifies the stamp; a power cycle clears it and verification fails.
TEST_F(Fpga, VerifyBuildTimeAfterReplugAndPowerCycle) {
    TestDevice device;
    Open(device);
    ASSERT_EQ(Configure(device, MakeBit(8192)), 0u);
    auto* conn = static_cast<COzmConnectionFx2*>(device.GetConnection());
    uint16_t y = 0, m = 0, d = 0;
    EXPECT_EQ(conn->GetFpgaBuildDate(&y, &m, &d), 0u);
    EXPECT_EQ(y, 2020);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(d, 19);
    ASSERT_TRUE(driver->replug(0, 1));
    {
        auto fresh = Connect(1);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(conn->AdoptConnection(fresh.get()), 0u);
        EXPECT_TRUE(fresh->VerifyFpgaBuildTime());
    }
    ASSERT_TRUE(driver->powerCycle(1, 1));
    auto fresh = Connect(1);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->VerifyFpgaBuildTime());
}

// BitReverseBytes moves bit b of each byte to bit 7 - b. Example: 0x01 becomes 0x80 and 0x06
// becomes 0x60.
TEST(BitReverse, EveryBitMovesToItsMirror) {
    uint8_t in[256], out[256];
    for (int i = 0; i < 256; ++i)
        in[i] = uint8_t(i);
    BitReverseBytes(in, out, 256);
    for (int i = 0; i < 256; ++i) {
        uint8_t expect = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (i & (1 << bit))
                expect |= uint8_t(0x80 >> bit);
        EXPECT_EQ(out[i], expect);
    }
}

} // namespace
} // namespace bringup
