// The sequence descriptor and its six sequence words.
//
// A sequence is a block of pictures of one bit depth in board SDRAM with everything the board needs to
// project it. COzmSequence keeps the settings and compiles them, at every change, into six packed 64-bit
// words (CLoopSettings) that the sequence control unit copies into a projection-queue entry.
//
// Field positions are absolute bit numbers in the 384-bit string of the six words (bit 64 * word + bit,
// word 0 first, little endian); fields may cross a word boundary.
//
// Units: times in microseconds, SDRAM addresses and sizes in units of 64 bytes, lines in row groups.
#pragma once

#include <cstdint>

#include "device/program_group.h"

namespace ozm::v42 {

// Absolute positions and widths of the fields of the sequence words.
struct SeqField {
    uint32_t bit;
    uint32_t width;
};
namespace SeqFields {
inline constexpr SeqField StepCount{0, 26};
inline constexpr SeqField StartAddress{26, 27};
inline constexpr SeqField Step{53, 27}; // 27-bit two's complement
inline constexpr SeqField PlaneStride{80, 26};
inline constexpr SeqField UnitsPerRow{106, 7};
inline constexpr SeqField RepeatMinusOne{113, 21}; // all ones: endless
inline constexpr SeqField GroupId{134, 7};
inline constexpr SeqField TriggerA{141, 17};
inline constexpr SeqField DelayC{158, 17};
inline constexpr SeqField PulseB{175, 23};
inline constexpr SeqField PictureTimePlusOne{199, 24};
inline constexpr SeqField InternalTrigger{223, 1}; // written by the sequence control unit
inline constexpr SeqField PulseFlag{224, 1};
inline constexpr SeqField UnitOptionA{225, 1}; // written by the sequence control unit
inline constexpr SeqField UnitOptionB{226, 1}; // written by the sequence control unit
inline constexpr SeqField DividerN{227, 24};
inline constexpr SeqField DividerPhase{251, 24};
inline constexpr SeqField DividerWhole{275, 3};
inline constexpr SeqField DividerR{278, 24};
inline constexpr SeqField TableBlock{302, 4};
inline constexpr SeqField TableEnd{306, 12};
inline constexpr SeqField Word4Top{318, 2};
inline constexpr SeqField SyncA{320, 8};
inline constexpr SeqField SyncB{328, 8};
inline constexpr SeqField DataMode{336, 2};
inline constexpr SeqField UnitOptionC{338, 1}; // written by the sequence control unit
inline constexpr SeqField PictureOrder{339, 2};
inline constexpr SeqField OrderTableBlock{341, 4};
inline constexpr SeqField OrderTableEnd{345, 12};
inline constexpr SeqField OrderSpare{357, 2};
inline constexpr SeqField PlaneGroupMinusOne{359, 8};
} // namespace SeqFields

// Bytes of the board's image of one projection-queue entry: 8 rows of 72 bits.
inline constexpr uint32_t QUEUE_ENTRY_IMAGE_BYTES = 72;
inline constexpr uint32_t QUEUE_ENTRY_EXTRA_BYTES = 16;

// An SDRAM span of a sequence for a transfer: `count` planes, each `length` units from `start` on, the
// planes `planeStride` apart.
struct CSdramSpan {
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t planeStride = 0;
    uint32_t count = 0;
};

class COzmSequence {
public:
    struct CLoopSettings {
        uint64_t m_nWord[6] = {};

        uint64_t Get(SeqField f) const;
        void Set(SeqField f, uint64_t value); // value cut to the field's width
    };

    // Largest values of the word fields a setter checks against.
    static constexpr uint32_t LARGEST_STEP = 0x7FFFFFF;
    static constexpr uint32_t LARGEST_STEP_COUNT = 0x3FFFFFF;
    static constexpr uint32_t LARGEST_TABLE_END = 4095;
    static constexpr uint32_t LARGEST_TABLE_BLOCK = 15;

    COzmSequence() = default;
    COzmSequence& operator=(const COzmSequence&) = delete;
    virtual ~COzmSequence();

    // Sizes of a new sequence (what the allocation export fills in): b pictures of d bit planes, u SDRAM
    // units per DMD row and r row groups per picture. Plane stride and units per row go into the words.
    void SetSizes(uint32_t bitPlanes, uint32_t pictureCount, uint32_t unitsPerRow,
                  uint32_t rowGroupsPerPicture);
    // The SDRAM block is reserved at `start`: projects every picture, whole pictures per step.
    uint32_t SetSdramBlock(uint32_t start);

