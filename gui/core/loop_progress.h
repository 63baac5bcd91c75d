// Loop progress of a run: one changed flag per loop of the running script, set by the worker and read and
// cleared by the user-interface thread, with each loop's list index.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

namespace ozm::gui {

class CLoopProgress {
public:
    // Registers the loops of a script before a run: their list indices, in loop-index order.
    void SetLoops(std::vector<int32_t> listIndices) {
        std::lock_guard lock(m_lock);
        m_listIndices = std::move(listIndices);
    }
    // Count := the registered loops, all flags clear.
    void Reset() {
        std::lock_guard lock(m_lock);
        m_nCount = static_cast<int32_t>(m_listIndices.size());
        m_flags.assign(m_listIndices.size(), 0);
    }
    // Sets a flag; returns the old one.
    bool SetFlag(int32_t loopIndex, bool value) {
        std::lock_guard lock(m_lock);
        if (loopIndex < 0 || loopIndex >= m_nCount)
            return false;
        const bool old = m_flags[static_cast<size_t>(loopIndex)] != 0;
        m_flags[static_cast<size_t>(loopIndex)] = value ? 1 : 0;
        return old;
    }
    int32_t Count() const {
        std::lock_guard lock(m_lock);
        return m_nCount;
    }
    void SetCount(int32_t count) {
        std::lock_guard lock(m_lock);
        m_nCount = count < 0
                       ? 0
                       : (count > static_cast<int32_t>(m_flags.size()) ? static_cast<int32_t>(m_flags.size())
                                                                       : count);
    }
    int32_t ListIndex(int32_t loopIndex) const {
        std::lock_guard lock(m_lock);
        return loopIndex >= 0 && static_cast<size_t>(loopIndex) < m_listIndices.size()
                   ? m_listIndices[static_cast<size_t>(loopIndex)]
                   : -1;
    }

private:
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_flags;
    int32_t m_nCount = 0;
    std::vector<int32_t> m_listIndices;
};

} // namespace ozm::gui
