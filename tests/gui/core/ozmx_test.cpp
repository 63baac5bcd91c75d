/*
 * Tests COzmx, which sends one set of basic-library calls to per-generation libraries. The
 * libraries are fakes from FakeLoader, or test-built ones through CPlatformLibraryLoader, and the
 * boards are plugged into the fixture's simulated bus. A generation mask set through
 * DllControl(OZMX_GENERATIONS) decides which libraries are active; the tests tie bit 0x08 to
 * Library(0) (ozm3basic) and 0x40 to Library(3) (ozmV42basic). DevAlloc scans the bus and loads
 * the library that fits the board it finds. It hands back that library's id with the library index
 * plus one in the top byte, and later Dev calls route by that byte. Several tests rebuild bus,
 * loader and multiplexer so that each case starts clean.
 */
#include "mux_fixture.h"

#include <ozm/platform/module.h>

#include <cstring>
#include <filesystem>

using namespace gui_test;

namespace {
// The mask goes by pointer through DllControl, so the selection returns an ordinary result code
// that the tests compare directly.
int32_t selectGenerations(COzmx& ozmx, int32_t mask) {
    return ozmx.DllControl(OZMX_GENERATIONS, &mask);
}
} // namespace

TEST_F(MuxFixture, GenerationSelection) {
    // No library present: all-generations selection succeeds with nothing active.
    EXPECT_EQ(selectGenerations(*ozmx, 0), OZM_OK);
    EXPECT_EQ(ozmx->ActiveMask(), 0u);
    // Mask 0 means every generation and succeeds even with no library present. 0x80 lies outside
    // the supported bits and is refused as an argument error.
    EXPECT_EQ(selectGenerations(*ozmx, 0x80), OZM_ERR_INVALID_ARGUMENT);

    loader->setPresent("ozmV42basic.dll");
    EXPECT_EQ(selectGenerations(*ozmx, 0x40), OZM_OK);
    // 0x48 adds bit 0x08, whose library is not present, so the selection fails. The next check
    // shows that a failed selection leaves the earlier mask 0x40 in place.
    EXPECT_EQ(selectGenerations(*ozmx, 0x48), OZM_ERR_DLL_NOT_LOADED);
    EXPECT_EQ(ozmx->ActiveMask(), 0x40u);

    uint32_t supported = 0;
    EXPECT_EQ(ozmx->DllInquire(OZMX_SUPPORTED_GENERATIONS, &supported), OZM_OK);
    // The supported mask names all four library bits (0x08 to 0x40), although only one library
    // file is present here.
    EXPECT_EQ(supported, 0x78u);
    uint32_t active = 0;
    EXPECT_EQ(ozmx->DllInquire(OZMX_GENERATIONS, &active), OZM_OK);
    EXPECT_EQ(active, 0x40u);
    // Other inquiries go to the active library.
    uint16_t version[4] = {};
    // This inquiry is not one of the multiplexer's own, so the answer comes from the active fake
    // library.
    EXPECT_EQ(ozmx->DllInquire(OZM_DLLINQ_VERSION, version), OZM_OK);
    EXPECT_EQ(version[2], 3);
}

