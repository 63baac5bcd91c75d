// The board's SDRAM module: a sparse store of 64 KiB pages that read as zero until first written.
// Addresses count in 64-byte units, as the board's transfer and read-back units use them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ozm::sim {

inline constexpr uint64_t kSdramUnitBytes = 64;
inline constexpr uint64_t kSdramUnits2GiB = 1ull << 25;
inline constexpr uint64_t kSdramUnits4GiB = 1ull << 26;

class SdramModel {
public:
    static constexpr uint64_t kPageBytes = 1ull << 16;

    explicit SdramModel(uint64_t units = kSdramUnits2GiB) : m_units(units) {}

    // Module size in units; a change keeps what was written below the new size.
    uint64_t units() const { return m_units; }
    void setUnits(uint64_t units);

    // True when `count` units from `unit` lie inside the module (no wrap).
    bool contains(uint64_t unit, uint64_t count) const { return unit <= m_units && count <= m_units - unit; }

    // Whole bytes from unit `unit`; false (and nothing touched) when the range leaves the module.
    bool write(uint64_t unit, const uint8_t* data, size_t bytes);
    bool read(uint64_t unit, uint8_t* out, size_t bytes) const;
    // Bytes from byte address `address` (any alignment); false (and nothing touched) outside the module.
    bool readAt(uint64_t address, uint8_t* out, size_t bytes) const;
    std::vector<uint8_t> read(uint64_t unit, size_t bytes) const;

    // Forgets every page (the module reads zero again).
    void clear() { m_pages.clear(); }
    size_t touchedPages() const { return m_pages.size(); }

private:
    using Page = std::unique_ptr<uint8_t[]>;
    bool inside(uint64_t unit, size_t bytes) const;

    uint64_t m_units;
    std::unordered_map<uint64_t, Page> m_pages;
};

} // namespace ozm::sim
