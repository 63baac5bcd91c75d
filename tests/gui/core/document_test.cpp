/*
 * Checks the script document against hand-built and saved archive bytes. It covers exact
 * serialization, refusal of malformed or oversized files along with the message the user sees,
 * relative picture records, and save–open–save round trips that must give identical bytes. It also
 * covers loop and format-change editing rules, the modified flag, and undoing edits that an
 * attached view refuses. Each test uses a fixture whose document is wired to a fake picture
 * decoder, a notifier that records messages and a recording view, all under a temporary folder.
 * Small byte helpers build archives by hand so that files can be compared byte for byte.
 */
#include "core/archive.h"
#include "core/bitmap_file.h"
#include "core/paths.h"
#include "core/script_document.h"
#include "recorders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace gui_test;
using namespace ozm::gui;

namespace {

// Takes ints so a table can mix small numbers and hex; each value is cut to its low eight bits, so
// -1 would become 0xFF.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<uint8_t> v;
    for (int x : values)
        v.push_back(static_cast<uint8_t>(x));
    return v;
}
void append(std::vector<uint8_t>& v, const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
}
// Writes little-endian through an unsigned cast, so negatives keep their two's-complement bits:
// 500 becomes F4 01 00 00 and INT32_MIN becomes 00 00 00 80.
void appendI32(std::vector<uint8_t>& v, int32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
}
// No pictures, one Sleep of 500 ms, then the given trailer bytes.
std::vector<uint8_t> sleepScript(const std::vector<uint8_t>& trailer) {
    // Laid out the way the tests below read it: a 32-bit picture count of 0, a 16-bit entry count
    // of 1, the 0xFFFF tag that introduces a new class, schema 1 and a 9-byte class name.
    std::vector<uint8_t> v = bytesOf({0, 0, 0, 0, 1, 0, 0xFF, 0xFF, 1, 0, 9, 0});
    append(v, "CD3kSleep");
    appendI32(v, 500);
    // The trailer is whatever follows the command list, so callers can test every trailer form on
    // the same body.
    v.insert(v.end(), trailer.begin(), trailer.end());
    return v;
}

// The notifier, decoder and view are declared before doc, which keeps pointers to them, so they
// are built before it and destroyed after it; dir is destroyed last, after everything that uses
// its files.
class DocumentTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeDecoder decoder;
    NotifierRecorder notifier;
    ViewRecorder view;
    COzm3BasicDoc doc{&notifier, &decoder};

    // Every test therefore sees document edits mirrored in view.rows and view.pictures.
    void SetUp() override { doc.AddView(&view); }
    // Writes a one-byte file so the path exists, and registers a solid white w by h picture for
    // that exact path with the fake decoder, which is keyed by path.
    std::string picture(const std::string& name, int32_t w = 4, int32_t h = 4) {
        const std::string path = dir.file(name);
        writeFile(path, {1});
        decoder.pictures[path] = solid(w, h, 255, 255, 255);
        return path;
    }
    // Opens bytes as a script file; the text the user saw, or empty.
    std::string open(const std::vector<uint8_t>& bytes) {
        // Every call overwrites the same in.vas, so cases run in a loop reuse one file and one
        // document.
        const std::string path = dir.file("in.vas");
        writeFile(path, bytes);
        // Cleared first so the returned text comes only from this open; "?" tells a failure that
        // posted no message apart from a success.
        notifier.messages.clear();
        if (doc.OnOpenDocument(path))
            return {};
        return notifier.messages.empty() ? "?" : notifier.messages.back().text;
    }
};

} // namespace

