// COzmDeviceRealtimeUnit: the host side of the board's realtime unit. It holds the DMD format of the
// device, the SDRAM module set-up (SPD bytes, timing records, DDR registers 9 and 10), the entry images
// and memory managers of the two program memories, the bit-plane lookup table, the unit's fields of
// registers 0, 1, 14 and 22, and the SDRAM transfers: transfer tags, read-back unit and reservations.
//
// Every operation first changes the register image and then writes the register; a failed transfer
// becomes a result through the connection's CheckResult.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "device/dmd_format.h"
#include "device/memory_manager.h"
#include "device/sdram_timing.h"
#include "device/sdram_transfer.h"
#include "formatter/transfer_window.h"
#include "device/ozm_device.h"

namespace ozm::v42 {

inline constexpr uint32_t ENTRY_IMAGE_WORDS = 512;
inline constexpr uint32_t BPLUT_BYTES = 2048;
inline constexpr uint32_t BPLUT_ENTRIES = 4096;
inline constexpr uint32_t DDC_WAIT_ROUNDS = 25;
inline constexpr uint32_t DDC_WAIT_MS = 11;

class COzmDeviceRealtimeUnit : public COzmDeviceRegisters {
public:
    COzmDeviceRealtimeUnit();
    ~COzmDeviceRealtimeUnit() override;

    // Virtual operations of the device chain.
    uint32_t CheckErrors() override;
    bool AcceptBoard() override;
    uint32_t InitRegisters() override;
    int32_t Deactivate(int32_t reason) override;
    int32_t GetLockCount() override { return 4; }

    // DMD format.
    uint32_t SetDmdType(int32_t type);
    int32_t GetDmdType() const { return m_nDmdType; }
    int32_t GetLineFormat() const { return m_nLineFormat; }
    const CDmdFormatDescriptor& GetFormat() const { return m_Format; }
    CDmdFormatDescriptor& GetFormat() { return m_Format; }
    const CDmdFormatDescriptor* GetCurrentFormat() const { return m_pCurrentFormat; }

    // Register fields.
    uint32_t SetSequencerHold(int32_t bit36, int32_t bit37);
    uint32_t WaitDdcReady(int32_t* ready = nullptr);
    uint32_t ReadStatusRegister();
    uint32_t IsSequencerHeld(int32_t* held, bool readFirst);
    uint32_t WriteControlWord();
    uint32_t SetControlWordField(int32_t flag, uint32_t value);
    uint32_t SetUnitFlags(uint32_t a, uint32_t b);
    uint32_t SetSyncOutWatchdog(uint32_t time);
    uint32_t PulseUnitControl();
    uint32_t SetCountField(uint32_t value);
    bool IsConnectionAlive();

    // SDRAM module.
    uint32_t ReadSpd();
    const uint8_t* GetSpdBytes() const { return m_SpdBytes; }
    const SdramTimingRecord& GetActiveTiming() const { return *m_pActiveTiming; }
    const SdramTimingRecord& GetDetectedTiming() const { return m_DetectedTiming; }
    // The initialisation of the device sets these before the chain runs.
    void SetTimingReferences(const SdramTimingRecord* active, const SdramTimingRecord* fallback) {
        m_pActiveTiming = active;
        m_pFallbackTiming = fallback;
    }
    // From the board's information block; all ones = none.
    void SetDdrTimingWord(uint64_t word) { m_nDdrTimingWord = word; }
    uint64_t GetDdrTimingWord() const { return m_nDdrTimingWord; }

    // Program memories.
    uint32_t WriteRcpWords(uint32_t firstWord, uint32_t count, const uint32_t* words);
    uint32_t WriteMrpWords(uint32_t firstWord, uint32_t count, const uint32_t* words);
    uint32_t WriteEntryImages(uint32_t firstWord, uint32_t lastWord);
    uint32_t WriteProgramPacket(const uint8_t* bytes, size_t length);
    std::vector<uint32_t>& GetRcpEntryImage() { return m_RcpEntryImage; }
    std::vector<uint32_t>& GetMrpEntryImage() { return m_MrpEntryImage; }
    CMemoryManager& GetRcpSram() { return *m_pRcpSram; }
    CMemoryManager& GetMrpSram() { return *m_pMrpSram; }

    // Bit-plane lookup table.
    bool AllocBplut();
    uint32_t WriteBplut();
    uint32_t SetBplutRange(const uint16_t* entries, uint32_t first, uint32_t count);
    const uint8_t* GetBplut() const { return m_pBplut.get(); }

    // SDRAM transfers.
    uint32_t SendSdramTransfer(const void* buffer, uint32_t byteCount, uint32_t* tag);
    uint32_t ResetTransferTags();
    uint32_t ReadTransferStatus(formatter::CTransferWindow* status);
    uint32_t ReadBack(uint32_t address, uint32_t units, void* buffer);
    uint32_t ResetReadBack();
    bool IsReadBackFree() const { return m_nReadBackFree.load() == 1; }
    SdramReservationList& GetReservations() { return m_Reservations; }
    uint8_t GetNextTag() const;
    uint8_t GetCompletionWindow() const;

protected:
    // Writes the communication-failure text through the log sink and answers `result`.
    static uint32_t CommunicationFailed(uint32_t result);
    uint32_t WriteWords(uint32_t selector, uint32_t memoryWords, uint32_t firstWord, uint32_t count,
                        const uint32_t* words);
    bool Connected() const { return m_nState == kDeviceStarted || m_nState == kDeviceReady; }

    int32_t m_nDmdType = OZM_DMD_NONE;
    int32_t m_nLineFormat = -1;
    CDmdFormatDescriptor m_Format;
    const CDmdFormatDescriptor* m_pCurrentFormat = nullptr;
    const SdramTimingRecord* m_pActiveTiming;
    const SdramTimingRecord* m_pFallbackTiming;
    SdramTimingRecord m_DetectedTiming{};
    uint8_t m_SpdBytes[SPD_BYTES] = {};
    std::unique_ptr<uint8_t[]> m_pBplut;
    // Tag counters; their own lock serialises a send, a tag reset and a window move.
    mutable std::mutex m_TagMutex;
    uint8_t m_nNextTag = 0;
    uint8_t m_nCompletionWindow = TRANSFER_TAG_NUMBERS - 1;
    SdramReservationList m_Reservations;
    CRecursiveLock m_ReservationLock;
    std::vector<uint32_t> m_RcpEntryImage;
    std::vector<uint32_t> m_MrpEntryImage;
    std::unique_ptr<CMemoryManager> m_pRcpSram;
    std::unique_ptr<CMemoryManager> m_pMrpSram;
    std::atomic<int32_t> m_nReadBackFree{1};
    uint64_t m_nDdrTimingWord = ~0ull;
};

} // namespace ozm::v42
