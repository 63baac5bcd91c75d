// OzmConfig::CDataSource: the byte source of one parse of a configuration image. A Crypto++ StringSource
// over the stored bytes that pumps into its default queue; with a decoder set, stored bytes are moved into
// the decoder 1024 at a time and every read acts on the decoded bytes.
#pragma once
#include <cryptopp/filters.h>

#include <cstddef>
#include <cstdint>

namespace ozm::basic::OzmConfig {

class CDataSource : public CryptoPP::StringSource {
public:
    CDataSource(const uint8_t* data, size_t size, CryptoPP::BufferedTransformation* decoder);
    ~CDataSource() override;

    using CryptoPP::StringSource::Get;
    using CryptoPP::StringSource::Peek;
    CryptoPP::lword MaxRetrievable() const override;
    size_t Get(CryptoPP::byte* out, size_t count) override;
    size_t Peek(CryptoPP::byte* out, size_t count) const override;
    CryptoPP::lword Skip(CryptoPP::lword count = CryptoPP::LWORD_MAX) override;

    // Makes `count` bytes retrievable if the image has them; answers count, or with `partial` the number
    // there is (0 when none), without it 0. Signals the end of the stored bytes once they run out.
    size_t Require(size_t count, bool partial);
    bool ReadU8(uint8_t& value);
    bool ReadBeU16(uint16_t& value);
    bool ReadBeU32(uint32_t& value);

private:
    bool m_bEndSignalled = false;
    CryptoPP::BufferedTransformation* m_pDecoder; // not owned
};

} // namespace ozm::basic::OzmConfig
