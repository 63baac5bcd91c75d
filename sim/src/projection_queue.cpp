/*
 * Models a 32-entry projection queue driven by simulated time. Each host call (writeControl,
 * trigger, readStatus) first runs advance, which turns the clock into a delta and lets run step
 * the entries: it starts the next entry while control bit 5 is set and the position differs from
 * the target in the low five bits, times the entry in pictures and passes, and ends it on its
 * repeat count or a requested switch. Entry fields are decoded from queue memory, and each started
 * group is checked for jumps into written programs, with faults recorded. status20 and
 * peekStatus21 pack the state for the host; m_knobs alter timing and answers.
 */
#include <ozm/sim/projection_queue.h>

#include <cstdio>

#include <ozm/sim/program_memories.h>

namespace ozm::sim {

namespace {

constexpr uint64_t kNever = ~0ull;
constexpr uint32_t kEntries = 32;
constexpr uint32_t kEndlessRepeat = 0x1FFFFF;
// Bounds entry starts per run call, so entries that end at once cannot loop forever.
constexpr uint32_t kMaxChangesPerStep = 32;

constexpr bool bit(uint64_t v, unsigned n) {
    return (v >> n) & 1u;
}

// The board's reading of a relative jump: RCP opcode 1 in bits 11-15 with its 13-bit offset split into
// bits 0-10 and 16-17; MRP opcode 1 in bits 13-17 with the offset in bits 0-12.
bool rcpJumpTarget(uint32_t word, uint32_t at, int64_t& target) {
    if (((word >> 11) & 0x1F) != 1)
        return false;
    // Sign-extended from 13 bits: offset 0x1FFE is -2, so a jump at word 10 targets word 9.
    int32_t offset = int32_t((word & 0x7FF) | (((word >> 16) & 3u) << 11));
    if (offset & 0x1000)
        offset -= 0x2000;
    target = int64_t(at) + 1 + offset;
    return true;
}

bool mrpJumpTarget(uint32_t word, uint32_t at, int64_t& target) {
    if (((word >> 13) & 0x1F) != 1)
        return false;
    int32_t offset = int32_t(word & 0x1FFF);
    if (offset & 0x1000)
        offset -= 0x2000;
    target = int64_t(at) + 1 + offset;
    return true;
}

// Clamps at kNever instead of wrapping, so an endless limit stays unreachable.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > kNever - b ? kNever : a + b;
}

} // namespace

ProjectionQueue::ProjectionQueue() = default;

// Returns the engine to idle at position 0 with no pending requests; recorded faults and knobs are
// kept.
void ProjectionQueue::reset(uint64_t nowNs) {
    m_control = 0;
    m_lastNs = nowNs;
    m_offsetNs = 0;
    m_position = 0;
    m_active = false;
    m_ending = false;
    m_restartAck = false;
    m_switchAck = false;
    m_restartPending = false;
    m_restartReadsLeft = 0;
    m_switchEndNs = kNever;
    m_entry = {};
    m_endless = false;
    m_triggered = false;
    m_elapsedNs = 0;
    m_triggers = 0;
    m_counterA = 0;
    m_counterAOverflow = false;
    m_counterB = 0;
    m_held = false;
    m_started.clear();
}

uint64_t ProjectionQueue::pictureNs() const {
    // The picture time is stored plus one; 0 and 1 both give 1 us, and 101 gives 100 us.
    const uint64_t us = m_entry.pictureTimePlusOne > 1 ? m_entry.pictureTimePlusOne - 1 : 1;
    return us * 1000;
}

uint64_t ProjectionQueue::passNs() const {
    // One pass shows stepCount + 1 pictures.
    return (uint64_t(m_entry.stepCount) + 1) * pictureNs();
}

