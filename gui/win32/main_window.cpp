// The program's main window: the MDI frame with its menus, tool bar and status bar. It carries the core's
// frame and application logic and gives them their ports: windows, message boxes, help, settings, the
// runner's posted notices and the progress timer.
#include "resource.h"
#include "win32_shell.h"

#include "core/ozmx.h"
#include "core/script_document.h"
#include "core/version_block.h"

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

using namespace ozm::gui;

namespace ozm::win32 {

namespace {
// Window class names registered in create; ChildProc serves the script class.
const wchar_t* const kFrameClass = L"OzmBasicFrame";
const wchar_t* const kChildClass = L"OzmBasicScript";
// Same string as in dialogs.cpp, so topics set by either file are found by helpFromFocus.
const wchar_t* const kHelpTopicProp = L"OzmHelpTopic";
// The window procedures reach the MainWindow through this pointer, not through window data. It is
// set in the constructor, so FrameProc can route the messages CreateWindowExW sends before it
// returns.
MainWindow* g_main = nullptr;
constexpr int kWindowMenuIndex = 4; // in the script menu: File, View, Device, Run, Window, Help
constexpr int kStatusId = 59393, kToolbarId = 59392;

// The state images of the command list: 1 breakpoint, 2 running, 4 paused, 6 stepping; odd = with breakpoint.
HBITMAP stateImage(int n) {
    // Draws into a 12 by 12 top-down 32-bit DIB section. The caller owns the returned bitmap.
    constexpr int kSize = 12;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kSize;
    info.bmiHeader.biHeight = -kSize;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, kSize, kSize};
    FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
    SelectObject(dc, GetStockObject(NULL_PEN));
    auto fill = [&](COLORREF color, auto draw) {
        HBRUSH brush = CreateSolidBrush(color);
        HGDIOBJ was = SelectObject(dc, brush);
        draw();
        SelectObject(dc, was);
        DeleteObject(brush);
    };
    // An odd n first puts the red breakpoint dot underneath. Bits 1 and 2 then pick the overlay:
    // n=5 gives the dot with the paused bars, since 5 & 6 is 4.
    if (n & 1)
        fill(RGB(220, 30, 30), [&] { Ellipse(dc, 1, 1, 12, 12); });
    const int kind = n & 6;
    if (kind == 2) {
        POINT p[3] = {{3, 2}, {10, 6}, {3, 10}};
        fill(RGB(30, 170, 40), [&] { Polygon(dc, p, 3); });
    } else if (kind == 4) {
        fill(RGB(235, 160, 20), [&] {
            Rectangle(dc, 3, 2, 6, 11);
            Rectangle(dc, 7, 2, 10, 11);
        });
    } else if (kind == 6) {
        POINT p[3] = {{2, 2}, {8, 6}, {2, 10}};
        fill(RGB(40, 90, 220), [&] {
            Polygon(dc, p, 3);
            Rectangle(dc, 8, 2, 11, 11);
        });
    }
    // The DC's first bitmap goes back in before the DC is deleted, so the DIB section is left
    // unselected for ImageList_Add.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

// Any other icon value gives a box with no icon.
UINT iconStyle(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Exclamation:
        return MB_ICONEXCLAMATION;
    case MessageIcon::Information:
        return MB_ICONINFORMATION;
    case MessageIcon::Error:
        return MB_ICONERROR;
    default:
        return 0;
    }
}

// Removes every carriage return, so "a\r\nb" becomes "a\nb".
std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}
} // namespace

// --- The runner's sink
// ------------------------------------------------------------------------------------------

// The window the runner's notices go to; cleared when the window goes, so a late notice finds nobody.
struct MainWindow::SinkTarget {
    // Read with load() by the sink and cleared at WM_DESTROY and in the destructor; once it is
    // null, every sink call does nothing.
    std::atomic<HWND> window{nullptr};
    MainWindow* owner = nullptr;
};

// Holds the target by shared_ptr, so the target outlives the MainWindow for as long as the core
// keeps this sink.
class MainWindow::Sink : public IRunnerSink {
public:
    explicit Sink(std::shared_ptr<SinkTarget> target) : m_target(std::move(target)) {}
    // Posts rather than sends, so the notice is handled later by frameMessage's kRunnerMessage
    // case. The index and state travel in wParam and lParam and are not read there. False when
    // there is no window or the post fails.
    bool post(int32_t index, int32_t state) override {
        HWND window = m_target->window.load();
        return window && PostMessageW(window, kRunnerMessage, WPARAM(index), LPARAM(state));
    }
    // SetTimer with an id already running replaces that timer's period rather than adding a second
    // timer.
    void startTimer(uint32_t ms) override {
        if (HWND window = m_target->window.load())
            SetTimer(window, kTickTimer, ms, nullptr);
    }
    void stopTimer() override {
        if (HWND window = m_target->window.load())
            KillTimer(window, kTickTimer);
    }

private:
    std::shared_ptr<SinkTarget> m_target;
};

// --- Help
// -----------------------------------------------------------------------------------------------------------

std::wstring ShellHelp::FolderFor(const std::wstring& programPath) {
    // The help folder lies next to the program and takes its name without the extension, plus
    // ".help". "C:\bin\OzmBasic.exe" gives "C:\bin\OzmBasic.help"; a path with no slash gives a
    // relative name.
    const size_t slash = programPath.find_last_of(L"\\/");
    const std::wstring folder =
        slash == std::wstring::npos ? std::wstring() : programPath.substr(0, slash + 1);
    std::wstring base = slash == std::wstring::npos ? programPath : programPath.substr(slash + 1);
    const size_t dot = base.find_last_of(L'.');
    if (dot != std::wstring::npos)
        base.resize(dot);
    return folder + base + L".help";
}

