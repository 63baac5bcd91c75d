// The .bit header as both libraries read it: the high-speed library's CXilinxBitstream::ReadHeader, and the
// basic library's ParseBitFile over the plain image and over the stored (zlib) form a "Configware" file or
// the built-in resource has. Besides not crashing: a header that parses has a real month.
#include "fuzz_support.h"

#include "config_loader.h"
#include "fpga_image.h"
#include "transport/fpga_configuration.h"

#include <cryptopp/filters.h>
#include <cryptopp/zlib.h>

#include <ctime>

#include <ozm/platform/time.h>

namespace cfg = ozm::basic::OzmConfig;

namespace {

// The stamp of a header that parsed lies in a month 1-12 of a real calendar.
void checkStamp(int64_t stamp) {
    if (stamp == -1)
        return;
    std::tm t{};
    if (ozm::platform::localtimeSplit(stamp, t))
        OZM_FUZZ_CHECK(t.tm_mon >= 0 && t.tm_mon <= 11);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool utc = [] {
        ozm::platform::setLocalTimeZoneOverride(0); // the same stamps on every machine
        return true;
    }();
    (void)utc;
    {
        ozm::transport::CDataSource source;
        source.Attach(data, size);
        ozm::transport::CXilinxBitstream stream(&source);
        int64_t time = 0;
        for (const wchar_t* part : {static_cast<const wchar_t*>(nullptr), L"5vlx30ff676"})
            if (stream.ReadHeader(part, &time))
                checkStamp(time);
    }
    int64_t stamp = 0;
    for (const char* part : {static_cast<const char*>(nullptr), cfg::kExpectedPart})
        if (cfg::ParseBitFile(part, size, nullptr, data, stamp, nullptr))
            checkStamp(stamp);
    // The stored form: the same header behind the decoder stage.
    auto decoder = cfg::MakeImageDecoder();
    if (cfg::ParseBitFile(cfg::kExpectedPart, size, nullptr, data, stamp, decoder.get()))
        checkStamp(stamp);
    return 0;
}

std::vector<ozm::fuzz::Bytes> ozm::fuzz::Seeds() {
    std::vector<Bytes> seeds;
    for (uint32_t design : {ozm::tools::kHighSpeedDesign, ozm::tools::kBasicDesign}) {
        // The header is what is read; the data behind it does not matter here.
        seeds.push_back(ozm::tools::buildFpgaHeader(ozm::tools::defaultImageOptions(design), 64));
    }
    std::string stored;
    CryptoPP::StringSource(seeds.back().data(), seeds.back().size(), true,
                           new CryptoPP::ZlibCompressor(new CryptoPP::StringSink(stored)));
    seeds.push_back(BytesOf(stored));
    return seeds;
}
