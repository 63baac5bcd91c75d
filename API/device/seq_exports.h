// Sequence helpers of the device that the sequence and projection exports share.
#pragma once
#include <cstdint>

#include "../ozmV42.h"
#include "device/highspeed_device.h"
#include "device/library_frame.h"

namespace ozm::v42 {

// The program group for n bits of timing class c over area v (-1 or the whole array: the global scheduler;
// else the area scheduler when it covers exactly that band); nullptr when there is none.
CRtProgGroup* FindProgramGroup(COzmDeviceHighspeedAPI& d, uint32_t n, uint32_t c, int32_t v);
// A new descriptor under the next free sequence id, entered in the device's map; nullptr without memory.
COzmSequenceExt* AllocSequence(COzmDeviceHighspeedAPI& d);
// Returns the sequence's SDRAM (when it holds any) and removes it from the map.
void FreeSequence(COzmDeviceHighspeedAPI& d, int32_t id);

} // namespace ozm::v42
