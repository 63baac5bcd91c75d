/*
 * Turns internal result codes into public codes by searching small row tables in order.
 * PublicResult checks the caller's own rows first. If `otherwise` is not kCommonTable, success
 * becomes OZM_OK and every other unmatched code becomes `otherwise`. Only with kCommonTable does
 * it fall back to the shared rows and then to an internal error. LookupResult uses its own
 * three-row table.
 */
#include "device/result_codes.h"

#include "ozmV42.h"

namespace ozm::v42 {
namespace {

constexpr ResultRow kCommonRows[] = {
    {OZMINT_SUCCESS, OZM_OK},
    {OZM_ERR_IN_USE, OZM_HS_DEVICE_NOT_AVAILABLE},
    {OZM_ERR_INVALID_HANDLE, OZM_HS_INVALID_DEVICE_ID},
    {OZM_ERR_DISCONNECTED, OZM_HS_DEVICE_REMOVED},
    {OZM_ERR_RECONNECTED, OZM_HS_COMMUNICATION_FAILED},
    {OZM_ERR_BUSY, OZM_HS_DEVICE_NOT_AVAILABLE},
    {OZM_ERR_HALTED, OZM_HS_TRANSFER_ABORTED},
    {OZM_ERR_INVALID_ARGUMENT, OZM_HS_INVALID_PARAMETER},
    {OZM_ERR_RANGE_IN_USE, OZM_HS_SEQUENCE_IN_USE},
    {OZM_ERR_QUEUE_FULL, OZM_HS_NO_ROOM},
    {OZM_ERR_UPDATE_REQUIRED, OZM_HS_UPDATE_REQUIRED},
    {OZM_ERR_SEQUENCER_HELD, OZM_HS_SEQUENCER_HELD},
    {OZM_ERR_PROJECTION_ACTIVE, OZM_HS_DEVICE_ACTIVE},
};

constexpr ResultRow kLookupRows[] = {
    {OZMINT_SUCCESS, OZM_OK},
    {OZM_ERR_INVALID_HANDLE, OZM_HS_INVALID_DEVICE_ID},
    {OZM_ERR_BUSY, OZM_HS_DEVICE_NOT_AVAILABLE},
};

// The first matching row wins, so a repeated internal value returns its earliest row; nullptr
// means no match.
template <class Rows> const ResultRow* Row(const Rows& rows, uint32_t internalResult) {
    for (const ResultRow& row : rows)
        if (row.internal == internalResult)
            return &row;
    return nullptr;
}

} // namespace

int32_t PublicResult(uint32_t internalResult, ResultRows own, int32_t otherwise) {
    if (const ResultRow* row = Row(own, internalResult))
        return row->code;
    // For example, OZM_ERR_BUSY missing from `own` returns `otherwise` here, not
    // OZM_HS_DEVICE_NOT_AVAILABLE.
    if (otherwise != kCommonTable)
        return internalResult == OZMINT_SUCCESS ? OZM_OK : otherwise;
    if (const ResultRow* row = Row(kCommonRows, internalResult))
        return row->code;
    return OZM_HS_INTERNAL_ERROR;
}

int32_t LookupResult(uint32_t internalResult) {
    const ResultRow* row = Row(kLookupRows, internalResult);
    // Any code beyond the three rows, such as OZM_ERR_DISCONNECTED, becomes OZM_HS_INTERNAL_ERROR.
    return row ? row->code : OZM_HS_INTERNAL_ERROR;
}

} // namespace ozm::v42
