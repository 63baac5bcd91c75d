/*
 * Reads and writes the little-endian binary archive of script files. ArchiveWriter appends to a
 * byte vector and gives each class record and each object a number from one running counter.
 * ArchiveReader walks a byte span and mirrors that numbering in m_classByNumber: a class name at a
 * class's number and an empty entry at an object's, so a later class reference resolves by index.
 * Every read first checks the bytes left and throws ArchiveError with EndOfFile on a shortfall, so
 * an oversized count fails before anything is sized by it.
 */
#include "archive.h"

#include "commands.h"

#include <ozm/platform/text_encoding.h>

#include <cstring>

namespace ozm::gui {

namespace {
constexpr uint16_t kNullTag = 0;
// Tags of an object reference: 0xFFFF starts a new class record, and the high bit of a 16-bit tag
// marks a class number up to kMaxSmallNumber. 0x7FFF escapes to a 32-bit number whose top bit
// plays the same role.
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
constexpr uint16_t kBigObjectTag = 0x7FFF;
constexpr uint32_t kBigClassTag = 0x80000000u;
constexpr uint32_t kMaxSmallNumber = 0x7FFE;

[[noreturn]] void endOfFile() {
    throw ArchiveError(ArchiveCause::EndOfFile, "end of file");
}
} // namespace

void ArchiveWriter::writeU8(uint8_t v) {
    m_bytes.push_back(v);
}
void ArchiveWriter::writeU16(uint16_t v) {
    writeU8(static_cast<uint8_t>(v));
    writeU8(static_cast<uint8_t>(v >> 8));
}
void ArchiveWriter::writeU32(uint32_t v) {
    writeU16(static_cast<uint16_t>(v));
    writeU16(static_cast<uint16_t>(v >> 16));
}
void ArchiveWriter::writeU64(uint64_t v) {
    writeU32(static_cast<uint32_t>(v));
    writeU32(static_cast<uint32_t>(v >> 32));
}
void ArchiveWriter::writeBytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
}

// Counts up to 0xFFFE take two bytes, 0xFFFF escapes to four bytes and 0xFFFFFFFF to eight, so an
// escape value is never itself a count; 70000 is written as FF FF 70 11 01 00.
void ArchiveWriter::writeCount(uint64_t n) {
    if (n <= 0xFFFE) {
        writeU16(static_cast<uint16_t>(n));
        return;
    }
    writeU16(0xFFFF);
    if (n <= 0xFFFFFFFEull) {
        writeU32(static_cast<uint32_t>(n));
        return;
    }
    writeU32(0xFFFFFFFFu);
    writeU64(n);
}

void ArchiveWriter::writeString(const std::string& s) {
    const uint64_t n = s.size();
    // Lengths up to 254 take one byte; longer ones write 0xFF and a 16-bit length capped at
    // 0xFFFD, so 0xFF followed by FE FF, which the reader takes as the wide-string marker, never
    // comes from here.
    if (n <= 254) {
        writeU8(static_cast<uint8_t>(n));
    } else {
        writeU8(0xFF);
        if (n <= 0xFFFD) {
            writeU16(static_cast<uint16_t>(n));
        } else {
            writeU16(0xFFFF);
            if (n <= 0xFFFFFFFEull) {
                writeU32(static_cast<uint32_t>(n));
            } else {
                writeU32(0xFFFFFFFFu);
                writeU64(n);
            }
        }
    }
    writeBytes(s.data(), s.size());
}

void ArchiveWriter::writeObject(const CD3kCommand& command) {
    const std::string name = command.ClassName();
    auto it = m_classes.find(name);
    // The first object of a class writes its record and takes the class number; the counter then
    // also steps past the object, so the first object gives class 1 and object 2, and the next
    // number handed out is 3.
    if (it == m_classes.end()) {
        writeU16(kNewClassTag);
        writeU16(command.Schema());
        writeU16(static_cast<uint16_t>(name.size()));
        writeBytes(name.data(), name.size());
        m_classes.emplace(name, m_counter++);
    } else if (it->second <= kMaxSmallNumber) {
        writeU16(static_cast<uint16_t>(kClassTag | it->second));
    } else {
        writeU16(kBigObjectTag);
        writeU32(kBigClassTag | it->second);
    }
    ++m_counter; // the object's own number
    command.Serialize(*this);
}

void ArchiveReader::need(uint64_t n) const {
    if (n > remaining())
        endOfFile();
}

