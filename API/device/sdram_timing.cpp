/*
 * Picks the SDRAM timing record for the board's module from its 64 SPD bytes. EvaluateSpd runs
 * LayoutValid first, then matches the size from ModuleSizeFromSpd with the 2 GiB or 4 GiB record,
 * then derives the refresh cycles from bytes 40 and 42. The first step that fails adds its warning
 * and leaves useDetected false.
 */
#include "device/sdram_timing.h"

namespace ozm::v42 {

const SdramTimingRecord SDRAM_TIMING_NONE = {0, 0, 0, 0x00304433, 10, 7, 52, 52, 52};
const SdramTimingRecord SDRAM_TIMING_FALLBACK = {
    0x400000000ull, 0x10000000, 0x02000000, 0x004A4433, 10, 7, 80, 80, 80};
const SdramTimingRecord SDRAM_TIMING_2GB = {
    0x400000000ull, 0x10000000, 0x02000000, 0x00304433, 10, 7, 52, 52, 52};
const SdramTimingRecord SDRAM_TIMING_4GB = {
    0x800000000ull, 0x20000000, 0x04000000, 0x004A4433, 10, 7, 78, 78, 80};

// Each accepted density byte selects one power of two. For example, byte 5 = 1 (two ranks) and
// byte 31 = 0x01 give 2 << 33 = 2^34 bits, the 2 GiB record's capacity.
uint64_t ModuleSizeFromSpd(const uint8_t* spd) {
    const uint64_t ranks = (spd[5] & 7u) + 1;
    unsigned exponent;
    switch (spd[31]) {
    case 0x20:
        exponent = 30;
        break;
    case 0x40:
        exponent = 31;
        break;
    case 0x80:
        exponent = 32;
        break;
    case 0x01:
        exponent = 33;
        break;
    case 0x02:
        exponent = 34;
        break;
    case 0x04:
        exponent = 35;
        break;
    case 0x08:
        exponent = 36;
        break;
    case 0x10:
        exponent = 37;
        break;
    default:
        return 0;
    }
    return ranks << exponent;
}

namespace {

bool LayoutValid(const uint8_t* spd) {
    unsigned sum = 0;
    for (size_t i = 0; i < 63; ++i)
        sum += spd[i];
    // Bytes 0-62 summed modulo 256 must equal byte 63.
    if ((sum & 0xFF) != spd[63])
        return false;
    if (spd[0] < 64 || spd[2] != 8)
        return false;
    // Row and column bits first: they come from the board and feed a shift below.
    if (spd[3] > 15 || spd[4] != 10 || spd[17] != 8)
        return false;
    const unsigned ranks = (spd[5] & 7u) + 1;
    // At most two ranks, and two only with 14 or 15 row bits.
    if ((spd[3] < 14 && (spd[5] & 7u) != 0) || (spd[5] & 7u) > 1)
        return false;
    if (spd[6] != 64 || !(spd[16] & 0x08))
        return false;
    // The shift is at most 25 and the product at most 1024. For example, two ranks with 14 row
    // bits give 1024 << 24 = 2^34.
    const uint64_t size = (uint64_t{ranks} * spd[17] * spd[6]) << (spd[3] + spd[4]);
    return size == ModuleSizeFromSpd(spd);
}

} // namespace

SpdEvaluation EvaluateSpd(const uint8_t* spd) {
    SpdEvaluation e;
    if (!LayoutValid(spd)) {
        e.warnings.push_back(SPD_WARNING_LAYOUT);
        return e;
    }
    const uint64_t size = ModuleSizeFromSpd(spd);
    if (size == SDRAM_TIMING_2GB.capacity)
        e.detected = SDRAM_TIMING_2GB;
    else if (size == SDRAM_TIMING_4GB.capacity)
        e.detected = SDRAM_TIMING_4GB;
    else {
        e.warnings.push_back(SPD_WARNING_SIZE);
        return e;
    }
    if (spd[12] != 0x82) {
        e.warnings.push_back(SPD_WARNING_TIMING);
        return e;
    }
    const uint32_t ranks = (spd[5] & 7u) + 1;
    const uint32_t x = (spd[40] & 1u) * 256 + ((spd[40] & 0x0Eu) != 0 ? 1 : 0) + spd[42];
    // Rounds x / 5 up. For example, x = 130 gives 26 cycles, so two ranks give 52, the 2 GiB
    // record's only value. For the 4 GiB record, 52 is below 78, so cycles become 39.
    uint32_t cycles = (x * 200 + 999) / 1000;
    if (ranks * cycles < e.detected.minRefresh)
        cycles = e.detected.minRefresh / ranks;
    if (ranks * cycles > e.detected.maxRefresh) {
        e.warnings.push_back(SPD_WARNING_TIMING);
        return e;
    }
    e.detected.refreshTime = ranks * cycles;
    // The minRefresh clamp keeps cycles at 26 or more, so cycles - 2 cannot wrap.
    e.detected.ddrConfiguration = (e.detected.ddrConfiguration & ~(0x3Fu << 17)) | ((cycles - 2) & 0x3Fu)
                                                                                       << 17;
    e.useDetected = true;
    return e;
}

} // namespace ozm::v42
