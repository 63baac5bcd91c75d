// FPGA configuration from a .bit file: the byte source over memory, the .bit header reader, the board
// resource table walk and the bit reversal of the configuration data. The connection's configuration
// slots (BeginConfiguration .. VerifyFpgaBuildTime) are defined in fpga_configuration.cpp as well; the
// retrying procedure is COzmDevice::ConfigureRetry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ozm::transport {

// Resources of the board table.
inline constexpr uint32_t kBoardResourceTableId = 101;
inline constexpr uint16_t kBoardTableKindPairs = 101;   // entries {hardware id, RCDATA id}
inline constexpr uint16_t kBoardTableKindTriples = 102; // entries {hardware id, RCDATA id, string id}
inline constexpr size_t kPartNameChars = 255;

// A byte source over memory.
class CDataSource {
public:
    virtual ~CDataSource() = default;
    virtual void Attach(const uint8_t* data, size_t size);
    virtual void Rewind();
    virtual bool HasData() const;
    // n when at least n bytes remain; else the remaining count when partial, 0 when not.
    virtual size_t Require(size_t n, bool partial) const;
    virtual size_t GetRemaining() const;
    virtual size_t Read(void* buffer, size_t n);
    virtual size_t Peek(void* buffer, size_t n) const;
    virtual size_t Skip(size_t n);

private:
    size_t m_nSize = 0;
    const uint8_t* m_pData = nullptr;
    size_t m_nRemaining = 0;
    const uint8_t* m_pCursor = nullptr;
};

class CXilinxBitstream {
public:
    explicit CXilinxBitstream(CDataSource* source) : m_pSource(source) {}
    virtual ~CXilinxBitstream() = default;

    // Reads the header from the start of the source. With an expected part name the header's part field
    // must match it (without regard to case). `time` gets the local time of the header's date and time.
    bool ReadHeader(const wchar_t* expectedPart, int64_t* time);
    CDataSource* Source() const { return m_pSource; }
    // The part name the configuration compares the header with; none here.
    virtual const wchar_t* ExpectedPartName() const { return nullptr; }

protected:
    CDataSource* m_pSource;
};

// A .bit file from the library's resources, with the part name its table entry names. The name has one
// owner: this object.
class CXilinxBitfileResource : public CXilinxBitstream {
public:
    using CXilinxBitstream::CXilinxBitstream;
    const wchar_t* ExpectedPartName() const override {
        return m_strPartName.empty() ? nullptr : m_strPartName.c_str();
    }
    std::wstring m_strPartName;
};

// Walks the board table (`table` is the whole resource; every read stays inside it) for `hardwareId`
// and hands out the .bit file's data and, for kind 102, the part name (at most 255 characters).
bool LoadBoardResource(std::string_view module, uint16_t hardwareId, const uint8_t** data, size_t* size,
                       std::wstring* partName, uint16_t entryCount, std::span<const uint8_t> table);

// A string resource of the module (UTF-8 text), cut to `maxChars`; empty when missing.
std::wstring LoadStringResource(std::string_view module, uint32_t id, size_t maxChars);

// Reverses the bit order of each byte (bit 0 <-> 7, 1 <-> 6, 2 <-> 5, 3 <-> 4).
void BitReverseBytes(const uint8_t* source, uint8_t* destination, size_t length);

} // namespace ozm::transport
