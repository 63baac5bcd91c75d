// The basic library's loader of the FPGA configuration image: finds the image (a file named by the
// registry value "Configware", or the image among the library's resources), reads the .bit header for
// the part name and the configuration time stamp, and streams the configuration data to the FPGA.
// An image may pass a decoder stage (a Crypto++ BufferedTransformation) before it is parsed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transport/qz2usb.h"

namespace CryptoPP {
class BufferedTransformation;
}

namespace ozm::basic::OzmConfig {

// CONFIG_LOAD_MODE bits: which images pass the decoder stage.
inline constexpr uint32_t CONFIG_LOAD_RESOURCE_DECODED = 1; // bit 0: the built-in image
inline constexpr uint32_t CONFIG_LOAD_FILE_DECODED = 4;     // bit 2: a registry-named file
inline constexpr uint32_t CONFIG_LOAD_MODE_ALLOC = 5;

inline constexpr int64_t kNoStamp = -1;
inline constexpr const char* kExpectedPart = "5vlx30ff676";
inline constexpr const wchar_t* kConfigwareKey =
    L"HKLM\\SYSTEM\\CurrentControlSet\\Services\\TkrUsbOzm\\Parameters";
inline constexpr const wchar_t* kConfigwareValue = L"Configware";
// Longest usable path (the value is read into 260 bytes with its terminating zero).
inline constexpr size_t kMaxConfigwarePath = 259;
// Configware files are read whole; larger ones are refused.
inline constexpr uint64_t kMaxConfigwareFile = 64ull * 1024 * 1024;
inline constexpr uint64_t kMinConfigwareFile = 1024;

using Decoder = CryptoPP::BufferedTransformation;

// The decoder stage of the stored images: zlib framing over DEFLATE with an Adler-32 check.
void DeleteDecoder(Decoder* decoder);
using DecoderPtr = std::unique_ptr<Decoder, void (*)(Decoder*)>;
DecoderPtr MakeImageDecoder();

bool LoadConfigware(QZ2USB* usb, std::string_view module, uint32_t resourceId, int64_t& stamp,
                    uint16_t boardVersion, Decoder* decoder, uint32_t mode);
bool LoadConfigwareFile(QZ2USB* usb, const std::string& path, int64_t& stamp, Decoder* decoder);
bool LoadConfigwareResource(QZ2USB* usb, std::string_view module, uint32_t resourceId, uint16_t boardVersion,
                            Decoder* decoder, int64_t& stamp);
bool ParseBitFile(const char* expectedPart, size_t size, QZ2USB* usb, const uint8_t* bytes, int64_t& stamp,
                  Decoder* decoder);

// The "Configware" path when the registry names a usable ".bit" file.
std::optional<std::string> ConfigwarePath();
// The file name's extension (from its last ".", leading dots not counting) is ".bit" in any case.
bool HasBitExtension(std::string_view path);
// Expands %NAME% from the environment into `out`; false when the result is longer than `limit`.
bool ExpandEnvironment(std::string_view in, std::string& out, size_t limit);
// The header's date and time as the local calendar time with daylight saving off; kNoStamp when the
// month lies outside 1-12 or the time cannot be represented. `year` above 1900 is the full year, `month`
// counts from 1.
int64_t HeaderStamp(int year, int month, int day, int hour, int minute, int second);

} // namespace ozm::basic::OzmConfig
