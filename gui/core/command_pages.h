// The four command pages of a script view (Load, Clear, Reset, Control), the host that switches between
// them, and the number-field rules they share. Each page works on its own controls by id.
#pragma once
#include "commands.h"
#include "dmd_type.h"
#include "ui_ports.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace ozm::gui {

// --- Number fields
// ------------------------------------------------------------------------------------------

// Reads a field's digits as a number, saturating at the int32 range (twelve digits do not wrap).
int32_t ReadFieldValue(const IDialogControls& controls, int32_t id);
void WriteFieldValue(IDialogControls& controls, int32_t id, int32_t value);
// Keeps only the digits (moving the selection with them), writes "0" selected for an empty field, then
// clamps the value into [min, max]. Returns the value.
int32_t FilterNumberField(IDialogControls& controls, int32_t id, int32_t min, int32_t max);
// True when last >= first; otherwise exchanges the two values and answers false.
bool OrderRangeFields(IDialogControls& controls, int32_t firstId, int32_t lastId);
// Selects the whole text of the field and gives it the focus.
void SelectFieldText(IDialogControls& controls, int32_t id);
// The step of a spin click after holding it for `heldMs`.
int32_t SpinStepAt(const SpinSchedule& schedule, uint32_t heldMs);

inline const SpinSchedule kSpinRows{{0, 1}, {1000, 5}, {3000, 20}};
inline const SpinSchedule kSpinCount{{0, 1}, {1000, 5}, {3000, 20}};
inline const SpinSchedule kSpinSleep{{0, 1}, {1000, 10}, {3000, 100}};
inline const SpinSchedule kSpinSingle{{0, 1}};

// What the pages ask of the view they sit in.
class IPageOwner {
public:
    virtual ~IPageOwner() = default;
    virtual void UpdateButtons() = 0;
    virtual void InvalidatePreview() = 0;
};

// --- Pages
// ----------------------------------------------------------------------------------------------------

class CppD3kCmd {
public:
    explicit CppD3kCmd(int32_t templateId) : m_nTemplateId(templateId) {}
    virtual ~CppD3kCmd() = default;

    // Binds the page to its controls (made by the window) and creates it: the template id becomes its help
    // id.
    bool Create(IDialogControls* controls, const CDmdType* type, IPageOwner* owner, IUserNotifier* notifier);
    void AttachDmdType(const CDmdType* type) { m_pDmdType = type; }
    int32_t TemplateId() const { return m_nTemplateId; }
    int32_t HelpTopicId() const { return m_nHelpTopicId; }
    IDialogControls& Controls() const { return *m_pControls; }

    virtual bool SetFromCommand(const CD3kCommand& command) = 0;
    virtual std::unique_ptr<CD3kCommand> CreateCommand() = 0;
    virtual std::unique_ptr<CD3kCommand> CreateSecondCommand() { return nullptr; }
    virtual bool IsPageFor(const CD3kCommand& command) const = 0;
    virtual bool CanInsert(int32_t selectedRows) const { return selectedRows < 2; }
    virtual bool CanReplace(const CD3kCommand& selected) const = 0;

    // Window events by control id.
    virtual void OnTextChanged(int32_t) {}
    // False when leaving the field put a reversed range in order (the field's text is then selected again).
    virtual bool OnFocusLeave(int32_t) { return true; }
    virtual void OnClicked(int32_t) {}
    virtual void OnSelectionChanged(int32_t) {}

    void NotifyChanged();

protected:
    virtual void OnInitDialog() = 0;
    void report(int32_t stringId);

    const CDmdType* m_pDmdType = nullptr;
    IDialogControls* m_pControls = nullptr;
    IPageOwner* m_pOwner = nullptr;
    IUserNotifier* m_pNotifier = nullptr;

private:
    int32_t m_nTemplateId;
    int32_t m_nHelpTopicId = 0;
};

class CppLoad : public CppD3kCmd {
public:
    static constexpr int32_t kTemplate = 107;
    static constexpr int32_t kPictures = 1035, kFirst = 1021, kLast = 1022;
    CppLoad() : CppD3kCmd(kTemplate) {}
    bool SetFromCommand(const CD3kCommand& command) override;
    std::unique_ptr<CD3kCommand> CreateCommand() override;
    bool IsPageFor(const CD3kCommand& c) const override { return c.Kind() == CommandKind::Load; }
    bool CanInsert(int32_t selectedRows) const override;
    bool CanReplace(const CD3kCommand& selected) const override;
    void OnTextChanged(int32_t id) override;
    bool OnFocusLeave(int32_t id) override;
    void OnSelectionChanged(int32_t id) override;
    void SetDmdType(const CDmdType* type, bool preserveBlockBoundaries);
    int32_t SelectedPicture() const;

protected:
    void OnInitDialog() override;
};

