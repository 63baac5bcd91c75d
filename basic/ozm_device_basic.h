// COzmDeviceBasic: drives the DMD of a board of version 0x402 directly. Keeps images of the control,
// config and status words, knows the geometry of the mirror array, and sends command words (pipe 2) and
// packed rows (pipe 0). COzmDeviceBasicAPI is the device class the exports use.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "ozm_device.h"

namespace ozm::basic {

struct DmdGeometry {
    int32_t type;
    uint32_t columns;
    uint32_t rows;
    uint32_t blocks;
    uint32_t bytesPerRow;
    bool wide;
};

// The geometry of a DMD type (3-7, 255); nullptr for other types.
const DmdGeometry* FindDmdGeometry(int32_t type);

// The DMD type of a status DMD code (status bits 8-11); 0 for codes this library refuses.
int32_t DmdTypeFromCode(uint32_t code);

// Bytes one bulk write of row data carries at most, and rows per group of row-address words.
inline constexpr uint32_t kRowBufferBytes = 61440;
inline constexpr uint32_t kRowGroup = 2045;

inline constexpr uint32_t kControlAfterConfiguration = 0x600C0000u;
inline constexpr uint32_t kResetKindMask = 0x13; // kinds 0, 1 and 4

// Packs one picture row (one byte per mirror, bit 7 = on) into the narrow (128 bytes) or wide
// (8 zero bytes, 240 bytes of mirrors, 8 zero bytes) row format.
void FormatRowBytes(const uint8_t* picture, uint32_t columns, bool wide, uint8_t* out);

class COzmDeviceBasic : public COzmDevice {
public:
    COzmDeviceBasic();
    ~COzmDeviceBasic() override;

    void Close() override;
    int32_t Halt() override;
    int32_t Resume() override;
    int32_t InitRegisters() override;
    void Deactivate() override;
    int GetLockCount() const override { return 2; }

    int32_t SetRunState(bool start);
    int32_t SetControlPulseBits(bool bit18, bool bit19, bool write);
    int32_t SetControlFlags(bool bit21, bool bit22, bool bit20);
    int32_t SetConfigFlags(uint32_t bits15to16, uint32_t bits17to24, bool bit11, bool bit12, bool bit14,
                           bool bit13);
    int32_t ReadStatus();
    int32_t WriteControl();
    int32_t SendCommandWords(const uint32_t* words, uint32_t count);
    int32_t SendZeroCommand();
    int32_t SetDmdType(int32_t type);
    int32_t ClearBlocks(uint32_t first, uint32_t last);
    int32_t SendResetCommand(uint32_t kind, uint32_t value);
    int32_t LoadRows(const uint8_t* data, int32_t firstRow, int32_t lastRow);
    void FormatRow(const uint8_t* data, uint8_t* out, uint32_t row) const;

    // Word images (read under the device's word mutex).
    uint32_t GetControlImage() const;
    uint32_t GetConfigImage() const;
    uint32_t GetStatusImage() const;
    void ClearControlPulseBitsInImage();
    int32_t GetDmdType() const { return m_nDmdType; }
    uint32_t GetRows() const { return m_dwRows; }
    uint32_t GetColumns() const { return m_dwColumns; }
    uint32_t GetBlocks() const { return m_dwBlocks; }
    uint32_t GetResetKindMask() const { return m_dwResetKinds; }

protected:
    bool IsReady() const { return m_nState == kStateReady; }
    void ClearGeometry();
    int32_t WriteWord(uint8_t address, uint32_t value);

    int32_t m_nDmdType = 0;
    uint32_t m_dwRows = 0;
    uint32_t m_dwBlocks = 0;
    uint32_t m_dwResetKinds = 0;
    bool m_bWideRows = false;
    uint32_t m_dwBytesPerRow = 0;
    uint32_t m_dwClearWordsPerBlock = 0;
    uint32_t m_dwColumns = 0;
    std::vector<uint32_t> m_clearWords;
    std::vector<uint32_t> m_rowAddresses;
    // Control, config and status images; a short mutex keeps settings (lock 0) and transfers (lock 1)
    // from racing on them.
    mutable std::mutex m_wordMutex;
    uint32_t m_dwControl = 0;
    uint32_t m_dwConfig = 0;
    uint32_t m_dwStatus = 0;
};

class COzmDeviceBasicAPI : public COzmDeviceBasic {
public:
    bool AcceptBoard() override;
    static uint16_t GetSupportedBoardVersion() { return 0x402; }
};

} // namespace ozm::basic
