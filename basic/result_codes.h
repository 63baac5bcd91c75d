// Result codes of the basic library and their texts.
#pragma once
#include <cstdint>

namespace ozm::basic {

using OZMINT_RETURNCODES = int32_t;

inline constexpr int32_t OZM_OK = 0;
inline constexpr int32_t OZM_OK_TRUNCATED = 1;
inline constexpr int32_t OZM_ERR_GENERIC = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t OZM_ERR_NO_FREE_DEVICE = static_cast<int32_t>(0x80000001u);
inline constexpr int32_t OZM_ERR_IN_USE = static_cast<int32_t>(0x80000002u);
inline constexpr int32_t OZM_ERR_INIT_FAILED = static_cast<int32_t>(0x80000003u);
inline constexpr int32_t OZM_ERR_INIT_RESET_REQUIRED = static_cast<int32_t>(0x80000004u);
inline constexpr int32_t OZM_ERR_INVALID_HANDLE = static_cast<int32_t>(0x80000005u);
inline constexpr int32_t OZM_ERR_DISCONNECTED = static_cast<int32_t>(0x80000006u);
inline constexpr int32_t OZM_ERR_RECONNECTED = static_cast<int32_t>(0x80000007u);
inline constexpr int32_t OZM_ERR_BUSY = static_cast<int32_t>(0x80000008u);
inline constexpr int32_t OZM_ERR_HALTED = static_cast<int32_t>(0x80000009u);
inline constexpr int32_t OZM_ERR_MEMORY_ACCESS = static_cast<int32_t>(0x8000000Au);
inline constexpr int32_t OZM_ERR_OUT_OF_MEMORY = static_cast<int32_t>(0x8000000Bu);
inline constexpr int32_t OZM_ERR_INVALID_ARGUMENT = static_cast<int32_t>(0x8000000Cu);

// The text of a code (0, 1, 0x80000000-0x8000000C); nullptr for any other code.
const char* ResultText(int32_t code);

// Maps a device operation's result onto the table: 0, 1 and 0x80000001-0x8000000C stay, everything else
// becomes OZM_ERR_GENERIC.
int32_t NormalizeResult(int32_t code);

} // namespace ozm::basic
