// The board's SDRAM module set-up: the timing records the scheduler and the memory manager read, and the
// evaluation of the SO-DIMM's serial-presence-detect bytes that picks one of them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ozm::v42 {

struct SdramTimingRecord {
    uint64_t capacity;         // module capacity in bits
    uint32_t words;            // capacity in 8-byte words
    uint32_t units;            // capacity in 64-byte SDRAM units
    uint32_t ddrConfiguration; // bits 0-31 of register 10; bits 17-22 = refresh cycles per rank - 2
    uint32_t pageExponent;     // column address bits; the scheduler's page is 2^(e-1) units
    uint32_t pageOverhead;     // ticks lost at each page change
    uint32_t refreshTime;      // ticks of one refresh (cycles per rank x ranks)
    uint32_t minRefresh;
    uint32_t maxRefresh;
    bool operator==(const SdramTimingRecord&) const = default;
};

extern const SdramTimingRecord SDRAM_TIMING_NONE;
extern const SdramTimingRecord SDRAM_TIMING_FALLBACK;
extern const SdramTimingRecord SDRAM_TIMING_2GB;
extern const SdramTimingRecord SDRAM_TIMING_4GB;

inline constexpr size_t SPD_BYTES = 64;

// Module size in bits from the rank count (byte 5) and the rank density (byte 31); 0 for an unknown density.
uint64_t ModuleSizeFromSpd(const uint8_t* spd);

// Outcome of the SPD evaluation: the record to make active and the warning texts to write.
struct SpdEvaluation {
    bool useDetected = false; // false: the fallback record
    SdramTimingRecord detected{};
    std::vector<const char*> warnings;
};

// Checks the SPD layout, matches the size with the 2 GiB and 4 GiB records and sets the refresh timing.
// The range tests of the row and column bits come before the size is computed from them.
SpdEvaluation EvaluateSpd(const uint8_t* spd);

inline constexpr const char* SPD_WARNING_READ = "OZM Warning: SO-DIMM SPD read error\n";
inline constexpr const char* SPD_WARNING_LAYOUT = "OZM Warning: SO-DIMM layout error\n";
inline constexpr const char* SPD_WARNING_SIZE = "OZM Warning: SO-DIMM size not supported\n";
inline constexpr const char* SPD_WARNING_TIMING = "OZM Warning: SO-DIMM timing not supported\n";

} // namespace ozm::v42
