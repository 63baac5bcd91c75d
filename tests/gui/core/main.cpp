// Test main: runs the suite with the decoy folder on LD_LIBRARY_PATH (the loader reads that variable only
// at start, so the process starts itself again once with it set), and with Qt's offscreen platform.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (!std::getenv("OZM_GUI_CORE_TESTS_REEXEC")) {
        std::string path = OZM_TEST_DECOY_DIR;
        if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old)
            path += std::string(":") + old;
        setenv("LD_LIBRARY_PATH", path.c_str(), 1);
        setenv("OZM_GUI_CORE_TESTS_REEXEC", "1", 1);
        execv("/proc/self/exe", argv);
        // Not re-executed: run as we are; the decoy test then covers the working directory only.
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
