// Gives every test process a runtime folder of its own, so that named locks and other per-user runtime
// files of tests that run side by side (ctest -j) never meet. Child processes inherit it.
#if !defined(_WIN32)
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {
struct PrivateRuntimeFolder {
    PrivateRuntimeFolder() {
        if (std::getenv("OZM_TEST_RUNTIME_SET"))
            return; // a child of a test process keeps its parent's folder
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ozm-test-XXXXXX";
        if (char* dir = mkdtemp(pattern.data())) {
            setenv("XDG_RUNTIME_DIR", dir, 1);
            setenv("OZM_TEST_RUNTIME_SET", "1", 1);
        }
    }
} privateRuntimeFolder;
} // namespace
#endif
