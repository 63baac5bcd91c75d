// OzmBasic.exe's windows driven in-process: the real frame, script windows, pages and dialogs over fake
// basic libraries and the real basic library on a simulated bus. Modal windows are answered from a CBT hook
// as they become active; waits pump the program's own messages until what the test waits for has happened
// (the runner's notices handled, the queue drained). Each window and dialog is written as a PNG.
#include "win32/resource.h"
#include "win32/win32_shell.h"

#include "core/bitmap_file.h"
#include "core/ozmx.h"
#include "core/script_document.h"
#include "loaded_libraries.h"
#include "mux_fixture.h"
#include "test_support.h"

#include <ozm/platform/error_text.h>
#include <ozm/platform/registry.h>
#include <ozm/sim/basic_design.h>

#include <commctrl.h>
#include <commdlg.h>
#include <objidl.h>
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
} // namespace Gdiplus
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

using namespace ozm::gui;
using ozm::win32::MainWindow;
using ozm::win32::Narrow;
using ozm::win32::ScriptWindow;
using ozm::win32::Wide;

namespace {

// Paths of the build (Unix paths under Wine) as Windows paths: Wine's drive Z: is the root.
std::string hostPath(const std::string& path) {
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

std::wstring className(HWND h) {
    wchar_t name[64] = {};
    GetClassNameW(h, name, 64);
    return name;
}

std::string windowText(HWND h) {
    wchar_t text[1024] = {};
    GetWindowTextW(h, text, 1024);
    return Narrow(text);
}

// The texts of a window's static controls, joined (a message box's text).
std::string staticTexts(HWND h) {
    std::string out;
    for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (lstrcmpiW(className(c).c_str(), L"Static") == 0 && !windowText(c).empty())
            out += (out.empty() ? "" : "\n") + windowText(c);
    return out;
}

// "error N: the system's text".
std::string win32Error(DWORD code) {
    std::string text;
    if (!ozm::platform::systemErrorTextA(code, text))
        text = "no text";
    return "error " + std::to_string(code) + ": " + text;
}

bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Ctrl held, as the thread's keyboard state shows it, while the object lives.
class CtrlHeld {
public:
    CtrlHeld() {
        GetKeyboardState(m_saved);
        BYTE held[256];
        std::copy(std::begin(m_saved), std::end(m_saved), held);
        held[VK_CONTROL] = held[VK_LCONTROL] = 0x80;
        SetKeyboardState(held);
    }
    ~CtrlHeld() { SetKeyboardState(m_saved); }

private:
    BYTE m_saved[256] = {};
};

int templateOf(HWND h) {
    return int(intptr_t(GetPropW(h, L"OzmHelpTopic")));
}

// PNG screenshots of windows (PrintWindow into a DIB, encoded by GDI+).
class Screenshots {
public:
    Screenshots() {
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&m_token, &input, nullptr);
        m_folder = std::filesystem::path(hostPath(OZM_SCREENSHOT_DIR));
        std::filesystem::create_directories(m_folder);
    }
    ~Screenshots() { Gdiplus::GdiplusShutdown(m_token); }

    // Every window the test shows is written; one that cannot be is a failure of the case.
    void take(HWND window, const std::string& name) {
        EXPECT_TRUE(write(window, name))
            << "the screenshot " << name << " was not written into " << m_folder.string();
    }

private:
    bool write(HWND window, const std::string& name) {
        RECT r{};
        GetWindowRect(window, &r);
        const int w = r.right - r.left, h = r.bottom - r.top;
        if (w <= 0 || h <= 0)
            return false;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HDC screen = GetDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HDC dc = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        HGDIOBJ old = SelectObject(dc, bitmap);
        // The messages queued so far are handled first (a dialog that has just become active is shown and
        // painted then), as its own modal loop would.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
        // Wine's PrintWindow paints only the window's own background (children are not printed): there the
        // window's composed pixels are copied from its window DC instead.
        bool printed = false;
        if (underWine()) {
            HDC source = GetWindowDC(window);
            printed = BitBlt(dc, 0, 0, w, h, source, 0, 0, SRCCOPY) != FALSE;
            ReleaseDC(window, source);

        } else {
            printed = PrintWindow(window, dc, PW_RENDERFULLCONTENT) != FALSE;
        }
        SelectObject(dc, old);
        DeleteDC(dc);
        bool saved = false;
        if (printed) {
            // The PNG encoder's class id.
            const CLSID png = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
            Gdiplus::Bitmap image(bitmap, nullptr);
            const std::wstring file = (m_folder / ("win32_" + name + ".png")).wstring();
            saved = image.Save(file.c_str(), &png, nullptr) == Gdiplus::Ok;
        }
        DeleteObject(bitmap);
        return saved;
    }

    ULONG_PTR m_token = 0;
    std::filesystem::path m_folder;
};

// Answers modal windows as they become active. A modal window nobody waits for fails the test and is
// cancelled, so the test goes on instead of hanging.
class ModalDriver {
public:
    using Match = std::function<bool(HWND)>;
    using Action = std::function<void(HWND)>;

