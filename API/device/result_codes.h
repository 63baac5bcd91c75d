// Result codes of the high-speed library: the internal codes every operation returns, and the one table
// from internal results to the public codes (ozmV42.h) that every export answers through.
#pragma once
#include <cstdint>
#include <span>

#include "transport/result_codes.h"

namespace ozm::v42 {

// The internal codes are the transport's, shared with the formatter; here they are the device's own names.
using transport::OZMINT_RETURNCODES;
using enum transport::OZMINT_RETURNCODES;

// One row of a result table: an internal result and the public code it gives.
struct ResultRow {
    uint32_t internal;
    int32_t code;
};
using ResultRows = std::span<const ResultRow>;

// The public code of an internal result: the export's own rows (where it departs from the common table)
// first, then the common table; any other code gives OZM_HS_INTERNAL_ERROR. An export whose results follow
// only its own rows names the code of every other result in `otherwise`.
inline constexpr int32_t kCommonTable = -1;
int32_t PublicResult(uint32_t internalResult, ResultRows own = {}, int32_t otherwise = kCommonTable);

// The public code of the device lookup that opens almost every export: an unknown id and a busy device have
// codes of their own, anything else is OZM_HS_INTERNAL_ERROR.
int32_t LookupResult(uint32_t internalResult);

} // namespace ozm::v42
