// Internal result codes of the high-speed library, shared by every part of it: the board connection, the
// formatter's upload filters and the device model. The device's result table turns them into public codes.
#pragma once
#include <cstdint>

namespace ozm::transport {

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

} // namespace ozm::transport
