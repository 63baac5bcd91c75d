// What every harness defines and uses. A harness is one libFuzzer entry point over one parser (or one
// family of them), plus the seeds its corpus starts from; replay_main.cpp runs it without libFuzzer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace ozm::fuzz {

using Bytes = std::vector<uint8_t>;

// The starting inputs of the harness's corpus (written by `fuzz_<harness> --write-seeds DIR`).
std::vector<Bytes> Seeds();
// Writes the seeds into a folder (made when missing) as seed-0, seed-1, ...: the corpus libFuzzer starts
// from.
void WriteSeeds(const std::string& folder);

inline Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

} // namespace ozm::fuzz

// A property of the parser that must hold for every input; a failure ends the run as a crash would.
#define OZM_FUZZ_CHECK(condition)                                                                            \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);      \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
