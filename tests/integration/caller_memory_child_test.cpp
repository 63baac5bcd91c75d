// An inquiry made in a child process answers into the child's own variable, however the child was made, and
// leaves the parent's memory at the same address as it was.
#include "child_process.h"
#include "device_fixture.h"

namespace devtest {
namespace {

using ozm::test::kChildKinds;
using ozm::test::NameOf;
using ozm::test::RunInChild;

using ChildProcess = DeviceTest;

TEST_F(ChildProcess, AnInquiryAnswersIntoTheChildsOwnMemory) {
    Plug(0, 50000, sim::dmd::kXga);
    const int32_t dev = Alloc(50000);
    for (const auto kind : kChildKinds) {
        SCOPED_TRACE(NameOf(kind));
        int32_t rows = -7; // the parent's sentinel
        const int code = RunInChild(kind, [&rows, dev] {
            rows = 0;
            if (OzmDevInquire(dev, OZM_DEV_DMD_ROWS, &rows) != OZM_OK)
                return 1;
            return rows == 768 ? 0 : 2;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(rows, -7);
    }
    EXPECT_EQ(OzmDevFree(dev), OZM_OK);
}

} // namespace
} // namespace devtest
