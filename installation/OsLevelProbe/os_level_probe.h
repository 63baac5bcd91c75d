// OsLevelProbe: tells an installer the running Windows version, or whether it is at least a given version,
// through the exit code alone. The logic is a function over a version source so that every case is reachable.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ozm::installation {

// The kernel's version record, laid out as the system passes it (284 bytes).
struct OsVersionInfoEx {
    uint32_t dwOSVersionInfoSize;
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformId;
    char16_t szCSDVersion[128];
    uint16_t wServicePackMajor;
    uint16_t wServicePackMinor;
    uint16_t wSuiteMask;
    uint8_t wProductType;
    uint8_t wReserved;
};
static_assert(sizeof(OsVersionInfoEx) == 284, "the record's size field must read 284");

// The kernel's version function. getVersion answers false when the function cannot be found; the record is
// then left as it was (all zero).
class IOsVersionSource {
public:
    virtual ~IOsVersionSource() = default;
    virtual bool getVersion(OsVersionInfoEx& info) = 0;
};

// The version the argument asks for: major, minor, service-pack major and build.
struct RequiredVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t servicePack = 0;
    uint32_t build = 0;
};

inline constexpr int kExitAtLeast = 0;
inline constexpr int kExitBelow = 1;
inline constexpr int kExitBadArguments = -1;

// Parses "A[.B[.C[.D]]]": one to four decimal fields, missing ones 0. A, B and C may not exceed 0xFFFF and
// D not 0xFFFFFFFF. Anything else (no digits, a sign, a trailing character, an empty field) is refused.
std::optional<RequiredVersion> ParseVersionArgument(std::wstring_view text);

// Fills `info` once: size field 284, everything else zero, then the source's answer.
void QueryOsVersion(IOsVersionSource& source, OsVersionInfoEx& info);

// False for an unknown version (major 0); else major, minor, service-pack major and build are compared in
// that order and the first pair that differs decides.
bool IsOsVersionAtLeast(const OsVersionInfoEx& info, const RequiredVersion& required);

// The program's answer for its arguments (without the program name):
//   none: (major & 0xFF) << 8 | (minor & 0xFF), 0 for an unknown version;
//   one:  0 when the running version is at least the argument, 1 when not, -1 for a malformed argument;
//   more: -1.
int Probe(const std::vector<std::wstring>& args, IOsVersionSource& source);

// The source the program uses; the build links either the platform's source or a fixed one.
IOsVersionSource& programOsVersionSource();

} // namespace ozm::installation