// The first serialization is a single Sleep followed by the trailer: version 1 and DMD id 1, the
// type of a document nobody changed.
TEST_F(DocumentTest, GoldenBytesOfTheArchive) {
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kSleep>(500), 0, nullptr));
    EXPECT_EQ(doc.Serialize(dir.file("s.vas")), sleepScript(bytesOf({1, 0, 0, 0, 1, 0, 0, 0})));

    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kSleep>(7), -1, nullptr));
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kClear>(3, 5), -1, nullptr));
    const std::vector<uint8_t> bytes = doc.Serialize(dir.file("s.vas"));
    std::vector<uint8_t> expect = bytesOf({0, 0, 0, 0, 3, 0, 0xFF, 0xFF, 1, 0, 9, 0});
    append(expect, "CD3kSleep");
    appendI32(expect, 500);
    // The second Sleep reuses the class already written, so it carries only the tag 0x8001 (bytes
    // 01 80) and its value instead of the name again.
    expect.insert(expect.end(), {0x01, 0x80});
    appendI32(expect, 7);
    // A new class, so 0xFFFF again, this time with schema 0 where Sleep had schema 1.
    expect.insert(expect.end(), {0xFF, 0xFF, 0, 0, 9, 0});
    append(expect, "CD3kClear");
    appendI32(expect, 3);
    appendI32(expect, 5);
    // The trailer again: version 1, DMD id 1.
    appendI32(expect, 1);
    appendI32(expect, 1);
    EXPECT_EQ(bytes, expect);

    // A class met after four numbers were given out is referred to as 0x8004.
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kClear>(1, 1), -1, nullptr));
    const std::vector<uint8_t> more = doc.Serialize(dir.file("s.vas"));
    // Class and object entries share one numbering: Sleep class 1, the two Sleep objects 2 and 3,
    // Clear class 4. The new entry's tag therefore starts where the old trailer began, eight bytes
    // before the old end.
    EXPECT_EQ(more[expect.size() - 8], 0x04);
    EXPECT_EQ(more[expect.size() - 7], 0x80);
}

// A missing, one-byte, three-byte or version-0 trailer still opens with DMD id 1, and extra bytes
// after a whole id are ignored. A cut-off id gets the format message, and an unknown version or id
// gets the failed-open message.
TEST_F(DocumentTest, TrailerAndFormatErrors) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string text; // empty: opens
        int32_t dmd;
    } cases[] = {
        {"no trailer", sleepScript({}), "", 1},
        {"1 byte of version", sleepScript(bytesOf({1})), "", 1},
        {"3 bytes of version", sleepScript(bytesOf({1, 0, 0})), "", 1},
        {"version 0 and more bytes", sleepScript(bytesOf({0, 0, 0, 0, 9, 9})), "", 1},
        {"1080p, bytes after the id", sleepScript(bytesOf({1, 0, 0, 0, 3, 0, 0, 0, 7})), "", 3},
        {"truncated DMD id", sleepScript(bytesOf({1, 0, 0, 0, 3, 0})), COzm3BasicDoc::kTextUnexpectedFormat,
         0},
        {"version 2", sleepScript(bytesOf({2, 0, 0, 0, 1, 0, 0, 0})), COzm3BasicDoc::kTextFailedOpen, 0},
        {"DMD id 4", sleepScript(bytesOf({1, 0, 0, 0, 4, 0, 0, 0})), COzm3BasicDoc::kTextFailedOpen, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open(c.bytes), c.text) << c.what;
        if (c.text.empty()) {
            // Checked only for files that opened; the next case reopens into the same doc.
            EXPECT_EQ(doc.GetDmdType()->Id().value, c.dmd) << c.what;
        }
    }
}

TEST_F(DocumentTest, UnknownClassesSchemasAndReferencesAreRefused) {
    // Builds one new-class entry with the given name and schema, storing the name length in 16
    // bits after the schema.
    auto script = [](const std::string& name, int schema, std::vector<uint8_t> payload) {
        std::vector<uint8_t> v =
            bytesOf({0, 0, 0, 0, 1, 0, 0xFF, 0xFF, schema, 0, static_cast<int>(name.size()), 0});
        append(v, name);
        v.insert(v.end(), payload.begin(), payload.end());
        return v;
    };
    EXPECT_EQ(open(script("CD3kWait", 0, {})), COzm3BasicDoc::kTextUnexpectedFormat);
    // A known class name with schema 0 and a four-byte payload is still refused.
    EXPECT_EQ(open(script("CD3kLoop", 0, bytesOf({0, 0, 0, 0}))), COzm3BasicDoc::kTextUnexpectedFormat);
    // Tag 0x0000 where the single entry should be.
    EXPECT_EQ(open(bytesOf({0, 0, 0, 0, 1, 0, 0, 0})),
              COzm3BasicDoc::kTextUnexpectedFormat); // null reference
    // Two entries, the second a reference to object 2 (the first Sleep) instead of a new object.
    std::vector<uint8_t> back = bytesOf({0, 0, 0, 0, 2, 0, 0xFF, 0xFF, 1, 0, 9, 0});
    append(back, "CD3kSleep");
    appendI32(back, 5);
    // Tag 0x0002 points back at the Sleep object already read; a second reference to the same
    // object is refused rather than shared.
    back.insert(back.end(), {0x02, 0x00});
    EXPECT_EQ(open(back), COzm3BasicDoc::kTextUnexpectedFormat);
    // A class number that was never given out.
    std::vector<uint8_t> unknown = bytesOf({0, 0, 0, 0, 1, 0, 0x05, 0x80, 1, 0, 0, 0});
    EXPECT_EQ(open(unknown), COzm3BasicDoc::kTextUnexpectedFormat);
}