    ModalDriver() {
        s_self = this;
        m_sink =
            CreateWindowExW(0, L"Static", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(m_sink, GWLP_WNDPROC, LONG_PTR(SinkProc));
        m_hook = SetWindowsHookExW(WH_CBT, CbtProc, nullptr, GetCurrentThreadId());
    }
    ~ModalDriver() {
        UnhookWindowsHookEx(m_hook);
        DestroyWindow(m_sink);
        s_self = nullptr;
    }
    HWND sink() const { return m_sink; }
    size_t pending() const { return m_handlers.size(); }

    void on(Match match, Action action) { m_handlers.push_back({std::move(match), std::move(action)}); }
    // A dialog of the program's resources by template id.
    void onDialog(int templateId, Action action) {
        on([templateId](HWND h) { return templateOf(h) == templateId; }, std::move(action));
    }
    // A message box: its text is kept, the button given is pressed.
    void answerBox(int button, std::string* text = nullptr) {
        on([](HWND h) { return lstrcmpW(className(h).c_str(), L"#32770") == 0 && templateOf(h) == 0; },
           [button, text](HWND h) {
               if (text)
                   *text = staticTexts(h);
               PostMessageW(h, WM_COMMAND, WPARAM(button), 0);
           });
    }

private:
    static LRESULT CALLBACK CbtProc(int code, WPARAM wp, LPARAM lp) {
        if (code == HCBT_ACTIVATE && s_self)
            PostMessageW(s_self->m_sink, WM_APP, wp, 0);
        return CallNextHookEx(nullptr, code, wp, lp);
    }
    static LRESULT CALLBACK SinkProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
        if (message == WM_APP && s_self) {
            s_self->activated(HWND(wp));
            return 0;
        }
        return DefWindowProcW(hwnd, message, wp, lp);
    }

    void activated(HWND h) {
        if (!IsWindow(h) || lstrcmpW(className(h).c_str(), L"#32770") != 0 || m_seen == h)
            return;
        if (!m_handlers.empty() && m_handlers.front().first(h)) {
            m_seen = h;
            Action action = std::move(m_handlers.front().second);
            m_handlers.pop_front();
            action(h);
            return;
        }
        if (GetWindowLongW(h, GWL_STYLE) & WS_CHILD)
            return;
        ADD_FAILURE() << "a modal window nobody expected: " << windowText(h) << " / " << staticTexts(h);
        PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
    }

    static inline ModalDriver* s_self = nullptr;
    HWND m_sink = nullptr;
    HHOOK m_hook = nullptr;
    HWND m_seen = nullptr;
    std::deque<std::pair<Match, Action>> m_handlers;
};

class Win32FlowTest : public gui_test::MuxFixture {
protected:
    gui_test::TempDir dir;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ModalDriver> modals;
    Screenshots shots;
    std::optional<std::string> nextOpen, nextSave, nextPicture;
    std::vector<std::wstring> pagesOpened;
    std::vector<int> exits;
    int noticesHandled = 0;

    void SetUp() override {
        MuxFixture::SetUp();
        makeWindow(Wide(hostPath(OZM_GUI_HELP_DIR)));
    }
    // realImport: the picture import dialog itself instead of the test's answer.
    void makeWindow(const std::wstring& helpFolder, bool realImport = false) {
        modals.reset();
        modals = std::make_unique<ModalDriver>();
        MainWindow::Options options;
        options.ozmx = ozmx;
        options.helpFolder = helpFolder;
        options.openPage = [this](const std::wstring& page) {
            pagesOpened.push_back(page);
            return true;
        };
        options.settingsKey = L"Software\\Tarmic\\OZM basic tests";
        options.chooseOpen = [this] { return std::exchange(nextOpen, std::nullopt); };
        options.chooseSaveAs = [this](const std::string&) { return std::exchange(nextSave, std::nullopt); };
        if (!realImport)
            options.choosePicture = [this](const auto&, const std::string&) {
                return std::exchange(nextPicture, std::nullopt);
            };
        options.exitNow = [this](int code) { exits.push_back(code); };
        options.runnerNoticeHandled = [this] { ++noticesHandled; };
        window = std::make_unique<MainWindow>(options);
        const bool created = window->create(SW_SHOWNORMAL);
        const DWORD error = GetLastError();
        ASSERT_TRUE(created) << "the frame window was not created: " << win32Error(error)
                             << (underWine() ? " (WINEDEBUG=err+all shows Wine's reason)" : "");
    }
    void TearDown() override {
        if (window) {
            window->frame().Runner().Stop();
            for (COzm3BasicDoc* d : window->app().Documents())
                d->SetModifiedFlag(false);
            window.reset();
        }
        drain();
        EXPECT_EQ(modals->pending(), 0u) << "a modal window the test waited for never came";
        modals.reset();
        MuxFixture::TearDown();
    }

