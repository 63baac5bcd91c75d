// The DMD format descriptor: the twenty numbered fields that give a DMD's geometry and timing. The
// formatter lays planes out by it; the device model keeps the built-in formats and programs the board.
#pragma once
#include <cstdint>

namespace ozm::formatter {

// Field values of a descriptor (ticks are 5 ns). Fields 14-17 are 16 bits wide.
class CDmdFormatDescriptor {
public:
    static constexpr int FIELD_COUNT = 20;

    CDmdFormatDescriptor() = default;
    // The twenty fields in order.
    constexpr CDmdFormatDescriptor(const uint32_t (&values)[FIELD_COUNT]) {
        for (int k = 0; k < FIELD_COUNT; ++k)
            SetField(k, values[k]);
    }

    // Field k by number (0-19); a copy of a descriptor copies the values only.
    constexpr uint32_t Field(int k) const { return k >= 14 && k <= 17 ? m_wide16[k - 14] : m_fields[k]; }
    constexpr void SetField(int k, uint32_t v) {
        if (k >= 14 && k <= 17)
            m_wide16[k - 14] = static_cast<uint16_t>(v);
        else
            m_fields[k] = v;
    }

    uint32_t ResetTime() const { return Field(0); }
    void SetResetTime(uint32_t ticks) { SetField(0, ticks); }
    uint32_t MinResetTime() const { return Field(1); }
    uint32_t Columns() const { return Field(2); }
    uint32_t SdramBytesPerRow() const { return Field(4); }
    uint32_t DmdBytesPerRow() const { return Field(6); }
    uint32_t RowGranularity() const { return Field(7); }
    uint32_t SdramUnitsPerRow() const { return Field(8); }
    uint32_t RowLoadTicks() const { return Field(11); }
    uint32_t RowLoadOffset() const { return Field(12); }
    uint32_t Register1Flag() const { return Field(13); }
    uint32_t LastRow() const { return Field(15); }
    uint32_t Rows() const { return Field(16); }

    bool operator==(const CDmdFormatDescriptor&) const = default;

private:
    uint32_t m_fields[FIELD_COUNT] = {}; // slots 14-17 unused
    uint16_t m_wide16[4] = {};
};

} // namespace ozm::formatter
