/*
 * Plugs one simulated board and exposes its high-speed knobs, then opens that board by serial and
 * configures the device from a default CDataSource at index 0.
 */
#include "realtime_fixture.h"

namespace ozm::v42::test {

void RealtimeTest::Plug(uint8_t dmdCode, uint32_t serial) {
    board = PlugBoard(0, serial);
    knobs = sim::useHighSpeedKnobs(*board);
    knobs->dmdCode = dmdCode;
}

uint32_t RealtimeTest::Bring(RealtimeDevice& device) {
    CQz2UsbScanner scanner(1, static_cast<int32_t>(board->spec().serial));
    if (const uint32_t r = device.Open(&scanner, 1))
        return r;
    CDataSource source;
    return device.ConfigureFromResource(&source, 0);
}

} // namespace ozm::v42::test
