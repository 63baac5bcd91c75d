// The probe program run as a process: what its exit status carries on this system.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <ozm/platform/debug.h>
#include <ozm/platform/module.h>
#include <ozm/platform/registry.h>

#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace {

#if defined(_WIN32)
// Runs the program of that file name beside the tests with `args`; its full exit code, or -1000 when it did
// not run.
int runProgram(const std::string& program, const std::vector<std::string>& args) {
    const auto path = ozm::platform::programFolder() / std::filesystem::path(program).filename();
    std::wstring command = L"\"" + path.wstring() + L"\"";
    for (const auto& a : args) {
        command += L" \"" + ozm::platform::wideFromNarrow(a) + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info)) {
        return -1000;
    }
    ::CloseHandle(info.hThread);
    DWORD code = 0;
    const bool ended = ::WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0 &&
                       ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    return ended ? static_cast<int>(code) : -1000;
}

// The installer sees the whole exit code: -1 as such, and the no-argument answer in full.
constexpr int kRefused = -1;
constexpr int kWindows10Answer = 0x0A00;
#else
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

// A POSIX exit status keeps the low 8 bits: -1 arrives as 255, 0x0A00 as its low byte.
constexpr int kRefused = 255;
constexpr int kWindows10Answer = 0;
#endif

struct ProcessCase {
    std::vector<std::string> args;
    int expectedStatus;
};

TEST(OsLevelProbeProcess, FixedWindows10SourceAnswersThroughTheExitStatus) {
    const std::vector<ProcessCase> cases = {
        {{"6.1"}, 0},          {{"10.0.0.19045"}, 0},      {{"11.0"}, 1},
        {{"10.0.0.19046"}, 1}, {{"6.1", "6.1"}, kRefused}, {{"abc"}, kRefused},
        {{""}, kRefused},      {{}, kWindows10Answer},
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
    EXPECT_EQ(runProgram(OZM_OS_LEVEL_PROBE_PATH, {"1", "2"}), kRefused);
}

#if defined(_WIN32)
// Wine answers the version its settings name for a program; a real Windows cannot be told, so there the
// test is skipped.
bool runningUnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(OsLevelProbeProcess, ReportsTheVersionAndServicePackWineIsSetToReport) {
    if (!runningUnderWine()) {
        GTEST_SKIP() << "needs Wine to choose the reported version";
    }
    const std::string program = std::filesystem::path(OZM_OS_LEVEL_PROBE_PATH).filename().string();
    const std::wstring key = L"HKCU\\Software\\Wine\\AppDefaults\\" + ozm::platform::wideFromNarrow(program);
    struct Case {
        const wchar_t* wineVersion;
        int noArgument;
        std::vector<ProcessCase> cases;
    };
    const Case versions[] = {
        // Windows XP x64: 5.2, service pack 2, build 3790.
        {L"winxp64", 0x0502, {{{"5.2.2"}, 0}, {{"5.2.3"}, 1}, {{"6.0"}, 1}}},
        {L"win7", 0x0601, {{{"6.1.1.7601"}, 0}, {{"6.1.1.7602"}, 1}, {{"6.1.2"}, 1}, {{"6.2"}, 1}}},
        {L"win10", 0x0A00, {{{"6.1"}, 0}, {{"10.0"}, 0}, {{"10.0.1"}, 1}, {{"10.1"}, 1}}},
    };
    for (const auto& v : versions) {
        ASSERT_TRUE(
            ozm::platform::regSetValue(key, L"Version", {ozm::platform::RegType::String, v.wineVersion, 0}));
        EXPECT_EQ(runProgram(program, {}), v.noArgument) << ozm::platform::narrowFromWide(v.wineVersion);
        for (const auto& c : v.cases) {
            EXPECT_EQ(runProgram(program, c.args), c.expectedStatus)
                << ozm::platform::narrowFromWide(v.wineVersion) << " " << c.args.front();
        }
    }
    ozm::platform::regDeleteKey(key);
}
#endif

} // namespace
