// Every export of the basic library under an allocation failure and under a board request that throws: each
// answers a documented code, leaves no lock held (another thread in try mode gets every lock at once), and
// the next call succeeds. Allocations are counted on the calling thread, outside the driver, so the failure
// lands in the library's own code; the board requests fail in a pass-through driver around the simulator.
#include "basic_fixture.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// The n-th allocation of this thread (counted from 0 while armed) throws std::bad_alloc; -1: none.
thread_local long t_failAt = -1;
thread_local bool t_inDriver = false;

void* allocate(std::size_t size) {
    if (t_failAt >= 0 && !t_inDriver && t_failAt-- == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace ozm::basic::test {
namespace {

// Passes every request to the simulator; armed, the n-th request (counted from 0) throws.
class ThrowingDriver : public pf::DeviceDriver {
public:
    explicit ThrowingDriver(std::shared_ptr<pf::DeviceDriver> inner) : m_inner(std::move(inner)) {}
    std::shared_ptr<pf::DeviceFile> open(std::wstring_view path, uint32_t access, uint32_t shareMode,
                                         uint32_t& error) override {
        // The wrapping stays out of the count too: a failure here would be the test's own.
        t_inDriver = true;
        auto file = m_inner->open(path, access, shareMode, error);
        auto wrapped = file ? std::make_shared<File>(std::move(file), this) : nullptr;
        t_inDriver = false;
        return wrapped;
    }
    std::atomic<long> throwAt{-1};

private:
    class File : public pf::DeviceFile {
    public:
        File(std::shared_ptr<pf::DeviceFile> inner, ThrowingDriver* driver)
            : m_inner(std::move(inner)), m_driver(driver) {}
        pf::IoResult control(uint32_t code, const void* in, uint32_t inSize, void* out,
                             uint32_t outSize) override {
            long expected = m_driver->throwAt.load();
            while (expected >= 0 && !m_driver->throwAt.compare_exchange_weak(expected, expected - 1)) {
            }
            if (expected == 0)
                throw std::runtime_error("board request failed");
            t_inDriver = true;
            const auto r = m_inner->control(code, in, inSize, out, outSize);
            t_inDriver = false;
            return r;
        }
        void close() override { m_inner->close(); }

    private:
        std::shared_ptr<pf::DeviceFile> m_inner;
        ThrowingDriver* m_driver;
    };
    std::shared_ptr<pf::DeviceDriver> m_inner;
};

// The device that the OzmbDevAlloc case allocated (0: none), freed by the runner once nothing is armed.
int g_allocated = 0;

struct ExportCase {
    const char* name;
    bool freshDevice; // the call uses up its device (OzmbDevFree): a new one for every round
    std::function<int32_t(Library&, int id)> call;
};

class FailureInjection : public BasicTest {
protected:
    void SetUp() override {
        BasicTest::SetUp();
        plug(0);
        plug(1, sim::dmd::k1080p, 50001); // free for OzmbDevAlloc while board 0 serves the other exports
        thrower = std::make_shared<ThrowingDriver>(gate);
        pf::setDeviceDriver(thrower);
    }

    // Runs `c` with a failure armed at every point it reaches (`arm` places it at the n-th event, `armed`
    // tells whether it is still waiting), then checks the code, the locks and the next call.
    void Run(const ExportCase& c, const std::function<void(long)>& arm, const std::function<bool()>& armed,
             const std::function<void()>& disarm) {
        int id = alloc();
        long n = 0;
        for (; n < 100000; n = n < 48 ? n + 1 : n + n / 4) {
            if (c.freshDevice && !Exists(id))
                id = alloc();
            arm(n);
            const int32_t r = c.call(*lib, id);
            const bool reached = !armed();
            disarm();
            if (g_allocated != 0) { // a board that OzmbDevAlloc took goes back, unarmed
                EXPECT_EQ(lib->DevFree(std::exchange(g_allocated, 0)), OZM_OK);
            }
            EXPECT_TRUE(r == OZM_OK || r == OZM_ERR_OUT_OF_MEMORY || r == OZM_ERR_MEMORY_ACCESS ||
                        r == OZM_ERR_DISCONNECTED || r == OZM_ERR_RECONNECTED || r == OZM_ERR_INIT_FAILED ||
                        r == OZM_ERR_NO_FREE_DEVICE)
                << c.name << " at failure " << n << ": " << std::hex << r;
            if (c.freshDevice && r == OZM_OK)
                id = alloc();
            ExpectNothingHeld(id);
            // The next call succeeds.
            ASSERT_EQ(c.call(*lib, id), OZM_OK) << c.name << " after failure " << n;
            if (g_allocated != 0) {
                EXPECT_EQ(lib->DevFree(std::exchange(g_allocated, 0)), OZM_OK);
            }
            if (c.freshDevice)
                id = alloc();
            if (!reached)
                break;
        }
        EXPECT_LT(n, 100000) << c.name;
        EXPECT_EQ(lib->DevFree(id), OZM_OK);
    }

    static std::vector<ExportCase> Cases() {
        static const auto picture = randomPicture(1920, 1080, 5);
        return {
            {"OzmbDllControl", false,
             [](Library& l, int) {
                 int m = kLockWait;
                 return l.DllControl(0, &m);
             }},
            {"OzmbDllInquire", false,
             [](Library& l, int) {
                 uint16_t v[4];
                 return l.DllInquire(1, v);
             }},
            {"OzmbDllGetResultText", false,
             [](Library& l, int) {
                 char text[128];
                 int length = sizeof text;
                 return l.DllGetResultText(0, &length, text);
             }},
            {"OzmbDevAlloc", false,
             [](Library& l, int) {
                 int id = 0;
                 const int32_t r = l.DevAlloc(0, &id);
                 g_allocated = r == OZM_OK ? id : 0;
                 return r;
             }},
            {"OzmbDevFree", true, [](Library& l, int id) { return l.DevFree(id); }},
            {"OzmbDevControl (DMD type)", false,
             [](Library& l, int id) {
                 int type = 3;
                 return l.DevControl(id, 5, &type);
             }},
            {"OzmbDevControl (control flags)", false,
             [](Library& l, int id) {
                 int flags = 4;
                 return l.DevControl(id, 9, &flags);
             }},
            {"OzmbDevInquire", false,
             [](Library& l, int id) {
                 int flags = 0;
                 return l.DevInquire(id, 10, &flags);
             }},
            {"OzmbDevLoadRows", false,
             [](Library& l, int id) { return l.DevLoadRows(id, picture.data(), 0, 1079); }},
            {"OzmbDevClear", false, [](Library& l, int id) { return l.DevClear(id, 0, 14); }},
            {"OzmbDevReset", false, [](Library& l, int id) { return l.DevReset(id, 4, 0); }},
        };
    }

    std::shared_ptr<ThrowingDriver> thrower;
};

TEST_F(FailureInjection, AllocationFailureInEveryExport) {
    for (const auto& c : Cases())
        Run(
            c, [](long n) { t_failAt = n; }, [] { return t_failAt >= 0; }, [] { t_failAt = -1; });
}

TEST_F(FailureInjection, ThrowingBoardRequestInEveryExport) {
    for (const auto& c : Cases())
        Run(
            c, [this](long n) { thrower->throwAt = n; }, [this] { return thrower->throwAt.load() >= 0; },
            [this] { thrower->throwAt = -1; });
}

} // namespace
} // namespace ozm::basic::test
