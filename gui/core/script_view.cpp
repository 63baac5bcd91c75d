/*
 * Keeps a list control and a picture list in step with the script document, and enables the
 * editing buttons from the selection and the run state. Edits never touch the list directly: they
 * call the document, and the document calls the IScriptView methods below on every view, which
 * add, change, move or remove rows. Those callbacks also shift the row that carries the run mark
 * and fix the loop indents. Bulk selection changes run inside a FlagScope that clears
 * m_bSelectionBatch, so OnListSelectionChanged skips them and the caller runs UpdateButtons once.
 * CreatePages must come before FinishInitialUpdate, because OnUpdate does nothing until
 * m_bInitialised is set.
 */
#include "script_view.h"

#include "bitmap_file.h"
#include "script_document.h"
#include "script_runner.h"
#include "shell_text.h"

#include <algorithm>
#include <filesystem>

namespace ozm::gui {

namespace {
// The buttons UpdateButtons disables while the document runs; if one of them had focus and becomes
// disabled, focus moves on to the next control.
constexpr int32_t kEditButtons[] = {COzm3BasicView::kReplace,      COzm3BasicView::kInsert,
                                    COzm3BasicView::kDelete,       COzm3BasicView::kUp,
                                    COzm3BasicView::kDown,         COzm3BasicView::kImportPicture,
                                    COzm3BasicView::kRemovePicture};

// Restores a flag when the scope ends.
struct FlagScope {
    bool& flag;
    bool saved;
    // The old value is saved before the flag is set, so nested scopes each put back what they
    // found.
    FlagScope(bool& f, bool value) : flag(f), saved(f) { flag = value; }
    ~FlagScope() { flag = saved; }
};
} // namespace

// Every listed key passes; only Other is kept from the list.
bool COzm3BasicView::CtrlKeyPasses(CtrlKey key) {
    return key != CtrlKey::Other;
}

// Images run 0 to 7: the current command gives 2 when running, 4 when paused and 6 when stepping,
// and a breakpoint adds 1. A paused current command with a breakpoint gives 4 + 1 = 5. Idle, and
// any row that is not current, gives only 0 or 1.
int32_t COzm3BasicView::StateImage(bool breakpoint, bool current, int32_t runState) {
    int32_t image = 0;
    if (current) {
        switch (runState) {
        case RUN_STATE_RUNNING:
            image = 2;
            break;
        case RUN_STATE_PAUSED:
            image = 4;
            break;
        case RUN_STATE_STEPPING:
            image = 6;
            break;
        default:
            break;
        }
    }
    return image + (breakpoint ? 1 : 0);
}

std::string& COzm3BasicView::LastImportFolder() {
    // A function-local static, shared by every view for the life of the program.
    static std::string folder;
    return folder;
}

COzm3BasicView::COzm3BasicView(COzm3BasicDoc& document, IListControl& list, IDialogControls& form,
                               IViewWindow& window, IUserNotifier* notifier)
    : m_doc(document), m_list(list), m_form(form), m_window(window), m_pNotifier(notifier) {
    // m_bAttached starts true, so the first Detach removes the view and later calls, including the
    // destructor's, do nothing.
    m_doc.AddView(this);
}

COzm3BasicView::~COzm3BasicView() {
    Detach();
}

void COzm3BasicView::Detach() {
    if (m_bAttached) {
        m_bAttached = false;
        m_doc.RemoveView(this);
    }
}

bool COzm3BasicView::CreatePages(
    const std::array<IDialogControls*, CCommandPageHost::kPageCount>& pageControls) {
    // Cleared so that an OnUpdate arriving between the two halves of the initial update is
    // ignored.
    m_bInitialised = false;
    return m_pages.CreatePages(&m_form, pageControls, m_doc.GetDmdType(), this, m_pNotifier);
}

void COzm3BasicView::FinishInitialUpdate() {
    m_bInitialised = true;
    OnUpdate();
    SetDmdType(true, true);
    UpdateButtons();
}

void COzm3BasicView::OnUpdate() {
    if (!m_bInitialised)
        return;
    FlagScope batch(m_bSelectionBatch, false);
    IDialogControls& load = m_pages.Load().Controls();
    std::vector<std::string> names;
    std::vector<int32_t> values;
    // Each picture entry's value is its index in the document.
    for (size_t i = 0; i < m_doc.Pictures().size(); ++i) {
        names.push_back(m_doc.Pictures()[i]->GetDisplayName());
        values.push_back(static_cast<int32_t>(i));
    }
    load.setEntries(CppLoad::kPictures, names, values);
    SelectPicture(0);
    // Rows are deleted from the end until none remain.
    while (m_list.rowCount() > 0)
        m_list.deleteRow(m_list.rowCount() - 1);
    // All rows are gone, so no row carries the run mark.
    m_nMarked = -1;
    for (int32_t i = 0; i < m_doc.CommandCount(); ++i) {
        const CD3kCommand& c = *m_doc.Command(i);
        m_list.insertRow(i, c.GetCommandText(), c.GetParameterText());
        // A fresh row shows only its breakpoint; the run mark is added later by MarkCommand.
        m_list.setStateImage(i, c.IsBreakpoint() ? 1 : 0);
    }
    SelectPicture(0);
    // A count of -1 recomputes every indent from row 0.
    UpdateIndents(0, -1);
}

// --- What the document tells every view ------------------------------------------------------------------

bool COzm3BasicView::InsertCommandItem(const CD3kCommand& c, int32_t index, bool updateIndents,
                                       IScriptView* cause) {
    // An index equal to the row count appends.
    if (index < 0 || index > m_list.rowCount())
        return false;
    // Only views that did not cause the insert lose their selection, so the causing view keeps the
    // rows it had selected.
    if (cause != this) {
        FlagScope batch(m_bSelectionBatch, false);
        m_list.clearSelection();
    }
    if (!m_list.insertRow(index, c.GetCommandText(), c.GetParameterText()))
        return false;
    m_list.setStateImage(index, c.IsBreakpoint() ? 1 : 0);
    // A mark at or below the new row moves down one: a mark at row 3 with an insert at 3 moves to
    // 4.
    if (m_nMarked >= index)
        ++m_nMarked;
    if (updateIndents)
        UpdateIndents(index, 1);
    UpdateButtons();
    return true;
}

bool COzm3BasicView::UpdateCommandItem(int32_t index, const CD3kCommand& c, bool updateIndents) {
    if (index < 0 || index >= m_list.rowCount())
        return false;
    if (!m_list.setTexts(index, c.GetCommandText(), c.GetParameterText()))
        return false;
    // A replaced command carries no run mark: the row shows only its breakpoint.
    if (m_nMarked == index)
        m_nMarked = -1;
    m_list.setStateImage(index, c.IsBreakpoint() ? 1 : 0);
    if (updateIndents)
        UpdateIndents(index, 1);
    return true;
}

void COzm3BasicView::MoveCommandItem(int32_t from, int32_t to, const CD3kCommand&, IScriptView*) {
    // to is an insertion point counted before the move, so to == from and to == from + 1 both
    // leave the row where it is. Moving 2 to 5 lands the row at 4 and moves marks at 3 and 4 up to
    // 2 and 3. Moving 5 to 2 lands it at 2 and moves marks at 2 to 4 down to 3 to 5.
    if (to == from || to == from + 1 || from < 0 || from >= m_list.rowCount() || to < 0 ||
        to > m_list.rowCount())
        return;
    m_list.moveRow(from, to);
    if (m_nMarked == from)
        m_nMarked = to > from ? to - 1 : to;
    else if (from < m_nMarked && m_nMarked < to)
        --m_nMarked;
    else if (to <= m_nMarked && m_nMarked < from)
        ++m_nMarked;
    const int32_t first = std::min(from, to);
    UpdateIndents(first, std::max(from, to) - first + 1);
    UpdateButtons();
}

bool COzm3BasicView::DeleteCommandItem(int32_t index, bool updateIndents) {
    if (!m_list.deleteRow(index))
        return false;
    // Deleting the marked row drops the mark; a mark below the row moves up one.
    if (m_nMarked == index)
        m_nMarked = -1;
    else if (m_nMarked > index)
        --m_nMarked;
    if (updateIndents)
        UpdateIndents(index, 1);
    return true;
}

// The depth starts from the previous row's indent, plus one if that row starts a loop. A loop
// start takes the current depth and deepens the rows after it. Any other loop command first
// reduces the depth, never below 0, and takes the reduced value. For rows LoopStart, A, loop end,
// B the indents are 0, 1, 0, 0.
void COzm3BasicView::UpdateIndents(int32_t first, int32_t count) {
    const int32_t rows = m_list.rowCount();
    const int32_t start = std::max(first, 0);
    if (start >= rows)
        return;
    // A count of zero or less, or one that runs past the end, covers every row to the end.
    if (count <= 0 || start + count > rows)
        count = rows - start;
    int32_t depth = 0;
    if (start > 0) {
        depth = m_list.indent(start - 1);
        const auto* loop = CommandAs<CD3kLoop>(m_doc.Command(start - 1));
        if (loop && loop->IsStart())
            ++depth;
    }
    for (int32_t i = start; i < rows; ++i) {
        const auto* loop = CommandAs<CD3kLoop>(m_doc.Command(i));
        int32_t indent = depth;
        if (loop && loop->IsStart()) {
            ++depth;
        } else if (loop) {
            depth = std::max(depth - 1, 0);
            indent = depth;
        }
        const int32_t old = m_list.indent(i);
        m_list.setIndent(i, indent);
        // Past the asked range the walk goes on only while indents keep changing, because one edit
        // can shift every row below it.
        if (i >= start + count && old == indent)
            break;
    }
}

int32_t COzm3BasicView::baseImage(int32_t row) const {
    const CD3kCommand* c = m_doc.Command(row);
    // 1 for a breakpoint, else 0; also 0 when the document gives no command for the row.
    return c && c->IsBreakpoint() ? 1 : 0;
}

void COzm3BasicView::MarkCommand(int32_t index, int32_t current, const CD3kCommand*, int32_t runState,
                                 bool ensureVisible) {
    // The old mark is cleared back to its base image only when a new current command is marked;
    // marking a non-current row leaves it.
    if (m_nMarked >= 0 && index == current) {
        if (m_nMarked < m_list.rowCount())
            m_list.setStateImage(m_nMarked, baseImage(m_nMarked));
        m_nMarked = -1;
        m_list.repaintNow();
    }
    if (index < 0 || index >= m_list.rowCount())
        return;
    // The breakpoint is read from the document's command at the row, never from a remembered pointer.
    const bool breakpoint = baseImage(index) != 0;
    // A row that is not current shows only its breakpoint.
    m_list.setStateImage(index,
                         index == current ? StateImage(breakpoint, true, runState) : (breakpoint ? 1 : 0));
    if (ensureVisible)
        m_list.ensureVisible(index);
    m_list.repaintNow();
    // Only the current row is remembered as marked.
    if (index == current)
        m_nMarked = index;
}

void COzm3BasicView::ShowPrepareProgress(int32_t index) {
    // A negative index ends the progress display by clearing the focus.
    if (index < 0) {
        m_list.clearFocus();
        return;
    }
    m_list.takeFocus();
    m_list.setFocusRow(index);
    m_list.ensureVisible(index);
    m_list.repaintNow();
}

bool COzm3BasicView::AddPictureItem(const CBitmapFile& picture) {
    IDialogControls& load = m_pages.Load().Controls();
    const int32_t count = load.entryCount(CppLoad::kPictures);
    // The new entry is appended, with its position as its value.
    if (!load.insertEntry(CppLoad::kPictures, count, picture.GetDisplayName(), count))
        return false;
    // The new picture is selected only when no entry was selected.
    if (load.currentEntry(CppLoad::kPictures) < 0)
        SelectPicture(count);
    UpdateButtons();
    return true;
}

void COzm3BasicView::RemovePictureItem(int32_t index) {
    IDialogControls& load = m_pages.Load().Controls();
    const int32_t selected = load.currentEntry(CppLoad::kPictures);
    load.removeEntry(CppLoad::kPictures, index);
    // When the selected entry is removed, selection moves to the entry now at its index, or to the
    // last one. With no entries left this is -1.
    if (selected == index) {
        const int32_t n = load.entryCount(CppLoad::kPictures);
        load.setCurrentEntry(CppLoad::kPictures, index < n ? index : n - 1);
        InvalidatePreview();
    }
    UpdateButtons();
}

bool COzm3BasicView::SelectPicture(int32_t index) {
    IDialogControls& load = m_pages.Load().Controls();
    // An out-of-range index leaves the selection as it was and returns false; with no pictures,
    // OnUpdate's SelectPicture(0) calls fail here.
    if (index < 0 || index >= load.entryCount(CppLoad::kPictures))
        return false;
    load.setCurrentEntry(CppLoad::kPictures, index);
    InvalidatePreview();
    return true;
}

void COzm3BasicView::SetDmdType(bool preserve, bool allowPairs) {
    const CDmdType* type = m_doc.GetDmdType();
    m_pages.SetDmdType(type, preserve, allowPairs);
    // The preview's aspect changes only when the document has a type.
    if (type)
        m_window.setPreviewAspect(type->Width(), type->Height());
}

void COzm3BasicView::InvalidatePreview() {
    m_window.invalidatePreview();
}
void COzm3BasicView::BringToTop() {
    m_window.bringToTop();
}
void COzm3BasicView::TitleChanged(const std::string& title) {
    m_window.titleChanged(title);
}

// --- Selection
// -----------------------------------------------------------------------------------------------

int32_t COzm3BasicView::SelectedCount() const {
    return static_cast<int32_t>(m_list.selectedRows().size());
}
bool COzm3BasicView::HasSingleSelection() const {
    return SelectedCount() == 1;
}

int32_t COzm3BasicView::GetSingleSelection() const {
    const auto rows = m_list.selectedRows();
    // -1 unless exactly one row is selected.
    return rows.size() == 1 ? rows[0] : -1;
}

void COzm3BasicView::SelectOnly(int32_t index) {
    {
        // The inner block makes the flag come back before the single UpdateButtons call.
        FlagScope batch(m_bSelectionBatch, false);
        m_list.clearSelection();
        if (index >= 0)
            m_list.select(index, true);
    }
    UpdateButtons();
}

void COzm3BasicView::UpdateButtons() {
    int32_t focused = 0;
    for (int32_t id : kEditButtons)
        if (m_form.hasFocus(id))
            focused = id;
    if (m_doc.IsRunning()) {
        for (int32_t id : kEditButtons)
            m_form.setEnabled(id, false);
    } else {
        const auto rows = m_list.selectedRows();
        const auto n = static_cast<int32_t>(rows.size());
        const int32_t first = n ? rows[0] : -1;
        const int32_t total = m_list.rowCount();
        // Replace needs exactly one selected command that the pages can replace, and Up needs the
        // first selected row to be below row 0.
        const CD3kCommand* selected = n == 1 ? m_doc.Command(first) : nullptr;
        m_form.setEnabled(kReplace, selected && m_pages.CanReplace(*selected));
        m_form.setEnabled(kInsert, m_pages.CanInsert(n));
        m_form.setEnabled(kDelete, n >= 1);
        m_form.setEnabled(kUp, n >= 1 && first > 0);
        m_form.setEnabled(kDown, n >= 1 && first + n < total);
        m_form.setEnabled(kImportPicture, true);
        m_form.setEnabled(kRemovePicture, m_pages.Load().Controls().entryCount(CppLoad::kPictures) >= 1);
    }
    if (focused && !m_form.enabled(focused))
        m_form.focusNextFrom(focused);
}

// --- Editing
// -------------------------------------------------------------------------------------------------

void COzm3BasicView::report(int32_t stringId, MessageIcon icon) {
    // Without a notifier, failures are not shown.
    if (m_pNotifier)
        m_pNotifier->ShowMessage(
            UserMessage{stringId, ShellString(stringId), icon, 0, MessageButtons::Ok, {}});
}

void COzm3BasicView::OnInsert() {
    if (m_doc.IsRunning())
        return;
    const auto rows = m_list.selectedRows();
    const auto n = static_cast<int32_t>(rows.size());
    if (!m_pages.CanInsert(n))
        return;
    // The new command goes before the first selected row, or at the end when nothing is selected.
    const int32_t p = n ? rows.front() : m_list.rowCount();
    auto command = m_pages.CreateCommand();
    if (!command)
        return;
    if (!m_doc.InsertCommand(std::move(command), p, this)) {
        report(sid::kErrorInserting, MessageIcon::Exclamation);
        return;
    }
    if (n == 0)
        m_list.setFocusRow(p);
    m_list.ensureVisible(p);
    if (auto second = m_pages.CreateSecondCommand()) {
        // After the last selected row (which moved down by one), also when the selection has gaps.
        const int32_t end = n ? rows.back() + 2 : p + 1;
        if (!m_doc.InsertCommand(std::move(second), end, this))
            report(sid::kErrorInserting, MessageIcon::Exclamation);
    }
}

void COzm3BasicView::OnReplace() {
    if (m_doc.IsRunning())
        return;
    const int32_t row = GetSingleSelection();
    // The row is -1 unless exactly one row is selected; the check below then rejects the missing
    // command.
    const CD3kCommand* selected = m_doc.Command(row);
    if (!selected || !m_pages.CanReplace(*selected))
        return;
    auto command = m_pages.CreateCommand();
    if (!command)
        return;
    if (!m_doc.ReplaceCommand(row, std::move(command))) {
        report(sid::kErrorChanging, MessageIcon::Exclamation);
        return;
    }
    if (m_list.selectedRows().empty())
        m_list.setFocusRow(row);
    m_list.ensureVisible(row);
}

void COzm3BasicView::OnDelete() {
    if (m_doc.IsRunning())
        return;
    {
        FlagScope batch(m_bSelectionBatch, false);
        // At most one round per row selected at the start, and the first failure ends the deletion.
        const size_t rounds = m_list.selectedRows().size();
        for (size_t k = 0; k < rounds; ++k) {
            const auto rows = m_list.selectedRows();
            if (rows.empty())
                break;
            if (!m_doc.DeleteCommand(rows.front())) {
                report(sid::kErrorDeleting, MessageIcon::Exclamation);
                break;
            }
        }
    }
    UpdateButtons();
}

namespace {
// Contiguous runs of ascending rows as (first, last).
std::vector<std::pair<int32_t, int32_t>> runsOf(const std::vector<int32_t>& rows) {
    // Expects ascending rows: 1, 2, 4 gives (1,2) and (4,4).
    std::vector<std::pair<int32_t, int32_t>> runs;
    for (int32_t r : rows) {
        if (!runs.empty() && runs.back().second + 1 == r)
            runs.back().second = r;
        else
            runs.emplace_back(r, r);
    }
    return runs;
}
} // namespace

void COzm3BasicView::OnUp() {
    if (m_doc.IsRunning())
        return;
    const auto rows = m_list.selectedRows();
    if (rows.empty() || rows.front() == 0)
        return;
    {
        FlagScope batch(m_bSelectionBatch, false);
        // Each run moves up by taking the row just above it to just below it. For run (3,4), row 2
        // moves to insertion point 5, lands at 4, and rows 3 and 4 become 2 and 3. A later run
        // starts past b+1, so its indices are unchanged.
        for (auto [a, b] : runsOf(rows))
            m_doc.MoveCommand(a - 1, b + 1, this);
    }
    UpdateButtons();
}

void COzm3BasicView::OnDown() {
    if (m_doc.IsRunning())
        return;
    const auto rows = m_list.selectedRows();
    if (rows.empty() || rows.back() >= m_list.rowCount() - 1)
        return;
    {
        FlagScope batch(m_bSelectionBatch, false);
        // Each run moves down by taking the row just below it to the run's start. For run (3,4),
        // row 5 moves to 3.
        for (auto [a, b] : runsOf(rows))
            m_doc.MoveCommand(b + 1, a, this);
    }
    UpdateButtons();
}

void COzm3BasicView::OnImportPicture() {
    if (m_doc.IsRunning())
        return;
    namespace fs = std::filesystem;
    // The start folder is the last import folder, else the script's folder, else the current
    // directory. The error code keeps a failure from throwing.
    std::string start = LastImportFolder();
    if (start.empty() && m_scriptPath) {
        const std::string script = m_scriptPath();
        if (!script.empty())
            start = fs::path(script).parent_path().string();
    }
    if (start.empty()) {
        std::error_code ec;
        start = fs::current_path(ec).string();
    }
    const auto path = m_window.choosePicture(ParseFileFilter(ShellString(sid::kPictureFilter)), start);
    if (!path)
        return;
    // Remembered for every view, not only this one.
    LastImportFolder() = fs::path(*path).parent_path().string();
    // A negative index means the document did not add the picture, so nothing is selected.
    const int32_t index = m_doc.AddPicture(*path);
    if (index >= 0)
        SelectPicture(index);
}

void COzm3BasicView::OnRemovePicture() {
    if (m_doc.IsRunning())
        return;
    const int32_t picture = m_pages.Load().SelectedPicture();
    if (picture < 0)
        return;
    // A picture still used by a Load command is not removed; the first such command is shown and
    // selected instead.
    const int32_t user = m_doc.FindFirstLoadUsing(picture);
    if (user < 0) {
        m_doc.RemovePicture(picture);
        return;
    }
    report(sid::kPictureInUse, MessageIcon::Information);
    m_list.ensureVisible(user);
    SelectOnly(user);
}

// --- Pages and list events -------------------------------------------------------------------------------

void COzm3BasicView::OnPageNext() {
    m_pages.NextPage();
    UpdateButtons();
}

void COzm3BasicView::OnPagePrevious() {
    m_pages.PreviousPage();
    UpdateButtons();
}

void COzm3BasicView::OnTabChanged() {
    m_pages.ShowSelectedPage();
    UpdateButtons();
}

void COzm3BasicView::OnListSelectionChanged() {
    // The flag is false only inside batch scopes, whose callers update the buttons once at the
    // end.
    if (m_bSelectionBatch)
        UpdateButtons();
}

void COzm3BasicView::showAndFill(int32_t row, bool focusPage) {
    // A row with no command only refreshes the preview.
    const CD3kCommand* c = m_doc.Command(row);
    if (c) {
        m_pages.ShowPageFor(*c);
        if (focusPage)
            m_pages.FocusCurrentPage();
    }
    InvalidatePreview();
}

void COzm3BasicView::OnListDblClk(int32_t row) {
    showAndFill(row, true);
}

// Enter also focuses the page, while Space shows the page without moving focus.
void COzm3BasicView::OnListEnter() {
    if (HasSingleSelection())
        showAndFill(GetSingleSelection(), true);
    else
        InvalidatePreview();
}

void COzm3BasicView::OnListSpace() {
    if (HasSingleSelection())
        showAndFill(GetSingleSelection(), false);
    else
        InvalidatePreview();
}

void COzm3BasicView::OnCancel() {
    {
        // Clearing the selection leaves the list with no selected rows, so the buttons are updated
        // once afterwards.
        FlagScope batch(m_bSelectionBatch, false);
        m_list.clearSelection();
    }
    UpdateButtons();
}

} // namespace ozm::gui
