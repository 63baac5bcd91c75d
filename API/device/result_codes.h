// Result codes of the high-speed library: the internal codes every operation returns, and the mapping of
// the common table that most exported functions apply before they answer their caller.
#pragma once
#include <cstdint>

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

// The common mapping from an internal result to a public result code (ozmV42.h). Exports that depart from
// it do their own mapping for the rows that differ and call this for the rest.
int32_t MapCommonResult(uint32_t internalResult);

// The mapping of the device lookup (COzmDevList::Find) that opens almost every export: an unknown id gives
// OZM_HS_INVALID_DEVICE_ID, a busy device OZM_HS_DEVICE_NOT_AVAILABLE, anything else OZM_HS_INTERNAL_ERROR.
int32_t MapLookupResult(uint32_t internalResult);

} // namespace ozm::v42