// Each file stays under 100 bytes but declares a size far beyond it, so the declared size can
// never be met by the data; every one must end in the format message.
TEST_F(DocumentTest, HostileCountsFailCleanly) {
    // A picture count of 0x7FFFFFFF.
    std::vector<uint8_t> pictures = bytesOf({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0});
    // The 16-bit count 0xFFFF escapes to a 32-bit count, whose 0xFFFFFFFF escapes to a 64-bit one;
    // the two halves 0 and 0x100 give 0x100 << 32 = 2^40.
    std::vector<uint8_t> commands = bytesOf({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    appendI32(commands, 0);
    appendI32(commands, 0x100); // 2^40 entries
    // One picture with flag 0, then a string length escaped three times (one 0xFF byte, 0xFFFF,
    // 0xFFFFFFFF) into the same 64-bit 2^40.
    std::vector<uint8_t> string = bytesOf({1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    appendI32(string, 0);
    appendI32(string, 0x100); // a path of 2^40 bytes
    // After the first 0xFF, the 16-bit 0xFFFE marks a UTF-16 string; its length, after the 8- and
    // 16-bit escapes, is 0x7FFFFFFF units.
    std::vector<uint8_t> wide = bytesOf({1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF});
    appendI32(wide, 0x7FFFFFFF);
    // A picture count of -1.
    std::vector<uint8_t> negative = bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
    for (const auto& bytes : {pictures, commands, string, wide, negative}) {
        ASSERT_LT(bytes.size(), 100u);
        EXPECT_EQ(open(bytes), COzm3BasicDoc::kTextUnexpectedFormat);
    }
}

TEST_F(DocumentTest, RelativeRecordLimits) {
    // One picture with flag 1, a 32-bit length n, the text, and a 16-bit command count of 0.
    auto record = [](int32_t n, const std::string& text) {
        std::vector<uint8_t> v = bytesOf({1, 0, 0, 0, 1, 0, 0, 0});
        appendI32(v, n);
        append(v, text);
        v.insert(v.end(), {0, 0});
        return v;
    };
    // A declared length of 260 is refused even though 260 bytes really follow.
    EXPECT_EQ(open(record(260, std::string(260, 'a'))), COzm3BasicDoc::kTextUnexpectedFormat);
    EXPECT_EQ(open(record(-1, "")), COzm3BasicDoc::kTextUnexpectedFormat);
    // 250 characters that, joined with the script's folder, exceed 259.
    EXPECT_EQ(open(record(250, ".\\" + std::string(248, 'a'))), COzm3BasicDoc::kTextUnexpectedFormat);
    // The record resolves against the script's folder, giving a.png beside in.vas.
    EXPECT_EQ(open(record(7, ".\\a.png")), "");
    ASSERT_EQ(doc.Pictures().size(), 1u);
    EXPECT_EQ(doc.Pictures()[0]->GetPath(), dir.file("a.png"));
}

// A picture path with a "\" in a name survives saving and opening again (found by the script file fuzzer).
TEST_F(DocumentTest, BackslashInAPictureNameSurvivesTheRoundTrip) {
    // One picture with flag 0 and a string whose one-byte length 3 covers "/a\", followed by a
    // zero command count.
    ASSERT_EQ(open(bytesOf({1, 0, 0, 0, 0, 0, 0, 0, 3, '/', 'a', '\\', 0, 0})), "");
    ASSERT_EQ(doc.Pictures().size(), 1u);
    // The backslash stays a character of the name and is not turned into a separator.
    EXPECT_EQ(doc.Pictures()[0]->GetPath(), "/a\\");
    const std::string path = dir.file("script.vas");
    ASSERT_TRUE(doc.OnSaveDocument(path));
    const std::vector<uint8_t> first = readFile(path);
    COzm3BasicDoc again(&notifier, &decoder);
    ASSERT_TRUE(again.OnOpenDocument(path));
    ASSERT_EQ(again.Pictures().size(), 1u);
    EXPECT_EQ(again.Pictures()[0]->GetPath(), "/a\\");
    ASSERT_TRUE(again.OnSaveDocument(path));
    // The reopened document saves to exactly the bytes of the first save.
    EXPECT_EQ(readFile(path), first);
    // A picture beside the script with a "\" in its name is stored whole as well.
    const std::string odd = picture("x\\y.png");
    // Gets index 1 because "/a\" already holds index 0.
    ASSERT_EQ(doc.AddPicture(odd), 1);
    ASSERT_TRUE(doc.OnSaveDocument(path));
    COzm3BasicDoc third(&notifier, &decoder);
    ASSERT_TRUE(third.OnOpenDocument(path));
    ASSERT_EQ(third.Pictures().size(), 2u);
    EXPECT_EQ(third.Pictures()[1]->GetPath(), odd);
}

// A script that opens saves into a file that opens again with the same pictures and saves to the same bytes
// (found by the script file fuzzer): the stored relative record is bounded by UTF-16 units, not bytes, and a
// record that would not join back to the very path the picture was opened from is not stored.
TEST_F(DocumentTest, EveryPicturePathThatOpensSavesIntoAFileThatReopens) {
    // Each character is one UTF-16 unit but three bytes. The record ".\" + 60 + "\" + 60 + ".png"
    // is 2+60+1+60+4 = 127 units, but 2+180+1+180+4 = 367 bytes.
    std::string sun; // U+65E5: one UTF-16 unit, three bytes
    for (int i = 0; i < 60; ++i)
        sun += "\xE6\x97\xA5";
    // sub/link leads to other/, so sub/link/../b.bmp is the b.bmp beside the script, not sub/b.bmp.
    writeFile(dir.file("b.bmp"), {1});
    writeFile(dir.file("sub/b.bmp"), {2});
    std::filesystem::create_directories(dir.file("other"));
    // With the link, sub/link/.. is other's parent, the script's folder, so a lexical collapse to
    // sub/b.bmp would name a different file.
    std::filesystem::create_directory_symlink(dir.file("other"), dir.file("sub/link"));
    // relativeFlag is what the saved file must hold right after the picture count: 1 for a
    // relative record, 0 for the absolute path.
    const struct {
        const char* what;
        std::string path;
        int32_t relativeFlag;
    } cases[] = {
        {"a relative record of 127 units and 367 bytes", dir.file(sun + "/" + sun + ".png"), 1},
        {"a path too long to load whose record fits", dir.file(std::string(kMaxPathUnits - 2, 'a')), 0},
        {"a \"..\" after a symbolic link", dir.file("sub/link/../b.bmp"), 0},
        {"a path that begins with two separators", "//x.bmp", 0},
        {"a \".\" in the path", dir.file("sub/./b.bmp"), 0},
    };
    const std::string script = dir.file("script.vas");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes count 1, flag 0 and the absolute path, then a zero command count and no trailer.
        ArchiveWriter ar;
        ar.writeI32(1);
        ar.writeI32(0);
        ar.writeString(c.path);
        ar.writeCount(0);
        writeFile(script, ar.bytes());
        COzm3BasicDoc first(&notifier, &decoder);
        ASSERT_TRUE(first.OnOpenDocument(script));
        ASSERT_TRUE(first.OnSaveDocument(script));
        const std::vector<uint8_t> saved = readFile(script);
        ASSERT_GE(saved.size(), 8u);
        // Byte 4 is the low byte of the first picture's flag, right after the 32-bit count.
        EXPECT_EQ(saved[4], c.relativeFlag);
        COzm3BasicDoc again(&notifier, &decoder);
        ASSERT_TRUE(again.OnOpenDocument(script));
        ASSERT_EQ(again.Pictures().size(), 1u);
        // The reopened picture must carry the exact string it was first opened from, not a
        // normalized form of it.
        EXPECT_EQ(again.Pictures()[0]->GetPath(), c.path);
        ASSERT_TRUE(again.OnSaveDocument(script));
        EXPECT_EQ(readFile(script), saved);
    }
}

TEST_F(DocumentTest, SaveOpenSaveIsByteIdentical) {
    const std::string p0 = picture("p0.png");
    const std::string p1 = picture("sub/p1.png");
    ASSERT_EQ(doc.AddPicture(p0), 0);
    ASSERT_EQ(doc.AddPicture(p1), 1);
    // A path already present returns its existing index and adds nothing.
    ASSERT_EQ(doc.AddPicture(p0), 0); // the same path is not added again
    doc.ChangeDmdType(3, true, true);
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kReset>(4, 0), -1, nullptr));
    ASSERT_TRUE(
        doc.InsertCommand(std::make_unique<CD3kLoad>(0, 1079, 0, "p0", doc.GetDmdType()), -1, nullptr));
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kLoop>(true, 2), -1, nullptr));
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kClear>(3, 5), -1, nullptr));
    ASSERT_TRUE(
        doc.InsertCommand(std::make_unique<CD3kLoad>(0, 539, 1, "p1", doc.GetDmdType()), -1, nullptr));
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kLoop>(false, 0), -1, nullptr));
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kSleep>(10), -1, nullptr));
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kFloat>(), -1, nullptr));
    // The breakpoint is set before saving, but the reopened commands check it is not stored.
    doc.ToggleBreakpoint(1);
    const std::string path = dir.file("script.vas");
    ASSERT_TRUE(doc.OnSaveDocument(path));
    EXPECT_FALSE(doc.IsModified());
    const std::vector<uint8_t> first = readFile(path);
    // The pictures are stored relative to the script.
    std::vector<uint8_t> rec = bytesOf({2, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0});
    append(rec, ".\\p0.png");
    EXPECT_TRUE(std::equal(rec.begin(), rec.end(), first.begin()));

    COzm3BasicDoc again(&notifier, &decoder);
    ASSERT_TRUE(again.OnOpenDocument(path));
    EXPECT_FALSE(again.IsModified());
    EXPECT_EQ(again.GetDmdType()->Id().value, 3);
    ASSERT_EQ(again.CommandCount(), doc.CommandCount());
    for (int32_t i = 0; i < doc.CommandCount(); ++i) {
        int32_t a1 = 0, b1 = 0, a2 = 0, b2 = 0;
        EXPECT_EQ(again.Command(i)->Kind(), doc.Command(i)->Kind()) << i;
        EXPECT_EQ(again.Command(i)->GetParameters(&a1, &b1), doc.Command(i)->GetParameters(&a2, &b2)) << i;
        EXPECT_EQ(a1, a2) << i;
        EXPECT_EQ(b1, b2) << i;
        // Load commands still have their kind and parameters compared, but not their text.
        if (doc.Command(i)->Kind() != CommandKind::Load) {
            EXPECT_EQ(again.Command(i)->GetParameterText(), doc.Command(i)->GetParameterText()) << i;
        }
        EXPECT_FALSE(again.Command(i)->IsBreakpoint()) << i;
    }
    // The record for sub/p1.png resolves back to the same absolute path.
    EXPECT_EQ(again.Pictures()[1]->GetPath(), p1);
    const std::string path2 = dir.file("script2.vas");
    ASSERT_TRUE(again.OnSaveDocument(path2));
    // A second save of the reopened document matches the first save byte for byte.
    EXPECT_EQ(readFile(path2), first);
}

