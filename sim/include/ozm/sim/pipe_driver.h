// The simulated pipe driver: device files "\\.\Qz2Usb-N" (N = 0..99) with a board plugged behind each.
#pragma once
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ozm/platform/device.h>
#include <ozm/sim/board.h>

namespace ozm::sim {

inline constexpr int kMaxBoards = 100;

class PipeDriver : public platform::DeviceDriver {
public:
    PipeDriver();
    ~PipeDriver() override;

    // Plugs a board at an index (a new default board when none is given). Returns the board, or nullptr
    // when the index is out of range, taken, or the board is already plugged elsewhere.
    std::shared_ptr<Board> plug(int index, std::shared_ptr<Board> board = nullptr);
    std::shared_ptr<Board> plug(int index, const BoardSpec& spec);
    // Removes the board: new opens fail with 2, its open files answer 1617. Returns the board.
    std::shared_ptr<Board> unplug(int index);
    // USB replug (at the same or another index): the board keeps its state; old files die.
    bool replug(int index, int newIndex);
    bool replug(int index) { return replug(index, index); }
    // Power cycle: the board loses its FPGA configuration, pins and I2C state; it comes back at `newIndex`.
    bool powerCycle(int index, int newIndex);
    bool powerCycle(int index) { return powerCycle(index, index); }

    std::shared_ptr<Board> board(int index) const;
    std::vector<int> indexes() const;

    std::shared_ptr<platform::DeviceFile> open(std::wstring_view path, uint32_t access, uint32_t shareMode,
                                               uint32_t& error) override;

    // "\\.\Qz2Usb-N" with N in 0..99, decimal without leading zeros.
    static std::optional<int> parsePath(std::wstring_view path);
    static std::wstring pathOf(int index);

private:
    mutable std::mutex m_mutex;
    std::array<std::shared_ptr<Board>, kMaxBoards> m_boards;
};

// One entry of a board list: index, serial number, DMD code.
struct BoardListEntry {
    int index = 0;
    BoardSpec spec;
};

// Parses the OZM_SIM_BOARDS syntax (see docs/architecture.md): a count ("3"), or comma-separated entries
// "DMD[:SERIAL][@INDEX]" with DMD one of 1080p, xga, xga055a, xga055x, wuxga, wxga, none, or a code 0-15.
// Answers nothing on a syntax error.
std::optional<std::vector<BoardListEntry>> parseBoardList(std::string_view text);

// A driver with the boards the text names (the default board when the text is empty).
std::shared_ptr<PipeDriver> makeDriverFromBoardList(std::string_view text);

// Registers the simulator as the platform's default device driver (done by the library's static
// initialiser as well; calling it keeps the library linked in).
void installDefaultDriverFactory();

} // namespace ozm::sim
