// Writes the version image of a library: a minimal PE32+ file whose only content is its version resource.
// With --block it writes the version block alone, which a Windows build compiles in as the module's own
// VERSIONINFO resource.
// Usage: ozm_make_version_image [--block] <output file> <major.minor.build.revision>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "pe_image_builder.h"

int main(int argc, char** argv) {
    const bool blockOnly = argc > 1 && std::strcmp(argv[1], "--block") == 0;
    if (blockOnly) {
        --argc;
        ++argv;
    }
    unsigned parts[4] = {0, 0, 0, 0};
    if (argc != 3 || std::sscanf(argv[2], "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) < 3) {
        std::fprintf(stderr, "usage: %s [--block] <output> <major.minor.build[.revision]>\n", argv[0]);
        return 2;
    }
    for (unsigned part : parts) {
        if (part > 0xFFFF) {
            std::fprintf(stderr, "version parts must be below 65536\n");
            return 2;
        }
    }
    ozm::tools::PeImageOptions options;
    options.resourceData =
        ozm::tools::BuildVersionBlock(static_cast<uint16_t>(parts[0]), static_cast<uint16_t>(parts[1]),
                                      static_cast<uint16_t>(parts[2]), static_cast<uint16_t>(parts[3]));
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
