// A picture in a shared mapping of a file that ends before the picture does: the process's mappings list
// its pages as readable, but those past the end of the file fault when touched. OzmbDevLoadRows answers
// OZM_ERR_MEMORY_ACCESS before a command word or a row reaches the board, instead of faulting.
#include "basic_fixture.h"

#include <cstring>

#include "no_access_memory.h"

namespace ozm::basic::test {
namespace {

#ifndef _WIN32
constexpr uint32_t kColumns = 1920;
constexpr uint32_t kRows = 1080;
constexpr size_t kPictureBytes = size_t{kColumns} * kRows;
constexpr size_t kPage = 4096;

class CallerFileMapping : public BasicTest {
protected:
    void SetUp() override {
        BasicTest::SetUp();
        plug(0);
        id = alloc();
    }
    int id = 0;
};

TEST_F(CallerFileMapping, RowsPastTheEndOfTheFileChangeNothing) {
    const auto picture = randomPicture(kColumns, kRows, 11);
    ASSERT_EQ(lib->DevLoadRows(id, picture.data(), 0, kRows - 1), OZM_OK);
    const auto loaded = model().memoryPlane();
    // A mapping of 600 pages (more than the picture) over a file of one page, and of all but the page that
    // holds the picture's last row.
    const size_t mapped = 600 * kPage;
    for (const size_t fileBytes : {kPage, (kPictureBytes / kPage) * kPage}) {
        SCOPED_TRACE(fileBytes);
        const ozm::test::ShortFileMapping mapping(mapped, fileBytes);
        std::memset(mapping.Data(), 0xFF, fileBytes);
        board()->clearRequestLog();
        model().clearEvents();
        EXPECT_EQ(lib->DevLoadRows(id, mapping.Data(), 0, kRows - 1), OZM_ERR_MEMORY_ACCESS);
        // No command word and no row went out; the board only saw its run state stopped and started.
        EXPECT_TRUE(bulkSizes(0, 0).empty());
        EXPECT_TRUE(bulkSizes(0, 2).empty());
        EXPECT_EQ(model().memoryPlane(), loaded);
        EXPECT_EQ(registerWrites().size(), 2u);
        ExpectNothingHeld(id);
        // The rows that lie wholly in the file load.
        EXPECT_EQ(lib->DevLoadRows(id, mapping.Data(), 0, static_cast<int>(fileBytes / kColumns) - 1),
                  OZM_OK);
        ASSERT_EQ(lib->DevLoadRows(id, picture.data(), 0, kRows - 1), OZM_OK);
    }
    expectNoFaults();
}
#endif

} // namespace
} // namespace ozm::basic::test
