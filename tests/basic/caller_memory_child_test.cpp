// An inquiry made in a child process answers into the child's own variable, however the child was made, and
// leaves the parent's memory at the same address as it was.
#include "basic_fixture.h"
#include "child_process.h"
#include "ozmV42basic.h"

namespace ozm::basic::test {
namespace {

using ozm::test::kChildKinds;
using ozm::test::NameOf;
using ozm::test::RunInChild;

TEST_F(BasicTest, AnInquiryInAChildAnswersIntoTheChildsOwnMemory) {
    plug(0, sim::dmd::k1080p, 50123);
    const int id = alloc();
    for (const auto kind : kChildKinds) {
        SCOPED_TRACE(NameOf(kind));
        int serial = -7; // the parent's sentinel
        const int code = RunInChild(kind, [this, &serial, id] {
            serial = 0;
            if (lib->DevInquire(id, OZM_DEVINQ_SERIAL_NUMBER, &serial) != OZM_OK)
                return 1;
            return serial == 50123 ? 0 : 2;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(serial, -7);
    }
}

} // namespace
} // namespace ozm::basic::test
