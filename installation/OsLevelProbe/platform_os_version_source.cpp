// The program's version source: the platform's kernel version (the kernel's version function on Windows,
// uname's release on Linux).
#include "os_level_probe.h"

#include <ozm/platform/os_version.h>

namespace ozm::installation {

namespace {

class PlatformOsVersionSource final : public IOsVersionSource {
public:
    bool getVersion(OsVersionInfoEx& info) override {
        ozm::platform::OsVersion version{};
        if (!ozm::platform::queryOsVersion(version)) {
            return false;
        }
        info.dwMajorVersion = version.major;
        info.dwMinorVersion = version.minor;
        info.dwBuildNumber = version.build;
        info.wServicePackMajor = version.servicePackMajor; // 0 where the system has no service packs
        info.wServicePackMinor = version.servicePackMinor;
        return true;
    }
};

} // namespace

IOsVersionSource& programOsVersionSource() {
    static PlatformOsVersionSource source;
    return source;
}

} // namespace ozm::installation