TEST_F(DocumentTest, InvalidCommandsDisappearAndInvalidPicturesKeepTheirPlace) {
    const std::string p0 = picture("set/a.png");
    ASSERT_EQ(doc.AddPicture(p0), 0);
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kLoad>(0, 10, 0, "a", doc.GetDmdType()), -1, nullptr));
    // Picture index 5 does not exist in this document.
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kLoad>(0, 10, 5, "x", doc.GetDmdType()), -1, nullptr));
    // Built against type 3 while the document keeps its default type, with rows set beyond what
    // the document's format allows.
    auto rows = std::make_unique<CD3kLoad>(0, 10, 0, "a", CDmdType::FromId({3}));
    ASSERT_TRUE(rows->SetRows(0, 1000)); // beyond XGA's 768 rows
    ASSERT_TRUE(doc.InsertCommand(std::move(rows), -1, nullptr));
    const std::string path = dir.file("s.vas");
    ASSERT_TRUE(doc.OnSaveDocument(path));
    // The picture goes away after saving; a second one of the same short name is missing too.
    COzm3BasicDoc again(&notifier, &decoder);
    ASSERT_TRUE(again.OnOpenDocument(path));
    // Only the first Load survives reopening, and dropping the others does not mark the document
    // modified.
    EXPECT_EQ(again.CommandCount(), 1);
    EXPECT_FALSE(again.IsModified());
    // The decoder still knows the picture, so its display name is the plain short name.
    EXPECT_EQ(again.Pictures()[0]->GetDisplayName(), ShortName(p0));

    // With no decodable pictures, both records below load as invalid.
    decoder.pictures.clear();
    COzm3BasicDoc twice(&notifier, &decoder);
    std::vector<uint8_t> two = bytesOf({2, 0, 0, 0});
    // Both records resolve to set/a.png, the second through other\..; each is a flag of 1, a
    // 32-bit length and the text.
    for (const char* rel : {".\\set\\a.png", ".\\other\\..\\set\\a.png"}) {
        appendI32(two, 1);
        appendI32(two, static_cast<int32_t>(std::string(rel).size()));
        append(two, rel);
    }
    // A 16-bit command count of zero and no trailer.
    two.insert(two.end(), {0, 0});
    writeFile(dir.file("two.vas"), two);
    ASSERT_TRUE(twice.OnOpenDocument(dir.file("two.vas")));
    EXPECT_EQ(twice.Pictures()[0]->GetDisplayName(), ShortName(p0) + " (invalid)");
    // Invalid pictures keep their index; a repeated short name gets a running number in its
    // suffix.
    EXPECT_EQ(twice.Pictures()[1]->GetDisplayName(), ShortName(p0) + " (invalid, 2)");
}

