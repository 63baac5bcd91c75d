/*
 * Implements the script's command objects: a factory that rebuilds a command from its stored class
 * name, and for each kind the parameter setters, archive I/O and the two texts shown in the script
 * list. Each kind writes its parameters as int32 values and reads them back in the same order,
 * without range checks on read. Load keeps rows of one display type and converts them when the
 * type changes; its picture name and run raster are filled later by Validate and PrepareRun. Loop
 * keeps an atomic run counter that Step advances and ResetRunCounter rewinds.
 */
#include "commands.h"

#include "archive.h"
#include "bitmap_file.h"
#include "script_document.h"
#include "text_table.h"

#include <cstdio>

namespace ozm::gui {

using ozm::gui::ArchiveReader;
using ozm::gui::ArchiveWriter;
using ozm::gui::FormatMessage;
using ozm::gui::LoadString;

namespace {
// Formats up to two integers into a 64-byte buffer, which snprintf truncates if needed; b is
// passed even when the format uses only one %i.
std::string printfText(const char* format, int32_t a, int32_t b = 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}
} // namespace

// The match is exact and case-sensitive, and each hit returns a default-constructed command; any
// other name returns nullptr, so callers must check before deserializing into it.
std::unique_ptr<CD3kCommand> CD3kCommand::CreateByName(const std::string& name) {
    if (name == "CD3kClear")
        return std::make_unique<CD3kClear>();
    if (name == "CD3kFloat")
        return std::make_unique<CD3kFloat>();
    if (name == "CD3kLoad")
        return std::make_unique<CD3kLoad>();
    if (name == "CD3kLoop")
        return std::make_unique<CD3kLoop>();
    if (name == "CD3kReset")
        return std::make_unique<CD3kReset>();
    if (name == "CD3kSleep")
        return std::make_unique<CD3kSleep>();
    return nullptr;
}

// --- Clear ------------------------------------------------------------------------------------------------

bool CD3kClear::SetRange(int32_t a, int32_t b) {
    // Both ends must lie in 0..15, and a reversed pair is stored in order, e.g. (9, 3) gives first
    // 3, last 9; rejected input leaves the old range.
    if (a < 0 || b < 0 || a > 15 || b > 15)
        return false;
    m_nFirst = a <= b ? a : b;
    m_nLast = a <= b ? b : a;
    return true;
}

void CD3kClear::Serialize(ArchiveWriter& ar) const {
    ar.writeI32(m_nFirst);
    ar.writeI32(m_nLast);
}

void CD3kClear::Deserialize(ArchiveReader& ar) {
    m_nFirst = ar.readI32();
    m_nLast = ar.readI32();
}

std::string CD3kClear::GetCommandText() const {
    return LoadString(ids::kClear);
}

std::string CD3kClear::GetParameterText() const {
    // One row shows as "5", a span as "3-9".
    return m_nFirst == m_nLast ? printfText("%i", m_nFirst) : printfText("%i-%i", m_nFirst, m_nLast);
}

// Either pointer may be null, and only the non-null ones are written.
bool CD3kClear::GetParameters(int32_t* a, int32_t* b) const {
    if (a)
        *a = m_nFirst;
    if (b)
        *b = m_nLast;
    return true;
}

// --- Float ------------------------------------------------------------------------------------------------

std::string CD3kFloat::GetCommandText() const {
    return LoadString(ids::kFloat);
}

// --- Load -------------------------------------------------------------------------------------------------

CD3kLoad::CD3kLoad(int32_t firstRow, int32_t lastRow, int32_t pictureIndex, std::string pictureName,
                   const CDmdType* dmdType)
    : m_nPictureIndex(pictureIndex), m_strPictureName(std::move(pictureName)), m_pDmdType(dmdType) {
    // The rows go through SetRows, so with a null type or an out-of-range row they stay as the
    // members were initialized.
    SetRows(firstRow, lastRow);
}

// The picture and raster from PrepareRun are not among the copied members.
CD3kLoad::CD3kLoad(const CD3kLoad& other)
    : CD3kCommand(other), m_nFirstRow(other.m_nFirstRow), m_nLastRow(other.m_nLastRow),
      m_nPictureIndex(other.m_nPictureIndex), m_strPictureName(other.m_strPictureName),
      m_pDmdType(other.m_pDmdType) {}

bool CD3kLoad::SetRows(int32_t a, int32_t b) {
    if (!m_pDmdType)
        return false;
    // Casting to unsigned turns a negative row into a huge value, so one comparison rejects both
    // ends, e.g. height 32 and a = -1 gives 4294967295 >= 32.
    const uint32_t height = static_cast<uint32_t>(m_pDmdType->Height());
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t ub = static_cast<uint32_t>(b);
    if (ua >= height || ub >= height)
        return false;
    m_nFirstRow = static_cast<int32_t>(ua < ub ? ua : ub);
    m_nLastRow = static_cast<int32_t>(ua < ub ? ub : ua);
    return true;
}

namespace {
// Base and size of the source (s) and target (t) row spans that a row is scaled between.
struct Span {
    uint32_t sBase, sSize, tBase, tSize;
};

// The source and target spans a row converts between; false when the target lacks the row's block.
bool rowSpan(const CDmdType& s, const CDmdType& t, uint32_t r, bool p, Span& span) {
    if (!p) {
        span = {0, static_cast<uint32_t>(s.Height()), 0, static_cast<uint32_t>(t.Height())};
        return true;
    }
    // The row's block i is the first k in 1..15 whose start is past r, or 16 if none is; block i
    // runs from BlockStart(i-1) to BlockStart(i). E.g. starts 0, 16, 32 and r = 20 give i = 2 and
    // the span 16..32.
    int i = 16;
    for (int k = 1; k <= 15; ++k) {
        if (r < static_cast<uint32_t>(s.BlockStart(k))) {
            i = k;
            break;
        }
    }
    // A start of -1 marks a block that the type lacks, and a source block of size zero also fails,
    // which keeps the divisions in the converters from dividing by zero.
    if (t.BlockStart(i) == -1 || s.BlockStart(i) == -1)
        return false;
    span.sBase = static_cast<uint32_t>(s.BlockStart(i - 1));
    span.sSize = static_cast<uint32_t>(s.BlockStart(i)) - span.sBase;
    span.tBase = static_cast<uint32_t>(t.BlockStart(i - 1));
    span.tSize = static_cast<uint32_t>(t.BlockStart(i)) - span.tBase;
    return span.sSize != 0;
}
} // namespace

uint32_t CD3kLoad::ConvertFirstRow(const CDmdType& s, const CDmdType& t, uint32_t r, bool p, bool* clipped) {
    if (clipped)
        *clipped = false;
    // An unchanged type keeps the row and never reports clipping.
    if (s.Id() == t.Id())
        return r;
    Span sp{};
    if (!rowSpan(s, t, r, p, sp)) {
        if (clipped)
            *clipped = true;
        // Without a matching block the row falls to the target's last row and is reported clipped.
        return static_cast<uint32_t>(t.Height()) - 1;
    }
    // Growing rounds the scaled offset up, shrinking rounds down: with sSize 16, tSize 32 and
    // offset 3, (96 + 15) / 16 = 6; with sSize 32, tSize 16 and offset 5, 80 / 32 = 2.
    return sp.tBase + ((r - sp.sBase) * sp.tSize + (sp.sSize > sp.tSize ? 0 : sp.sSize - 1)) / sp.sSize;
}

uint32_t CD3kLoad::ConvertLastRow(const CDmdType& s, const CDmdType& t, uint32_t r, bool p, bool* clipped) {
    if (clipped)
        *clipped = false;
    if (s.Id() == t.Id())
        return r;
    Span sp{};
    if (!rowSpan(s, t, r, p, sp)) {
        if (clipped)
            *clipped = true;
        return static_cast<uint32_t>(t.Height()) - 1;
    }
    // Shrinking takes the target row the source row falls into, e.g. offset 5 of 32 into 16 rows
    // gives 2.
    if (sp.sSize > sp.tSize)
        return sp.tBase + (r - sp.sBase) * sp.tSize / sp.sSize;
    // Growing takes the last target row the source row covers: offset 3 of 16 into 32 rows gives
    // (4 * 32 - 1) / 16 = 7, so source row 3 maps to target rows 6..7.
    return sp.tBase + ((r - sp.sBase + 1) * sp.tSize - 1) / sp.sSize;
}

bool CD3kLoad::ConvertRows(const CDmdType& newType, bool preserve) {
    // With no type yet, the new type is its own source, and the equal ids leave the rows
    // unchanged.
    const CDmdType& source = m_pDmdType ? *m_pDmdType : newType;
    bool firstClipped = false;
    bool lastClipped = false;
    const uint32_t first =
        ConvertFirstRow(source, newType, static_cast<uint32_t>(m_nFirstRow), preserve, &firstClipped);
    const uint32_t last =
        ConvertLastRow(source, newType, static_cast<uint32_t>(m_nLastRow), preserve, &lastClipped);
    m_nFirstRow = static_cast<int32_t>(first);
    m_nLastRow = static_cast<int32_t>(last);
    m_pDmdType = &newType;
    // The new type is adopted even on failure, which is reported only when both ends were clipped.
    return !(firstClipped && lastClipped);
}

// Only rows and picture index are stored; the picture name comes back through Validate.
void CD3kLoad::Serialize(ArchiveWriter& ar) const {
    ar.writeI32(m_nFirstRow);
    ar.writeI32(m_nLastRow);
    ar.writeI32(m_nPictureIndex);
}

void CD3kLoad::Deserialize(ArchiveReader& ar) {
    m_nFirstRow = ar.readI32();
    m_nLastRow = ar.readI32();
    m_nPictureIndex = ar.readI32();
}

std::string CD3kLoad::GetCommandText() const {
    return LoadString(ids::kLoad);
}

std::string CD3kLoad::GetParameterText() const {
    return (m_nFirstRow == m_nLastRow ? printfText("%i", m_nFirstRow)
                                      : printfText("%i-%i", m_nFirstRow, m_nLastRow)) +
           ", " + m_strPictureName;
}

// Re-checks the rows against the current type (failing with none), then the picture index, and
// only on success refreshes the shown name.
bool CD3kLoad::Validate(const PictureList& pictures) {
    if (!SetRows(m_nFirstRow, m_nLastRow))
        return false;
    if (m_nPictureIndex < 0 || static_cast<size_t>(m_nPictureIndex) >= pictures.size())
        return false;
    m_strPictureName = pictures[static_cast<size_t>(m_nPictureIndex)]->GetDisplayName();
    return true;
}

bool CD3kLoad::PrepareRun(COzm3BasicDoc& doc) {
    // Earlier results are dropped first, so any failure leaves no picture and no raster.
    m_pPicture.reset();
    m_pRaster.reset();
    const PictureList& pictures = doc.Pictures();
    if (m_nPictureIndex < 0 || static_cast<size_t>(m_nPictureIndex) >= pictures.size())
        return false;
    m_pPicture = pictures[static_cast<size_t>(m_nPictureIndex)];
    // Without its own type the command uses the document's, and the raster is requested at that
    // type's width and height.
    const CDmdType* type = m_pDmdType ? m_pDmdType : doc.GetDmdType();
    m_pRaster = m_pPicture->GetRows(type->Width(), type->Height());
    return m_pRaster != nullptr;
}

bool CD3kLoad::GetParameters(int32_t* a, int32_t* b) const {
    if (a)
        *a = m_nFirstRow;
    if (b)
        *b = m_nLastRow;
    return true;
}

// --- Loop -------------------------------------------------------------------------------------------------

CD3kLoop::CD3kLoop(const CD3kLoop& other)
    : CD3kCommand(other), m_bStart(other.m_bStart), m_nCount(other.m_nCount), m_nCounter(other.Counter()),
      m_nPartner(other.m_nPartner), m_nListIndex(other.m_nListIndex), m_nLoopIndex(other.m_nLoopIndex) {}

// Any negative count becomes -1 for an endless loop; a counter of -1 means the loop has not run.
void CD3kLoop::Set(bool start, int32_t count) {
    m_bStart = start ? 1 : 0;
    m_nCount = count < 0 ? -1 : count;
    m_nCounter.store(-1, std::memory_order_release);
}

// An endless loop counts up, stopping at the int32 maximum, and always answers true. With count 2
// from -1 the calls answer true (0), true (1), false (2); the next finds counter == count, rewinds
// to 0 and answers true, so each cycle is true, true, false. Count 0 always answers false.
bool CD3kLoop::Step() {
    const int32_t counter = Counter();
    if (m_nCount == -1) {
        if (counter != 0x7FFFFFFF)
            m_nCounter.store(counter + 1, std::memory_order_release);
        return true;
    }
    if (counter == m_nCount) {
        m_nCounter.store(0, std::memory_order_release);
        return m_nCount != 0;
    }
    m_nCounter.store(counter + 1, std::memory_order_release);
    return m_nCount != counter + 1;
}

void CD3kLoop::Serialize(ArchiveWriter& ar) const {
    ar.writeI32(m_bStart);
    // Only a loop start carries a count; Deserialize mirrors this, gives an end marker count 0,
    // and Set resets the counter.
    if (m_bStart)
        ar.writeI32(m_nCount);
}

void CD3kLoop::Deserialize(ArchiveReader& ar) {
    const int32_t start = ar.readI32();
    const int32_t count = start ? ar.readI32() : 0;
    Set(start != 0, count);
}

std::string CD3kLoop::GetCommandText() const {
    return LoadString(ids::kLoop);
}

std::string CD3kLoop::GetParameterText() const {
    if (!m_bStart)
        return LoadString(ids::kLoopEnd);
    const int32_t counter = Counter();
    int32_t id;
    // The text is chosen by endless or counted and by whether the counter has started; both count
    // and counter are offered to the message.
    if (m_nCount == -1)
        id = counter == -1 ? ids::kLoopInfinite : ids::kLoopInfiniteDone;
    else
        id = counter == -1 ? ids::kLoopTimes : ids::kLoopTimesDone;
    return FormatMessage(LoadString(id), {m_nCount, counter});
}

bool CD3kLoop::ResetRunCounter() {
    // Answers true only for a loop start whose counter had moved from -1.
    if (!m_bStart || Counter() == -1)
        return false;
    m_nCounter.store(-1, std::memory_order_release);
    return true;
}

// --- Reset ------------------------------------------------------------------------------------------------

bool CD3kReset::SetReset(int32_t mode, int32_t value) {
    // Only the upper bound of the value is checked.
    const bool ok = (mode == 0 && value < 16) || (mode == 1 && value < 8) || (mode == 4 && value < 1);
    // Mode 0 takes values below 16, mode 1 below 8, mode 4 only values below 1; any other mode
    // fails and leaves the old values.
    if (!ok)
        return false;
    m_nMode = mode;
    m_nValue = value;
    return true;
}

void CD3kReset::Serialize(ArchiveWriter& ar) const {
    ar.writeI32(m_nMode);
    ar.writeI32(m_nValue);
}

void CD3kReset::Deserialize(ArchiveReader& ar) {
    m_nMode = ar.readI32();
    m_nValue = ar.readI32();
}

std::string CD3kReset::GetCommandText() const {
    return LoadString(ids::kReset);
}

std::string CD3kReset::GetParameterText() const {
    if (m_nMode <= 0)
        return printfText("%i", m_nValue);
    // A mode above 0 names rows value * 2^mode to (value + 1) * 2^mode - 1, e.g. mode 1 value 3
    // gives "6-7" and mode 4 value 0 gives "0-15"; the shift is capped at 31 and computed in 64
    // bits.
    const int shift = m_nMode < 31 ? m_nMode : 31;
    const int64_t first = static_cast<int64_t>(m_nValue) * (int64_t{1} << shift);
    const int64_t last = (static_cast<int64_t>(m_nValue) + 1) * (int64_t{1} << shift) - 1;
    return printfText("%i-%i", static_cast<int32_t>(first), static_cast<int32_t>(last));
}

bool CD3kReset::GetParameters(int32_t* a, int32_t* b) const {
    if (a)
        *a = m_nMode;
    if (b)
        *b = m_nValue;
    return true;
}

// --- Sleep ------------------------------------------------------------------------------------------------

void CD3kSleep::SetTime(int32_t ms) {
    // Clamps into 0..kMaxMs, so -5 becomes 0.
    m_nMs = ms < 0 ? 0 : (ms > kMaxMs ? kMaxMs : ms);
}

void CD3kSleep::Serialize(ArchiveWriter& ar) const {
    ar.writeI32(m_nMs);
}

void CD3kSleep::Deserialize(ArchiveReader& ar) {
    m_nMs = ar.readI32();
} // kept as read, unclamped

std::string CD3kSleep::GetCommandText() const {
    return LoadString(ids::kSleep);
}

std::string CD3kSleep::GetParameterText() const {
    // Shows the stored time with a "ms" suffix, e.g. "250 ms".
    return printfText("%i ms", m_nMs);
}

} // namespace ozm::gui
