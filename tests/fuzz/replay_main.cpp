// A harness without libFuzzer: runs its seeds and every file named (or found in a folder named), so that the
// inputs the fuzzers found stay cases of the normal test run. With --write-seeds DIR it writes the seeds.
#include "fuzz_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

int runOne(const ozm::fuzz::Bytes& input) {
    // An exact-size copy, so that the sanitizers see a read past the end.
    auto* copy = new uint8_t[input.size() ? input.size() : 1];
    std::copy(input.begin(), input.end(), copy);
    const int result = LLVMFuzzerTestOneInput(copy, input.size());
    delete[] copy;
    return result;
}

ozm::fuzz::Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return ozm::fuzz::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
        ozm::fuzz::WriteSeeds(argv[2]);
        return 0;
    }
    size_t count = 0;
    for (const auto& seed : ozm::fuzz::Seeds()) {
        runOne(seed);
        ++count;
    }
    for (int i = 1; i < argc; ++i) {
        const fs::path p = argv[i];
        std::vector<fs::path> files;
        if (fs::is_directory(p)) {
            for (const auto& entry : fs::directory_iterator(p))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else if (fs::exists(p)) {
            files.push_back(p);
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::printf("replaying %s\n", f.string().c_str());
            std::fflush(stdout);
            runOne(readFile(f));
            ++count;
        }
    }
    std::printf("%zu inputs replayed\n", count);
    return 0;
}
