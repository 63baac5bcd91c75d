// A simulated bus of boards behind the platform's device files, on a virtual clock, and a multiplexer over
// the fake libraries.
#pragma once
#include "core/ozmx.h"
#include "fake_basic.h"

#include <ozm/platform/clock.h>
#include <ozm/platform/device.h>
#include <ozm/sim/pipe_driver.h>
#include <ozm/sim/requests.h>

#include <gtest/gtest.h>

#include <memory>

namespace gui_test {

using namespace ozm::gui;

class MuxFixture : public ::testing::Test {
protected:
    ozm::platform::VirtualClock clock;
    ozm::platform::ScopedClock scopedClock{clock};
    std::shared_ptr<ozm::sim::PipeDriver> bus = std::make_shared<ozm::sim::PipeDriver>();
    std::shared_ptr<ozm::platform::DeviceDriver> previousDriver;
    std::shared_ptr<FakeLoader> loader = std::make_shared<FakeLoader>();
    std::shared_ptr<COzmx> ozmx = std::make_shared<COzmx>(loader);

    void SetUp() override {
        resetEngines();
        previousDriver = ozm::platform::setDeviceDriver(bus);
    }
    void TearDown() override { ozm::platform::setDeviceDriver(previousDriver); }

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
