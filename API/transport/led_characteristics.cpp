/*
 * Holds the fixed setting and measurement lines and the LED type table as namespace-level
 * constants, and looks records and lines up by number; every pointer returned points into this
 * static data. Several types share a line: kS5 serves internal types 5 and 8, and kM1 serves types
 * 11, 12, 13 and 15.
 */
#include "transport/led_characteristics.h"

namespace ozm::transport {

namespace {

constexpr double kCut = 0.5;  // A; no setting line gives current below it
constexpr double kB = 3380.0; // K, the thermistor of every module

// Measurement lines: ADC code = slope * A + offset in each segment.
const CDualLine kM1(CLine(24.0529164, 20.4247264), CLine(35.4120188, 12.8145473));
const CDualLine kM2(CLine(23.6546422, 20.7022827), CLine(34.9113252, 13.6778732));
// For kM3 the lines cross at (19.7772901 - 14.3622793) / (34.9589233 - 24.3825129) ≈ 0.512 A, code
// 32, so readings below 32 go through the first line.
const CDualLine kM3(CLine(24.3825129, 19.7772901), CLine(34.9589233, 14.3622793));
const CDualLine kM4(CLine(24.2483026, 21.5382881), CLine(36.6595791, 8.9148765));
const CDualLine kM5(CLine(25.8431322, 17.8592066), CLine(37.3036893, 2.8062819));
const CDualLine kM6(CLine(23.7309855, 21.7431358), CLine(34.9735949, 14.0585808));
const CDualLine kM7(CLine(27.4785667, 16.9486426), CLine(39.0152550, -1.0381179));
const CDualLine kM8(CLine(23.8743256, 19.9623502), CLine(35.6226845, 12.7194001));

// Setting lines: DAC code per ampere.
const CCutLine kS2(150.399763, 232.598988, kCut);
// For kS3, 1 A gives 151.204739 + 269.402708 ≈ 420.6, code 420, while 0.4 A lies under the cut and
// gives code 0.
const CCutLine kS3(151.204739, 269.402708, kCut);
const CCutLine kS5(150.976295, 257.741543, kCut);
const CCutLine kS6(151.181762, 265.011802, kCut);
const CCutLine kS7(150.199736, 273.114644, kCut);
const CCutLine kS9(150.798931, 255.580075, kCut);
const CCutLine kS10(149.048302, 280.949629, kCut);
const CCutLine kS11(151.500173, 257.412979, kCut);
const CCutLine kS12(150.196199, 268.677006, kCut);
const CCutLine kS13(150.199603, 235.215867, kCut);
const CCutLine kS15(150.8, 255.0, kCut);

// public, internal, Rth, Imax, Vf, Rd, Popt, B, setting, measurement
constexpr CLedTypeRecord kTypes[] = {
    {257, 2, 0.6, 18.0, 2.3, 0.02, 5.8, kB, &kS2, &kM3},
    {258, 3, 0.6, 18.0, 4.4, 0.03, 4.7, kB, &kS3, &kM4},
    {259, 5, 0.6, 18.0, 3.6, 0.05, 10.8, kB, &kS5, &kM2},
    {260, 6, 0.64, 18.0, 3.7, 0.02, 10.0, kB, &kS6, &kM8},
    {262, 7, 0.83, 13.5, 3.7, 0.05, 3.46, kB, &kS7, &kM5},
    {263, 8, 0.4, 18.0, 3.4, 0.05, 11.5, kB, &kS5, &kM2},
    {264, 9, 0.53, 21.0, 3.6, 0.05, 13.1833333, kB, &kS9, &kM6},
    {265, 10, 0.83, 13.5, 3.4, 0.02, 7.47, kB, &kS10, &kM7},
    {266, 11, 0.64, 12.0, 3.75, 0.0333333333, 8.84, kB, &kS11, &kM1},
    {267, 12, 0.64, 18.0, 3.9, 0.0333333333, 18.9, kB, &kS12, &kM1},
    {268, 13, 0.4, 18.0, 3.1, 0.03, 5.3, kB, &kS13, &kM1},
    {270, 15, 0.5, 13.5, 3.6, 0.0466666667, 18.9, kB, &kS15, &kM1},
};

constexpr const CDualLine* kMeasurementLines[] = {&kM1, &kM2, &kM3, &kM4, &kM5, &kM6, &kM7, &kM8};

} // namespace

// A linear search of the twelve rows; the internal numbers in the table are distinct, so the first
// match is the only one.
const CLedTypeRecord* FindLedType(int32_t internalType) {
    for (const auto& t : kTypes)
        if (t.nInternal == internalType)
            return &t;
    return nullptr;
}

// Public code 262 gives internal 7; 261 and 269 have no row and give -1.
int32_t LedTypeFromPublicCode(int32_t publicCode) {
    for (const auto& t : kTypes)
        if (t.nPublicCode == publicCode)
            return t.nInternal;
    return -1;
}

const CDualLine* LedMeasurementLine(int32_t n) {
    // n counts from 1, so the array is indexed with n - 1.
    return n >= 1 && n <= 8 ? kMeasurementLines[n - 1] : nullptr;
}

} // namespace ozm::transport
