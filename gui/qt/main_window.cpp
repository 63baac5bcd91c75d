/*
 * The Qt main window that hosts the core frame (CMainFrame) and application (COzm3BasicApp), and
 * serves as the ports those objects call back into for windows, dialogs, messages, settings and
 * the wait cursor. Each QAction carries a command id and routes through onCommand to the app, the
 * frame or the active script view. The runner reaches the window through a Sink that queues calls
 * onto the UI thread via a shared SinkTarget, and the window's timer drives the frame's runner
 * timer. After most commands, ticks and runner posts, refreshCommands pulls enabled and checked
 * states from the frame and re-syncs menus, recent files and titles. Order matters: the frame and
 * app exist before the actions are built, and in destruction views are detached and windows
 * deleted before the app and frame go.
 */
#include "main_window.h"

#include "dialogs.h"
#include "help_window.h"
#include "script_view_widget.h"

#include "core/ozmx.h"
#include "core/raster.h"
#include "core/script_document.h"
#include "core/text_table.h"
#include "core/version_block.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

#include <cstdlib>

using namespace ozm::gui;

namespace ozm::qt {

// --- The runner's sink
// --------------------------------------------------------------------------------------------

// The window the runner's posts go to; cleared when the window goes (on the UI thread, where the queued
// calls also run), so a late post finds nobody instead of a destroyed window.
struct MainWindow::SinkTarget {
    // Set in the constructor and cleared first thing in the destructor; every Sink call and every
    // queued lambda checks it before touching the window.
    MainWindow* window = nullptr;
};

// Runner callbacks: post is queued onto the application object's event loop, so onRunnerState runs
// later on the UI thread whichever thread posted, while the timer calls go straight to the window
// on the caller's thread.
class MainWindow::Sink : public IRunnerSink {
public:
    explicit Sink(std::shared_ptr<SinkTarget> target) : m_target(std::move(target)) {}
    // Both arguments are ignored, so every post becomes one onRunnerState call; it returns true
    // even when the window is already gone, in which case the queued lambda does nothing.
    bool post(int32_t, int32_t) override {
        // The lambda holds its own copy of the shared_ptr, so the SinkTarget stays alive until the
        // queued call has run, even if the Sink and the window have been destroyed by then.
        auto target = m_target;
        QMetaObject::invokeMethod(
            qApp,
            [target] {
                if (target->window)
                    target->window->onRunnerState();
            },
            Qt::QueuedConnection);
        return true;
    }
    void startTimer(uint32_t ms) override {
        if (m_target->window)
            m_target->window->startTick(ms);
    }
    void stopTimer() override {
        if (m_target->window)
            m_target->window->stopTick();
    }

private:
    std::shared_ptr<SinkTarget> m_target;
};

// --- Construction
// ---------------------------------------------------------------------------------------------------

namespace {

// Paints a 32×32 icon. With script set, it draws a 20×26 page at (6,3) with gray lines at y = 9,
// 14 and 19 (the loop stops once y passes 23); otherwise it draws a rounded 26×20 body holding a
// 4×3 grid of small white rectangles. The window icon uses the blue variant and scriptIcon the
// pale yellow page.
QIcon drawnIcon(const QColor& color, bool script) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(color);
    if (script) {
        p.drawRect(QRectF(6, 3, 20, 26));
        p.setPen(QPen(Qt::darkGray, 2));
        for (int y = 9; y <= 23; y += 5)
            p.drawLine(10, y, 22, y);
    } else {
        p.drawRoundedRect(QRectF(3, 6, 26, 20), 3, 3);
        p.setBrush(Qt::white);
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 3; ++y)
                p.drawRect(QRectF(7 + x * 5, 10 + y * 4, 3, 2));
    }
    return QIcon(pixmap);
}

// Uses CommandListModel's state image 1, scaled to 16×16 so it matches the toolbar's small icons.
QIcon breakpointIcon() {
    return QIcon(CommandListModel::stateImage(1).scaled(16, 16));
}

} // namespace

// The order of steps matters: the SinkTarget points at this window before the Sink is handed to
// the frame, and m_help exists before the frame receives its raw pointer as a port.
MainWindow::MainWindow(Options options)
    : m_options(std::move(options)), m_sinkTarget(std::make_shared<SinkTarget>()) {
    setObjectName(QStringLiteral("mainWindow"));
    setProperty("helpTopicId", CMainFrame::kHelpId);
    setWindowTitle(QString::fromUtf8(kFrameCaption));
    setWindowIcon(drawnIcon(QColor(70, 120, 200), false));
    m_sinkTarget->window = this;
    // A COzmx supplied in the options is shared; without one the window makes its own.
    std::shared_ptr<COzmx> ozmx = m_options.ozmx ? m_options.ozmx : std::make_shared<COzmx>();
    QString helpFolder = m_options.helpFolder;
    if (helpFolder.isEmpty())
        helpFolder = HelpWindow::FolderFor(QCoreApplication::applicationFilePath());
    m_help = std::make_unique<HelpWindow>(helpFolder);
    m_frame = std::make_unique<CMainFrame>(ozmx, std::make_shared<Sink>(m_sinkTarget),
                                           CMainFrame::Ports{this, this, m_help.get(), this, this});
    // The app keeps a reference to *m_frame, so the frame must outlive it; the destructor
    // therefore resets m_app before m_frame.
    m_app = std::make_unique<COzm3BasicApp>(
        *m_frame, COzm3BasicApp::Ports{this, this, this, this, &DefaultImageDecoder()});

    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName(QStringLiteral("mdiArea"));
    m_mdi->setViewMode(QMdiArea::SubWindowView);
    setCentralWidget(m_mdi);
    // Enabled commands and visible menus depend on which document is active, so every activation
    // change re-syncs them.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] { refreshCommands(); });
    m_tick.setObjectName(QStringLiteral("runnerTimer"));
    connect(&m_tick, &QTimer::timeout, this, &MainWindow::onTick);

    // buildMenus looks up the actions made here by id, so this call must come first.
    buildActions();
    buildMenus();
    statusBar()->setObjectName(QStringLiteral("statusBar"));
    m_num = new QLabel(this);
    m_num->setObjectName(QStringLiteral("numPane"));
    m_num->setMinimumWidth(40);
    statusBar()->addPermanentWidget(m_num);
    statusBar()->showMessage(QString::fromUtf8(kIdleText));
    resize(1024, 768);
    // The first sync runs before any document exists; start() repeats it after the app's
    // InitInstance.
    refreshCommands();
}

