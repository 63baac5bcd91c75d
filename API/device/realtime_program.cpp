#include "device/realtime_program.h"

#include <stdexcept>

namespace ozm::v42 {

namespace {
// One whole chunk of a long wait: the largest count a wait pair holds.
constexpr uint32_t kLongWaitChunk = 0x3FFFFFF;
// The largest count of one short wait word.
constexpr uint32_t kShortWaitChunk = 8191;
// Whole short chunks are shortened so that no final wait after them is below this many ticks.
constexpr uint32_t kShortWaitMinTail = 20;
} // namespace

CRtProgram::CRtProgram() : m_mrpWords(MRP_PROGRAM_WORDS, 0), m_rcpWords(RCP_PROGRAM_WORDS, 0) {}

CRtProgram::~CRtProgram() = default;

uint32_t& CRtProgram::AppendRcp() {
    if (m_nRcpCount >= RCP_PROGRAM_WORDS)
        throw CRtProgramSizeError();
    uint32_t& word = m_rcpWords[m_nRcpCount++];
    word = 0;
    return word;
}

uint32_t& CRtProgram::AppendMrp() {
    if (m_nMrpCount >= MRP_PROGRAM_WORDS)
        throw CRtProgramSizeError();
    uint32_t& word = m_mrpWords[m_nMrpCount++];
    word = 0;
    return word;
}

uint32_t CRtProgram::NextRcpWord() const {
    if (m_nRcpCount == m_rcpWords.size())
        throw std::out_of_range("Rcp Program full");
    return m_nRcpCount;
}

uint32_t CRtProgram::NextMrpWord() const {
    if (m_nMrpCount == m_mrpWords.size())
        throw std::out_of_range("Mrp Program full");
    return m_nMrpCount;
}

uint32_t AppendRcpLoopStart(CRtProgram& program, uint32_t iterations) {
    // A count that does not fit the 10-bit field would silently run a different number of times.
    if (iterations == 0 || iterations > RT_LOOP_MAX_ITERATIONS)
        throw CRtProgramSizeError();
    program.AppendRcp(RCP_LOOP_START_WORD(iterations));
    return program.NextRcpWord();
}

void AppendRcpLoopEnd(CRtProgram& program, uint32_t bodyStart) {
    const uint32_t own = program.NextRcpWord();
    program.AppendRcp(RCP_LOOP_END_WORD(own, bodyStart));
}

void AppendWaitPair(CRtProgram& program, uint32_t ticks) {
    const uint32_t hi = (ticks >> 13) & 0x1FFF;
    const uint32_t lo = ticks & 0x1FFF;
    if (hi != 0)
        program.AppendRcp(RcpWord(14, hi));
    if (lo != 0)
        program.AppendRcp(RcpWord(15, lo));
}

void AppendLongWait(CRtProgram& program, uint32_t ticks) {
    uint32_t q = ticks / kLongWaitChunk;
    uint32_t r = ticks % kLongWaitChunk;
    if (r == 0) {
        if (q == 0)
            return;
        // The last whole chunk goes out as the final pair.
        --q;
        r = kLongWaitChunk;
    }
    const auto appendChunk = [&program] {
        program.AppendRcp(RCP_LONG_WAIT_HIGH_WORD(kLongWaitChunk));
        program.AppendRcp(RCP_LONG_WAIT_LOW_WORD(kLongWaitChunk));
        program.AppendRcp(RCP_WAIT_LONG_DONE_WORD);
        program.AppendRcp(RCP_CHUNK_END_WORD);
    };
    if (q == 1) {
        appendChunk();
    } else if (q >= 2) {
        const uint32_t body = AppendRcpLoopStart(program, q);
        appendChunk();
        AppendRcpLoopEnd(program, body);
    }
    AppendWaitPair(program, r);
}

void AppendWait(CRtProgram& program, uint32_t& accumulator, uint32_t ticks) {
    const uint32_t n = ticks - accumulator;
    uint32_t d = n / kShortWaitChunk;
    uint32_t e = n % kShortWaitChunk;
    uint32_t f = kShortWaitChunk;
    if (e == 0 && d != 0) {
        e = kShortWaitChunk;
        --d;
    }
    if (e > 0 && e < kShortWaitMinTail && d != 0) {
        f = kShortWaitChunk - 1 - kShortWaitMinTail / d;
        d = n / f;
        e = n % f;
    }
    // Checked before anything is appended, so a refused wait leaves the program as it was.
    if (d > RT_LOOP_MAX_ITERATIONS)
        throw CRtProgramSizeError();
    accumulator += d * f;

    const auto appendChunk = [&program, f] {
        program.AppendRcp(RCP_WAIT_WORD(f));
        program.AppendRcp(RCP_WAIT_SHORT_DONE_WORD);
        program.AppendRcp(RCP_CHUNK_END_WORD);
    };
    if (d == 1) {
        appendChunk();
    } else if (d >= 2) {
        const uint32_t body = AppendRcpLoopStart(program, d);
        appendChunk();
        AppendRcpLoopEnd(program, body);
    }
    program.AppendRcp(RCP_WAIT_WORD(e));
}

} // namespace ozm::v42
