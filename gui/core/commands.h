// Script commands: Load, Clear, Reset, Loop, Sleep and Float. Each knows its column texts, its own range
// checks, its record in the script file, its preparation before a run and, for loops, its pass counter.
// Fields the runner's worker reads while the user-interface thread may change them (the breakpoint flag,
// a loop's pass counter) are atomics.
#pragma once
#include "dmd_type.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ozm::gui {

class CBitmapFile;
class COzm3BasicDoc;
class ArchiveWriter;
class ArchiveReader;

using PictureList = std::vector<std::shared_ptr<CBitmapFile>>;

// Each concrete command returns one of these from Kind(), so callers can switch on the kind and
// then use CommandAs to reach the class's own members.
enum class CommandKind { Clear, Float, Load, Loop, Reset, Sleep };

// Base of the script commands. Its defaults describe a command that stores nothing in the script
// file, always passes validation and preparation, has no loop index (-1) and offers no numeric
// parameters, so each subclass overrides only what it uses.
class CD3kCommand {
public:
    CD3kCommand() = default;
    // std::atomic cannot be copied, so the flag is loaded and stored by hand. The implicit copy
    // constructors of the subclasses call this one, which is what lets each Clone use make_unique
    // with *this.
    CD3kCommand(const CD3kCommand& other) : m_bBreakpoint(other.m_bBreakpoint.load()) {}
    virtual ~CD3kCommand() = default;

    // Makes a command of one of the six class names; nullptr for any other name.
    static std::unique_ptr<CD3kCommand> CreateByName(const std::string& name);

    virtual CommandKind Kind() const = 0;
    virtual const char* ClassName() const = 0;
    // Version of the command's record in the script file: Loop and Sleep report 1, the others 0.
    virtual uint16_t Schema() const = 0;
    virtual std::unique_ptr<CD3kCommand> Clone() const = 0;
    virtual void Serialize(ozm::gui::ArchiveWriter&) const {}
    virtual void Deserialize(ozm::gui::ArchiveReader&) {}
    virtual std::string GetCommandText() const = 0;
    virtual std::string GetParameterText() const = 0;
    virtual bool Validate(const PictureList&) { return true; }
    // False when the command cannot run (a Load without a raster).
    virtual bool PrepareRun(COzm3BasicDoc&) { return true; }
    // The base answers false, -1 and false here, which is how a caller tells a command without a
    // loop counter or parameters from one that has them.
    virtual bool ResetRunCounter() { return false; }
    virtual int32_t GetLoopIndex() const { return -1; }
    virtual bool SetLoopIndex(int32_t) { return false; }
    virtual bool GetParameters(int32_t*, int32_t*) const { return false; }

    // The acquire load pairs with the release store in SetBreakpoint, so the worker sees the flag
    // value the interface thread stored.
    bool IsBreakpoint() const { return m_bBreakpoint.load(std::memory_order_acquire) != 0; }
    void SetBreakpoint(bool on) { m_bBreakpoint.store(on ? 1 : 0, std::memory_order_release); }

    // SetBreakpoint stores 0 or 1, and IsBreakpoint treats any nonzero value as set.
    std::atomic<int32_t> m_bBreakpoint{0};
};

class CD3kClear : public CD3kCommand {
public:
    CD3kClear() = default;
    // Runs SetRange so a constructed command gets the same range checks as an edited one;
    // SetRange's result is dropped here.
    CD3kClear(int32_t first, int32_t last) { SetRange(first, last); }
    bool SetRange(int32_t a, int32_t b);
    int32_t First() const { return m_nFirst; }
    int32_t Last() const { return m_nLast; }

    CommandKind Kind() const override { return CommandKind::Clear; }
    const char* ClassName() const override { return "CD3kClear"; }
    uint16_t Schema() const override { return 0; }
    std::unique_ptr<CD3kCommand> Clone() const override { return std::make_unique<CD3kClear>(*this); }
    void Serialize(ozm::gui::ArchiveWriter& ar) const override;
    void Deserialize(ozm::gui::ArchiveReader& ar) override;
    std::string GetCommandText() const override;
    std::string GetParameterText() const override;
    // Re-applies SetRange to the stored values, so a Clear read from a file with a range that
    // SetRange refuses fails validation.
    bool Validate(const PictureList&) override { return SetRange(m_nFirst, m_nLast); }
    bool GetParameters(int32_t* a, int32_t* b) const override;

private:
    int32_t m_nFirst = 0;
    int32_t m_nLast = 15;
};

