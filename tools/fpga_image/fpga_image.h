// Synthetic FPGA configuration files (.bit) for the simulated boards.
//
// A file has the usual header (opening field, marker, keys a-e) and data that carries a design record:
// 32 bytes of 0xFF, the sync word AA 99 55 66, "OZMSIMD1", the design id (BE u32), the payload length P
// (BE u32), P bytes of deterministic filler, a CRC-32 (IEEE, BE) over the record from the magic to the
// end of the payload, then 0xFF padding up to the size asked for.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ozm::tools {

inline constexpr uint32_t kHighSpeedDesign = 1;
inline constexpr uint32_t kBasicDesign = 2;

struct FpgaImageOptions {
    uint32_t designId = kHighSpeedDesign;
    std::string designName = "ozm_hs_sim;UserID=0xFFFFFFFF";
    std::string part = "5vlx30ff676";
    std::string date = "2020/03/19";
    std::string time = "11:17:26";
    uint32_t payloadLength = 4096;
    // Size of the whole file, or (when dataSize is set) of the data after the header; 0 = no padding.
    uint32_t fileSize = 0;
    uint32_t dataSize = 0;
    uint32_t seed = 1;
};

// The defaults of the image the build ships for a design: the high-speed image (file of 262,657 bytes)
// or the basic image (1,000,060 data bytes, another date and time, so that a board running one library's
// design never passes the other library's "already loaded" check).
FpgaImageOptions defaultImageOptions(uint32_t designId);

// The data part alone (what follows key 'e').
std::vector<uint8_t> buildFpgaData(const FpgaImageOptions& options, uint32_t dataSize);
// The header up to and including key 'e' with its length field.
std::vector<uint8_t> buildFpgaHeader(const FpgaImageOptions& options, uint32_t dataSize);
// A whole .bit file.
std::vector<uint8_t> buildFpgaImage(const FpgaImageOptions& options);

} // namespace ozm::tools
