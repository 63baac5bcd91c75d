// The program's main window: the multiple-document frame with its menus, tool bar and status bar. It
// carries the core's frame and application logic and gives them their ports: windows, dialogs, message
// boxes, help, settings, the runner's queued posts and the progress timer.
#pragma once
#include "core/app_shell.h"
#include "core/main_frame.h"
#include "core/shell_text.h"
#include "core/ui_ports.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
namespace ozm::gui {
class COzmx;
}

namespace ozm::qt {

using namespace ozm::gui;

class HelpWindow;
class ScriptSubWindow;
class ScriptViewWidget;

class MainWindow : public QMainWindow,
                   public IWindowHost,
                   public IFrameDialogs,
                   public IShellNotifier,
                   public IProcessExit,
                   public ISettingsStore {
    Q_OBJECT
public:
    struct Options {
        // The multiplexer (tests bring their own); none: one over the program's folder.
        std::shared_ptr<COzmx> ozmx;
        // The help folder; empty: beside the program.
        QString helpFolder;
        // Stand-ins for the file choosers and the process end (tests answer them).
        std::function<std::optional<std::string>()> chooseOpen;
        std::function<std::optional<std::string>(const std::string& suggested)> chooseSaveAs;
        std::function<std::optional<std::string>(const std::vector<std::pair<std::string, std::string>>&,
                                                 const std::string&)>
            choosePicture;
        std::function<void(int)> exitNow;
    };

    explicit MainWindow(Options options = {});
    ~MainWindow() override;

    // Start-up: the command line's script or a new one; false when the script cannot be read.
    bool start(const std::vector<std::string>& arguments);

    CMainFrame& frame() { return *m_frame; }
    COzm3BasicApp& app() { return *m_app; }
    HelpWindow& helpWindow() { return *m_help; }
    QMdiArea* mdiArea() const { return m_mdi; }
    QAction* action(int32_t id) const { return m_actions.value(id); }
    QLabel* numPane() const { return m_num; }
    IShellNotifier* notifier() { return this; }
    QIcon scriptIcon() const;
    ScriptViewWidget* activeScriptView() const;
    QList<ScriptSubWindow*> scriptWindows() const;

    // Called by the script windows.
    std::string scriptPathOf(const COzm3BasicDoc& document) const;
    void bringViewToTop(ScriptViewWidget* view);
    void updateTitles();
    std::optional<std::string> choosePicture(QWidget* parent,
                                             const std::vector<std::pair<std::string, std::string>>& filters,
                                             const std::string& startFolder);
    bool allowSubWindowClose(ScriptSubWindow* window);
    // Re-evaluates every command's enabled and checked state.
    void refreshCommands();
    // A help request from a dialog or box (window request with the control id).
    void requestWindowHelp(int32_t controlId, const std::vector<int32_t>& topics = {});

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

    // The runner's queued post and its timer (the UI thread only).
    void onRunnerState();
    void startTick(uint32_t ms);
    void stopTick();
    QTimer& tickTimer() { return m_tick; }
    // One tick of the progress timer.
    void onTick();

signals:
    // A run ended (the runner reached idle with a result).
    void runEnded(int result);
    void beeped();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct SinkTarget;
    class Sink;

    void buildActions();
    void buildMenus();
    QAction* makeAction(int32_t id, const QString& text, const QKeySequence& key = {});
    void rebuildMenusForScript();
    void updateRecentMenu();
    void updateWindowMenu();
    void tileWindows(bool horizontally);
    void arrangeIcons();
    void onCommand(int32_t id);
    void helpFromFocus();

    Options m_options;
    std::shared_ptr<SinkTarget> m_sinkTarget;
    std::unique_ptr<HelpWindow> m_help;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<COzm3BasicApp> m_app;
    QMdiArea* m_mdi = nullptr;
    QLabel* m_num = nullptr;
    QHash<int32_t, QAction*> m_actions;
    QList<QAction*> m_recentActions;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_runMenu = nullptr;
    QMenu* m_windowMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QAction* m_runMenuAction = nullptr;
    QAction* m_windowMenuAction = nullptr;
    QList<QAction*> m_windowListActions;
    QToolBar* m_toolBar = nullptr;
    QTimer m_tick;
    ScriptSubWindow* m_closingNow = nullptr;
    bool m_exiting = false;
    int m_waitDepth = 0;
};

} // namespace ozm::qt