    // Handles every message that is there now.
    void drain() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            dispatch(msg);
    }
    void dispatch(MSG& msg) {
        if (!window || !window->translate(msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Handles the program's messages as they come until `done` holds; false when a minute passes first.
    bool pumpUntil(const std::function<bool()>& done) {
        drain();
        if (done())
            return true;
        constexpr UINT_PTR kGuard = 0x6F7A;
        bool expired = false;
        SetTimer(modals->sink(), kGuard, 60000, nullptr);
        MSG msg;
        while (!done()) {
            if (GetMessageW(&msg, nullptr, 0, 0) <= 0)
                break;
            if (msg.message == WM_TIMER && msg.hwnd == modals->sink() && msg.wParam == kGuard) {
                expired = true;
                break;
            }
            dispatch(msg);
        }
        KillTimer(modals->sink(), kGuard);
        return !expired && done();
    }

    ScriptWindow* view() const { return window->activeScriptWindow(); }
    HWND page(int i) const { return view()->page(i); }
    HWND button(int id) const { return GetDlgItem(view()->form(), id); }
    void click(HWND h) {
        SendMessageW(h, BM_CLICK, 0, 0);
        drain();
    }
    void command(int id) {
        window->onCommand(id);
        drain();
    }
    // A key through the frame's accelerators, as if pressed in the command list.
    void key(UINT vk) { keyTo(view()->list(), vk); }
    // A key pressed in `target`, through the program's translation.
    void keyTo(HWND target, UINT vk) {
        PostMessageW(target, WM_KEYDOWN, vk, 1);
        PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
        drain();
    }
    // A left click on a row of the list, with `keys` (MK_CONTROL, MK_SHIFT) held.
    void clickRowWith(int row, WPARAM keys) {
        RECT r{};
        ListView_GetItemRect(view()->list(), row, &r, LVIR_LABEL);
        const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        PostMessageW(view()->list(), WM_LBUTTONDOWN, MK_LBUTTON | keys, at);
        PostMessageW(view()->list(), WM_LBUTTONUP, keys, at);
        drain();
    }
    int focusedRow() const { return ListView_GetNextItem(view()->list(), -1, LVNI_FOCUSED); }
    // `count` Clear commands in the active script.
    void addRows(int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(view()->document().InsertCommand(std::make_unique<CD3kClear>(0, 0), -1, nullptr));
        drain();
    }
    // A window's rectangle in the script child's client coordinates.
    RECT inChild(HWND h) const {
        RECT r{};
        GetWindowRect(h, &r);
        MapWindowPoints(nullptr, view()->child(), reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    bool inView(HWND h) const {
        RECT client{};
        GetClientRect(view()->child(), &client);
        const RECT r = inChild(h);
        return r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom;
    }
    // Sizes the script child to a client area of width x height without scroll bars.
    void sizeChild(int width, int height) {
        HWND child = view()->child();
        RECT outer{0, 0, width, height};
        AdjustWindowRectEx(&outer, DWORD(GetWindowLongW(child, GWL_STYLE)) & ~DWORD(WS_HSCROLL | WS_VSCROLL),
                           FALSE, DWORD(GetWindowLongW(child, GWL_EXSTYLE)));
        SetWindowPos(child, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                     SWP_NOMOVE | SWP_NOZORDER);
        drain();
    }
    bool bars(DWORD which) const { return (GetWindowLongW(view()->child(), GWL_STYLE) & which) == which; }
    void typeInto(HWND root, int id, const std::string& text) {
        HWND edit = GetDlgItem(root, id);
        SetFocus(edit);
        SetWindowTextW(edit, Wide(text).c_str());
        SetFocus(view()->list()); // leaving the field applies its rules
        drain();
    }
    void showPage(int i) {
        HWND tab = GetDlgItem(view()->form(), COzm3BasicView::kTab);
        TabCtrl_SetCurSel(tab, i);
        NMHDR note{tab, UINT_PTR(COzm3BasicView::kTab), UINT(TCN_SELCHANGE)};
        SendMessageW(view()->form(), WM_NOTIFY, WPARAM(note.idFrom), LPARAM(&note));
        drain();
    }
    void chooseEntry(HWND root, int id, int index) {
        HWND combo = GetDlgItem(root, id);
        SendMessageW(combo, CB_SETCURSEL, WPARAM(index), 0);
        SendMessageW(root, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), LPARAM(combo));
        drain();
    }
    void clickRow(int row) {
        ListView_SetItemState(view()->list(), -1, 0, LVIS_SELECTED);
        ListView_SetItemState(view()->list(), row, LVIS_SELECTED | LVIS_FOCUSED,
                              LVIS_SELECTED | LVIS_FOCUSED);
        drain();
    }
    // A double click on a row: its command's page shows it.
    void doubleClickRow(int row) {
        clickRow(row);
        NMITEMACTIVATE note{};
        note.hdr = {view()->list(), UINT_PTR(COzm3BasicView::kList), UINT(NM_DBLCLK)};
        note.iItem = row;
        SendMessageW(view()->form(), WM_NOTIFY, WPARAM(note.hdr.idFrom), LPARAM(&note));
        drain();
    }
    std::string rowText(int row, int column) const {
        wchar_t text[256] = {};
        ListView_GetItemText(view()->list(), row, column, text, 256);
        return Narrow(text);
    }
    std::vector<int> images() const {
        std::vector<int> out;
        for (int i = 0; i < view()->rowCount(); ++i)
            out.push_back(view()->stateImage(i));
        return out;
    }
    std::vector<int> indents() const {
        std::vector<int> out;
        for (int i = 0; i < view()->rowCount(); ++i)
            out.push_back(view()->indent(i));
        return out;
    }
    bool menuEnabled(int id) const {
        return !(GetMenuState(GetMenu(window->hwnd()), UINT(id), MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
    }
    bool menuChecked(int id) const {
        return (GetMenuState(GetMenu(window->hwnd()), UINT(id), MF_BYCOMMAND) & MF_CHECKED) != 0;
    }

    // A picture: black, its left half white.
    std::string picture(const char* name, int w, int h) {
        std::vector<uint8_t> out = {'B', 'M'};
        auto put32 = [&](uint32_t v) {
            out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        };
        const uint32_t stride = uint32_t((w * 3 + 3) & ~3);
        put32(54 + stride * uint32_t(h));
        put32(0);
        put32(54);
        put32(40);
        put32(uint32_t(w));
        put32(uint32_t(h));
        out.insert(out.end(), {1, 0, 24, 0});
        for (int i = 0; i < 6; ++i)
            put32(0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                out.insert(out.end(), 3, x < w / 2 ? 255 : 0);
            out.insert(out.end(), stride - uint32_t(w * 3), 0);
        }
        const std::string path = dir.file(name);
        gui_test::writeFile(path, out);
        return path;
    }

    // Ctrl+N's dialog 158 with the 1080p type.
    void newScript1080p() {
        modals->onDialog(158, [this](HWND d) {
            shots.take(d, "dmd_format_158");
            HwndSelect(d, 1013, 2);
            PostMessageW(d, WM_COMMAND, IDOK, 0);
        });
        command(cmd::kNew);
    }
    static void HwndSelect(HWND d, int id, int index) {
        SendDlgItemMessageW(d, id, CB_SETCURSEL, WPARAM(index), 0);
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), LPARAM(GetDlgItem(d, id)));
    }

    // Reset 16, Load 0-1079 p0, Clear 3-5, Loop 2 { Reset 2 block 1 }, Sleep 10: a command from each page.
    void buildScript(const std::string& p0) {
        nextPicture = p0;
        click(button(COzm3BasicView::kImportPicture));
        ASSERT_EQ(SendDlgItemMessageW(page(0), 1035, CB_GETCOUNT, 0, 0), 1);

        showPage(2);
        click(GetDlgItem(page(2), 1008));
        click(button(COzm3BasicView::kInsert)); // Reset 16
        showPage(0);
        chooseEntry(page(0), 1035, 0);
        typeInto(page(0), 1021, "0");
        typeInto(page(0), 1022, "1079");
        click(button(COzm3BasicView::kInsert)); // Load p0
        showPage(1);
        typeInto(page(1), 1049, "3");
        typeInto(page(1), 1050, "5");
        click(button(COzm3BasicView::kInsert)); // Clear 3-5
        showPage(3);
        click(GetDlgItem(page(3), 1042));
        typeInto(page(3), 1043, "2");
        click(button(COzm3BasicView::kInsert)); // Loop 2 {}
        clickRow(4);
        showPage(2);
        click(GetDlgItem(page(2), 1006));
        chooseEntry(page(2), 1013, 1);
        click(button(COzm3BasicView::kInsert)); // Reset 2 inside the loop
        clickRow(int(view()->rowCount()) - 1);
        ListView_SetItemState(view()->list(), -1, 0, LVIS_SELECTED);
        drain();
        showPage(3);
        click(GetDlgItem(page(3), 1045));
        typeInto(page(3), 1036, "10");
        click(button(COzm3BasicView::kInsert)); // Sleep 10
    }

    bool waitRunEnded(int noticesBefore) {
        return pumpUntil([this, noticesBefore] {
            auto& r = window->frame().Runner();
            return r.RunState() == RUN_STATE_IDLE && r.RunResult() != 0 && noticesHandled > noticesBefore &&
                   !(view() && view()->document().IsRunning());
        });
    }
};

} // namespace

TEST_F(Win32FlowTest, BuildEditSaveAndReopenByteIdentically) {
    ASSERT_TRUE(window->start({}));
    drain();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(windowText(window->hwnd()), "OZM basic - Untitled1 - XGA");
    newScript1080p();
    ASSERT_TRUE(pumpUntil([this] { return windowText(window->hwnd()) == "OZM basic - Untitled2 - 1080p"; }));
    buildScript(picture("p0.bmp", 64, 36));
    ASSERT_EQ(view()->rowCount(), 7);
    EXPECT_EQ(rowText(3, 0), "Loop");
    EXPECT_EQ(indents(), (std::vector<int>{0, 0, 0, 0, 1, 0, 0}));
    shots.take(window->hwnd(), "frame_script");
    for (int i = 0; i < 4; ++i) {
        showPage(i);
        shots.take(view()->child(), "script_page_" + std::to_string(i));
    }

    // One command on each page changed: select its row (its page shows it), edit, Replace.
    const struct {
        int row, page, field;
        const char* value;
        const char* expect;
    } edits[] = {
        {1, 0, 1022, "539", "539"},
        {2, 1, 1050, "7", "7"},
        {6, 3, 1036, "20", "20"},
    };
    for (const auto& e : edits) {
        doubleClickRow(e.row);
        EXPECT_EQ(TabCtrl_GetCurSel(GetDlgItem(view()->form(), COzm3BasicView::kTab)), e.page) << e.row;
        typeInto(page(e.page), e.field, e.value);
        click(button(COzm3BasicView::kReplace));
        EXPECT_NE(rowText(e.row, 1).find(e.expect), std::string::npos) << e.row << ": " << rowText(e.row, 1);
    }
    doubleClickRow(0);
    EXPECT_EQ(TabCtrl_GetCurSel(GetDlgItem(view()->form(), COzm3BasicView::kTab)), 2);
    const std::string reset16 = rowText(0, 1);
    click(GetDlgItem(page(2), 1005));
    click(button(COzm3BasicView::kReplace));
    EXPECT_NE(rowText(0, 1), reset16);
    // Up and back Down keep the loop's indents.
    clickRow(4);
    click(button(COzm3BasicView::kUp));
    EXPECT_EQ(rowText(3, 0), "Reset");
    click(button(COzm3BasicView::kDown));
    EXPECT_EQ(indents(), (std::vector<int>{0, 0, 0, 0, 1, 0, 0}));

    // Save as, close, open again and save once more: the same bytes.
    const std::string first = dir.file("flow.vas");
    nextSave = first;
    command(cmd::kSaveAs);
    ASSERT_TRUE(std::filesystem::exists(first));
    EXPECT_EQ(gui_test::readFile(first), view()->document().Serialize(first));
    EXPECT_EQ(windowText(window->hwnd()), "OZM basic - flow.vas - 1080p");
    command(cmd::kClose);
    ASSERT_TRUE(pumpUntil([this] { return window->scriptWindows().size() == 1; }));
    nextOpen = first;
    command(cmd::kOpen);
    ASSERT_EQ(view()->rowCount(), 7);
    EXPECT_EQ(rowText(2, 0), "Clear");
    const std::string second = dir.file("again.vas");
    nextSave = second;
    command(cmd::kSaveAs);
    EXPECT_EQ(gui_test::readFile(second), gui_test::readFile(first));
}

TEST_F(Win32FlowTest, UnsavedChangesPromptCancelKeepsNoCloses) {
    ASSERT_TRUE(window->start({}));
    drain();
    showPage(1);
    click(button(COzm3BasicView::kInsert));
    ASSERT_TRUE(view()->document().IsModified());
    std::string text;
    modals->on([](HWND h) { return templateOf(h) == 0 && lstrcmpW(className(h).c_str(), L"#32770") == 0; },
               [this, &text](HWND h) {
                   shots.take(h, "save_prompt");
                   text = staticTexts(h);
                   PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
               });
    command(cmd::kClose);
    EXPECT_EQ(text, "Save changes to Untitled1?");
    EXPECT_EQ(window->scriptWindows().size(), 1u);
    modals->answerBox(IDNO);
    command(cmd::kClose);
    ASSERT_TRUE(pumpUntil([this] { return window->scriptWindows().empty(); }));
    EXPECT_EQ(windowText(window->hwnd()), "OZM basic");
    shots.take(window->hwnd(), "frame_empty");
}

TEST_F(Win32FlowTest, FileMenuWithoutAScriptHasCloseSaveAndSaveAsDisabled) {
    ASSERT_TRUE(window->start({}));
    drain();
    command(cmd::kClose);
    ASSERT_TRUE(pumpUntil([this] { return window->scriptWindows().empty(); }));
    HMENU file = GetSubMenu(GetMenu(window->hwnd()), 0);
    ASSERT_NE(file, nullptr);
    // Opening the menu brings its items up to date, as it does for the user.
    SendMessageW(window->hwnd(), WM_INITMENUPOPUP, WPARAM(file), 0);
    const struct {
        const char* text;
        int id;
        bool enabled;
    } items[] = {
        {"&New...\tCtrl+N", cmd::kNew, true}, {"&Open...\tCtrl+O", cmd::kOpen, true},
        {"&Close", cmd::kClose, false},       {"&Save\tCtrl+S", cmd::kSave, false},
        {"Save &as...", cmd::kSaveAs, false},
    };
    for (UINT i = 0; i < std::size(items); ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(file, i, text, 64, MF_BYPOSITION);
        EXPECT_EQ(Narrow(text), items[i].text) << i;
        EXPECT_EQ(int(GetMenuItemID(file, int(i))), items[i].id) << items[i].text;
        EXPECT_EQ(menuEnabled(items[i].id), items[i].enabled) << items[i].text;
    }
    EXPECT_TRUE(GetMenuState(file, UINT(std::size(items)), MF_BYPOSITION) & MF_SEPARATOR);
    shots.take(window->hwnd(), "frame_without_script");
}

// The program's string table as the system loads it: the frame's name, and the document template with no
// window title, documents named from "Untitled" and no registered file type.
TEST(Win32Resources, StringTableHoldsTheShellStrings) {
    for (const int32_t id : {sid::kAppName, sid::kDocTemplate}) {
        wchar_t text[256] = {};
        const int length = LoadStringW(GetModuleHandleW(nullptr), UINT(id), text, 256);
        ASSERT_GT(length, 0) << id;
        EXPECT_EQ(Narrow(std::wstring(text, size_t(length))), ShellString(id)) << id;
    }
    EXPECT_EQ(ShellString(sid::kDocTemplate),
              "\nUntitled\nTarmic OZM Script\nTarmic OZM Scripts (*.vas)\n.vas\n\n");
}

namespace {

// The strings of this program's own VERSIONINFO (the program's resources are linked into the test) as the
// system reads them: the table of the first translation, and the fixed file version.
struct SystemVersionInfo {
    std::string internalName, companyName, legalCopyright, comments, fixedFileVersion;
};
SystemVersionInfo systemVersionInfo() {
    SystemVersionInfo out;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD handle = 0;
    std::vector<uint8_t> block(GetFileVersionInfoSizeW(path, &handle));
    if (block.empty() || !GetFileVersionInfoW(path, 0, DWORD(block.size()), block.data()))
        return out;
    void* value = nullptr;
    UINT size = 0;
    if (VerQueryValueW(block.data(), L"\\", &value, &size) && size >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        out.fixedFileVersion = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                               std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                               std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                               std::to_string(LOWORD(fixed->dwFileVersionLS));
    }
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &size) || size < 4)
        return out;
    const auto* pair = static_cast<const WORD*>(value);
    wchar_t prefix[64] = {};
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", pair[0], pair[1]);
    auto text = [&](const wchar_t* name) {
        const std::wstring key = std::wstring(prefix) + name;
        if (!VerQueryValueW(block.data(), key.c_str(), &value, &size) || !value)
            return std::string();
        return Narrow(static_cast<const wchar_t*>(value));
    };
    out.internalName = text(L"InternalName");
    out.companyName = text(L"CompanyName");
    out.legalCopyright = text(L"LegalCopyright");
    out.comments = text(L"Comments");
    return out;
}

} // namespace

TEST_F(Win32FlowTest, AboutBoxAndHelpPages) {
    ASSERT_TRUE(window->start({}));
    drain();
    std::string lines[3];
    modals->onDialog(100, [this, &lines](HWND d) {
        shots.take(d, "about_100");
        for (int i = 0; i < 3; ++i)
            lines[i] = windowText(GetDlgItem(d, IDC_ABOUT_LINE1 + i));
        PostMessageW(d, WM_COMMAND, IDOK, 0);
    });
    command(cmd::kAbout);
    // The three lines of the program's own block: the version is the fixed part's.
    const SystemVersionInfo info = systemVersionInfo();
    ASSERT_FALSE(info.fixedFileVersion.empty());
    EXPECT_EQ(info.internalName, "OzmBasic");
    EXPECT_EQ(lines[0], info.internalName + " Version " + info.fixedFileVersion);
    EXPECT_EQ(lines[1], info.companyName + "\r\n" + info.legalCopyright);
    EXPECT_EQ(lines[2], info.comments);
    EXPECT_FALSE(lines[2].empty());

    // Help Topics and F1 in a page open pages beside the program with the system's viewer.
    command(cmd::kHelpTopics);
    ASSERT_EQ(pagesOpened.size(), 1u);
    EXPECT_EQ(Narrow(pagesOpened[0]).substr(Narrow(pagesOpened[0]).size() - 10), "index.html");
    SetFocus(GetDlgItem(page(0), 1021));
    command(ID_HELP_F1);
    ASSERT_EQ(pagesOpened.size(), 2u);
    EXPECT_NE(pagesOpened[1].find(L"ctx-"), std::wstring::npos);
}

TEST_F(Win32FlowTest, CtrlClicksAndCtrlKeysDoNotReachTheList) {
    ASSERT_TRUE(window->start({}));
    drain();
    addRows(5);
    clickRow(0);
    SetFocus(view()->list());
    drain();
    {
        CtrlHeld ctrl;
        // A Ctrl click would add row 2 to the selection.
        clickRowWith(2, MK_CONTROL);
        EXPECT_EQ(view()->selectedRows(), std::vector<int32_t>{0});
        // Ctrl+End would move the focus row, Ctrl+Space toggle it, Ctrl+A select all.
        for (UINT vk : {UINT(VK_END), UINT(VK_SPACE), UINT('A')})
            keyTo(view()->list(), vk);
        EXPECT_EQ(focusedRow(), 0);
        EXPECT_EQ(view()->selectedRows(), std::vector<int32_t>{0});
        // The frame's page, file and window keys pass: Ctrl+Page Down turns the page.
        HWND tab = GetDlgItem(view()->form(), COzm3BasicView::kTab);
        const int was = TabCtrl_GetCurSel(tab);
        keyTo(view()->list(), VK_NEXT);
        EXPECT_EQ(TabCtrl_GetCurSel(tab), (was + 1) % 4);
        SetFocus(view()->list());
        const struct {
            UINT vk;
            bool passes;
        } keys[] = {{VK_TAB, true}, {VK_PRIOR, true}, {VK_NEXT, true}, {'N', true},      {'O', true},
                    {'S', true},    {VK_F4, true},    {VK_F6, true},   {VK_HOME, false}, {VK_DOWN, false},
                    {'C', false},   {'V', false},     {VK_F5, false}};
        for (const auto& k : keys) {
            const MSG msg{view()->list(), WM_KEYDOWN, k.vk, 1, 0, {}};
            EXPECT_EQ(view()->discards(msg), !k.passes) << "virtual key " << k.vk;
        }
    }
    // Without Ctrl the list takes its keys, and a Shift click extends the selection.
    keyTo(view()->list(), VK_END);
    EXPECT_EQ(focusedRow(), 4);
    clickRowWith(0, 0);
    clickRowWith(2, MK_SHIFT);
    EXPECT_EQ(view()->selectedRows(), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(Win32FlowTest, EscDeselectsOnlyInTheList) {
    ASSERT_TRUE(window->start({}));
    drain();
    addRows(3);
    clickRow(1);
    ListView_SetItemState(view()->list(), 2, LVIS_SELECTED, LVIS_SELECTED);
    drain();
    HWND field = GetDlgItem(page(0), 1021);
    SetFocus(field);
    keyTo(field, VK_ESCAPE);
    EXPECT_EQ(view()->selectedRows(), (std::vector<int32_t>{1, 2}));
    SetFocus(view()->list());
    key(VK_ESCAPE);
    EXPECT_TRUE(view()->selectedRows().empty());
    EXPECT_FALSE(IsWindowEnabled(button(COzm3BasicView::kDelete)));
}

TEST_F(Win32FlowTest, BelowItsDesignSizeTheFormScrolls) {
    ASSERT_TRUE(window->start({}));
    drain();
    HWND form = view()->form();
    RECT design{};
    GetClientRect(form, &design);
    EXPECT_FALSE(bars(WS_HSCROLL) || bars(WS_VSCROLL)) << "the child fits the form";
    const RECT list = inChild(view()->list());

    // Smaller in both directions (each control still fits): scroll bars, and the controls keep their places.
    sizeChild(design.right * 3 / 4, design.bottom * 2 / 3);
    EXPECT_TRUE(bars(WS_HSCROLL | WS_VSCROLL));
    RECT now{};
    GetClientRect(form, &now);
    EXPECT_EQ(now.right, design.right);
    EXPECT_EQ(now.bottom, design.bottom);
    const RECT listNow = inChild(view()->list());
    EXPECT_TRUE(EqualRect(&list, &listNow) != FALSE);

    // The bars reach the form's far corner.
    SendMessageW(view()->child(), WM_HSCROLL, SB_BOTTOM, 0);

    SendMessageW(view()->child(), WM_VSCROLL, SB_BOTTOM, 0);
    drain();
    RECT client{};
    GetClientRect(view()->child(), &client);
    const RECT scrolled = inChild(form);
    EXPECT_EQ(scrolled.right, client.right);
    EXPECT_EQ(scrolled.bottom, client.bottom);
    EXPECT_TRUE(inView(button(COzm3BasicView::kRemovePicture)));
    shots.take(view()->child(), "script_scrolled");

    // From the top-left, Tab brings each control it reaches into view, up to Import Picture.
    SendMessageW(view()->child(), WM_HSCROLL, SB_TOP, 0);
    SendMessageW(view()->child(), WM_VSCROLL, SB_TOP, 0);
    drain();
    EXPECT_FALSE(inView(button(COzm3BasicView::kImportPicture)));
    SetFocus(view()->list());
    for (int i = 0; i < 30 && GetFocus() != button(COzm3BasicView::kImportPicture); ++i) {
        keyTo(GetFocus(), VK_TAB);
        EXPECT_TRUE(inView(GetFocus())) << "control " << GetDlgCtrlID(GetFocus()) << " out of view";
    }
    ASSERT_EQ(GetFocus(), button(COzm3BasicView::kImportPicture));

    // At its design size again: no bars, the form at the origin.
    sizeChild(design.right, design.bottom);
    EXPECT_FALSE(bars(WS_HSCROLL) || bars(WS_VSCROLL));
    EXPECT_EQ(inChild(form).left, 0);
    EXPECT_EQ(inChild(form).top, 0);
}

TEST_F(Win32FlowTest, ListColumnsCommandThenParameterFillingTheRest) {
    ASSERT_TRUE(window->start({}));
    drain();
    HWND list = view()->list();
    auto fills = [&] {
        RECT client{};
        GetClientRect(list, &client);
        return ListView_GetColumnWidth(list, 0) + ListView_GetColumnWidth(list, 1) == client.right;
    };
    EXPECT_EQ(ListView_GetColumnWidth(list, 0), COzm3BasicView::kCommandColumnWidth);
    EXPECT_TRUE(fills());
    // A wider window widens the list; rows enough for the list's own scroll bar narrow it.
    RECT form{};
    GetClientRect(view()->form(), &form);
    sizeChild(form.right + 200, form.bottom);
    EXPECT_TRUE(fills());
    addRows(40);
    EXPECT_TRUE(fills());
    EXPECT_EQ(ListView_GetColumnWidth(list, 0), COzm3BasicView::kCommandColumnWidth);
}

TEST_F(Win32FlowTest, MissingHelpPageGivesItsMessage) {
    window.reset();
    gui_test::TempDir empty;
    makeWindow(Wide(empty.path().string()));
    ASSERT_TRUE(window->start({}));
    drain();
    std::string text;
    modals->answerBox(IDOK, &text);
    command(cmd::kHelpTopics);
    EXPECT_EQ(text, ShellString(sid::kHelpNotOpened));
    EXPECT_TRUE(pagesOpened.empty());
}

TEST_F(Win32FlowTest, ImportDialogWithItsChildTemplate) {
    window.reset();
    makeWindow(Wide(hostPath(OZM_GUI_HELP_DIR)), true);
    ASSERT_TRUE(window->start({}));
    drain();
    const std::string p = picture("shown.bmp", 40, 30);
    std::string caption, ok;
    bool preview = false;
    modals->on([](HWND h) { return windowText(h) == "Import Pictures"; },
               [&](HWND h) {
                   caption = windowText(h);
                   ok = windowText(GetDlgItem(h, IDOK));
                   for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                       preview = preview || GetDlgItem(c, 130) != nullptr;
                   shots.take(h, "import_picture");
                   PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
               });
    EXPECT_FALSE(window->choosePicture(view()->form(), {{"Bitmaps", "*.bmp"}}, hostPath(dir.path().string()))
                     .has_value());
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(caption, "Import Pictures");
    EXPECT_EQ(ok, "Import");
    EXPECT_TRUE(preview);
    (void)p;
}

TEST_F(Win32FlowTest, TiffPictureImportsAndGivesItsRaster) {
    // GDI+ reads more than the four formats the import dialog offers: a TIFF, here 8-bit grey, its left
    // half white.
    ASSERT_TRUE(window->start({}));
    drain();
    const std::string path = dir.file("grey.tif");
    gui_test::writeFile(path,
                        gui_test::greyTiff(40, 30, [](int x, int) { return uint8_t(x < 20 ? 255 : 0); }));
    nextPicture = path;
    click(button(COzm3BasicView::kImportPicture));
    ASSERT_EQ(SendDlgItemMessageW(page(0), 1035, CB_GETCOUNT, 0, 0), 1);
    const auto& pictures = view()->document().Pictures();
    ASSERT_EQ(pictures.size(), 1u);
    ASSERT_EQ(pictures[0]->GetState(), CBitmapFile::kLoaded);
    const auto rows = pictures[0]->GetRows(40, 30);
    ASSERT_TRUE(rows);
    std::vector<uint8_t> expected;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            expected.push_back(x < 20 ? 255 : 0);
    EXPECT_EQ(*rows, expected);
}

// The same flows over the real basic library, loaded by name from the program's folder (the folder this
// test runs from), against a simulated 1080p board.
namespace {

class RealLibraryFlowTest : public Win32FlowTest {
protected:
    ozm::platform::ScopedRegistryFile registry;
    ozm::simtest::LoadedLibrariesUseThisProgram shared; // the library reaches the boards plugged here
    std::shared_ptr<ozm::sim::Board> board;
    std::shared_ptr<ozm::sim::BasicDesignModel> model;

    void SetUp() override {
        ozmx = std::make_shared<COzmx>(std::make_shared<CPlatformLibraryLoader>());
        Win32FlowTest::SetUp();
    }
    void plugBoard() {
        plug(1, 0x300, 7); // a generation-3 board the 4.2-only selection passes over
        board = plug(2, 0x402, 0x1234, ozm::sim::dmd::k1080p);
        model = ozm::sim::attachBasicDesign(*board);
    }
    // Device > Attach with only OZM-4.2 selected.
    void attachThroughDialog() {
        modals->onDialog(157, [this](HWND d) {
            shots.take(d, "attach_157");
            if (IsDlgButtonChecked(d, 1072) == BST_CHECKED)
                SendDlgItemMessageW(d, 1072, BM_CLICK, 0, 0);
            PostMessageW(d, WM_COMMAND, IDOK, 0);
        });
        command(cmd::kAttach);
    }
};

} // namespace

TEST_F(RealLibraryFlowTest, AttachQueryRunStepBreakStopDetach) {
    ASSERT_TRUE(window->start({}));
    newScript1080p();
    ASSERT_TRUE(pumpUntil([this] { return windowText(window->hwnd()).ends_with("1080p"); }));
    buildScript(picture("p0.bmp", 192, 108));
    ASSERT_EQ(view()->rowCount(), 7);

    plugBoard();
    attachThroughDialog();
    ASSERT_TRUE(menuChecked(cmd::kAttach));
    EXPECT_TRUE(menuEnabled(cmd::kQuery));
    EXPECT_EQ(static_cast<uint32_t>(window->frame().Runner().GetDeviceId()) >> 24, 4u);

    std::string serial, api;
    modals->onDialog(155, [&](HWND d) {
        shots.take(d, "query_155");
        serial = windowText(GetDlgItem(d, 1063));
        api = windowText(GetDlgItem(d, 1073));
        PostMessageW(d, WM_COMMAND, IDOK, 0);
    });
    command(cmd::kQuery);
    EXPECT_EQ(serial, "4660");
    EXPECT_EQ(api, "API (ozmV42basic.dll) version:");

    // F5: the script runs to its end.
    int before = noticesHandled;
    key(VK_F5);
    ASSERT_TRUE(waitRunEnded(before));
    EXPECT_EQ(window->frame().Runner().RunResult(), RUN_END_COMPLETED);
    EXPECT_TRUE(model->faults().empty());
    EXPECT_EQ(rowText(3, 1), "2 times");

    // F10 from idle: paused on the first command; again: on the next.
    key(VK_F10);
    ASSERT_TRUE(pumpUntil([this] { return images().size() > 1 && images()[1] == 4; }));
    key(VK_F10);
    ASSERT_TRUE(pumpUntil([this] { return images()[2] == 4; }));
    shots.take(window->hwnd(), "frame_stepping");
    // A breakpoint on row 4 (F9) and F5: paused there.
    clickRow(4);
    key(VK_F9);
    EXPECT_EQ(images()[4] & 1, 1);
    key(VK_F5);
    ASSERT_TRUE(pumpUntil([this] { return images()[4] == 5; }));
    EXPECT_FALSE(IsWindowEnabled(button(COzm3BasicView::kInsert)));

    // Stop: idle again, the board stays attached.
    before = noticesHandled;
    command(cmd::kStop);
    ASSERT_TRUE(waitRunEnded(before));
    ASSERT_TRUE(pumpUntil([this] { return images()[4] == 1; }));
    EXPECT_TRUE(menuChecked(cmd::kAttach));

    // Attach again detaches: the board's file is closed.
    command(cmd::kAttach);
    EXPECT_FALSE(menuChecked(cmd::kAttach));
    EXPECT_EQ(board->openFiles(), 0u);
}

TEST_F(RealLibraryFlowTest, BoardUnpluggedMidRunEndsTheRunAndDetaches) {
    ASSERT_TRUE(window->start({}));
    newScript1080p();
    ASSERT_TRUE(pumpUntil([this] { return windowText(window->hwnd()).ends_with("1080p"); }));
    COzm3BasicDoc& doc = view()->document();
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kLoop>(true, -1), -1, nullptr));
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kClear>(0, 0), -1, nullptr));
    ASSERT_TRUE(doc.InsertCommand(std::make_unique<CD3kLoop>(false, 0), -1, nullptr));
    ASSERT_EQ(view()->rowCount(), 3);

    plugBoard();
    attachThroughDialog();
    ASSERT_TRUE(menuChecked(cmd::kAttach));
    const int before = noticesHandled;
    key(VK_F5);
    ASSERT_TRUE(pumpUntil([this] {
        size_t clears = 0;
        for (const auto& e : model->events())
            clears += e.kind == ozm::sim::BasicEvent::Kind::Clear;
        return clears >= 3;
    }));
    std::string text;
    modals->answerBox(IDOK, &text);
    bus->unplug(2);
    ASSERT_TRUE(waitRunEnded(before));
    EXPECT_EQ(window->frame().Runner().RunResult(), RUN_END_ERROR);
    ASSERT_TRUE(pumpUntil([&] { return !text.empty(); }));
    EXPECT_EQ(text, ShellString(sid::kUsbFailure));
    EXPECT_FALSE(menuChecked(cmd::kAttach));
}
