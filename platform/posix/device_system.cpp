// POSIX has no pipe driver of its own: the simulated boards are the default driver.
#include "../common/backend.h"

namespace ozm::platform::detail {

std::shared_ptr<DeviceDriver> systemDeviceDriver() { return nullptr; }
bool simulatorSelectedByDefault() { return true; }

} // namespace ozm::platform::detail
