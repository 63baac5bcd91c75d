// A simulated bus of boards behind the platform's device files, on a virtual clock (the simulated-board base
// fixture), and a multiplexer over the fake libraries.
#pragma once
#include "core/ozmx.h"
#include "fake_basic.h"

#include <ozm/platform/module.h>
#include <ozm/sim/pipe_driver.h>
#include <ozm/sim/requests.h>

#include "sim_board_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace gui_test {

using namespace ozm::gui;

// Puts the real basic library (built beside the test program) into `folder`, a program folder for a
// multiplexer with the platform's loader.
inline void linkRealBasicLibrary(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const std::string real = ozm::platform::libraryFileName("ozmV42basic");
    ASSERT_TRUE(fs::exists(ozm::platform::programFolder() / real));
    fs::create_symlink(ozm::platform::programFolder() / real, folder / real);
}

class MuxFixture : public ozm::simtest::SimBoardTest {
protected:
    // The bus the boards are plugged into: the base fixture's driver (a test may install another in its
    // place; the base fixture restores the driver it found).
    std::shared_ptr<ozm::sim::PipeDriver>& bus = driver;
    std::shared_ptr<FakeLoader> loader = std::make_shared<FakeLoader>();
    std::shared_ptr<COzmx> ozmx = std::make_shared<COzmx>(loader);

    void SetUp() override { resetEngines(); }

    std::shared_ptr<ozm::sim::Board> plug(int index, uint16_t version, uint32_t serial, uint8_t dmd = 0) {
        ozm::sim::BoardSpec spec;
        spec.hardwareId = version;
        spec.serial = serial;
        spec.dmdCode = dmd;
        return bus->plug(index, spec);
    }
    void allPresent() {
        for (const char* f : {"ozm3basic.dll", "ozm4basic.dll", "ozm41basic.dll", "ozmV42basic.dll"})
            loader->setPresent(f);
    }
};

} // namespace gui_test
