// The object archive of ".vas" script files: little-endian primitives, counts, length-prefixed strings and
// object references with class records. The writer produces exactly the encodings below; the reader
// accepts them strictly: every count and length is checked against the bytes that are left, before any
// element is read, and nothing is reserved from a count.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace ozm::gui {

class CD3kCommand;

// Causes of archive failures (the platform archive's numbering).
enum class ArchiveCause {
    None = 0,
    Generic = 1,
    EndOfFile = 3,
    BadIndex = 5,
    BadClass = 6,
    BadSchema = 7,
};

class ArchiveError : public std::runtime_error {
public:
    ArchiveError(ArchiveCause cause, const std::string& what) : std::runtime_error(what), m_cause(cause) {}
    ArchiveCause cause() const { return m_cause; }
    // The format errors the user sees as "Unexpected file format.".
    bool isFormatError() const {
        return m_cause == ArchiveCause::EndOfFile || m_cause == ArchiveCause::BadIndex ||
               m_cause == ArchiveCause::BadClass || m_cause == ArchiveCause::BadSchema;
    }

private:
    ArchiveCause m_cause;
};

class ArchiveWriter {
public:
    void writeU8(uint8_t v);
    void writeU16(uint16_t v);
    void writeU32(uint32_t v);
    void writeU64(uint64_t v);
    void writeI32(int32_t v) { writeU32(static_cast<uint32_t>(v)); }
    void writeBytes(const void* data, size_t size);
    void writeCount(uint64_t n);
    void writeString(const std::string& s);
    // A new object: its class record the first time the class appears, else a class reference; then the
    // object's payload.
    void writeObject(const CD3kCommand& command);

    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    std::map<std::string, uint32_t> m_classes; // class name -> number
    uint32_t m_counter = 1;                    // numbers classes and objects in order of appearance
};

class ArchiveReader {
public:
    explicit ArchiveReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    size_t remaining() const { return m_bytes.size() - m_pos; }
    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    uint64_t readU64();
    int32_t readI32() { return static_cast<int32_t>(readU32()); }
    std::string readBytes(uint64_t n);
    // A count of elements of at least `minElementSize` bytes each, refused when they cannot fit.
    uint64_t readCount(size_t minElementSize);
    std::string readString();
    // A new object of one of the command classes; a null reference, a back-reference, an unknown class
    // or a schema that differs from the class's own is refused.
    std::unique_ptr<CD3kCommand> readObject();

private:
    void need(uint64_t n) const;
    uint64_t readStringLength(uint8_t first);

    std::span<const uint8_t> m_bytes;
    size_t m_pos = 0;
    std::vector<std::string> m_classByNumber{""}; // index = number; objects hold an empty entry
};

} // namespace ozm::gui
