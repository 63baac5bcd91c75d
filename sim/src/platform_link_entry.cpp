// The simulator library's one export on Windows, where every binary has a platform layer of its own: the link
// that a library loading the simulator follows, so that its device files reach these boards (or a program's,
// see below), and its clock and debug output are the same as theirs.
#include <ozm/platform/platform_link.h>

#include <atomic>

namespace {

// A program that offered its own state: it serves every library that loads the simulator after that.
std::atomic<const ozm::platform::PlatformLink*> g_offered{nullptr};

} // namespace

extern "C" __declspec(dllexport) const ozm::platform::PlatformLink* OzmSimPlatformLink(
    const ozm::platform::PlatformLink* offer) {
    static_assert(std::is_same_v<decltype(&OzmSimPlatformLink), ozm::platform::SimulatorLinkFunction>);
    if (offer && offer->size >= sizeof(ozm::platform::PlatformLink))
        g_offered.store(offer);
    const ozm::platform::PlatformLink* offered = g_offered.load();
    return offered ? offered : &ozm::platform::ownPlatformLink();
}
