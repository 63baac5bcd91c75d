/*
 * Models a configured design that fills a one-bit-per-pixel array: a 256-byte register file with a
 * computed status word, row data on pipe 0 and 32-bit command words on pipe 2. Command words queue
 * row addresses in a FIFO and clear or reset blocks of rows; each complete pipe-0 row pops one
 * address and is unpacked into the memory plane, one byte (0 or 255) per pixel, and a reset copies
 * the blocks' rows from the memory plane to the mirror plane. The geometry comes from the DMD
 * code; an unknown code leaves both planes empty, so rows, clears and resets are only logged as
 * events. Each accessor and design-side entry takes the model's mutex, the internal helpers assume
 * it is held, and protocol violations are recorded as fault texts instead of failing the access.
 * BasicDesign forwards the board's design calls to a model, either one given through
 * attachBasicDesign or a fresh one per bring-up.
 */
#include <ozm/sim/basic_design.h>

#include <algorithm>
#include <cstring>

#include <ozm/platform/clock.h>
#include <ozm/sim/board.h>

namespace ozm::sim {

namespace {

// Byte offsets into the 256-byte register file: control word, computed status word, config word,
// the 8-byte config stamp and the 8-byte design-info block.
constexpr uint8_t kControl = 0;
constexpr uint8_t kStatus = 4;
constexpr uint8_t kConfig = 8;
constexpr uint8_t kConfigStamp = 24;
constexpr uint8_t kDesignInfo = 240;
// Capacity of the row-address FIFO; a row-address word beyond it is dropped with a fault.
constexpr size_t kFifoDepth = 2048;
// A narrow row is 128 bytes = 1024 pixels at one bit each, matching the 1024-wide arrays; a wide
// row is 256 bytes with 8 zero pad bytes at each end, leaving 240 bytes = 1920 pixels.
constexpr uint32_t kNarrowRow = 128;
constexpr uint32_t kWideRow = 256;
constexpr uint32_t kWidePad = 8;

// Half-open ranges [address, address+size) and [start, start+length) intersect; e.g. a 4-byte
// access at 2 touches status bytes 4-7 because 2 < 8 and 4 < 6.
bool overlaps(uint32_t address, size_t size, uint32_t start, uint32_t length) {
    return address < start + length && start < address + size;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Codes 1-3 select the 1024x768 geometry and the narrow row format; every other code with an array
// expects wide rows.
bool isXga(uint8_t code) {
    return code >= 1 && code <= 3;
}

// The configured design: forwards every access to the board's model.
class BasicDesign final : public Design {
public:
    // Constructing the design brings the model's registers and queues back to their power-up state
    // through designUp, so each bring-up starts with fresh registers while planes, events, faults
    // and counters carry over.
    explicit BasicDesign(std::shared_ptr<BasicDesignModel> model) : m_model(std::move(model)) {
        m_model->designUp(kBasicDesignId);
    }
    uint32_t id() const override { return kBasicDesignId; }
    void readRegisters(uint8_t address, std::span<uint8_t> out) override {
        m_model->readRegisters(address, out.data(), out.size());
    }
    void writeRegisters(uint8_t address, std::span<const uint8_t> in) override {
        m_model->writeRegisters(address, in.data(), in.size());
    }
    void pipeData(uint32_t pipe, std::span<const uint8_t> data) override {
        m_model->pipeData(pipe, data.data(), data.size());
    }
    void pipeReset(uint32_t pipe) override { m_model->pipeReset(pipe); }

private:
    std::shared_ptr<BasicDesignModel> m_model;
};

// Boards without an attached model present the basic design with a model of their own array.
struct DefaultRegistration {
    // The factory runs while the board holds its mutex (it is called from bringUpDesignLocked), so
    // it reads the spec through specLocked instead of spec(), which takes that mutex again; each
    // bring-up gets a new model and so starts from empty planes.
    DefaultRegistration() {
        registerDesign(kBasicDesignId, [](Board& board) -> std::unique_ptr<Design> {
            return std::make_unique<BasicDesign>(
                std::make_shared<BasicDesignModel>(board.specLocked().dmdCode));
        });
    }
} g_defaultRegistration;

} // namespace

BasicDesignModel::BasicDesignModel(uint8_t dmdCode) : m_dmdCode(dmdCode) {
    buildGeometry();
}

// Blocks times rows per block equals the height for each known code: 16x48 = 768, 15x72 = 1080,
// 15x80 = 1200, 16x50 = 800. Both planes are re-sized to width x height and zero-filled, so a
// geometry change discards their contents.
void BasicDesignModel::buildGeometry() {
    m_width = m_height = m_blocks = m_rowsPerBlock = 0;
    if (isXga(m_dmdCode)) {
        m_width = 1024, m_height = 768, m_blocks = 16, m_rowsPerBlock = 48;
    } else if (m_dmdCode == 0) {
        m_width = 1920, m_height = 1080, m_blocks = 15, m_rowsPerBlock = 72;
    } else if (m_dmdCode == 5) {
        m_width = 1920, m_height = 1200, m_blocks = 15, m_rowsPerBlock = 80;
    } else if (m_dmdCode == 7) {
        m_width = 1280, m_height = 800, m_blocks = 16, m_rowsPerBlock = 50;
    }
    m_memory.assign(size_t{m_width} * m_height, 0);
    m_mirror.assign(size_t{m_width} * m_height, 0);
}

// ---- Knobs and observation -------------------------------------------------------------------------------

void BasicDesignModel::setKnobs(const BasicDesignKnobs& knobs) {
    std::lock_guard lock(m_mutex);
    m_knobs = knobs;
}

BasicDesignKnobs BasicDesignModel::knobs() const {
    std::lock_guard lock(m_mutex);
    return m_knobs;
}

void BasicDesignModel::setDmdCode(uint8_t code) {
    std::lock_guard lock(m_mutex);
    m_dmdCode = code;
    buildGeometry();
}

uint8_t BasicDesignModel::dmdCode() const {
    std::lock_guard lock(m_mutex);
    return m_dmdCode;
}
uint32_t BasicDesignModel::width() const {
    std::lock_guard lock(m_mutex);
    return m_width;
}
uint32_t BasicDesignModel::height() const {
    std::lock_guard lock(m_mutex);
    return m_height;
}
uint32_t BasicDesignModel::blocks() const {
    std::lock_guard lock(m_mutex);
    return m_blocks;
}
uint32_t BasicDesignModel::rowsPerBlock() const {
    std::lock_guard lock(m_mutex);
    return m_rowsPerBlock;
}
std::vector<uint8_t> BasicDesignModel::memoryPlane() const {
    std::lock_guard lock(m_mutex);
    return m_memory;
}
std::vector<uint8_t> BasicDesignModel::mirrorPlane() const {
    std::lock_guard lock(m_mutex);
    return m_mirror;
}
// A plane of the wrong size is ignored without a fault.
void BasicDesignModel::setMemoryPlane(const std::vector<uint8_t>& plane) {
    std::lock_guard lock(m_mutex);
    if (plane.size() == m_memory.size())
        m_memory = plane;
}
void BasicDesignModel::setMirrorPlane(const std::vector<uint8_t>& plane) {
    std::lock_guard lock(m_mutex);
    if (plane.size() == m_mirror.size())
        m_mirror = plane;
}
std::vector<BasicEvent> BasicDesignModel::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}
void BasicDesignModel::clearEvents() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
}
std::vector<std::string> BasicDesignModel::faults() const {
    std::lock_guard lock(m_mutex);
    return m_faults;
}
void BasicDesignModel::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}
// Status is computed on demand from knobs and flags, so the status bytes stored in the file are
// not used here.
uint32_t BasicDesignModel::registerWord(uint8_t address) const {
    std::lock_guard lock(m_mutex);
    if (address == kStatus)
        return statusLocked();
    return word(address);
}
// Entries from the head to the end are still queued; consumed ones stay in the vector until the
// FIFO drains.
size_t BasicDesignModel::fifoDepth() const {
    std::lock_guard lock(m_mutex);
    return m_fifo.size() - m_fifoHead;
}
uint64_t BasicDesignModel::discardedRowBytes() const {
    std::lock_guard lock(m_mutex);
    return m_discardedRowBytes;
}
uint64_t BasicDesignModel::discardedWords() const {
    std::lock_guard lock(m_mutex);
    return m_discardedWords;
}
uint64_t BasicDesignModel::zeroWords() const {
    std::lock_guard lock(m_mutex);
    return m_zeroWords;
}