uint64_t ProjectionQueue::entryEndNs() const {
    // finishAtOnce makes every entry end the moment it starts.
    if (m_knobs.finishAtOnce)
        return 0;
    uint64_t end = kNever;
    if (!m_endless) {
        // An entry runs repeatField + 1 passes; the product saturates at kNever instead of
        // overflowing.
        const uint64_t passes = uint64_t(m_entry.repeatField) + 1;
        const uint64_t pass = passNs();
        end = pass != 0 && passes > kNever / pass ? kNever : passes * pass;
    }
    // A requested switch can only shorten the entry.
    return m_switchEndNs < end ? m_switchEndNs : end;
}

void ProjectionQueue::checkJumps(uint32_t group, const ProgramMemories& memories, const char* what) {
    for (uint32_t e = 0; e < 4; ++e) {
        const uint32_t at = 4 * group + e;
        int64_t target = 0;
        // Each of the group's four entry words must be a relative jump in both RCP and MRP whose
        // target lies inside that memory and holds a nonzero word.
        const bool rcpOk = at < kRcpWords && rcpJumpTarget(memories.rcp()[at], at, target) && target >= 0 &&
                           target < int64_t(kRcpWords) && memories.rcp()[size_t(target)] != 0;
        const bool mrpOk = at < kMrpWords && mrpJumpTarget(memories.mrp()[at], at, target) && target >= 0 &&
                           target < int64_t(kMrpWords) && memories.mrp()[size_t(target)] != 0;
        if (!rcpOk || !mrpOk) {
            char text[128];
            // Names RCP whenever the RCP check failed, MRP otherwise, so a double failure names
            // only RCP.
            std::snprintf(text, sizeof text, "%s %u: entry word %u is no jump into a written program (%s)", what,
                          group, at, rcpOk ? "MRP" : "RCP");
            m_faults.emplace_back(text);
        }
    }
}

void ProjectionQueue::startEntry(const ProgramMemories& memories) {
    uint8_t image[kQueueEntryImageBytes];
    for (uint32_t row = 0; row < kQueueRows; ++row) {
        // Each row's two words are cut to 36 bits and packed into nine bytes, first word low, all
        // 72 bits little-endian.
        const uint64_t w0 = memories.queueWord(m_position, row, 0) & 0xFFFFFFFFFull;
        const uint64_t w1 = memories.queueWord(m_position, row, 1) & 0xFFFFFFFFFull;
        const uint64_t low = w0 | (w1 << 36);
        for (int i = 0; i < 8; ++i)
            image[9 * row + unsigned(i)] = uint8_t(low >> (8 * i));
        image[9 * row + 8] = uint8_t(w1 >> 28);
    }
    m_entry = queueEntryFields(decodeQueueEntryImage(image));
    m_endless = m_entry.repeatField == kEndlessRepeat;
    // An entry without the internal trigger counts as triggered and then runs only as far as host
    // triggers allow; an internally triggered one runs freely.
    m_triggered = !m_entry.internalTrigger;
    m_active = true;
    m_ending = false;
    m_switchEndNs = kNever;
    m_elapsedNs = 0;
    m_triggers = 0;
    m_counterA = 0;
    m_counterAOverflow = false;
    m_counterB = 0;
    m_started.push_back({m_position, m_entry, m_lastNs});
    checkJumps(m_entry.groupId, memories, "group");
}

void ProjectionQueue::endEntry() {
    m_active = false;
    m_ending = false;
    m_switchEndNs = kNever;
}

void ProjectionQueue::updateCounters() {
    // Counter A counts pictures since the entry started, kept to 20 bits with a sticky overflow
    // flag; counter B counts completed passes in 26 bits.
    const uint64_t pictures = m_elapsedNs / pictureNs();
    if (pictures > 0xFFFFF)
        m_counterAOverflow = true;
    m_counterA = pictures & 0xFFFFF;
    const uint64_t pass = passNs();
    m_counterB = (pass ? m_elapsedNs / pass : 0) & 0x3FFFFFF;
}

