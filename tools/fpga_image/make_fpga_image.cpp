// Writes a synthetic FPGA configuration file (.bit) whose data carries a design record.
// Usage: ozm_make_fpga_image <output> <design id: 1 high-speed, 2 basic>
//            [--file-size N] [--data-size N] [--payload P] [--date Y/M/D] [--time H:M:S] [--part NAME]
//            [--name TEXT] [--seed S]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "fpga_image.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output> <design id> [options]\n", argv[0]);
        return 2;
    }
    // Base 0 accepts decimal, 0x hex or leading-zero octal. Any id other than the basic one gets
    // the high-speed defaults, while keeping its own id.
    const unsigned long id = std::strtoul(argv[2], nullptr, 0);
    ozm::tools::FpgaImageOptions o = ozm::tools::defaultImageOptions(static_cast<uint32_t>(id));
    // Options are read as key and value pairs. A trailing key without a value is ignored.
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        // Every value is also parsed as a number, which the text options simply do not use.
        const auto number = static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
        if (key == "--file-size") {
            // The file size and the data size exclude each other, and whichever is given last
            // wins.
            o.fileSize = number;
            o.dataSize = 0;
        } else if (key == "--data-size") {
            o.dataSize = number;
            o.fileSize = 0;
        } else if (key == "--payload") {
            o.payloadLength = number;
        } else if (key == "--date") {
            o.date = value;
        } else if (key == "--time") {
            o.time = value;
        } else if (key == "--part") {
            o.part = value;
        } else if (key == "--name") {
            o.designName = value;
        } else if (key == "--seed") {
            o.seed = number;
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    try {
        const auto image = ozm::tools::buildFpgaImage(o);
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // Checks the stream once after the write, so failing to open the file and failing to write
        // to it both end up here.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
