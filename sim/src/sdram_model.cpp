/*
 * Sparse SDRAM store addressed in units of kSdramUnitBytes, holding data in kPageBytes pages
 * allocated on first write. Reads of pages never written return zeros. Shrinking the module with
 * setUnits drops pages past the new end, so growing it again reads zeros there.
 */
#include <ozm/sim/sdram_model.h>

#include <algorithm>
#include <cstring>

namespace ozm::sim {

void SdramModel::setUnits(uint64_t units) {
    m_units = units;
    // Rounds up to whole pages so a partly used last page survives.
    const uint64_t pages = (units * kSdramUnitBytes + kPageBytes - 1) / kPageBytes;
    std::erase_if(m_pages, [pages](const auto& p) { return p.first >= pages; });
}

bool SdramModel::inside(uint64_t unit, size_t bytes) const {
    // A partial unit counts as a whole one before the range check.
    const uint64_t units = (uint64_t{bytes} + kSdramUnitBytes - 1) / kSdramUnitBytes;
    return contains(unit, units);
}

bool SdramModel::write(uint64_t unit, const uint8_t* data, size_t bytes) {
    if (!inside(unit, bytes))
        return false;
    uint64_t at = unit * kSdramUnitBytes;
    while (bytes > 0) {
        const uint64_t page = at / kPageBytes;
        const size_t offset = static_cast<size_t>(at % kPageBytes);
        // Each chunk stops at the end of the current page so it stays inside one page.
        const size_t n = std::min<size_t>(bytes, kPageBytes - offset);
        Page& p = m_pages[page];
        if (!p)
            p = std::make_unique<uint8_t[]>(kPageBytes); // value-initialised: zero on first touch
        std::memcpy(p.get() + offset, data, n);
        data += n;
        bytes -= n;
        at += n;
    }
    return true;
}

bool SdramModel::read(uint64_t unit, uint8_t* out, size_t bytes) const {
    return unit <= m_units && readAt(unit * kSdramUnitBytes, out, bytes);
}

bool SdramModel::readAt(uint64_t at, uint8_t* out, size_t bytes) const {
    const uint64_t moduleBytes = m_units * kSdramUnitBytes;
    // Written as bytes > moduleBytes - at so that at + bytes is never computed and cannot
    // overflow.
    if (at > moduleBytes || bytes > moduleBytes - at)
        return false;
    while (bytes > 0) {
        const uint64_t page = at / kPageBytes;
        const size_t offset = static_cast<size_t>(at % kPageBytes);
        const size_t n = std::min<size_t>(bytes, kPageBytes - offset);
        auto it = m_pages.find(page);
        if (it == m_pages.end())
            std::memset(out, 0, n);
        else
            std::memcpy(out, it->second.get() + offset, n);
        out += n;
        bytes -= n;
        at += n;
    }
    return true;
}

std::vector<uint8_t> SdramModel::read(uint64_t unit, size_t bytes) const {
    std::vector<uint8_t> v(bytes);
    if (!read(unit, v.data(), bytes))
        v.clear();
    return v;
}

} // namespace ozm::sim
