// A small scriptable pipe driver for unit tests of QZ2USB: one board at "\\.\Qz2Usb-3" with default
// answers for every request, per-code overrides for faults the tests need, and a request log.
#pragma once
#include "transport/qz2usb_requests.h"

#include <ozm/platform/device.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ozm::transport::test {

// One logged request: the first 64 bytes of its input at most, the output size the caller offered,
// and the outcome the board gave.
struct FakeRequest {
    uint32_t code = 0;
    std::vector<uint8_t> input;
    uint32_t outSize = 0;
    bool ok = false;
    uint32_t error = 0;
    uint32_t returned = 0;
};

// Needs enable_shared_from_this because each handle from open holds a shared_ptr to the board, so
// the board must already be owned by a shared_ptr, as FakeBoardScope makes it, before open is
// called.
class FakeBoard : public platform::DeviceDriver, public std::enable_shared_from_this<FakeBoard> {
public:
    // An override answers a request instead of the default, or passes (nullopt).
    using Override = std::function<std::optional<platform::IoResult>(const uint8_t* in, uint32_t inSize,
                                                                     uint8_t* out, uint32_t outSize)>;

    // The only path open accepts.
    std::wstring path = L"\\\\.\\Qz2Usb-3";
    // The error a PIPE_CONTROL request with empty input fails with; zero makes that probe succeed.
    uint32_t probeError = platform::kErrorInsufficientBuffer; // no-input PIPE_CONTROL
    // When false, every I2C_RAW_READ fails with a fixed error code.
    bool rawI2c = true;
    // The 18-byte reply to GET_INFO selector 2, which is copied out only when the caller offers at
    // least 18 bytes.
    std::vector<uint8_t> identity = bytes("sn_4_2_c350", 18);
    std::vector<uint8_t> eeprom = defaultEeprom();
    // Returned by a raw I2C read of address 0; recovery holds the two bytes returned for address
    // 0x6004.
    uint8_t i2cStatus = 0;
    uint8_t recovery[2] = {0, 0};
    // GET_INFO selector 0 answers 0 while present and 1 otherwise.
    bool present = true;
    // Makes open fail with file-not-found and every request on an existing handle fail with
    // device-removed.
    bool removed = false;
    // Bulk-write payloads are appended here per pipe; pipe1 is the queue that bulk reads drain
    // from the front.
    std::vector<uint8_t> sink[4];
    std::deque<uint8_t> pipe1;
    // Bytes moved by the last bulk transfer on each pipe, reported by PIPE_STATUS; an empty bulk
    // read sets pipe 1 to zero.
    uint32_t lastMoved[4] = {};
    uint8_t registers[256] = {};
    // Counted without the mutex, so tests read them only from their own thread.
    uint32_t opens = 0;
    uint32_t closes = 0;

    // Replaces the default answer of `code`; the override sees every request of that code.
    void on(uint32_t code, Override fn) {
        std::lock_guard lock(mutex);
        if (fn)
            overrides[code] = std::move(fn);
        else
            overrides.erase(code);
    }

    // Copies the matching entries under the lock, so callers can keep the result while the board
    // goes on logging.
    std::vector<FakeRequest> requests(uint32_t code) const {
        std::lock_guard lock(mutex);
        std::vector<FakeRequest> out;
        for (const auto& r : log)
            if (r.code == code)
                out.push_back(r);
        return out;
    }
    size_t count(uint32_t code) const { return requests(code).size(); }
    std::vector<FakeRequest> allRequests() const {
        std::lock_guard lock(mutex);
        return log;
    }
    void clearLog() {
        std::lock_guard lock(mutex);
        log.clear();
    }

    // Zero-fills size bytes and copies min(size, strlen) characters: "sn_4_2" into 18 bytes leaves
    // 12 zero bytes, while an 18-character text fills all 18 with no terminating zero.
    static std::vector<uint8_t> bytes(const char* text, size_t size) {
        std::vector<uint8_t> v(size, 0);
        std::memcpy(v.data(), text, std::min(size, std::strlen(text)));
        return v;
    }
    // 32768 bytes of 0xFF with a fixed 13-byte header at offset 0, which addressed reads return.
    static std::vector<uint8_t> defaultEeprom() {
        std::vector<uint8_t> e(32768, 0xFF);
        const uint8_t head[] = {0xC2, 0x5A, 0x7E, 0x01, 0x80, 0x02, 0x04, 0x11, 0x22, 0xFF, 0xFF, 0x50, 0xC3};
        std::memcpy(e.data(), head, sizeof head);
        return e;
    }

