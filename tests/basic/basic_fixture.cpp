/*
 * Implements the basic-library test fixture: a process-wide UTC time zone, the basic FPGA image
 * built once and zlib-encoded once, module resources registered from owned buffers, a gate driver
 * that can hold one chosen request, and BasicTest's set-up, tear-down and inspection helpers.
 * Every request passes through the gate's hook; an armed gate parks the calling thread on a
 * condition variable until the test releases it. SetUp builds the registry file, installs the
 * gate, registers the resources and then attaches the library, in that order. TearDown releases
 * the gate before detaching, so a request left held cannot block the detach.
 */
#include "basic_fixture.h"

#include <cryptopp/filters.h>
#include <cryptopp/zlib.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

#include "config_loader.h"
#include "test_env.h"

namespace ozm::basic::test {

namespace test_env = ozm::platform::test_env;

namespace {

// A fixed time zone for the whole test process (its own runtime folder comes from tests/support).
struct ProcessSetup {
    // A static object, so this runs during static initialisation before any test; basicImageStamp
    // and the configuration stamps depend on the zone.
    ProcessSetup() {
        test_env::setEnv("TZ", "UTC");
        test_env::resetTimeZone();
    }
} g_processSetup;

// The owned byte buffers and the entry table that points into them, kept together so the pointers
// stay valid.
struct Registered {
    std::vector<std::vector<uint8_t>> data;
    std::vector<pf::ResourceEntry> entries;
};
// One record per module; assigning a new record frees the previous module's buffers.
std::map<std::string, std::unique_ptr<Registered>> g_registered;

} // namespace

std::vector<uint8_t> zlibEncode(const std::vector<uint8_t>& plain) {
    std::string out;
    // pumpAll true compresses the whole input at once; the attached compressor and sink are owned
    // by the source and freed with it.
    CryptoPP::StringSource source(plain.data(), plain.size(), true,
                                  new CryptoPP::ZlibCompressor(new CryptoPP::StringSink(out)));
    return {out.begin(), out.end()};
}

const std::vector<uint8_t>& basicImage() {
    // Built on first use and then shared, since building the image each time would be costly;
    // later calls return the same object.
    static const std::vector<uint8_t> image =
        ozm::tools::buildFpgaImage(ozm::tools::defaultImageOptions(ozm::tools::kBasicDesign));
    return image;
}

const std::vector<uint8_t>& basicImageEncoded() {
    static const std::vector<uint8_t> encoded = zlibEncode(basicImage());
    return encoded;
}

int64_t basicImageStamp() {
    // A fixed header time; HeaderStamp follows the process zone, which the static set-up makes
    // UTC.
    return OzmConfig::HeaderStamp(2020, 3, 20, 9, 0, 0);
}

void registerResources(const std::string& module,
                       std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>>> entries) {
    auto reg = std::make_unique<Registered>();
    for (auto& [key, bytes] : entries) {
        bytes.push_back(0); // as the build embeds them: one zero byte after the end, not counted
        reg->data.push_back(std::move(bytes));
        // The pointer stays valid when the outer vector grows, because moving a vector keeps its
        // buffer; size - 1 leaves out the added zero.
        reg->entries.push_back({key.first, key.second, reg->data.back().data(), reg->data.back().size() - 1});
    }
    // The new table is registered before the map assignment destroys the old record, so the old
    // buffers are freed only after they have been replaced.
    pf::registerModuleResources(module, reg->entries.data(), reg->entries.size());
    g_registered[module] = std::move(reg);
}

void registerDefaultResources(const std::string& module) {
    // Stored under STRING 102; registerResources adds the uncounted trailing zero.
    const std::string part = "5vlx30ff676";
    registerResources(module,
                      {{{pf::kRtRcData, 101}, {0x01, 0x00, 0x66, 0x00, 0x02, 0x04, 0x67, 0x00, 0x66, 0x00}},
                       {{pf::kRtString, 102}, std::vector<uint8_t>(part.begin(), part.end())},
                       {{pf::kRtRcData, 103}, basicImageEncoded()}});
}

// ---- Gate
// ------------------------------------------------------------------------------------------------------

GateDriver::GateDriver(std::shared_ptr<sim::PipeDriver> inner) : HookedDriver(std::move(inner)) {
    // Every request goes through passThrough, which returns at once unless the gate is armed for
    // it.
    setHook([this](uint32_t code, const uint8_t* in, uint32_t inSize) { passThrough(code, in, inSize); });
}

void GateDriver::arm(uint32_t code, uint32_t pipe) {
    std::lock_guard lock(m_mutex);
    // Clears blocked and released as well, so a previous round cannot make waitBlocked return
    // early or let the next request pass.
    m_armed = true;
    m_blocked = false;
    m_released = false;
    m_code = code;
    m_pipe = pipe;
}

void GateDriver::passThrough(uint32_t code, const void* in, uint32_t inSize) {
    std::unique_lock lock(m_mutex);
    if (!m_armed || code != m_code)
        return;
    // For bulk writes the first four input bytes hold the pipe; shorter inputs and other pipes
    // pass through.
    if (code == kBulkWrite && (inSize < 4 || *static_cast<const uint32_t*>(in) != m_pipe))
        return;
    // Disarming here means only the first matching request is held.
    m_armed = false;
    m_blocked = true;
    m_cv.notify_all();
    // The wait releases the mutex, so release() can take it; the driver call stays blocked in this
    // thread until then.
    m_cv.wait(lock, [this] { return m_released; });
}

void GateDriver::waitBlocked() {
    std::unique_lock lock(m_mutex);
    // Returns once a request is held; if no matching request ever arrives it never returns.
    m_cv.wait(lock, [this] { return m_blocked; });
}

void GateDriver::release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    // Also disarms, so an armed gate that has not yet caught anything will let the next request
    // through.
    m_armed = false;
    m_cv.notify_all();
}