// Clearing the target first makes queued posts that run later find nobody, and stopping the tick
// keeps onTick from firing during teardown.
MainWindow::~MainWindow() {
    m_sinkTarget->window = nullptr;
    m_tick.stop();
    // Windows leave their documents and go before the documents do; nothing reaches this window meanwhile.
    disconnect(m_mdi, nullptr, this, nullptr);
    for (ScriptSubWindow* w : scriptWindows()) {
        w->scriptView()->disconnect(this);
        w->scriptView()->detach();
    }
    // Deleting the MDI area destroys the subwindows and their views; this happens before the app
    // and frame that own the documents. m_mdi is then nulled, so scriptWindows and refreshCommands
    // see it as absent.
    delete m_mdi;
    m_mdi = nullptr;
    m_app.reset();
    m_frame.reset();
}

// Returns InitInstance's verdict; false makes main exit with 1 without ever showing the window.
bool MainWindow::start(const std::vector<std::string>& arguments) {
    const bool ok = m_app->InitInstance(arguments);
    refreshCommands();
    return ok;
}

QIcon MainWindow::scriptIcon() const {
    return drawnIcon(QColor(250, 240, 200), true);
}

// Creates a command action. Its data holds the id, which the F1 handler in eventFilter reads; its
// name is "a<id>". The window-wide shortcut context lets keys fire wherever the focus sits inside
// the main window, including MDI children. Adding the action to the window keeps its shortcut
// working even when it is in no menu. CommandPrompt's status text and tooltip are applied only
// when non-empty.
QAction* MainWindow::makeAction(int32_t id, const QString& text, const QKeySequence& key) {
    auto* a = new QAction(text, this);
    a->setData(id);
    a->setObjectName(QStringLiteral("a%1").arg(id));
    if (!key.isEmpty())
        a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    const auto [status, tip] = CommandPrompt(id);
    if (!status.empty())
        a->setStatusTip(QString::fromStdString(status));
    if (!tip.empty())
        a->setToolTip(QString::fromStdString(tip));
    connect(a, &QAction::triggered, this, [this, id] { onCommand(id); });
    m_actions.insert(id, a);
    addAction(a);
    return a;
}