    // Ignores the access and share arguments and sets error only on failure; each success bumps
    // opens and returns a new handle.
    std::shared_ptr<platform::DeviceFile> open(std::wstring_view p, uint32_t, uint32_t,
                                               uint32_t& error) override {
        if (p != path || removed) {
            error = platform::kErrorFileNotFound;
            return nullptr;
        }
        ++opens;
        return std::make_shared<File>(shared_from_this());
    }

    // The answer is computed before the log lock is taken, and answer holds the lock only to copy
    // the override. An override can therefore call on, requests or clearLog without deadlocking on
    // the non-recursive mutex. It does not yet see its own request in the log.
    platform::IoResult control(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                               uint32_t outSize) {
        platform::IoResult r = answer(code, in, inSize, out, outSize);
        std::lock_guard lock(mutex);
        log.push_back({code, std::vector<uint8_t>(in, in + std::min<uint32_t>(inSize, 64)), outSize, r.ok,
                       r.error, r.returned});
        return r;
    }

private:
    // Keeps the board alive as long as the handle exists; close only counts and does not detach
    // the handle.
    struct File : platform::DeviceFile {
        explicit File(std::shared_ptr<FakeBoard> b) : board(std::move(b)) {}
        platform::IoResult control(uint32_t code, const void* in, uint32_t inSize, void* out,
                                   uint32_t outSize) override {
            return board->control(code, static_cast<const uint8_t*>(in), inSize, static_cast<uint8_t*>(out),
                                  outSize);
        }
        void close() override { ++board->closes; }
        std::shared_ptr<FakeBoard> board;
    };

    static platform::IoResult fail(uint32_t e, uint32_t returned = 0) { return {false, e, returned}; }
    static platform::IoResult done(uint32_t returned = 0) { return {true, 0, returned}; }
    // Little-endian; the top byte is widened to uint32_t before the shift so it cannot shift into
    // the sign bit of int.
    static uint32_t u32(const uint8_t* p) {
        return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
    }
    static uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

