// The per-user folder for lock files and the default registry store (internal to the POSIX backend).
#pragma once
#include <filesystem>
#include <string>

namespace ozm::platform::detail {

// $XDG_RUNTIME_DIR when it names an absolute folder, else /tmp/ozm-locks-<uid> (made 0700, owned by the
// user). Empty when no usable folder exists.
std::filesystem::path runtimeFolder();

// Opens (creating with mode 0600) a file without following a symbolic link at its end; -1 on failure (errno
// set).
int openNoFollow(const std::filesystem::path& path, int flags);

} // namespace ozm::platform::detail
