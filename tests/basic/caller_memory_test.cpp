// Pointer arguments the caller cannot read or write: every export answers OZM_ERR_MEMORY_ACCESS instead of
// faulting, leaves no lock held and no device behind, and the same call with good memory then succeeds; a
// failed lookup answers first. A picture that ends early (in pages the process cannot read, or in a file
// mapping past the end of its file) fails before anything reaches the board.
#include "basic_fixture.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "no_access_memory.h"

namespace ozm::basic::test {
namespace {

using ozm::test::NoAccessMemory;

constexpr uint32_t kColumns = 1920;
constexpr uint32_t kRows = 1080;
constexpr size_t kPictureBytes = size_t{kColumns} * kRows;
constexpr uint32_t kFreeSerial = 50001;

// What an export looks up before it touches the pointer.
enum class Lookup {
    None,     // nothing: the library-wide exports, and control, whose value is checked before the lookup
    List,     // the allocation: the list lock
    Device,   // inquiry: the device, its lock 0 and its board's answer
    Transfer, // row loading: the device and its lock 1; the picture is read as the rows go out
};

// One pointer argument of one export, the other arguments good. `call` passes `p` as that argument; good
// memory holds `value` in its first four bytes (zeros after them).
struct PointerCase {
    const char* name;
    int32_t (*call)(Library& lib, int id, void* p);
    int32_t value;
    Lookup lookup = Lookup::None;
    bool allocates = false; // a good call allocates a board, whose id it leaves at `p`
};

template <int Type> int32_t DevInquireInto(Library& l, int id, void* p) {
    return l.DevInquire(id, Type, p);
}

const PointerCase kPointerCases[] = {
    {"OzmbDllControl value", [](Library& l, int, void* p) { return l.DllControl(0, static_cast<int*>(p)); },
     kLockWait},
    {"OzmbDllInquire lock mode", [](Library& l, int, void* p) { return l.DllInquire(0, p); }, 0},
    {"OzmbDllInquire version", [](Library& l, int, void* p) { return l.DllInquire(1, p); }, 0},
    {"OzmbDllGetResultText length",
     [](Library& l, int, void* p) {
         char text[100];
         return l.DllGetResultText(0, static_cast<int*>(p), text);
     },
     100},
    {"OzmbDllGetResultText buffer",
     [](Library& l, int, void* p) {
         int length = 100;
         return l.DllGetResultText(0, &length, static_cast<char*>(p));
     },
     0},
    {"OzmbDllGetResultText buffer, truncated",
     [](Library& l, int, void* p) {
         int length = 10;
         const int32_t r = l.DllGetResultText(0, &length, static_cast<char*>(p));
         return r == OZM_OK_TRUNCATED ? OZM_OK : r;
     },
     0},
    {"OzmbDevAlloc id",
     [](Library& l, int, void* p) { return l.DevAlloc(kFreeSerial, static_cast<int*>(p)); }, 0, Lookup::List,
     true},
    {"OzmbDevControl halt",
     [](Library& l, int id, void* p) { return l.DevControl(id, 0, static_cast<int*>(p)); }, 0},
    {"OzmbDevControl DMD type",
     [](Library& l, int id, void* p) { return l.DevControl(id, 5, static_cast<int*>(p)); }, 3},
    {"OzmbDevControl control flags",
     [](Library& l, int id, void* p) { return l.DevControl(id, 9, static_cast<int*>(p)); }, 4},
    {"OzmbDevControl config flags",
     [](Library& l, int id, void* p) { return l.DevControl(id, 10, static_cast<int*>(p)); }, 0x15},
    {"OzmbDevInquire 0", DevInquireInto<0>, 0, Lookup::Device},
    {"OzmbDevInquire 1", DevInquireInto<1>, 0, Lookup::Device},
    {"OzmbDevInquire 2", DevInquireInto<2>, 0, Lookup::Device},
    {"OzmbDevInquire 3", DevInquireInto<3>, 0, Lookup::Device},
    {"OzmbDevInquire 4", DevInquireInto<4>, 0, Lookup::Device},
    {"OzmbDevInquire 5", DevInquireInto<5>, 0, Lookup::Device},
    {"OzmbDevInquire 6", DevInquireInto<6>, 0, Lookup::Device},
    {"OzmbDevInquire 7", DevInquireInto<7>, 0, Lookup::Device},
    {"OzmbDevInquire 8", DevInquireInto<8>, 0, Lookup::Device},
    {"OzmbDevInquire 9", DevInquireInto<9>, 0, Lookup::Device},
    {"OzmbDevInquire 10", DevInquireInto<10>, 0, Lookup::Device},
    {"OzmbDevLoadRows data",
     [](Library& l, int id, void* p) {
         return l.DevLoadRows(id, static_cast<const uint8_t*>(p), 0, kRows - 1);
     },
     0, Lookup::Transfer},
};

// Another thread holds a lock for as long as this object lives. (A mutex and a condition variable, not
// std::binary_semaphore: the atomic wait behind the latter can miss a wake-up where the C++ library has no
// futex, as with mingw-w64's.)
class HeldElsewhere {
public:
    HeldElsewhere(std::function<void()> take, std::function<void()> leave)
        : m_thread([this, take = std::move(take), leave = std::move(leave)] {
              take();
              set(m_taken);
              waitFor(m_done);
              leave();
          }) {
        waitFor(m_taken);
    }
    ~HeldElsewhere() {
        set(m_done);
        m_thread.join();
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

private:
    void set(bool& flag) {
        {
            std::lock_guard lock(m_mutex);
            flag = true;
        }
        m_changed.notify_all();
    }
    void waitFor(const bool& flag) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&flag] { return flag; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_taken = false;
    bool m_done = false;
    std::thread m_thread;
};

class CallerMemory : public BasicTest {
protected:
    void SetUp() override {
        BasicTest::SetUp();
        plug(0);
        plug(1, sim::dmd::k1080p, kFreeSerial); // free for OzmbDevAlloc
        id = alloc();
    }
    size_t Devices() { return lib->List().Size(); }
    void setMode(int mode) { ASSERT_EQ(lib->DllControl(0, &mode), OZM_OK); }