void MainWindow::buildActions() {
    auto* style = QApplication::style();
    makeAction(cmd::kNew, QStringLiteral("&New..."), QKeySequence(Qt::CTRL | Qt::Key_N))
        ->setIcon(style->standardIcon(QStyle::SP_FileIcon));
    makeAction(cmd::kOpen, QStringLiteral("&Open..."), QKeySequence(Qt::CTRL | Qt::Key_O))
        ->setIcon(style->standardIcon(QStyle::SP_DialogOpenButton));
    makeAction(cmd::kDmdFormat, QStringLiteral("Script &DMD Format..."));
    makeAction(cmd::kClose, QStringLiteral("&Close"));
    makeAction(cmd::kSave, QStringLiteral("&Save"), QKeySequence(Qt::CTRL | Qt::Key_S))
        ->setIcon(style->standardIcon(QStyle::SP_DialogSaveButton));
    makeAction(cmd::kSaveAs, QStringLiteral("Save &as..."));
    makeAction(cmd::kQuit, QStringLiteral("&Quit"), QKeySequence(Qt::ALT | Qt::Key_F4));
    makeAction(cmd::kToolbar, QStringLiteral("&Toolbar"))->setCheckable(true);
    makeAction(cmd::kStatusBar, QStringLiteral("&Status Bar"))->setCheckable(true);
    makeAction(cmd::kAttach, QStringLiteral("&Attach..."))->setCheckable(true);
    makeAction(cmd::kQuery, QStringLiteral("&Query..."));
    makeAction(cmd::kRun, QStringLiteral("&Run"), QKeySequence(Qt::Key_F5))
        ->setIcon(style->standardIcon(QStyle::SP_MediaPlay));
    makeAction(cmd::kSingleStep, QStringLiteral("&Single step"), QKeySequence(Qt::Key_F10))
        ->setIcon(style->standardIcon(QStyle::SP_MediaSeekForward));
    makeAction(cmd::kStop, QStringLiteral("Sto&p"), QKeySequence(Qt::SHIFT | Qt::Key_F5))
        ->setIcon(style->standardIcon(QStyle::SP_MediaStop));
    makeAction(cmd::kBreakpoint, QStringLiteral("&Breakpoint"), QKeySequence(Qt::Key_F9))
        ->setIcon(breakpointIcon());
    makeAction(cmd::kNewWindow, QStringLiteral("&New Window"));
    makeAction(cmd::kCascade, QStringLiteral("&Cascade"));
    makeAction(cmd::kTileHorizontally, QStringLiteral("Tile &horizontally"));
    makeAction(cmd::kTileVertically, QStringLiteral("Tile &vertically"));
    makeAction(cmd::kArrangeIcons, QStringLiteral("&Arrange Icons"));
    makeAction(cmd::kHelpTopics, QStringLiteral("&Help Topics..."));
    makeAction(cmd::kHelpSearch, QStringLiteral("&Search..."));
    makeAction(cmd::kAbout, QStringLiteral("&About..."))
        ->setIcon(style->standardIcon(QStyle::SP_MessageBoxQuestion));
    // The script view's keys, sent from the frame wherever the focus is in the active script window.
    const std::pair<int32_t, QList<QKeySequence>> viewKeys[] = {
        {COzm3BasicView::kInsert, {QKeySequence(Qt::Key_I), QKeySequence(Qt::SHIFT | Qt::Key_I)}},
        {COzm3BasicView::kReplace, {QKeySequence(Qt::Key_C), QKeySequence(Qt::SHIFT | Qt::Key_C)}},
        {COzm3BasicView::kUp, {QKeySequence(Qt::Key_U), QKeySequence(Qt::SHIFT | Qt::Key_U)}},
        {COzm3BasicView::kDown, {QKeySequence(Qt::Key_O), QKeySequence(Qt::SHIFT | Qt::Key_O)}},
        {COzm3BasicView::kImportPicture, {QKeySequence(Qt::Key_P)}},
        {cmd::kPageNext, {QKeySequence(Qt::CTRL | Qt::Key_PageDown), QKeySequence(Qt::CTRL | Qt::Key_Tab)}},
        {cmd::kPagePrevious,
         {QKeySequence(Qt::CTRL | Qt::Key_PageUp), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)}},
    };
    for (const auto& [id, keys] : viewKeys) {
        // The "view <id>" text is never shown in a menu; these actions exist only for their
        // shortcuts, and each triggers onCommand with its id.
        QAction* a = makeAction(id, QStringLiteral("view %1").arg(id));
        a->setShortcuts(keys);
    }
    // Window keys: next and previous window, close the window.
    auto* next = new QAction(this);
    // These four unnamed actions bypass onCommand and carry no id. Switching windows still
    // refreshes the commands through subWindowActivated.
    next->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(next, &QAction::triggered, this, [this] { m_mdi->activateNextSubWindow(); });
    addAction(next);
    auto* previous = new QAction(this);
    previous->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F6));
    connect(previous, &QAction::triggered, this, [this] { m_mdi->activatePreviousSubWindow(); });
    addAction(previous);
    auto* closeWindow = new QAction(this);
    closeWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4));
    connect(closeWindow, &QAction::triggered, this, [this] {
        // Closes only the current subwindow and does nothing when there is none.
        if (QMdiSubWindow* w = m_mdi->currentSubWindow())
            w->close();
    });
    addAction(closeWindow);
    auto* help = new QAction(this);
    help->setShortcut(QKeySequence(Qt::Key_F1));
    // F1 outside an open menu; F1 inside a menu is caught by eventFilter instead.
    connect(help, &QAction::triggered, this, [this] { helpFromFocus(); });
    addAction(help);
}

