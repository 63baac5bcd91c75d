// OzmBasic.exe's windows: a thin Win32 shell over the core's window logic. The frame is a multiple-document
// window; each script window is an MDI child holding the form of template 101 (command list, buttons, the
// tab with the four command pages, the preview). Dialogs come from the program's resources.
#pragma once
#include "core/app_shell.h"
#include "core/form_resize.h"
#include "core/main_frame.h"
#include "core/script_view.h"
#include "core/shell_text.h"
#include "core/ui_ports.h"

#include <windows.h>
// Common controls after windows.h.
#include <commctrl.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ozm::gui {
class COzmx;
}

namespace ozm::win32 {

using namespace ozm::gui;

std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

// The controls of one window (form, page or dialog) by id. Changes made through it are not reported back
// as user edits (the window's handlers see quiet() while they run).
class HwndControls : public IDialogControls {
public:
    explicit HwndControls(HWND root = nullptr) : m_root(root) {}
    void setRoot(HWND root) { m_root = root; }
    HWND root() const { return m_root; }
    HWND item(int32_t id) const { return GetDlgItem(m_root, id); }
    bool quiet() const { return m_quiet > 0; }
    // Called after the tab control's selection was set (the window shows the page it names).
    std::function<void()> tabSelected;

    std::string text(int32_t id) const override;
    void setText(int32_t id, const std::string& text) override;
    std::pair<int32_t, int32_t> selection(int32_t id) const override;
    void setSelection(int32_t id, int32_t start, int32_t end) override;
    bool checked(int32_t id) const override;
    void setChecked(int32_t id, bool on) override;
    bool enabled(int32_t id) const override;
    void setEnabled(int32_t id, bool on) override;
    void setEntries(int32_t id, const std::vector<std::string>& texts,
                    const std::vector<int32_t>& values) override;
    bool insertEntry(int32_t id, int32_t index, const std::string& text, int32_t value) override;
    void removeEntry(int32_t id, int32_t index) override;
    int32_t entryCount(int32_t id) const override;
    std::string entryText(int32_t id, int32_t index) const override;
    int32_t entryValue(int32_t id, int32_t index) const override;
    int32_t currentEntry(int32_t id) const override;
    void setCurrentEntry(int32_t id, int32_t index) override;
    void setSpin(int32_t editId, int32_t min, int32_t max, const SpinSchedule& schedule) override;
    void setFocus(int32_t id) override;
    bool hasFocus(int32_t id) const override;
    bool focusLost() const override;
    void focusNextFrom(int32_t id) override;

private:
    struct Quiet {
        const HwndControls& c;
        explicit Quiet(const HwndControls& controls) : c(controls) { ++c.m_quiet; }
        ~Quiet() { --c.m_quiet; }
    };
    bool isTab(HWND h) const;
    HWND m_root;
    mutable int m_quiet = 0;
};

class MainWindow;

// One script window: the MDI child and its form.
class ScriptWindow : public IListControl, public IViewWindow, public ILayoutTarget {
public:
    static constexpr int kDesignWidth = 640;
    static constexpr int kDesignHeight = 448;

    ScriptWindow(COzm3BasicDoc& document, MainWindow& main, HWND child);
    ~ScriptWindow() override;
    bool create();

    HWND child() const { return m_child; }
    HWND form() const { return m_form; }
    HWND list() const { return m_list; }
    HWND page(int i) const { return m_pages[size_t(i)]; }
    COzm3BasicView& view() { return *m_view; }
    COzm3BasicDoc& document() { return m_doc; }
    void detach();
    bool closingByDocument() const { return m_closingByDocument; }
    void setClosingByDocument() { m_closingByDocument = true; }
    // The child's client size changed: below the form's design size the child scrolls it.
    void onSize();
    // A scroll bar of the child (SB_HORZ, SB_VERT) was used; `request` is the bar's SB_ code.
    void onScroll(int bar, int request);
    void onWheel(int delta);
    // Scrolls the child so that `control` of the form is in view (as much of it as fits, from its top-left).
    void scrollIntoView(HWND control);
    // The list's own message filter, before any translation: true when the message is discarded (a Ctrl
    // click in the list; a Ctrl key other than the frame's page, file and window keys while it has focus).
    bool discards(const MSG& msg) const;