ShellHelp::ShellHelp(std::wstring folder, std::function<bool(const std::wstring&)> open)
    : m_folder(std::move(folder)), m_open(std::move(open)) {}

// Only an existing file that is not a folder is opened, and false is returned otherwise. m_last
// records the path before opening, even when opening then fails. A ShellExecuteW result above 32
// means success.
bool ShellHelp::show(const std::string& page) {
    const std::wstring path = m_folder + L"\\" + Wide(page);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    m_last = path;
    if (m_open)
        return m_open(path);
    return INT_PTR(ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

bool ShellHelp::showContext(uint32_t context) {
    return show(HelpPageName(context));
}
// The default, contents and search requests all open the same index page.
bool ShellHelp::showDefault() {
    return show(kHelpIndexPage);
}
bool ShellHelp::showContents() {
    return show(kHelpIndexPage);
}
// The system's viewer has no search of its own over the pages: the contents page stands for it.
bool ShellHelp::showSearch() {
    return show(kHelpIndexPage);
}

// --- Construction
// ------------------------------------------------------------------------------------------------

MainWindow::MainWindow() : MainWindow(Options{}) {}

// Each collaborator is built here, before any window exists. create must follow, then start,
// before the message loop.
MainWindow::MainWindow(Options options)
    : m_options(std::move(options)), m_sinkTarget(std::make_shared<SinkTarget>()) {
    g_main = this;
    m_sinkTarget->owner = this;
    // The shell's file dialogs need COM on this thread (apartment-threaded).
    m_comInitialised = SUCCEEDED(OleInitialize(nullptr));
    // The options can supply the device object; otherwise a new one is made.
    std::shared_ptr<COzmx> ozmx = m_options.ozmx ? m_options.ozmx : std::make_shared<COzmx>();
    std::wstring helpFolder = m_options.helpFolder;
    // Without a folder in the options, the help folder is derived from this module's path.
    if (helpFolder.empty()) {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        helpFolder = ShellHelp::FolderFor(path);
    }
    m_help = std::make_unique<ShellHelp>(helpFolder, m_options.openPage);
    // m_help is made first because the frame receives its raw pointer. The app is built on the
    // frame, and the destructor resets it before the frame.
    m_frame = std::make_unique<CMainFrame>(ozmx, std::make_shared<Sink>(m_sinkTarget),
                                           CMainFrame::Ports{this, this, m_help.get(), this, this});
    m_app = std::make_unique<COzm3BasicApp>(
        *m_frame, COzm3BasicApp::Ports{this, this, this, this, &DefaultImageDecoder()});
    // Seven images, for states 1 to 7 at list positions 0 to 6. Each bitmap is copied into the
    // list, and its own handle is then deleted.
    m_stateImages = ImageList_Create(12, 12, ILC_COLOR32, 7, 1);
    for (int n = 1; n <= 7; ++n) {
        HBITMAP b = stateImage(n);
        ImageList_Add(m_stateImages, b, nullptr);
        DeleteObject(b);
    }
}

MainWindow::~MainWindow() {
    // Cleared first, so a sink call from now on does nothing.
    m_sinkTarget->window = nullptr;
    if (m_hwnd) {
        KillTimer(m_hwnd, kTickTimer);
        // Each script window is detached before the frame is destroyed. m_exiting keeps
        // childDestroyed from posting refresh commands while the children go.
        for (ScriptWindow* w : scriptWindows())
            w->detach();
        m_exiting = true;
        DestroyWindow(m_hwnd);
    }
    // The app goes before the frame it was built on.
    m_app.reset();
    m_frame.reset();
    if (m_scriptMenu)
        DestroyMenu(m_scriptMenu);
    // A menu still attached to the window went with DestroyWindow; the frame menu is destroyed
    // here only when it is not attached.
    if (m_frameMenu && (!m_hwnd || GetMenu(m_hwnd) != m_frameMenu))
        DestroyMenu(m_frameMenu);
    ImageList_Destroy(m_stateImages);
    if (g_main == this)
        g_main = nullptr;
    if (m_comInitialised)
        OleUninitialize();
}

bool MainWindow::create(int show) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Registers the common control classes that the frame and the script windows create.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES |
                                                        ICC_UPDOWN_CLASS | ICC_BAR_CLASSES |
                                                        ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW frame{};
    frame.cbSize = sizeof(frame);
    frame.lpfnWndProc = FrameProc;
    frame.hInstance = instance;
    frame.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
    frame.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    // A system colour index plus one is the form a class background accepts in place of a brush.
    frame.hbrBackground = HBRUSH(COLOR_APPWORKSPACE + 1);
    frame.lpszClassName = kFrameClass;
    RegisterClassExW(&frame);
    WNDCLASSEXW child{};
    child.cbSize = sizeof(child);
    child.lpfnWndProc = ChildProc;
    child.hInstance = instance;
    child.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDR_OZMTYPE));
    child.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    child.hbrBackground = HBRUSH(COLOR_3DFACE + 1);
    child.lpszClassName = kChildClass;
    RegisterClassExW(&child);

    // Both menus are loaded once and swapped by updateMenus; the accelerators belong to the frame
    // and are used in translate.
    m_frameMenu = LoadMenuW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
    m_scriptMenu = LoadMenuW(instance, MAKEINTRESOURCEW(IDR_OZMTYPE));
    m_accel = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
    // The last error on failure is the window's own, not one left by the calls above.
    SetLastError(ERROR_SUCCESS);
    // FrameProc takes the window from g_main, not from lpParam, and WM_CREATE inside this call
    // builds the bars and the MDI client.
    m_hwnd =
        CreateWindowExW(0, kFrameClass, Wide(kFrameCaption).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                        CW_USEDEFAULT, CW_USEDEFAULT, 1024, 768, nullptr, m_frameMenu, instance, this);
    if (!m_hwnd)
        return false;
    // The frame's topic, which helpFromFocus uses as the last one in its chain.
    SetPropW(m_hwnd, kHelpTopicProp, HANDLE(intptr_t(CMainFrame::kHelpId)));
    // From here on the sink can post to the frame.
    m_sinkTarget->window = m_hwnd;
    refreshCommands();
    ShowWindow(m_hwnd, show);
    UpdateWindow(m_hwnd);
    return true;
}