// OZM_ERR_DLL_NOT_LOADED is answered by the multiplexer itself. `needed` counts the terminator,
// and it is reported back whenever a length is accepted. With length 10, nine characters and a
// terminator are written, and the result is OZM_OK_TRUNCATED.
TEST_F(MuxFixture, OwnResultTexts) {
    const std::string text = "The responsible API DLL could not be loaded by the OZMX wrapper.";
    const int32_t needed = static_cast<int32_t>(text.size()) + 1;
    char buffer[128];
    struct Case {
        int32_t length;
        bool withBuffer;
        int32_t result;
        int32_t lengthAfter;
        std::string content; // "#" = untouched
    } cases[] = {
        {10, true, OZM_OK_TRUNCATED, needed, text.substr(0, 9)},
        {0, true, OZM_OK_TRUNCATED, needed, "#"},
        {5, false, OZM_ERR_MEMORY_ACCESS, needed, "#"},
        {-1, true, OZM_ERR_INVALID_ARGUMENT, -1, "#"},
        {128, true, OZM_OK, needed, text},
    };
    for (const Case& c : cases) {
        std::memset(buffer, '#', sizeof buffer);
        // Filling with '#' and ending at index 1 makes an untouched buffer read as "#". A call
        // that writes nothing therefore matches the "#" content of its case.
        buffer[1] = '\0';
        int32_t length = c.length;
        // A null buffer with a positive length is a memory-access error. A negative length is an
        // argument error and stays -1. Zero is a truncation that writes nothing.
        EXPECT_EQ(ozmx->DllGetResultText(OZM_ERR_DLL_NOT_LOADED, &length, c.withBuffer ? buffer : nullptr),
                  c.result)
            << c.length;
        EXPECT_EQ(length, c.lengthAfter) << c.length;
        EXPECT_EQ(std::string(buffer), c.content) << c.length;
    }
    // Other codes go to the libraries, loading an active one first.
    loader->setPresent("ozmV42basic.dll");
    // Selecting the generation loads its library, so the next code can be forwarded to it.
    selectGenerations(*ozmx, 0x40);
    int32_t length = 100;
    EXPECT_EQ(ozmx->DllGetResultText(OZM_ERR_BUSY, &length, buffer), OZM_OK);
    EXPECT_STREQ(buffer, "fake text 3");
}

// DevAlloc(0) asks for any board. The library's id 17 (0x11) comes back as 0x04000011, the top
// byte marking Library(3).
TEST_F(MuxFixture, AllocationAndForwarding) {
    allPresent();
    plug(2, 0x402, 300);
    engine(3).allocId = 17;
    int32_t id = 0;
    ASSERT_EQ(ozmx->DevAlloc(0, &id), OZM_OK);
    EXPECT_EQ(id, 0x04000011);
    // Even for "any board", the library gets the serial of the board the scan found, not the 0 the
    // caller passed.
    EXPECT_EQ(engine(3).calls()[0].a, 300); // the board's serial number, also for "any board"
    int32_t value = 0;
    EXPECT_EQ(ozmx->DevInquire(id, OZM_DEVINQ_BOARD_VERSION, &value), OZM_OK);
    EXPECT_EQ(engine(3).calls().back().id, 17);
    EXPECT_EQ(value, 0x402);
    // Same low bits under another top byte: that slot holds no such id, so the handle is rejected.
    EXPECT_EQ(ozmx->DevInquire(0x03000011, OZM_DEVINQ_BOARD_VERSION, &value), OZM_ERR_INVALID_HANDLE);

    // A refused free keeps the id; a successful one drops it.
    engine(3).freeResult = OZM_ERR_BUSY;
    // A refused free keeps the mapping, so DevClear is still forwarded. After a successful free
    // the id is gone and the same clear is rejected.
    EXPECT_EQ(ozmx->DevFree(id), OZM_ERR_BUSY);
    EXPECT_EQ(ozmx->DevClear(id, 0, 15), OZM_OK);
    engine(3).freeResult = OZM_OK;
    EXPECT_EQ(ozmx->DevFree(id), OZM_OK);
    EXPECT_EQ(ozmx->DevClear(id, 0, 15), OZM_ERR_INVALID_HANDLE);
}

// For each library id the multiplexer cannot wrap (0, above 16 bits, or with high bits set),
// DevAlloc gives it back with DevFree to that library. It then reports OZM_ERR_GENERIC and leaves
// the caller's id at 0x55. Neither the raw id nor its would-be wrapped form routes afterwards.
TEST_F(MuxFixture, LibraryIdsOutsideTheForwardedRangeAreGivenBack) {
    allPresent();
    plug(2, 0x402, 300);
    for (int32_t bad : {0, 0x10000, 0x7F000001}) {
        engine(3).allocId = bad;
        int32_t id = 0x55;
        EXPECT_EQ(ozmx->DevAlloc(300, &id), OZM_ERR_GENERIC) << bad;
        EXPECT_EQ(id, 0x55) << bad;
        EXPECT_EQ(engine(3).calls().back().name, "DevFree") << bad;
        EXPECT_EQ(engine(3).calls().back().id, bad) << bad;
        for (int32_t probe : {bad, static_cast<int32_t>(0x04000000u | (static_cast<uint32_t>(bad) & 0xFFFF))})
            EXPECT_EQ(ozmx->DevClear(probe, 0, 1), OZM_ERR_INVALID_HANDLE);
    }
}