void MainWindow::buildMenus() {
    auto* bar = menuBar();
    m_fileMenu = bar->addMenu(QStringLiteral("&File"));
    m_fileMenu->setObjectName(QStringLiteral("menuFile"));
    m_fileMenu->addAction(action(cmd::kNew));
    m_fileMenu->addAction(action(cmd::kOpen));
    m_fileMenu->addAction(action(cmd::kDmdFormat));
    m_fileMenu->addAction(action(cmd::kClose));
    m_fileMenu->addAction(action(cmd::kSave));
    m_fileMenu->addAction(action(cmd::kSaveAs));
    m_fileMenu->addSeparator();
    // A fixed set of kRecentCount slots is created once, and updateRecentMenu retitles, shows or
    // hides them. Each slot's data is kRecentFirst + i, so F1 over it finds a topic. A trigger
    // passes the index i straight to OnFileRecent instead of going through onCommand, so the menu
    // and commands are refreshed here.
    for (int i = 0; i < int(COzm3BasicApp::kRecentCount); ++i) {
        auto* a = new QAction(this);
        a->setData(cmd::kRecentFirst + i);
        a->setObjectName(QStringLiteral("a%1").arg(cmd::kRecentFirst + i));
        a->setStatusTip(QString::fromStdString(CommandPrompt(cmd::kRecentFirst + i).first));
        connect(a, &QAction::triggered, this, [this, i] {
            m_app->OnFileRecent(size_t(i));
            updateRecentMenu();
            refreshCommands();
        });
        m_recentActions << a;
        m_fileMenu->addAction(a);
    }
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(action(cmd::kQuit));

    auto* view = bar->addMenu(QStringLiteral("&View"));
    view->addAction(action(cmd::kToolbar));
    view->addAction(action(cmd::kStatusBar));
    auto* device = bar->addMenu(QStringLiteral("&Device"));
    device->addAction(action(cmd::kAttach));
    device->addAction(action(cmd::kQuery));
    m_runMenu = bar->addMenu(QStringLiteral("&Run"));
    m_runMenu->setObjectName(QStringLiteral("menuRun"));
    m_runMenu->addAction(action(cmd::kRun));
    m_runMenu->addAction(action(cmd::kSingleStep));
    m_runMenu->addAction(action(cmd::kStop));
    m_runMenu->addSeparator();
    m_runMenu->addAction(action(cmd::kBreakpoint));
    // The menu's own action is kept so rebuildMenusForScript can hide the whole Run menu when no
    // script is active.
    m_runMenuAction = m_runMenu->menuAction();
    // The Window menu is rebuilt by updateWindowMenu every time it opens.
    m_windowMenu = bar->addMenu(QStringLiteral("&Window"));
    m_windowMenu->setObjectName(QStringLiteral("menuWindow"));
    m_windowMenuAction = m_windowMenu->menuAction();
    m_helpMenu = bar->addMenu(QStringLiteral("&Help"));
    m_helpMenu->addAction(action(cmd::kHelpTopics));
    m_helpMenu->addAction(action(cmd::kHelpSearch));
    m_helpMenu->addSeparator();
    m_helpMenu->addAction(action(cmd::kAbout));
    connect(m_windowMenu, &QMenu::aboutToShow, this, &MainWindow::updateWindowMenu);
    // findChildren is recursive, so every menu under the bar gets the F1 filter and a refresh on
    // opening. Enabled states are then current even when the frame changed without a command. For
    // the Window menu, this refresh runs alongside updateWindowMenu.
    for (QMenu* menu : bar->findChildren<QMenu*>()) {
        menu->installEventFilter(this);
        connect(menu, &QMenu::aboutToShow, this, &MainWindow::refreshCommands);
    }
    // The initial fill gives the Window menu its fixed entries before it is first opened.
    updateWindowMenu();
    updateRecentMenu();

    m_toolBar = addToolBar(QStringLiteral("Toolbar"));
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setIconSize(QSize(16, 15));
    m_toolBar->setMovable(true);
    m_toolBar->setFloatable(true);
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    for (int32_t id : {cmd::kNew, cmd::kOpen, cmd::kSave})
        m_toolBar->addAction(action(id));
    m_toolBar->addSeparator();
    for (int32_t id : {cmd::kBreakpoint, cmd::kRun, cmd::kSingleStep, cmd::kStop})
        m_toolBar->addAction(action(id));
    m_toolBar->addSeparator();
    m_toolBar->addAction(action(cmd::kAbout));
}

// Slot i shows the i-th recent path, numbered from 1 by RecentMenuText (the third path gets 3);
// slots beyond the list's length are hidden. An empty list hides them all.
void MainWindow::updateRecentMenu() {
    const auto& recent = m_app->RecentFiles();
    for (int i = 0; i < m_recentActions.size(); ++i) {
        QAction* a = m_recentActions[i];
        if (size_t(i) < recent.size()) {
            a->setText(QString::fromStdString(RecentMenuText(i + 1, recent[size_t(i)])));
            a->setVisible(true);
        } else {
            a->setVisible(false);
        }
    }
}

// clear() removes the fixed actions from the menu but does not delete them, because this window
// owns them; they are then re-added. The window-list actions are also owned by this window, so
// they are deleted explicitly and rebuilt.
void MainWindow::updateWindowMenu() {
    m_windowMenu->clear();
    for (int32_t id :
         {cmd::kNewWindow, cmd::kCascade, cmd::kTileHorizontally, cmd::kTileVertically, cmd::kArrangeIcons})
        m_windowMenu->addAction(action(id));
    const auto windows = m_mdi->subWindowList(QMdiArea::CreationOrder);
    if (!windows.isEmpty())
        m_windowMenu->addSeparator();
    qDeleteAll(m_windowListActions);
    m_windowListActions.clear();
    // At most nine windows are listed, numbered "&1" to "&9" as mnemonics, e.g. "&2 name". The
    // current one is checked, and the QPointer skips a window that was closed after the menu was
    // built.
    for (int i = 0; i < windows.size() && i < 9; ++i) {
        QMdiSubWindow* w = windows[i];
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(w->windowTitle()), this);
        a->setObjectName(QStringLiteral("window%1").arg(i + 1));
        a->setCheckable(true);
        a->setChecked(w == m_mdi->currentSubWindow());
        connect(a, &QAction::triggered, this, [this, w = QPointer<QMdiSubWindow>(w)] {
            if (w)
                m_mdi->setActiveSubWindow(w);
        });
        m_windowMenu->addAction(a);
        m_windowListActions << a;
    }
}

// --- Commands
// ----------------------------------------------------------------------------------------------------

void MainWindow::refreshCommands() {
    // Returns early while the frame or MDI area is absent: during construction before they exist,
    // and in destruction after m_mdi is cleared.
    if (!m_frame || !m_mdi)
        return;
    // Only these ids take their state from the frame; the other commands keep the enabled state
    // they were created with, and checkable ones also take the checked flag.
    for (int32_t id : {cmd::kAttach, cmd::kQuery, cmd::kRun, cmd::kSingleStep, cmd::kStop, cmd::kBreakpoint,
                       cmd::kDmdFormat, cmd::kClose, cmd::kSave, cmd::kSaveAs, cmd::kNewWindow, cmd::kCascade,
                       cmd::kTileHorizontally, cmd::kTileVertically, cmd::kArrangeIcons}) {
        QAction* a = action(id);
        const CommandState s = m_frame->GetCommandState(id);
        a->setEnabled(s.enabled);
        if (a->isCheckable())
            a->setChecked(s.checked);
    }
    // Toolbar and status bar checks mirror their actual visibility rather than frame state.
    action(cmd::kToolbar)->setChecked(m_toolBar && !m_toolBar->isHidden());
    action(cmd::kStatusBar)->setChecked(!statusBar()->isHidden());
    rebuildMenusForScript();
    updateRecentMenu();
    updateTitles();
}

