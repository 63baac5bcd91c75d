#include "ozm/platform/device.h"
#include "ozm/platform/named_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#if defined(_WIN32)
#include "ozm/platform/module.h"

#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace ozm::platform;

namespace {

unsigned long processId() {
#if defined(_WIN32)
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

// Names unique to this process, so parallel test processes never meet.
std::wstring uniqueName(const wchar_t* what) {
    return L"ozm-test-" + std::to_wstring(processId()) + L"-" + what;
}

} // namespace

TEST(NamedLock, SecondAcquireInTheSameProcessFailsUntilReleased) {
    const auto name = uniqueName(L"same");
    uint32_t error = 99;
    auto first = tryAcquireNamedLock(name, error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(error, kErrorSuccess);
    EXPECT_EQ(tryAcquireNamedLock(name, error), nullptr);
    EXPECT_EQ(error, kErrorAlreadyExists);
    auto other = tryAcquireNamedLock(uniqueName(L"other"), error);
    EXPECT_NE(other, nullptr);
    first.reset();
    EXPECT_NE(tryAcquireNamedLock(name, error), nullptr);

    EXPECT_EQ(tryAcquireNamedLock(L"", error), nullptr);
    EXPECT_EQ(error, kErrorInvalidParameter);
}

#if !defined(_WIN32)
// The lock as a file in the runtime folder, met by processes made with fork.
namespace {

// Runs `body` in a forked child and gives its exit code (the child leaves with _exit).
template <typename F> int inChild(F body) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Child exit codes: 0 = got the lock, 1 = held elsewhere, 2 = any other failure.
int childTries(const std::wstring& name) {
    uint32_t error = 0;
    auto lock = tryAcquireNamedLock(name, error);
    if (lock)
        return 0;
    return error == kErrorAlreadyExists ? 1 : 2;
}

} // namespace

TEST(NamedLock, ChildProcessCannotTakeTheParentsLockUntilReleased) {
    const auto name = uniqueName(L"cross");
    uint32_t error = 0;
    auto held = tryAcquireNamedLock(name, error);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(inChild([&] { return childTries(name); }), 1);
    // A forked child that drops its copy of the held lock does not release the parent's.
    EXPECT_EQ(inChild([&] {
                  held.reset();
                  return 0;
              }),
              0);
    EXPECT_EQ(inChild([&] { return childTries(name); }), 1);
    held.reset();
    EXPECT_EQ(inChild([&] { return childTries(name); }), 0);
}

TEST(NamedLock, ReleasedWhenTheHoldingProcessEnds) {
    const auto name = uniqueName(L"ends");
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        uint32_t error = 0;
        auto lock = tryAcquireNamedLock(name, error);
        const char got = lock ? 'y' : 'n';
        (void)!::write(toParent[1], &got, 1);
        char go;
        (void)!::read(toChild[0], &go, 1);
        ::_exit(0); // ends without running the lock's destructor
    }
    char got = 0;
    ASSERT_EQ(::read(toParent[0], &got, 1), 1);
    ASSERT_EQ(got, 'y');
    uint32_t error = 0;
    EXPECT_EQ(tryAcquireNamedLock(name, error), nullptr);
    EXPECT_EQ(error, kErrorAlreadyExists);
    (void)!::write(toChild[1], "x", 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);
    EXPECT_NE(tryAcquireNamedLock(name, error), nullptr);
}

TEST(NamedLock, NamesMapToDistinctFilesInsideTheRuntimeFolder) {
    const std::wstring names[] = {
        L"../../etc/passwd",    L"..", L".", L"a/b", L"a\\b", L"Global\\Ozm 1", L"a%2Fb", L"\u00e9",
        std::wstring(400, L'x')};
    const auto folder = namedLockPath(L"x").parent_path();
    ASSERT_FALSE(folder.empty());
    std::vector<std::filesystem::path> paths;
    for (const auto& n : names) {
        const auto p = namedLockPath(n);
        EXPECT_EQ(p.parent_path(), folder) << p;
        EXPECT_LT(p.filename().string().size(), 255u);
        paths.push_back(p);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
}
#endif // Windows: named_lock_win32_test.cpp
