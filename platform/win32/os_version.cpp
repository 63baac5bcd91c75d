// The kernel's own version record (RtlGetVersion, looked up by name in ntdll): unlike GetVersionEx it is not
// shaped by the program's compatibility manifest.
#include "../common/backend.h"

#include <windows.h>

namespace ozm::platform::detail {

bool systemOsVersion(OsVersion& v) {
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto rtlGetVersion = ntdll ? reinterpret_cast<RtlGetVersionFunction>(
                                     reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                               : nullptr;
    if (!rtlGetVersion)
        return false;
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion(&info) != 0)
        return false;
    v = OsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, info.wServicePackMajor,
                  info.wServicePackMinor};
    return true;
}

} // namespace ozm::platform::detail