// The Run menu, the Window menu and the DMD format item are shown only while a script window is
// active, and About's text changes with that.
void MainWindow::rebuildMenusForScript() {
    const bool script = ActiveDocument() != nullptr;
    m_runMenuAction->setVisible(script);
    m_windowMenuAction->setVisible(script);
    action(cmd::kDmdFormat)->setVisible(script);
    action(cmd::kAbout)
        ->setText(script ? QStringLiteral("&About OZM basic...") : QStringLiteral("&About..."));
}

// The document and view are read from the current subwindow before the switch, so commands that
// need them do nothing without an active script window. Every id, known or not, ends with
// refreshCommands.
void MainWindow::onCommand(int32_t id) {
    COzm3BasicDoc* doc = ActiveDocument();
    ScriptViewWidget* view = activeScriptView();
    switch (id) {
    case cmd::kNew:
        m_app->NewDocument(true);
        break;
    case cmd::kOpen:
        m_app->OnFileOpen();
        break;
    case cmd::kClose:
        if (doc)
            m_app->CloseDocument(*doc);
        break;
    case cmd::kSave:
        if (doc)
            m_app->OnFileSave(*doc);
        break;
    case cmd::kSaveAs:
        if (doc)
            m_app->OnFileSaveAs(*doc);
        break;
    case cmd::kQuit:
        close();
        break;
    case cmd::kDmdFormat:
        if (doc)
            m_app->OnScriptDmdFormat(*doc);
        break;
    case cmd::kToolbar:
        // setVisible(isHidden()) flips visibility; the checked state follows in refreshCommands.
        m_toolBar->setVisible(m_toolBar->isHidden());
        break;
    case cmd::kStatusBar:
        statusBar()->setVisible(statusBar()->isHidden());
        break;
    case cmd::kAttach:
        m_frame->OnDeviceAttach();
        break;
    case cmd::kQuery:
        m_frame->OnDeviceQuery();
        break;
    case cmd::kRun:
        m_frame->OnRunRun();
        break;
    case cmd::kSingleStep:
        m_frame->OnRunSingleStep();
        break;
    case cmd::kStop:
        m_frame->OnRunStop();
        break;
    case cmd::kBreakpoint:
        m_frame->OnRunBreakpoint();
        break;
    case cmd::kNewWindow:
        if (doc)
            OpenWindow(*doc);
        break;
    case cmd::kCascade:
        m_mdi->cascadeSubWindows();
        break;
    case cmd::kTileHorizontally:
        tileWindows(true);
        break;
    case cmd::kTileVertically:
        tileWindows(false);
        break;
    case cmd::kArrangeIcons:
        arrangeIcons();
        break;
    case cmd::kHelpTopics:
        m_frame->OnHelpTopics();
        break;
    case cmd::kHelpSearch:
        m_frame->OnHelpSearch();
        break;
    case cmd::kAbout:
        // The About dialog's lines are built from the program's version record.
        ShowAbout(MakeAboutLines(ProgramVersionRecord()));
        break;
    case COzm3BasicView::kInsert:
        if (view)
            view->view().OnInsert();
        break;
    case COzm3BasicView::kReplace:
        if (view)
            view->view().OnReplace();
        break;
    case COzm3BasicView::kUp:
        if (view)
            view->view().OnUp();
        break;
    case COzm3BasicView::kDown:
        if (view)
            view->view().OnDown();
        break;
    case COzm3BasicView::kImportPicture:
        if (view)
            view->view().OnImportPicture();
        break;
    case cmd::kPageNext:
        if (view)
            view->view().OnPageNext();
        break;
    case cmd::kPagePrevious:
        if (view)
            view->view().OnPagePrevious();
        break;
    default:
        break;
    }
    refreshCommands();
}

// Only visible, non-minimized windows are tiled; horizontally means stacked rows at full width.
// Maximized ones are restored first, since a maximized window fills the area regardless of the
// geometry set. The last window takes the rounding remainder: height 700 with 3 windows gives h =
// 233, rows at 0, 233 and 466, and the last row 234 high. With no windows the loop does not run,
// so nothing is divided by zero.
void MainWindow::tileWindows(bool horizontally) {
    QList<QMdiSubWindow*> windows;
    for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder))
        if (w->isVisible() && !w->isMinimized())
            windows << w;
    const QRect area = m_mdi->viewport()->rect();
    const int n = int(windows.size());
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* w = windows[i];
        if (w->isMaximized())
            w->showNormal();
        if (horizontally) {
            const int h = area.height() / n;
            w->setGeometry(0, i * h, area.width(), i == n - 1 ? area.height() - i * h : h);
        } else {
            const int wd = area.width() / n;
            w->setGeometry(i * wd, 0, i == n - 1 ? area.width() - i * wd : wd, area.height());
        }
    }
    // Minimized windows are left out of the tiling and lined up along the bottom afterwards.
    arrangeIcons();
}

