/*
 * Turns the command line into the probe's exit code. Probe first has QueryOsVersion fill a zeroed
 * record from the source. It then either packs major and minor into the answer, or parses its
 * single argument with ParseVersionArgument and compares it through IsOsVersionAtLeast. A major
 * version of 0 marks an unknown version in both paths. No state is kept between calls, and the
 * source is the only outside input.
 */
#include "os_level_probe.h"

#include <cstring>

namespace ozm::installation {

namespace {

constexpr uint64_t kMaxShortField = 0xFFFF;
constexpr uint64_t kMaxBuildField = 0xFFFFFFFF;

// Reads one decimal field starting at `pos`; at least one digit, value at most `limit`.
std::optional<uint32_t> parseField(std::wstring_view text, size_t& pos, uint64_t limit) {
    const size_t start = pos;
    uint64_t value = 0;
    while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
        value = value * 10 + static_cast<uint64_t>(text[pos] - L'0');
        // The check runs after every digit, so value stays at most limit (≤ 0xFFFFFFFF) before the
        // next multiply; value * 10 + 9 then stays far below 2^64.
        if (value > limit) {
            return std::nullopt; // stop before the sum could grow past 64 bits
        }
        ++pos;
    }
    if (pos == start) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

std::optional<RequiredVersion> ParseVersionArgument(std::wstring_view text) {
    uint32_t fields[4] = {0, 0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        // Example: "10.0.0.19041" yields 10, 0, 0, 19041. "6.1" reaches the end of the text after
        // the second field, so service pack and build stay 0. "6." fails because the third field
        // has no digit.
        const auto field = parseField(text, pos, i < 3 ? kMaxShortField : kMaxBuildField);
        if (!field) {
            return std::nullopt;
        }
        fields[i] = *field;
        if (pos == text.size()) {
            return RequiredVersion{fields[0], fields[1], fields[2], fields[3]};
        }
        if (text[pos] != L'.' || i == 3) {
            return std::nullopt; // something other than a separator trails the field, or a fifth field
        }
        ++pos;
    }
    return std::nullopt;
}

void QueryOsVersion(IOsVersionSource& source, OsVersionInfoEx& info) {
    std::memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    if (!source.getVersion(info)) {
        // The version function was not found: the record says nothing but its size.
        std::memset(&info, 0, sizeof(info));
        info.dwOSVersionInfoSize = sizeof(info);
    }
}

bool IsOsVersionAtLeast(const OsVersionInfoEx& info, const RequiredVersion& required) {
    // An unknown version never passes, not even against a required "0".
    if (info.dwMajorVersion == 0) {
        return false;
    }
    if (info.dwMajorVersion != required.major) {
        return info.dwMajorVersion > required.major;
    }
    if (info.dwMinorVersion != required.minor) {
        return info.dwMinorVersion > required.minor;
    }
    if (info.wServicePackMajor != required.servicePack) {
        return info.wServicePackMajor > required.servicePack;
    }
    return info.dwBuildNumber >= required.build;
}

int Probe(const std::vector<std::wstring>& args, IOsVersionSource& source) {
    OsVersionInfoEx info;
    QueryOsVersion(source, info);

    if (args.empty()) {
        if (info.dwMajorVersion == 0) {
            return 0;
        }
        // Example: version 10.0 packs to 0x0A00 and 6.3 to 0x0603; each part keeps only its low
        // byte.
        return static_cast<int>(((info.dwMajorVersion & 0xFF) << 8) | (info.dwMinorVersion & 0xFF));
    }
    if (args.size() > 1) {
        return kExitBadArguments;
    }
    const auto required = ParseVersionArgument(args.front());
    if (!required) {
        return kExitBadArguments;
    }
    return IsOsVersionAtLeast(info, *required) ? kExitAtLeast : kExitBelow;
}

} // namespace ozm::installation
