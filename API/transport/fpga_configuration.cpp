#include "fpga_configuration.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/platform/resources.h>
#include <ozm/platform/time.h>

#include "board_connection.h"
#include "log_callback.h"

namespace ozm::v42 {

namespace {

constexpr uint32_t kFpgaBlock = 4096;
constexpr size_t kPeekChars = 260;
constexpr uint8_t kBuildTimeRegister = 24; // register 3
constexpr uint8_t kFpgaEnablePin = 1;
constexpr uint8_t kFpgaResetPin = 11;

uint16_t be16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

// Reads a big-endian 16-bit length; false when fewer than 2 bytes remain.
bool readLength(CDataSource& s, uint16_t* length) {
    uint8_t b[2];
    if (s.Require(2, false) != 2 || s.Read(b, 2) != 2)
        return false;
    *length = be16(b);
    return true;
}

// Peeks a text field of `length` bytes into `text` (261 bytes): at most 260 bytes are copied and the last
// copied byte becomes the terminator; an empty field reads as an empty text.
void peekText(CDataSource& s, uint16_t length, char (&text)[kPeekChars + 1]) {
    std::memset(text, 0, sizeof text);
    const size_t n = s.Peek(text, std::min<size_t>(length, kPeekChars));
    if (n > 0)
        text[n - 1] = 0;
}

bool equalNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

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

size_t CDataSource::Require(size_t n, bool partial) const {
    if (m_nRemaining >= n)
        return n;
    return partial ? m_nRemaining : 0;
}

size_t CDataSource::GetRemaining() const {
    return m_nRemaining;
}

size_t CDataSource::Read(void* buffer, size_t n) {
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
    CDataSource& s = *m_pSource;
    s.Rewind();
    *time = -1;

    uint16_t length = 0;
    if (!readLength(s, &length) || s.Skip(length) != length)
        return false;
    uint16_t marker = 0;
    if (!readLength(s, &marker) || marker != 1)
        return false;

    std::tm tm{};
    bool seenB = false, seenC = false, seenD = false, seenE = false;
    char text[kPeekChars + 1];
    while (!seenE) {
        uint8_t key = 0;
        if (s.Read(&key, 1) != 1)
            return false;
        switch (key) {
        case 'a':
            if (!readLength(s, &length) || s.Skip(length) != length)
                return false;
            break;
        case 'b':
            if (!readLength(s, &length))
                return false;
            if (expectedPart) {
                peekText(s, length, text);
                const std::string expected = ozm::platform::narrowFromWide(expectedPart);
                if (expected.size() > kPeekChars || !equalNoCase(text, expected.c_str()))
                    return false;
            }
            if (s.Skip(length) != length)
                return false;
            seenB = true;
            break;
        case 'c': {
            if (!readLength(s, &length))
                return false;
            peekText(s, length, text);
            int year = 0, month = 0, day = 0;
            if (std::sscanf(text, "%d/%d/%d", &year, &month, &day) == 3) {
                tm.tm_year = year > 1900 ? year - 1900 : year;
                tm.tm_mon = month - 1;
                tm.tm_mday = day;
                seenC = true;
            }
            if (s.Skip(length) != length)
                return false;
            break;
        }
        case 'd': {
            if (!readLength(s, &length))
                return false;
            peekText(s, length, text);
            int hour = 0, minute = 0, second = 0;
            if (std::sscanf(text, "%d:%d:%d", &hour, &minute, &second) == 3) {
                tm.tm_hour = hour;
                tm.tm_min = minute;
                tm.tm_sec = second;
                seenD = true;
            }
            if (s.Skip(length) != length)
                return false;
            break;
        }
        case 'e': {
            uint8_t b[4];
            if (s.Require(4, false) != 4 || s.Read(b, 4) != 4)
                return false;
            seenE = true;
            break;
        }
        default:
            return false;
        }
    }
    if (!(seenB && seenC && seenD))
        return false;
    tm.tm_isdst = -1; // daylight saving as the local zone has it on that date
    *time = ozm::platform::mktimeLocal(tm);
    return true;
}

// ---- Resources -------------------------------------------------------------------------------------------

std::wstring LoadStringResource(std::string_view module, uint32_t id, size_t maxChars) {
    const auto data = ozm::platform::findResource(module, ozm::platform::kRtString, id);
    if (data.empty())
        return {};
    const auto* begin = reinterpret_cast<const char*>(data.data());
    const size_t length = std::find(begin, begin + data.size(), '\0') - begin;
    std::wstring text = ozm::platform::wideFromNarrow(std::string_view(begin, length));
    if (text.size() > maxChars)
        text.resize(maxChars);
    return text;
}

bool LoadBoardResource(std::string_view module, uint16_t hardwareId, const uint8_t** data, size_t* size,
                       std::wstring* partName, uint16_t entryCount, std::span<const uint8_t> table) {
    if (table.size() < 4)
        return false;
    const uint16_t kind = le16(table.data() + 2);
    if (kind != kBoardTableKindPairs && kind != kBoardTableKindTriples)
        return false;
    const size_t entrySize = kind == kBoardTableKindPairs ? 4 : 6;
    for (size_t i = 0; i < entryCount; ++i) {
        const size_t at = 4 + i * entrySize;
        if (at + entrySize > table.size())
            return false; // the table ends before its entry count says
        const uint8_t* e = table.data() + at;
        if (le16(e) != hardwareId)
            continue;
        const auto bits = ozm::platform::findResource(module, ozm::platform::kRtRcData, le16(e + 2));
        *data = bits.data();
        *size = bits.size();
        if (kind == kBoardTableKindPairs)
            return !bits.empty();
        if (bits.empty())
            return false;
        std::wstring name = LoadStringResource(module, le16(e + 4), kPartNameChars);
        const bool found = !name.empty();
        if (partName)
            *partName = std::move(name);
        return found;
    }
    return false;
}

void BitReverseBytes(const uint8_t* source, uint8_t* destination, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = source[i];
        b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
        b = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
        destination[i] = b;
    }
}

// ---- Connection slots ------------------------------------------------------------------------------------

bool COzmConnectionFx2::BeginConfiguration(CXilinxBitstream* bitstream, int32_t* alreadyLoaded,
                                           const wchar_t* expectedPart) {
    if (alreadyLoaded)
        *alreadyLoaded = 0;
    m_pBitstream = bitstream;
    const uint16_t id = GetHardwareId();
    m_bFpgaEnablePin = id == 0x0401;
    m_bFpgaResetPulse = id == 0x0200 || id == 0x0300;
    if (!bitstream || !bitstream->ReadHeader(expectedPart, &m_nHeaderBuildTime))
        return false;
    if (m_Usb.IsFpgaDone()) {
        ozm::platform::sleepMs(40);
        int64_t running = 0;
        if (ReadBuildTimeRegister(&running) && alreadyLoaded)
            *alreadyLoaded = NormalizeBuildTime(running) == m_nHeaderBuildTime;
    }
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
    m_nFpgaBuildTime = 0;
    if (!m_Usb.BeginFpgaConfiguration())
        return false;

    const size_t n = s.GetRemaining();
    if (n < kFpgaBlock)
        return false;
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
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!m_Usb.IsFpgaDone() || !EndConfiguration())
            return OZM_ERR_INIT_FAILED;
        bool communication = true;
        if (m_bFpgaResetPulse) {
            communication = m_Usb.SetGpio(kFpgaResetPin, 1);
            if (communication) {
                ozm::platform::sleepMs(200);
                communication = m_Usb.SetGpio(kFpgaResetPin, 0);
            }
        }
        bool match = false;
        for (int poll = 0; communication && poll < 4 && !match; ++poll) {
            ozm::platform::sleepMs(10);
            uint8_t bytes[8];
            const uint64_t t = static_cast<uint64_t>(m_nHeaderBuildTime);
            for (int i = 0; i < 8; ++i)
                bytes[i] = uint8_t(t >> (8 * i));
            int64_t value = 0;
            communication = WriteRegisters(bytes, uint8_t(kBuildTimeRegister / m_nAddressUnit), 8) &&
                            ReadBuildTimeRegister(&value);
            match = communication && NormalizeBuildTime(value) == m_nHeaderBuildTime;
        }
        if (!communication) {
            CLogCallback::Write("OZM Error: Communication at FPGA startup\n");
            return CheckResult(false);
        }
        if (!match)
            continue;
        m_nFpgaBuildTime = m_nHeaderBuildTime;
        ApplyBoardMode();
        if (!m_Usb.SetControlByte(SupportsSyncMode() ? 21 : 0))
            return CheckResult(false);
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
    return OZM_ERR_INIT_RESET_REQUIRED;
}

bool COzmConnectionFx2::EndConfiguration() {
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
    return NormalizeBuildTime(value) == NormalizeBuildTime(m_nFpgaBuildTime);
}

} // namespace ozm::v42
