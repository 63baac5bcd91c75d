/*
 * Host bytes go through a container parser. Each parsed container is checked against SDRAM,
 * written, given a wrapping tag number and queued as pending. settleLag completes pending
 * containers in order, keeping at most lag pending and completing one per lag interval on the
 * platform clock. Register 19 reports the last completed tag, an error history and any refusal. A
 * refusal stops all input until register 18 bit 0 falls, which resets every counter.
 */
#include <ozm/sim/transfer_unit.h>

#include <ozm/platform/clock.h>

namespace ozm::sim {

TransferUnit::TransferUnit(SdramModel& sdram) : m_sdram(sdram) {
    m_lagTickNs = platform::clock().nowNs();
}

void TransferUnit::setKnobs(const TransferKnobs& knobs) {
    m_knobs = knobs;
    if (m_knobs.lag > kTagCount - 2)
        m_knobs.lag = kTagCount - 2;
    m_parser.setDecodePayloads(!m_knobs.countOnly);
    m_parser.setOptions(DecoderOptions{m_knobs.strictControlBits});
    // Restarting the lag clock keeps a knob change from completing a burst of intervals that
    // elapsed before it.
    m_lagTickNs = platform::clock().nowNs();
    settleLag();
}

void TransferUnit::setCompletionHook(uint64_t ordinal, std::function<void(uint64_t)> hook,
                                     std::shared_ptr<AsyncRunner> runner) {
    // Ordinals start at 1, so ordinal 0 matches no container and clearing the hook also disables
    // matching.
    m_hookOrdinal = hook ? ordinal : 0;
    m_hook = std::move(hook);
    m_runner = std::move(runner);
}

void TransferUnit::feed(std::span<const uint8_t> bytes) {
    if (m_refused)
        return; // framing is lost or the board refuses: drop everything until the tag reset
    m_parser.feed(bytes.data(), bytes.size(),
                  [this](ContainerStreamParser::Container&& c) { onContainer(std::move(c)); });
    if (m_refused)
        m_parser.reset(); // bytes after the refused container were dropped; keep none of them
    settleLag();
}

bool TransferUnit::linesInside(const ContainerHeader& h) const {
    for (uint32_t i = 0; i < h.lines; ++i) {
        const int64_t a = h.lineUnitAddress(i);
        if (a < 0 || !m_sdram.contains(static_cast<uint64_t>(a), h.wordsPerLine))
            return false;
    }
    return true;
}

void TransferUnit::writeLines(const ContainerHeader& h, const std::vector<uint8_t>& data) {
    const size_t lineBytes = size_t{h.wordsPerLine} * kSdramUnitBytes;
    for (uint32_t i = 0; i < h.lines; ++i)
        m_sdram.write(static_cast<uint64_t>(h.lineUnitAddress(i)), data.data() + i * lineBytes, lineBytes);
}

void TransferUnit::onContainer(ContainerStreamParser::Container&& c) {
    if (m_refused)
        return; // a later container of the same request, after a refusal
    ContainerRecord r;
    r.ordinal = ++m_ordinal;
    r.number = m_next;
    r.status = c.status;
    r.header = c.header;
    if (c.refused || (m_knobs.refuseFrom != 0 && r.ordinal >= m_knobs.refuseFrom)) {
        // The container does not complete and takes no number; the host learns of it from bit 6.
        r.refused = true;
        m_refused = true;
        m_refusedNumber = m_next;
        record(r);
        return;
    }
    // A bad status or lines outside SDRAM mark an error and skip the write, yet the container
    // still takes a number and completes.
    if (r.status == ContainerStatus::Ok && !linesInside(r.header))
        r.error = true;
    else if (r.status != ContainerStatus::Ok)
        r.error = true;
    if (!r.error && !m_knobs.countOnly) {
        writeLines(r.header, c.data);
        r.written = true;
    }
    // errorOn flags the error after the write, so the data still lands in SDRAM.
    if (m_knobs.errorOn.count(r.ordinal))
        r.error = true;
    // Tags wrap at kTagCount; refused containers never advance this.
    m_next = static_cast<uint8_t>((m_next + 1) % kTagCount);
    m_pending.push_back({r.ordinal, r.number, r.error});
    record(r);
    settleLag();
}

void TransferUnit::completeOldest() {
    if (m_pending.empty())
        return;
    const Pending p = m_pending.front();
    if (m_knobs.neverComplete != 0 && p.ordinal == m_knobs.neverComplete)
        return; // first in, first out: nothing after it completes either
    m_pending.pop_front();
    m_last = p.number;
    // The newest completion's error flag enters bit 0, and older ones shift up within
    // kErrorHistoryMask.
    m_history = ((m_history << 1) | (p.error ? 1u : 0u)) & kErrorHistoryMask;
    ++m_completedTotal;
    if (m_hook && p.ordinal == m_hookOrdinal && m_runner) {
        auto hook = m_hook;
        const uint64_t ordinal = p.ordinal;
        m_runner->post([hook, ordinal] { hook(ordinal); });
    }
}

void TransferUnit::settleLag() {
    if (m_knobs.lag > 0 && m_knobs.lagIntervalNs > 0) {
        const uint64_t now = platform::clock().nowNs();
        // The tick advances by whole intervals so leftover time carries over: interval 10 ns with
        // 35 ns elapsed completes three and keeps 5 ns.
        while (now - m_lagTickNs >= m_knobs.lagIntervalNs) {
            m_lagTickNs += m_knobs.lagIntervalNs;
            completeOldest();
        }
    }
    // before ends the loop when completeOldest makes no progress, as when neverComplete holds the
    // head.
    size_t before = m_pending.size() + 1;
    while (m_pending.size() > m_knobs.lag && m_pending.size() < before) {
        before = m_pending.size();
        completeOldest();
    }
}

void TransferUnit::writeRegister18(uint64_t value) {
    const bool bit0 = (value & 1) != 0;
    if (m_r18Bit0 && !bit0)
        tagReset();
    m_r18Bit0 = bit0;
}

uint64_t TransferUnit::readRegister19() {
    if (m_knobs.lag > 0)
        completeOldest();
    settleLag();
    return register19();
}

uint64_t TransferUnit::register19() const {
    // From bit 14 up sits the error history, from bit 7 the last completed tag, bit 6 the refusal
    // flag and below it the refused tag.
    uint64_t v = (m_history << 14) | (uint64_t{m_last} << 7);
    if (m_refused)
        v |= 0x40u | m_refusedNumber;
    return v;
}

void TransferUnit::tagReset() {
    m_parser.reset();
    m_next = 0;
    m_last = kTagCount - 1;
    m_history = 0;
    m_refused = false;
    m_refusedNumber = 0;
    m_ordinal = 0;
    m_pending.clear();
    m_lagTickNs = platform::clock().nowNs();
}

void TransferUnit::record(const ContainerRecord& r) {
    if (m_records.size() >= kRecordLimit)
        m_records.pop_front();
    m_records.push_back(r);
}

} // namespace ozm::sim