bool ProjectionQueue::waitingForTrigger() const {
    if (!m_active || !m_triggered || m_knobs.autoTrigger)
        return false;
    return m_elapsedNs >= m_triggers * pictureNs() && m_elapsedNs < entryEndNs();
}

void ProjectionQueue::checkSwitch() {
    // Acts only when bit 7 differs from the last acknowledge; if the target is not the running
    // entry the request stays pending and is checked again on the next step.
    if (!m_active || bit(m_control, 7) == m_switchAck)
        return;
    // Bit 10 names the target in bits 23-27; otherwise the target is the running entry, or the
    // next one once it is already ending.
    const uint32_t target = bit(m_control, 10) ? uint32_t(m_control >> 23) & 31u
                                               : (m_ending ? (m_position + 1) % kEntries : m_position);
    if (target != m_position)
        return;
    m_switchAck = bit(m_control, 7);
    m_ending = true;
    bool atOnce = bit(m_control, 9);
    if (m_knobs.switchModesSwapped)
        atOnce = !atOnce;
    const uint64_t pass = passNs();
    // At once ends now; otherwise at the end of the current pass, so 2.5 passes elapsed ends after
    // 3.
    m_switchEndNs = atOnce ? m_elapsedNs : (m_elapsedNs / pass + 1) * pass;
}

void ProjectionQueue::run(uint64_t dt, const ProgramMemories& memories) {
    uint32_t starts = 0;
    for (;;) {
        if (!m_active) {
            // While idle, a start needs bit 5 set and the position short of the target; the
            // position moves one slot forward, 31 wrapping to 0, before starting.
            if (!bit(m_control, 5) || m_position == (m_control & 31u) || starts == kMaxChangesPerStep)
                return;
            m_position = (m_position + 1) % kEntries;
            startEntry(memories);
            ++starts;
        }
        checkSwitch();
        const uint64_t end = entryEndNs();
        uint64_t limit = end;
        // Externally triggered entries may run only up to triggers × picture time, so 2 triggers
        // with 100 us pictures stop at 200 us.
        if (m_triggered && !m_knobs.autoTrigger) {
            const uint64_t allowed = m_triggers * pictureNs();
            if (allowed < limit)
                limit = allowed;
        }
        // The limit falls within this step: time moves to it and the rest of dt carries into the
        // next entry.
        if (limit != kNever && saturatingAdd(m_elapsedNs, dt) >= limit) {
            const uint64_t used = limit > m_elapsedNs ? limit - m_elapsedNs : 0;
            dt -= used;
            m_elapsedNs = limit;
            updateCounters();
            if (limit != end)
                return; // waiting for a trigger
            endEntry();
            // Out of entries: the board runs the idle group's programs.
            if (!bit(m_control, 5) || m_position == (m_control & 31u))
                checkJumps(uint32_t(m_control >> 16) & 0x7Fu, memories, "idle group");
            // Loops so the leftover dt can start and run the next entry.
            continue;
        }
        m_elapsedNs = saturatingAdd(m_elapsedNs, dt);
        updateCounters();
        return;
    }
}

void ProjectionQueue::advance(uint64_t nowNs, bool held, const ProgramMemories& memories) {
    // The knob offset pushes time ahead of the clock, and time is never allowed to move backwards.
    nowNs += m_offsetNs;
    if (nowNs < m_lastNs)
        nowNs = m_lastNs;
    const uint64_t dt = nowNs - m_lastNs;
    m_lastNs = nowNs;
    m_held = held;
    if (held)
        return; // the entry timer stops
    run(dt, memories);
}

