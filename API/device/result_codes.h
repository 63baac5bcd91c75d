// Result codes of the high-speed library: the internal codes every operation returns, and the one table
// from internal results to the public codes (ozmV42.h) that every export answers through.
#pragma once
#include <cstdint>
#include <span>

namespace ozm::v42 {

// Internal result codes: 0 for success, 0x80000000 + n for failures. 0x8000000F is not used by this library.
enum OZMINT_RETURNCODES : uint32_t {
    OZMINT_SUCCESS = 0,
    OZM_ERR_GENERIC = 0x80000000u,
    OZM_ERR_NO_FREE_DEVICE = 0x80000001u,
    OZM_ERR_IN_USE = 0x80000002u,
    OZM_ERR_INIT_FAILED = 0x80000003u,
    OZM_ERR_INIT_RESET_REQUIRED = 0x80000004u,
    OZM_ERR_INVALID_HANDLE = 0x80000005u,
    OZM_ERR_DISCONNECTED = 0x80000006u,
    OZM_ERR_RECONNECTED = 0x80000007u,
    OZM_ERR_BUSY = 0x80000008u,
    OZM_ERR_HALTED = 0x80000009u,
    OZM_ERR_MEMORY_ACCESS = 0x8000000Au,
    OZM_ERR_OUT_OF_MEMORY = 0x8000000Bu,
    OZM_ERR_INVALID_ARGUMENT = 0x8000000Cu,
    OZM_ERR_RANGE_IN_USE = 0x8000000Du,
    OZM_ERR_MEMORY_FULL = 0x8000000Eu,
    OZM_ERR_QUEUE_FULL = 0x80000010u,
    OZM_ERR_UPDATE_REQUIRED = 0x80000011u,
    OZM_ERR_OTHER_BOARD = 0x80000012u,
    OZM_ERR_SEQUENCER_HELD = 0x80000013u,
    OZM_ERR_BRIDGE_CHECK = 0x80000014u,
    OZM_ERR_PROJECTION_ACTIVE = 0x80000015u,
};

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