    // Loads a whole picture from `rows`, of which only the first `goodBytes` can be read: the load fails
    // before a command word or a row reaches the board and leaves the mirrors' plane `loaded`; the rows that
    // lie wholly in good memory then load. `picture` (what `loaded` holds) is loaded again afterwards.
    void ExpectEarlyEndRefused(const uint8_t* rows, size_t goodBytes, const std::vector<uint8_t>& picture,
                               const std::vector<uint8_t>& loaded) {
        board()->clearRequestLog();
        model().clearEvents();
        EXPECT_EQ(lib->DevLoadRows(id, rows, 0, kRows - 1), OZM_ERR_MEMORY_ACCESS);
        // No command word and no row went out; the board only saw its run state stopped and started.
        EXPECT_TRUE(bulkSizes(0, 0).empty());
        EXPECT_TRUE(bulkSizes(0, 2).empty());
        EXPECT_EQ(model().memoryPlane(), loaded);
        const auto writes = registerWrites();
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].second & 3, 3u);
        EXPECT_EQ(writes[1].second & 3, 0u);
        ExpectNothingHeld(id);
        const auto goodRows = static_cast<int>(goodBytes / kColumns);
        EXPECT_EQ(lib->DevLoadRows(id, rows, 0, goodRows - 1), OZM_OK);
        ASSERT_EQ(lib->DevLoadRows(id, picture.data(), 0, kRows - 1), OZM_OK);
    }

    int id = 0;
};

TEST_F(CallerMemory, EveryPointerArgumentOfEveryExport) {
    const NoAccessMemory bad;
    for (const PointerCase& c : kPointerCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(*lib, id, bad.Bad()), OZM_ERR_MEMORY_ACCESS);
        ExpectNothingHeld(id);
        EXPECT_EQ(Devices(), 1u); // a board OzmbDevAlloc took went back
        std::vector<uint8_t> good(kPictureBytes);
        std::memcpy(good.data(), &c.value, sizeof c.value);
        ASSERT_EQ(c.call(*lib, id, good.data()), OZM_OK);
        if (c.allocates) {
            int32_t allocated = 0;
            std::memcpy(&allocated, good.data(), sizeof allocated);
            EXPECT_EQ(lib->DevFree(allocated), OZM_OK);
        }
    }
    expectNoFaults();
}

