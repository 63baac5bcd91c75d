/*
 * Drives the basic design on the board: the DMD geometry, the control, config and status words,
 * and the command stream for row loads, block clears and mirror resets. SetDmdType fills the
 * per-type tables, one clear command per block and one address word per row, which ClearBlocks and
 * LoadRows send through the command pipe; with no type set both tables are empty and every range
 * check fails. The control and config words are kept as images under m_wordMutex: each setter
 * changes the image under the mutex and then writes a copy of it to the register. Halting sets a
 * flag and the run-state bits; LoadRows checks the flag between buffers, and Halt waits on lock 1
 * until a transfer that holds it ends.
 */
#include "ozm_device_basic.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include <ozm/platform/caller_memory.h>
#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>

#include "transport/bulk_transfer.h"

namespace pf = ozm::platform;

namespace ozm::basic {

namespace {

// One entry per supported type: columns, rows, reset blocks, bytes sent per row, and whether rows
// are padded wide. A 1920-column row packs into 240 bytes with 8 zero bytes on each side (256 in
// all); 1024 columns pack into 128 bytes.
constexpr DmdGeometry kGeometry[] = {
    {3, 1920, 1080, 15, 256, true}, {4, 1024, 768, 16, 128, false}, {5, 1024, 768, 16, 128, false},
    {6, 1024, 768, 16, 128, false}, {7, 1920, 1200, 15, 256, true}, {255, 1920, 1080, 15, 256, true},
};

// Each block clear is three command words: the block's command word and two zeros.
constexpr uint32_t kClearWordsPerBlock = 3;
constexpr uint32_t kBit18 = 1u << 18;
constexpr uint32_t kBit19 = 1u << 19;

// Control templates: bits 0, 1, 17-23, 29 and 31 keep their values.
uint32_t applyTemplate(uint32_t control, bool wide) {
    return wide ? (control & 0xA5FE2123u) | 0x05002120u : (control & 0xE5FE2193u) | 0x45002190u;
}

void setBit(uint32_t& word, unsigned bit, bool on) {
    if (on)
        word |= 1u << bit;
    else
        word &= ~(1u << bit);
}

} // namespace

// A linear search; a type missing from the table gives null, which SetDmdType refuses unless the
// type is 0.
const DmdGeometry* FindDmdGeometry(int32_t type) {
    for (const auto& g : kGeometry)
        if (g.type == type)
            return &g;
    return nullptr;
}

// Turns the array code the board reports into a DMD type; a code not listed gives 0, a type with
// no geometry.
int32_t DmdTypeFromCode(uint32_t code) {
    switch (code) {
    case 0:
        return 3;
    case 1:
        return 4;
    case 2:
        return 5;
    case 3:
        return 6;
    case 5:
        return 7;
    case 15:
        return 255;
    default:
        return 0;
    }
}

void FormatRowBytes(const uint8_t* picture, uint32_t columns, bool wide, uint8_t* out) {
    // The packer loads eight picture bytes as one little-endian word, so a big-endian build is
    // refused.
    static_assert(std::endian::native == std::endian::little, "the packer reads picture bytes little-endian");
    uint8_t* dst = out;
    // Wide rows get 8 zero bytes before and after their 240 packed bytes, filling the 256 bytes of
    // bytesPerRow exactly.
    if (wide) {
        std::memset(out, 0, 8);
        std::memset(out + 248, 0, 8);
        dst = out + 8;
    }
    // Eight mirrors per output byte: bit 7 of each of eight picture bytes gathered in one multiply
    // (byte i's bit lands in bit 56 + i).
    for (uint32_t c = 0; c < columns; c += 8) {
        // Columns are read eight at a time, so columns must be a multiple of 8, as every table
        // entry is. Example: 0x80 followed by seven zero bytes packs to 0x01, because the first
        // column lands in the lowest bit; only bit 7 counts, so 0x7F reads as off.
        uint64_t x;
        std::memcpy(&x, picture + c, 8);
        *dst++ = static_cast<uint8_t>(((x & 0x8080808080808080ull) * 0x0002040810204081ull) >> 56);
    }
}

// ---- COzmDeviceBasic
// ---------------------------------------------------------------------------------------

COzmDeviceBasic::COzmDeviceBasic() = default;

COzmDeviceBasic::~COzmDeviceBasic() = default;

// Zero sizes make every range check in ClearBlocks and LoadRows fail; swapping with empty vectors
// frees the tables' memory, not only their contents.
void COzmDeviceBasic::ClearGeometry() {
    m_nDmdType = 0;
    m_dwRows = m_dwBlocks = m_dwResetKinds = m_dwBytesPerRow = m_dwClearWordsPerBlock = m_dwColumns = 0;
    m_bWideRows = false;
    std::vector<uint32_t>().swap(m_clearWords);
    std::vector<uint32_t>().swap(m_rowAddresses);
}

void COzmDeviceBasic::Close() {
    // The geometry is dropped before the base class closes the board, so a reopened device needs
    // SetDmdType again.
    ClearGeometry();
    COzmDevice::Close();
}

int32_t COzmDeviceBasic::Halt() {
    COzmDevice::Halt();
    // Setting the run-state bits stops the board; the result of that write is ignored.
    SetRunState(false);
    // Returns only once a running transfer has seen the flag and ended.
    LockWaiting(1);
    Unlock(1);
    return OZM_OK;
}

int32_t COzmDeviceBasic::Resume() {
    COzmDevice::Resume();
    SetRunState(true);
    return OZM_OK;
}

int32_t COzmDeviceBasic::InitRegisters() {
    {
        // The control word starts again from its post-configuration value. Control, then config,
        // are written before the base class writes the host stamp, and the first failure ends the
        // sequence.
        std::lock_guard lock(m_wordMutex);
        m_dwControl = kControlAfterConfiguration;
    }
    int32_t r = WriteControl();
    if (r == OZM_OK)
        r = WriteWord(kRegConfig, GetConfigImage());
    if (r != OZM_OK)
        return r;
    return COzmDevice::InitRegisters();
}

void COzmDeviceBasic::Deactivate() {
    // Clears the halted flag as well as the base class's host stamp.
    m_nHalted = 0;
    COzmDevice::Deactivate();
}

uint32_t COzmDeviceBasic::GetControlImage() const {
    // Each getter copies its image under the mutex, so a reader never sees an update that is only
    // half done.
    std::lock_guard lock(m_wordMutex);
    return m_dwControl;
}

uint32_t COzmDeviceBasic::GetConfigImage() const {
    std::lock_guard lock(m_wordMutex);
    return m_dwConfig;
}

uint32_t COzmDeviceBasic::GetStatusImage() const {
    std::lock_guard lock(m_wordMutex);
    return m_dwStatus;
}

void COzmDeviceBasic::ClearControlPulseBitsInImage() {
    std::lock_guard lock(m_wordMutex);
    // Only the image changes here; no register is written.
    m_dwControl &= ~(kBit18 | kBit19);
}

int32_t COzmDeviceBasic::WriteWord(uint8_t address, uint32_t value) {
    uint8_t b[4];
    // The four bytes go out little-endian, and a failed write is mapped through CheckResult.
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(value >> (8 * i));
    return CheckResult(m_usb.WriteRegisters(b, address, 4));
}

int32_t COzmDeviceBasic::WriteControl() {
    return WriteWord(kRegControl, GetControlImage());
}

int32_t COzmDeviceBasic::ReadStatus() {
    uint8_t b[4];
    // On a failed read the cached status image stays as it was.
    if (!m_usb.ReadRegisters(b, kRegStatus, 4))
        return CheckResult(false);
    std::lock_guard lock(m_wordMutex);
    m_dwStatus = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return OZM_OK;
}

int32_t COzmDeviceBasic::SetRunState(bool start) {
    if (!IsReady())
        return OZM_ERR_DISCONNECTED;
    {
        std::lock_guard lock(m_wordMutex);
        // Bits 0 and 1 both set stop the board and both clear run it; all other bits are kept.
        m_dwControl = start ? m_dwControl & ~3u : m_dwControl | 3u;
    }
    return WriteControl();
}

int32_t COzmDeviceBasic::SetControlPulseBits(bool bit18, bool bit19, bool write) {
    if (!IsReady())
        return OZM_ERR_DISCONNECTED;
    {
        std::lock_guard lock(m_wordMutex);
        setBit(m_dwControl, 18, bit18);
        setBit(m_dwControl, 19, bit19);
    }
    // With write false only the image changes, and a later control write sends it. After a write
    // the call waits 10 ms before it returns, even when the write failed.
    if (!write)
        return OZM_OK;
    const int32_t r = WriteControl();
    pf::sleepMs(10);
    return r;
}

int32_t COzmDeviceBasic::SetControlFlags(bool bit21, bool bit22, bool bit20) {
    if (!IsReady())
        return OZM_ERR_DISCONNECTED;
    {
        std::lock_guard lock(m_wordMutex);
        // The arguments come in the order bit21, bit22, bit20; SetConfigFlags likewise takes bit14
        // before bit13.
        setBit(m_dwControl, 20, bit20);
        setBit(m_dwControl, 21, bit21);
        setBit(m_dwControl, 22, bit22);
    }
    return WriteControl();
}

int32_t COzmDeviceBasic::SetConfigFlags(uint32_t bits15to16, uint32_t bits17to24, bool bit11, bool bit12,
                                        bool bit14, bool bit13) {
    if (!IsReady())
        return OZM_ERR_DISCONNECTED;
    uint32_t config;
    {
        std::lock_guard lock(m_wordMutex);
        // Bits 11-24 are cleared and filled again; only the low 2 bits of bits15to16 and the low 8
        // bits of bits17to24 are used, so larger values cannot spill into other bits.
        m_dwConfig &= ~(0x3FFFu << 11);
        m_dwConfig |= (uint32_t(bit11) << 11) | (uint32_t(bit12) << 12) | (uint32_t(bit13) << 13) |
                      (uint32_t(bit14) << 14) | ((bits15to16 & 3u) << 15) | ((bits17to24 & 0xFFu) << 17);
        config = m_dwConfig;
    }
    return WriteWord(kRegConfig, config);
}

int32_t COzmDeviceBasic::SendCommandWords(const uint32_t* words, uint32_t count) {
    if (count == 0)
        return OZM_OK;
    // Words go out little-endian on pipe 2; an empty list sends nothing and succeeds.
    std::vector<uint8_t> bytes(size_t{count} * 4);
    for (uint32_t i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k)
            bytes[size_t{i} * 4 + k] = static_cast<uint8_t>(words[i] >> (8 * k));
    return CheckResult(ozm::transport::BulkWritePipe(m_usb, bytes.data(), count * 4, 2));
}

int32_t COzmDeviceBasic::SendZeroCommand() {
    const uint32_t zero = 0;
    return SendCommandWords(&zero, 1);
}

int32_t COzmDeviceBasic::SetDmdType(int32_t type) {
    if (!IsReady())
        return OZM_ERR_DISCONNECTED;
    // An unknown type is refused before anything is written; type 0 only drops the geometry.
    const DmdGeometry* g = FindDmdGeometry(type);
    if (type != 0 && !g)
        return OZM_ERR_INVALID_ARGUMENT;
    // The order is: raise bit 19, drop the geometry, build the tables, apply the control template
    // and write it, then lower bits 18 and 19. Any failure returns at once.
    int32_t r = SetControlPulseBits(false, true, true);
    if (r != OZM_OK)
        return r;
    ClearGeometry();
    if (type == 0)
        return OZM_OK;
    try {
        // If allocation fails there is no geometry afterwards, and the result is
        // OZM_ERR_OUT_OF_MEMORY.
        m_clearWords.resize(size_t{g->blocks} * kClearWordsPerBlock);
        m_rowAddresses.resize(g->rows);
    } catch (const std::bad_alloc&) {
        ClearGeometry();
        return OZM_ERR_OUT_OF_MEMORY;
    }
    m_nDmdType = type;
    m_dwRows = g->rows;
    m_dwColumns = g->columns;
    m_dwBlocks = g->blocks;
    m_dwResetKinds = kResetKindMask;
    m_bWideRows = g->wide;
    m_dwBytesPerRow = g->bytesPerRow;
    m_dwClearWordsPerBlock = kClearWordsPerBlock;
    // Each block's first clear word carries the block number, ORed in at bit 16 with a fixed
    // command; each row's address word carries its row number in the low bits.
    for (uint32_t b = 0; b < g->blocks; ++b) {
        m_clearWords[b * 3] = (0x10u | b) << 16;
        m_clearWords[b * 3 + 1] = 0;
        m_clearWords[b * 3 + 2] = 0;
    }
    for (uint32_t row = 0; row < g->rows; ++row)
        m_rowAddresses[row] = 0x2000u | row;
    {
        std::lock_guard lock(m_wordMutex);
        m_dwControl = applyTemplate(m_dwControl, g->wide);
    }
    r = WriteControl();
    if (r != OZM_OK)
        return r;
    return SetControlPulseBits(false, false, true);
}

int32_t COzmDeviceBasic::ClearBlocks(uint32_t first, uint32_t last) {
    if (!IsReady())
        return OZM_ERR_DISCONNECTED;
    // Example: first 2 and last 4 send 9 words, starting at offset 6 of the table. With no type
    // set, m_dwBlocks is 0, so every range is refused.
    if (last < first || last >= m_dwBlocks)
        return OZM_ERR_INVALID_ARGUMENT;
    if (IsHalted())
        return OZM_ERR_HALTED;
    return SendCommandWords(m_clearWords.data() + size_t{first} * m_dwClearWordsPerBlock,
                            (last - first + 1) * m_dwClearWordsPerBlock);
}

int32_t COzmDeviceBasic::SendResetCommand(uint32_t kind, uint32_t value) {
    if (!IsReady())
        return OZM_ERR_DISCONNECTED;
    if (IsHalted())
        return OZM_ERR_HALTED;
    // kind must be below 32 and allowed by the reset-kind mask that SetDmdType set; the switch
    // then refuses any kind other than 0, 1 and 4.
    if (kind >= 32 || !(m_dwResetKinds & (1u << kind)))
        return OZM_ERR_INVALID_ARGUMENT;
    uint32_t code;
    bool valid;
    switch (kind) {
    case 0:
        // A single reset sends the low 5 bits of the block number; the range check on the full
        // value refuses anything at or above the block count.
        code = 0x20u | (value & 0x1F);
        valid = value < m_dwBlocks;
        break;
    case 1:
        // A pair exists while its first block does: value below half the block count, rounded up,
        // computed wide so that no large value doubles into range.
        code = 0x30u | (value & 7u);
        // Example: with 15 or 16 blocks the limit is 8, so values 0-7 are accepted, and the 3-bit
        // field holds them.
        valid = uint64_t{value} < (uint64_t{m_dwBlocks} + 1) / 2;
        break;
    case 4:
        code = 0x38u;
        valid = true;
        break;
    default:
        return OZM_ERR_INVALID_ARGUMENT;
    }
    if (!valid)
        return OZM_ERR_INVALID_ARGUMENT;
    // Each reset is two words: the reset code with bit 7 set, shifted to bit 16, followed by a
    // fixed second word.
    const uint32_t words[2] = {(0x80u | code) << 16, 0x00800000u};
    return SendCommandWords(words, 2);
}

void COzmDeviceBasic::FormatRow(const uint8_t* data, uint8_t* out, uint32_t row) const {
    // Row row starts at row × columns bytes into the caller's picture.
    FormatRowBytes(data + size_t{row} * m_dwColumns, m_dwColumns, m_bWideRows, out);
}

int32_t COzmDeviceBasic::LoadRows(const uint8_t* data, int32_t firstRow, int32_t lastRow) {
    // Wide arithmetic: a last row of -1 counts rows from 0, and firstRow - 1 must not wrap for INT_MIN.
    int64_t wideFirst = firstRow;
    int64_t wideLast = lastRow;
    // Example: firstRow 10 with lastRow -1 loads rows 0 to 9, while firstRow 0 with lastRow -1
    // gives last -1 and is refused.
    if (lastRow == -1) {
        wideLast = wideFirst - 1;
        wideFirst = 0;
    }
    if (!IsReady())
        return OZM_ERR_DISCONNECTED;
    // With no type set, m_dwRows is 0, so every range fails here, before bytesPerRow (also 0)
    // would be divided by.
    if (wideFirst < 0 || wideLast < wideFirst || wideLast >= int64_t{m_dwRows})
        return OZM_ERR_INVALID_ARGUMENT;
    const auto first = static_cast<uint32_t>(wideFirst);
    const auto last = static_cast<uint32_t>(wideLast);
    if (IsHalted())
        return OZM_ERR_HALTED;
    // The caller's picture is read in place while rows go out: every page of the rows to load must be
    // readable before the first word reaches the board, or the load fails with nothing sent.
    if (!data || !pf::ProbeCallerMemory(data + size_t{first} * m_dwColumns,
                                        size_t{last - first + 1} * m_dwColumns, pf::CallerAccess::Read))
        return OZM_ERR_MEMORY_ACCESS;
    bool halted = false;
    // Rows go out in groups of kRowGroup: first the group's address words, then its packed rows,
    // in buffers that each hold as many whole rows as fit in kRowBufferBytes.
    const uint32_t rowsPerBuffer = kRowBufferBytes / m_dwBytesPerRow;
    for (uint32_t groupStart = first; groupStart <= last; groupStart += kRowGroup) {
        const uint32_t groupEnd = std::min(groupStart + kRowGroup - 1, last);
        int32_t r = SendCommandWords(m_rowAddresses.data() + groupStart, groupEnd - groupStart + 1);
        if (r != OZM_OK)
            return r;
        // The halted flag is sampled after the addresses and after each buffer. Once it is set, no
        // more rows of the group are sent, and the value last sampled decides between
        // OZM_ERR_HALTED and OZM_OK.
        halted = IsHalted();
        std::vector<uint8_t> buffer;
        try {
            buffer.resize(kRowBufferBytes);
        } catch (const std::bad_alloc&) {
            return OZM_ERR_OUT_OF_MEMORY;
        }
        for (uint32_t row = groupStart; !halted && row <= groupEnd;) {
            const uint32_t n = std::min(rowsPerBuffer, groupEnd - row + 1);
            for (uint32_t i = 0; i < n; ++i)
                FormatRow(data, buffer.data() + size_t{i} * m_dwBytesPerRow, row + i);
            if (!ozm::transport::BulkWritePipe(m_usb, buffer.data(), n * m_dwBytesPerRow, 0)) {
                // Rows went missing: the board would pair later rows with stale addresses. Flush it by a
                // stop and start of the run state and report the failure.
                SetRunState(false);
                pf::sleepMs(20);
                SetRunState(true);
                return CheckResult(false);
            }
            row += n;
            halted = IsHalted();
        }
        // Breaking at the last group ends the loop without adding kRowGroup beyond last.
        if (groupEnd == last)
            break;
    }
    return halted ? OZM_ERR_HALTED : OZM_OK;
}

// ---- COzmDeviceBasicAPI
// -----------------------------------------------------------------------------------------

bool COzmDeviceBasicAPI::AcceptBoard() {
    // Only the supported board version is accepted; any other version, with the serial, goes to
    // debug output and m_bAccepted is left as it was.
    if (GetBoardVersion() == GetSupportedBoardVersion()) {
        m_bAccepted = true;
        return true;
    }
    char text[64];
    std::snprintf(text, sizeof text, "No OZM-4.2 (V%x;SN%i)\n", GetBoardVersion(), GetSerialNumber());
    pf::debugOutputA(text);
    return false;
}

} // namespace ozm::basic
