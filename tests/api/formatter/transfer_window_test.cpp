// Classification of transfer tags against a status snapshot.
#include "device/sdram_transfer.h"
#include "formatter/transfer_window.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ozm::formatter {
namespace {

using v42::MakeTransferTag;

uint64_t status(uint32_t last, uint64_t history = 0, int refused = -1) {
    uint64_t s = uint64_t{last} << 7 | history << 14;
    if (refused >= 0)
        s |= 0x40 | static_cast<uint64_t>(refused);
    return s;
}

TEST(TransferWindow, AfterAResetEveryNewTagIsPendingUntilTheBoardReportsIt) {
    // Generation 1 after a reset: next tag 5 sent so far 0-4, the board reports last 49 (nothing yet).
    const CTransferWindow w(status(49), MakeTransferTag(1, 5));
    for (uint8_t n = 0; n < 5; ++n)
        EXPECT_EQ(w.Classify(MakeTransferTag(1, n)), TRANSFER_PENDING) << int(n);
    EXPECT_EQ(w.Classify(MakeTransferTag(1, 5)), TRANSFER_UNKNOWN);
    EXPECT_EQ(w.Classify(-1), TRANSFER_UNKNOWN);
    EXPECT_EQ(w.Classify(MakeTransferTag(1, 50)), TRANSFER_UNKNOWN);
}

TEST(TransferWindow, DoneFailedAndPendingAroundTheLastCompleted) {
    // Tags 0-9 of generation 2 sent; the board completed 0-6, number 4 failed (2 places before 6).
    const CTransferWindow w(status(6, 1u << 2), MakeTransferTag(2, 10));
    const TransferClass expected[10] = {TRANSFER_DONE,    TRANSFER_DONE,   TRANSFER_DONE, TRANSFER_DONE,
                                        TRANSFER_FAILED,  TRANSFER_DONE,   TRANSFER_DONE, TRANSFER_PENDING,
                                        TRANSFER_PENDING, TRANSFER_PENDING};
    for (uint8_t n = 0; n < 10; ++n)
        EXPECT_EQ(w.Classify(MakeTransferTag(2, n)), expected[n]) << int(n);
}

TEST(TransferWindow, WrapAcrossGenerationsAndRefusal) {
    // Tags 45-49 of generation 3 and 0-2 of generation 0 sent; last completed 47; refused from 1.
    const CTransferWindow w(status(47, 0, 1), MakeTransferTag(0, 3));
    EXPECT_EQ(w.Classify(MakeTransferTag(3, 45)), TRANSFER_DONE);
    EXPECT_EQ(w.Classify(MakeTransferTag(3, 47)), TRANSFER_DONE);
    EXPECT_EQ(w.Classify(MakeTransferTag(3, 48)), TRANSFER_PENDING);
    EXPECT_EQ(w.Classify(MakeTransferTag(0, 0)), TRANSFER_PENDING);
    EXPECT_EQ(w.Classify(MakeTransferTag(0, 1)), TRANSFER_FAILED);
    EXPECT_EQ(w.Classify(MakeTransferTag(0, 2)), TRANSFER_FAILED);
    EXPECT_THROW(CTransferWindow(0, 50), std::out_of_range);
}

} // namespace
} // namespace ozm::formatter
