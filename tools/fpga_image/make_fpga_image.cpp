// ozm_make_fpga_image: writes a synthetic FPGA configuration file, or the board resource table.
//
//   ozm_make_fpga_image bit <out> [highspeed|basic] [--size N] [--date Y/M/D] [--time H:M:S]
//                       [--part NAME] [--design NAME] [--id N] [--payload N]
//   ozm_make_fpga_image table <out>
#include "fpga_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: ozm_make_fpga_image bit <out> [highspeed|basic] [--size N] [--date D] "
                         "[--time T] [--part P] [--design D] [--id N] [--payload N]\n"
                         "       ozm_make_fpga_image table <out>\n");
    return 2;
}

bool number(const char* s, unsigned long long& v) {
    char* end = nullptr;
    v = std::strtoull(s, &end, 0);
    return *s && end && *end == 0;
}

bool write(const char* path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    const std::string mode = argv[1];
    const char* out = argv[2];
    std::vector<uint8_t> bytes;
    if (mode == "table") {
        bytes = ozm::tools::boardResourceTable();
    } else if (mode == "bit") {
        ozm::tools::BitFileOptions o = ozm::tools::highSpeedImage();
        int i = 3;
        if (i < argc && std::strcmp(argv[i], "basic") == 0)
            o = ozm::tools::basicImage(), ++i;
        else if (i < argc && std::strcmp(argv[i], "highspeed") == 0)
            ++i;
        for (; i + 1 < argc; i += 2) {
            const std::string key = argv[i];
            const char* value = argv[i + 1];
            unsigned long long n = 0;
            if (key == "--date")
                o.date = value;
            else if (key == "--time")
                o.time = value;
            else if (key == "--part")
                o.part = value;
            else if (key == "--design")
                o.design = value;
            else if ((key == "--size" || key == "--id" || key == "--payload") && number(value, n)) {
                if (key == "--size")
                    o.size = size_t(n);
                else if (key == "--id")
                    o.designId = uint32_t(n);
                else
                    o.payload = uint32_t(n);
            } else {
                return usage();
            }
        }
        if (i != argc)
            return usage();
        bytes = ozm::tools::makeBitFile(o);
        if (bytes.empty()) {
            std::fprintf(stderr, "ozm_make_fpga_image: size %zu cannot hold the header and a record\n", o.size);
            return 1;
        }
    } else {
        return usage();
    }
    if (!write(out, bytes)) {
        std::fprintf(stderr, "ozm_make_fpga_image: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