// Each case gets a fresh bus, loader and multiplexer, and the bus is installed with the platform.
// The table ranks the errors: an unsupported board's version error outranks "no free device", and
// a library that cannot load outranks both. Boards get serials 1, 2, … in list order.
TEST_F(MuxFixture, ScanResults) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint16_t>> boards; // index, version
        bool libraries;
        int32_t allocResult;
        int32_t expect;
    } cases[] = {
        {"only an unsupported board", {{5, 0x201}}, true, OZM_OK, OZM_ERR_VERSION_UNSUPPORTED},
        {"unsupported beside a refusing 4.2",
         {{2, 0x402}, {5, 0x201}},
         true,
         OZM_ERR_IN_USE,
         OZM_ERR_VERSION_UNSUPPORTED},
        {"a refusing 4.2 alone", {{2, 0x402}}, true, OZM_ERR_IN_USE, OZM_ERR_NO_FREE_DEVICE},
        {"no device file", {}, true, OZM_OK, OZM_ERR_NO_FREE_DEVICE},
        {"no library loadable", {{2, 0x402}}, false, OZM_OK, OZM_ERR_DLL_NOT_LOADED},
        {"no library, no board", {}, false, OZM_OK, OZM_ERR_DLL_NOT_LOADED},
    };
    for (const Case& c : cases) {
        bus = std::make_shared<ozm::sim::PipeDriver>();
        // The new bus must also become the platform's driver, or the scan would still see the
        // fixture's old one. The base fixture restores the driver it found.
        ozm::platform::setDeviceDriver(bus);
        loader = std::make_shared<FakeLoader>();
        ozmx = std::make_shared<COzmx>(loader);
        resetEngines();
        if (c.libraries)
            allPresent();
        engine(3).allocResult = c.allocResult;
        uint32_t serial = 1;
        for (auto [index, version] : c.boards)
            plug(index, version, serial++);
        int32_t id = 0;
        EXPECT_EQ(ozmx->DevAlloc(0, &id), c.expect) << c.what;
    }
}

// The board at index 3 opens but has no identity and fails addressed reads forever. The board at
// index 4 keeps its identity only in the boot EEPROM. The scan must pass the first and still find
// serial 9 on the second.
TEST_F(MuxFixture, ScanFindsBoardsPastBrokenOnesAndHonoursTheActiveMask) {
    allPresent();
    // Index 3 opens but has no identity at all; index 4 has its identity only in the boot EEPROM.
    auto noIdentity = plug(3, 0x402, 11);
    ozm::sim::DriverFacts facts = noIdentity->driverFacts();
    facts.identity = ozm::sim::IdentityMode::Absent;
    noIdentity->setDriverFacts(facts);
    noIdentity->failRequests(ozm::sim::request::kAddressedRead, ozm::sim::kForever,
                             ozm::sim::status::kUnknownRequest);
    auto eepromOnly = plug(4, 0x402, 9);
    eepromOnly->setDriverFacts(facts);
    auto gen3 = plug(1, 0x300, 7);
    auto held = plug(6, 0x402, 6);
    held->setSharingMode(ozm::sim::SharingMode::WriterExcludesAll);
    const std::wstring heldPath = ozm::sim::PipeDriver::pathOf(6);
    // The test holds the board at index 6 open. Its writer-excludes-all sharing then keeps the
    // scan from opening it, so serial 6 is never found.
    auto handle = ozm::platform::createFile(heldPath.c_str(), 0xC0000000u, 0);
    ASSERT_NE(handle, ozm::platform::kInvalidHandle);
    plug(7, 0x402, 5);

    int32_t id = 0;
    EXPECT_EQ(ozmx->DevAlloc(9, &id), OZM_OK);
    EXPECT_EQ(static_cast<uint32_t>(id) >> 24, 4u);
    EXPECT_EQ(engine(3).calls().back().a, 9);
    // The held board is not found at all; a serial beyond 16 bits never matches.
    EXPECT_EQ(ozmx->DevAlloc(6, &id), OZM_ERR_NO_FREE_DEVICE);
    // The low 16 bits of 0x10005 equal the serial of the board at index 7. A match there would
    // mean the serial had been cut to 16 bits.
    EXPECT_EQ(ozmx->DevAlloc(0x10005, &id), OZM_ERR_NO_FREE_DEVICE);
    // The handle is closed only after both lookups, so the board at index 6 is held for the whole
    // check.
    ozm::platform::closeHandle(handle);

    // With only 4.2 active, "any board" passes over the generation-3 board without loading its library.
    auto loader2 = std::make_shared<FakeLoader>();
    loader2->setPresent("ozm3basic.dll");
    loader2->setPresent("ozmV42basic.dll");
    COzmx narrow(loader2);
    selectGenerations(narrow, 0x40);
    EXPECT_EQ(narrow.DevAlloc(0, &id), OZM_OK);
    EXPECT_EQ(static_cast<uint32_t>(id) >> 24, 4u);
    for (const std::string& f : loader2->loads())
        EXPECT_NE(f, "ozm3basic.dll");
    // Asked for by serial number, the generation-3 board is found through its own library.
    EXPECT_EQ(narrow.DevAlloc(7, &id), OZM_OK);
    // An explicit serial reaches the generation-3 board through Library(0) even though the mask
    // leaves that library inactive.
    EXPECT_EQ(static_cast<uint32_t>(id) >> 24, 1u);
    (void)gen3;
}