    // --- IListControl ---
    int32_t rowCount() const override;
    bool insertRow(int32_t index, const std::string& command, const std::string& parameter) override;
    bool setTexts(int32_t index, const std::string& command, const std::string& parameter) override;
    bool deleteRow(int32_t index) override;
    void moveRow(int32_t from, int32_t to) override;
    int32_t indent(int32_t index) const override;
    void setIndent(int32_t index, int32_t indent) override;
    int32_t stateImage(int32_t index) const override;
    void setStateImage(int32_t index, int32_t image) override;
    std::vector<int32_t> selectedRows() const override;
    void select(int32_t index, bool on) override;
    void clearSelection() override;
    void setFocusRow(int32_t index) override;
    void ensureVisible(int32_t index) override;
    void repaintNow() override;
    void takeFocus() override;
    void clearFocus() override;

    // --- IViewWindow ---
    void invalidatePreview() override;
    void bringToTop() override;
    void titleChanged(const std::string& title) override;
    void setPreviewAspect(int32_t width, int32_t height) override;
    std::optional<std::string> choosePicture(const std::vector<std::pair<std::string, std::string>>& filters,
                                             const std::string& startFolder) override;

    // --- ILayoutTarget ---
    bool controlRect(int32_t id, ozm::gui::IntRect& rect) const override;
    void moveControl(int32_t id, const ozm::gui::IntRect& rect) override;

private:
    static INT_PTR CALLBACK FormProc(HWND, UINT, WPARAM, LPARAM);
    static INT_PTR CALLBACK PageProc(HWND, UINT, WPARAM, LPARAM);
    INT_PTR formMessage(UINT message, WPARAM wp, LPARAM lp);
    INT_PTR pageMessage(int index, UINT message, WPARAM wp, LPARAM lp);
    void placePages();
    void placeForm();
    void scrollBy(int dx, int dy);
    void fitColumns();
    void drawPreview(const DRAWITEMSTRUCT& item);