// ---- Internals
// ----------------------------------------------------------------------------------------------

void BasicDesignModel::fault(std::string text) {
    m_faults.push_back(std::move(text));
}

void BasicDesignModel::event(BasicEvent::Kind kind, uint32_t address, uint32_t value) {
    m_events.push_back({platform::clock().nowNs(), kind, address, value});
}

// Reads an unaligned little-endian word; addresses above 252 give 0 because the four bytes would
// run past the 256-byte file.
uint32_t BasicDesignModel::word(uint8_t address) const {
    if (address > 252)
        return 0;
    return le32(m_regs + address);
}

// Either run-state bit set counts as stopped; while stopped, pipe-0 bytes and pipe-2 words are
// discarded and counted.
bool BasicDesignModel::stopped() const {
    return (word(kControl) & 3) != 0;
}

// Example: DMD code 5 with every knob and flag clear gives 0x00000500, to which config bits 17-24
// add status bits 23-30. Bit 20 is the busy flag armed by designUp and by control bit 18.
uint32_t BasicDesignModel::statusLocked() const {
    uint32_t s = (uint32_t(m_dmdCode) & 0xF) << 8;
    s |= (m_knobs.statusField & 7) << 12;
    s |= uint32_t(m_status18) << 18;
    s |= uint32_t(m_busy) << 20;
    s |= uint32_t(m_knobs.status21) << 21;
    s |= uint32_t(m_knobs.status22) << 22;
    s |= ((word(kConfig) >> 17) & 0xFF) << 23; // config bits 17-24 read back in status bits 23-30
    s |= uint32_t(m_knobs.status31) << 31;
    return s;
}

