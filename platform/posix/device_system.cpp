// POSIX has no pipe driver of its own: the simulated boards are the default driver. The last error is a
// thread-local value of this layer.
#include "../common/backend.h"
#include "ozm/platform/module.h"

namespace ozm::platform::detail {

std::shared_ptr<DeviceDriver> systemDeviceDriver() {
    return nullptr;
}
bool simulatorSelectedByDefault() {
    return true;
}

void loadSimulatorBeside(const void* moduleAddress) {
    const auto folder = moduleFileOf(moduleAddress).parent_path();
    if (folder.empty())
        return;
    // Never freed: the boards it registers serve until the process ends.
    (void)loadModuleFromProgramFolder(libraryFileName("ozm_sim"), folder);
}

} // namespace ozm::platform::detail

namespace ozm::platform {

namespace {
thread_local uint32_t t_lastError = kErrorSuccess;
} // namespace

uint32_t getLastError() {
    return t_lastError;
}
void setLastError(uint32_t error) {
    t_lastError = error;
}

} // namespace ozm::platform
