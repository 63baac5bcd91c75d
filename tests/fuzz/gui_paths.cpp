// The script program's small text parsers: UTF-8 lengths, picture path records and short names. Besides
// not crashing: a relative record joins back to the very path it was made from.
#include "fuzz_support.h"

#include "core/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ozm::gui::Utf16Length(text);
    ozm::gui::ShortName(text);
    // The input is "script path" NUL "picture path" (a missing half is empty).
    const size_t zero = text.find('\0');
    const std::string script = text.substr(0, zero);
    const std::string picture = zero == std::string::npos ? std::string() : text.substr(zero + 1);
    ozm::gui::JoinRecord(script, picture);
    if (const auto record = ozm::gui::RelativeRecord(script, picture)) {
        const auto joined = ozm::gui::JoinRecord(script, *record);
        OZM_FUZZ_CHECK(joined && *joined == picture);
    }
    return 0;
}

std::vector<ozm::fuzz::Bytes> ozm::fuzz::Seeds() {
    using std::string_literals::operator""s;
    return {BytesOf("/s/set/script.vas\0/s/set/p.png"s),
            BytesOf("/s/set/script.vas\0/s/other/sub/p.png"s),
            BytesOf("/s/set/script.vas\0/q/../p.png"s),
            BytesOf("/s/set/script.vas\0//x.bmp"s),
            BytesOf("C:\\x\\set\\a.bmp"),
            BytesOf("/s/set/\xC3\xA4\xF0\x9F\x98\x80.png")};
}