// Minimized windows go left to right along the bottom edge in creation order. Each is placed at
// the sum of the widths before it, with its top at the area height minus its own height; two
// 160-wide icons land at x = 0 and x = 160.
void MainWindow::arrangeIcons() {
    const QRect area = m_mdi->viewport()->rect();
    int x = 0;
    for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder)) {
        if (!w->isMinimized())
            continue;
        const QSize s = w->size();
        w->move(x, area.height() - s.height());
        x += s.width();
    }
}

// --- Window host
// ------------------------------------------------------------------------------------------------

QList<ScriptSubWindow*> MainWindow::scriptWindows() const {
    // Only ScriptSubWindow subwindows are listed, in creation order; the list is empty once the
    // MDI area is gone.
    QList<ScriptSubWindow*> out;
    if (!m_mdi)
        return out;
    for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder))
        if (auto* s = qobject_cast<ScriptSubWindow*>(w))
            out << s;
    return out;
}

ScriptViewWidget* MainWindow::activeScriptView() const {
    if (!m_mdi)
        return nullptr;
    // Null when there is no current subwindow or when it is not a script window.
    auto* w = qobject_cast<ScriptSubWindow*>(m_mdi->currentSubWindow());
    return w ? w->scriptView() : nullptr;
}

// Adds another window on the document, so several windows can share one document. The window is at
// least the design size plus 12×36 for its frame, and it becomes active. Always returns true.
bool MainWindow::OpenWindow(COzm3BasicDoc& document) {
    auto* view = new ScriptViewWidget(document, this);
    auto* window = new ScriptSubWindow(view, this);
    m_mdi->addSubWindow(window);
    // Changes inside the view, reported through commandsChanged, keep the menus in step.
    connect(view, &ScriptViewWidget::commandsChanged, this, &MainWindow::refreshCommands);
    window->resize(window->sizeHint().expandedTo(
        QSize(ScriptViewWidget::kDesignWidth + 12, ScriptViewWidget::kDesignHeight + 36)));
    window->show();
    m_mdi->setActiveSubWindow(window);
    updateTitles();
    refreshCommands();
    return true;
}

// Marks each window of the document and detaches its view from it. m_closingNow is the window
// whose allowSubWindowClose is running CloseDocument; it is not closed again here, because its own
// close is already in progress.
void MainWindow::CloseWindows(COzm3BasicDoc& document) {
    for (ScriptSubWindow* w : scriptWindows()) {
        if (&w->scriptView()->document() != &document)
            continue;
        w->setClosingByDocument();
        w->scriptView()->detach();
        if (w != m_closingNow)
            w->close();
    }
    updateTitles();
}

void MainWindow::Activate(COzm3BasicDoc& document) {
    // Activates the first window of the document in creation order; nothing happens if the
    // document has none.
    for (ScriptSubWindow* w : scriptWindows())
        if (&w->scriptView()->document() == &document) {
            m_mdi->setActiveSubWindow(w);
            return;
        }
}

COzm3BasicDoc* MainWindow::ActiveDocument() const {
    ScriptViewWidget* v = activeScriptView();
    return v ? &v->document() : nullptr;
}

COzm3BasicView* MainWindow::ActiveView() const {
    ScriptViewWidget* v = activeScriptView();
    return v ? &v->view() : nullptr;
}

// ActivationHistoryOrder lists the most recently active window last, so the list is reversed. Each
// document then appears once, at its most recent window. Windows A1, B1 and A2 activated in that
// order give A2, B1, A1, and the documents A then B.
std::vector<COzm3BasicDoc*> MainWindow::DocumentsInWindowOrder() const {
    std::vector<COzm3BasicDoc*> out;
    auto windows = m_mdi->subWindowList(QMdiArea::ActivationHistoryOrder);
    std::reverse(windows.begin(), windows.end());
    for (QMdiSubWindow* w : windows)
        if (auto* s = qobject_cast<ScriptSubWindow*>(w)) {
            COzm3BasicDoc* d = &s->scriptView()->document();
            if (std::find(out.begin(), out.end(), d) == out.end())
                out.push_back(d);
        }
    return out;
}

std::string MainWindow::scriptPathOf(const COzm3BasicDoc& document) const {
    // Empty while the app is absent, as during teardown.
    return m_app ? m_app->PathOf(document) : std::string();
}

// Activates and raises the window holding this view; nothing happens if no window holds it.
void MainWindow::bringViewToTop(ScriptViewWidget* view) {
    for (ScriptSubWindow* w : scriptWindows())
        if (w->scriptView() == view) {
            m_mdi->setActiveSubWindow(w);
            w->raise();
        }
}

// Windows sharing a document get ":n" suffixes numbered in creation order, e.g. "a:1" and "a:2",
// while a document with one window keeps its plain title. The main caption becomes "caption -
// window title" only while a script window is active.
void MainWindow::updateTitles() {
    QHash<COzm3BasicDoc*, int> count;
    const auto windows = scriptWindows();
    for (ScriptSubWindow* w : windows)
        ++count[&w->scriptView()->document()];
    QHash<COzm3BasicDoc*, int> seen;
    for (ScriptSubWindow* w : windows) {
        COzm3BasicDoc* d = &w->scriptView()->document();
        if (!m_app || !m_app->PathOf(*d).size()) {
            // fall through: untitled documents are named by their title too
        }
        QString title = QString::fromStdString(d->GetTitle());
        if (count[d] > 1)
            title += QStringLiteral(":%1").arg(++seen[d]);
        if (w->windowTitle() != title)
            w->setWindowTitle(title);
    }
    COzm3BasicDoc* active = ActiveDocument();
    ScriptSubWindow* activeWindow = qobject_cast<ScriptSubWindow*>(m_mdi->currentSubWindow());
    const QString caption = QString::fromUtf8(kFrameCaption);
    setWindowTitle(active && activeWindow ? caption + QStringLiteral(" - ") + activeWindow->windowTitle()
                                          : caption);
}

