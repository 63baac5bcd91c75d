// Pointer arguments the caller cannot read or write, through the multiplexer and the real basic library:
// what the multiplexer answers itself and what it forwards both come back as OZM_ERR_MEMORY_ACCESS, no lock
// stays held, a board the caller could not learn the id of goes back, and the same call with good memory
// then succeeds.
#include "mux_fixture.h"
#include "no_access_memory.h"
#include "test_support.h"

#include <ozm/platform/registry.h>
#include <ozm/sim/basic_design.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace gui_test;

namespace {

constexpr uint32_t kSerial = 0x1234;
constexpr size_t kPictureBytes = size_t{1920} * 1080;

// One pointer argument of one multiplexer function, the other arguments good; good memory holds `value` in
// its first four bytes (zeros after them).
struct PointerCase {
    const char* name;
    int32_t (*call)(COzmx& mux, int32_t id, void* p);
    int32_t value;
    bool allocates = false; // a good call allocates the board and leaves its id at `p`
};

int32_t OwnText(COzmx& mux, int32_t* length, char* buffer) {
    return mux.DllGetResultText(OZM_ERR_DLL_NOT_LOADED, length, buffer);
}
int32_t LibraryText(COzmx& mux, int32_t* length, char* buffer) {
    return mux.DllGetResultText(OZM_ERR_BUSY, length, buffer);
}

const PointerCase kCases[] = {
    {"generations selected",
     [](COzmx& m, int32_t, void* p) { return m.DllControl(OZMX_GENERATIONS, static_cast<int32_t*>(p)); },
     OZM_GEN42},
    {"lock mode (library)",
     [](COzmx& m, int32_t, void* p) { return m.DllControl(OZM_DLLCTL_LOCK_MODE, static_cast<int32_t*>(p)); },
     -1},
    {"generations inquired", [](COzmx& m, int32_t, void* p) { return m.DllInquire(OZMX_GENERATIONS, p); }, 0},
    {"supported generations",
     [](COzmx& m, int32_t, void* p) { return m.DllInquire(OZMX_SUPPORTED_GENERATIONS, p); }, 0},
    {"version (library)", [](COzmx& m, int32_t, void* p) { return m.DllInquire(OZM_DLLINQ_VERSION, p); }, 0},
    {"own text, length",
     [](COzmx& m, int32_t, void* p) {
         char text[100];
         return OwnText(m, static_cast<int32_t*>(p), text);
     },
     100},
    {"own text, buffer",
     [](COzmx& m, int32_t, void* p) {
         int32_t length = 100;
         return OwnText(m, &length, static_cast<char*>(p));
     },
     0},
    {"own text, truncated buffer",
     [](COzmx& m, int32_t, void* p) {
         int32_t length = 10;
         const int32_t r = OwnText(m, &length, static_cast<char*>(p));
         return r == OZM_OK_TRUNCATED ? OZM_OK : r;
     },
     0},
    {"library text, length",
     [](COzmx& m, int32_t, void* p) {
         char text[100];
         return LibraryText(m, static_cast<int32_t*>(p), text);
     },
     100},
    {"library text, buffer",
     [](COzmx& m, int32_t, void* p) {
         int32_t length = 100;
         return LibraryText(m, &length, static_cast<char*>(p));
     },
     0},
    {"allocation", [](COzmx& m, int32_t, void* p) { return m.DevAlloc(0, static_cast<int32_t*>(p)); }, 0,
     true},
    {"device control",
     [](COzmx& m, int32_t id, void* p) {
         return m.DevControl(id, OZM_DEVCTL_HALT, static_cast<int32_t*>(p));
     },
     0},
    {"device inquiry",
     [](COzmx& m, int32_t id, void* p) { return m.DevInquire(id, OZM_DEVINQ_SERIAL_NUMBER, p); }, 0},
    {"rows",
     [](COzmx& m, int32_t id, void* p) {
         return m.DevLoadRows(id, static_cast<const unsigned char*>(p), 0, 1079);
     },
     0},
};

class MuxCallerMemory : public MuxFixture {
protected:
    ozm::platform::ScopedRegistryFile registry;
    TempDir programFolder;

    void SetUp() override {
        MuxFixture::SetUp();
        linkRealBasicLibrary(programFolder.path());
    }
};

} // namespace

TEST_F(MuxCallerMemory, EveryPointerArgumentThroughTheRealLibrary) {
    auto board = plug(2, 0x402, kSerial, ozm::sim::dmd::k1080p);
    auto model = ozm::sim::attachBasicDesign(*board);
    COzmx mux(std::make_shared<CPlatformLibraryLoader>(programFolder.path()));
    int32_t mask = OZM_GEN42;
    ASSERT_EQ(mux.DllControl(OZMX_GENERATIONS, &mask), OZM_OK);
    // A second board for the allocation case; the first serves the device functions.
    auto spare = plug(3, 0x402, kSerial + 1, ozm::sim::dmd::k1080p);
    auto spareModel = ozm::sim::attachBasicDesign(*spare);
    int32_t id = 0;
    ASSERT_EQ(mux.DevAlloc(kSerial, &id), OZM_OK);

    const ozm::test::NoAccessMemory bad;
    for (const PointerCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(mux, id, bad.Bad()), OZM_ERR_MEMORY_ACCESS);
        // Nothing held: another thread gets the multiplexer's lock and the device at once.
        std::thread([&] {
            uint32_t supported = 0;
            EXPECT_EQ(mux.DllInquire(OZMX_SUPPORTED_GENERATIONS, &supported), OZM_OK);
            int32_t serial = 0;
            EXPECT_EQ(mux.DevInquire(id, OZM_DEVINQ_SERIAL_NUMBER, &serial), OZM_OK);
        }).join();
        EXPECT_EQ(spare->openFiles(), 0u); // a board taken for a caller who cannot learn its id went back
        std::vector<uint8_t> good(kPictureBytes);
        std::memcpy(good.data(), &c.value, sizeof c.value);
        ASSERT_EQ(c.call(mux, id, good.data()), OZM_OK);
        if (c.allocates) {
            int32_t allocated = 0;
            std::memcpy(&allocated, good.data(), sizeof allocated);
            EXPECT_EQ(mux.DevFree(allocated), OZM_OK);
        }
    }
    EXPECT_EQ(mux.DevFree(id), OZM_OK);
    EXPECT_EQ(board->openFiles(), 0u);
    EXPECT_TRUE(model->faults().empty());
}
