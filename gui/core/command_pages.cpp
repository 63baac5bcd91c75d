/*
 * Implements the dialog pages that build script commands and the host that switches between them.
 * Each page works through IDialogControls: Create stores its pointers and calls OnInitDialog, and
 * handlers keep fields in range and in order. SetFromCommand fills a page from a command, while
 * CreateCommand, plus CreateSecondCommand for loops, builds one. CCommandPageHost follows the tab
 * control, forwards insert, replace and create calls to the current page, and passes DMD type
 * changes on.
 */
#include "command_pages.h"

#include "shell_text.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace ozm::gui {

// --- Number fields
// ------------------------------------------------------------------------------------------

namespace {

// Leading spaces and one sign are accepted and reading stops at the first non-digit, so "12x"
// gives 12 and text without digits, even "-", gives 0. The accumulator is held at INT32_MAX + 1,
// which keeps it from overflowing yet lets "-2147483648" reach INT32_MIN.
int32_t parseSaturated(const std::string& text) {
    int64_t value = 0;
    bool any = false;
    bool negative = false;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (!any)
        return 0;
    if (negative)
        return static_cast<int32_t>(std::max<int64_t>(-value, INT32_MIN));
    return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

} // namespace

int32_t ReadFieldValue(const IDialogControls& controls, int32_t id) {
    return parseSaturated(controls.text(id));
}

void WriteFieldValue(IDialogControls& controls, int32_t id, int32_t value) {
    controls.setText(id, std::to_string(value));
}

// Keeps only digits, so a minus sign cannot be typed, and moves each selection end left once for
// every character removed before it: "1a2" with the caret at 3 becomes "12" with the caret at 2.
// An emptied field becomes a selected "0" that the next key replaces. A value outside [min, max]
// is written back clamped and returned.
int32_t FilterNumberField(IDialogControls& c, int32_t id, int32_t min, int32_t max) {
    const std::string text = c.text(id);
    auto [start, end] = c.selection(id);
    std::string digits;
    int32_t newStart = start;
    int32_t newEnd = end;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            digits += text[i];
            continue;
        }
        if (static_cast<int32_t>(i) < start)
            --newStart;
        if (static_cast<int32_t>(i) < end)
            --newEnd;
    }
    if (digits.empty()) {
        digits = "0";
        newStart = 0;
        newEnd = 1;
    }
    if (digits != text) {
        c.setText(id, digits);
        c.setSelection(id, newStart, newEnd);
    }
    const int32_t value = parseSaturated(digits);
    if (value > max) {
        WriteFieldValue(c, id, max);
        return max;
    }
    if (value < min) {
        WriteFieldValue(c, id, min);
        return min;
    }
    return value;
}

// Swaps the two fields when last is below first and returns false then, so a caller can tell that
// they were changed.
bool OrderRangeFields(IDialogControls& c, int32_t firstId, int32_t lastId) {
    const int32_t first = ReadFieldValue(c, firstId);
    const int32_t last = ReadFieldValue(c, lastId);
    if (last >= first)
        return true;
    WriteFieldValue(c, firstId, last);
    WriteFieldValue(c, lastId, first);
    return false;
}

void SelectFieldText(IDialogControls& c, int32_t id) {
    c.setSelection(id, 0, static_cast<int32_t>(c.text(id).size()));
    c.setFocus(id);
}

// The last stage in schedule order whose afterMs has been reached sets the step, 1 before any:
// with stages (0, 1), (500, 5), (2000, 20), holding 800 ms gives 5.
int32_t SpinStepAt(const SpinSchedule& schedule, uint32_t heldMs) {
    int32_t step = 1;
    for (const SpinStage& stage : schedule)
        if (heldMs >= stage.afterMs)
            step = stage.step;
    return step;
}

// --- Page base
// --------------------------------------------------------------------------------------------------

bool CppD3kCmd::Create(IDialogControls* controls, const CDmdType* type, IPageOwner* owner,
                       IUserNotifier* notifier) {
    // Nothing is stored when controls is null; otherwise the pointers are set before OnInitDialog
    // runs, because the pages' initialisation reads m_pControls and the load page also m_pDmdType.
    if (!controls)
        return false;
    m_pControls = controls;
    m_pDmdType = type;
    m_pOwner = owner;
    m_pNotifier = notifier;
    m_nHelpTopicId = m_nTemplateId;
    OnInitDialog();
    return true;
}

