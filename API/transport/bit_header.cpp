/*
 * Walks a .bit image header through a BitHeaderSource: a length-prefixed opening field that is
 * skipped, a big-endian marker that must be 1, then keyed fields 'a' to 'd', each with a
 * big-endian length, ended by key 'e' and its four length bytes. Text fields are only peeked, so
 * every field is then skipped by its full length. The part field is checked against the expected
 * name. The date and time fields are each scanned into three numbers, which BitHeaderTime turns
 * into local seconds once both are read.
 */
#include "transport/bit_header.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>

#include <ozm/platform/time.h>

namespace ozm::transport {

namespace {

// Big-endian: the bytes 0x01 0x2C give 300.
bool readBe16(BitHeaderSource& s, uint16_t* value) {
    uint8_t b[2];
    if (!s.Read(b, 2))
        return false;
    *value = uint16_t((b[0] << 8) | b[1]);
    return true;
}

// The text of a field of `length` bytes (not consumed): at most 260 bytes, cut at the first zero.
void peekText(BitHeaderSource& s, uint16_t length, const BitHeaderRules& rules,
              char (&text)[kBitHeaderTextChars + 1]) {
    // Zeroing all 261 bytes keeps the text terminated however few bytes Peek returns.
    std::memset(text, 0, sizeof text);
    const size_t n = s.Peek(reinterpret_cast<uint8_t*>(text), std::min<size_t>(length, kBitHeaderTextChars));
    if (rules.lastByteTerminates && n > 0)
        text[n - 1] = 0;
}

bool equalNoCase(const char* a, std::string_view b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Equal only when both strings end together, so a prefix of the expected name does not match.
    return a[i] == 0 && i == b.size();
}

enum class Scan { Numbers, Fewer, Overflow };

// Three decimal numbers separated by `separator`, each after optional white space and sign (the form
// "%d/%d/%d" reads), refusing a number that does not fit an int instead of wrapping it.
Scan scanThree(const char* text, char separator, int (&out)[3]) {
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*p != separator)
                return Scan::Fewer;
            ++p;
        }
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = *p++ == '-';
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return Scan::Fewer;
        // The limit INT_MAX + 1 lets "-2147483648" through as INT_MIN; the sign is applied only
        // after all digits are read.
        long long value = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            value = value * 10 + (*p - '0');
            if (value > static_cast<long long>(INT_MAX) + 1)
                return Scan::Overflow;
        }
        if (negative)
            value = -value;
        if (value > INT_MAX || value < INT_MIN)
            return Scan::Overflow;
        // On Fewer, the numbers already scanned stay written in `out`; text after the third number
        // is ignored.
        out[i] = static_cast<int>(value);
    }
    return Scan::Numbers;
}

} // namespace

int64_t BitHeaderTime(int year, int month, int day, int hour, int minute, int second, int daylightSaving) {
    if (month < 1 || month > 12)
        return -1;
    std::tm t{};
    // A year of 1900 or less is taken as years since 1900 already, so 99 stays 99.
    t.tm_year = year > 1900 ? year - 1900 : year;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = daylightSaving;
    return ozm::platform::mktimeLocal(t);
}

bool ReadBitHeader(BitHeaderSource& s, std::string_view expectedPart, const BitHeaderRules& rules,
                   int64_t* stamp) {
    *stamp = -1;
    uint16_t length = 0;
    if (!readBe16(s, &length) || !s.Skip(length))
        return false;
    uint16_t marker = 0;
    if (!readBe16(s, &marker) || marker != 1)
        return false;

    int date[3] = {}, time[3] = {};
    bool partSeen = false, dateSeen = false, timeSeen = false;
    char text[kBitHeaderTextChars + 1];
    for (;;) {
        uint8_t key = 0;
        if (!s.Read(&key, 1))
            return false;
        // After 'e' the source stands at the image data, just past its four length bytes.
        if (key == 'e') {
            uint8_t dataLength[4];
            if (!s.Read(dataLength, 4))
                return false;
            break;
        }
        // Any key outside 'a' to 'e' makes the header invalid.
        if (key < 'a' || key > 'd' || !readBe16(s, &length))
            return false;
        if (key == 'b' && !expectedPart.empty()) {
            peekText(s, length, rules, text);
            if (!equalNoCase(text, expectedPart))
                return false;
        } else if (key == 'c' || key == 'd') {
            peekText(s, length, rules, text);
            const Scan scan = scanThree(text, key == 'c' ? '/' : ':', key == 'c' ? date : time);
            if (scan == Scan::Overflow)
                return false;
            // A date or time that scans as Fewer is neither refused nor counted as seen; a
            // repeated field that scans fully overwrites the earlier values.
            if (scan == Scan::Numbers) {
                if (key == 'c' && (date[1] < 1 || date[1] > 12))
                    return false; // no such month: an invalid header
                (key == 'c' ? dateSeen : timeSeen) = true;
            }
        }
        if (!s.Skip(length))
            return false;
        // A part field is counted even when no name is expected, and the check below requires one
        // in every case.
        partSeen |= key == 'b';
    }
    if (!partSeen)
        return false;
    if (dateSeen && timeSeen)
        *stamp = BitHeaderTime(date[0], date[1], date[2], time[0], time[1], time[2], rules.daylightSaving);
    else if (rules.dateRequired)
        return false;
    return true;
}

} // namespace ozm::transport
