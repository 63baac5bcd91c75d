// The shared library loaded by name, as an application loads it, against a simulated 1080p board.
#include "basic_fixture.h"

#include <ozm/platform/module.h>

#include "loaded_libraries.h"

#include "ozmV42basic.h"

namespace ozm::basic::test {
namespace {

// Resolves an export of the loaded module by name and casts it to the function-pointer type F; the
// result is never checked here, so the test asserts every bound pointer is non-null before calling
// any.
template <class F> F bind(pf::ModuleHandle module, const char* name) {
    return reinterpret_cast<F>(pf::moduleSymbol(module, name));
}

TEST_F(BasicTest, SharedLibraryEndToEnd) {
    plug(1, sim::dmd::k1080p, 777);
    plug(2);
    // With board 1's pipe held open by the test, the serial-0 allocation below ends on board 2,
    // which is why every later check reads board(2) and model(2); the handle stays open until the
    // end.
    pf::Handle held =
        pf::createFile(sim::PipeDriver::pathOf(1).c_str(), pf::kGenericRead | pf::kGenericWrite, 0);
    ASSERT_NE(held, pf::kInvalidHandle);

    simtest::LoadedLibrariesUseThisProgram shared;
    pf::ModuleHandle module = pf::loadModuleFromProgramFolder(pf::libraryFileName("ozmV42basic"));
    ASSERT_NE(module, nullptr);
    auto alloc = bind<int (*)(int, int*)>(module, "OzmbDevAlloc");
    auto freeDev = bind<int (*)(int)>(module, "OzmbDevFree");
    auto inquire = bind<int (*)(int, int, void*)>(module, "OzmbDevInquire");
    auto loadRows = bind<int (*)(int, const unsigned char*, int, int)>(module, "OzmbDevLoadRows");
    auto clear = bind<int (*)(int, int, int)>(module, "OzmbDevClear");
    auto reset = bind<int (*)(int, int, int)>(module, "OzmbDevReset");
    auto dllInquire = bind<int (*)(int, void*)>(module, "OzmbDllInquire");
    ASSERT_TRUE(alloc && freeDev && inquire && loadRows && clear && reset && dllInquire);

    // Four 16-bit words, of which only the first two are checked, as 4 and 2.
    uint16_t version[4] = {};
    EXPECT_EQ(dllInquire(OZM_DLLINQ_VERSION, version), OZM_OK);
    EXPECT_EQ(version[0], 4);
    EXPECT_EQ(version[1], 2);

    int id = 0;
    ASSERT_EQ(alloc(0, &id), OZM_OK) << debug.joined();
    EXPECT_EQ(board(2)->fpga().writeSizes.size(), 245u);

    std::vector<uint8_t> picture(1920 * 1080);
    // Each row has its first 960 of 1920 columns set to 255, so the left half of the picture is
    // lit.
    for (uint32_t r = 0; r < 1080; ++r)
        std::fill_n(picture.begin() + r * 1920, 960, 255);
    ASSERT_EQ(loadRows(id, picture.data(), 0, 1079), OZM_OK);
    ASSERT_EQ(reset(id, OZM_RESET_GLOBAL, 0), OZM_OK);
    EXPECT_EQ(model(2).mirrorPlane(), picture);

    ASSERT_EQ(clear(id, 3, 5), OZM_OK);
    ASSERT_EQ(reset(id, OZM_RESET_PAIR, 1), OZM_OK);
    ASSERT_EQ(reset(id, OZM_RESET_SINGLE, 4), OZM_OK);
    auto expected = picture;
    // After the clear and both resets, rows 216 through 359 (two blocks of 72 rows) read zero and
    // every other row still matches the picture.
    std::fill(expected.begin() + 3 * 72 * 1920, expected.begin() + 5 * 72 * 1920, 0);
    EXPECT_EQ(model(2).mirrorPlane(), expected);

    int value = 0;
    EXPECT_EQ(inquire(id, OZM_DEVINQ_SERIAL_NUMBER, &value), OZM_OK);
    // The serial comes from board 2, not from board 1, whose serial is 777.
    EXPECT_EQ(value, 50000);
    EXPECT_EQ(inquire(id, OZM_DEVINQ_BOARD_VERSION, &value), OZM_OK);
    EXPECT_EQ(value, 0x402);
    uint16_t date[3] = {};
    EXPECT_EQ(inquire(id, OZM_DEVINQ_CONFIGWARE_DATE, date), OZM_OK);
    EXPECT_EQ(date[0], 2020);

    model(2).clearEvents();
    ASSERT_EQ(freeDev(id), OZM_OK);
    // Freeing the device sends three register writes and closes every file the library had open on
    // board 2.
    EXPECT_EQ(registerWrites(2).size(), 3u);
    EXPECT_EQ(board(2)->openFiles(), 0u);

    board(2)->clearRequestLog();
    ASSERT_EQ(alloc(0, &id), OZM_OK);
    // Allocating the same board again after it was freed sends no FPGA write, unlike the first
    // allocation's 245.
    EXPECT_EQ(board(2)->countRequests(kFpgaWrite), 0u);

    // Unloading with the device allocated gives it the pulse of bit 18 and closes it.
    model(2).clearEvents();
    pf::freeModule(module);
    const auto writes = registerWrites(2);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(writes[0].second & (1u << 18));
    EXPECT_EQ(board(2)->openFiles(), 0u);
    pf::closeHandle(held);
    expectNoFaults();
}

} // namespace
} // namespace ozm::basic::test