void CppD3kCmd::NotifyChanged() {
    if (m_pOwner)
        m_pOwner->UpdateButtons();
}

void CppD3kCmd::report(int32_t stringId) {
    if (m_pNotifier)
        m_pNotifier->ShowMessage(UserMessage{
            stringId, ShellString(stringId), MessageIcon::Exclamation, 0, MessageButtons::Ok, {}});
}

// --- Load
// -------------------------------------------------------------------------------------------------------

void CppLoad::OnInitDialog() {
    const int32_t last = m_pDmdType ? m_pDmdType->Height() - 1 : 0;
    m_pControls->setSpin(kFirst, 0, last, kSpinRows);
    m_pControls->setSpin(kLast, 0, last, kSpinRows);
    WriteFieldValue(*m_pControls, kFirst, 0);
    WriteFieldValue(*m_pControls, kLast, last);
}

int32_t CppLoad::SelectedPicture() const {
    return m_pControls ? m_pControls->currentEntry(kPictures) : -1;
}

bool CppLoad::SetFromCommand(const CD3kCommand& command) {
    // A command that is not a load gives false; the row fields change only when GetParameters
    // succeeds, but the picture entry is taken from the command either way.
    const auto* load = CommandAs<CD3kLoad>(&command);
    if (!load)
        return false;
    int32_t first = 0;
    int32_t last = 0;
    if (load->GetParameters(&first, &last)) {
        WriteFieldValue(*m_pControls, kFirst, first);
        WriteFieldValue(*m_pControls, kLast, last);
    }
    m_pControls->setCurrentEntry(kPictures, load->PictureIndex());
    return true;
}

std::unique_ptr<CD3kCommand> CppLoad::CreateCommand() {
    const int32_t picture = SelectedPicture();
    // Without a selected picture the kPictureFirst message is shown and no command is made.
    if (picture < 0) {
        report(sid::kPictureFirst);
        return nullptr;
    }
    const int32_t height = m_pDmdType ? m_pDmdType->Height() : 0;
    // The upper bound is held at 0 or more because std::clamp needs low <= high, and a type of
    // height 0 would give -1. The rows are then ordered, so fields typed in reverse still give
    // first <= last.
    const int32_t first = std::clamp(ReadFieldValue(*m_pControls, kFirst), 0, std::max(height - 1, 0));
    const int32_t last = std::clamp(ReadFieldValue(*m_pControls, kLast), 0, std::max(height - 1, 0));
    return std::make_unique<CD3kLoad>(std::min(first, last), std::max(first, last), picture,
                                      m_pControls->entryText(kPictures, picture), m_pDmdType);
}

bool CppLoad::CanInsert(int32_t selectedRows) const {
    return m_pControls->entryCount(kPictures) > 0 && selectedRows < 2;
}

bool CppLoad::CanReplace(const CD3kCommand& selected) const {
    return selected.Kind() != CommandKind::Loop && m_pControls->entryCount(kPictures) > 0;
}

void CppLoad::OnTextChanged(int32_t id) {
    if (id == kFirst || id == kLast)
        FilterNumberField(*m_pControls, id, 0, m_pDmdType ? m_pDmdType->Height() - 1 : 0);
}

bool CppLoad::OnFocusLeave(int32_t id) {
    if (id != kFirst && id != kLast)
        return true;
    return OrderRangeFields(*m_pControls, kFirst, kLast);
}

void CppLoad::OnSelectionChanged(int32_t id) {
    if (id == kPictures && m_pOwner)
        m_pOwner->InvalidatePreview();
}

