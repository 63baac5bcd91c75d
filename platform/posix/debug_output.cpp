// The debugger output on POSIX: there is no system debugger channel, so a text that no sink took goes only
// where common/debug.cpp sends it (stderr when OZM_DEBUG is set).
#include "../common/backend.h"

namespace ozm::platform::detail {

void systemDebugOutput(const std::string&, bool) {}

} // namespace ozm::platform::detail
