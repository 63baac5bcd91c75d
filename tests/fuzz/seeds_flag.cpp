// The libFuzzer program's own --write-seeds DIR: writes the harness's seeds and ends before libFuzzer starts,
// so the fuzz build seeds its corpora without building the replay programs as well.
#include "fuzz_support.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (*argc == 3 && std::string((*argv)[1]) == "--write-seeds") {
        ozm::fuzz::WriteSeeds((*argv)[2]);
        std::exit(0);
    }
    return 0;
}
