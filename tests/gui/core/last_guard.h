// The bound of every wait in the script program's tests. A wait ends when what it waits for has happened
// (a post of the runner, a call on a fake library, an event the window handled); this bound only keeps a
// lost event from hanging the test, and lies far beyond any run on a loaded machine.
#pragma once
#include <chrono>

namespace gui_test {

inline constexpr std::chrono::seconds kLastGuard{300};

} // namespace gui_test
