/*
 * Rewrites service image paths that start with the SystemRoot prefix onto a given folder, and runs
 * an action inside a switch-off and switch-back of redirection bound from a system module. The
 * module is loaded, both exports are bound, the action runs, the old state is restored, and only
 * then is the module freed.
 */
#include "ozm/platform/driver_file.h"

#include "ozm/platform/module.h"

#include <cwctype>

namespace ozm::platform {

std::wstring mapServiceImagePath(std::wstring_view imagePath, std::wstring_view windowsFolder) {
    constexpr std::wstring_view prefix = L"\\SystemRoot\\";
    if (imagePath.size() < prefix.size())
        return std::wstring(imagePath);
    // Case-insensitive prefix test, so "\systemroot\drivers\a.sys" with folder "C:\Windows" gives
    // "C:\Windows\drivers\a.sys".
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::towlower(imagePath[i]) != std::towlower(prefix[i]))
            return std::wstring(imagePath);
    std::wstring file(windowsFolder);
    file += L'\\';
    file += imagePath.substr(prefix.size());
    return file;
}

void withFileSystemRedirectionOff(const std::function<void()>& action) {
    ModuleHandle system = loadSystemModule(kRedirectionLibrary);
    const auto disable =
        system ? reinterpret_cast<DisableRedirectionFn>(moduleSymbol(system, kDisableRedirectionName))
               : nullptr;
    const auto revert =
        system ? reinterpret_cast<RevertRedirectionFn>(moduleSymbol(system, kRevertRedirectionName))
               : nullptr;
    void* old = nullptr;
    // The action runs even when either export is missing or disabling fails; revert is called only
    // after a successful disable.
    const bool switched = disable && revert && disable(&old) != 0;
    action();
    if (switched)
        revert(old);
    if (system)
        freeModule(system);
}

} // namespace ozm::platform