// ---- Design side
// ----------------------------------------------------------------------------------------------

void BasicDesignModel::designUp(uint32_t designId) {
    // The design id is written little-endian at offset 240 and the value 1 at 244, both read-only
    // to the host. Busy starts set and clears only through status reads in readRegisters.
    std::lock_guard lock(m_mutex);
    std::memset(m_regs, 0, sizeof m_regs);
    m_designId = designId;
    putLe32(m_regs + kDesignInfo, designId);
    putLe32(m_regs + kDesignInfo + 4, 1);
    m_status18 = false;
    m_busy = true;
    m_statusReadsSinceArm = 0;
    m_fifo.clear();
    m_fifoHead = 0;
    m_row.clear();
    m_partialWordFill = 0;
    m_state = CommandState::Any;
}

void BasicDesignModel::readRegisters(uint8_t address, uint8_t* out, size_t size) {
    std::lock_guard lock(m_mutex);
    // While busy, each read touching a status byte counts; with busyReads = 3 the third such read
    // clears busy before the view is built, so that read already shows bit 20 clear. With
    // busyReads 0 busy stays set.
    if (overlaps(address, size, kStatus, 4) && m_busy) {
        ++m_statusReadsSinceArm;
        if (m_knobs.busyReads != 0 && m_statusReadsSinceArm >= m_knobs.busyReads)
            m_busy = false;
    }
    uint8_t view[256];
    std::memcpy(view, m_regs, sizeof view);
    putLe32(view + kStatus, statusLocked());
    if (m_knobs.stampNeverEchoes)
        std::memset(view + kConfigStamp, 0, 8);
    // Bytes past offset 255 are not copied, so the tail of an oversized buffer keeps its contents.
    std::memcpy(out, view + address, std::min<size_t>(size, 256u - address));
}

void BasicDesignModel::writeRegisters(uint8_t address, const uint8_t* in, size_t size) {
    std::lock_guard lock(m_mutex);
    // The control word before the write is kept so controlWritten can see the edge from running to
    // stopped.
    const uint32_t before = word(kControl);
    for (size_t i = 0; i < size && address + i < 256; ++i) {
        const size_t at = address + i;
        // Status and design-info bytes are skipped one by one, so a write spanning them still
        // changes its other bytes.
        if ((at >= kStatus && at < kStatus + 4) || (at >= kDesignInfo && at < kDesignInfo + 8u))
            continue; // read-only
        m_regs[at] = in[i];
    }
    // The event holds the 4-byte word at the write's 4-aligned address, read after the write.
    event(BasicEvent::Kind::RegisterWrite, address, word(address & 0xFC));
    if (overlaps(address, size, kControl, 4))
        controlWritten(before, word(kControl));
}

// Run-state 01 or 10 is recorded as a fault but still counts as stopped. The flush happens only on
// the edge from running (00) to stopped, with the knob on. Bit 18 is handled after bit 19, so a
// write with both ends with status 18 set and busy rearmed.
void BasicDesignModel::controlWritten(uint32_t before, uint32_t after) {
    const uint32_t run = after & 3;
    if (run == 1 || run == 2)
        fault("control: run-state bits 01 or 10");
    if (run != 0 && (before & 3) == 0 && m_knobs.flushOnStop) {
        m_fifo.clear();
        m_fifoHead = 0;
        m_row.clear();
    }
    if (after & (1u << 19))
        m_status18 = false;
    if (after & (1u << 18)) {
        m_status18 = true;
        m_busy = true; // DMD initialisation (re)armed
        m_statusReadsSinceArm = 0;
    }
}