// An export whose lookup fails answers the lookup's code whatever its pointer argument holds: the caller's
// memory is touched only once the device is found, locked and answering.
TEST_F(CallerMemory, AFailedLookupIsAnsweredBeforeAnyPointerIsTouched) {
    Library::DevicePtr device;
    ASSERT_EQ(lib->List().Find(id, false, device), OZM_OK);
    enum class Cause { UnknownId, ListHeld, Lock0Held, Lock1Held, BoardLost };
    struct Situation {
        const char* name;
        Cause cause;
        int32_t answer;
        std::vector<Lookup> exports; // the exports whose lookup it fails
    };
    const Situation situations[] = {
        {"unknown id", Cause::UnknownId, OZM_ERR_INVALID_HANDLE, {Lookup::Device, Lookup::Transfer}},
        {"list lock held, try mode",
         Cause::ListHeld,
         OZM_ERR_BUSY,
         {Lookup::List, Lookup::Device, Lookup::Transfer}},
        {"lock 0 held, try mode", Cause::Lock0Held, OZM_ERR_BUSY, {Lookup::Device, Lookup::Transfer}},
        {"lock 1 held, try mode", Cause::Lock1Held, OZM_ERR_BUSY, {Lookup::Transfer}},
        {"board lost", Cause::BoardLost, OZM_ERR_DISCONNECTED, {Lookup::Device}}, // last: it stays lost
    };
    const NoAccessMemory bad;
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.name);
        int target = id;
        std::optional<HeldElsewhere> held;
        switch (s.cause) {
        case Cause::UnknownId:
            target = id % 511 + 1;
            break;
        case Cause::ListHeld:
            held.emplace([this] { lib->List().LockListWaiting(); }, [this] { lib->List().UnlockList(); });
            break;
        case Cause::Lock0Held:
        case Cause::Lock1Held: {
            const int lock = s.cause == Cause::Lock0Held ? 0 : 1;
            held.emplace([&device, lock] { device->Lock(kLockWait, lock); },
                         [&device, lock] { device->Unlock(lock); });
            break;
        }
        case Cause::BoardLost:
            driver->unplug(0);
            break;
        }
        setMode(held ? kLockTry : kLockWait);
        for (const PointerCase& c : kPointerCases) {
            if (std::find(s.exports.begin(), s.exports.end(), c.lookup) == s.exports.end())
                continue;
            SCOPED_TRACE(c.name);
            for (void* p : {static_cast<void*>(nullptr), bad.Bad()})
                EXPECT_EQ(c.call(*lib, target, p), s.answer);
        }
        setMode(kLockWait);
        EXPECT_EQ(Devices(), 1u);
    }
}

TEST_F(CallerMemory, APictureThatEndsEarlyFailsBeforeAnythingReachesTheBoard) {
    const auto picture = randomPicture(kColumns, kRows, 7);
    ASSERT_EQ(lib->DevLoadRows(id, picture.data(), 0, kRows - 1), OZM_OK);
    const auto loaded = model().memoryPlane();
    // Short by one byte, by a page, and by all but the first row.
    for (const size_t shortBy : {size_t{1}, size_t{4096}, kPictureBytes - kColumns}) {
        SCOPED_TRACE(shortBy);
        NoAccessMemory memory(kPictureBytes - shortBy);
        std::memset(memory.Good(), 0xFF, memory.GoodBytes());
        ExpectEarlyEndRefused(memory.Good(), memory.GoodBytes(), picture, loaded);
    }
    expectNoFaults();
}

#ifndef _WIN32
// A picture in a shared mapping of a file that ends before the picture does: the process's mappings list
// its pages as readable, but those past the end of the file fault when touched.
TEST_F(CallerMemory, APictureInAFileMappingThatEndsEarlyFailsBeforeAnythingReachesTheBoard) {
    constexpr size_t kPage = 4096;
    const auto picture = randomPicture(kColumns, kRows, 11);
    ASSERT_EQ(lib->DevLoadRows(id, picture.data(), 0, kRows - 1), OZM_OK);
    const auto loaded = model().memoryPlane();
    // A mapping of 600 pages (more than the picture) over a file of one page, and of all but the page that
    // holds the picture's last row.
    for (const size_t fileBytes : {kPage, (kPictureBytes / kPage) * kPage}) {
        SCOPED_TRACE(fileBytes);
        const ozm::test::ShortFileMapping mapping(600 * kPage, fileBytes);
        std::memset(mapping.Data(), 0xFF, fileBytes);
        ExpectEarlyEndRefused(mapping.Data(), fileBytes, picture, loaded);
    }
    expectNoFaults();
}
#endif

} // namespace
} // namespace ozm::basic::test