void CppLoad::SetDmdType(const CDmdType* type, bool preserve) {
    if (!type)
        return;
    // When no type was attached yet, the new type also stands as the old one for the row
    // conversion.
    const CDmdType* old = m_pDmdType ? m_pDmdType : type;
    const int32_t last = type->Height() - 1;
    // Spin ranges follow the new type first; the converted rows are held to its last row, and
    // m_pDmdType changes only at the end because the conversion reads the old type.
    m_pControls->setSpin(kFirst, 0, last, kSpinRows);
    m_pControls->setSpin(kLast, 0, last, kSpinRows);
    bool clipped = false;
    const auto first = CD3kLoad::ConvertFirstRow(
        *old, *type, static_cast<uint32_t>(std::max(ReadFieldValue(*m_pControls, kFirst), 0)), preserve,
        &clipped);
    const auto lastRow = CD3kLoad::ConvertLastRow(
        *old, *type, static_cast<uint32_t>(std::max(ReadFieldValue(*m_pControls, kLast), 0)), preserve,
        &clipped);
    WriteFieldValue(*m_pControls, kFirst, std::min<int32_t>(static_cast<int32_t>(first), last));
    WriteFieldValue(*m_pControls, kLast, std::min<int32_t>(static_cast<int32_t>(lastRow), last));
    m_pDmdType = type;
}

// --- Clear
// ------------------------------------------------------------------------------------------------------

void CppClear::OnInitDialog() {
    m_pControls->setSpin(kFirst, 0, 15, kSpinSingle);
    m_pControls->setSpin(kLast, 0, 15, kSpinSingle);
    WriteFieldValue(*m_pControls, kFirst, 0);
    WriteFieldValue(*m_pControls, kLast, 15);
}

bool CppClear::SetFromCommand(const CD3kCommand& command) {
    const auto* clear = CommandAs<CD3kClear>(&command);
    int32_t first = 0;
    int32_t last = 0;
    // A command that is not a clear, or whose parameters cannot be read, gives false and leaves
    // the fields as they are.
    if (!clear || !clear->GetParameters(&first, &last))
        return false;
    WriteFieldValue(*m_pControls, kFirst, first);
    WriteFieldValue(*m_pControls, kLast, last);
    return true;
}

std::unique_ptr<CD3kCommand> CppClear::CreateCommand() {
    const int32_t a = std::clamp(ReadFieldValue(*m_pControls, kFirst), 0, 15);
    const int32_t b = std::clamp(ReadFieldValue(*m_pControls, kLast), 0, 15);
    return std::make_unique<CD3kClear>(std::min(a, b), std::max(a, b));
}

bool CppClear::CanReplace(const CD3kCommand& selected) const {
    return selected.Kind() != CommandKind::Loop;
}

void CppClear::OnTextChanged(int32_t id) {
    if (id == kFirst || id == kLast)
        FilterNumberField(*m_pControls, id, 0, 15);
}

bool CppClear::OnFocusLeave(int32_t id) {
    if (id != kFirst && id != kLast)
        return true;
    return OrderRangeFields(*m_pControls, kFirst, kLast);
}

// --- Reset
// ------------------------------------------------------------------------------------------------------

void CppReset::OnInitDialog() {
    m_pControls->setChecked(kReset1, false);
    m_pControls->setChecked(kReset2, false);
    m_pControls->setChecked(kReset16, true);
    fillBlockList();
}

void CppReset::fillBlockList() {
    // The selection in the list as it stands before the entries are replaced; anything outside
    // 0..15 counts as 0.
    int32_t s = m_pControls->currentEntry(kBlocks);
    if (s < 0 || s >= 16)
        s = 0;
    // m_nMode holds the base-2 logarithm of blocks per entry: 0 for single blocks, 1 for pairs, 4
    // for all 16.
    const int32_t m = m_nMode;
    std::vector<std::string> texts;
    std::vector<int32_t> values;
    int32_t next = m;
    char buffer[32];
    if (m_pControls->checked(kReset1)) {
        for (int i = 0; i < 16; ++i) {
            texts.push_back(std::to_string(i));
            values.push_back(i);
        }
        next = 0;
    } else if (m_pControls->checked(kReset2)) {
        for (int i = 0; i < 8; ++i) {
            std::snprintf(buffer, sizeof buffer, "%i-%i", 2 * i, 2 * i + 1);
            texts.emplace_back(buffer);
            values.push_back(i);
        }
        next = 1;
    } else if (m_pControls->checked(kReset16)) {
        std::snprintf(buffer, sizeof buffer, "%i-%i", 0, 15);
        texts.emplace_back(buffer);
        values.push_back(0);
        next = 4;
    }
    // When no radio is checked the list is emptied and the mode is kept.
    m_pControls->setEntries(kBlocks, texts, values);
    m_nMode = next;
    if (!texts.empty()) {
        // Maps the old entry to the one holding the same first block: pair entry 3 (blocks 6-7)
        // becomes single entry (3 << 1) >> 0 = 6, and single entry 5 becomes pair entry (5 << 0)
        // >> 1 = 2; every entry maps to 0 under mode 4.
        const int32_t entry = (s << m) >> next;
        m_pControls->setCurrentEntry(kBlocks,
                                     std::min<int32_t>(entry, static_cast<int32_t>(texts.size()) - 1));
    }
}