// With one active library its DllControl result passes through unchanged. With two (0x60), one
// busy and one OK merge to OZM_OK_TRUNCATED, and two failures merge to OZM_ERR_GENERIC. A
// multiplexer with no library at all also gives OZM_ERR_GENERIC.
TEST_F(MuxFixture, MergeOnlyTheLibrariesThatWereCalled) {
    loader->setPresent("ozmV42basic.dll");
    selectGenerations(*ozmx, 0x40);
    int32_t mode = 0;
    engine(3).dllControlResult = OZM_ERR_BUSY;
    EXPECT_EQ(ozmx->DllControl(OZM_DLLCTL_LOCK_MODE, &mode), OZM_ERR_BUSY);
    engine(3).dllControlResult = OZM_OK;
    EXPECT_EQ(ozmx->DllControl(OZM_DLLCTL_LOCK_MODE, &mode), OZM_OK);
    loader->setPresent("ozm41basic.dll");
    selectGenerations(*ozmx, 0x60);
    engine(2).dllControlResult = OZM_ERR_BUSY;
    EXPECT_EQ(ozmx->DllControl(OZM_DLLCTL_LOCK_MODE, &mode), OZM_OK_TRUNCATED);
    engine(3).dllControlResult = OZM_ERR_IN_USE;
    EXPECT_EQ(ozmx->DllControl(OZM_DLLCTL_LOCK_MODE, &mode), OZM_ERR_GENERIC);
    COzmx none(std::make_shared<FakeLoader>());
    EXPECT_EQ(none.DllControl(OZM_DLLCTL_LOCK_MODE, &mode), OZM_ERR_GENERIC);
}

namespace {
const OzmFakeTable& staticTable(int generation) {
    // The tables are static, so the pointers handed to the loaded libraries stay valid after the
    // call and for the rest of the run.
    static OzmFakeTable tables[4] = {tableOf(0), tableOf(1), tableOf(2), tableOf(3)};
    return tables[generation];
}
// An ASSERT in this void helper returns only from the helper. The calling test goes on after a
// failed load.
void hookLibrary(const char* file, int generation) {
    void* module = ozm::platform::loadModuleFromProgramFolder(file, OZM_TEST_LIBS_DIR);
    ASSERT_NE(module, nullptr) << file;
    auto set = reinterpret_cast<void (*)(const OzmFakeTable*)>(
        ozm::platform::moduleSymbol(module, "OzmTestSetTable"));
    ASSERT_NE(set, nullptr);
    set(&staticTable(generation));
}
} // namespace

