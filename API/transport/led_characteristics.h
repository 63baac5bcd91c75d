// Current characteristics of the LED driver modules and the table of LED types.
//
// A characteristic maps a current in amperes to a 16-bit code (DAC setting or ADC reading) and back. The
// setting characteristic of every type is a line with a cut: currents below 0.5 A give code 0. The
// measurement characteristic is two lines joined where they cross. The lines and the type table are
// constants of the process.
#pragma once
#include <cstdint>

namespace ozm::transport {

template <class TCode, class TValue> class CCharacteristic {
public:
    constexpr CCharacteristic() = default;
    virtual ~CCharacteristic() = default;
    virtual TCode Value(TValue x) const = 0;
    virtual TValue Inverse(TCode k) const = 0;
};

// Code = x * slope + offset, truncated toward zero. Codes outside 0-65535 saturate there instead of
// wrapping (a negative code gives 0).
class CLine : public CCharacteristic<unsigned short, double> {
public:
    constexpr CLine(double slope, double offset) : m_dSlope(slope), m_dOffset(offset) {}
    unsigned short Value(double x) const override { return Saturate(Exact(x)); }
    double Inverse(unsigned short k) const override { return (double(k) - m_dOffset) / m_dSlope; }
    // The code before truncation.
    constexpr double Exact(double x) const { return x * m_dSlope + m_dOffset; }
    constexpr double Slope() const { return m_dSlope; }
    constexpr double Offset() const { return m_dOffset; }

    static constexpr unsigned short Saturate(double code) {
        if (!(code > 0.0))
            return 0;
        return code >= 65535.0 ? 65535 : static_cast<unsigned short>(code);
    }

protected:
    double m_dSlope;
    double m_dOffset;
};

// A line whose code is 0 below the cut current.
class CCutLine : public CLine {
public:
    constexpr CCutLine(double slope, double offset, double cut) : CLine(slope, offset), m_dCut(cut) {}
    unsigned short Value(double x) const override { return Saturate(Exact(x)); }
    constexpr double Exact(double x) const { return x < m_dCut ? 0.0 : CLine::Exact(x); }
    constexpr double Cut() const { return m_dCut; }

private:
    double m_dCut;
};

// Two lines: the first below the crossing current (codes below the crossing code), the second from there.
// Lines of equal slope never cross: the crossing current is -1 and the second line serves everywhere.
class CDualLine : public CCharacteristic<unsigned short, double> {
public:
    constexpr CDualLine(const CLine& first, const CLine& second)
        : m_dCrossCurrent(-1.0), m_nCrossCode(0), m_First(first), m_Second(second) {
        if (first.Slope() != second.Slope()) {
            m_dCrossCurrent = (first.Offset() - second.Offset()) / (second.Slope() - first.Slope());
            m_nCrossCode = CLine::Saturate(first.Exact(m_dCrossCurrent));
        }
    }
    unsigned short Value(double x) const override {
        return x < m_dCrossCurrent ? m_First.Value(x) : m_Second.Value(x);
    }
    double Inverse(unsigned short k) const override {
        return k < m_nCrossCode ? m_First.Inverse(k) : m_Second.Inverse(k);
    }
    constexpr double CrossCurrent() const { return m_dCrossCurrent; }
    constexpr unsigned short CrossCode() const { return m_nCrossCode; }

private:
    double m_dCrossCurrent;
    unsigned short m_nCrossCode;
    CLine m_First;
    CLine m_Second;
};

// One LED type: its thermal model and its two characteristics.
struct CLedTypeRecord {
    int32_t nPublicCode;       // what callers name the type by
    int32_t nInternal;         // index of the type table
    double dRth;               // thermal resistance, K/W
    double dImax;              // rated maximum current, A
    double dVf;                // forward voltage at Imax, V
    double dRd;                // dynamic resistance, V/A
    double dPopt;              // optical power at Imax, W
    double dB;                 // thermistor constant, K
    const CCutLine* pSetting;  // A -> DAC code
    const CDualLine* pMeasure; // ADC code -> A
};

// The record of an internal type number; nullptr when the number has no row (0, 1, 4, 14 and outside 0-15).
const CLedTypeRecord* FindLedType(int32_t internalType);
// The internal number of a public type code (257 ...), or -1 when the code names no type.
int32_t LedTypeFromPublicCode(int32_t publicCode);
// The measurement lines M1-M8 (n = 1-8), for tests and diagnostics; nullptr otherwise.
const CDualLine* LedMeasurementLine(int32_t n);

} // namespace ozm::transport
