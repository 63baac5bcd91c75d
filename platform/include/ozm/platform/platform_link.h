// The state of the platform layer that one binary hands to another. Windows links the layer into every
// binary, so each has its own device driver, clock and debug output; a library that loads the simulator
// library takes those of the simulator (or of the program that offered its own to the simulator) through a
// link, and forwards to them. POSIX binaries share one platform library and need no link.
#pragma once
#include "ozm/platform/clock.h"
#include "ozm/platform/device.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ozm::platform {

// Functions of the binary that serves: each call answers with that binary's state at the time.
struct PlatformLink {
    uint32_t size = sizeof(PlatformLink); // a link made by another build is checked by its size
    std::shared_ptr<DeviceDriver> (*deviceDriver)() = nullptr;
    Clock& (*clock)() = nullptr;
    void (*debugOutput)(const std::string& text, bool wide) = nullptr;
};

// This binary's own state as a link.
const PlatformLink& ownPlatformLink();
// From now on this binary's device files, clock and debug output are those of the binary `link` came from
// (nothing when `link` is this binary's own or comes from another build).
void followPlatformLink(const PlatformLink& link);

// The simulator library's one export: with a link, the program offers its own state to every library that
// loads the simulator from then on; it answers the link a library should follow (the offered one, else the
// simulator's own).
inline constexpr char kSimulatorLinkExport[] = "OzmSimPlatformLink";
using SimulatorLinkFunction = const PlatformLink* (*)(const PlatformLink* offer);

} // namespace ozm::platform