class CppClear : public CppD3kCmd {
public:
    static constexpr int32_t kTemplate = 146;
    static constexpr int32_t kFirst = 1049, kLast = 1050;
    CppClear() : CppD3kCmd(kTemplate) {}
    bool SetFromCommand(const CD3kCommand& command) override;
    std::unique_ptr<CD3kCommand> CreateCommand() override;
    bool IsPageFor(const CD3kCommand& c) const override { return c.Kind() == CommandKind::Clear; }
    bool CanReplace(const CD3kCommand& selected) const override;
    void OnTextChanged(int32_t id) override;
    bool OnFocusLeave(int32_t id) override;

protected:
    void OnInitDialog() override;
};

class CppReset : public CppD3kCmd {
public:
    static constexpr int32_t kTemplate = 102;
    static constexpr int32_t kReset1 = 1005, kReset2 = 1006, kReset16 = 1008, kBlocks = 1013;
    CppReset() : CppD3kCmd(kTemplate) {}
    bool SetFromCommand(const CD3kCommand& command) override;
    std::unique_ptr<CD3kCommand> CreateCommand() override;
    bool IsPageFor(const CD3kCommand& c) const override {
        return c.Kind() == CommandKind::Reset || c.Kind() == CommandKind::Float;
    }
    bool CanInsert(int32_t selectedRows) const override;
    bool CanReplace(const CD3kCommand& selected) const override;
    void OnClicked(int32_t id) override;
    void SetDmdType(const CDmdType* type, bool allowPairResets);
    int32_t Mode() const { return m_nMode; }

protected:
    void OnInitDialog() override;

private:
    void fillBlockList();
    int32_t m_nMode = 0;
};

class CppControl : public CppD3kCmd {
public:
    static constexpr int32_t kTemplate = 148;
    static constexpr int32_t kInfinite = 1041, kFinite = 1042, kSleep = 1045, kCount = 1043, kTime = 1036;
    CppControl() : CppD3kCmd(kTemplate) {}
    bool SetFromCommand(const CD3kCommand& command) override;
    std::unique_ptr<CD3kCommand> CreateCommand() override;
    std::unique_ptr<CD3kCommand> CreateSecondCommand() override;
    bool IsPageFor(const CD3kCommand& c) const override {
        return c.Kind() == CommandKind::Loop || c.Kind() == CommandKind::Sleep;
    }
    bool CanInsert(int32_t selectedRows) const override;
    bool CanReplace(const CD3kCommand& selected) const override;
    void OnClicked(int32_t id) override;
    void OnTextChanged(int32_t id) override;

protected:
    void OnInitDialog() override;

private:
    void applyRadioRule();
};

// The four pages in the tab control 1003 of the view, in tab order Load, Clear, Reset, Control.
class CCommandPageHost {
public:
    static constexpr int32_t kTab = 1003;
    static constexpr int32_t kPageCount = 4;

    CppLoad& Load() { return m_load; }
    CppClear& Clear() { return m_clear; }
    CppReset& Reset() { return m_reset; }
    CppControl& Control() { return m_control; }
    CppD3kCmd& Page(int32_t index) { return *m_pages[static_cast<size_t>(index)]; }
    int32_t GetPageCount() const { return kPageCount; }
    int32_t CurrentPage() const { return m_nCurrent; }

    // `tab` holds control 1003 (its entries are the tabs); `pageControls` the controls of each page.
    bool CreatePages(IDialogControls* tab, const std::array<IDialogControls*, kPageCount>& pageControls,
                     const CDmdType* type, IPageOwner* owner, IUserNotifier* notifier);
    // The tab's selection is shown; -1 when it names no page.
    int32_t ShowSelectedPage();
    void PreviousPage();
    void NextPage();
    void ShowPageFor(const CD3kCommand& command);
    void FocusCurrentPage();
    bool CanInsert(int32_t selectedRows) const;
    bool CanReplace(const CD3kCommand& command) const;
    std::unique_ptr<CD3kCommand> CreateCommand();
    std::unique_ptr<CD3kCommand> CreateSecondCommand();
    // Gives the pages a new type (the Load and Reset pages with their choice).
    void SetDmdType(const CDmdType* type, bool preserveBlockBoundaries, bool allowPairResets);

private:
    int32_t tabSelection() const;
    void selectTab(int32_t index);

    CppLoad m_load;
    CppClear m_clear;
    CppReset m_reset;
    CppControl m_control;
    std::array<CppD3kCmd*, kPageCount> m_pages{&m_load, &m_clear, &m_reset, &m_control};
    IDialogControls* m_pTab = nullptr;
    IPageOwner* m_pOwner = nullptr;
    int32_t m_nCurrent = 0;
};

} // namespace ozm::gui
