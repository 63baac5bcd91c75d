// Child processes made each of the ways a program can make one, for tests of where a child's calls copy to:
// each way leaves a different part of the C library's fork work, and of the fork handlers, undone in the
// child. POSIX (Linux) only.
#pragma once
#include <functional>

namespace ozm::test {

enum class ChildKind {
    Fork,        // fork(): the fork handlers run in the child
    BareFork,    // _Fork(): no fork handler runs
    Clone,       // the clone system call made directly, as fork() without the C library
    ForkHandler, // inside a child fork handler registered before any library of the program was initialised
};

inline constexpr ChildKind kChildKinds[] = {ChildKind::Fork, ChildKind::BareFork, ChildKind::Clone,
                                            ChildKind::ForkHandler};

const char* NameOf(ChildKind kind);

// Runs `body` in a child made as `kind` says and answers the child's exit code (`body`'s result): -1 when the
// child could not be made or did not exit normally. The child ends with the exit system call, so nothing of
// the parent's is flushed or destroyed a second time; `body` should do little (the child of a program with
// threads).
int RunInChild(ChildKind kind, const std::function<int()>& body);

} // namespace ozm::test
