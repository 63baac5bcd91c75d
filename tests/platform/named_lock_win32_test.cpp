// The named lock as a kernel object met by another process: the helper program beside the tests
// (named_lock_helper.cpp) tries the lock, or takes it and ends without releasing it.
#include "ozm/platform/device.h"
#include "ozm/platform/module.h"
#include "ozm/platform/named_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <windows.h>

using namespace ozm::platform;

namespace {

std::wstring uniqueName(const wchar_t* what) {
    return L"ozm-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + what;
}

// A bound against a helper that hangs, not a wait for time to pass.
constexpr DWORD kHelperBoundMs = 60000;

class Helper {
public:
    // Starts the helper; in mode "hold" returns once the helper holds the lock (or has ended).
    Helper(const wchar_t* mode, const std::wstring& name) {
        m_ready = ::CreateEventW(nullptr, TRUE, FALSE, (name + L"-ready").c_str());
        m_go = ::CreateEventW(nullptr, TRUE, FALSE, (name + L"-go").c_str());
        const auto program = programFolder() / "ozm_named_lock_helper.exe";
        std::wstring command = L"\"" + program.wstring() + L"\" " + mode + L" " + name;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info)) {
            ::CloseHandle(info.hThread);
            m_process = info.hProcess;
        }
        if (m_process && std::wstring_view(mode) == L"hold") {
            HANDLE either[] = {m_ready, m_process};
            ::WaitForMultipleObjects(2, either, FALSE, kHelperBoundMs);
        }
    }
    ~Helper() {
        if (m_process) {
            finish();
            ::CloseHandle(m_process);
        }
        ::CloseHandle(m_ready);
        ::CloseHandle(m_go);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool started() const { return m_process != nullptr; }
    // Lets the helper end and gives its exit code: 0 = got the lock, 1 = held elsewhere, 2 = other failure.
    int finish() {
        ::SetEvent(m_go);
        if (::WaitForSingleObject(m_process, kHelperBoundMs) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 99;
        ::GetExitCodeProcess(m_process, &code);
        return static_cast<int>(code);
    }

private:
    HANDLE m_ready = nullptr;
    HANDLE m_go = nullptr;
    HANDLE m_process = nullptr;
};

int otherProcessTries(const std::wstring& name) {
    Helper helper(L"try", name);
    return helper.started() ? helper.finish() : -1;
}

} // namespace

TEST(NamedLock, OtherProcessCannotTakeTheLockUntilReleased) {
    const auto name = uniqueName(L"cross");
    uint32_t error = 0;
    auto held = tryAcquireNamedLock(name, error);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(otherProcessTries(name), 1);
    held.reset();
    EXPECT_EQ(otherProcessTries(name), 0);
}

TEST(NamedLock, ReleasedWhenTheHoldingProcessEnds) {
    const auto name = uniqueName(L"ends");
    Helper holder(L"hold", name);
    ASSERT_TRUE(holder.started());
    uint32_t error = 0;
    EXPECT_EQ(tryAcquireNamedLock(name, error), nullptr);
    EXPECT_EQ(error, kErrorAlreadyExists);
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_NE(tryAcquireNamedLock(name, error), nullptr);
}

TEST(NamedLock, HasNoLockFile) {
    EXPECT_TRUE(namedLockPath(L"x").empty());
}