TEST_F(DocumentTest, LoopMovesAndDeletes) {
    // 0 Loop start, 1 Clear, 2 Loop end, 3 Sleep
    doc.InsertCommand(std::make_unique<CD3kLoop>(true, 2), -1, nullptr);
    doc.InsertCommand(std::make_unique<CD3kClear>(), -1, nullptr);
    doc.InsertCommand(std::make_unique<CD3kLoop>(false, 0), -1, nullptr);
    doc.InsertCommand(std::make_unique<CD3kSleep>(1), -1, nullptr);
    // Moves that would put a loop's end before its start are refused.
    EXPECT_FALSE(doc.MoveCommand(2, 0, nullptr)); // the end above its start
    EXPECT_FALSE(doc.MoveCommand(0, 3, nullptr)); // the start below its end
    // Order is now start, end, Clear, Sleep.
    ASSERT_TRUE(doc.MoveCommand(2, 1, nullptr));  // end before the Clear: allowed
    EXPECT_EQ(doc.Command(1)->Kind(), CommandKind::Loop);
    // Target 4 is past the last row, so the end lands at index 3: start, Clear, Sleep, end.
    ASSERT_TRUE(doc.MoveCommand(1, 4, nullptr)); // and down past other commands
    EXPECT_EQ(doc.Command(3)->Kind(), CommandKind::Loop);
    EXPECT_EQ(view.rows[3], "end");
    // Deleting the start takes its end with it, in the document and in the view.
    view.log.clear();
    // Returns true and removes both rows, leaving Clear and Sleep.
    EXPECT_TRUE(doc.DeleteCommand(0));
    EXPECT_EQ(doc.CommandCount(), 2);
    EXPECT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(doc.Command(0)->Kind(), CommandKind::Clear);
}

