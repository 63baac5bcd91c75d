/*
 * Attaches the library frame for each test's lifetime, plugs one board at index 0 with a chosen
 * firmware date and DMD, and allocates it through OzmDevAlloc.
 */
#include "exports_fixture.h"

#include "device/library_frame.h"

namespace exports {

ExportsTest::ExportsTest() {
    ozm::v42::LibraryFrame::Attach();
}

ExportsTest::~ExportsTest() {
    ozm::v42::LibraryFrame::Detach(false);
}

std::shared_ptr<sim::Board> ExportsTest::Plug(uint16_t firmwareDate, uint8_t dmdCode) {
    // Unplugging index 0 first lets a test plug again with other facts.
    driver->unplug(0);
    board = PlugBoard(0, 50000, dmdCode);
    sim::DriverFacts facts = board->driverFacts();
    facts.firmwareDate = firmwareDate;
    board->setDriverFacts(facts);
    knobs = sim::useHighSpeedKnobs(*board);
    return board;
}

OZM_DEVICE_ID ExportsTest::Alloc() {
    if (!board)
        Plug();
    id = 0;
    EXPECT_EQ(OzmDevAlloc(0, 0, &id), OZM_OK);
    return id;
}

} // namespace exports
