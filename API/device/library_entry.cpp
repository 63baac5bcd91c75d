// The library's entry point: attach when the shared library is loaded, detach when it goes away.
//
// The library is linked so that it is never unmapped once loaded (see API/CMakeLists.txt): unloading it
// while another thread still runs inside it would pull its code away under that thread. Its static
// destructor therefore only runs at process exit, which is the teardown that tolerates other threads.
#include "library_frame.h"

namespace {

struct LibraryEntry {
    LibraryEntry() { ozm::v42::LibraryFrame::Attach(); }
    ~LibraryEntry() { ozm::v42::LibraryFrame::Detach(true); }
};

LibraryEntry g_libraryEntry;

} // namespace