// If the document has other windows, only this window closes. Titles are updated on a zero timer,
// after the window has left the list, so a lone survivor loses its ":n". For the last window, the
// close succeeds only if CloseDocument does; false keeps the window open. Commands are refreshed
// after the close completes.
bool MainWindow::allowSubWindowClose(ScriptSubWindow* window) {
    COzm3BasicDoc& doc = window->scriptView()->document();
    int windows = 0;
    for (ScriptSubWindow* w : scriptWindows())
        if (&w->scriptView()->document() == &doc)
            ++windows;
    if (windows > 1) {
        QTimer::singleShot(0, this, [this] { updateTitles(); });
        return true;
    }
    m_closingNow = window;
    const bool ok = m_app->CloseDocument(doc);
    m_closingNow = nullptr;
    QTimer::singleShot(0, this, [this] { refreshCommands(); });
    return ok;
}

// --- Dialogs
// -------------------------------------------------------------------------------------------------------

namespace {
// Window-modal to its parent, with exec blocking until the dialog ends.
template <typename D> int runModal(D& dialog) {
    dialog.setWindowModality(Qt::WindowModal);
    return dialog.exec();
}
} // namespace

bool MainWindow::RunAttachDialog(CDlgAttachSerialFormat& logic) {
    // F1 in the dialog asks the frame for help on the pressed control's id.
    AttachDialog dialog(logic, this, [this](int32_t id) { requestWindowHelp(id); });
    return runModal(dialog) == QDialog::Accepted;
}

void MainWindow::RunQueryDialog(CDlgQuery& logic) {
    QueryDialog dialog(logic, this, [this](int32_t id) { requestWindowHelp(id); });
    // OnInitDialog runs after the dialog is constructed and before it is shown, with the device
    // object and this window.
    logic.OnInitDialog(m_frame->Ozmx(), this);
    runModal(dialog);
}

bool MainWindow::RunDmdFormatDialog(CDlgScriptDmdFormat& logic) {
    DmdFormatDialog dialog(logic, this, [this](int32_t id) { requestWindowHelp(id); });
    return runModal(dialog) == QDialog::Accepted;
}

std::optional<std::string> MainWindow::ChooseScriptToOpen() {
    // When set, the option answers in place of the file dialog; a cancelled dialog gives nullopt.
    if (m_options.chooseOpen)
        return m_options.chooseOpen();
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), QString(),
        QStringLiteral("%1;;%2").arg(QString::fromUtf8(kScriptFilter), QString::fromUtf8(kAllFilesFilter)));
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

