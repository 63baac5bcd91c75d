// Process-wide frame of the library: what attach makes and detach frees. The shared library calls Attach
// from a static constructor and Detach from a static destructor; tests call both directly.
#pragma once
#include <cstdint>

#include "device/dll_settings.h"
#include "transport/module_version.h"
#include "device/ozm_dev_list.h"

namespace ozm::v42 {

struct LibraryVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t build = 0;
    uint16_t revision = 0;
};

class LibraryFrame {
public:
    // Name under which the build registers the library's resources (FPGA images, its version resource).
    static constexpr const char* kModuleName = "ozmV42";

    // Makes the settings object and the device list and reads the library's own version. Does nothing when
    // already attached. False when the objects cannot be made; the library is then left detached.
    static bool Attach();
    // Frees every listed device and the frame's objects. While the process goes on (processExit false) the
    // list lock is taken and every device is deactivated, closed and deleted. At process exit other threads
    // may still be inside the library: only what can be had within a short bounded time is freed, and the
    // list and settings stay allocated so that such threads never touch freed memory.
    static void Detach(bool processExit);

    static bool IsAttached();
    // The objects made at attach; nullptr while detached.
    static CDllSettings* Settings();
    static COzmDevList* DeviceList();
    // The version read at attach; false when the library has no readable version resource.
    static bool Version(LibraryVersion& version);

    // The library's module as the version reader sees it (its embedded version image).
    static transport::ModuleImage OwnModule();
};

} // namespace ozm::v42
