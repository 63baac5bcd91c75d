/*
 * On Windows, sets OZM_SIM_BOARDS for the object's lifetime and puts the previous value back in
 * the destructor. Once per process, it also loads the simulator library from the program's folder
 * and hands it this program's platform link, expecting the same link back. On other platforms the
 * constructor and destructor do nothing.
 */
#include "loaded_libraries.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <ozm/platform/module.h>
#include <ozm/platform/platform_link.h>

#include <cstdlib>
#endif

namespace ozm::simtest {

#if defined(_WIN32)

namespace {
constexpr const char* kBoards = "OZM_SIM_BOARDS";
} // namespace

LoadedLibrariesUseThisProgram::LoadedLibrariesUseThisProgram() {
    // An unset variable leaves m_previousBoards empty, so the destructor clears the variable
    // instead of restoring a value.
    if (const char* boards = std::getenv(kBoards))
        m_previousBoards = boards;
    ::_putenv_s(kBoards, "0"); // the list does not matter: this program's boards serve
    // Offered once, for the rest of the process; the simulator library stays loaded.
    static const bool offered = [] {
        platform::ModuleHandle simulator =
            platform::loadModuleFromProgramFolder(platform::libraryFileName("ozm_sim"));
        const auto offer = reinterpret_cast<platform::SimulatorLinkFunction>(
            platform::moduleSymbol(simulator, platform::kSimulatorLinkExport));
        const platform::PlatformLink& own = platform::ownPlatformLink();
        // A missing export, or a different link in the answer, counts as not offered; the static
        // keeps the result, so later objects only repeat the check.
        return offer && offer(&own) == &own;
    }();
    EXPECT_TRUE(offered) << "the simulator library beside the test program took no platform link";
}

LoadedLibrariesUseThisProgram::~LoadedLibrariesUseThisProgram() {
    ::_putenv_s(kBoards, m_previousBoards ? m_previousBoards->c_str() : ""); // empty: removed
}

#else

LoadedLibrariesUseThisProgram::LoadedLibrariesUseThisProgram() = default;
LoadedLibrariesUseThisProgram::~LoadedLibrariesUseThisProgram() = default;

#endif

} // namespace ozm::simtest