bool ProjectionQueue::writeControl(uint64_t value, uint64_t nowNs, bool held, const ProgramMemories& memories) {
    advance(nowNs, held, memories);
    const size_t faultsBefore = m_faults.size();
    // 1. Restart toggle.
    const bool restart = bit(value, 6);
    // A toggle unequal to the acknowledge requests a restart: the entry ends and is acknowledged
    // now, or after the knob's number of status reads.
    if (restart != m_restartAck) {
        if (m_knobs.restartAckDelayReads > 0) {
            if (!m_restartPending) {
                m_restartPending = true;
                m_restartReadsLeft = m_knobs.restartAckDelayReads;
            }
        } else {
            endEntry();
            m_restartAck = restart;
        }
    } else {
        m_restartPending = false; // the host cancelled its request by copying the acknowledge
    }
    // 2. Latch.
    m_control = value;
    // 3. Engine step.
    if (!held)
        run(0, memories);
    // In strict mode a new fault raised during this call makes it report failure; the fault is
    // recorded either way.
    return !(m_knobs.strict && m_faults.size() != faultsBefore);
}

void ProjectionQueue::trigger(uint64_t nowNs, bool held, const ProgramMemories& memories) {
    advance(nowNs, held, memories);
    // Each trigger releases one more picture of an externally triggered entry; counted even while
    // held.
    ++m_triggers;
    if (!held)
        run(0, memories);
}

uint64_t ProjectionQueue::status20() const {
    // Bits 0-4 position, 7 active, 8 restart acknowledge, 9 switch acknowledge, 10 ending, 13-16
    // state code, 17 done, 20-39 counter A, 40 its overflow.
    uint64_t v = m_position & 31u;
    if (m_active)
        v |= 1ull << 7;
    if (m_restartAck)
        v |= 1ull << 8;
    if (m_switchAck)
        v |= 1ull << 9;
    if (m_ending)
        v |= 1ull << 10;
    uint64_t code = 0;
    // Held takes precedence over waiting for a trigger, which takes precedence over plain running;
    // idle leaves the code 0.
    if (m_held)
        code = 6;
    else if (waitingForTrigger())
        code = 5;
    else if (m_active)
        code = 4;
    v |= code << 13;
    // Done means idle at the target position, unless the knob suppresses it.
    if (!m_active && m_position == (m_control & 31u) && !m_knobs.doneNeverSet)
        v |= 1ull << 17;
    v |= (m_counterA & 0xFFFFF) << 20;
    if (m_counterAOverflow)
        v |= 1ull << 40;
    return v;
}

uint64_t ProjectionQueue::peekStatus20() const {
    return status20();
}

uint64_t ProjectionQueue::peekStatus21() const {
    return m_counterB & 0x3FFFFFF;
}

bool ProjectionQueue::readStatus(uint64_t nowNs, bool held, const ProgramMemories& memories, uint64_t& r20,
                                 uint64_t& r21) {
    const size_t faultsBefore = m_faults.size();
    // Knob effects apply in this order before the clock is advanced: time offset, position jump,
    // delayed restart.
    if (const uint32_t us = m_knobs.autoAdvanceUsPerRead)
        m_offsetNs += uint64_t(us) * 1000;
    // exchange consumes a pending jump once; the running entry ends, and the next start is the
    // entry after the new position.
    if (const int32_t jump = m_knobs.positionJump.exchange(-1); jump >= 0) {
        endEntry();
        m_position = uint32_t(jump) & 31u;
    }
    // Acknowledges on the read that brings the count to zero, taking the toggle from the latched
    // control word.
    if (m_restartPending && --m_restartReadsLeft == 0) {
        m_restartPending = false;
        endEntry();
        m_restartAck = bit(m_control, 6);
    }
    advance(nowNs, held, memories);
    r20 = status20();
    r21 = peekStatus21();
    if (m_knobs.stateCodeBurst > 0) {
        static constexpr uint64_t kBurst[3] = {2, 3, 11};
        m_knobs.stateCodeBurst--;
        // Overrides only the state code field of the returned value, cycling through three codes;
        // the engine state is untouched.
        r20 = (r20 & ~(0xFull << 13)) | kBurst[m_burstIndex++ % 3] << 13;
    }
    // Strict mode turns a fault found during this read into a failed read.
    return !(m_knobs.strict && m_faults.size() != faultsBefore);
}

} // namespace ozm::sim