    COzm3BasicDoc& m_doc;
    MainWindow& m_main;
    HWND m_child;
    HWND m_form = nullptr;
    HWND m_list = nullptr;
    std::array<HWND, 4> m_pages{};
    HwndControls m_formControls;
    std::array<HwndControls, 4> m_pageControls;
    std::unique_ptr<COzm3BasicView> m_view;
    CFormViewResize m_layout{*this};
    bool m_detached = false;
    bool m_closingByDocument = false;
    bool m_inSelection = false;
    bool m_sizing = false;
};

// The help viewer: the topic's HTML page beside the program, opened with the system's viewer.
class ShellHelp : public IHelpSystem {
public:
    // The help folder of a program file: its folder, its base name + ".help".
    static std::wstring FolderFor(const std::wstring& programPath);
    ShellHelp(std::wstring folder, std::function<bool(const std::wstring&)> open);
    bool showContext(uint32_t context) override;
    bool showDefault() override;
    bool showContents() override;
    bool showSearch() override;
    const std::wstring& lastPage() const { return m_last; }

private:
    bool show(const std::string& page);
    std::wstring m_folder;
    std::function<bool(const std::wstring&)> m_open;
    std::wstring m_last;
};

class MainWindow : public IWindowHost,
                   public IFrameDialogs,
                   public IShellNotifier,
                   public IProcessExit,
                   public ISettingsStore {
public:
    static constexpr UINT kRunnerMessage = WM_APP + 1;
    static constexpr UINT_PTR kTickTimer = 1;

    struct Options {
        std::shared_ptr<COzmx> ozmx;
        // The help folder; empty: beside the program. `openPage` stands in for the system's viewer.
        std::wstring helpFolder;
        std::function<bool(const std::wstring&)> openPage;
        // The registry key under HKEY_CURRENT_USER for the recent-file list.
        std::wstring settingsKey = L"Software\\Tarmic\\OZM basic";
        std::function<std::optional<std::string>()> chooseOpen;
        std::function<std::optional<std::string>(const std::string& suggested)> chooseSaveAs;
        std::function<std::optional<std::string>(const std::vector<std::pair<std::string, std::string>>&,
                                                 const std::string&)>
            choosePicture;
        std::function<void(int)> exitNow;
        // Called after the runner's notice was handled (tests wait on it).
        std::function<void()> runnerNoticeHandled;
    };

    MainWindow();
    explicit MainWindow(Options options);
    ~MainWindow() override;
    // Creates the frame window; false, with the system's last error, when it cannot be made.
    bool create(int show);
    bool start(const std::vector<std::string>& arguments);
    // One message through the accelerators, the MDI keys and the dialogs' keys.
    bool translate(MSG& msg);

    HWND hwnd() const { return m_hwnd; }
    HWND mdiClient() const { return m_mdi; }
    HWND statusBar() const { return m_status; }
    CMainFrame& frame() { return *m_frame; }
    COzm3BasicApp& app() { return *m_app; }
    ShellHelp& help() { return *m_help; }
    ScriptWindow* activeScriptWindow() const;
    std::vector<ScriptWindow*> scriptWindows() const;
    HIMAGELIST stateImages() const { return m_stateImages; }
    std::string scriptPathOf(const COzm3BasicDoc& document) const;
    void updateTitles();
    void refreshCommands();
    void onCommand(int32_t id);
    void requestWindowHelp(int32_t controlId, const std::vector<int32_t>& topics = {});
    void helpFromFocus();
    std::optional<std::string> choosePicture(HWND parent,
                                             const std::vector<std::pair<std::string, std::string>>& filters,
                                             const std::string& startFolder);

    // --- IWindowHost ---
    bool OpenWindow(COzm3BasicDoc& document) override;
    void CloseWindows(COzm3BasicDoc& document) override;
    void Activate(COzm3BasicDoc& document) override;
    COzm3BasicDoc* ActiveDocument() const override;
    COzm3BasicView* ActiveView() const override;
    std::vector<COzm3BasicDoc*> DocumentsInWindowOrder() const override;

    // --- IFrameDialogs ---
    bool RunAttachDialog(CDlgAttachSerialFormat& dialog) override;
    void RunQueryDialog(CDlgQuery& dialog) override;
    bool RunDmdFormatDialog(CDlgScriptDmdFormat& dialog) override;
    std::optional<std::string> ChooseScriptToOpen() override;
    std::optional<std::string> ChooseSaveAsPath(const std::string& suggested) override;
    void ShowAbout(const ozm::gui::AboutLines& lines) override;

    // --- IShellNotifier ---
    bool ShowMessage(const UserMessage& message) override;
    Answer AskYesNoCancel(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void Beep() override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;

    // --- IProcessExit ---
    void exitNow(int code) override;

    // --- ISettingsStore ---
    std::vector<std::string> readList(const std::string& key) const override;
    void writeList(const std::string& key, const std::vector<std::string>& values) override;

    // Called by the script windows.
    bool allowChildClose(ScriptWindow* window);
    void childDestroyed(ScriptWindow* window);

private:
    struct SinkTarget;
    class Sink;
    static LRESULT CALLBACK FrameProc(HWND, UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK ChildProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT frameMessage(UINT message, WPARAM wp, LPARAM lp);
    void onRunnerState();
    void onTick();
    void updateMenus();
    void updateRecentMenu();
    HWND modalOwner() const;

    Options m_options;
    std::shared_ptr<SinkTarget> m_sinkTarget;
    std::unique_ptr<ShellHelp> m_help;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<COzm3BasicApp> m_app;
    HWND m_hwnd = nullptr;
    HWND m_mdi = nullptr;
    HWND m_status = nullptr;
    HWND m_toolbar = nullptr;
    HMENU m_frameMenu = nullptr;
    HMENU m_scriptMenu = nullptr;
    HACCEL m_accel = nullptr;
    HIMAGELIST m_stateImages = nullptr;
    std::vector<ScriptWindow*> m_windows;    // creation order
    std::vector<ScriptWindow*> m_activation; // most recent last
    ScriptWindow* m_closingNow = nullptr;
    ScriptWindow* m_creating = nullptr;
    COzm3BasicDoc* m_creatingDoc = nullptr;
    bool m_exiting = false;
    bool m_comInitialised = false;
    int m_waitDepth = 0;
    int32_t m_menuItem = 0;
};

} // namespace ozm::win32
