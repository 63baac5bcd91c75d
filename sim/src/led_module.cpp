/*
 * Models an LED module that answers at two I2C addresses on a board: a DAC that holds a 12-bit
 * drive code, and a chip with byte registers, 16-bit registers and ADC readings. attach registers
 * two Facet adapters that forward each transfer to dacRead/dacWrite or chipRead/chipWrite on one
 * shared module, so both addresses see one state under one mutex. The applied current comes from
 * the DAC code through the fitted type's setting line and is zero while bit 0 of register 2 is
 * set; chip register 32 reports it back through the type's two-segment measure line. Knobs inject
 * absence, failures and readings, and accessors expose what the host wrote.
 */
#include <ozm/sim/led_module.h>

#include <cmath>
#include <stdexcept>

#include <ozm/platform/device.h>
#include <ozm/sim/board.h>

namespace ozm::sim {

namespace {

constexpr uint32_t kNak = platform::kErrorGenFailure;

// Measurement lines (ADC code per ampere, two segments).
struct Measure {
    // Two lines, code = s1·A + o1 below their crossing current and s2·A + o2 above it, consumed by
    // measureCode.
    double s1, o1, s2, o2;
};
constexpr Measure kM1{24.0529164, 20.4247264, 35.4120188, 12.8145473};
constexpr Measure kM2{23.6546422, 20.7022827, 34.9113252, 13.6778732};
constexpr Measure kM3{24.3825129, 19.7772901, 34.9589233, 14.3622793};
constexpr Measure kM4{24.2483026, 21.5382881, 36.6595791, 8.9148765};
constexpr Measure kM5{25.8431322, 17.8592066, 37.3036893, 2.8062819};
constexpr Measure kM6{23.7309855, 21.7431358, 34.9735949, 14.0585808};
constexpr Measure kM7{27.4785667, 16.9486426, 39.0152550, -1.0381179};
constexpr Measure kM8{23.8743256, 19.9623502, 35.6226845, 12.7194001};

// Copies one measure set into a type record; several types share a set.
constexpr SimLedType make(uint16_t code, double imax, double slope, double offset, const Measure& m) {
    return SimLedType{code, imax, slope, offset, m.s1, m.o1, m.s2, m.o2};
}

// Searched in order by findSimLedType and the first match wins, so a duplicated code would leave
// the later row unreachable.
constexpr SimLedType kTypes[] = {
    make(257, 18.0, 150.399763, 232.598988, kM3), make(258, 18.0, 151.204739, 269.402708, kM4),
    make(259, 18.0, 150.976295, 257.741543, kM2), make(260, 18.0, 151.181762, 265.011802, kM8),
    make(262, 13.5, 150.199736, 273.114644, kM5), make(263, 18.0, 150.976295, 257.741543, kM2),
    make(264, 21.0, 150.798931, 255.580075, kM6), make(265, 13.5, 149.048302, 280.949629, kM7),
    make(266, 12.0, 151.500173, 257.412979, kM1), make(267, 18.0, 150.196199, 268.677006, kM1),
    make(268, 18.0, 150.199603, 235.215867, kM1), make(270, 13.5, 150.8, 255.0, kM1),
};

// ADC reading for a current: the segment is chosen where the two lines cross.
double measureCode(const SimLedType& t, double amperes) {
    // With equal slopes the lines never cross, so cross stays -1 and every non-negative current
    // uses the second segment.
    double cross = -1.0;
    if (t.measureSlope1 != t.measureSlope2)
        cross = (t.measureOffset1 - t.measureOffset2) / (t.measureSlope2 - t.measureSlope1);
    // For kM1 the crossing is (20.42 - 12.81) / (35.41 - 24.05) ≈ 0.67 A, so 0.5 A reads about
    // 32.5 and 1 A about 48.2.
    if (amperes < cross)
        return amperes * t.measureSlope1 + t.measureOffset1;
    return amperes * t.measureSlope2 + t.measureOffset2;
}

uint16_t clamp12(double v) {
    // The negated comparison also sends NaN to 0; larger values are truncated, not rounded.
    if (!(v > 0))
        return 0;
    return v >= 4095.0 ? 4095 : uint16_t(v);
}

// The facet of one module at one address.
class Facet : public I2cDevice {
public:
    // dac selects which of the module's two addresses this adapter serves.
    Facet(std::shared_ptr<LedModule> module, bool dac) : m_module(std::move(module)), m_dac(dac) {}
    uint32_t read(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out) override {
        return m_dac ? m_module->dacRead(addressWord, out) : m_module->chipRead(addressWord, offset, out);
    }
    uint32_t write(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in) override {
        return m_dac ? m_module->dacWrite(addressWord, in) : m_module->chipWrite(addressWord, offset, in);
    }
    void powerCycle() override {
        if (!m_dac) // once per module
            m_module->powerCycle();
    }

private:
    std::shared_ptr<LedModule> m_module;
    bool m_dac;
};

// Width code of the address word (bits 8-9; bit 15 alone: 4).
unsigned widthOf(uint16_t addressWord) {
    const unsigned low = (addressWord >> 8) & 3u;
    // Bit 15 together with any width bit gives 0xFF, which no transfer accepts: 0x0100 gives 1,
    // 0x8000 gives 4, 0x8100 gives 0xFF.
    if (addressWord & 0x8000u)
        return low == 0 ? 4u : 0xFFu;
    return low;
}

} // namespace

// Returns a pointer into the static table, valid for the whole program, or nullptr for an unknown
// code.
const SimLedType* findSimLedType(uint16_t publicCode) {
    for (const auto& t : kTypes)
        if (t.code == publicCode)
            return &t;
    return nullptr;
}

LedModule::LedModule(unsigned index, uint16_t publicType)
    : m_index(index), m_type(findSimLedType(publicType)) {
    // Throws rather than build a module without a type, since the model methods dereference
    // m_type.
    if (index >= kLedModuleCount || !m_type)
        throw std::invalid_argument("LED module index or type");
    // Bit 0 of register 2 set means output off, so a new module starts dark, exactly as after
    // powerCycle.
    m_regs[2] = 0x01;
}

std::shared_ptr<LedModule> LedModule::fit(Board& board, unsigned index, uint16_t publicType) {
    // Built with make_shared because attach calls shared_from_this, which needs an owning
    // shared_ptr to exist already.
    auto module = std::make_shared<LedModule>(index, publicType);
    module->attach(board);
    return module;
}

void LedModule::attach(Board& board) {
    // Each facet holds a shared_ptr to the module, keeping it alive for as long as the facet is
    // held.
    board.attachI2cDevice(dacAddress(), std::make_shared<Facet>(shared_from_this(), true));
    board.attachI2cDevice(chipAddress(), std::make_shared<Facet>(shared_from_this(), false));
}

void LedModule::detach(Board& board) {
    board.attachI2cDevice(dacAddress(), nullptr);
    board.attachI2cDevice(chipAddress(), nullptr);
}

// ---- Knobs -----------------------------------------------------------------------------------------------

void LedModule::setPresent(bool present) {
    std::lock_guard lock(m_mutex);
    m_present = present;
}

void LedModule::setDacStatus(uint8_t bits) {
    std::lock_guard lock(m_mutex);
    // Only two bits are kept; dacRead places them in bits 6-7 of its first byte.
    m_dacStatus = bits & 3u;
}

void LedModule::setThermistorAdc(uint16_t adc) {
    std::lock_guard lock(m_mutex);
    // Masked to 12 bits; chipRead returns it big-endian from register 16.
    m_thermistorAdc = adc & 0x0FFFu;
}

void LedModule::setStatusReading(uint16_t value) {
    std::lock_guard lock(m_mutex);
    m_statusReading = value & 0x0FFFu;
}

void LedModule::setFittedType(uint16_t publicType) {
    // Looked up before locking, so an unknown code throws and leaves the module unchanged.
    const SimLedType* t = findSimLedType(publicType);
    if (!t)
        throw std::invalid_argument("LED type");
    std::lock_guard lock(m_mutex);
    m_type = t;
    // A new type changes the current a given DAC code produces, so the peak is updated at once.
    monitorLocked();
}

void LedModule::failNextTransfers(uint32_t count) {
    std::lock_guard lock(m_mutex);
    // Each following transfer on either address is refused until the count runs out.
    m_failNext = count;
}

// ---- Observation -----------------------------------------------------------------------------------------

uint16_t LedModule::dacCode() const {
    std::lock_guard lock(m_mutex);
    // Low nibble of the first byte, then the whole second byte: bytes 0x1A, 0x34 give 0xA34 =
    // 2612.
    return uint16_t(((m_dacBytes[0] & 0x0Fu) << 8) | m_dacBytes[1]);
}

bool LedModule::outputOn() const {
    std::lock_guard lock(m_mutex);
    return (m_regs[2] & 1u) == 0;
}

double LedModule::appliedCurrentA() const {
    std::lock_guard lock(m_mutex);
    return currentLocked();
}

double LedModule::maxAppliedCurrentA() const {
    std::lock_guard lock(m_mutex);
    return m_maxApplied;
}

double LedModule::fittedMaxCurrentA() const {
    std::lock_guard lock(m_mutex);
    return m_type->maxCurrentA;
}

uint8_t LedModule::reg(uint8_t n) const {
    std::lock_guard lock(m_mutex);
    // Only registers 0-6 exist here; any other number reads 0 instead of indexing past the array.
    return n < 7 ? m_regs[n] : 0;
}

uint16_t LedModule::reg16(uint8_t n) const {
    std::lock_guard lock(m_mutex);
    // 16-bit registers 7-9 are stored in m_regs16[0..2].
    return n >= 7 && n <= 9 ? m_regs16[n - 7] : 0;
}

uint32_t LedModule::transfers() const {
    std::lock_guard lock(m_mutex);
    return m_transfers;
}

std::vector<std::pair<uint8_t, uint16_t>> LedModule::chipWrites() const {
    std::lock_guard lock(m_mutex);
    return m_chipWrites;
}

void LedModule::resetMonitor() {
    std::lock_guard lock(m_mutex);
    // Restarts peak tracking from the present current rather than from zero.
    m_maxApplied = currentLocked();
}

// ---- Model -----------------------------------------------------------------------------------------------

bool LedModule::refuseLocked() {
    // Counted before the presence and failure checks, so refused transfers still appear in
    // transfers().
    ++m_transfers;
    if (!m_present)
        return true;
    // The injected failure budget is spent only while the module is present.
    if (m_failNext) {
        --m_failNext;
        return true;
    }
    return false;
}

double LedModule::currentLocked() const {
    if (m_regs[2] & 1u)
        return 0.0;
    const double code = double(((m_dacBytes[0] & 0x0Fu) << 8) | m_dacBytes[1]);
    // Inverts the setting line code = slope·A + offset: for type 257, code 1737 gives (1737 -
    // 232.6) / 150.4 ≈ 10.0 A; codes below the offset give 0.
    const double amperes = (code - m_type->settingOffset) / m_type->settingSlope;
    return amperes > 0 ? amperes : 0.0;
}

// Tracks the peak since construction or resetMonitor; called after each change that can raise the
// current.
void LedModule::monitorLocked() {
    const double now = currentLocked();
    if (now > m_maxApplied)
        m_maxApplied = now;
}

uint32_t LedModule::dacRead(uint16_t addressWord, std::span<uint8_t> out) {
    std::lock_guard lock(m_mutex);
    // The DAC takes only width code 0, reads need bit 0 of the address word clear, and every
    // transfer is exactly two bytes.
    if (refuseLocked() || widthOf(addressWord) != 0 || (addressWord & 1u) || out.size() != 2)
        return kNak;
    // The top two bits carry the status knob instead of the written bits; the lower six echo what
    // was last written.
    out[0] = uint8_t((m_dacStatus << 6) | (m_dacBytes[0] & 0x3Fu));
    out[1] = m_dacBytes[1];
    return 0;
}

uint32_t LedModule::dacWrite(uint16_t addressWord, std::span<const uint8_t> in) {
    std::lock_guard lock(m_mutex);
    // Writes need bit 0 of the address word set, the opposite of reads.
    if (refuseLocked() || widthOf(addressWord) != 0 || !(addressWord & 1u) || in.size() != 2)
        return kNak;
    m_dacBytes[0] = in[0];
    m_dacBytes[1] = in[1];
    monitorLocked();
    return 0;
}

uint32_t LedModule::chipRead(uint16_t addressWord, uint16_t offset, std::span<uint8_t> out) {
    std::lock_guard lock(m_mutex);
    if (refuseLocked() || widthOf(addressWord) != 1)
        return kNak;
    // Only the low byte of the offset selects the register.
    const uint8_t reg = uint8_t(offset & 0xFFu);
    if ((reg == 2 || reg == 3) && out.size() == 1) {
        out[0] = m_regs[reg];
        return 0;
    }
    // Register 16 yields the thermistor code, and with a four-byte read also the status reading,
    // both big-endian.
    if (reg == 16 && (out.size() == 2 || out.size() == 4)) {
        out[0] = uint8_t(m_thermistorAdc >> 8);
        out[1] = uint8_t(m_thermistorAdc);
        if (out.size() == 4) {
            out[2] = uint8_t(m_statusReading >> 8);
            out[3] = uint8_t(m_statusReading);
        }
        return 0;
    }
    if (reg == 32 && out.size() == 2) {
        // Reports the current actually driven, mapped through the type's measure line and clamped
        // to 12 bits.
        const uint16_t adc = clamp12(measureCode(*m_type, currentLocked()));
        out[0] = uint8_t(adc >> 8);
        out[1] = uint8_t(adc);
        return 0;
    }
    return kNak;
}

uint32_t LedModule::chipWrite(uint16_t addressWord, uint16_t offset, std::span<const uint8_t> in) {
    std::lock_guard lock(m_mutex);
    // Chip writes need width code 1 and bit 0 of the address word clear; reads ignore that bit.
    if (refuseLocked() || widthOf(addressWord) != 1 || (addressWord & 1u))
        return kNak;
    const uint8_t reg = uint8_t(offset & 0xFFu);
    if ((reg == 2 || reg == 3) && in.size() == 1) {
        m_regs[reg] = in[0];
        // Every accepted write is logged in arrival order for chipWrites.
        m_chipWrites.emplace_back(reg, in[0]);
        // Register 2 can switch the output on, so the peak may rise.
        monitorLocked();
        return 0;
    }
    if (reg >= 7 && reg <= 9 && in.size() == 2) {
        // Stored big-endian: bytes 0x12, 0x34 give 0x1234.
        m_regs16[reg - 7] = uint16_t((in[0] << 8) | in[1]);
        m_chipWrites.emplace_back(reg, m_regs16[reg - 7]);
        return 0;
    }
    return kNak;
}

void LedModule::powerCycle() {
    std::lock_guard lock(m_mutex);
    // Clears the DAC code and all registers, then turns the output off as after construction;
    // knobs, the write log, counters and the peak are kept.
    m_dacBytes[0] = m_dacBytes[1] = 0;
    for (auto& r : m_regs)
        r = 0;
    m_regs[2] = 0x01;
    for (auto& r : m_regs16)
        r = 0;
}

} // namespace ozm::sim
