// The driver the platform layer uses when no test installed one: boards from OZM_SIM_BOARDS.
#include <ozm/sim/pipe_driver.h>

#include <cstdlib>
#include <string>

#include <ozm/platform/debug.h>

namespace ozm::sim {

namespace {

// Serial number for a board whose entry gives none. In a bare count board i gets 50000 + i. In a
// list it follows the entry's position, not its index, so "xga@5,wxga" gives serials 50000 and
// 50001.
constexpr uint32_t kDefaultSerial = 50000;

// Matches names without regard to ASCII case, and also accepts a decimal code of one or two digits
// up to 15. Anything else, including an empty name or "16", gives nullopt.
std::optional<uint8_t> dmdCodeOf(std::string_view name) {
    struct Name {
        std::string_view text;
        uint8_t code;
    };
    static constexpr Name kNames[] = {
        {"1080p", dmd::k1080p}, {"xga", dmd::kXga},   {"xga055a", dmd::kXga055A}, {"xga055x", dmd::kXga055X},
        {"wuxga", dmd::kWuxga}, {"wxga", dmd::kWxga}, {"none", dmd::kNone},
    };
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const auto& n : kNames)
        if (lower == n.text)
            return n.code;
    // A raw code 0-15.
    if (!lower.empty() && lower.size() <= 2 && lower.find_first_not_of("0123456789") == std::string::npos) {
        const int code = std::stoi(lower);
        if (code <= 15)
            return static_cast<uint8_t>(code);
    }
    return std::nullopt;
}

// Accepts only 1 to 10 decimal digits with no sign or spaces. Ten digits always fit in unsigned
// long long, so stoull cannot overflow here, and the max test does the range check.
std::optional<uint32_t> numberOf(std::string_view text, uint32_t max) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const unsigned long long v = std::stoull(std::string(text));
    if (v > max)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

// Strips only spaces and tabs, from both ends.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

// Entries are separated by commas and written name[:serial][@index]. "@index" is split off first,
// so "xga:7@3" gives index 3 and serial 7, but "xga@3:7" fails. An entry without "@" takes the
// index after the previous entry. Empty text gives an empty list. An empty item, a duplicate
// index, or a bad name, serial or index fails the whole list.
std::optional<std::vector<BoardListEntry>> parseBoardList(std::string_view text) {
    text = trim(text);
    std::vector<BoardListEntry> list;
    if (text.empty())
        return list;
    // A bare count: that many 1080p boards at indexes 0.., serial numbers from 50000 on.
    if (auto count = numberOf(text, kMaxBoards)) {
        for (uint32_t i = 0; i < *count; ++i) {
            BoardListEntry e;
            e.index = static_cast<int>(i);
            e.spec.serial = kDefaultSerial + i;
            list.push_back(e);
        }
        return list;
    }
    int nextIndex = 0;
    size_t position = 0;
    while (true) {
        const size_t comma = text.find(',', position);
        std::string_view item =
            trim(text.substr(position, comma == std::string_view::npos ? comma : comma - position));
        BoardListEntry e;
        e.index = nextIndex;
        e.spec.serial = kDefaultSerial + static_cast<uint32_t>(list.size());
        if (const size_t at = item.find('@'); at != std::string_view::npos) {
            auto index = numberOf(item.substr(at + 1), kMaxBoards - 1);
            if (!index)
                return std::nullopt;
            e.index = static_cast<int>(*index);
            item = item.substr(0, at);
        } else if (e.index >= kMaxBoards) {
            return std::nullopt; // the entry after index 99 has no index left
        }
        if (const size_t colon = item.find(':'); colon != std::string_view::npos) {
            auto serial = numberOf(item.substr(colon + 1), 0xFFFFFFFFu);
            if (!serial)
                return std::nullopt;
            e.spec.serial = *serial;
            item = item.substr(0, colon);
        }
        auto code = dmdCodeOf(item);
        if (!code)
            return std::nullopt;
        e.spec.dmdCode = *code;
        for (const auto& other : list)
            if (other.index == e.index)
                return std::nullopt;
        list.push_back(e);
        // "xga@5,wxga" therefore places the second board at index 6.
        nextIndex = e.index + 1;
        if (comma == std::string_view::npos)
            break;
        position = comma + 1;
    }
    return list;
}

// Blank text means one 1080p board. Text that does not parse is logged and replaced by that same
// one-board list, so the driver always gets some board list. A board that plug does not return
// gets no recording limits.
std::shared_ptr<PipeDriver> makeDriverFromBoardList(std::string_view text) {
    auto driver = std::make_shared<PipeDriver>();
    if (trim(text).empty())
        text = "1080p";
    auto list = parseBoardList(text);
    if (!list) {
        platform::debugOutputA("OZM_SIM_BOARDS: cannot parse the board list; using one 1080p board\n");
        list = parseBoardList("1080p");
    }
    for (const auto& e : *list) {
        // Programs may run for hours against these boards: keep what is recorded bounded.
        if (auto board = driver->plug(e.index, e.spec))
            board->setRecordingLimits(4096, 0);
    }
    return driver;
}

namespace {

// An unset variable means one 1080p board, and makeDriverFromBoardList treats a blank one the same
// way.
std::shared_ptr<platform::DeviceDriver> makeDefaultDriver() {
    const char* env = std::getenv("OZM_SIM_BOARDS");
    return makeDriverFromBoardList(env ? std::string_view(env) : std::string_view("1080p"));
}

// Registered when the library loads, so every program linked with it sees the simulated boards.
const bool g_registered = [] {
    platform::setDefaultDeviceDriverFactory(&makeDefaultDriver);
    return true;
}();

} // namespace

// Sets the same factory g_registered sets at load time. The (void) line refers to g_registered
// from this function.
void installDefaultDriverFactory() {
    (void)g_registered;
    platform::setDefaultDeviceDriverFactory(&makeDefaultDriver);
}

} // namespace ozm::sim