// Loads the test-built libraries by their own file names through the platform loader. Mask 0x28
// selects Library(0) and Library(2). Every entry point of Library(0) is bound, while Library(2)
// lacks DevReset. Through the multiplexer that missing export gives OZM_ERR_GENERIC, while its
// other calls still work.
TEST_F(MuxFixture, TestBuiltLibrariesBindByTheirOwnNames) {
    hookLibrary("libozm3basic.so", 0);
    hookLibrary("libozm41basic.so", 2);
    COzmx real(std::make_shared<CPlatformLibraryLoader>(OZM_TEST_LIBS_DIR));
    EXPECT_EQ(selectGenerations(real, 0x28), OZM_OK);
    const COzmbDll& gen3 = real.Library(0);
    for (void* fn : {reinterpret_cast<void*>(gen3.DllControl), reinterpret_cast<void*>(gen3.DllInquire),
                     reinterpret_cast<void*>(gen3.DllGetResultText), reinterpret_cast<void*>(gen3.DevAlloc),
                     reinterpret_cast<void*>(gen3.DevControl), reinterpret_cast<void*>(gen3.DevInquire),
                     reinterpret_cast<void*>(gen3.DevFree), reinterpret_cast<void*>(gen3.DevLoadRows),
                     reinterpret_cast<void*>(gen3.DevClear), reinterpret_cast<void*>(gen3.DevReset)})
        EXPECT_NE(fn, nullptr);
    EXPECT_EQ(real.Library(2).LoadedBit(), 32u);
    EXPECT_EQ(real.Library(2).DevReset, nullptr);

    plug(1, 0x300, 7);
    plug(3, 0x401, 8);
    int32_t id3 = 0;
    ASSERT_EQ(real.DevAlloc(7, &id3), OZM_OK);
    EXPECT_EQ(static_cast<uint32_t>(id3) >> 24, 1u);
    int32_t version = 0;
    EXPECT_EQ(real.DevInquire(id3, OZM_DEVINQ_BOARD_VERSION, &version), OZM_OK);
    EXPECT_EQ(version, 0x300);
    int32_t id41 = 0;
    ASSERT_EQ(real.DevAlloc(8, &id41), OZM_OK);
    EXPECT_EQ(real.DevReset(id41, 4, 0), OZM_ERR_GENERIC); // the export is missing
    EXPECT_EQ(real.DevClear(id41, 0, 15), OZM_OK);
}

// The working directory becomes the decoy folder and the program folder is an empty one, so any
// load that succeeded would have come from a decoy. The cleared OZM_DECOY_LOADED must still be
// unset afterwards. LD_LIBRARY_PATH must contain the decoy folder, which proves the decoy was also
// reachable by search path.
TEST_F(MuxFixture, DecoysBesideTheProgramAreNeverLoaded) {
    // The real library's name sits in the working directory and on the library search path; the folder
    // the multiplexer loads from has none.
    unsetenv("OZM_DECOY_LOADED");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(OZM_TEST_DECOY_DIR);
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / "ozm_gui_core_empty_folder";
    std::filesystem::create_directories(empty);
    COzmx mux(std::make_shared<CPlatformLibraryLoader>(empty));
    EXPECT_EQ(selectGenerations(mux, 0x40), OZM_ERR_DLL_NOT_LOADED);
    plug(2, 0x402, 1);
    int32_t id = 0;
    EXPECT_EQ(mux.DevAlloc(0, &id), OZM_ERR_DLL_NOT_LOADED);
    // The directory is restored before the checks that can end the test, so later tests do not run
    // inside the decoy folder.
    std::filesystem::current_path(previous);
    EXPECT_EQ(std::getenv("OZM_DECOY_LOADED"), nullptr);
    const char* searchPath = std::getenv("LD_LIBRARY_PATH");
    ASSERT_NE(searchPath, nullptr);
    EXPECT_NE(std::string(searchPath).find(OZM_TEST_DECOY_DIR), std::string::npos);
}
