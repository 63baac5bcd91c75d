// For a test that loads a built library (ozmV42basic, ozmV42) as an application does and expects it to reach
// this program's simulated boards, clock and debug output. On POSIX the library shares this program's
// platform library: nothing to do. On Windows every binary has a platform layer of its own: the program
// offers its own to the simulator library beside it, and OZM_SIM_BOARDS is set while the object lives, so a
// library loaded meanwhile follows the program's state through the simulator. Make it before the load.
#pragma once
#include <optional>
#include <string>

namespace ozm::simtest {

class LoadedLibrariesUseThisProgram {
public:
    LoadedLibrariesUseThisProgram();
    ~LoadedLibrariesUseThisProgram();
    LoadedLibrariesUseThisProgram(const LoadedLibrariesUseThisProgram&) = delete;
    LoadedLibrariesUseThisProgram& operator=(const LoadedLibrariesUseThisProgram&) = delete;

private:
    std::optional<std::string> m_previousBoards;
};

} // namespace ozm::simtest
