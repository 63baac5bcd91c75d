/*
 * Checks the version-resource parser against blocks built in memory by
 * BuildVersionBlockWithStrings, then the about-box lines made from a parsed record, then reading
 * whole files. The numeric fixed part wins over the FileVersion string, and version strings come
 * back with commas turned into dots and blanks removed. Damaged, cut or mis-keyed blocks fill
 * nothing. The about lines are checked case by case from a table. The program's own block and, on
 * Windows, a generated library file go through ReadVersionBlock, and the expected texts for the
 * program's own block come from the version data built into the test program.
 */
#include "core/shell_text.h"
#include "core/version_block.h"

#include <gtest/gtest.h>

#include "pe_image_builder.h"

#include <filesystem>
#include <fstream>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using ozm::gui::VersionBlock;
using ozm::tools::VersionString;

// ParseVersionBlock's return value is ignored; a block it rejects leaves the default-constructed,
// empty record, and that is what the tests compare against.
VersionBlock parse(const std::vector<uint8_t>& block) {
    VersionBlock record;
    ozm::gui::ParseVersionBlock(block, record);
    return record;
}

TEST(VersionBlock, StringsAndFixedVersions) {
    // The numbers 4, 5, 6, 7 go into the fixed part; each becomes one 16-bit field of the 64-bit
    // versions, most significant first, giving 0x0004000500060007.
    const VersionBlock r = parse(ozm::tools::BuildVersionBlockWithStrings(
        4, 5, 6, 7,
        {{u"Comments", u"A comment"},
         {u"CompanyName", u"Tarmic"},
         {u"FileDescription", u"OZM basic"},
         {u"FileVersion", u"9, 9, 9, 9"}, // the fixed part gave it already
         {u"InternalName", u"OzmBasic"},
         {u"LegalCopyright", u"Copyright (C) Tarmic"},
         {u"OriginalFilename", u"OzmBasic.exe"},
         {u"ProductName", u"OZM basic"},
         {u"ProductVersion", u"1, 0, 2, 3"},
         {u"SpecialBuild", u"test"}}));
    EXPECT_EQ(r.Comments, L"A comment");
    EXPECT_EQ(r.CompanyName, L"Tarmic");
    EXPECT_EQ(r.FileDescription, L"OZM basic");
    // Taken from the fixed part, not from the "9, 9, 9, 9" string.
    EXPECT_EQ(r.FileVersion, L"4.5.6.7");
    EXPECT_EQ(r.InternalName, L"OzmBasic");
    EXPECT_EQ(r.LegalCopyright, L"Copyright (C) Tarmic");
    EXPECT_EQ(r.OriginalFilename, L"OzmBasic.exe");
    EXPECT_EQ(r.ProductName, L"OZM basic");
    EXPECT_EQ(r.ProductVersion, L"1.0.2.3"); // blanks removed, commas to dots
    EXPECT_EQ(r.SpecialBuild, L"test");
    EXPECT_EQ(r.fileVersion, 0x0004000500060007ull);
    // The numeric product version also comes from the fixed part, so it differs from the
    // ProductVersion string checked above.
    EXPECT_EQ(r.productVersion, 0x0004000500060007ull);
}

TEST(VersionBlock, FileVersionStringOnlyWithoutTheFixedPart) {
    std::vector<uint8_t> block =
        ozm::tools::BuildVersionBlockWithStrings(4, 5, 6, 7, {{u"FileVersion", u"3, 2, 1, 0"}});
    block[40] = 0; // the fixed record's signature
    const VersionBlock r = parse(block);
    // With the fixed part unusable, the FileVersion string is used instead, reformatted the same
    // way.
    EXPECT_EQ(r.FileVersion, L"3.2.1.0");
    EXPECT_EQ(r.ProductVersion, L"");
    // The numeric version stays zero when there is no fixed part.
    EXPECT_EQ(r.fileVersion, 0u);
}

