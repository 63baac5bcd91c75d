// The board identity text: "sn_" followed by three hexadecimal numbers, each led by "_"
// (major board version, minor board version, serial number), e.g. "sn_4_2_c350".
#pragma once
#include <cstdint>

// Parses `count` numbers of the identity text into `values`. Digits are lower-case hexadecimal.
// True only when all `count` numbers were read; a number of more than eight digits fails the parse.
// On failure `values` is left untouched.
bool ParseIdentityString(const wchar_t* text, int32_t* values, uint32_t count);