// A pipe reset drops only the partial row (pipe 0) or the partial command word (pipe 2); queued
// row addresses stay.
void BasicDesignModel::pipeReset(uint32_t pipe) {
    std::lock_guard lock(m_mutex);
    if (pipe == 0)
        m_row.clear();
    else if (pipe == 2)
        m_partialWordFill = 0;
}

void BasicDesignModel::pipeData(uint32_t pipe, const uint8_t* data, size_t size) {
    std::lock_guard lock(m_mutex);
    // Pipe 2 carries little-endian 32-bit command words assembled across calls; a call ending
    // mid-word records a fault but keeps the partial bytes, which the next call completes.
    if (pipe == 2) {
        for (size_t i = 0; i < size; ++i) {
            m_partialWord[m_partialWordFill++] = data[i];
            if (m_partialWordFill < 4)
                continue;
            m_partialWordFill = 0;
            if (stopped())
                ++m_discardedWords;
            else
                command(le32(m_partialWord));
        }
        if (m_partialWordFill != 0)
            fault("pipe 2: bulk write ends inside a command word");
        return;
    }
    if (pipe != 0)
        return; // pipe 3 carries nothing for this design
    if (stopped()) {
        m_discardedRowBytes += size;
        return;
    }
    // Exactly one of control bits 4 (narrow, 128-byte rows) and 5 (wide, 256-byte rows) must be
    // set; otherwise the whole call is discarded with a fault.
    const uint32_t control = word(kControl);
    const bool narrow = (control & 0x10) && !(control & 0x20);
    const bool wide = (control & 0x20) && !(control & 0x10);
    if (!narrow && !wide) {
        fault("pipe 0: row length bits 4-5 invalid");
        m_discardedRowBytes += size;
        return;
    }
    const size_t rowLength = narrow ? kNarrowRow : kWideRow;
    // Rows are built across calls: with narrow rows, 200 bytes complete one row and leave 72
    // waiting, which the next 56 bytes complete.
    for (size_t i = 0; i < size;) {
        const size_t take = std::min(size - i, rowLength - m_row.size());
        m_row.insert(m_row.end(), data + i, data + i + take);
        i += take;
        if (m_row.size() == rowLength) {
            rowCompleted();
            m_row.clear();
        }
    }
}

// Each completed row consumes the oldest queued row address; without one the row is dropped with a
// fault.
void BasicDesignModel::rowCompleted() {
    if (m_fifoHead == m_fifo.size()) {
        fault("pipe 0: row without a row address");
        return;
    }
    const uint32_t row = m_fifo[m_fifoHead++];
    // Once every queued address is consumed the vector is reset, so it does not grow without bound
    // over many rows.
    if (m_fifoHead == m_fifo.size()) {
        m_fifo.clear();
        m_fifoHead = 0;
    }
    const bool wide = m_row.size() == kWideRow;
    if (m_width == 0) {
        event(BasicEvent::Kind::Row, row);
        return; // no array: counted only
    }
    // Narrow rows must go to 1024-wide arrays and wide rows to the others; a mismatch drops the
    // row after its address was consumed.
    if (wide != !isXga(m_dmdCode)) {
        fault("template mismatch: row format does not fit the DMD");
        return;
    }
    size_t first = 0;
    // Only the first pad fault is recorded per row, and the row is still written.
    if (wide) {
        for (size_t i = 0; i < kWidePad; ++i)
            if (m_row[i] != 0 || m_row[kWideRow - 1 - i] != 0) {
                fault("pipe 0: non-zero pad byte in a wide row");
                break;
            }
        first = kWidePad;
    }
    uint8_t* out = m_memory.data() + size_t{row} * m_width;
    // Pixel c comes from bit c % 8 of byte first + c / 8, least significant bit first; e.g. in a
    // wide row pixel 10 is bit 2 of byte 9.
    for (uint32_t c = 0; c < m_width; ++c)
        out[c] = ((m_row[first + c / 8] >> (c % 8)) & 1) ? 255 : 0;
    event(BasicEvent::Kind::Row, row);
}