std::optional<std::string> MainWindow::ChooseSaveAsPath(const std::string& suggested) {
    if (m_options.chooseSaveAs)
        return m_options.chooseSaveAs(suggested);
    QFileDialog dialog(
        this, QString(), QString::fromStdString(suggested),
        QStringLiteral("%1;;%2").arg(QString::fromUtf8(kScriptFilter), QString::fromUtf8(kAllFilesFilter)));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The "vas" suffix is appended when the typed name has none.
    dialog.setDefaultSuffix(QStringLiteral("vas"));
    if (runModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string>
MainWindow::choosePicture(QWidget* parent, const std::vector<std::pair<std::string, std::string>>& filters,
                          const std::string& startFolder) {
    if (m_options.choosePicture)
        return m_options.choosePicture(filters, startFolder);
    // The import dialog's parent falls back to this window.
    ImageImportDialog dialog(parent ? parent : this, filters, QString::fromStdString(startFolder));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

void MainWindow::ShowAbout(const AboutLines& lines) {
    AboutDialog dialog(lines, this);
    runModal(dialog);
}

// --- Messages
// --------------------------------------------------------------------------------------------------------

bool MainWindow::ShowMessage(const UserMessage& message) {
    // The box is parented to an open modal dialog when there is one, so it appears over it. Text
    // comes from stringId when text is empty, with carriage returns removed. The caption defaults
    // to the frame caption. The Help button shows when helpId is nonzero and requests help for
    // control 0. Returns true only on Ok.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = this;
    const QString text =
        QString::fromStdString(message.text.empty() ? ShellString(message.stringId) : message.text)
            .remove('\r');
    const QString caption =
        QString::fromStdString(message.caption.empty() ? std::string(kFrameCaption) : message.caption);
    MessageBox box(parent, text, caption, message.icon, message.helpId != 0,
                   message.buttons == MessageButtons::OkCancel
                       ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel
                       : QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok),
                   [this] { requestWindowHelp(0); });
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    return box.answer() == QDialogButtonBox::Ok;
}

Answer MainWindow::AskYesNoCancel(const std::string& text, const std::string& caption, MessageIcon icon) {
    QWidget* parent = QApplication::activeModalWidget();
    MessageBox box(parent ? parent : this, QString::fromStdString(text), QString::fromStdString(caption),
                   icon, false, QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel, {});
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    // Any answer other than Yes or No, including closing the box, counts as Cancel.
    switch (box.answer()) {
    case QDialogButtonBox::Yes:
        return Answer::Yes;
    case QDialogButtonBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

void MainWindow::Beep() {
    QApplication::beep();
    // Emitted after every beep, so observers can tell that one happened.
    emit beeped();
}

void MainWindow::BeginWaitCursor() {
    // Calls nest: only the first Begin sets the cursor and only the matching last End restores it.
    // Begin, Begin, End keeps the wait cursor, and a further End restores it. An End at depth zero
    // does nothing.
    if (m_waitDepth++ == 0)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void MainWindow::EndWaitCursor() {
    if (m_waitDepth > 0 && --m_waitDepth == 0)
        QGuiApplication::restoreOverrideCursor();
}

// Without a hook, std::_Exit ends the process at once, running no destructors or atexit handlers
// and without closing the window.
void MainWindow::exitNow(int code) {
    if (m_options.exitNow) {
        m_options.exitNow(code);
        return;
    }
    std::_Exit(code);
}

// --- Settings
// --------------------------------------------------------------------------------------------------------

std::vector<std::string> MainWindow::readList(const std::string& key) const {
    // Reads File1 to File<kRecentCount> in the group, under the same organization and application
    // names main sets. Empty values are skipped, so gaps in the stored list close up.
    QSettings settings(QStringLiteral("Tarmic"), QStringLiteral("OZM basic"));
    settings.beginGroup(QString::fromStdString(key));
    std::vector<std::string> out;
    for (int i = 1; i <= int(COzm3BasicApp::kRecentCount); ++i) {
        const QString value = settings.value(QStringLiteral("File%1").arg(i)).toString();
        if (!value.isEmpty())
            out.push_back(value.toStdString());
    }
    return out;
}

void MainWindow::writeList(const std::string& key, const std::vector<std::string>& values) {
    QSettings settings(QStringLiteral("Tarmic"), QStringLiteral("OZM basic"));
    settings.beginGroup(QString::fromStdString(key));
    // Removing the empty key clears the whole group, so writing a shorter list leaves no stale
    // FileN entries behind.
    settings.remove(QString());
    for (size_t i = 0; i < values.size(); ++i)
        settings.setValue(QStringLiteral("File%1").arg(i + 1), QString::fromStdString(values[i]));
    updateRecentMenu();
}

// --- Runner
// ------------------------------------------------------------------------------------------------------------

void MainWindow::onRunnerState() {
    // The frame handles the state first, then commands refresh. runEnded fires only when the
    // runner is idle with a nonzero result.
    m_frame->OnRunnerState();
    refreshCommands();
    CScriptRunner& runner = m_frame->Runner();
    if (runner.RunState() == RUN_STATE_IDLE && runner.RunResult() != 0)
        emit runEnded(runner.RunResult());
}

void MainWindow::onTick() {
    // Each timeout forwards to the frame's runner timer, and the commands are refreshed
    // afterwards.
    m_frame->OnRunnerTimer();
    refreshCommands();
}

void MainWindow::startTick(uint32_t ms) {
    // Restarts the timer with the new interval in milliseconds.
    m_tick.start(int(ms));
}
void MainWindow::stopTick() {
    m_tick.stop();
}

// --- Help
// ----------------------------------------------------------------------------------------------------------------

void MainWindow::requestWindowHelp(int32_t controlId, const std::vector<int32_t>& topics) {
    // Window and control help passes false with a control id, while the menu F1 path passes true
    // with a command id.
    m_frame->OnHelpRequest(HelpRequest{false, controlId, topics});
}

// Walks from the focus widget up through its parents, collecting positive helpTopicId values
// innermost first. The frame's kHelpId, set on this window in the constructor, is appended when
// the chain does not already end with it. With no focus the list is just kHelpId.
void MainWindow::helpFromFocus() {
    QWidget* focus = QApplication::focusWidget();
    std::vector<int32_t> topics;
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        const QVariant topic = w->property("helpTopicId");
        if (topic.isValid() && topic.toInt() > 0)
            topics.push_back(topic.toInt());
    }
    if (topics.empty() || topics.back() != CMainFrame::kHelpId)
        topics.push_back(CMainFrame::kHelpId);
    requestWindowHelp(controlIdOf(focus), topics);
}

// F1 while a menu is open: the highlighted item's data gives the command id, which is 0 for items
// without one. That menu and its parent menus close, the bar's highlight clears, and help is
// requested on a zero timer once the menus are gone. The key is consumed even when the id is 0.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (auto* menu = qobject_cast<QMenu*>(watched);
        menu && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        QAction* a = menu->activeAction();
        const int32_t id = a ? a->data().toInt() : 0;
        // The menu closes first, then the topic of the item opens.
        for (QWidget* w = menu; qobject_cast<QMenu*>(w); w = w->parentWidget())
            w->close();
        menuBar()->setActiveAction(nullptr);
        if (id)
            QTimer::singleShot(0, this, [this, id] { m_frame->OnHelpRequest(HelpRequest{true, id, {}}); });
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Each NumLock press flips the pane between "NUM" and empty; it counts presses rather than
    // reading the lock state.
    if (event->key() == Qt::Key_NumLock)
        m_num->setText(m_num->text().isEmpty() ? QStringLiteral("NUM") : QString());
    QMainWindow::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Once an exit has been accepted, m_exiting makes later close events skip OnAppExit. The help
    // window is closed along with this one. If the app refuses, the close is ignored and the
    // commands are refreshed.
    if (m_exiting || m_app->OnAppExit()) {
        m_exiting = true;
        m_help->close();
        event->accept();
        return;
    }
    event->ignore();
    refreshCommands();
}

} // namespace ozm::qt