void CppReset::OnClicked(int32_t id) {
    if (id == kReset1 || id == kReset2 || id == kReset16) {
        fillBlockList();
        NotifyChanged();
    }
}

bool CppReset::SetFromCommand(const CD3kCommand& command) {
    if (const auto* reset = CommandAs<CD3kReset>(&command)) {
        int32_t mode = 0;
        int32_t value = 0;
        if (!reset->GetParameters(&mode, &value))
            return true;
        // The mode is set before fillBlockList so its shift starts from the command's mode; a mode
        // other than 0 or 1 checks the 16-block radio.
        m_nMode = mode;
        m_pControls->setChecked(kReset1, mode == 0);
        m_pControls->setChecked(kReset2, mode == 1);
        m_pControls->setChecked(kReset16, mode != 0 && mode != 1);
        fillBlockList();
        // A value the list does not hold selects nothing (and nothing can be made from the page then).
        m_pControls->setCurrentEntry(kBlocks,
                                     value >= 0 && value < m_pControls->entryCount(kBlocks) ? value : -1);
        return true;
    }
    // A float command puts the page back to the 16-block mode; any other kind leaves it unchanged,
    // and true is returned in every case.
    if (command.Kind() == CommandKind::Float) {
        m_pControls->setChecked(kReset1, false);
        m_pControls->setChecked(kReset2, false);
        m_pControls->setChecked(kReset16, true);
        fillBlockList();
    }
    return true;
}

std::unique_ptr<CD3kCommand> CppReset::CreateCommand() {
    const int32_t entry = m_pControls->currentEntry(kBlocks);
    auto reset = std::make_unique<CD3kReset>();
    // No selected entry, or a mode and entry that SetReset refuses, shows a message and gives no
    // command.
    if (entry < 0 || !reset->SetReset(m_nMode, entry)) {
        report(sid::kInsufficientMemory);
        return nullptr;
    }
    return reset;
}

bool CppReset::CanInsert(int32_t selectedRows) const {
    return selectedRows < 2 && m_pControls->currentEntry(kBlocks) >= 0;
}

bool CppReset::CanReplace(const CD3kCommand& selected) const {
    return selected.Kind() != CommandKind::Loop && m_pControls->currentEntry(kBlocks) >= 0;
}

void CppReset::SetDmdType(const CDmdType* type, bool allowPairResets) {
    if (!type)
        return;
    // A mode is offered only when the type supports it and it belongs to the chosen family, pairs
    // or quads.
    const uint32_t allowed = type->ResetModeMask() & (allowPairResets ? CDmdType::kResetModeMaskPairs
                                                                      : CDmdType::kResetModeMaskQuads);
    const int32_t radios[] = {kReset1, kReset2, kReset16};
    const uint32_t bits[] = {1u, 2u, 16u};
    bool focusOnDisabled = false;
    bool checkedDisabled = false;
    for (int i = 0; i < 3; ++i) {
        const bool on = (allowed & bits[i]) != 0;
        if (!on && m_pControls->hasFocus(radios[i]))
            focusOnDisabled = true;
        if (!on && m_pControls->checked(radios[i]))
            checkedDisabled = true;
        m_pControls->setEnabled(radios[i], on);
    }
    // When the checked mode was disabled the page falls back to the 16-block radio, taking focus
    // there if a disabled radio held it; otherwise the list is not rebuilt.
    if (checkedDisabled) {
        m_pControls->setChecked(kReset1, false);
        m_pControls->setChecked(kReset2, false);
        m_pControls->setChecked(kReset16, true);
        if (focusOnDisabled)
            m_pControls->setFocus(kReset16);
        fillBlockList();
    }
    m_pDmdType = type;
}

