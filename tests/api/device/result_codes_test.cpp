/*
 * Pins how internal result codes map to public codes, both for the 22 known codes and for values
 * with no row. It also checks the separate LookupResult table on a few codes.
 */
#include <gtest/gtest.h>

#include "ozmV42.h"
#include "device/result_codes.h"

namespace ozm::v42 {
namespace {

struct MappingRow {
    uint32_t internal;
    int32_t common;
};

// One row per internal code of the library; the codes without a row of their own fall to 1999.
const MappingRow kCommonMapping[] = {
    {OZMINT_SUCCESS, OZM_OK},
    {OZM_ERR_GENERIC, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_NO_FREE_DEVICE, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_IN_USE, OZM_HS_DEVICE_NOT_AVAILABLE},
    {OZM_ERR_INIT_FAILED, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_INIT_RESET_REQUIRED, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_INVALID_HANDLE, OZM_HS_INVALID_DEVICE_ID},
    {OZM_ERR_DISCONNECTED, OZM_HS_DEVICE_REMOVED},
    {OZM_ERR_RECONNECTED, OZM_HS_COMMUNICATION_FAILED},
    {OZM_ERR_BUSY, OZM_HS_DEVICE_NOT_AVAILABLE},
    {OZM_ERR_HALTED, OZM_HS_TRANSFER_ABORTED},
    {OZM_ERR_MEMORY_ACCESS, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_OUT_OF_MEMORY, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_INVALID_ARGUMENT, OZM_HS_INVALID_PARAMETER},
    {OZM_ERR_RANGE_IN_USE, OZM_HS_SEQUENCE_IN_USE},
    {OZM_ERR_MEMORY_FULL, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_QUEUE_FULL, OZM_HS_NO_ROOM},
    {OZM_ERR_UPDATE_REQUIRED, OZM_HS_UPDATE_REQUIRED},
    {OZM_ERR_OTHER_BOARD, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_SEQUENCER_HELD, OZM_HS_SEQUENCER_HELD},
    {OZM_ERR_BRIDGE_CHECK, OZM_HS_INTERNAL_ERROR},
    {OZM_ERR_PROJECTION_ACTIVE, OZM_HS_DEVICE_ACTIVE},
};

TEST(ResultCodes, CommonMappingCoversEveryInternalCode) {
    // 0x80000000..0x80000015 without 0x8000000F, plus success.
    ASSERT_EQ(std::size(kCommonMapping), 22u);
    for (const MappingRow& row : kCommonMapping) {
        SCOPED_TRACE(testing::Message() << std::hex << row.internal);
        EXPECT_EQ(PublicResult(row.internal), row.common);
        if (row.internal != OZMINT_SUCCESS) {
            // Every internal error code has the high bit set and varies only in the low five bits,
            // from 0x80000000 to 0x8000001F.
            EXPECT_EQ(row.internal & 0xFFFFFFE0u, 0x80000000u);
        }
    }
}

TEST(ResultCodes, UnknownCodesAreInternalErrors) {
    // 0x8000000F lies inside the range but has no row, and 0x80000016 is one past the last row.
    // Both fall to the internal error, like the codes outside the range.
    for (uint32_t code : {0x8000000Fu, 0x80000016u, 0x7FFFFFFFu, 1u, 0xFFFFFFFFu})
        EXPECT_EQ(PublicResult(code), OZM_HS_INTERNAL_ERROR) << std::hex << code;
}

TEST(ResultCodes, LookupMapping) {
    EXPECT_EQ(LookupResult(OZMINT_SUCCESS), OZM_OK);
    EXPECT_EQ(LookupResult(OZM_ERR_INVALID_HANDLE), OZM_HS_INVALID_DEVICE_ID);
    EXPECT_EQ(LookupResult(OZM_ERR_BUSY), OZM_HS_DEVICE_NOT_AVAILABLE);
    // LookupResult is its own table: for OZM_ERR_IN_USE it gives the internal error, where
    // PublicResult gives device-not-available.
    EXPECT_EQ(LookupResult(OZM_ERR_IN_USE), OZM_HS_INTERNAL_ERROR);
}

} // namespace
} // namespace ozm::v42