    uint32_t Recompute();
    uint32_t SetPictureRange(uint32_t first, uint32_t last);
    uint32_t SetLineRange(uint32_t firstLine, uint32_t lastLine, int32_t step);
    uint32_t SetRowRange(uint32_t startPosition, uint32_t endPosition, int32_t step);
    // 0 is endless: all repeat bits set, the setting kept. False (nothing changed) when n - 1 needs more
    // than the field's 21 bits.
    bool SetRepeat(uint32_t n);
    bool SetOrder(uint32_t order, uint32_t start, uint32_t entries, bool check);
    bool ApplyOrder(uint32_t order, uint32_t start, uint32_t count);
    bool SetTableEnd(uint32_t n);
    bool SetTableBlock(uint32_t block);
    uint32_t AttachGroup(CRtProgGroup* group);
    uint32_t SetDivider(uint32_t numerator, uint32_t remainder);
    uint32_t SetIlluminateTime(uint32_t us);
    uint32_t SetTiming(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
    uint32_t AchievedTime() const;

    // Parts of a run of 1-bit planes p = picture * bit planes + plane, first p to last p: the planes before
    // the first whole picture, the whole pictures, the planes after the last one. 0 with the span, 1 when
    // the part is empty (span zero).
    uint32_t HeadRange(uint32_t firstP, uint32_t lastP, CSdramSpan& out) const;
    uint32_t MiddleRange(uint32_t firstP, uint32_t lastP, CSdramSpan& out) const;
    uint32_t TailRange(uint32_t firstP, uint32_t lastP, CSdramSpan& out) const;

    // The SDRAM a queued entry of the sequence reads, for its reservation.
    uint32_t GetSdramRange(uint32_t& start, uint32_t& length, uint32_t& planeStride, uint32_t& planes) const;

    // The words.
    CLoopSettings m_words;

    // Settings.
    uint32_t m_nRepeat = 1; // 0 = endless
    uint32_t m_nFirstPicture = 0;
    uint32_t m_nLastPicture = 0;
    uint32_t m_nFirstLine = 0;
    uint32_t m_nLastLine = 0;
    int32_t m_nLineStep = 0; // row groups per step; 0 = one picture; negative = backwards
    uint32_t m_nOrderCount = 1;
    uint32_t m_nOrderEntries = 1;
    int32_t m_bAllocated = 0;
    uint32_t m_nPictureCount = 0;
    uint32_t m_nBitPlanes = 0;
    uint32_t m_nUnitsPerPicture = 0;
    uint32_t m_nRowGroupsPerPicture = 0;
    uint32_t m_nTotalUnits = 0;
    int32_t m_bMemory = 0;
    uint32_t m_nSdramStart = 0;
    int32_t m_bPictureRangeSet = 0;
    int32_t m_bLineRangeSet = 0;
    int32_t m_bWordsValid = 0;
    CRtProgGroup* m_pGroup = nullptr;
    int32_t m_bGroupAttached = 0;
    int32_t m_nGroupBitCount = 0;
    uint32_t m_nInputDelay = 0;
    uint32_t m_nOutputDelay = 0;
    uint32_t m_nPulseWidth = 0;
    uint32_t m_nPictureTime = 0;
    int32_t m_bPulseDerived = 0;

protected:
    // Copies only through a derived class's named copy (a transfer's settings).
    COzmSequence(const COzmSequence&) = default;

    // Data mode for the reservation: 0, 1 or 3 (the base knows only mode 0).
    virtual uint32_t RangeDataMode() const { return 0; }

private:
    bool RangesUsable() const { return m_bAllocated && m_bMemory; }
    bool EndLinesValid(uint32_t first, uint32_t last, uint32_t firstLine, uint32_t lastLine) const;
};

// The descriptor as the device keeps it: the sequence id and the settings of the data modes.
class COzmSequenceExt : public COzmSequence {
public:
    static constexpr uint32_t TABLE_SIZE = 3840;

    explicit COzmSequenceExt(int32_t id) : m_nSequenceId(id) {}
    ~COzmSequenceExt() override;

    // The settings as they stand, for a transfer that works on them while other calls may change the
    // descriptor: taken under the device's levels 0 and 1.
    COzmSequenceExt TransferSettings() const { return COzmSequenceExt(*this); }

    bool SetTableLength(uint32_t n);
    bool ApplyDataMode();
    uint32_t BitsPerGroup() const;
    uint32_t IsUncleared() const;

    int32_t m_nSequenceId;
    int32_t m_nBinMode = 0;                            // 0 cleared, 1 uncleared
    uint32_t m_nReservedTableBlock = TABLE_SIZE / 256; // 15
    uint32_t m_nUserTableSize = TABLE_SIZE;
    int32_t m_nArea = -1; // packed first row and row count; -1 = whole array
    uint32_t m_nQueuedCount = 0;
    int32_t m_bUploadRunning = 0;
    int32_t m_bReadBackRunning = 0;
    uint32_t m_nBitNumber = 0;
    uint32_t m_nDataMode = 0; // 0, 1 or 3
    uint32_t m_nAppliedDataMode = 0;
    uint32_t m_nTableLength = TABLE_SIZE;
    uint32_t m_nTableStart = 0;
    uint32_t m_nPlaneGroup = 1;
    uint32_t m_nDataFormat = 0;
    uint32_t m_nSharedUpload = 0; // OZM_SEQ_SHARED_UPLOAD: nonzero reserves the upload in the shared kind

protected:
    COzmSequenceExt(const COzmSequenceExt&) = default;

    uint32_t RangeDataMode() const override { return m_nDataMode; }
};

// The board's 8-row image of a queue entry. The 392 bits of the six words and the byte after them (the
// low byte of the sequence's repeat setting) are cut into 14 pieces of 28 bits; row k (9 bytes, little
// endian) holds piece 2k in bits 0-27, extra byte 2k in 28-35, piece 2k + 1 in 36-63 and extra byte 2k + 1
// in 64-71. Pieces 14 and 15 are 0.
void PackQueueEntryImage(const COzmSequence::CLoopSettings& words, uint8_t repeatLowByte,
                         const uint8_t extra[QUEUE_ENTRY_EXTRA_BYTES], uint8_t out[QUEUE_ENTRY_IMAGE_BYTES]);

} // namespace ozm::v42
