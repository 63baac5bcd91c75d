#include "child_process.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace ozm::test {
namespace {

// What the child fork handler runs, set only while RunInChild forks for ChildKind::ForkHandler.
const std::function<int()>* g_handlerBody = nullptr;
bool g_handlerRegistered = false;

// The child's exit code when a fork meant to run the body in the handler returned in the child instead.
constexpr int kHandlerDidNotRun = 99;

// Ends the child by the system call itself: a sanitizer's exit hook would take the threads the parent had
// for the child's own (after _Fork() or a bare clone, which it does not see) and wait for them.
[[noreturn]] void ExitChild(int code) {
    for (;;)
        syscall(SYS_exit_group, code);
}

void RunBodyInChildHandler() {
    if (const std::function<int()>* body = g_handlerBody) {
        g_handlerBody = nullptr;
        ExitChild((*body)());
    }
}

void RegisterChildHandler(int, char**, char**) {
    g_handlerRegistered = pthread_atfork(nullptr, nullptr, RunBodyInChildHandler) == 0;
}

// Child fork handlers run in the order they were registered. The program's pre-initialisation functions run
// before the initialisers of every shared library it loads (the platform layer's among them), so this
// handler runs in a child before any handler a library registers as it starts.
[[gnu::used, gnu::section(".preinit_array")]] void (*g_registerChildHandler)(int, char**,
                                                                             char**) = RegisterChildHandler;

} // namespace

const char* NameOf(ChildKind kind) {
    switch (kind) {
    case ChildKind::Fork:
        return "fork()";
    case ChildKind::BareFork:
        return "_Fork()";
    case ChildKind::Clone:
        return "clone system call";
    case ChildKind::ForkHandler:
        return "fork handler registered first";
    }
    return "?";
}

int RunInChild(ChildKind kind, const std::function<int()>& body) {
    pid_t pid = -1;
    switch (kind) {
    case ChildKind::Fork:
        pid = fork();
        break;
    case ChildKind::BareFork:
        pid = _Fork();
        break;
    case ChildKind::Clone:
        pid = pid_t(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
        break;
    case ChildKind::ForkHandler:
        if (!g_handlerRegistered)
            return -1;
        g_handlerBody = &body;
        pid = fork();
        g_handlerBody = nullptr;
        break;
    }
    if (pid == 0)
        ExitChild(kind == ChildKind::ForkHandler ? kHandlerDidNotRun : body());
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace ozm::test
