// Real-time programs of the sequence control unit: the RCP program (2048 words) and the MRP program
// (1024 words) that the board runs side by side, their word formats, and the wait and loop encoders.
// Every word has 18 significant bits held in a u32; board time counts in ticks of 5 ns (200 per us).
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

namespace ozm::v42 {

constexpr uint32_t RT_TICKS_PER_US = 200;
constexpr uint32_t RCP_PROGRAM_WORDS = 2048;
constexpr uint32_t MRP_PROGRAM_WORDS = 1024;
// The loop-start word counts iterations - 1 in 10 bits.
constexpr uint32_t RT_LOOP_MAX_ITERATIONS = 1024;

// RCP words: opcode in bits 11-15; a 13-bit operand keeps its bits 0-10 in word bits 0-10 and its
// bits 11-12 in word bits 16-17.
constexpr uint32_t RcpSplitOperand(uint32_t v) {
    return (v & 0x7FF) | ((v & 0x1800) << 5);
}
constexpr uint32_t RcpWord(uint32_t opcode, uint32_t operand13 = 0) {
    return (opcode << 11) | RcpSplitOperand(operand13);
}
// Offset of a jump or call at `own` to `target`: target - (own + 1), as 13-bit two's complement.
constexpr int32_t RtRelativeOffset(uint32_t own, uint32_t target) {
    return static_cast<int32_t>(target - (own + 1));
}
// Brings an offset into -4096..4095, the range of the 13-bit field.
constexpr int32_t RcpNormaliseOffset(int32_t offset) {
    if (offset > 4095)
        offset -= 8192;
    if (offset < -4096)
        offset += 8192;
    return offset;
}

constexpr uint32_t RCP_JUMP_WORD(int32_t offset) {
    return RcpWord(1, static_cast<uint32_t>(RcpNormaliseOffset(offset)) & 0x1FFF);
}
constexpr uint32_t RCP_CALL_WORD(int32_t offset) {
    return RcpWord(20, static_cast<uint32_t>(RcpNormaliseOffset(offset)) & 0x1FFF);
}
// Short wait of at most 8191 ticks.
constexpr uint32_t RCP_WAIT_WORD(uint32_t ticks) {
    return RcpWord(13, ticks);
}
// The two words of a long wait: tick bits 13-25, then tick bits 0-12.
constexpr uint32_t RCP_LONG_WAIT_HIGH_WORD(uint32_t ticks) {
    return RcpWord(14, (ticks >> 13) & 0x1FFF);
}
constexpr uint32_t RCP_LONG_WAIT_LOW_WORD(uint32_t ticks) {
    return RcpWord(15, ticks & 0x1FFF);
}
// Loop start (iterations - 1 in bits 0-9) and loop end (8-bit offset back to the first body word).
constexpr uint32_t RCP_LOOP_START_WORD(uint32_t iterations) {
    return RcpWord(3) | 0x400 | ((iterations - 1) & 0x3FF);
}
constexpr uint32_t RCP_LOOP_END_WORD(uint32_t own, uint32_t bodyStart) {
    return RcpWord(2) | 0x400 | (static_cast<uint32_t>(RtRelativeOffset(own, bodyStart)) & 0xFF);
}
constexpr uint32_t RCP_ROW_ADDRESS_WORD(uint32_t row) {
    return 0x22000 | (row & 0x7FF);
}
constexpr uint32_t RCP_ROW_COUNT_WORD(uint32_t rows) {
    return RcpWord(19) | ((rows - 1) & 0x7FF);
}
constexpr uint32_t RCP_OUTPUT_FIELD_WORD(uint32_t selector, uint32_t value) {
    return RcpWord(5) | (selector & 0x1F) | ((value & 0x1F) << 5);
}
constexpr uint32_t RCP_BLOCK_WORD(uint32_t block) {
    return 0x9001 + block * 4;
}
constexpr uint32_t RCP_PROLOGUE_WORD = 0x0482A;
constexpr uint32_t RCP_WAIT_SHORT_DONE_WORD = 0x05000; // waits for the running short wait
constexpr uint32_t RCP_WAIT_LONG_DONE_WORD = 0x05800;  // waits for the running long wait
constexpr uint32_t RCP_CHUNK_END_WORD = 0x08800;
constexpr uint32_t RCP_BLOCK_PAD_WORD = 0x09000;
constexpr uint32_t RCP_RETURN_WORD = 0x0A800;

// MRP words: opcode in bits 13-17, operand in bits 0-12.
constexpr uint32_t MrpWord(uint32_t opcode, uint32_t operand13 = 0) {
    return (opcode << 13) | (operand13 & 0x1FFF);
}
constexpr uint32_t MRP_JUMP_WORD(int32_t offset) {
    return MrpWord(1, static_cast<uint32_t>(offset));
}
constexpr uint32_t MRP_CALL_WORD(int32_t offset) {
    return MrpWord(2, static_cast<uint32_t>(offset));
}
constexpr uint32_t MRP_RETURN_WORD = 0x14000;

// Thrown when a program would outgrow its memory, or a loop its count field.
class CRtProgramSizeError : public std::bad_exception {
public:
    const char* what() const noexcept override { return "Rt Programs currently limited in size"; }
};

// One build of the two programs. Both word vectors are sized to their full capacity when the
// program is made, so appending never allocates and a build that runs out of room always fails at
// the same word.
class CRtProgram {
public:
    CRtProgram();
    virtual ~CRtProgram();

    // Appends one zero word and gives it to the caller to fill; throws CRtProgramSizeError when full.
    uint32_t& AppendRcp();
    uint32_t& AppendMrp();
    // Appends one word with the given value.
    uint32_t& AppendRcp(uint32_t word) { return AppendRcp() = word; }
    uint32_t& AppendMrp(uint32_t word) { return AppendMrp() = word; }

    // Index the next appended word will take; throws std::out_of_range when the program is full.
    uint32_t NextRcpWord() const;
    uint32_t NextMrpWord() const;

    uint32_t GetRcpCount() const { return m_nRcpCount; }
    uint32_t GetMrpCount() const { return m_nMrpCount; }
    const std::vector<uint32_t>& GetRcpWords() const { return m_rcpWords; }
    const std::vector<uint32_t>& GetMrpWords() const { return m_mrpWords; }

private:
    std::vector<uint32_t> m_mrpWords;
    std::vector<uint32_t> m_rcpWords;
    uint32_t m_nRcpCount = 0;
    uint32_t m_nMrpCount = 0;
};

// Loop helpers: the start word, then the body from the returned index, then the end word.
uint32_t AppendRcpLoopStart(CRtProgram& program, uint32_t iterations);
void AppendRcpLoopEnd(CRtProgram& program, uint32_t bodyStart);

// Two-word wait for a 26-bit tick count; words that would hold 0 are left out.
void AppendWaitPair(CRtProgram& program, uint32_t ticks);
// Wait of any 32-bit tick count: whole chunks of 0x3FFFFFF ticks (looped when more than one), then a
// wait pair for the rest.
void AppendLongWait(CRtProgram& program, uint32_t ticks);
// Short-word wait measured from the start that `accumulator` counts from: waits until `ticks` after
// that start and advances the accumulator by the chunks it waited for. The final short wait is started
// but not waited for; a later opcode-10 word waits for it. This is the encoder behind the scheduler's
// own AppendWait, which passes its wait accumulator.
void AppendWait(CRtProgram& program, uint32_t& accumulator, uint32_t ticks);

} // namespace ozm::v42
