// Key paths and names of the registry as both backends compare them.
#include "backend.h"

#include <cwctype>

namespace ozm::platform::detail {

std::wstring normaliseRegistryKey(std::wstring_view key) {
    std::wstring out;
    // A separator is dropped when it comes first or follows another, so "\A\\B\" becomes "A\B"
    // after the trailing one is trimmed.
    for (wchar_t c : key) {
        if (c == L'\\' && (out.empty() || out.back() == L'\\'))
            continue;
        out += c;
    }
    while (!out.empty() && out.back() == L'\\')
        out.pop_back();
    return out;
}

bool sameRegistryName(std::wstring_view a, std::wstring_view b) {
    // Names of different lengths never match; equal lengths are compared character by character
    // through towlower.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

} // namespace ozm::platform::detail