// A Reset's value has no lower bound: a script that holds negative ones opens with them, and a format change
// that splits a pair reset computes its blocks without shifting the negative value.
TEST_F(DocumentTest, NegativeResetValuesAreKeptAndSplitByMultiplication) {
    // No pictures, three entries, and a new class CD3kReset with schema 0; later entries reuse it
    // with tag 0x8001.
    std::vector<uint8_t> file = bytesOf({0, 0, 0, 0, 3, 0, 0xFF, 0xFF, 0, 0, 9, 0});
    append(file, "CD3kReset");
    const std::pair<int32_t, int32_t> resets[] = {{1, -3}, {0, -1}, {1, INT32_MIN}}; // mode, value
    for (size_t i = 0; i < std::size(resets); ++i) {
        if (i > 0)
            file.insert(file.end(), {0x01, 0x80});
        appendI32(file, resets[i].first);
        appendI32(file, resets[i].second);
    }
    // Trailer version 1 and DMD id 1.
    appendI32(file, 1);
    appendI32(file, 1);
    ASSERT_EQ(open(file), "");
    ASSERT_EQ(doc.CommandCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        int32_t mode = 0, value = 0;
        doc.Command(i)->GetParameters(&mode, &value);
        EXPECT_EQ(std::make_pair(mode, value), resets[i]) << i;
    }
    // Each pair reset of value v becomes two single resets 2v and 2v+1. So {1, -3} splits into -6
    // and -5, {0, -1} is already single, and 2 × INT32_MIN would leave the 32-bit range.
    doc.ChangeDmdType(2, true, true); // SXGA+: no pair resets
    std::vector<std::pair<int32_t, int32_t>> after;
    for (int32_t i = 0; i < doc.CommandCount(); ++i) {
        int32_t mode = 0, value = 0;
        doc.Command(i)->GetParameters(&mode, &value);
        after.emplace_back(mode, value);
    }
    // Blocks that single resets cannot name (below the 32-bit range) leave that Reset as it is.
    EXPECT_EQ(after, (std::vector<std::pair<int32_t, int32_t>>{{0, -6}, {0, -5}, {0, -1}, {1, INT32_MIN}}));
}

