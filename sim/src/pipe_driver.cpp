/*
 * Maps device paths made of a fixed prefix and a decimal index onto slots holding simulated
 * boards, up to kMaxBoards. plug, unplug, replug and powerCycle move boards in and out of slots
 * under one mutex, disconnecting a board before it leaves a slot and connecting it once placed.
 * open parses the path, finds the slot and asks that board for a file with a process-wide unique
 * handle id. A board fills at most one slot at a time.
 */
#include <ozm/sim/pipe_driver.h>

#include <atomic>

namespace ozm::sim {

namespace {

constexpr std::wstring_view kPathPrefix = L"\\\\.\\Qz2Usb-";

// Shared by all drivers and never reset, so handle ids stay unique within the process; the first
// is 1.
std::atomic<uint64_t> g_nextHandleId{1};

bool validIndex(int index) { return index >= 0 && index < kMaxBoards; }

} // namespace

PipeDriver::PipeDriver() = default;

PipeDriver::~PipeDriver() {
    // Files still open keep their board alive; they answer 1617 from now on.
    for (auto& b : m_boards)
        if (b)
            b->disconnect();
}

std::optional<int> PipeDriver::parsePath(std::wstring_view path) {
    if (!path.starts_with(kPathPrefix))
        return std::nullopt;
    const std::wstring_view digits = path.substr(kPathPrefix.size());
    // Accepts one or two digits without a leading zero, so 7 and 12 parse but 07 does not; the
    // slot range is checked later by board().
    if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == L'0'))
        return std::nullopt;
    int index = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        index = index * 10 + (c - L'0');
    }
    return index;
}

std::wstring PipeDriver::pathOf(int index) { return std::wstring(kPathPrefix) + std::to_wstring(index); }

std::shared_ptr<Board> PipeDriver::plug(int index, std::shared_ptr<Board> board) {
    if (!validIndex(index))
        return nullptr;
    // A null board asks for a fresh default Board.
    if (!board)
        board = std::make_shared<Board>();
    std::lock_guard lock(m_mutex);
    if (m_boards[index])
        return nullptr;
    // Refuses a board already in another slot, so one board never answers two paths.
    for (const auto& other : m_boards)
        if (other == board)
            return nullptr;
    board->connect();
    m_boards[index] = board;
    return board;
}

std::shared_ptr<Board> PipeDriver::plug(int index, const BoardSpec& spec) {
    return plug(index, std::make_shared<Board>(spec));
}

std::shared_ptr<Board> PipeDriver::unplug(int index) {
    if (!validIndex(index))
        return nullptr;
    std::lock_guard lock(m_mutex);
    // The slot is emptied under the lock before disconnecting, so open no longer finds the board;
    // the caller gets it back and may plug it elsewhere.
    auto board = std::move(m_boards[index]);
    m_boards[index].reset();
    if (board)
        board->disconnect();
    return board;
}

bool PipeDriver::replug(int index, int newIndex) {
    if (!validIndex(index) || !validIndex(newIndex))
        return false;
    std::lock_guard lock(m_mutex);
    auto board = m_boards[index];
    // Staying at the same index is allowed; any other target slot must be empty.
    if (!board || (newIndex != index && m_boards[newIndex]))
        return false;
    // Disconnecting first affects files opened before the move, as in the destructor; connect then
    // lets new opens reach the board.
    board->disconnect();
    m_boards[index].reset();
    board->connect();
    m_boards[newIndex] = board;
    return true;
}

bool PipeDriver::powerCycle(int index, int newIndex) {
    if (!validIndex(index) || !validIndex(newIndex))
        return false;
    std::lock_guard lock(m_mutex);
    auto board = m_boards[index];
    if (!board || (newIndex != index && m_boards[newIndex]))
        return false;
    board->disconnect();
    m_boards[index].reset();
    // The board's power cycle runs while it sits in no slot, between disconnect and connect.
    board->powerCycle();
    board->connect();
    m_boards[newIndex] = board;
    return true;
}

std::shared_ptr<Board> PipeDriver::board(int index) const {
    if (!validIndex(index))
        return nullptr;
    std::lock_guard lock(m_mutex);
    return m_boards[index];
}

std::vector<int> PipeDriver::indexes() const {
    std::lock_guard lock(m_mutex);
    std::vector<int> out;
    for (int i = 0; i < kMaxBoards; ++i)
        if (m_boards[i])
            out.push_back(i);
    return out;
}

std::shared_ptr<platform::DeviceFile> PipeDriver::open(std::wstring_view path, uint32_t access, uint32_t,
                                                       uint32_t& error) {
    const auto index = parsePath(path);
    // An unparsable path, an index out of range and an empty slot all report file not found.
    std::shared_ptr<Board> b = index ? board(*index) : nullptr;
    if (!b) {
        error = platform::kErrorFileNotFound;
        return nullptr;
    }
    auto file = b->openFile(access, g_nextHandleId.fetch_add(1), error);
    return file;
}

} // namespace ozm::sim
