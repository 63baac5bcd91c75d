// Entry point of OsLevelProbe: prints nothing and reads nothing but its command line; the answer is the exit
// code. A POSIX exit status keeps only its low 8 bits, so on Linux -1 arrives as 255 and the no-argument
// answer (for example 0x0A00) arrives truncated; the Windows build passes the full value.
#include "os_level_probe.h"

#include <ozm/platform/debug.h>

#include <string>
#include <vector>

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return ozm::installation::Probe(args, ozm::installation::programOsVersionSource());
}
#else
int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(ozm::platform::wideFromNarrow(argv[i]));
    }
    return ozm::installation::Probe(args, ozm::installation::programOsVersionSource());
}
#endif
