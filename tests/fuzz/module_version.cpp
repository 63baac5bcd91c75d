// The module version reader: a version block, and the walk through a PE image (file and mapped layout) to
// its version resource. The first byte chooses what the rest is.
#include "fuzz_support.h"

#include "transport/module_version.h"
#include "pe_image_builder.h"

using namespace ozm::transport;

// Each run calls the version reader once, and only for crashes: no check is made on what it reads
// back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    uint16_t major = 0, minor = 0, build = 0, revision = 0;
    // The first byte picks how the rest is read. For example, 7 % 3 = 1 treats the rest as a PE
    // image in file layout.
    switch (data[0] % 3) {
    case 0: {
        std::span<const uint8_t> record;
        // The found record is thrown away; this call runs the block search alone before the full
        // read below.
        FindFixedFileInfo(rest, record);
        ReadModuleVersion({rest, {}, ImageLayout::File}, major, minor, build, revision);
        break;
    }
    case 1:
        ReadModuleVersion({{}, rest, ImageLayout::File}, major, minor, build, revision);
        break;
    case 2:
        ReadModuleVersion({{}, rest, ImageLayout::Mapped}, major, minor, build, revision);
        break;
    }
    return 0;
}

std::vector<ozm::fuzz::Bytes> ozm::fuzz::Seeds() {
    const auto block = ozm::tools::BuildVersionBlock(4, 2, 0, 0);
    std::vector<Bytes> seeds;
    Bytes direct = {0};
    direct.insert(direct.end(), block.begin(), block.end());
    seeds.push_back(direct);
    // Four images, one for each layout and PE32 or PE32+ pair, all carrying the same block; the
    // first byte 1 or 2 sends each to its matching case.
    for (bool mapped : {false, true})
        for (bool plus : {false, true}) {
            ozm::tools::PeImageOptions o;
            o.pe32Plus = plus;
            o.mappedLayout = mapped;
            o.resourceData = block;
            Bytes image = {uint8_t(mapped ? 2 : 1)};
            const auto pe = ozm::tools::BuildPeImage(o).bytes;
            image.insert(image.end(), pe.begin(), pe.end());
            seeds.push_back(image);
        }
    return seeds;
}
