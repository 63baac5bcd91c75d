#include "result_codes.h"

#include "ozmV42.h"

namespace ozm::v42 {

int32_t MapCommonResult(uint32_t internalResult) {
    switch (internalResult) {
    case OZMINT_SUCCESS:
        return OZM_OK;
    case OZM_ERR_IN_USE:
    case OZM_ERR_BUSY:
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    case OZM_ERR_INVALID_HANDLE:
        return OZM_HS_INVALID_DEVICE_ID;
    case OZM_ERR_DISCONNECTED:
        return OZM_HS_DEVICE_REMOVED;
    case OZM_ERR_RECONNECTED:
        return OZM_HS_COMMUNICATION_FAILED;
    case OZM_ERR_HALTED:
        return OZM_HS_TRANSFER_ABORTED;
    case OZM_ERR_INVALID_ARGUMENT:
        return OZM_HS_INVALID_PARAMETER;
    case OZM_ERR_RANGE_IN_USE:
        return OZM_HS_SEQUENCE_IN_USE;
    case OZM_ERR_QUEUE_FULL:
        return OZM_HS_NO_ROOM;
    case OZM_ERR_UPDATE_REQUIRED:
        return OZM_HS_UPDATE_REQUIRED;
    case OZM_ERR_SEQUENCER_HELD:
        return OZM_HS_SEQUENCER_HELD;
    case OZM_ERR_PROJECTION_ACTIVE:
        return OZM_HS_DEVICE_ACTIVE;
    default:
        return OZM_HS_INTERNAL_ERROR;
    }
}

int32_t MapLookupResult(uint32_t internalResult) {
    switch (internalResult) {
    case OZMINT_SUCCESS:
        return OZM_OK;
    case OZM_ERR_INVALID_HANDLE:
        return OZM_HS_INVALID_DEVICE_ID;
    case OZM_ERR_BUSY:
        return OZM_HS_DEVICE_NOT_AVAILABLE;
    default:
        return OZM_HS_INTERNAL_ERROR;
    }
}

} // namespace ozm::v42