// Float has no fields of its own: it keeps the base's empty Serialize and Deserialize and shows no
// parameter text.
class CD3kFloat : public CD3kCommand {
public:
    CommandKind Kind() const override { return CommandKind::Float; }
    const char* ClassName() const override { return "CD3kFloat"; }
    uint16_t Schema() const override { return 0; }
    std::unique_ptr<CD3kCommand> Clone() const override { return std::make_unique<CD3kFloat>(*this); }
    std::string GetCommandText() const override;
    std::string GetParameterText() const override { return {}; }
};

class CD3kLoad : public CD3kCommand {
public:
    CD3kLoad() = default;
    CD3kLoad(int32_t firstRow, int32_t lastRow, int32_t pictureIndex, std::string pictureName,
             const CDmdType* dmdType);
    CD3kLoad(const CD3kLoad& other);

    // Accepted when both rows are below the DMD type's height (compared unsigned).
    bool SetRows(int32_t a, int32_t b);
    // Converts both rows to another DMD type; false when both rows had to be clipped.
    bool ConvertRows(const CDmdType& newType, bool preserveBlockBoundaries);
    static uint32_t ConvertFirstRow(const CDmdType& s, const CDmdType& t, uint32_t r, bool p, bool* clipped);
    static uint32_t ConvertLastRow(const CDmdType& s, const CDmdType& t, uint32_t r, bool p, bool* clipped);

    int32_t FirstRow() const { return m_nFirstRow; }
    int32_t LastRow() const { return m_nLastRow; }
    int32_t PictureIndex() const { return m_nPictureIndex; }
    void SetPictureIndex(int32_t i) { m_nPictureIndex = i; }
    const std::string& PictureName() const { return m_strPictureName; }
    // The DMD type is not owned. Pointers from CDmdType::FromId point into a function-local static
    // table, so they stay valid for the rest of the program.
    const CDmdType* DmdType() const { return m_pDmdType; }
    void SetDmdType(const CDmdType* t) { m_pDmdType = t; }
    // The raster built by PrepareRun; shared so that a run keeps it while it walks the commands.
    std::shared_ptr<const std::vector<uint8_t>> Raster() const { return m_pRaster; }

    CommandKind Kind() const override { return CommandKind::Load; }
    const char* ClassName() const override { return "CD3kLoad"; }
    uint16_t Schema() const override { return 0; }
    std::unique_ptr<CD3kCommand> Clone() const override { return std::make_unique<CD3kLoad>(*this); }
    void Serialize(ozm::gui::ArchiveWriter& ar) const override;
    void Deserialize(ozm::gui::ArchiveReader& ar) override;
    std::string GetCommandText() const override;
    std::string GetParameterText() const override;
    bool Validate(const PictureList& pictures) override;
    bool PrepareRun(COzm3BasicDoc& doc) override;
    bool GetParameters(int32_t* a, int32_t* b) const override;

private:
    int32_t m_nFirstRow = 0;
    int32_t m_nLastRow = 0;
    int32_t m_nPictureIndex = 0;
    std::shared_ptr<CBitmapFile> m_pPicture; // set by PrepareRun
    std::string m_strPictureName;
    const CDmdType* m_pDmdType = nullptr;
    // The raster is held as a shared_ptr to const, so a copy taken through Raster() keeps its
    // contents unchanged even after this command points to another raster.
    std::shared_ptr<const std::vector<uint8_t>> m_pRaster;
};

class CD3kLoop : public CD3kCommand {
public:
    // Partner value of a loop command that has no matching start or end.
    static constexpr int32_t kNoPartner = -1;

    CD3kLoop() = default;
    CD3kLoop(bool start, int32_t count) { Set(start, count); }
    // Written out because the atomic pass counter, like the base's flag, stops the default copy
    // constructor from being generated.
    CD3kLoop(const CD3kLoop& other);

    void Set(bool start, int32_t count);
    // On a loop start: true when the loop body runs once more.
    bool Step();

