// Writes the version image of a library: a minimal PE32+ file whose only content is its version resource.
// With --block it writes the version block alone, which a Windows build compiles in as the module's own
// VERSIONINFO resource.
// --string Key=Value (repeatable) adds a string table of US English, Unicode, with those strings.
// Usage: ozm_make_version_image [--block] [--string Key=Value]... <output file> <major.minor.build.revision>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pe_image_builder.h"

int main(int argc, char** argv) {
    const bool blockOnly = argc > 1 && std::strcmp(argv[1], "--block") == 0;
    if (blockOnly) {
        --argc;
        ++argv;
    }
    std::vector<ozm::tools::VersionString> strings;
    while (argc > 2 && std::strcmp(argv[1], "--string") == 0) {
        const std::string entry = argv[2];
        const size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "--string takes Key=Value\n");
            return 2;
        }
        // The texts are ASCII; each character widens to one UTF-16 unit.
        strings.push_back({std::u16string(entry.begin(), entry.begin() + equals),
                           std::u16string(entry.begin() + equals + 1, entry.end())});
        argc -= 2;
        argv += 2;
    }
    unsigned parts[4] = {0, 0, 0, 0};
    if (argc != 3 || std::sscanf(argv[2], "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) < 3) {
        std::fprintf(stderr,
                     "usage: %s [--block] [--string Key=Value]... <output> <major.minor.build[.revision]>\n",
                     argv[0]);
        return 2;
    }
    for (unsigned part : parts) {
        if (part > 0xFFFF) {
            std::fprintf(stderr, "version parts must be below 65536\n");
            return 2;
        }
    }
    ozm::tools::PeImageOptions options;
    const auto p = [&parts](int i) { return static_cast<uint16_t>(parts[i]); };
    options.resourceData = strings.empty()
                               ? ozm::tools::BuildVersionBlock(p(0), p(1), p(2), p(3))
                               : ozm::tools::BuildVersionBlockWithStrings(p(0), p(1), p(2), p(3), strings);
    const std::vector<uint8_t> bytes =
        blockOnly ? options.resourceData : ozm::tools::BuildPeImage(options).bytes;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
