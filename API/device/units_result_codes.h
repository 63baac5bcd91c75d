// Internal result codes used by the board-unit bookkeeping classes.
// Stand-in until the library frame's header with the full code table is merged; the values are the
// library's internal codes and must not change.
#pragma once

#include <cstdint>

namespace ozm::v42 {

enum OZMINT_RETURNCODES : uint32_t {
    OZMINT_SUCCESS = 0,
    OZM_ERR_OUT_OF_MEMORY = 0x8000000B,
    OZM_ERR_INVALID_ARGUMENT = 0x8000000C,
    OZM_ERR_MEMORY_FULL = 0x8000000E,
};

} // namespace ozm::v42
