// Shared fixture of the simulator tests: the simulated-board base fixture (virtual clock, pipe driver
// installed in the platform layer) with one default board at index 0, and helpers that send requests
// through the platform calls. The base fixture holds nothing but the simulator and the platform layer, so
// these tests still exercise the simulator on its own.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include <ozm/platform/device.h>
#include <ozm/sim/pipe_driver.h>

#include "sim_board_test.h"

namespace ozm::sim::test {

inline constexpr uint32_t kReadOnly = 0x80000000u;
inline constexpr uint32_t kReadWrite = 0xC0000000u;
inline constexpr uint32_t kUntouched = 0x5A5A5A5Au; // last error preset before each request

// Little-endian request input builder.
class In {
public:
    In() = default;
    In(std::initializer_list<uint8_t> bytes) : m_bytes(bytes) {}
    In& u8(uint8_t v) {
        m_bytes.push_back(v);
        return *this;
    }
    In& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    In& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    In& bytes(const std::vector<uint8_t>& v) {
        m_bytes.insert(m_bytes.end(), v.begin(), v.end());
        return *this;
    }
    const std::vector<uint8_t>& get() const { return m_bytes; }
    operator const std::vector<uint8_t>&() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

struct Reply {
    bool ok = false;
    uint32_t error = 0; // the thread's last error after the request
    uint32_t returned = 0;
    std::vector<uint8_t> out;
};

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at = 0) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
}
inline uint16_t le16(const std::vector<uint8_t>& b, size_t at = 0) {
    return uint16_t(b[at] | (b[at + 1] << 8));
}

inline Reply io(platform::Handle h, uint32_t code, const std::vector<uint8_t>& in, uint32_t outSize) {
    Reply r;
    r.out.assign(outSize, 0xEE);
    platform::setLastError(kUntouched);
    r.ok = platform::deviceIoControl(h, code, in.empty() ? nullptr : in.data(), uint32_t(in.size()),
                                     outSize ? r.out.data() : nullptr, outSize, &r.returned);
    r.error = platform::getLastError();
    return r;
}

class SimFixture : public simtest::SimBoardTest {
protected:
    void SetUp() override { board = driver->plug(0); }
    void TearDown() override {
        for (auto h : m_handles)
            platform::closeHandle(h);
    }

    platform::Handle open(int index = 0, uint32_t access = kReadWrite) {
        platform::Handle h = platform::createFile(PipeDriver::pathOf(index).c_str(), access, 0);
        if (h != platform::kInvalidHandle)
            m_handles.push_back(h);
        return h;
    }
    void close(platform::Handle h) {
        std::erase(m_handles, h);
        platform::closeHandle(h);
    }
    // A read/write handle to the board at index 0, opened on first use.
    platform::Handle handle() {
        if (m_rw == platform::kInvalidHandle)
            m_rw = open();
        return m_rw;
    }
    Reply send(uint32_t code, const std::vector<uint8_t>& in = {}, uint32_t outSize = 0) {
        return io(handle(), code, in, outSize);
    }

    std::shared_ptr<Board> board;

private:
    std::vector<platform::Handle> m_handles;
    platform::Handle m_rw = platform::kInvalidHandle;
};

} // namespace ozm::sim::test
