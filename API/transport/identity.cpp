/*
 * Finds the first "sn_" in a wide string and reads `count` lower-case hexadecimal numbers, each
 * led by "_", into a local vector, copying them out only when all were read.
 */
#include "transport/identity.h"

#include <cwchar>
#include <vector>

namespace {

// Only lower-case letters count as digits; an upper-case letter returns -1 and so ends the number.
int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

} // namespace

bool ParseIdentityString(const wchar_t* text, int32_t* values, uint32_t count) {
    if (!text || !values)
        return false;
    const wchar_t* p = std::wcsstr(text, L"sn_");
    if (!p)
        return false;
    p += 2; // the "_" of "sn_" leads the first number
    std::vector<int32_t> parsed;
    parsed.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (*p != L'_')
            break;
        ++p;
        uint32_t digits = 0;
        uint32_t value = 0;
        // For "sn_4_2_c350" and count 3 the loop reads 4, 2 and 0xc350 = 50000; any text after the
        // last number is not looked at.
        while (hexDigit(p[digits]) >= 0) {
            if (digits == 8)
                return false; // would not fit 32 bits: no result at all
            value = (value << 4) | static_cast<uint32_t>(hexDigit(p[digits]));
            ++digits;
        }
        if (digits == 0)
            break;
        parsed.push_back(static_cast<int32_t>(value));
        p += digits;
    }
    if (parsed.size() != count)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        values[i] = parsed[i];
    return true;
}