TEST_F(DocumentTest, FormatChangeSplitsResetsAndDropsClippedLoads) {
    doc.InsertCommand(std::make_unique<CD3kReset>(1, 3), -1, nullptr);
    // Pair reset 3 becomes single resets 6 and 7, in place and in the view.
    doc.ChangeDmdType(2, true, true);
    ASSERT_EQ(doc.CommandCount(), 2);
    EXPECT_EQ(doc.Command(0)->GetParameterText(), "6");
    EXPECT_EQ(doc.Command(1)->GetParameterText(), "7");
    EXPECT_EQ(view.rows, (std::vector<std::string>{"6", "7"}));

    COzm3BasicDoc xga(&notifier, &decoder);
    xga.InsertCommand(std::make_unique<CD3kLoad>(720, 767, 0, "a", xga.GetDmdType()), -1, nullptr);
    xga.InsertCommand(std::make_unique<CD3kLoad>(0, 47, 0, "a", xga.GetDmdType()), -1, nullptr);
    // Cleared first so the assertion below shows that the format change itself set the flag.
    xga.SetModifiedFlag(false);
    xga.ChangeDmdType(3, true, true);
    ASSERT_EQ(xga.CommandCount(), 1);
    // The load at 720-767 is dropped; the one at 0-47 is kept with rows 0-71.
    EXPECT_EQ(xga.Command(0)->GetParameterText(), "0-71, a");
    EXPECT_TRUE(xga.IsModified());
}

TEST_F(DocumentTest, ModifiedFlagFollowsEverySavedEdit) {
    const std::string p0 = picture("m0.png");
    const std::string p1 = picture("m1.png");
    struct Step {
        const char* what;
        std::function<void()> edit;
        bool modifies;
    } steps[] = {
        {"insert", [&] { doc.InsertCommand(std::make_unique<CD3kClear>(), -1, nullptr); }, true},
        {"insert 2", [&] { doc.InsertCommand(std::make_unique<CD3kSleep>(5), -1, nullptr); }, true},
        {"replace", [&] { doc.ReplaceCommand(0, std::make_unique<CD3kClear>(2, 2)); }, true},
        {"move", [&] { doc.MoveCommand(1, 0, nullptr); }, true},
        {"breakpoint", [&] { doc.ToggleBreakpoint(0); }, false},
        {"add picture", [&] { doc.AddPicture(p0); }, true},
        {"add picture 2", [&] { doc.AddPicture(p1); }, true},
        {"remove unused picture", [&] { doc.RemovePicture(1); }, true},
        {"change DMD type", [&] { doc.ChangeDmdType(7, false, true); }, true},
        {"delete", [&] { doc.DeleteCommand(0); }, true},
    };
    for (const Step& s : steps) {
        // Cleared before every step so each step is judged on its own.
        doc.SetModifiedFlag(false);
        s.edit();
        EXPECT_EQ(doc.IsModified(), s.modifies) << s.what;
    }
    COzm3BasicDoc fresh(&notifier, &decoder);
    // OnNewDocument asks the callback for a type; 3 gives a new, unmodified document of type 3,
    // while an empty answer makes it return false.
    EXPECT_TRUE(fresh.OnNewDocument([](int32_t) { return std::optional<int32_t>(3); }));
    EXPECT_EQ(fresh.GetDmdType()->Id().value, 3);
    EXPECT_FALSE(fresh.IsModified());
    EXPECT_FALSE(fresh.OnNewDocument([](int32_t) { return std::optional<int32_t>(); }));
}