    // Removal wins over everything, then an override, and only if the override returns nullopt
    // does the default switch answer.
    platform::IoResult answer(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                              uint32_t outSize) {
        if (removed)
            return fail(platform::kErrorDeviceRemoved);
        Override fn;
        {
            std::lock_guard lock(mutex);
            if (auto it = overrides.find(code); it != overrides.end())
                fn = it->second;
        }
        if (fn)
            if (auto r = fn(in, inSize, out, outSize))
                return *r;
        switch (code) {
        case IOCTL_QZ2USB_PIPE_CONTROL:
            if (inSize == 0)
                return probeError ? fail(probeError) : done();
            return done();
        // Address is the u16 at input offset 1 and length the u16 at offset 3, so the input
        // {0,0,0,1,0,0} asks for 1 byte at address 0 and gets i2cStatus.
        case IOCTL_QZ2USB_I2C_RAW_READ: {
            if (!rawI2c)
                return fail(0xE000B004u);
            uint16_t addr = u16(in + 1), len = u16(in + 3);
            if (addr == 0 && len >= 1) {
                out[0] = i2cStatus;
                return done(1);
            }
            if (addr == 0x6004 && len >= 2) {
                out[0] = recovery[0];
                out[1] = recovery[1];
                return done(2);
            }
            return fail(platform::kErrorInvalidParameter);
        }
        // The selector is the u32 at the start of the input; unknown selectors, or selector 2 with
        // a small buffer, fail with invalid-parameter.
        case IOCTL_QZ2USB_GET_INFO: {
            uint32_t sel = u32(in);
            if (sel == 0) {
                out[0] = present ? 0 : 1;
                return done(1);
            }
            if (sel == 1) {
                out[0] = 0x02;
                out[1] = 0x04;
                return done(2);
            }
            if (sel == 2 && outSize >= 18) {
                std::memcpy(out, identity.data(), 18);
                return done(18);
            }
            return fail(platform::kErrorInvalidParameter);
        }
        // The 6-byte form carries a high address word that must be zero, so 0x10050 (high word 1)
        // fails with gen-failure; the 4-byte form has no high word. Reads past the 32 KiB image or
        // into a short buffer fail.
        case IOCTL_QZ2USB_ADDRESSED_READ: {
            if (inSize != 6 && inSize != 4)
                return fail(0xE000B041u);
            uint16_t lo = u16(in), len = u16(in + 2);
            if (inSize == 6 && u16(in + 4) != 0)
                return fail(platform::kErrorGenFailure);
            if (size_t{lo} + len > eeprom.size() || outSize < len)
                return fail(0xE000B042u);
            std::memcpy(out, eeprom.data() + lo, len);
            return done(len);
        }
        case IOCTL_QZ2USB_ADDRESSED_WRITE: {
            uint16_t lo = u16(in), len = u16(in + 2);
            // The header length is inferred from the size: for len 3, an input of 9 bytes is read
            // as the 6-byte form, and 7 bytes as the 4-byte form.
            uint32_t header = inSize == 6u + len ? 6 : 4;
            if (inSize != header + len)
                return fail(0xE000B041u);
            if (header == 6 && u16(in + 4) != 0)
                return fail(platform::kErrorGenFailure);
            std::memcpy(eeprom.data() + lo, in + header, len);
            return done();
        }
        // The pipe is the u32 at the start of the input, and the payload is taken from the
        // output-buffer arguments.
        case IOCTL_QZ2USB_BULK_WRITE: {
            uint32_t pipe = u32(in);
            sink[pipe].insert(sink[pipe].end(), out, out + outSize);
            lastMoved[pipe] = outSize;
            return done(outSize);
        }
        case IOCTL_QZ2USB_BULK_READ: {
            if (pipe1.empty()) {
                lastMoved[1] = 0;
                return fail(platform::kErrorSemTimeout);
            }
            // Returns up to outSize queued bytes, so a large queue is drained over several reads.
            uint32_t n = std::min<uint32_t>(outSize, static_cast<uint32_t>(pipe1.size()));
            for (uint32_t i = 0; i < n; ++i) {
                out[i] = pipe1.front();
                pipe1.pop_front();
            }
            lastMoved[1] = n;
            return done(n);
        }
        // Pipe index is the u32 at input offset 4, masked to 0..3. The output is zeroed, the last
        // moved count is written to the first four bytes, and 18 bytes are reported returned.
        case IOCTL_QZ2USB_PIPE_STATUS: {
            std::memset(out, 0, outSize);
            uint32_t v = lastMoved[u32(in + 4) & 3];
            std::memcpy(out, &v, 4);
            return done(18);
        }
        // Register offset is input byte 1, length the u16 at offset 2, and the data starts at
        // offset 4, matching the layouts checked in RequestLayouts.
        case IOCTL_QZ2USB_REGISTER_WRITE:
            std::memcpy(registers + in[1], in + 4, u16(in + 2));
            return done();
        case IOCTL_QZ2USB_REGISTER_READ:
            std::memcpy(out, registers + in[1], u16(in + 2));
            return done(u16(in + 2));
        case IOCTL_QZ2USB_GPIO_GET_MODE:
        case IOCTL_QZ2USB_GPIO_GET:
            out[0] = 0;
            return done(1);
        // Answers one zero byte when given an output buffer and nothing otherwise, so both request
        // forms succeed by default.
        case IOCTL_QZ2USB_FPGA_BEGIN_CONFIG:
        case IOCTL_QZ2USB_FPGA_CHECK_DONE:
            if (outSize)
                out[0] = 0;
            return done(outSize ? 1 : 0);
        default:
            return done();
        }
    }

    // Guards only log and overrides; the public state fields are read and written without it.
    mutable std::mutex mutex;
    std::vector<FakeRequest> log;
    std::map<uint32_t, Override> overrides;
};

// Installs a fresh fake board as the platform's device driver for the lifetime of the fixture.
struct FakeBoardScope {
    // The board is created before it is installed, and the destructor puts back whatever driver
    // setDeviceDriver returned.
    FakeBoardScope() : board(std::make_shared<FakeBoard>()) { previous = platform::setDeviceDriver(board); }
    ~FakeBoardScope() { platform::setDeviceDriver(previous); }
    std::shared_ptr<FakeBoard> board;
    std::shared_ptr<platform::DeviceDriver> previous;
};

} // namespace ozm::transport::test