bool MainWindow::start(const std::vector<std::string>& arguments) {
    // Menus and the tool bar are refreshed afterwards, to match whatever InitInstance opened or
    // changed.
    const bool ok = m_app->InitInstance(arguments);
    refreshCommands();
    return ok;
}

// Returns true when the message was consumed and must not be dispatched. The active window's
// filter comes first, then the accelerators and the MDI keys. Dialog navigation applies only to
// messages for controls inside the active script form.
bool MainWindow::translate(MSG& msg) {
    if (!m_hwnd)
        return false;
    // A modal dialog's own loop handles its keys; here the command list's filter, the frame's
    // accelerators, the MDI keys and the script form's dialog keys.
    ScriptWindow* w = activeScriptWindow();
    if (w && w->discards(msg))
        return true;
    if (m_accel && TranslateAcceleratorW(m_hwnd, m_accel, &msg))
        return true;
    if (m_mdi && TranslateMDISysAccel(m_mdi, &msg))
        return true;
    if (w && IsChild(w->form(), msg.hwnd)) {
        HWND focus = GetFocus();
        // A message that IsDialogMessageW does not take goes on to normal dispatch.
        if (!IsDialogMessageW(w->form(), &msg))
            return false;
        // Tab or a mnemonic may have moved the focus to a control the child has scrolled out of view.
        if (GetFocus() != focus)
            w->scrollIntoView(GetFocus());
        return true;
    }
    return false;
}

// --- Window procedures
// -------------------------------------------------------------------------------------------

LRESULT CALLBACK MainWindow::FrameProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    // The window procedure routes through g_main. At WM_NCCREATE, m_hwnd is set so the frame's own
    // messages pass the check below even before CreateWindowExW returns. Messages for any other
    // window get default frame handling.
    MainWindow* self = g_main;
    if (message == WM_NCCREATE && self)
        self->m_hwnd = hwnd;
    if (!self || self->m_hwnd != hwnd)
        return DefFrameProcW(hwnd, nullptr, message, wp, lp);
    return self->frameMessage(message, wp, lp);
}

