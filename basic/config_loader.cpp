/*
 * Loads the FPGA configuration image and sends it to the board. LoadConfigware tries a
 * registry-named .bit file first, then the image that the resource table picks for the board
 * version. Each path ends in ParseBitFile, which wraps the bytes in a CDataSource, reads the
 * header through BitHeaderAdapter and, when a device is given, streams the rest bit-reversed in
 * 4096-byte writes. CDataSource pulls stored bytes in only as Require asks, passing them through
 * the optional zlib decoder, which ParseBitFile reinitializes after each parse so it can serve the
 * next one. Without a device the same path only yields the header's time stamp.
 */
#include "config_loader.h"

#include "config_data_source.h"

#include <cryptopp/zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include <ozm/platform/bit_reverse.h>
#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/platform/registry.h>
#include <ozm/platform/resources.h>
#include <ozm/platform/time.h>

#include "transport/bit_header.h"

namespace pf = ozm::platform;

namespace ozm::basic::OzmConfig {

// ---- CDataSource
// -------------------------------------------------------------------------------------------

CDataSource::CDataSource(const uint8_t* data, size_t size, CryptoPP::BufferedTransformation* decoder)
    : CryptoPP::StringSource(data, size, false), m_pDecoder(decoder) {}

CDataSource::~CDataSource() = default;

// Each read override goes to the decoder when one is set, so callers see decoded bytes; stored
// bytes reach the decoder only through Require.
CryptoPP::lword CDataSource::MaxRetrievable() const {
    return m_pDecoder ? m_pDecoder->MaxRetrievable() : CryptoPP::StringSource::MaxRetrievable();
}

size_t CDataSource::Get(CryptoPP::byte* out, size_t count) {
    return m_pDecoder ? m_pDecoder->Get(out, count) : CryptoPP::StringSource::Get(out, count);
}

size_t CDataSource::Peek(CryptoPP::byte* out, size_t count) const {
    return m_pDecoder ? m_pDecoder->Peek(out, count) : CryptoPP::StringSource::Peek(out, count);
}

CryptoPP::lword CDataSource::Skip(CryptoPP::lword count) {
    return m_pDecoder ? m_pDecoder->Skip(count) : CryptoPP::StringSource::Skip(count);
}

// Fills lazily: with a decoder, stored bytes are pumped 1024 at a time and moved whole into the
// decoder until it holds count decoded bytes or the stored bytes end; without one, exactly the
// shortfall is pumped. For example, count 4 with 3 bytes left answers 3 with partial and 0
// without.
size_t CDataSource::Require(size_t count, bool partial) {
    if (m_pDecoder) {
        while (m_pDecoder->MaxRetrievable() < count) {
            if (Pump(1024) == 0)
                break;
            AttachedTransformation()->TransferAllTo(*m_pDecoder);
        }
    } else {
        const CryptoPP::lword have = MaxRetrievable();
        if (have < count)
            Pump(count - have);
    }
    // m_bEndSignalled keeps this to one MessageEnd per parse, at the first request the pumped
    // bytes cannot meet; any bytes it releases count in the check below.
    if (MaxRetrievable() < count && !m_bEndSignalled) {
        m_bEndSignalled = true;
        if (m_pDecoder)
            m_pDecoder->MessageEnd(); // the decoder delivers what it still holds (or throws)
        else
            AttachedTransformation()->MessageEnd();
    }
    const CryptoPP::lword available = MaxRetrievable();
    if (available >= count)
        return count;
    return partial ? static_cast<size_t>(available) : 0;
}

bool CDataSource::ReadU8(uint8_t& value) {
    // Fails without consuming anything when too few bytes remain, since Require answers 0 before
    // Get runs; the same holds for the wider reads below.
    return Require(1, false) == 1 && Get(&value, 1) == 1;
}

bool CDataSource::ReadBeU16(uint16_t& value) {
    uint8_t b[2];
    if (Require(2, false) != 2 || Get(b, 2) != 2)
        return false;
    // Big-endian: bytes 0x12 0x34 give 0x1234.
    value = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool CDataSource::ReadBeU32(uint32_t& value) {
    uint8_t b[4];
    if (Require(4, false) != 4 || Get(b, 4) != 4)
        return false;
    // Most significant byte first, as in ReadBeU16.
    value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    return true;
}

// ---- Decoder
// -------------------------------------------------------------------------------------------------

DecoderPtr MakeImageDecoder() {
    // The deleter is DeleteDecoder, so code holding a DecoderPtr can destroy it although
    // config_loader.h only forward-declares the Crypto++ type.
    return DecoderPtr(new CryptoPP::ZlibDecompressor(), &DeleteDecoder);
}

void DeleteDecoder(Decoder* decoder) {
    delete decoder;
}

// ---- Header and stream
// -----------------------------------------------------------------------------------------

namespace {

// Size of every read from the source and of every FPGA write except the short one near the end.
constexpr size_t kBlock = 4096;

// Case-insensitive equality; both strings must end together, so a prefix is not a match.
bool equalNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// The data source as the shared header reader sees it (decoding as far as each step needs).
class BitHeaderAdapter : public ozm::transport::BitHeaderSource {
public:
    explicit BitHeaderAdapter(CDataSource& source) : m_source(source) {}
    bool Read(uint8_t* into, size_t n) override {
        return m_source.Require(n, false) == n && m_source.Get(into, n) == n;
    }
    // May yield fewer than n bytes near the end: Require is asked for a partial count and only
    // what is there is peeked.
    size_t Peek(uint8_t* into, size_t n) override { return m_source.Peek(into, m_source.Require(n, true)); }
    bool Skip(size_t n) override { return m_source.Require(n, false) == n && m_source.Skip(n) == n; }

private:
    CDataSource& m_source;
};

// Sends the rest of the decoded image in writes of 4096 bytes; when the length is not a multiple of 4096,
// the second-to-last write carries the remainder r and the last write the final 4096 bytes.
bool streamBitstream(QZ2USB& usb, CDataSource& src, bool reverse) {
    // Two halves, so that one block is still held when the next read shows whether it was the
    // last.
    std::vector<uint8_t> buffer(2 * kBlock);
    uint8_t* halves[2] = {buffer.data(), buffer.data() + kBlock};
    auto read = [&](uint8_t* into) -> size_t {
        const size_t n = src.Require(kBlock, true);
        if (n == 0)
            return 0;
        const size_t got = src.Get(into, n);
        if (reverse)
            ozm::platform::reverseBits(into, into, got);
        return got;
    };
    int current = 0;
    size_t length = read(halves[current]);
    // An empty remainder sends nothing and counts as success; a nonzero remainder shorter than one
    // block is refused, because the final 4096-byte write needs a whole previous block to borrow
    // from.
    if (length == 0)
        return true;
    if (length < kBlock)
        return false;
    size_t last = length;
    for (;;) {
        const int other = 1 - current;
        // Reads ahead before sending the current block: a full next block lets the current one go
        // whole, while a short next block of r bytes sends only the current block's first r bytes.
        const size_t r = read(halves[other]);
        if (r == 0)
            break;
        if (!usb.WriteFpgaBlock(halves[current], static_cast<uint32_t>(r)))
            return false;
        current = other;
        last = r;
        if (r < kBlock) {
            // The final write: the part of the previous block not sent yet, then the last piece.
            uint8_t tail[kBlock];
            // Worked case, 10000 bytes: reads of 4096, 4096 and 1808 give writes of 4096, then
            // 1808, then the 2288 held-back bytes plus the last 1808, for a total of 10000.
            std::memcpy(tail, halves[1 - current] + r, kBlock - r);
            std::memcpy(tail + (kBlock - r), halves[current], r);
            return usb.WriteFpgaBlock(tail, kBlock);
        }
    }
    (void)last;
    // Reached when the length is a multiple of 4096: the last block goes out whole, so 8192 bytes
    // become two writes of 4096.
    return usb.WriteFpgaBlock(halves[current], kBlock);
}

bool parseBitFile(CDataSource& src, const char* expectedPart, QZ2USB* usb, int64_t& stamp) {
    // The basic reading: the date only needed when there is no device to configure, daylight saving off.
    const ozm::transport::BitHeaderRules rules{usb == nullptr, 0, false};
    BitHeaderAdapter source(src);
    // A null expectedPart, as for table kind 101, is passed on as an empty string.
    if (!ozm::transport::ReadBitHeader(source, expectedPart ? expectedPart : "", rules, &stamp))
        return false;
    // Without a device the parse only serves the time stamp, so it succeeds only when the header
    // gave one.
    if (!usb)
        return stamp != kNoStamp;
    // Everything after the header is configuration data and goes out with each byte's bits
    // reversed.
    return streamBitstream(*usb, src, true);
}

} // namespace

int64_t HeaderStamp(int year, int month, int day, int hour, int minute, int second) {
    return ozm::transport::BitHeaderTime(year, month, day, hour, minute, second, 0);
}

bool ParseBitFile(const char* expectedPart, size_t size, QZ2USB* usb, const uint8_t* bytes, int64_t& stamp,
                  Decoder* decoder) {
    // Set before anything can fail, so every failure leaves kNoStamp.
    stamp = kNoStamp;
    bool ok = false;
    try {
        // Scoped inside the try, so the source is destroyed before the decoder is reset below.
        CDataSource src(bytes, size, decoder);
        ok = parseBitFile(src, expectedPart, usb, stamp);
    } catch (const CryptoPP::Exception&) {
        ok = false; // corrupt stored image: bad header, block, length or check value
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Reset after success and failure alike, because a parse stopped midway leaves the decoder
    // holding part of a stream.
    if (decoder) {
        try {
            decoder->Initialize(CryptoPP::g_nullNameValuePairs); // ready for the next load
        } catch (const CryptoPP::Exception&) {
        }
    }
    return ok;
}

// ---- Finding the image
// ------------------------------------------------------------------------------------------

bool HasBitExtension(std::string_view path) {
    // Only the last path component counts, and ':' also splits, so "C:x.bit" is judged by "x.bit".
    const size_t slash = path.find_last_of("\\/:");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Leading dots are dropped, so a name such as ".bit" has no extension and is refused.
    while (!name.empty() && name.front() == '.')
        name.remove_prefix(1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view ext = name.substr(dot);
    // Exactly four characters, so ".bits" fails and ".BIT" passes.
    return ext.size() == 4 && equalNoCase(std::string(ext).c_str(), ".bit");
}

bool ExpandEnvironment(std::string_view in, std::string& out, size_t limit) {
    std::string result;
    for (size_t i = 0; i < in.size();) {
        // A %NAME% pair is replaced only when NAME is non-empty and set. Otherwise the '%' is
        // copied as text and the scan goes on from the next character, so "%%PATH%" keeps one '%'
        // and expands PATH.
        if (in[i] == '%') {
            const size_t end = in.find('%', i + 1);
            if (end != std::string_view::npos && end > i + 1) {
                const std::string name(in.substr(i + 1, end - i - 1));
                if (const char* value = std::getenv(name.c_str())) {
                    result += value;
                    i = end + 1;
                    // The limit is checked after each append, and `out` is written only on
                    // success.
                    if (result.size() > limit)
                        return false;
                    continue;
                }
            }
        }
        result += in[i++];
        if (result.size() > limit)
            return false;
    }
    out = std::move(result);
    return true;
}

std::optional<std::string> ConfigwarePath() {
    const auto value = pf::regQueryValue(kConfigwareKey, kConfigwareValue);
    if (!value)
        return std::nullopt;
    // Only string values can name a path; any other registry type counts as no path.
    if (value->type != pf::RegType::String && value->type != pf::RegType::ExpandString)
        return std::nullopt;
    std::string text = pf::narrowFromWide(value->text);
    // The length is checked before expansion too, so an over-long unexpanded value is refused even
    // if expanding would shorten it.
    if (text.size() > kMaxConfigwarePath)
        return std::nullopt;
    if (value->type == pf::RegType::ExpandString) {
        std::string expanded;
        if (!ExpandEnvironment(text, expanded, kMaxConfigwarePath))
            return std::nullopt;
        text = std::move(expanded);
    }
    if (!HasBitExtension(text))
        return std::nullopt;
    return text;
}

bool LoadConfigwareFile(QZ2USB* usb, const std::string& path, int64_t& stamp, Decoder* decoder) {
    stamp = kNoStamp;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file(path);
    if (!fs::is_regular_file(file, ec))
        return false;
    const uintmax_t size = fs::file_size(file, ec);
    // ec catches a failed size query; sizes outside 1024 bytes to 64 MiB are refused before any
    // buffer is made.
    if (ec || size < kMinConfigwareFile || size > kMaxConfigwareFile)
        return false;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short read fails the load instead of parsing a truncated image.
    if (static_cast<uintmax_t>(in.gcount()) != size)
        return false;
    return ParseBitFile(kExpectedPart, bytes.size(), usb, bytes.data(), stamp, decoder);
}

bool LoadConfigwareResource(QZ2USB* usb, std::string_view module, uint32_t resourceId, uint16_t boardVersion,
                            Decoder* decoder, int64_t& stamp) {
    stamp = kNoStamp;
    const auto table = pf::findResource(module, pf::kRtRcData, resourceId);
    // The table starts with two little-endian 16-bit words, the entry count and the kind; board
    // version 0 never matches.
    if (table.size() < 4 || boardVersion == 0)
        return false;
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(table[at] | (table[at + 1] << 8)); };
    const uint16_t count = u16(0);
    const uint16_t kind = u16(2);
    if (kind != 101 && kind != 102)
        return false;
    // Kind 101 entries hold the board version and the image id; kind 102 adds a string id for the
    // expected part name. For example, kind 102 with two entries needs 16 bytes, with entries at
    // offsets 4 and 10.
    const size_t entrySize = kind == 101 ? 4 : 6;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 4 + i * entrySize;
        // A table that is cut short fails the load instead of skipping the entry.
        if (at + entrySize > table.size())
            return false;
        if (u16(at) != boardVersion)
            continue;
        // The first entry for the board decides: a missing image or an empty part name ends the
        // search with failure.
        const auto image = pf::findResource(module, pf::kRtRcData, u16(at + 2));
        if (image.empty())
            return false;
        std::string part;
        if (kind == 102) {
            const auto text = pf::findResource(module, pf::kRtString, u16(at + 4));
            // At most 255 bytes, cut at the first zero byte.
            const size_t n = std::min<size_t>(text.size(), 255);
            const auto end = std::find(text.begin(), text.begin() + n, uint8_t{0});
            part.assign(text.begin(), end);
            if (part.empty())
                return false;
        }
        return ParseBitFile(kind == 102 ? part.c_str() : nullptr, image.size(), usb, image.data(), stamp,
                            decoder);
    }
    return false;
}

bool LoadConfigware(QZ2USB* usb, std::string_view module, uint32_t resourceId, int64_t& stamp,
                    uint16_t boardVersion, Decoder* decoder, uint32_t mode) {
    // With a device, configuration begins before any image is looked at; a null device parses only
    // for the stamp.
    if (usb && !usb->BeginFpgaConfiguration())
        return false;
    bool loaded = false;
    if (const auto path = ConfigwarePath()) {
        // The decoder is used for the file only with CONFIG_LOAD_FILE_DECODED, and for the
        // built-in image only with CONFIG_LOAD_RESOURCE_DECODED.
        loaded = LoadConfigwareFile(usb, *path, stamp, (mode & CONFIG_LOAD_FILE_DECODED) ? decoder : nullptr);
        // A file that failed may have sent part of its stream: the built-in image starts afresh.
        if (!loaded && usb && !usb->BeginFpgaConfiguration())
            return false;
    }
    // The built-in image is tried only when no file loaded; its load resets stamp first, so
    // nothing from a failed file survives.
    if (!loaded && !LoadConfigwareResource(usb, module, resourceId, boardVersion,
                                           (mode & CONFIG_LOAD_RESOURCE_DECODED) ? decoder : nullptr, stamp))
        return false;
    pf::sleepMs(10);
    if (!usb)
        return true;
    // Starts at 1 so that only a value of 0 from IsFpgaDone counts as configured.
    uint8_t done = 1;
    usb->IsFpgaDone(&done);
    return done == 0;
}

} // namespace ozm::basic::OzmConfig
