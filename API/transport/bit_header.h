// The .bit header reader both libraries use: the opening field, the marker, then the keyed fields 'a' to
// 'e'. Each library reads the image through its own data source (an adapter to BitHeaderSource) and
// passes its differences as BitHeaderRules, as QZ2USB takes its revision.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ozm::transport {

// Byte access the header walk needs.
class BitHeaderSource {
public:
    virtual ~BitHeaderSource() = default;
    // Exactly n bytes into `into`; false when fewer remain.
    virtual bool Read(uint8_t* into, size_t n) = 0;
    // Up to n of the next bytes without consuming them; the count copied.
    virtual size_t Peek(uint8_t* into, size_t n) = 0;
    // Skips exactly n bytes; false when fewer remain.
    virtual bool Skip(size_t n) = 0;
};

struct BitHeaderRules {
    // Without both a date and a time field the header is refused (else the stamp stays -1).
    bool dateRequired = true;
    // tm_isdst for the conversion to seconds: -1 as the local zone has it on that date, 0 off.
    int daylightSaving = -1;
    // The last byte peeked of a text field is taken as its terminator (else the text is the bytes up to
    // the first zero).
    bool lastByteTerminates = true;
};

// Longest part of a text field that is looked at.
inline constexpr size_t kBitHeaderTextChars = 260;

// Reads the header from the source's position up to and including field 'e'. With an expected part name
// (non-empty) the part field must match it without regard to case, and a part field must be there.
// `stamp` gets the local time of the date and time fields, or -1 without them. A date field whose month
// lies outside 1-12, or a number that does not fit, makes the header invalid: false.
bool ReadBitHeader(BitHeaderSource& source, std::string_view expectedPart, const BitHeaderRules& rules,
                   int64_t* stamp);

// The local time of a header date and time (`year` above 1900 is the full year, `month` counts from 1);
// -1 when the month lies outside 1-12 or the time cannot be represented.
int64_t BitHeaderTime(int year, int month, int day, int hour, int minute, int second, int daylightSaving);

} // namespace ozm::transport