LRESULT MainWindow::frameMessage(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    // Builds the status bar, the tool bar and the MDI client. Returning -1 when the client cannot
    // be made makes CreateWindowExW fail.
    case WM_CREATE: {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        m_status = CreateWindowExW(0, STATUSCLASSNAMEW, Wide(kIdleText).c_str(),
                                   WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, m_hwnd,
                                   HMENU(intptr_t(kStatusId)), instance, nullptr);
        m_toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                                    WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS, 0, 0, 0, 0,
                                    m_hwnd, HMENU(intptr_t(kToolbarId)), instance, nullptr);
        SendMessageW(m_toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        TBADDBITMAP standard{HINST_COMMCTRL, IDB_STD_SMALL_COLOR};
        SendMessageW(m_toolbar, TB_ADDBITMAP, 0, LPARAM(&standard));
        // Images come from the standard small bitmap added above, and each button sends the
        // command id of its menu twin.
        const TBBUTTON buttons[] = {
            {STD_FILENEW, cmd::kNew, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
            {STD_FILEOPEN, cmd::kOpen, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
            {STD_FILESAVE, cmd::kSave, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
            {0, 0, 0, BTNS_SEP, {}, 0, 0},
            {STD_PROPERTIES, cmd::kRun, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
            {STD_REDOW, cmd::kSingleStep, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
            {STD_DELETE, cmd::kStop, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
            {0, 0, 0, BTNS_SEP, {}, 0, 0},
            {STD_HELP, cmd::kAbout, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
        };
        SendMessageW(m_toolbar, TB_ADDBUTTONSW, WPARAM(std::size(buttons)), LPARAM(buttons));
        CLIENTCREATESTRUCT client{};
        // The script menu's Window submenu receives the list of child windows. Child ids start at
        // 0xFF00, which WM_COMMAND hands back to DefFrameProcW.
        client.hWindowMenu = GetSubMenu(m_scriptMenu, kWindowMenuIndex);
        client.idFirstChild = 0xFF00;
        m_mdi = CreateWindowExW(WS_EX_CLIENTEDGE, L"MDICLIENT", nullptr,
                                WS_CHILD | WS_CLIPCHILDREN | WS_VSCROLL | WS_HSCROLL | WS_VISIBLE, 0, 0, 0, 0,
                                m_hwnd, nullptr, instance, &client);
        return m_mdi ? 0 : -1;
    }
    // The bars size themselves on these messages, and the MDI client fills the space between them;
    // a hidden bar takes no height. With a client 700 high, a tool bar of 28 and a status bar of
    // 22, the client sits at y 28 and is 650 high. lp is not read, so an empty WM_SIZE relayouts
    // too.
    case WM_SIZE: {
        SendMessageW(m_status, WM_SIZE, 0, 0);
        SendMessageW(m_toolbar, TB_AUTOSIZE, 0, 0);
        RECT client{}, status{}, bar{};
        GetClientRect(m_hwnd, &client);
        const int statusHeight =
            IsWindowVisible(m_status) && GetWindowRect(m_status, &status) ? status.bottom - status.top : 0;
        const int barHeight =
            IsWindowVisible(m_toolbar) && GetWindowRect(m_toolbar, &bar) ? bar.bottom - bar.top : 0;
        MoveWindow(m_mdi, 0, barHeight, client.right, client.bottom - barHeight - statusHeight, TRUE);
        return 0;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wp);
        // Recent-file ids map to list positions: kRecentFirst + 2 opens the third file.
        if (id >= cmd::kRecentFirst && id < cmd::kRecentFirst + int(COzm3BasicApp::kRecentCount)) {
            m_app->OnFileRecent(size_t(id - cmd::kRecentFirst));
            refreshCommands();
            return 0;
        }
        if (id >= 0xFF00) // the window list of the Window menu
            return DefFrameProcW(m_hwnd, m_mdi, message, wp, lp);
        onCommand(id);
        return 0;
    }
    case WM_MENUSELECT:
        // Keeps the highlighted item's id, or 0 for a submenu.
        m_menuItem = (HIWORD(wp) & MF_POPUP) ? 0 : LOWORD(wp);
        break;
    case WM_HELP: {
        const auto* info = reinterpret_cast<const HELPINFO*>(lp);
        if (info->iContextType == HELPINFO_MENUITEM) {
            // The menu closes first, then the topic of the item opens.
            EndMenu();
            // An item of id 0, such as a submenu, asks for nothing.
            if (info->iCtrlId)
                m_frame->OnHelpRequest(HelpRequest{true, info->iCtrlId, {}});
        } else {
            // Any other context asks for help by the chain of topics around the focused window.
            helpFromFocus();
        }
        return TRUE;
    }
    case WM_INITMENUPOPUP:
        // Menus are brought up to date just before any menu opens.
        refreshCommands();
        break;
    case WM_TIMER:
        if (wp == kTickTimer) {
            onTick();
            return 0;
        }
        break;
    case kRunnerMessage:
        onRunnerState();
        return 0;
    case WM_CLOSE:
        // OnAppExit may refuse, and then the window stays and only the commands refresh. Once
        // m_exiting is set, the question is skipped.
        if (m_exiting || m_app->OnAppExit()) {
            m_exiting = true;
            DestroyWindow(m_hwnd);
        } else {
            refreshCommands();
        }
        return 0;
    case WM_DESTROY:
        // The sink is cleared before the window goes, so later notices find no window.
        m_sinkTarget->window = nullptr;
        if (!g_main || g_main == this)
            PostQuitMessage(0);
        break;
    case WM_NCDESTROY: {
        // Default handling first, then the handles are cleared, so later calls such as
        // refreshCommands see no window and return.
        const LRESULT r = DefFrameProcW(m_hwnd, m_mdi, message, wp, lp);
        m_hwnd = nullptr;
        m_mdi = nullptr;
        return r;
    }
    default:
        break;
    }
    return DefFrameProcW(m_hwnd, m_mdi, message, wp, lp);
}

LRESULT CALLBACK MainWindow::ChildProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    MainWindow* main = g_main;
    // The ScriptWindow stored at WM_CREATE; messages before it get a null pointer and default
    // handling.
    auto* window = reinterpret_cast<ScriptWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
    case WM_CREATE: {
        // A child can be created only from OpenWindow, which sets m_creatingDoc for the length of
        // CreateMDIWindowW; otherwise -1 aborts the creation.
        if (!main || !main->m_creatingDoc)
            return -1;
        // Owned by the child window and deleted at its WM_NCDESTROY, which also comes when
        // creation fails below.
        auto* w = new ScriptWindow(*main->m_creatingDoc, *main, hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, LONG_PTR(w));
        main->m_windows.push_back(w);
        // Tells OpenWindow which wrapper the new child got.
        main->m_creating = w;
        if (!w->create())
            return -1;
        break;
    }
    case WM_SIZE:
        if (window)
            window->onSize();
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // A nonzero lp means the message comes from a scroll bar control; only the child's own
        // scroll bars are handled here.
        if (window && !lp) {
            window->onScroll(message == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(wp));
            return 0;
        }
        break;
    case WM_MOUSEWHEEL:
        if (window) {
            window->onWheel(GET_WHEEL_DELTA_WPARAM(wp));
            return 0;
        }
        break;
    case WM_MDIACTIVATE:
        // lp is the window being activated. The order keeps each window once, with the most
        // recently activated last.
        if (main && window && HWND(lp) == hwnd) {
            auto& order = main->m_activation;
            order.erase(std::remove(order.begin(), order.end(), window), order.end());
            order.push_back(window);
        }
        // A command of id 0 is posted, so the menus are refreshed after the activation has
        // finished.
        if (main)
            PostMessageW(main->m_hwnd, WM_COMMAND, 0, 0); // menus follow once the activation is done
        break;
    case WM_SETFOCUS:
        // Focus given to the child moves on to its command list once the form exists.
        if (window && window->form())
            SetFocus(window->list());
        return 0;
    case WM_CLOSE:
        // Closing the last window of a document asks the app to close the document, and a refusal
        // keeps the window. A window closed by its document skips the question.
        if (window && main && !window->closingByDocument() && !main->allowChildClose(window))
            return 0;
        if (window)
            window->detach();
        // WM_MDIDESTROY goes to the MDI client, so the client updates its window list and
        // activation.
        SendMessageW(GetParent(hwnd), WM_MDIDESTROY, WPARAM(hwnd), 0);
        return 0;
    case WM_NCDESTROY:
        if (window) {
            // The pointer is cleared before cleanup, and childDestroyed drops the window from both
            // lists before it is deleted.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            if (main)
                main->childDestroyed(window);
            delete window;
        }
        break;
    default:
        break;
    }
    return DefMDIChildProcW(hwnd, message, wp, lp);
}

// --- Commands
// ----------------------------------------------------------------------------------------------------

void MainWindow::refreshCommands() {
    // Does nothing before the frame exists or after the window is gone.
    if (!m_frame || !m_hwnd)
        return;
    updateMenus();
    // Both menus are updated, since either may be the one attached next.
    for (HMENU menu : {m_frameMenu, m_scriptMenu}) {
        for (int32_t id :
             {cmd::kAttach, cmd::kQuery, cmd::kRun, cmd::kSingleStep, cmd::kStop, cmd::kBreakpoint,
              cmd::kDmdFormat, cmd::kClose, cmd::kSave, cmd::kSaveAs, cmd::kNewWindow, cmd::kCascade,
              cmd::kTileHorizontally, cmd::kTileVertically, cmd::kArrangeIcons}) {
            // The frame decides enabled and checked for each listed id, on each refresh.
            const CommandState s = m_frame->GetCommandState(id);
            EnableMenuItem(menu, UINT(id), MF_BYCOMMAND | (s.enabled ? MF_ENABLED : MF_GRAYED));
            CheckMenuItem(menu, UINT(id), MF_BYCOMMAND | (s.checked ? MF_CHECKED : MF_UNCHECKED));
        }
        // The view toggles are checked from the bars' visibility, not from the frame.
        CheckMenuItem(menu, cmd::kToolbar,
                      MF_BYCOMMAND | (IsWindowVisible(m_toolbar) ? MF_CHECKED : MF_UNCHECKED));
        CheckMenuItem(menu, cmd::kStatusBar,
                      MF_BYCOMMAND | (IsWindowVisible(m_status) ? MF_CHECKED : MF_UNCHECKED));
    }
    for (int32_t id : {cmd::kSave, cmd::kRun, cmd::kSingleStep, cmd::kStop})
        SendMessageW(m_toolbar, TB_ENABLEBUTTON, WPARAM(id), m_frame->GetCommandState(id).enabled);
    // Save's button is then set again from whether there is an active document, after the loop
    // above.
    SendMessageW(m_toolbar, TB_ENABLEBUTTON, WPARAM(cmd::kSave), ActiveDocument() != nullptr);
    updateRecentMenu();
    updateTitles();
}

void MainWindow::updateMenus() {
    // The script menu while a script window is active, the frame's own otherwise.
    HMENU want = activeScriptWindow() ? m_scriptMenu : m_frameMenu;
    // WM_MDISETMENU runs only when the menu changes. It also tells the client which submenu gets
    // the window list; null for the frame menu leaves that submenu as it was. DrawMenuBar shows
    // the swap.
    if (GetMenu(m_hwnd) != want) {
        SendMessageW(m_mdi, WM_MDISETMENU, WPARAM(want),
                     LPARAM(want == m_scriptMenu ? GetSubMenu(m_scriptMenu, kWindowMenuIndex) : nullptr));
        DrawMenuBar(m_hwnd);
    }
}

void MainWindow::updateRecentMenu() {
    const auto& recent = m_app->RecentFiles();
    for (HMENU menu : {m_frameMenu, m_scriptMenu}) {
        HMENU file = GetSubMenu(menu, 0);
        // Old entries are removed by id, including the grayed placeholder, so the list is rebuilt
        // from nothing each time.
        for (size_t i = 0; i < COzm3BasicApp::kRecentCount; ++i)
            DeleteMenu(file, UINT(cmd::kRecentFirst + int(i)), MF_BYCOMMAND);
        // The entries stand after the first separator that follows Save as / Open.
        int at = 0;
        const int count = GetMenuItemCount(file);
        // With a separator at position 3, entries start at 4; with none, at stays 0 and they go to
        // the top.
        for (int i = 0; i < count; ++i)
            if (GetMenuState(file, UINT(i), MF_BYPOSITION) & MF_SEPARATOR) {
                at = i + 1;
                break;
            }
        if (recent.empty()) {
            // An empty list shows one grayed item under the first recent id.
            InsertMenuW(file, UINT(at), MF_BYPOSITION | MF_STRING | MF_GRAYED, UINT(cmd::kRecentFirst),
                        L"Recent File");
            continue;
        }
        // Entries are numbered from 1 in RecentMenuText.
        for (size_t i = 0; i < recent.size(); ++i)
            InsertMenuW(file, UINT(at + int(i)), MF_BYPOSITION | MF_STRING, UINT(cmd::kRecentFirst + int(i)),
                        Wide(RecentMenuText(int32_t(i) + 1, recent[i])).c_str());
    }
}

void MainWindow::onCommand(int32_t id) {
    // Both are read before the switch; commands that need a document or a view do nothing without
    // one.
    COzm3BasicDoc* doc = ActiveDocument();
    ScriptWindow* view = activeScriptWindow();
    switch (id) {
    case 0:
        // Posted by ChildProc and childDestroyed so that the refresh below runs.
        break; // a refresh only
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
        // Posted, so quitting goes through WM_CLOSE and OnAppExit like the close box.
        PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
        break;
    case cmd::kDmdFormat:
        if (doc)
            m_app->OnScriptDmdFormat(*doc);
        break;
    case cmd::kToolbar:
        ShowWindow(m_toolbar, IsWindowVisible(m_toolbar) ? SW_HIDE : SW_SHOW);
        // Relayouts the client area without the hidden bar or with the shown one.
        SendMessageW(m_hwnd, WM_SIZE, 0, 0);
        break;
    case cmd::kStatusBar:
        ShowWindow(m_status, IsWindowVisible(m_status) ? SW_HIDE : SW_SHOW);
        SendMessageW(m_hwnd, WM_SIZE, 0, 0);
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
        SendMessageW(m_mdi, WM_MDICASCADE, 0, 0);
        break;
    case cmd::kTileHorizontally:
        SendMessageW(m_mdi, WM_MDITILE, MDITILE_HORIZONTAL, 0);
        break;
    case cmd::kTileVertically:
        SendMessageW(m_mdi, WM_MDITILE, MDITILE_VERTICAL, 0);
        break;
    case cmd::kArrangeIcons:
        SendMessageW(m_mdi, WM_MDIICONARRANGE, 0, 0);
        break;
    case cmd::kHelpTopics:
        m_frame->OnHelpTopics();
        break;
    case cmd::kHelpSearch:
        m_frame->OnHelpSearch();
        break;
    case cmd::kAbout:
        ShowAbout(MakeAboutLines(ProgramVersionRecord()));
        break;
    case ID_HELP_F1:
        helpFromFocus();
        break;
    case ID_NEXT_WINDOW:
        SendMessageW(m_mdi, WM_MDINEXT, 0, FALSE);
        break;
    case ID_PREVIOUS_WINDOW:
        SendMessageW(m_mdi, WM_MDINEXT, 0, TRUE);
        break;
    case ID_CLOSE_WINDOW:
        if (view)
            SendMessageW(view->child(), WM_CLOSE, 0, 0);
        break;
    case COzm3BasicView::kInsert:
    case COzm3BasicView::kReplace:
    case COzm3BasicView::kUp:
    case COzm3BasicView::kDown:
    case COzm3BasicView::kImportPicture:
        // Forwarded as a BN_CLICKED from the form's own control, so the menu, the accelerator and
        // a click reach the same form handler.
        if (view)
            SendMessageW(view->form(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         LPARAM(GetDlgItem(view->form(), id)));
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
    // Every command ends with a refresh of menus, tool bar and titles.
    refreshCommands();
}

// --- Window host
// ---------------------------------------------------------------------------------------------------

std::vector<ScriptWindow*> MainWindow::scriptWindows() const {
    // Returns a copy, so callers can close windows while looping, since childDestroyed erases from
    // m_windows.
    return m_windows;
}

ScriptWindow* MainWindow::activeScriptWindow() const {
    if (!m_mdi)
        return nullptr;
    // The active child is matched against the wrappers; the result is null when there is no child
    // or it is not one of ours.
    HWND active = HWND(SendMessageW(m_mdi, WM_MDIGETACTIVE, 0, 0));
    for (ScriptWindow* w : m_windows)
        if (w->child() == active)
            return w;
    return nullptr;
}

bool MainWindow::OpenWindow(COzm3BasicDoc& document) {
    if (!m_mdi)
        return false;
    // Set only for the duration of CreateMDIWindowW, during which ChildProc's WM_CREATE reads it.
    m_creatingDoc = &document;
    m_creating = nullptr;
    // The first size is the design size plus the child's frame.
    RECT frame{0, 0, ScriptWindow::kDesignWidth, ScriptWindow::kDesignHeight};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_MDICHILD);
    HWND child = CreateMDIWindowW(kChildClass, Wide(document.GetTitle()).c_str(), WS_CLIPCHILDREN,
                                  CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                  frame.bottom - frame.top, m_mdi, GetModuleHandleW(nullptr), 0);
    m_creatingDoc = nullptr;
    if (!child)
        return false;
    // The child takes the form's size.
    if (ScriptWindow* w = m_creating) {
        // The form's actual size then sets the child's final size.
        RECT form{};
        GetWindowRect(w->form(), &form);
        RECT outer{0, 0, form.right - form.left, form.bottom - form.top};
        // Without scroll bars: at this size the form fits, so the child shows none.
        AdjustWindowRectEx(&outer, DWORD(GetWindowLongW(child, GWL_STYLE)) & ~DWORD(WS_HSCROLL | WS_VSCROLL),
                           FALSE, DWORD(GetWindowLongW(child, GWL_EXSTYLE)));
        SetWindowPos(child, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                     SWP_NOMOVE | SWP_NOZORDER);
    }
    SendMessageW(m_mdi, WM_MDIACTIVATE, WPARAM(child), 0);
    updateTitles();
    refreshCommands();
    return true;
}

void MainWindow::CloseWindows(COzm3BasicDoc& document) {
    for (ScriptWindow* w : scriptWindows()) {
        if (&w->document() != &document)
            continue;
        // Marks the window so its WM_CLOSE does not ask again. m_closingNow is not destroyed here,
        // because it is the window whose own WM_CLOSE is closing the document and which ChildProc
        // destroys afterwards.
        w->setClosingByDocument();
        w->detach();
        if (w != m_closingNow)
            SendMessageW(m_mdi, WM_MDIDESTROY, WPARAM(w->child()), 0);
    }
    updateTitles();
}

void MainWindow::childDestroyed(ScriptWindow* window) {
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
    m_activation.erase(std::remove(m_activation.begin(), m_activation.end(), window), m_activation.end());
    // The refresh is posted, not run, so it happens after the destruction has finished.
    if (m_hwnd && !m_exiting)
        PostMessageW(m_hwnd, WM_COMMAND, 0, 0);
}

void MainWindow::Activate(COzm3BasicDoc& document) {
    // Activates the first window of that document only.
    for (ScriptWindow* w : m_windows)
        if (&w->document() == &document) {
            SendMessageW(m_mdi, WM_MDIACTIVATE, WPARAM(w->child()), 0);
            return;
        }
}

COzm3BasicDoc* MainWindow::ActiveDocument() const {
    ScriptWindow* w = activeScriptWindow();
    return w ? &w->document() : nullptr;
}

COzm3BasicView* MainWindow::ActiveView() const {
    ScriptWindow* w = activeScriptWindow();
    return w ? &w->view() : nullptr;
}

// Most recently activated first, each document once, then documents whose windows were never
// activated, in m_windows order. Activations A1, B1, A2 give [A, B].
std::vector<COzm3BasicDoc*> MainWindow::DocumentsInWindowOrder() const {
    std::vector<COzm3BasicDoc*> out;
    for (auto it = m_activation.rbegin(); it != m_activation.rend(); ++it) {
        COzm3BasicDoc* d = &(*it)->document();
        if (std::find(out.begin(), out.end(), d) == out.end())
            out.push_back(d);
    }
    for (ScriptWindow* w : m_windows)
        if (std::find(out.begin(), out.end(), &w->document()) == out.end())
            out.push_back(&w->document());
    return out;
}

std::string MainWindow::scriptPathOf(const COzm3BasicDoc& document) const {
    return m_app ? m_app->PathOf(document) : std::string();
}

// Windows of a document with several windows get numbers in m_windows order: two windows of "x"
// become "x:1" and "x:2". Texts are set only when they differ.
void MainWindow::updateTitles() {
    if (!m_hwnd)
        return;
    std::vector<std::pair<COzm3BasicDoc*, int>> count;
    auto counter = [&](COzm3BasicDoc* d) -> int& {
        for (auto& c : count)
            if (c.first == d)
                return c.second;
        count.emplace_back(d, 0);
        return count.back().second;
    };
    for (ScriptWindow* w : m_windows)
        ++counter(&w->document());
    std::vector<std::pair<COzm3BasicDoc*, int>> seen;
    auto seenOf = [&](COzm3BasicDoc* d) -> int& {
        for (auto& c : seen)
            if (c.first == d)
                return c.second;
        seen.emplace_back(d, 0);
        return seen.back().second;
    };
    std::wstring activeTitle;
    ScriptWindow* active = activeScriptWindow();
    for (ScriptWindow* w : m_windows) {
        COzm3BasicDoc* d = &w->document();
        std::string title = d->GetTitle();
        if (counter(d) > 1)
            title += ":" + std::to_string(++seenOf(d));
        const std::wstring wide = Wide(title);
        wchar_t current[512] = {};
        // Compares with at most 511 characters of the current text.
        GetWindowTextW(w->child(), current, 512);
        if (wide != current)
            SetWindowTextW(w->child(), wide.c_str());
        if (w == active)
            activeTitle = wide;
    }
    std::wstring caption = Wide(kFrameCaption);
    // The frame caption gains " - " and the active child's title; with no active script window it
    // is the bare caption.
    if (active)
        caption += L" - " + activeTitle;
    wchar_t current[512] = {};
    GetWindowTextW(m_hwnd, current, 512);
    if (caption != current)
        SetWindowTextW(m_hwnd, caption.c_str());
}

bool MainWindow::allowChildClose(ScriptWindow* window) {
    COzm3BasicDoc& doc = window->document();
    // With other windows still on the document, the window closes without a question.
    int windows = 0;
    for (ScriptWindow* w : m_windows)
        if (&w->document() == &doc)
            ++windows;
    if (windows > 1)
        return true;
    // Set during CloseDocument, so CloseWindows leaves this window to its own WM_CLOSE.
    m_closingNow = window;
    const bool ok = m_app->CloseDocument(doc);
    m_closingNow = nullptr;
    return ok;
}

// --- Messages
// ------------------------------------------------------------------------------------------------------

HWND MainWindow::modalOwner() const {
    // The active window of this thread when it is one of ours (a dialog over the frame), else the frame.
    HWND active = GetActiveWindow();
    // Without an active window, the frame owns the box.
    return active ? active : m_hwnd;
}

bool MainWindow::ShowMessage(const UserMessage& message) {
    // An empty text is replaced by the string of stringId.
    const std::string text =
        withoutCarriageReturns(message.text.empty() ? ShellString(message.stringId) : message.text);
    const std::string caption = message.caption.empty() ? std::string(kFrameCaption) : message.caption;
    UINT style =
        iconStyle(message.icon) | (message.buttons == MessageButtons::OkCancel ? MB_OKCANCEL : MB_OK);
    // A nonzero helpId adds a Help button to the box.
    if (message.helpId != 0)
        style |= MB_HELP;
    // True only when the answer is OK.
    return MessageBoxW(modalOwner(), Wide(text).c_str(), Wide(caption).c_str(), style) == IDOK;
}

Answer MainWindow::AskYesNoCancel(const std::string& text, const std::string& caption, MessageIcon icon) {
    switch (MessageBoxW(modalOwner(), Wide(text).c_str(), Wide(caption).c_str(),
                        MB_YESNOCANCEL | iconStyle(icon))) {
    case IDYES:
        return Answer::Yes;
    case IDNO:
        return Answer::No;
    // Anything but Yes or No, such as closing the box, counts as Cancel.
    default:
        return Answer::Cancel;
    }
}

void MainWindow::Beep() {
    MessageBeep(MB_OK);
}

// Only the first Begin and the last End change the cursor: Begin, Begin, End keeps it. An End with
// no Begin does nothing.
void MainWindow::BeginWaitCursor() {
    if (m_waitDepth++ == 0)
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));
}

void MainWindow::EndWaitCursor() {
    if (m_waitDepth > 0 && --m_waitDepth == 0)
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
}

void MainWindow::exitNow(int code) {
    if (m_options.exitNow) {
        m_options.exitNow(code);
        return;
    }
    // std::_Exit ends the process at once, running no destructors or atexit handlers.
    std::_Exit(code);
}

// --- Settings
// -----------------------------------------------------------------------------------------------------------

std::vector<std::string> MainWindow::readList(const std::string& key) const {
    // Reads values File1 up to FilekRecentCount from HKEY_CURRENT_USER under settingsKey\key. Only
    // non-empty REG_SZ values count, gaps are skipped, and a missing key gives an empty list.
    std::vector<std::string> out;
    HKEY hkey = nullptr;
    const std::wstring path = m_options.settingsKey + L"\\" + Wide(key);
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &hkey) != ERROR_SUCCESS)
        return out;
    for (size_t i = 1; i <= COzm3BasicApp::kRecentCount; ++i) {
        wchar_t value[1024] = {};
        // One wide character less than the buffer, so the value always ends with one of the
        // buffer's zeros.
        DWORD size = sizeof(value) - sizeof(wchar_t);
        DWORD type = 0;
        const std::wstring name = L"File" + std::to_wstring(i);
        if (RegQueryValueExW(hkey, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && value[0])
            out.push_back(Narrow(value));
    }
    RegCloseKey(hkey);
    return out;
}

void MainWindow::writeList(const std::string& key, const std::vector<std::string>& values) {
    const std::wstring path = m_options.settingsKey + L"\\" + Wide(key);
    // Deleting the key first removes entries beyond the new list before it is rewritten.
    RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
    HKEY hkey = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &hkey, nullptr) !=
        ERROR_SUCCESS)
        return;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::wstring name = L"File" + std::to_wstring(i + 1);
        const std::wstring value = Wide(values[i]);
        // The stored size counts the terminator: "ab" takes 6 bytes.
        RegSetValueExW(hkey, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD((value.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(hkey);
    // The recent menus are rebuilt afterwards, to match what was just written.
    updateRecentMenu();
}

// --- Runner
// -------------------------------------------------------------------------------------------------------------

void MainWindow::onRunnerState() {
    // Handles the notice that Sink::post sent; the options hook runs after the frame and the menus
    // have caught up.
    m_frame->OnRunnerState();
    refreshCommands();
    if (m_options.runnerNoticeHandled)
        m_options.runnerNoticeHandled();
}

// Runs on each tick of the timer the sink started.
void MainWindow::onTick() {
    m_frame->OnRunnerTimer();
    refreshCommands();
}

// --- Help
// -------------------------------------------------------------------------------------------------------------

void MainWindow::requestWindowHelp(int32_t controlId, const std::vector<int32_t>& topics) {
    m_frame->OnHelpRequest(HelpRequest{false, controlId, topics});
}

// Collects positive topics from the focused window up through its parents, nearest first, and
// makes sure the frame's topic ends the list. A focus inside a window of topic 158 gives [158,
// kHelpId]; no focus gives [kHelpId] with control id 0.
void MainWindow::helpFromFocus() {
    HWND focus = GetFocus();
    std::vector<int32_t> topics;
    for (HWND w = focus; w; w = GetParent(w)) {
        const auto topic = int32_t(intptr_t(GetPropW(w, kHelpTopicProp)));
        if (topic > 0)
            topics.push_back(topic);
    }
    if (topics.empty() || topics.back() != CMainFrame::kHelpId)
        topics.push_back(CMainFrame::kHelpId);
    requestWindowHelp(focus ? GetDlgCtrlID(focus) : 0, topics);
}

} // namespace ozm::win32
