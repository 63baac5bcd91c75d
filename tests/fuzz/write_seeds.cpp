// Writing a harness's seeds, for the replay program and for the libFuzzer program alike.
#include "fuzz_support.h"

#include <filesystem>
#include <fstream>

void ozm::fuzz::WriteSeeds(const std::string& folder) {
    const std::filesystem::path dir = folder;
    std::filesystem::create_directories(dir);
    int n = 0;
    for (const auto& seed : Seeds()) {
        std::ofstream out(dir / ("seed-" + std::to_string(n++)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    }
}
