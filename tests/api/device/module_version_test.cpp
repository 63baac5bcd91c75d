/*
 * Tests ReadModuleVersion and LocateVersionResource against PE images produced by BuildPeImage, in
 * PE32 and PE32+ form and in file and mapped layout. All reads go through ExactBytes, so every
 * byte past the buffer lies outside the heap block. Damages lists single corruptions of a valid
 * image. Each one must make the reader answer false and leave all four outputs at the Version
 * sentinel, which shows that nothing is written before every check has passed. Other tests cover
 * signatures at unaligned offsets, the order of the direct resource before the image walk, an
 * overlong block length, and the locator with other resource types and ids.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "transport/module_version.h"
#include "pe_image_builder.h"

namespace ozm::transport {
namespace {

using ozm::tools::BuildPeImage;
using ozm::tools::BuildVersionBlock;
using ozm::tools::PeImage;
using ozm::tools::PeImageOptions;
using ozm::tools::PutU16;
using ozm::tools::PutU32;

// Bytes in a heap block of exactly their size, so that AddressSanitizer sees any read past the end.
class ExactBytes {
public:
    // The buffer is allocated at exactly bytes.size(), with no slack after the last byte.
    explicit ExactBytes(const std::vector<uint8_t>& bytes)
        : m_size(bytes.size()), m_data(new uint8_t[bytes.size()]) {
        std::copy(bytes.begin(), bytes.end(), m_data.get());
    }
    // The span points into this object and is valid only while it lives.
    std::span<const uint8_t> span() const { return {m_data.get(), m_size}; }

private:
    size_t m_size;
    std::unique_ptr<uint8_t[]> m_data;
};

struct Version {
    // Each field starts at 0xAAAA, a value the version blocks built here never contain, so
    // untouched tells whether the reader wrote any output.
    uint16_t major = 0xAAAA, minor = 0xAAAA, build = 0xAAAA, revision = 0xAAAA;
    bool untouched() const {
        return major == 0xAAAA && minor == 0xAAAA && build == 0xAAAA && revision == 0xAAAA;
    }
};

// The direct resource span is left empty, so the reader has only the image to walk; bytes lives
// until the call returns.
bool Read(const std::vector<uint8_t>& image, ImageLayout layout, Version& v) {
    ExactBytes bytes(image);
    return ReadModuleVersion({{}, bytes.span(), layout}, v.major, v.minor, v.build, v.revision);
}

// Builds an image whose version resource holds 4.2.1234.7, with the fixed record at recordOffset
// bytes into the block (40 unless given).
PeImage MakeImage(bool pe32Plus, bool mapped, bool languageLevel = true, size_t recordOffset = 40) {
    PeImageOptions options;
    options.pe32Plus = pe32Plus;
    options.mappedLayout = mapped;
    options.languageLevel = languageLevel;
    options.resourceData = BuildVersionBlock(4, 2, 1234, 7, recordOffset);
    return BuildPeImage(options);
}

// Covers all eight combinations of image kind, layout and whether languageLevel is set in the
// builder.
TEST(ModuleVersion, ReadsEveryImageKindAndLayout) {
    for (bool pe32Plus : {false, true})
        for (bool mapped : {false, true})
            for (bool languageLevel : {false, true}) {
                SCOPED_TRACE(testing::Message() << "pe32+ " << pe32Plus << " mapped " << mapped
                                                << " language " << languageLevel);
                const PeImage image = MakeImage(pe32Plus, mapped, languageLevel);
                Version v;
                ASSERT_TRUE(Read(image.bytes, mapped ? ImageLayout::Mapped : ImageLayout::File, v));
                EXPECT_EQ(v.major, 4);
                EXPECT_EQ(v.minor, 2);
                EXPECT_EQ(v.build, 1234);
                EXPECT_EQ(v.revision, 7);
                // The other layout puts the section elsewhere: the walk must not find the version there.
                Version other;
                // other is a fresh Version, so untouched proves the failed read left every output
                // alone.
                EXPECT_FALSE(Read(image.bytes, mapped ? ImageLayout::File : ImageLayout::Mapped, other));
                EXPECT_TRUE(other.untouched());
            }
}

// 40 and 44 are multiples of four and none of the offsets tried are, so the signature must be
// found at any byte position.
TEST(ModuleVersion, FindsAnUnalignedSignature) {
    for (size_t offset : {41u, 42u, 43u, 45u}) {
        PeImageOptions options;
        options.resourceData = BuildVersionBlock(4, 2, 1234, 7, offset);
        // Children of the block (string tables) follow the record; the block's length covers them.
        options.resourceData.resize(options.resourceData.size() + 32, 0);
        // The first 16-bit field of the block is its length; after padding, it is rewritten so
        // that the length again covers the whole block.
        PutU16(options.resourceData, 0, static_cast<uint16_t>(options.resourceData.size()));
        const PeImage image = BuildPeImage(options);
        Version v;
        // Streaming offset names the offset that failed.
        EXPECT_TRUE(Read(image.bytes, ImageLayout::File, v)) << offset;
        EXPECT_EQ(v.build, 1234);
    }
}

TEST(ModuleVersion, UsesTheDirectResourceFirstAndWalksTheImageOtherwise) {
    const std::vector<uint8_t> block = BuildVersionBlock(9, 8, 7, 6);
    ExactBytes direct(block);
    Version v;
    ASSERT_TRUE(
        ReadModuleVersion({direct.span(), {}, ImageLayout::File}, v.major, v.minor, v.build, v.revision));
    EXPECT_EQ(v.major, 9);
    EXPECT_EQ(v.revision, 6);

    // A direct resource without a fixed record falls back to the image.
    std::vector<uint8_t> noRecord = block;
    // Zeroing the 32 bits at offset 40, where BuildVersionBlock puts the record by default, leaves
    // a block with no fixed record.
    PutU32(noRecord, 40, 0);
    ExactBytes broken(noRecord);
    const PeImage image = MakeImage(false, true);
    ExactBytes walked(image.bytes);
    ASSERT_TRUE(ReadModuleVersion({broken.span(), walked.span(), ImageLayout::Mapped}, v.major, v.minor,
                                  v.build, v.revision));
    // v still held 9 from the direct read, so 4 shows the result came from walking the image.
    EXPECT_EQ(v.major, 4);
}

// A damage applied to a valid image; every one must make the reader answer false with its outputs untouched.
// Some fields matter in one layout only (raw sizes in the file, virtual sizes in memory).
enum class Applies { Both, FileOnly, MappedOnly };

struct Damage {
    const char* name;
    // Changes the image in place; it runs on a fresh image every time.
    std::function<void(PeImage&)> apply;
    // A damage marked for one layout is skipped when the other layout is read.
    Applies applies = Applies::Both;
};

std::vector<Damage> Damages() {
    // u32At writes value at the offset stored in one of PeImage's offset fields plus delta. Each
    // damage therefore follows the builder's own placement for PE32 and PE32+ alike.
    const auto u32At = [](size_t PeImage::*field, size_t delta, uint32_t value) {
        return [=](PeImage& image) { PutU32(image.bytes, image.*field + delta, value); };
    };
    // Section header fields sit at the usual PE offsets: virtual size at 8, virtual address at 12,
    // raw size at 16 and raw data pointer at 20. The fixed record is 52 bytes, at offset 40 of the
    // block by default, so it runs to byte 92; a block length of 80 therefore cuts it off.
    return {
        {"no MZ", [](PeImage& i) { PutU16(i.bytes, 0, 0x4D5A); }},
        {"NT headers past the end", [](PeImage& i) { PutU32(i.bytes, 60, 0xFFFFFFF0u); }},
        {"NT headers in the last bytes",
         [](PeImage& i) { PutU32(i.bytes, 60, uint32_t(i.bytes.size() - 2)); }},
        {"no PE signature", u32At(&PeImage::ntHeadersOffset, 0, 0x00004551)},
        {"optional header size of the other kind",
         [](PeImage& i) { PutU16(i.bytes, i.ntHeadersOffset + 20, 232); }},
        {"machine of the other kind", [](PeImage& i) { PutU16(i.bytes, i.ntHeadersOffset + 4, 0x1C0); }},
        {"no resource directory", u32At(&PeImage::resourceDirectoryEntryOffset, 4, 0)},
        {"resource directory larger than the section",
         u32At(&PeImage::resourceDirectoryEntryOffset, 4, 0x100000)},
        {"resource range that wraps",
         [](PeImage& i) {
             // The directory start of 0xFFFFFF00 plus its size of 0x200 passes 2^32 and would wrap
             // to 0x100. The section is moved to 0xFFFFFE00 with virtual size 0x100, so its end of
             // 0xFFFFFF00 still fits in 32 bits.
             PutU32(i.bytes, i.resourceDirectoryEntryOffset, 0xFFFFFF00u);
             PutU32(i.bytes, i.resourceDirectoryEntryOffset + 4, 0x200);
             PutU32(i.bytes, i.sectionHeaderOffset + 12, 0xFFFFFE00u);
             PutU32(i.bytes, i.sectionHeaderOffset + 8, 0x100);
         }},
        {"section that wraps",
         [](PeImage& i) {
             // The section's virtual address of 0xFFFFF000 plus its size of 0x2000 wraps to
             // 0x1000. The directory at 0xFFFFF800 lies inside the unwrapped range.
             PutU32(i.bytes, i.sectionHeaderOffset + 12, 0xFFFFF000u);
             PutU32(i.bytes, i.sectionHeaderOffset + 8, 0x2000);
             PutU32(i.bytes, i.resourceDirectoryEntryOffset, 0xFFFFF800u);
         }},
        {"no sections", [](PeImage& i) { PutU16(i.bytes, i.ntHeadersOffset + 6, 0); }},
        {"raw data past the end of the file", u32At(&PeImage::sectionHeaderOffset, 20, 0x7FFFFF00),
         Applies::FileOnly},
        {"raw data before the section start in a wrapping way",
         u32At(&PeImage::sectionHeaderOffset, 20, 0xFFFFFFFFu), Applies::FileOnly},
        {"raw size past the end of the file", u32At(&PeImage::sectionHeaderOffset, 16, 0x100000),
         Applies::FileOnly},
        {"virtual size past the end of the image", u32At(&PeImage::sectionHeaderOffset, 8, 0x100000),
         Applies::MappedOnly},
        {"root directory characteristics", u32At(&PeImage::resourceOffset, 0, 1)},
        {"root directory with 65535 entries",
         [](PeImage& i) { PutU16(i.bytes, i.resourceOffset + 14, 0xFFFF); }},
        {"no version type", u32At(&PeImage::resourceOffset, 16, 6)},
        {"named entry before the version type", u32At(&PeImage::resourceOffset, 16, 0x80000010u)},
        {"version type without a subdirectory", u32At(&PeImage::resourceOffset, 20, 24)},
        {"type subdirectory past the range", u32At(&PeImage::resourceOffset, 20, 0xFFFFFFF0u)},
        {"no id 1", u32At(&PeImage::resourceOffset, 24 + 16, 2)},
        {"language directory with two entries",
         [](PeImage& i) { PutU16(i.bytes, i.resourceOffset + 48 + 14, 2); }},
        {"language entry pointing to a directory", u32At(&PeImage::resourceOffset, 48 + 20, 0x80000000u)},
        {"data entry reserved field", u32At(&PeImage::dataEntryOffset, 12, 1)},
        {"data past the section", u32At(&PeImage::dataEntryOffset, 4, 0x10000)},
        {"data size that wraps", u32At(&PeImage::dataEntryOffset, 4, 0xFFFFFFF0u)},
        {"data before the section", u32At(&PeImage::dataEntryOffset, 0, 0x10)},
        {"block shorter than 68 bytes", u32At(&PeImage::dataEntryOffset, 4, 64)},
        {"value length not 52", [](PeImage& i) { PutU16(i.bytes, i.dataOffset + 2, 50); }},
        {"block type not 0", [](PeImage& i) { PutU16(i.bytes, i.dataOffset + 4, 1); }},
        {"no signature", u32At(&PeImage::dataOffset, 40, 0)},
        {"block length beyond the resource without a signature",
         [](PeImage& i) {
             // The block claims 0xFFFF bytes and its record signature is zeroed, so a search
             // bounded by the resource finds nothing, and the claimed length must not carry the
             // search past the resource.
             PutU16(i.bytes, i.dataOffset, 0xFFFF);
             PutU32(i.bytes, i.dataOffset + 40, 0);
         }},
        {"block length that hides the record", [](PeImage& i) { PutU16(i.bytes, i.dataOffset, 80); }},
        {"image cut inside the section", [](PeImage& i) { i.bytes.resize(i.dataOffset + 60); }},
        {"image cut inside the headers", [](PeImage& i) { i.bytes.resize(0x50); }},
    };
}

// Each damage is tried in both image kinds and both layouts, except the damages that belong to the
// other layout.
TEST(ModuleVersion, MalformedImagesAreRejectedWithoutSideEffects) {
    for (bool pe32Plus : {false, true})
        for (bool mapped : {false, true})
            for (const Damage& damage : Damages()) {
                // In mapped layout FileOnly damages are skipped, and in file layout MappedOnly
                // ones.
                if (damage.applies == (mapped ? Applies::FileOnly : Applies::MappedOnly))
                    continue;
                SCOPED_TRACE(testing::Message()
                             << damage.name << " pe32+ " << pe32Plus << " mapped " << mapped);
                // A new image for each damage keeps damages from adding up.
                PeImage image = MakeImage(pe32Plus, mapped);
                damage.apply(image);
                Version v;
                EXPECT_FALSE(Read(image.bytes, mapped ? ImageLayout::Mapped : ImageLayout::File, v));
                EXPECT_TRUE(v.untouched());
            }
}

TEST(ModuleVersion, OverlongBlockLengthIsCutToTheResource) {
    // A block that claims more bytes than the resource has is searched only within the resource.
    PeImage image = MakeImage(true, false);
    // The length is set to the 16-bit maximum, far past the resource's end, while the record stays
    // in place and must still be found.
    PutU16(image.bytes, image.dataOffset, 0xFFFF);
    Version v;
    EXPECT_TRUE(Read(image.bytes, ImageLayout::File, v));
    EXPECT_EQ(v.major, 4);
}

// The locator is not tied to version resources: type 10 with id 101 returns exactly the five
// payload bytes.
TEST(ModuleVersion, LocatorTakesOtherTypesAndIds) {
    PeImageOptions options;
    options.resourceType = 10;
    options.resourceId = 101;
    options.resourceData = {1, 2, 3, 4, 5};
    const PeImage image = BuildPeImage(options);
    ExactBytes bytes(image.bytes);
    std::span<const uint8_t> found;
    ASSERT_TRUE(LocateVersionResource(bytes.span(), ImageLayout::File, 10, 101, found));
    EXPECT_EQ(std::vector<uint8_t>(found.begin(), found.end()), options.resourceData);
    // 101 + 0x10000 shares its low 16 bits with 101 and still does not match, so ids are compared
    // on their full value.
    EXPECT_FALSE(LocateVersionResource(bytes.span(), ImageLayout::File, 10, 101 + 0x10000, found));
    EXPECT_FALSE(LocateVersionResource(bytes.span(), ImageLayout::File, 10, 102, found));
}

} // namespace
} // namespace ozm::transport