TEST(VersionBlock, WrongKeyOrDamagedBlockFillsNothing) {
    std::vector<uint8_t> block =
        ozm::tools::BuildVersionBlockWithStrings(1, 2, 3, 4, {{u"InternalName", u"OzmBasic"}});
    std::vector<uint8_t> wrongKey = block;
    // Byte 6 starts the block's UTF-16 key, after its length, value-length and type words;
    // changing it leaves every field empty.
    wrongKey[6] = 'W';
    EXPECT_EQ(parse(wrongKey).FileVersion, L"");
    EXPECT_EQ(parse(wrongKey).InternalName, L"");
    // Cut anywhere: never a read beyond the block.
    for (size_t n = 0; n < block.size(); ++n)
        parse(std::vector<uint8_t>(block.begin(), block.begin() + n));
    // A string longer than its slot is cut to 511 characters.
    const VersionBlock r = parse(
        ozm::tools::BuildVersionBlockWithStrings(1, 2, 3, 4, {{u"Comments", std::u16string(600, u'c')}}));
    // 600 characters go in and kVersionStringMax come out.
    EXPECT_EQ(r.Comments.size(), ozm::gui::kVersionStringMax);
}

TEST(AboutBox, LinesFromTheBlock) {
    struct Case {
        const char* name;
        std::vector<VersionString> strings;
        const char* lines[3];
    };
    const Case cases[] = {
        {"special build and company",
         {{u"InternalName", u"OzmBasic"},
          {u"SpecialBuild", u"beta"},
          {u"CompanyName", u"Tarmic"},
          {u"LegalCopyright", u"(C) Tarmic"},
          {u"Comments", u"Scripts"}},
         {"OzmBasic Version 1.2.3.4 (beta)", "Tarmic\r\n(C) Tarmic", "Scripts"}},
        {"neither",
         {{u"InternalName", u"OzmBasic"}, {u"LegalCopyright", u"(C) Tarmic"}},
         {"OzmBasic Version 1.2.3.4", "(C) Tarmic", ""}},
    };
    for (const Case& c : cases) {
        const ozm::gui::AboutLines lines = ozm::gui::MakeAboutLines(ozm::gui::AboutRecord(
            true, parse(ozm::tools::BuildVersionBlockWithStrings(1, 2, 3, 4, c.strings))));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(lines.lines[i], c.lines[i]) << c.name << " line " << i + 1;
    }
    // A file without a version block: the lines stay empty, so the dialog keeps its template texts.
    const ozm::gui::AboutLines empty = ozm::gui::MakeAboutLines(ozm::gui::AboutRecord(false, VersionBlock{}));
    for (const std::string& line : empty.lines)
        EXPECT_EQ(line, "");
}

// The program's own block: on Windows the VERSIONINFO of the test program's file, elsewhere the block the
// build embedded.
TEST(VersionBlock, ProgramsOwnBlock) {
    VersionBlock r;
    // An empty path reads the program's own file or embedded block; the expected strings are those
    // the test program's build put there.
    ASSERT_TRUE(ozm::gui::ReadVersionBlock(L"", "OzmBasicTest", r));
    EXPECT_EQ(r.InternalName, L"OzmBasicTest");
    EXPECT_EQ(r.FileVersion, L"2.5.0.1");
    EXPECT_EQ(r.ProductVersion, L"2.5.0.1");
    // The shells' about box reads it the same way.
    const ozm::gui::AboutLines lines =
        ozm::gui::MakeAboutLines(ozm::gui::ProgramVersionRecord("OzmBasicTest"));
    EXPECT_EQ(lines.lines[0], "OzmBasicTest Version 2.5.0.1");
    EXPECT_EQ(lines.lines[1], "Tarmic\r\nCopyright (C) Tarmic");
    EXPECT_EQ(lines.lines[2], "Own block");
}

#ifdef _WIN32
// A named file through the system's version functions; a file without version information fails.
TEST(VersionBlock, NamedFile) {
    ozm::tools::PeImageOptions options;
    options.resourceData = ozm::tools::BuildVersionBlockWithStrings(
        1, 2, 3, 4, {{u"InternalName", u"Named"}, {u"ProductVersion", u"1, 2"}});
    const auto image = ozm::tools::BuildPeImage(options).bytes;
    const std::filesystem::path file = std::filesystem::temp_directory_path() / L"ozm_version_block_test.dll";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    VersionBlock r;
    EXPECT_TRUE(ozm::gui::ReadVersionBlock(file.wstring(), {}, r));
    EXPECT_EQ(r.InternalName, L"Named");
    EXPECT_EQ(r.FileVersion, L"1.2.3.4");
    // A two-part string stays two parts once its commas become dots.
    EXPECT_EQ(r.ProductVersion, L"1.2");
    std::filesystem::remove(file);
    // Once the file is removed, the same call returns false.
    EXPECT_FALSE(ozm::gui::ReadVersionBlock(file.wstring(), {}, r));
}
#endif

} // namespace
