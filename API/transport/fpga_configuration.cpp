/*
 * Configures the FPGA from a .bit file held in memory. CDataSource walks the bytes,
 * CXilinxBitstream checks the header through an adapter to the shared header reader, and the board
 * table walk finds the file and part name for a hardware id. The connection must run
 * BeginConfiguration, SendBitstream and StartFpga in that order. The first reads the header build
 * time and holds the FPGA in configuration, the second streams the data bit-reversed in 4096-byte
 * writes, and the third releases the FPGA and confirms it runs by echoing the build time through a
 * register.
 */
#include "transport/fpga_configuration.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <ozm/platform/bit_reverse.h>
#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/platform/resources.h>
#include <ozm/platform/time.h>

#include "transport/board_connection.h"
#include "transport/bit_header.h"
#include "transport/log_callback.h"

namespace ozm::transport {

namespace {

constexpr uint32_t kFpgaBlock = 4096;
constexpr uint8_t kBuildTimeRegister = 24; // register 3
constexpr uint8_t kFpgaEnablePin = 1;
constexpr uint8_t kFpgaResetPin = 11;

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

// The data source as the shared header reader sees it.
class BitHeaderAdapter : public ozm::transport::BitHeaderSource {
public:
    explicit BitHeaderAdapter(CDataSource& source) : m_source(source) {}
    // Reads all n bytes or none: Require without partial returns 0 when fewer remain, so a short
    // source fails without moving the cursor.
    bool Read(uint8_t* into, size_t n) override {
        return m_source.Require(n, false) == n && m_source.Read(into, n) == n;
    }
    size_t Peek(uint8_t* into, size_t n) override { return m_source.Peek(into, n); }
    bool Skip(size_t n) override { return m_source.Skip(n) == n; }

private:
    CDataSource& m_source;
};

} // namespace

// ---- CDataSource -----------------------------------------------------------------------------------------

void CDataSource::Attach(const uint8_t* data, size_t size) {
    m_pData = data;
    m_nSize = size;
    Rewind();
}

void CDataSource::Rewind() {
    m_nRemaining = m_nSize;
    m_pCursor = m_pData;
}

bool CDataSource::HasData() const {
    return m_pData != nullptr;
}

// Example: with 10 bytes left, Require(16, true) is 10 and Require(16, false) is 0; neither moves
// the cursor.
size_t CDataSource::Require(size_t n, bool partial) const {
    if (m_nRemaining >= n)
        return n;
    return partial ? m_nRemaining : 0;
}

size_t CDataSource::GetRemaining() const {
    return m_nRemaining;
}

size_t CDataSource::Read(void* buffer, size_t n) {
    // Read, Peek and Skip clamp to the remaining bytes and return the count actually handled, so a
    // short count marks the end of the data.
    n = std::min(n, m_nRemaining);
    if (n) {
        std::memcpy(buffer, m_pCursor, n);
        m_pCursor += n;
        m_nRemaining -= n;
    }
    return n;
}

size_t CDataSource::Peek(void* buffer, size_t n) const {
    n = std::min(n, m_nRemaining);
    if (n)
        std::memcpy(buffer, m_pCursor, n);
    return n;
}

size_t CDataSource::Skip(size_t n) {
    n = std::min(n, m_nRemaining);
    m_pCursor += n;
    m_nRemaining -= n;
    return n;
}

// ---- .bit header -----------------------------------------------------------------------------------------

bool CXilinxBitstream::ReadHeader(const wchar_t* expectedPart, int64_t* time) {
    if (!m_pSource || !m_pSource->HasData())
        return false;
    // The header is always read from the first byte, whatever was read before.
    m_pSource->Rewind();
    *time = -1;
    std::string expected;
    if (expectedPart) {
        expected = ozm::platform::narrowFromWide(expectedPart);
        if (expected.empty() && *expectedPart)
            return false; // the name has no narrow form
    }
    // The high-speed reading: date and time required, daylight saving as the local zone has it.
    constexpr ozm::transport::BitHeaderRules kRules{true, -1, true};
    BitHeaderAdapter source(*m_pSource);
    return ozm::transport::ReadBitHeader(source, expected, kRules, time);
}

// ---- Resources -------------------------------------------------------------------------------------------

std::wstring LoadStringResource(std::string_view module, uint32_t id, size_t maxChars) {
    const auto data = ozm::platform::findResource(module, ozm::platform::kRtString, id);
    if (data.empty())
        return {};
    const auto* begin = reinterpret_cast<const char*>(data.data());
    // The text ends at the first NUL or at the resource's end, whichever comes first.
    const size_t length = std::find(begin, begin + data.size(), '\0') - begin;
    std::wstring text = ozm::platform::wideFromNarrow(std::string_view(begin, length));
    // maxChars counts wide characters after conversion, not bytes of the resource.
    if (text.size() > maxChars)
        text.resize(maxChars);
    return text;
}

bool LoadBoardResource(std::string_view module, uint16_t hardwareId, const uint8_t** data, size_t* size,
                       std::wstring* partName, uint16_t entryCount, std::span<const uint8_t> table) {
    if (table.size() < 4)
        return false;
    // The kind sits in bytes 2-3 of a 4-byte header, and entries start at byte 4.
    const uint16_t kind = le16(table.data() + 2);
    if (kind != kBoardTableKindPairs && kind != kBoardTableKindTriples)
        return false;
    const size_t entrySize = kind == kBoardTableKindPairs ? 4 : 6;
    for (size_t i = 0; i < entryCount; ++i) {
        // Example: for kind 102, entry 2 starts at 4 + 2 * 6 = 16 and needs a table of at least 22
        // bytes.
        const size_t at = 4 + i * entrySize;
        if (at + entrySize > table.size())
            return false; // the table ends before its entry count says
        const uint8_t* e = table.data() + at;
        // Only the first entry with this hardware id is used, so a later duplicate is never
        // reached.
        if (le16(e) != hardwareId)
            continue;
        const auto bits = ozm::platform::findResource(module, ozm::platform::kRtRcData, le16(e + 2));
        *data = bits.data();
        *size = bits.size();
        // Pairs carry no string id, so success rests on the RCDATA resource alone.
        if (kind == kBoardTableKindPairs)
            return !bits.empty();
        if (bits.empty())
            return false;
        // Triples also need a non-empty part name, cut to kPartNameChars; partName is written
        // whenever the caller passes one.
        std::wstring name = LoadStringResource(module, le16(e + 4), kPartNameChars);
        const bool found = !name.empty();
        if (partName)
            *partName = std::move(name);
        return found;
    }
    return false;
}

void BitReverseBytes(const uint8_t* source, uint8_t* destination, size_t length) {
    ozm::platform::reverseBits(source, destination, length);
}

// ---- Connection slots ------------------------------------------------------------------------------------

bool COzmConnectionFx2::BeginConfiguration(CXilinxBitstream* bitstream, int32_t* alreadyLoaded,
                                           const wchar_t* expectedPart) {
    if (alreadyLoaded)
        *alreadyLoaded = 0;
    m_pBitstream = bitstream;
    const uint16_t id = GetHardwareId();
    // Hardware id 0x0401 drives the enable pin around configuration; ids 0x0200 and 0x0300 get a
    // reset pulse in StartFpga.
    m_bFpgaEnablePin = id == 0x0401;
    m_bFpgaResetPulse = id == 0x0200 || id == 0x0300;
    if (!bitstream || !bitstream->ReadHeader(expectedPart, &m_nHeaderBuildTime))
        return false;
    // An FPGA that is already done is checked after a 40 ms wait: the build time register is
    // compared with the header time. A failed read leaves alreadyLoaded at 0.
    if (m_Usb.IsFpgaDone()) {
        ozm::platform::sleepMs(40);
        int64_t running = 0;
        if (ReadBuildTimeRegister(&running) && alreadyLoaded)
            *alreadyLoaded = NormalizeBuildTime(running) == m_nHeaderBuildTime;
    }
    // The enable pin is set to 0 here and back to 1 in EndConfiguration.
    if (m_bFpgaEnablePin && !m_Usb.SetGpio(kFpgaEnablePin, 0))
        return false;
    m_bInConfiguration = 1;
    return true;
}

bool COzmConnectionFx2::SendBitstream() {
    if (!m_bInConfiguration || !m_pBitstream || !m_pBitstream->Source() || !m_pBitstream->Source()->HasData())
        return false;
    CDataSource& s = *m_pBitstream->Source();
    s.Rewind();
    // Cleared so VerifyFpgaBuildTime cannot match until StartFpga confirms the new design.
    m_nFpgaBuildTime = 0;
    if (!m_Usb.BeginFpgaConfiguration())
        return false;

    const size_t n = s.GetRemaining();
    // Fewer than 4096 bytes are refused, because the split below takes q - 1 full blocks and so
    // needs q of at least 1.
    if (n < kFpgaBlock)
        return false;
    // Example: 10000 bytes give q = 2 and r = 1808, so the writes are 4096, 1808 and 4096; 8192
    // bytes give two 4096-byte writes.
    const size_t q = n / kFpgaBlock;
    const size_t r = n % kFpgaBlock;
    // Every write is 4096 bytes except one of r bytes just before the last, so the last is always full.
    std::vector<size_t> blocks;
    if (r == 0) {
        blocks.assign(q, kFpgaBlock);
    } else {
        blocks.assign(q - 1, kFpgaBlock);
        blocks.push_back(r);
        blocks.push_back(kFpgaBlock);
    }
    uint8_t plain[kFpgaBlock];
    uint8_t reversed[kFpgaBlock];
    for (size_t size : blocks) {
        if (s.Read(plain, size) != size)
            return false;
        BitReverseBytes(plain, reversed, size);
        if (!m_Usb.WriteFpgaBlock(reversed, uint32_t(size)))
            return false;
    }
    return true;
}

uint32_t COzmConnectionFx2::StartFpga() {
    // Each of up to three rounds needs the FPGA to report done. From the second round on,
    // EndConfiguration returns true at once, because the first round cleared the state.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!m_Usb.IsFpgaDone() || !EndConfiguration())
            return v42::OZM_ERR_INIT_FAILED;
        bool communication = true;
        if (m_bFpgaResetPulse) {
            communication = m_Usb.SetGpio(kFpgaResetPin, 1);
            if (communication) {
                ozm::platform::sleepMs(200);
                communication = m_Usb.SetGpio(kFpgaResetPin, 0);
            }
        }
        bool match = false;
        // Up to four polls, 10 ms apart, write the header build time and read it back; the FPGA
        // counts as running once the normalized value matches.
        for (int poll = 0; communication && poll < 4 && !match; ++poll) {
            ozm::platform::sleepMs(10);
            uint8_t bytes[8];
            const uint64_t t = static_cast<uint64_t>(m_nHeaderBuildTime);
            // The 64-bit time is sent least significant byte first.
            for (int i = 0; i < 8; ++i)
                bytes[i] = uint8_t(t >> (8 * i));
            int64_t value = 0;
            // The register index is byte address 24 divided by the connection's address unit; with
            // a unit of 8 that is register 3.
            communication = WriteRegisters(bytes, uint8_t(kBuildTimeRegister / m_nAddressUnit), 8) &&
                            ReadBuildTimeRegister(&value);
            match = communication && NormalizeBuildTime(value) == m_nHeaderBuildTime;
        }
        if (!communication) {
            CLogCallback::Write("OZM Error: Communication at FPGA startup\n");
            return CheckResult(false);
        }
        // A design that never echoes the time moves on to the next round; after three rounds, a
        // reset is reported as required.
        if (!match)
            continue;
        // This is the value VerifyFpgaBuildTime later compares the register with.
        m_nFpgaBuildTime = m_nHeaderBuildTime;
        ApplyBoardMode();
        if (!m_Usb.SetControlByte(SupportsSyncMode() ? 21 : 0))
            return CheckResult(false);
        // With extended pipe control, pipes 2, 0 and 1 get neither an error limit nor a reset
        // error limit.
        if (m_Usb.HasExtendedPipeControl()) {
            CQz2UsbHandle& h = m_Usb.Record();
            for (uint32_t pipe : {2u, 0u, 1u}) {
                h.m_dwErrorLimit[pipe] = ozm::transport::kNoLimit;
                h.m_dwResetErrorLimit[pipe] = ozm::transport::kNoLimit;
            }
        }
        return 0;
    }
    CLogCallback::Write("OZM Error: FPGA does not start after reset\n");
    return v42::OZM_ERR_INIT_RESET_REQUIRED;
}

bool COzmConnectionFx2::EndConfiguration() {
    // Outside configuration there is nothing to undo, so this returns true; StartFpga relies on
    // that in its later rounds.
    if (!m_bInConfiguration)
        return true;
    if (m_bFpgaEnablePin && !m_Usb.SetGpio(kFpgaEnablePin, 1))
        return false;
    m_bInConfiguration = 0;
    m_pBitstream = nullptr;
    return true;
}

bool COzmConnectionFx2::VerifyFpgaBuildTime() {
    if (!m_Usb.IsFpgaDone())
        return false;
    ozm::platform::sleepMs(40);
    int64_t value = 0;
    if (!ReadBuildTimeRegister(&value))
        return false;
    // Both sides are normalized the same way before comparing.
    return NormalizeBuildTime(value) == NormalizeBuildTime(m_nFpgaBuildTime);
}

} // namespace ozm::transport
