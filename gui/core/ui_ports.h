// The ports of the program's windows: controls by their ids, the command list, the frame's dialogs, help,
// the progress timer, process exit, settings and the window host. The toolkit implements them; the core's
// window logic (frame, application, view, pages, dialogs) only talks to them, so tests record.
#pragma once
#include "ports.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ozm::gui {

class COzm3BasicDoc;
class COzm3BasicView;
class CDlgAttachSerialFormat;
class CDlgQuery;
class CDlgScriptDmdFormat;

// Acceleration of a spin control: from `afterMs` of holding on, one click steps by `step`.
struct SpinStage {
    uint32_t afterMs = 0;
    int32_t step = 1;
};
using SpinSchedule = std::vector<SpinStage>;

// The controls of one window (a form, a page or a dialog), addressed by control id.
class IDialogControls {
public:
    virtual ~IDialogControls() = default;
    virtual std::string text(int32_t id) const = 0;
    virtual void setText(int32_t id, const std::string& text) = 0;
    // Selection of an edit field as [start, end) in characters; the caret stands at end.
    virtual std::pair<int32_t, int32_t> selection(int32_t id) const = 0;
    virtual void setSelection(int32_t id, int32_t start, int32_t end) = 0;
    virtual bool checked(int32_t id) const = 0;
    virtual void setChecked(int32_t id, bool on) = 0;
    virtual bool enabled(int32_t id) const = 0;
    virtual void setEnabled(int32_t id, bool on) = 0;
    // Drop-down lists: entries with a text and a value each; -1 is "no entry".
    virtual void setEntries(int32_t id, const std::vector<std::string>& texts,
                            const std::vector<int32_t>& values) = 0;
    virtual bool insertEntry(int32_t id, int32_t index, const std::string& text, int32_t value) = 0;
    virtual void removeEntry(int32_t id, int32_t index) = 0;
    virtual int32_t entryCount(int32_t id) const = 0;
    virtual std::string entryText(int32_t id, int32_t index) const = 0;
    virtual int32_t entryValue(int32_t id, int32_t index) const = 0;
    virtual int32_t currentEntry(int32_t id) const = 0;
    virtual void setCurrentEntry(int32_t id, int32_t index) = 0;
    // The spin of an edit field: range and acceleration.
    virtual void setSpin(int32_t editId, int32_t min, int32_t max, const SpinSchedule& schedule) = 0;
    virtual void setFocus(int32_t id) = 0;
    // True when the keyboard focus is on the control (or inside it, for a page or tab).
    virtual bool hasFocus(int32_t id) const = 0;
    // True when the keyboard focus is nowhere inside this window.
    virtual bool focusLost() const = 0;
    // Moves the focus to the next tab stop after the control.
    virtual void focusNextFrom(int32_t id) = 0;
};

// The command list of a script view (control 1017).
class IListControl {
public:
    virtual ~IListControl() = default;
    virtual int32_t rowCount() const = 0;
    virtual bool insertRow(int32_t index, const std::string& command, const std::string& parameter) = 0;
    virtual bool setTexts(int32_t index, const std::string& command, const std::string& parameter) = 0;
    virtual bool deleteRow(int32_t index) = 0;
    // Moves a row so that it stands before the row that was at `to` (to = count appends); the row keeps its
    // selection, focus and state image.
    virtual void moveRow(int32_t from, int32_t to) = 0;
    virtual int32_t indent(int32_t index) const = 0;
    virtual void setIndent(int32_t index, int32_t indent) = 0;
    virtual int32_t stateImage(int32_t index) const = 0;
    virtual void setStateImage(int32_t index, int32_t image) = 0;
    // Selected rows, ascending.
    virtual std::vector<int32_t> selectedRows() const = 0;
    virtual void select(int32_t index, bool on) = 0;
    virtual void clearSelection() = 0;
    // The focused row (not the selection).
    virtual void setFocusRow(int32_t index) = 0;
    virtual void ensureVisible(int32_t index) = 0;
    virtual void repaintNow() = 0;
    virtual void takeFocus() = 0;
    virtual void clearFocus() = 0;
};

// The window side of one script view: what the view logic asks of its window besides the controls.
class IViewWindow {
public:
    virtual ~IViewWindow() = default;
    virtual void invalidatePreview() = 0;
    virtual void bringToTop() = 0;
    virtual void titleChanged(const std::string& title) = 0;
    // The preview area keeps this width : height.
    virtual void setPreviewAspect(int32_t width, int32_t height) = 0;
    // The import dialog; the chosen picture or none.
    virtual std::optional<std::string>
    choosePicture(const std::vector<std::pair<std::string, std::string>>& filters,
                  const std::string& startFolder) = 0;
};

enum class Answer { Ok, Cancel, Yes, No };

// Message boxes with the frame's extras: yes/no/cancel questions, the error sound and the wait cursor.
class IShellNotifier : public IUserNotifier {
public:
    // A question with Yes, No and Cancel.
    virtual Answer AskYesNoCancel(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
    virtual void Beep() = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};

struct AboutLines;

// The frame's modal dialogs and file choosers.
class IFrameDialogs {
public:
    virtual ~IFrameDialogs() = default;
    virtual bool RunAttachDialog(CDlgAttachSerialFormat& dialog) = 0;
    virtual void RunQueryDialog(CDlgQuery& dialog) = 0;
    virtual bool RunDmdFormatDialog(CDlgScriptDmdFormat& dialog) = 0;
    virtual std::optional<std::string> ChooseScriptToOpen() = 0;
    virtual std::optional<std::string> ChooseSaveAsPath(const std::string& suggested) = 0;
    virtual void ShowAbout(const ozm::gui::AboutLines& lines) = 0;
};

// The help viewer: each call answers whether the page could be shown.
class IHelpSystem {
public:
    virtual ~IHelpSystem() = default;
    virtual bool showContext(uint32_t context) = 0;
    virtual bool showDefault() = 0;
    virtual bool showContents() = 0;
    virtual bool showSearch() = 0;
};

// Ends the process at once, without destructors (a worker may still touch the documents).
class IProcessExit {
public:
    virtual ~IProcessExit() = default;
    virtual void exitNow(int code) = 0;
};

// Persistent string lists (the recent-file list).
class ISettingsStore {
public:
    virtual ~ISettingsStore() = default;
    virtual std::vector<std::string> readList(const std::string& key) const = 0;
    virtual void writeList(const std::string& key, const std::vector<std::string>& values) = 0;
};

// The multiple-document frame's windows.
class IWindowHost {
public:
    virtual ~IWindowHost() = default;
    // Opens a new script window on the document; false when it cannot be made.
    virtual bool OpenWindow(COzm3BasicDoc& document) = 0;
    // Closes every window of the document (each view leaves the document first).
    virtual void CloseWindows(COzm3BasicDoc& document) = 0;
    virtual void Activate(COzm3BasicDoc& document) = 0;
    virtual COzm3BasicDoc* ActiveDocument() const = 0;
    virtual COzm3BasicView* ActiveView() const = 0;
    // Documents with a window, in window order (each once, the active window's first).
    virtual std::vector<COzm3BasicDoc*> DocumentsInWindowOrder() const = 0;
};

} // namespace ozm::gui
