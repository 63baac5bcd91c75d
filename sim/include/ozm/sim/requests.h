// Request codes and status codes of the simulated pipe driver, seen from the board's side.
#pragma once
#include <cstdint>

namespace ozm::sim {

// Device-control request codes (device type 0x8046).
namespace request {
inline constexpr uint32_t kDriverVersion = 0x80462000u;
inline constexpr uint32_t kFpgaBeginConfig = 0x80462004u;
inline constexpr uint32_t kFpgaCheckDone = 0x8046200Cu;
inline constexpr uint32_t kFpgaWrite = 0x80462018u;
inline constexpr uint32_t kSetControlByte = 0x8046201Cu;
inline constexpr uint32_t kGetInfo = 0x80462020u;
inline constexpr uint32_t kGpioSetMode = 0x80462040u;
inline constexpr uint32_t kGpioGetMode = 0x80462044u;
inline constexpr uint32_t kGpioSet = 0x80462048u;
inline constexpr uint32_t kGpioGet = 0x8046204Cu;
inline constexpr uint32_t kRegisterRead = 0x80462080u;
inline constexpr uint32_t kRegisterWrite = 0x80462084u;
inline constexpr uint32_t kAddressedRead = 0x804620A0u;
inline constexpr uint32_t kAddressedWrite = 0x804620A4u;
inline constexpr uint32_t kBulkRead = 0x804620AAu;
inline constexpr uint32_t kBulkWrite = 0x804620ADu;
inline constexpr uint32_t kPipeControl = 0x804620B0u;
inline constexpr uint32_t kPipeStatus = 0x804620B4u;
inline constexpr uint32_t kI2cRawRead = 0x804620B8u;
inline constexpr uint32_t kFirmwareDate = 0x804623B2u;
} // namespace request

// Driver status codes the simulated driver answers with (besides the system codes of ozm::platform).
namespace status {
inline constexpr uint32_t kUnknownRequest = 0xE000B004u;
inline constexpr uint32_t kInvalidBufferSize = 0xE000B005u;
inline constexpr uint32_t kInvalidPipe = 0xE000B011u;
inline constexpr uint32_t kFpgaClearTimeout = 0xE000B020u;
inline constexpr uint32_t kFpgaInitStatus = 0xE000B021u;
inline constexpr uint32_t kFpgaUnconfigured = 0xE000B022u;
inline constexpr uint32_t kFpgaDoneStatus = 0xE000B023u;
inline constexpr uint32_t kInvalidGpioPin = 0xE000B030u;
inline constexpr uint32_t kBulkDataRefused = 0xE000B040u;
inline constexpr uint32_t kAddressedSize = 0xE000B041u;
inline constexpr uint32_t kAddressedOffset = 0xE000B042u;
} // namespace status

// Fixed facts of the request layouts.
inline constexpr uint32_t kPipeCount = 4;
inline constexpr uint32_t kGpioPinCount = 24;
inline constexpr uint32_t kIdentitySize = 18;
inline constexpr uint32_t kPipeStatusSize = 18;
inline constexpr uint32_t kRegisterSpace = 256;
inline constexpr uint32_t kFirmwareDateSelector = 0x00020006u;

} // namespace ozm::sim
