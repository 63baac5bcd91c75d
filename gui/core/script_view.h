// The logic of one script view: the command list, the editing buttons, the command pages and the preview
// of the Load page's picture. It edits the document only through the document's operations and follows
// what the document tells every view. The window gives it the list, the form's controls and the pages.
#pragma once
#include "command_pages.h"
#include "ports.h"
#include "ui_ports.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ozm::gui {

class COzm3BasicDoc;

class COzm3BasicView : public IScriptView, public IPageOwner {
public:
    static constexpr int32_t kHelpTopicId = 101;
    static constexpr int32_t kList = 1017, kTab = 1003, kPreview = 1034;
    static constexpr int32_t kInsert = 1029, kReplace = 1030, kUp = 1031, kDown = 1032, kDelete = 1033,
                             kImportPicture = 1039, kRemovePicture = 1062;
    // The list's column 0 ("Command") is this wide; column 1 ("Parameter") fills the rest.
    static constexpr int32_t kCommandColumnWidth = 80;

    // Keys the list may see with Ctrl held; the others are kept from it.
    enum class CtrlKey { Tab, Backtab, PageUp, PageDown, N, O, S, F4, F6, Other };
    static bool CtrlKeyPasses(CtrlKey key);
    // The state image of a row: breakpoint, and whether it is the current command in a run state.
    static int32_t StateImage(bool breakpoint, bool current, int32_t runState);

    COzm3BasicView(COzm3BasicDoc& document, IListControl& list, IDialogControls& form, IViewWindow& window,
                   IUserNotifier* notifier);
    ~COzm3BasicView() override;
    COzm3BasicView(const COzm3BasicView&) = delete;
    COzm3BasicView& operator=(const COzm3BasicView&) = delete;

    // Initial update, first half: the pages with the document's type, page 0 shown.
    bool CreatePages(const std::array<IDialogControls*, CCommandPageHost::kPageCount>& pageControls);
    // Initial update, second half (after the window has taken its layout): rows and pictures from the
    // document, the DMD type, the buttons.
    void FinishInitialUpdate();
    // Fills the list and the picture list from the document.
    void OnUpdate();
    // Leaves the document (before the window goes).
    void Detach();

    COzm3BasicDoc& Document() const { return m_doc; }
    CCommandPageHost& Pages() { return m_pages; }
    // The script's file, for the import dialog's start folder (empty while untitled).
    void SetScriptPathSource(std::function<std::string()> source) { m_scriptPath = std::move(source); }

    // --- IScriptView ---
    bool InsertCommandItem(const CD3kCommand& command, int32_t index, bool updateIndents,
                           IScriptView* cause) override;
    bool UpdateCommandItem(int32_t index, const CD3kCommand& command, bool updateIndents) override;
    void MoveCommandItem(int32_t from, int32_t to, const CD3kCommand& command, IScriptView* cause) override;
    bool DeleteCommandItem(int32_t index, bool updateIndents) override;
    void UpdateIndents(int32_t first, int32_t count) override;
    void MarkCommand(int32_t index, int32_t currentIndex, const CD3kCommand* command, int32_t runState,
                     bool ensureVisible) override;
    void ShowPrepareProgress(int32_t index) override;
    bool AddPictureItem(const CBitmapFile& picture) override;
    void RemovePictureItem(int32_t index) override;
    void SetDmdType(bool preserveBlockBoundaries, bool allowPairResets) override;
    void UpdateButtons() override;
    void BringToTop() override;
    void TitleChanged(const std::string& title) override;

    // --- IPageOwner ---
    void InvalidatePreview() override;

    bool SelectPicture(int32_t index);
    bool HasSingleSelection() const;
    int32_t GetSingleSelection() const;
    int32_t SelectedCount() const;
    void SelectOnly(int32_t index);
    // The row that carries the run mark, -1 for none.
    int32_t MarkedRow() const { return m_nMarked; }

    // --- Buttons, keys and list events ---
    void OnInsert();
    void OnReplace();
    void OnDelete();
    void OnUp();
    void OnDown();
    void OnImportPicture();
    void OnRemovePicture();
    void OnPageNext();
    void OnPagePrevious();
    void OnTabChanged();
    void OnListSelectionChanged();
    void OnListDblClk(int32_t row);
    void OnListEnter();
    void OnListSpace();
    void OnCancel();

    // The folder of the last picture imported in this run of the program ("" before the first).
    static std::string& LastImportFolder();

private:
    void report(int32_t stringId, MessageIcon icon);
    void showAndFill(int32_t row, bool focusPage);
    int32_t baseImage(int32_t row) const;

    COzm3BasicDoc& m_doc;
    IListControl& m_list;
    IDialogControls& m_form;
    IViewWindow& m_window;
    IUserNotifier* m_pNotifier;
    CCommandPageHost m_pages;
    std::function<std::string()> m_scriptPath;
    bool m_bSelectionBatch = true;
    bool m_bInitialised = false;
    bool m_bAttached = true;
    int32_t m_nMarked = -1;
};

} // namespace ozm::gui
