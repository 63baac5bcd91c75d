// The library's entry point: attach when the shared library is loaded, detach when it goes away.
//
// The library is never unmapped once loaded (linked so on POSIX, see API/CMakeLists.txt; pinned when it
// attaches on Windows): unloading it
// while another thread still runs inside it would pull its code away under that thread. Its static
// destructor therefore only runs at process exit, which is the teardown that tolerates other threads.
#include "device/library_frame.h"

#include <ozm/platform/device.h>
#include <ozm/platform/module.h>

namespace {

struct LibraryEntry {
    LibraryEntry() {
        ozm::platform::pinModuleOf(this);
        ozm::platform::provideSimulatedBoards(this);
        ozm::v42::LibraryFrame::Attach();
    }
    ~LibraryEntry() { ozm::v42::LibraryFrame::Detach(true); }
};

LibraryEntry g_libraryEntry;

} // namespace
