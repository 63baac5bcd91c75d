// The running system's version numbers.
#pragma once
#include <cstdint>
#include <functional>

namespace ozm::platform {

struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint16_t servicePackMajor = 0; // Windows only; 0 elsewhere
    uint16_t servicePackMinor = 0;
};

// Fills `v` with the running system's version; false when it cannot be read.
// On POSIX the kernel release "a.b.c..." gives major a, minor b, build c (missing numbers are 0); on Windows
// the kernel's own version record gives them, with the service pack.
bool queryOsVersion(OsVersion& v);

// Replaces the source of queryOsVersion (tests); an empty function restores the system's.
void setOsVersionSource(std::function<bool(OsVersion&)> source);

// Reads the leading "a.b.c" numbers of a release text; false when it does not start with a number.
bool parseOsRelease(const char* release, OsVersion& v);

} // namespace ozm::platform