TEST_F(DocumentTest, RefusalsKeepDocumentAndViewsInStep) {
    ViewRecorder second;
    // A second view, so one view can refuse while the other accepted.
    doc.AddView(&second);
    doc.InsertCommand(std::make_unique<CD3kClear>(1, 1), -1, nullptr);
    doc.InsertCommand(std::make_unique<CD3kClear>(2, 2), -5, nullptr); // a negative index appends
    EXPECT_EQ(doc.Command(1)->GetParameterText(), "2");

    // A refused replace keeps the old command everywhere.
    second.refuseAt["update"] = 1;
    doc.SetModifiedFlag(false);
    // When the second view refuses the update, the document and both views keep the old command.
    EXPECT_FALSE(doc.ReplaceCommand(0, std::make_unique<CD3kClear>(9, 9)));
    EXPECT_EQ(doc.Command(0)->GetParameterText(), "1");
    EXPECT_EQ(view.rows[0], "1");
    EXPECT_EQ(second.rows[0], "1");
    EXPECT_FALSE(doc.IsModified());

    // A refused insert leaves no row behind.
    second.refuseAt["insert"] = 1;
    // The refused insert leaves neither document nor the first view with an extra row.
    EXPECT_FALSE(doc.InsertCommand(std::make_unique<CD3kSleep>(1), 0, nullptr));
    EXPECT_EQ(doc.CommandCount(), 2);
    EXPECT_EQ(view.rows.size(), 2u);

    // A refused picture is taken out again.
    second.refuseAt["addPicture"] = 1;
    // Returns -1 and removes the picture from the document and from the view that had accepted it.
    EXPECT_EQ(doc.AddPicture(picture("r.png")), -1);
    EXPECT_TRUE(doc.Pictures().empty());
    EXPECT_TRUE(view.pictures.empty());

    // A picture in use cannot be removed.
    ASSERT_EQ(doc.AddPicture(picture("u.png")), 0);
    doc.InsertCommand(std::make_unique<CD3kLoad>(0, 0, 0, "u", doc.GetDmdType()), -1, nullptr);
    // Returns false while the Load above refers to the picture.
    EXPECT_FALSE(doc.RemovePicture(0));
    EXPECT_EQ(doc.Pictures().size(), 1u);

    // An unloadable picture is reported and not added.
    notifier.messages.clear();
    // No file and no decoder entry exist for this path, so it is reported once with an exclamation
    // icon and returns -1.
    EXPECT_EQ(doc.AddPicture(dir.file("none.png")), -1);
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].stringId, 61472);
    EXPECT_EQ(notifier.messages[0].icon, MessageIcon::Exclamation);
}

TEST_F(DocumentTest, FailedSaveKeepsTheOldFile) {
    const std::string path = dir.file("keep.vas");
    writeFile(path, {1, 2, 3});
    // A folder at the temporary name makes writing the temporary fail before the target is
    // touched.
    std::filesystem::create_directory(path + ".saving~"); // the temporary cannot be written
    doc.InsertCommand(std::make_unique<CD3kFloat>(), -1, nullptr);
    EXPECT_FALSE(doc.OnSaveDocument(path));
    // The old contents stay, the failure is reported and the document stays modified.
    EXPECT_EQ(readFile(path), bytesOf({1, 2, 3}));
    EXPECT_EQ(notifier.messages.back().text, COzm3BasicDoc::kTextFailedSave);
    EXPECT_TRUE(doc.IsModified());
}
