// A fixed version source for the probe program's test build: Windows 10.0 build 19045, no service pack.
#include "os_level_probe.h"

namespace ozm::installation {

namespace {

class FixedOsVersionSource final : public IOsVersionSource {
public:
    bool getVersion(OsVersionInfoEx& info) override {
        info.dwMajorVersion = 10;
        info.dwMinorVersion = 0;
        info.dwBuildNumber = 19045;
        return true;
    }
};

} // namespace

IOsVersionSource& programOsVersionSource() {
    static FixedOsVersionSource source;
    return source;
}

} // namespace ozm::installation