// ---- Fixture
// -----------------------------------------------------------------------------------------------------

void BasicTest::SetUp() {
    registry = std::make_unique<pf::ScopedRegistryFile>();
    // The gate stands in front of the simulated driver; the base fixture restores the driver it found.
    gate = std::make_shared<GateDriver>(driver);
    // The gate goes in before the library attaches, so every request the library sends passes
    // through it.
    pf::setDeviceDriver(gate);
    registerDefaultResources(kTestModule);
    lib = std::make_unique<Library>(kTestModule, 0x5A);
    lib->Attach();
}

void BasicTest::TearDown() {
    // Releases first, so a request still held by the gate cannot block the detach.
    gate->release();
    lib->Detach(true);
    lib.reset();
    registry.reset();
}

std::shared_ptr<sim::Board> BasicTest::plug(int index, uint8_t dmdCode, uint32_t serial,
                                            uint16_t hardwareId) {
    sim::BoardSpec spec;
    spec.dmdCode = dmdCode;
    spec.serial = serial;
    spec.hardwareId = hardwareId;
    auto b = driver->plug(index, spec);
    // The model is stored under its index for model() and expectNoFaults(); plugging the same
    // index again replaces it.
    b->setSharingMode(sim::SharingMode::WriterExcludesAll);
    m_models[index] = sim::attachBasicDesign(*b);
    return b;
}

int BasicTest::alloc(int serial) {
    int id = 0;
    EXPECT_EQ(lib->DevAlloc(serial, &id), OZM_OK) << debug.joined();
    return id;
}

void BasicTest::expectNoFaults() {
    for (auto& [index, m] : m_models) {
        const auto faults = m->faults();
        // Only the first fault of a board is printed.
        EXPECT_TRUE(faults.empty()) << "board " << index << ": " << (faults.empty() ? "" : faults.front());
    }
}

bool BasicTest::Exists(int id) {
    Library::DevicePtr device;
    return lib->List().Find(id, false, device) == OZM_OK;
}

void BasicTest::ExpectNothingHeld(int id) {
    // Selector 0 with kLockTry puts the library's locks into try mode; kLockWait restores waiting
    // at the end.
    int mode = kLockTry;
    ASSERT_EQ(lib->DllControl(0, &mode), OZM_OK);
    // The checks run on another thread, so a lock still held by the test's thread shows up as a
    // refusal instead of being taken again.
    std::thread([&] {
        int again = kLockTry;
        EXPECT_EQ(lib->DllControl(0, &again), OZM_OK) << "settings lock held";
        int halted = -1;
        EXPECT_EQ(lib->DevInquire(id, 0, &halted), OZM_OK) << "list lock or lock 0 held";
        static const uint8_t row[1] = {};
        // Refused after every lock is taken (rows 5 to 4), before anything is sent.
        EXPECT_EQ(lib->DevLoadRows(id, row, 5, 4), OZM_ERR_INVALID_ARGUMENT) << "lock 1 held";
    }).join();
    mode = kLockWait;
    ASSERT_EQ(lib->DllControl(0, &mode), OZM_OK);
}

std::vector<uint32_t> BasicTest::bulkSizes(int index, uint32_t pipe) {
    std::vector<uint32_t> sizes;
    for (const auto& r : board(index)->requestLog())
        if (r.code == kBulkWrite && r.input.size() >= 4 && r.input[0] == pipe)
            sizes.push_back(r.outSize);
    return sizes;
}

std::vector<std::pair<uint32_t, uint32_t>> BasicTest::registerWrites(int index) {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& e : model(index).events())
        if (e.kind == sim::BasicEvent::Kind::RegisterWrite)
            writes.emplace_back(e.address, e.value);
    return writes;
}

std::vector<uint8_t> randomPicture(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    // Widened to size_t before multiplying, so w x h cannot wrap at 32 bits.
    std::vector<uint8_t> p(size_t{w} * h);
    for (auto& b : p)
        b = static_cast<uint8_t>(rng());
    return p;
}

std::vector<uint8_t> thresholded(const std::vector<uint8_t>& picture) {
    std::vector<uint8_t> out(picture.size());
    for (size_t i = 0; i < picture.size(); ++i)
        out[i] = (picture[i] & 0x80) ? 255 : 0;
    return out;
}

} // namespace ozm::basic::test