uint8_t ArchiveReader::readU8() {
    need(1);
    return m_bytes[m_pos++];
}
uint16_t ArchiveReader::readU16() {
    need(2);
    const uint16_t v = static_cast<uint16_t>(m_bytes[m_pos] | (m_bytes[m_pos + 1] << 8));
    m_pos += 2;
    return v;
}
uint32_t ArchiveReader::readU32() {
    const uint32_t lo = readU16();
    return lo | (static_cast<uint32_t>(readU16()) << 16);
}
uint64_t ArchiveReader::readU64() {
    const uint64_t lo = readU32();
    return lo | (static_cast<uint64_t>(readU32()) << 32);
}

std::string ArchiveReader::readBytes(uint64_t n) {
    need(n);
    std::string s(reinterpret_cast<const char*>(m_bytes.data() + m_pos), static_cast<size_t>(n));
    m_pos += static_cast<size_t>(n);
    return s;
}

// A minElementSize of 0 skips the check; with 10 bytes left and elements of at least 4 bytes, any
// count above 2 is refused.
uint64_t ArchiveReader::readCount(size_t minElementSize) {
    uint64_t n = readU16();
    if (n == 0xFFFF) {
        n = readU32();
        if (n == 0xFFFFFFFFu)
            n = readU64();
    }
    if (minElementSize && n > remaining() / minElementSize)
        endOfFile();
    return n;
}

uint64_t ArchiveReader::readStringLength(uint8_t first) {
    if (first != 0xFF)
        return first;
    uint64_t n = readU16();
    if (n == 0xFFFF) {
        n = readU32();
        if (n == 0xFFFFFFFFu)
            n = readU64();
    }
    return n;
}

std::string ArchiveReader::readString() {
    const uint8_t first = readU8();
    // 0xFF followed by FE FF, a 16-bit 0xFFFE the writer never emits as a length, selects the wide
    // form; otherwise the 0xFF starts an ordinary escaped length.
    if (first == 0xFF && remaining() >= 2 && m_bytes[m_pos] == 0xFE && m_bytes[m_pos + 1] == 0xFF) {
        // Wide form: a marker, then a length in units in the same scheme, then the UTF-16 units.
        m_pos += 2;
        const uint64_t units = readStringLength(readU8());
        if (units > remaining() / 2)
            endOfFile();
        // Stored as UTF-16; a lone surrogate reads as U+FFFD.
        std::u16string text;
        for (uint64_t i = 0; i < units; ++i)
            text.push_back(static_cast<char16_t>(readU16()));
        return ozm::platform::utf8FromUtf16(text);
    }
    return readBytes(readStringLength(first));
}

std::unique_ptr<CD3kCommand> ArchiveReader::readObject() {
    // Tag 0 is refused, 0xFFFF carries a class record, and any other tag must reference a class
    // read before.
    const uint16_t tag = readU16();
    uint32_t number = 0;
    bool isClass = false;
    if (tag == kNullTag)
        throw ArchiveError(ArchiveCause::BadIndex, "null reference");
    if (tag == kNewClassTag) {
        const uint16_t schema = readU16();
        const uint16_t length = readU16();
        const std::string name = readBytes(length);
        std::unique_ptr<CD3kCommand> command = CD3kCommand::CreateByName(name);
        if (!command)
            throw ArchiveError(ArchiveCause::BadClass, "unknown class");
        if (command->Schema() != schema)
            throw ArchiveError(ArchiveCause::BadSchema, "schema mismatch");
        m_classByNumber.push_back(name); // the class's number
        m_classByNumber.emplace_back();  // the object's number
        command->Deserialize(*this);
        return command;
    }
    if (tag == kBigObjectTag) {
        const uint32_t big = readU32();
        isClass = (big & kBigClassTag) != 0;
        number = big & ~kBigClassTag;
    } else {
        isClass = (tag & kClassTag) != 0;
        number = tag & ~kClassTag;
    }
    // A reference to an object read before would put one object twice into the owning list.
    if (!isClass || number == 0 || number >= m_classByNumber.size() || m_classByNumber[number].empty())
        throw ArchiveError(ArchiveCause::BadIndex, "bad index");
    // Only a class slot passes the check above: index 0, object slots with their empty names and
    // numbers not yet handed out are all refused.
    std::unique_ptr<CD3kCommand> command = CD3kCommand::CreateByName(m_classByNumber[number]);
    if (!command)
        throw ArchiveError(ArchiveCause::BadClass, "unknown class");
    m_classByNumber.emplace_back();
    command->Deserialize(*this);
    return command;
}

} // namespace ozm::gui