// --- Control
// ----------------------------------------------------------------------------------------------------

void CppControl::OnInitDialog() {
    m_pControls->setSpin(kCount, 0, 10000, kSpinCount);
    m_pControls->setSpin(kTime, 0, 10000, kSpinSleep);
    WriteFieldValue(*m_pControls, kCount, 2);
    WriteFieldValue(*m_pControls, kTime, 100);
    m_pControls->setChecked(kInfinite, false);
    m_pControls->setChecked(kSleep, false);
    m_pControls->setChecked(kFinite, true);
    applyRadioRule();
}

void CppControl::applyRadioRule() {
    // Count is editable only for a finite loop and time only for sleep; an infinite loop disables
    // both.
    m_pControls->setEnabled(kCount, m_pControls->checked(kFinite));
    m_pControls->setEnabled(kTime, m_pControls->checked(kSleep));
}

void CppControl::OnClicked(int32_t id) {
    if (id == kInfinite || id == kFinite || id == kSleep) {
        applyRadioRule();
        NotifyChanged();
    }
}

void CppControl::OnTextChanged(int32_t id) {
    if (id == kCount || id == kTime)
        FilterNumberField(*m_pControls, id, 0, 10000);
}

bool CppControl::SetFromCommand(const CD3kCommand& command) {
    // A sleep selects the sleep radio with its time; a loop start selects infinite for count -1,
    // else finite with its count. A loop end or any other command keeps the radios.
    if (const auto* sleep = CommandAs<CD3kSleep>(&command)) {
        m_pControls->setChecked(kInfinite, false);
        m_pControls->setChecked(kFinite, false);
        m_pControls->setChecked(kSleep, true);
        WriteFieldValue(*m_pControls, kTime, sleep->Time());
    } else if (const auto* loop = CommandAs<CD3kLoop>(&command); loop && loop->IsStart()) {
        const bool infinite = loop->Count() == -1;
        m_pControls->setChecked(kSleep, false);
        m_pControls->setChecked(kInfinite, infinite);
        m_pControls->setChecked(kFinite, !infinite);
        if (!infinite)
            WriteFieldValue(*m_pControls, kCount, loop->Count());
    }
    applyRadioRule();
    return true;
}

std::unique_ptr<CD3kCommand> CppControl::CreateCommand() {
    // The radios are tried in this order; with none checked a message is shown and no command is
    // made.
    if (m_pControls->checked(kInfinite))
        return std::make_unique<CD3kLoop>(true, -1);
    if (m_pControls->checked(kFinite))
        return std::make_unique<CD3kLoop>(true, std::clamp(ReadFieldValue(*m_pControls, kCount), 0, 10000));
    if (m_pControls->checked(kSleep))
        return std::make_unique<CD3kSleep>(std::clamp(ReadFieldValue(*m_pControls, kTime), 0, 10000));
    report(sid::kInsufficientMemory);
    return nullptr;
}

std::unique_ptr<CD3kCommand> CppControl::CreateSecondCommand() {
    if (m_pControls->checked(kInfinite) || m_pControls->checked(kFinite))
        return std::make_unique<CD3kLoop>(false, 0);
    return nullptr;
}

bool CppControl::CanInsert(int32_t selectedRows) const {
    if (m_pControls->checked(kInfinite) || m_pControls->checked(kFinite))
        return true;
    return selectedRows < 2;
}

bool CppControl::CanReplace(const CD3kCommand& selected) const {
    // In a loop mode only a loop start can be replaced; a sleep may replace anything but a loop.
    if (m_pControls->checked(kInfinite) || m_pControls->checked(kFinite)) {
        const auto* loop = CommandAs<CD3kLoop>(&selected);
        return loop && loop->IsStart();
    }
    return selected.Kind() != CommandKind::Loop;
}