void BasicDesignModel::resetBlocks(uint32_t code) {
    // Codes 0x20-0x2F reset one block, 0x30-0x37 the pair (or with control bit 21 the quad)
    // starting at block 2 x (code & 7), and 0x38 every block. Example: 0x37 with the quad bit on a
    // 16-block array starts at block 14 and is cut to blocks 14-15.
    event(BasicEvent::Kind::Reset, code);
    uint32_t firstBlock = 0, count = 0;
    if (code >= 0x20 && code <= 0x2F) {
        firstBlock = code & 0xF, count = 1;
    } else if (code >= 0x30 && code <= 0x37) {
        const bool quad = (word(kControl) >> 21) & 1;
        firstBlock = 2 * (code & 7), count = quad ? 4 : 2;
    } else if (code == 0x38) {
        firstBlock = 0, count = m_blocks;
    } else {
        fault("reset: code out of range");
        return;
    }
    if (m_width == 0)
        return;
    if (firstBlock >= m_blocks) {
        fault("reset: block the DMD lacks");
        return;
    }
    // A pair or quad that runs past the last block resets the blocks that exist.
    const uint32_t last = std::min(firstBlock + count, m_blocks);
    const size_t begin = size_t{firstBlock} * m_rowsPerBlock * m_width;
    const size_t end = size_t{last} * m_rowsPerBlock * m_width;
    // After this the mirror holds the blocks' rows as of this reset, while the memory plane goes
    // on taking new rows.
    std::copy(m_memory.begin() + begin, m_memory.begin() + end, m_mirror.begin() + begin);
}

// A reset is a word with only bits 16-23 set, in 0xA0-0xB8, followed by exactly 0x00800000; the
// reset code is bits 16-22, e.g. 0x00B70000 gives 0x37. A clear (bits 16-23 in 0x10-0x1F) must be
// followed by two zero words. When an expected word is missing, a fault is recorded and that word
// is then decoded as a new command.
void BasicDesignModel::command(uint32_t w) {
    if (m_state == CommandState::ExpectSecond) {
        m_state = CommandState::Any;
        if (w == 0x00800000u) {
            event(BasicEvent::Kind::Command, 0, w);
            resetBlocks(m_pendingReset);
            return;
        }
        fault("reset: second word missing");
    } else if (m_state == CommandState::ExpectZero1 || m_state == CommandState::ExpectZero2) {
        if (w == 0) {
            m_state = m_state == CommandState::ExpectZero1 ? CommandState::ExpectZero2 : CommandState::Any;
            return;
        }
        m_state = CommandState::Any;
        fault("clear: zero word missing");
    }
    event(BasicEvent::Kind::Command, 0, w);
    // Zero words outside a clear sequence are only counted.
    if (w == 0) {
        ++m_zeroWords;
        return;
    }
    // Words 0x2000-0x3FFF queue the row address in their low 13 bits, e.g. 0x2005 queues row 5;
    // with an array the row must lie below the height.
    if ((w & 0xFFFFE000u) == 0x2000u) {
        const uint32_t row = w & 0x1FFF;
        if (m_height != 0 && row >= m_height)
            fault("row address beyond the DMD");
        else if (m_fifo.size() - m_fifoHead >= kFifoDepth)
            fault("row-address FIFO overflow");
        else
            m_fifo.push_back(row);
        return;
    }
    const uint32_t b2 = (w >> 16) & 0xFF;
    if ((w & 0xFF00FFFFu) == 0) {
        if (b2 >= 0x10 && b2 <= 0x1F) {
            const uint32_t block = b2 & 0xF;
            // The clear sequence is entered before the block is checked, so its two zero words are
            // expected even when the clear itself faults.
            m_state = CommandState::ExpectZero1;
            event(BasicEvent::Kind::Clear, block);
            if (m_width == 0)
                return;
            if (block >= m_blocks) {
                fault("clear: block the DMD lacks");
                return;
            }
            const size_t begin = size_t{block} * m_rowsPerBlock * m_width;
            std::fill_n(m_memory.begin() + begin, size_t{m_rowsPerBlock} * m_width, 0);
            return;
        }
        if (b2 >= 0xA0 && b2 <= 0xB8) {
            m_pendingReset = b2 & 0x7F;
            m_state = CommandState::ExpectSecond;
            return;
        }
    }
    fault("unknown command word");
}

std::shared_ptr<BasicDesignModel> attachBasicDesign(Board& board, std::shared_ptr<BasicDesignModel> model) {
    // Gives the board a factory that reuses one model across bring-ups, so planes, events and
    // knobs survive reconfiguration; without a model one is made from the board's DMD code. A
    // board-local factory takes precedence over the registered default in designFactoryLocked.
    if (!model)
        model = std::make_shared<BasicDesignModel>(board.spec().dmdCode);
    board.setDesignFactory(kBasicDesignId, [model](Board&) -> std::unique_ptr<Design> {
        return std::make_unique<BasicDesign>(model);
    });
    return model;
}

} // namespace ozm::sim