    bool IsStart() const { return m_bStart != 0; }
    int32_t Count() const { return m_nCount; }
    // The acquire load lets the interface thread read the value the worker last stored.
    int32_t Counter() const { return m_nCounter.load(std::memory_order_acquire); }
    // The position of the matching loop command in the script (kNoPartner when unmatched).
    int32_t Partner() const { return m_nPartner; }
    void SetPartner(int32_t position) { m_nPartner = position; }
    int32_t ListIndex() const { return m_nListIndex; }
    void SetListIndex(int32_t i) { m_nListIndex = i; }

    CommandKind Kind() const override { return CommandKind::Loop; }
    const char* ClassName() const override { return "CD3kLoop"; }
    uint16_t Schema() const override { return 1; }
    std::unique_ptr<CD3kCommand> Clone() const override { return std::make_unique<CD3kLoop>(*this); }
    void Serialize(ozm::gui::ArchiveWriter& ar) const override;
    void Deserialize(ozm::gui::ArchiveReader& ar) override;
    std::string GetCommandText() const override;
    std::string GetParameterText() const override;
    bool ResetRunCounter() override;
    // Unlike the base's -1 and false, a loop always has a loop index and accepts any new one
    // without a range check.
    int32_t GetLoopIndex() const override { return m_nLoopIndex; }
    bool SetLoopIndex(int32_t i) override {
        m_nLoopIndex = i;
        return true;
    }

private:
    // Kept as a 0/1 integer rather than bool. The default of 1 makes a new loop a start, and
    // IsStart treats any nonzero value as a start.
    int32_t m_bStart = 1;
    int32_t m_nCount = 1;
    std::atomic<int32_t> m_nCounter{-1};
    int32_t m_nPartner = kNoPartner;
    int32_t m_nListIndex = 0;
    int32_t m_nLoopIndex = 0;
};

class CD3kReset : public CD3kCommand {
public:
    CD3kReset() = default;
    // Goes through SetReset so construction applies the same checks as editing; the result is
    // dropped.
    CD3kReset(int32_t mode, int32_t value) { SetReset(mode, value); }
    bool SetReset(int32_t mode, int32_t value);
    int32_t Mode() const { return m_nMode; }
    int32_t Value() const { return m_nValue; }

    CommandKind Kind() const override { return CommandKind::Reset; }
    const char* ClassName() const override { return "CD3kReset"; }
    uint16_t Schema() const override { return 0; }
    std::unique_ptr<CD3kCommand> Clone() const override { return std::make_unique<CD3kReset>(*this); }
    void Serialize(ozm::gui::ArchiveWriter& ar) const override;
    void Deserialize(ozm::gui::ArchiveReader& ar) override;
    std::string GetCommandText() const override;
    std::string GetParameterText() const override;
    // Checks the stored mode and value again through SetReset, so a record read from a file that
    // SetReset refuses fails validation.
    bool Validate(const PictureList&) override { return SetReset(m_nMode, m_nValue); }
    bool GetParameters(int32_t* a, int32_t* b) const override;

private:
    int32_t m_nValue = 0;
    int32_t m_nMode = 4;
};

class CD3kSleep : public CD3kCommand {
public:
    // Upper limit of a sleep in milliseconds, that is, ten seconds.
    static constexpr int32_t kMaxMs = 10000;
    CD3kSleep() = default;
    // Marked explicit so a bare integer does not turn into a Sleep command by implicit conversion.
    explicit CD3kSleep(int32_t ms) { SetTime(ms); }
    void SetTime(int32_t ms);
    int32_t Time() const { return m_nMs; }

    CommandKind Kind() const override { return CommandKind::Sleep; }
    const char* ClassName() const override { return "CD3kSleep"; }
    uint16_t Schema() const override { return 1; }
    std::unique_ptr<CD3kCommand> Clone() const override { return std::make_unique<CD3kSleep>(*this); }
    void Serialize(ozm::gui::ArchiveWriter& ar) const override;
    void Deserialize(ozm::gui::ArchiveReader& ar) override;
    std::string GetCommandText() const override;
    std::string GetParameterText() const override;

private:
    int32_t m_nMs = 0;
};

// dynamic_cast gives nullptr when the command is of another class, and also for a null pointer, so
// callers must test the result before use.
template <typename T> T* CommandAs(CD3kCommand* c) {
    return dynamic_cast<T*>(c);
}
template <typename T> const T* CommandAs(const CD3kCommand* c) {
    return dynamic_cast<const T*>(c);
}

} // namespace ozm::gui