// --- Host
// -------------------------------------------------------------------------------------------------------

bool CCommandPageHost::CreatePages(IDialogControls* tab,
                                   const std::array<IDialogControls*, kPageCount>& controls,
                                   const CDmdType* type, IPageOwner* owner, IUserNotifier* notifier) {
    m_pTab = tab;
    m_pOwner = owner;
    // Stops at the first page whose Create fails and returns false; the first tab is shown only
    // after every page was created.
    for (int32_t i = 0; i < kPageCount; ++i)
        if (!m_pages[static_cast<size_t>(i)]->Create(controls[static_cast<size_t>(i)], type, owner, notifier))
            return false;
    selectTab(0);
    ShowSelectedPage();
    return true;
}

int32_t CCommandPageHost::tabSelection() const {
    return m_pTab ? m_pTab->currentEntry(kTab) : m_nCurrent;
}

void CCommandPageHost::selectTab(int32_t index) {
    if (m_pTab && m_pTab->currentEntry(kTab) != index)
        m_pTab->setCurrentEntry(kTab, index);
}

int32_t CCommandPageHost::ShowSelectedPage() {
    const int32_t page = tabSelection();
    if (page < 0 || page >= kPageCount)
        return -1;
    // The new page's first control takes focus when the page changes while the old page's controls
    // report focusLost() as false, or when the tab reports it.
    const bool focusInOld = m_nCurrent != page && !Page(m_nCurrent).Controls().focusLost();
    const bool focusNowhere = m_pTab && m_pTab->focusLost();
    m_nCurrent = page;
    if (focusInOld || focusNowhere)
        Page(page).Controls().setFocus(0);
    return 0;
}

void CCommandPageHost::PreviousPage() {
    const int32_t sel = tabSelection();
    // Wraps around: before the first page comes the last, and after the last page, or with no
    // selection, comes the first.
    selectTab(sel <= 0 ? kPageCount - 1 : sel - 1);
    ShowSelectedPage();
}

void CCommandPageHost::NextPage() {
    const int32_t sel = tabSelection();
    selectTab(sel < 0 || sel >= kPageCount - 1 ? 0 : sel + 1);
    ShowSelectedPage();
}

void CCommandPageHost::ShowPageFor(const CD3kCommand& command) {
    // The first page that accepts the command is selected and filled, then the owner updates its
    // buttons; if none accepts it nothing changes.
    for (int32_t i = 0; i < kPageCount; ++i) {
        if (!Page(i).IsPageFor(command))
            continue;
        selectTab(i);
        ShowSelectedPage();
        Page(i).SetFromCommand(command);
        if (m_pOwner)
            m_pOwner->UpdateButtons();
        return;
    }
}

void CCommandPageHost::FocusCurrentPage() {
    const int32_t sel = tabSelection();
    if (sel >= 0 && sel < kPageCount)
        Page(sel).Controls().setFocus(0);
}

bool CCommandPageHost::CanInsert(int32_t selectedRows) const {
    const int32_t sel = tabSelection();
    return sel >= 0 && sel < kPageCount && m_pages[static_cast<size_t>(sel)]->CanInsert(selectedRows);
}

bool CCommandPageHost::CanReplace(const CD3kCommand& command) const {
    const int32_t sel = tabSelection();
    return sel >= 0 && sel < kPageCount && m_pages[static_cast<size_t>(sel)]->CanReplace(command);
}

std::unique_ptr<CD3kCommand> CCommandPageHost::CreateCommand() {
    // Uses the page last shown by ShowSelectedPage, not the tab's selection at this moment.
    return Page(m_nCurrent).CreateCommand();
}

std::unique_ptr<CD3kCommand> CCommandPageHost::CreateSecondCommand() {
    return Page(m_nCurrent).CreateSecondCommand();
}

void CCommandPageHost::SetDmdType(const CDmdType* type, bool preserve, bool allowPairs) {
    // Only the load and reset pages react to the type; the clear and control pages just keep it.
    m_load.SetDmdType(type, preserve);
    m_reset.SetDmdType(type, allowPairs);
    m_clear.AttachDmdType(type);
    m_control.AttachDmdType(type);
}

} // namespace ozm::gui
