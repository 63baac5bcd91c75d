// The probe program run as a process: what its exit status carries on this system.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs `program` with `args`; the exit status, or -1 when the program did not end by exiting.
int runProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

struct ProcessCase {
    std::vector<std::string> args;
    int expectedStatus;
};

TEST(OsLevelProbeProcess, FixedWindows10SourceAnswersThroughTheExitStatus) {
    const std::vector<ProcessCase> cases = {
        {{"6.1"}, 0},          {{"10.0.0.19045"}, 0}, {{"11.0"}, 1}, {{"10.0.0.19046"}, 1},
        {{"6.1", "6.1"}, 255},                                 // -1 keeps its low 8 bits
        {{"abc"}, 255},        {{""}, 255},           {{}, 0}, // 0x0A00 keeps only its low byte on this
                                                               // system
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) {
            shown += "\"" + a + "\" ";
        }
        EXPECT_EQ(runProgram(OZM_OS_LEVEL_PROBE_FIXED_PATH, c.args), c.expectedStatus)
            << "arguments " << shown;
    }
}

TEST(OsLevelProbeProcess, RealProgramReadsTheRunningKernel) {
    EXPECT_EQ(runProgram(OZM_OS_LEVEL_PROBE_PATH, {"0.0"}), 0);
    EXPECT_EQ(runProgram(OZM_OS_LEVEL_PROBE_PATH, {"65535.0"}), 1);
    EXPECT_EQ(runProgram(OZM_OS_LEVEL_PROBE_PATH, {"1", "2"}), 255);
}

} // namespace
