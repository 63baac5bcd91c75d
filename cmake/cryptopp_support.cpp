// What the few Crypto++ units of ozm::cryptopp refer to beyond themselves. The full library makes these in
// its DLL unit and its big-number unit; that unit would pull in the whole public-key code.
#define CRYPTOPP_MANUALLY_INSTANTIATE_TEMPLATES
#include <cryptopp/algparam.h>
#include <cryptopp/filters.h>
#include <cryptopp/misc.h>
#include <cryptopp/secblock.h>

#include <string>
#include <typeinfo>

namespace CryptoPP {

// An int parameter read into a big number: there are no big numbers here, so the value goes through the
// ordinary type check (and a mismatch throws as it would for any other type).
bool AssignIntToInteger(const std::type_info&, void*, const void*) {
    return false;
}

// The digits of a 64-bit value (the text of byte counts in error messages). The base's top bit asks for
// upper-case letters.
template <> std::string IntToString<word64>(word64 value, unsigned int base) {
    constexpr unsigned int kUpperCase = 1U << 31;
    const char letter = (base & kUpperCase) ? 'A' : 'a';
    base &= ~kUpperCase;
    if (base < 2)
        base = 10;
    if (value == 0)
        return "0";
    std::string digits;
    for (; value > 0; value /= base) {
        const unsigned digit = static_cast<unsigned>(value % base);
        digits.insert(digits.begin(), static_cast<char>(digit < 10 ? '0' + digit : letter + (digit - 10)));
    }
    return digits;
}

} // namespace CryptoPP
