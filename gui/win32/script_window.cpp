// The script window: the form of template 101 inside an MDI child, with the command list (a report list
// with state images and indents), the four command pages over the tab control and the preview.
#include "resource.h"
#include "win32_shell.h"

#include "core/bitmap_file.h"
#include "core/script_document.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

using namespace ozm::gui;

namespace ozm::win32 {

namespace {
// Builds a dialog form inside an MDI child, fills its report list and four tab pages, and hands
// them to COzm3BasicView, which then drives the command list through this class's list,
// view-window and layout methods. create must run first: it makes the form and the pages, links
// their dialog procedures to this object, creates the view, registers the resize rules and lays
// everything out once. After that, size, scroll and wheel events of the child keep the form at
// least its design size and move it under the child. Form and page notifications go to the view,
// after which the main window's commands are refreshed. m_inSelection mutes selection notices
// while rows are inserted or moved by code.
constexpr int kPageTemplates[4] = {IDD_PAGE_LOAD, IDD_PAGE_CLEAR, IDD_PAGE_RESET, IDD_PAGE_CONTROL};
// Tab titles in the same order as kPageTemplates, so tab i, m_pages[i] and m_pageControls[i] all
// refer to the same page.
const char* const kPageTitles[4] = {"Load", "Clear", "Reset", "Control"};

// One layout rule: a control id and three numbers that create passes unchanged to
// m_layout.AddResize.
struct Placement {
    int32_t id;
    int m1, m2, aspect;
};
// The form controls that the layout moves or resizes, registered in this order by create.
constexpr Placement kResize[] = {
    {COzm3BasicView::kList, 0, 11, 0},
    {COzm3BasicView::kUp, 8, 8, 0},
    {COzm3BasicView::kDown, 8, 8, 0},
    {COzm3BasicView::kInsert, 11, 11, 19},
    {COzm3BasicView::kReplace, 11, 11, 19},
    {COzm3BasicView::kDelete, 11, 11, 19},
    {COzm3BasicView::kImportPicture, 11, 11, 19},
    {COzm3BasicView::kRemovePicture, 11, 11, 19},
    {COzm3BasicView::kTab, 8, 11, 0},
    {COzm3BasicView::kPreview, 3, 10, 16},
};

// Window property holding a help topic id: the form gets the view's kHelpTopicId, and each page
// gets its own template id.
const wchar_t* const kHelpTopicProp = L"OzmHelpTopic";
} // namespace

// Only stores the references; no window exists until create succeeds.
ScriptWindow::ScriptWindow(COzm3BasicDoc& document, MainWindow& main, HWND child)
    : m_doc(document), m_main(main), m_child(child) {}

ScriptWindow::~ScriptWindow() {
    detach();
}

// Runs at most once, and only after a view exists. m_detached is set before the view's Detach so
// that formMessage and pageMessage drop every message from then on, including any sent during
// Detach.
void ScriptWindow::detach() {
    if (m_detached || !m_view)
        return;
    m_detached = true;
    m_view->Detach();
}

// The order matters: the form and pages must exist before the view, because the view is built over
// control wrappers rooted at them. The layout starts from the form's template size before the
// first placePages. Returns false when a dialog or the view's pages cannot be created.
bool ScriptWindow::create() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // FormProc receives this pointer as the WM_INITDIALOG lParam and keeps it in DWLP_USER.
    m_form = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_SCRIPT_FORM), m_child, FormProc, LPARAM(this));
    if (!m_form)
        return false;
    SetPropW(m_form, kHelpTopicProp, HANDLE(intptr_t(COzm3BasicView::kHelpTopicId)));
    m_list = GetDlgItem(m_form, COzm3BasicView::kList);
    ListView_SetExtendedListViewStyle(m_list, LVS_EX_FULLROWSELECT);
    ListView_SetImageList(m_list, m_main.stateImages(), LVSIL_STATE);
    // Indents are counted in widths of the small image list: a blank 6-pixel image.
    HIMAGELIST indent = ImageList_Create(6, 12, ILC_COLOR32, 1, 1);
    ListView_SetImageList(m_list, indent, LVSIL_SMALL);
    // Two columns: the command column at a fixed width, and the parameter column starting at zero
    // width, which fitColumns then stretches.
    const std::string column[2] = {ShellString(sid::kColumnCommand), ShellString(sid::kColumnParameter)};
    for (int i = 0; i < 2; ++i) {
        std::wstring title = Wide(column[i]);
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.pszText = title.data();
        c.cx = i == 0 ? COzm3BasicView::kCommandColumnWidth : 0;
        ListView_InsertColumn(m_list, i, &c);
    }
    fitColumns();
    HWND tab = GetDlgItem(m_form, COzm3BasicView::kTab);
    for (int i = 0; i < 4; ++i) {
        std::wstring title = Wide(kPageTitles[i]);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = title.data();
        SendMessageW(tab, TCM_INSERTITEMW, WPARAM(i), LPARAM(&item));
        // Each page is a child of the form rather than of the tab control; placePages lays it over
        // the tab's display area.
        m_pages[size_t(i)] =
            CreateDialogParamW(instance, MAKEINTRESOURCEW(kPageTemplates[i]), m_form, PageProc, LPARAM(this));
        if (!m_pages[size_t(i)])
            return false;
        // The page's control id becomes its template id, the same value as its help topic.
        SetWindowLongPtrW(m_pages[size_t(i)], GWLP_ID, kPageTemplates[i]);
        SetPropW(m_pages[size_t(i)], kHelpTopicProp, HANDLE(intptr_t(kPageTemplates[i])));
        m_pageControls[size_t(i)].setRoot(m_pages[size_t(i)]);
    }
    m_formControls.setRoot(m_form);
    // When the view selects a tab through the controls, the pages are placed again so that the
    // selected page is the one shown.
    m_formControls.tabSelected = [this] { placePages(); };
    m_view = std::make_unique<COzm3BasicView>(m_doc, *this, m_formControls, *this, &m_main);
    // The script path is asked of the main window each time the view needs it, rather than being
    // stored.
    m_view->SetScriptPathSource([this] { return m_main.scriptPathOf(m_doc); });
    // The page wrappers go in the order Load, Clear, Reset, Control, matching kPageTemplates.
    if (!m_view->CreatePages(
            {&m_pageControls[0], &m_pageControls[1], &m_pageControls[2], &m_pageControls[3]}))
        return false;
    for (const Placement& p : kResize)
        m_layout.AddResize(p.id, p.m1, p.m2, p.aspect);
    RECT client{};
    GetClientRect(m_form, &client);
    // The form's client size here is its design size; MinWidth and MinHeight in onSize come from
    // the layout set up now.
    m_layout.InitLayout(client.right, client.bottom);
    placePages();
    m_view->FinishInitialUpdate();
    return true;
}

void ScriptWindow::onSize() {
    if (!m_form || m_sizing)
        return;
    // Showing or hiding a bar sends the child another size change: this one settles the bars itself.
    m_sizing = true;
    const int minW = m_layout.MinWidth(), minH = m_layout.MinHeight();
    const int barW = GetSystemMetrics(SM_CXVSCROLL), barH = GetSystemMetrics(SM_CYHSCROLL);
    // The room the child has without its bars; each bar that is needed takes its thickness from the other
    // direction, which may then need its bar too.
    RECT client{};
    GetClientRect(m_child, &client);
    const LONG style = GetWindowLongW(m_child, GWL_STYLE);
    const int roomW = client.right + ((style & WS_VSCROLL) ? barW : 0);
    const int roomH = client.bottom + ((style & WS_HSCROLL) ? barH : 0);
    // Example with minimum 400x300 and bars 17 thick. Room 390x310 needs the horizontal bar, which
    // leaves 293 in height, so the vertical bar is needed too. Room 500x310 needs no bar at all.
    bool horizontal = roomW < minW, vertical = roomH < minH;
    vertical = vertical || (horizontal && roomH - barH < minH);
    horizontal = horizontal || (vertical && roomW - barW < minW);
    // The range runs from 0 to range-1, and the page is the visible length, clamped at zero. A
    // page at least as long as the range hides the bar.
    auto setBar = [&](int bar, int range, int page) {
        SCROLLINFO info{};
        info.cbSize = sizeof(info);
        info.fMask = SIF_RANGE | SIF_PAGE;
        info.nMax = range - 1;
        info.nPage = UINT(std::max(page, 0));
        SetScrollInfo(m_child, bar, &info, TRUE);
    };
    setBar(SB_HORZ, minW, roomW - (vertical ? barW : 0));
    setBar(SB_VERT, minH, roomH - (horizontal ? barH : 0));
    // The client area is read again because the bars set above may have appeared or disappeared.
    GetClientRect(m_child, &client);
    // Below the form's design size the controls keep their places and the child scrolls over the form.
    const int w = std::max(int(client.right), minW);
    const int h = std::max(int(client.bottom), minH);
    SetWindowPos(m_form, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The form is placed again before the layout runs, since the new ranges may have clamped the
    // scroll positions.
    placeForm();
    m_layout.OnSize(w, h);
    // The pages follow the tab control's new rectangle, and the columns follow the list's new
    // width.
    placePages();
    fitColumns();
    m_sizing = false;
}

void ScriptWindow::placeForm() {
    // The form's origin is the negative of the scroll position, so scrolling by n pixels moves the
    // form n pixels up or left inside the child.
    SetWindowPos(m_form, nullptr, -GetScrollPos(m_child, SB_HORZ), -GetScrollPos(m_child, SB_VERT), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A relative move of both bars, with zero leaving that bar alone. The form is placed from the
// positions the bars report after clamping.
void ScriptWindow::scrollBy(int dx, int dy) {
    const int bars[2] = {SB_HORZ, SB_VERT};
    const int by[2] = {dx, dy};
    for (int i = 0; i < 2; ++i) {
        if (by[i] == 0)
            continue;
        SCROLLINFO info{};
        info.cbSize = sizeof(info);
        info.fMask = SIF_POS;
        info.nPos = GetScrollPos(m_child, bars[i]) + by[i];
        SetScrollInfo(m_child, bars[i], &info, TRUE); // the bar keeps the position inside its range
    }
    placeForm();
}

// Turns a scroll bar request into a target position. Example: nPos 40, page 200 and SB_PAGEDOWN
// give 240, which SetScrollInfo then clamps to the range. Requests not listed, such as
// SB_ENDSCROLL, move nothing.
void ScriptWindow::onScroll(int bar, int request) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    if (!m_form || !GetScrollInfo(m_child, bar, &info))
        return;
    constexpr int kLine = 16;
    int to = info.nPos;
    switch (request) {
    case SB_LINEUP:
        to -= kLine;
        break;
    case SB_LINEDOWN:
        to += kLine;
        break;
    case SB_PAGEUP:
        to -= int(info.nPage);
        break;
    case SB_PAGEDOWN:
        to += int(info.nPage);
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        // nTrackPos is used because it carries the full 32-bit thumb position during a drag.
        to = info.nTrackPos;
        break;
    case SB_TOP:
        to = info.nMin;
        break;
    case SB_BOTTOM:
        to = info.nMax;
        break;
    default:
        return;
    }
    // Only the direction of the bar that sent the request moves.
    scrollBy(bar == SB_HORZ ? to - info.nPos : 0, bar == SB_VERT ? to - info.nPos : 0);
}

void ScriptWindow::onWheel(int delta) {
    if (m_form && (GetWindowLongW(m_child, GWL_STYLE) & WS_VSCROLL))
        scrollBy(0, -delta * 3 * 16 / WHEEL_DELTA);
}

// Moves the view just enough to show a control of the form. The control's rectangle is mapped into
// the child's client coordinates, where the visible area starts at 0.
void ScriptWindow::scrollIntoView(HWND control) {
    if (!m_form || !control || !IsChild(m_form, control))
        return;
    RECT r{}, client{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, m_child, reinterpret_cast<POINT*>(&r), 2);
    GetClientRect(m_child, &client);
    // The distance to move the view by along one direction: the far edge into view, then the near edge
    // (which wins when the control is larger than the view).
    auto by = [](LONG nearEdge, LONG farEdge, LONG size) {
        // Example: near 250, far 330 and size 300 give d=30, which keeps near edge 220 visible.
        // Near 10, far 400 and size 300 give d=100, but 10-100<0, so d=10 and the top edge goes to
        // the edge of the view.
        LONG d = farEdge > size ? farEdge - size : 0;
        if (nearEdge - d < 0)
            d = nearEdge;
        return int(d);
    };
    const int dx = by(r.left, r.right, client.right), dy = by(r.top, r.bottom, client.bottom);
    if (dx || dy)
        scrollBy(dx, dy);
}

// Returns true for a message to be dropped before dispatch: a Ctrl+left click on the list, or a
// Ctrl key combination, pressed while the list has focus, that the view does not let through.
bool ScriptWindow::discards(const MSG& msg) const {
    if (!m_list)
        return false;
    if (msg.message == WM_LBUTTONDOWN || msg.message == WM_LBUTTONDBLCLK) {
        // No Ctrl-click selection: a left click with Ctrl held inside the list's window rectangle.
        if ((msg.wParam & (MK_LBUTTON | MK_CONTROL)) != (MK_LBUTTON | MK_CONTROL) ||
            (msg.hwnd != m_list && !IsChild(m_list, msg.hwnd)))
            return false;
        POINT at{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
        // The message's coordinates are relative to its own window, which may be a child of the
        // list such as its header, so they are mapped from that window.
        ClientToScreen(msg.hwnd, &at);
        RECT list{};
        GetWindowRect(m_list, &list);
        return PtInRect(&list, at) != FALSE;
    }
    // GetKeyState is negative while the key is held down.
    if (msg.message != WM_KEYDOWN || GetFocus() != m_list || GetKeyState(VK_CONTROL) >= 0)
        return false;
    using K = COzm3BasicView::CtrlKey;
    // Keys not listed go to the view as Other, and CtrlKeyPasses decides for them too.
    K key = K::Other;
    switch (msg.wParam) {
    case VK_TAB:
        key = GetKeyState(VK_SHIFT) < 0 ? K::Backtab : K::Tab;
        break;
    case VK_PRIOR:
        key = K::PageUp;
        break;
    case VK_NEXT:
        key = K::PageDown;
        break;
    case 'N':
        key = K::N;
        break;
    case 'O':
        key = K::O;
        break;
    case 'S':
        key = K::S;
        break;
    case VK_F4:
        key = K::F4;
        break;
    case VK_F6:
        key = K::F6;
        break;
    default:
        break;
    }
    return !COzm3BasicView::CtrlKeyPasses(key);
}

// Column 1 fills the list's width beside column 0 (at least as wide as its header).
void ScriptWindow::fitColumns() {
    RECT client{};
    GetClientRect(m_list, &client);
    // Resizing only when the two widths do not add up to the client width avoids needless resizes
    // on repeated calls.
    if (ListView_GetColumnWidth(m_list, 0) + ListView_GetColumnWidth(m_list, 1) != client.right)
        ListView_SetColumnWidth(m_list, 1, LVSCW_AUTOSIZE_USEHEADER);
}

void ScriptWindow::placePages() {
    HWND tab = GetDlgItem(m_form, COzm3BasicView::kTab);
    RECT r{};
    GetWindowRect(tab, &r);
    MapWindowPoints(nullptr, m_form, reinterpret_cast<POINT*>(&r), 2);
    // TabCtrl_AdjustRect with FALSE turns the tab's window rectangle into its display area below
    // the tab headers.
    TabCtrl_AdjustRect(tab, FALSE, &r);
    const int current = TabCtrl_GetCurSel(tab);
    for (int i = 0; i < 4; ++i) {
        HWND page = m_pages[size_t(i)];
        // Every page gets the same rectangle and only the selected one is shown. HWND_TOP keeps
        // the pages above the tab control, which shares their parent.
        SetWindowPos(page, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     (i == current ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOACTIVATE);
    }
}

// --- Messages
// -------------------------------------------------------------------------------------------------------

INT_PTR CALLBACK ScriptWindow::FormProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    // Messages sent before WM_INITDIALOG find no pointer and return FALSE. Returning FALSE here
    // leaves the default focus unset.
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lp);
        return FALSE;
    }
    auto* self = reinterpret_cast<ScriptWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->formMessage(message, wp, lp) : FALSE;
}

INT_PTR CALLBACK ScriptWindow::PageProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lp);
        return FALSE;
    }
    auto* self = reinterpret_cast<ScriptWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self)
        return FALSE;
    // During CreateDialogParamW the page's handle is not yet stored in m_pages, so messages sent
    // while the page is being created match no index and return FALSE.
    for (int i = 0; i < 4; ++i)
        if (self->m_pages[size_t(i)] == hwnd)
            return self->pageMessage(i, message, wp, lp);
    return FALSE;
}

INT_PTR ScriptWindow::formMessage(UINT message, WPARAM wp, LPARAM lp) {
    if (m_detached || !m_view)
        return FALSE;
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wp);
        // Only button clicks are handled; other control notifications fall back to the dialog's
        // default handling.
        if (HIWORD(wp) != BN_CLICKED)
            return FALSE;
        switch (id) {
        case COzm3BasicView::kInsert:
            m_view->OnInsert();
            break;
        case COzm3BasicView::kReplace:
            m_view->OnReplace();
            break;
        case COzm3BasicView::kDelete:
            m_view->OnDelete();
            break;
        case COzm3BasicView::kUp:
            m_view->OnUp();
            break;
        case COzm3BasicView::kDown:
            m_view->OnDown();
            break;
        case COzm3BasicView::kImportPicture:
            m_view->OnImportPicture();
            break;
        case COzm3BasicView::kRemovePicture:
            m_view->OnRemovePicture();
            break;
        case IDOK:
            // Enter: in the list it opens the row's page.
            if (GetFocus() == m_list)
                m_view->OnListEnter();
            return TRUE;
        case IDCANCEL:
            // Esc deselects the rows only in the list; elsewhere in the form it does nothing.
            if (GetFocus() == m_list)
                m_view->OnCancel();
            return TRUE;
        default:
            return FALSE;
        }
        // Reached only by the seven button commands; Enter and Esc return without refreshing the
        // commands.
        m_main.refreshCommands();
        return TRUE;
    }
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lp);
        if (header->idFrom == UINT_PTR(COzm3BasicView::kTab) && header->code == TCN_SELCHANGE) {
            // The pages are placed first so that the new page is visible by the time the view
            // hears of the change.
            placePages();
            m_view->OnTabChanged();
            m_main.refreshCommands();
            return TRUE;
        }
        if (header->hwndFrom != m_list)
            return FALSE;
        if (header->code == LVN_ITEMCHANGED) {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(lp);
            // Only changes of the selected bit count. insertRow and moveRow set m_inSelection, so
            // their changes reach neither the view nor the command refresh.
            if ((change->uChanged & LVIF_STATE) &&
                ((change->uOldState ^ change->uNewState) & LVIS_SELECTED) && !m_inSelection) {
                m_view->OnListSelectionChanged();
                m_main.refreshCommands();
            }
            return TRUE;
        }
        if (header->code == NM_DBLCLK) {
            const auto* item = reinterpret_cast<const NMITEMACTIVATE*>(lp);
            // iItem is negative when the double click lands where there is no row.
            if (item->iItem >= 0)
                m_view->OnListDblClk(item->iItem);
            return TRUE;
        }
        if (header->code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN*>(lp)->wVKey == VK_SPACE) {
            m_view->OnListSpace();
            return TRUE;
        }
        return FALSE;
    }
    case WM_DRAWITEM:
        if (wp == WPARAM(COzm3BasicView::kPreview)) {
            drawPreview(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// Routes a page control's notification to the page with the same index. While controls.quiet() is
// true, text changes and clicks are not passed on. Every handled notification ends with the
// buttons and commands being refreshed.
INT_PTR ScriptWindow::pageMessage(int index, UINT message, WPARAM wp, LPARAM) {
    if (m_detached || !m_view || message != WM_COMMAND)
        return FALSE;
    CppD3kCmd& page = m_view->Pages().Page(index);
    HwndControls& controls = m_pageControls[size_t(index)];
    const int32_t id = LOWORD(wp);
    switch (HIWORD(wp)) {
    case EN_CHANGE:
        if (controls.quiet())
            return FALSE;
        page.OnTextChanged(id);
        break;
    case EN_KILLFOCUS:
        // The field's text is selected again only when OnFocusLeave returns false and
        // controls.focusLost() is false.
        if (!page.OnFocusLeave(id) && !controls.focusLost())
            // The range was put in order: the field's text is selected again when the focus stayed inside.
            SelectFieldText(controls, id);
        break;
    case BN_CLICKED:
        if (controls.quiet())
            return FALSE;
        page.OnClicked(id);
        break;
    case CBN_SELCHANGE:
        page.OnSelectionChanged(id);
        break;
    default:
        return FALSE;
    }
    m_view->UpdateButtons();
    m_main.refreshCommands();
    return TRUE;
}

// Draws the owner-drawn preview: the selected picture's raster inside a black frame, or an empty
// frame filled with the button face colour when no picture is selected or the raster is empty.
void ScriptWindow::drawPreview(const DRAWITEMSTRUCT& item) {
    const RECT& rc = item.rcItem;
    HDC dc = item.hDC;
    // The area is one pixel smaller than the control at the right and bottom.
    const IntRect area{rc.left, rc.top, rc.right - 1, rc.bottom - 1};
    // A negative index, or one past the list of pictures, leaves raster null and gives the empty
    // frame.
    const int32_t index = m_view->Pages().Load().SelectedPicture();
    const RasterImage* raster = nullptr;
    if (index >= 0 && size_t(index) < m_doc.Pictures().size()) {
        const IntRect inner = PreviewRequestRect(area);
        PreviewRect rect{inner.left, inner.top, inner.right, inner.bottom};
        raster = m_doc.Pictures()[size_t(index)]->GetPreview(rect);
    }
    FillRect(dc, &rc, GetSysColorBrush(COLOR_3DFACE));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    if (raster && raster->width > 0 && raster->height > 0) {
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colors[256];
        } info{};
        info.header.biSize = sizeof(BITMAPINFOHEADER);
        info.header.biWidth = raster->width;
        // A negative height makes the rows run top-down, the same order as raster->bytes.
        info.header.biHeight = -raster->height;
        info.header.biPlanes = 1;
        info.header.biBitCount = 8;
        info.header.biClrUsed = 256;
        for (int i = 0; i < 256; ++i)
            info.colors[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
        // Rows of a DIB are padded to four bytes.
        const int stride = (raster->width + 3) & ~3;
        std::vector<uint8_t> rows(size_t(stride) * size_t(raster->height));
        for (int y = 0; y < raster->height; ++y)
            std::copy_n(raster->bytes.data() + size_t(y) * size_t(raster->width), raster->width,
                        rows.data() + size_t(y) * size_t(stride));
        // The image starts one pixel inside the area so the frame drawn on the area's edge stays
        // visible.
        SetDIBitsToDevice(dc, area.left + 1, area.top + 1, DWORD(raster->width), DWORD(raster->height), 0, 0,
                          0, UINT(raster->height), rows.data(), reinterpret_cast<const BITMAPINFO*>(&info),
                          DIB_RGB_COLORS);
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, area.left, area.top, area.right, area.bottom);
        SelectObject(dc, oldBrush);
    } else {
        HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_BTNFACE));
        Rectangle(dc, area.left, area.top, area.right, area.bottom);
        SelectObject(dc, oldBrush);
    }
    SelectObject(dc, oldPen);
}

// --- IListControl
// ---------------------------------------------------------------------------------------------------

int32_t ScriptWindow::rowCount() const {
    return int32_t(ListView_GetItemCount(m_list));
}

// index equal to rowCount appends. The new row has state image 0 and indent 0; its second column
// is set after insertion, at the index the list actually used.
bool ScriptWindow::insertRow(int32_t index, const std::string& command, const std::string& parameter) {
    if (index < 0 || index > rowCount())
        return false;
    std::wstring text = Wide(command);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_INDENT | LVIF_STATE;
    item.iItem = index;
    item.pszText = text.data();
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = 0;
    m_inSelection = true;
    const int at = int(SendMessageW(m_list, LVM_INSERTITEMW, 0, LPARAM(&item)));
    m_inSelection = false;
    if (at < 0)
        return false;
    std::wstring second = Wide(parameter);
    ListView_SetItemText(m_list, at, 1, second.data());
    fitColumns(); // the list's scroll bar may have come
    return true;
}

bool ScriptWindow::setTexts(int32_t index, const std::string& command, const std::string& parameter) {
    if (index < 0 || index >= rowCount())
        return false;
    std::wstring a = Wide(command), b = Wide(parameter);
    ListView_SetItemText(m_list, index, 0, a.data());
    ListView_SetItemText(m_list, index, 1, b.data());
    return true;
}

bool ScriptWindow::deleteRow(int32_t index) {
    if (index < 0 || index >= rowCount())
        return false;
    if (!ListView_DeleteItem(m_list, index))
        return false;
    fitColumns(); // the list's scroll bar may have gone
    return true;
}

void ScriptWindow::moveRow(int32_t from, int32_t to) {
    const int32_t n = rowCount();
    // to is an insertion point in the old numbering, so to == from and to == from+1 leave the row
    // in place and return early.
    if (from < 0 || from >= n || to < 0 || to > n || to == from || to == from + 1)
        return;
    // Texts longer than 511 characters are cut to fit these buffers.
    wchar_t a[512] = {}, b[512] = {};
    ListView_GetItemText(m_list, from, 0, a, 512);
    ListView_GetItemText(m_list, from, 1, b, 512);
    const UINT state =
        ListView_GetItemState(m_list, from, LVIS_SELECTED | LVIS_FOCUSED | LVIS_STATEIMAGEMASK);
    const int32_t indentWas = indent(from);
    m_inSelection = true;
    ListView_DeleteItem(m_list, from);
    // Example: from 2 to 5 in a list of 6 rows. After the delete, old rows 3 and 4 become 2 and 3,
    // so the row goes in at 4, just before old row 5.
    const int32_t at = to > from ? to - 1 : to;
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_INDENT | LVIF_STATE;
    item.iItem = at;
    item.pszText = a;
    item.iIndent = indentWas;
    // Selection, focus and state image move with the row.
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED | LVIS_STATEIMAGEMASK;
    item.state = state;
    SendMessageW(m_list, LVM_INSERTITEMW, 0, LPARAM(&item));
    ListView_SetItemText(m_list, at, 1, b);
    m_inSelection = false;
}

int32_t ScriptWindow::indent(int32_t index) const {
    LVITEMW item{};
    item.mask = LVIF_INDENT;
    item.iItem = index;
    // Out-of-range rows and failed queries both give indent 0.
    if (index < 0 || index >= rowCount() || !SendMessageW(m_list, LVM_GETITEMW, 0, LPARAM(&item)))
        return 0;
    return item.iIndent;
}

void ScriptWindow::setIndent(int32_t index, int32_t value) {
    if (index < 0 || index >= rowCount())
        return;
    LVITEMW item{};
    item.mask = LVIF_INDENT;
    item.iItem = index;
    item.iIndent = value;
    SendMessageW(m_list, LVM_SETITEMW, 0, LPARAM(&item));
}

int32_t ScriptWindow::stateImage(int32_t index) const {
    if (index < 0 || index >= rowCount())
        return 0;
    // The state image index sits in bits 12 to 15. For example, INDEXTOSTATEIMAGEMASK(2) is
    // 0x2000, which reads back as 2. A value of 0 means no state image.
    return int32_t((ListView_GetItemState(m_list, index, LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) >> 12);
}

void ScriptWindow::setStateImage(int32_t index, int32_t image) {
    if (index >= 0 && index < rowCount())
        ListView_SetItemState(m_list, index, INDEXTOSTATEIMAGEMASK(UINT(image)), LVIS_STATEIMAGEMASK);
}

std::vector<int32_t> ScriptWindow::selectedRows() const {
    std::vector<int32_t> rows;
    // The rows come out in ascending order.
    for (int i = ListView_GetNextItem(m_list, -1, LVNI_SELECTED); i >= 0;
         i = ListView_GetNextItem(m_list, i, LVNI_SELECTED))
        rows.push_back(i);
    return rows;
}

void ScriptWindow::select(int32_t index, bool on) {
    if (index >= 0 && index < rowCount())
        ListView_SetItemState(m_list, index, on ? LVIS_SELECTED : 0, LVIS_SELECTED);
}

void ScriptWindow::clearSelection() {
    // Index -1 applies the change to every row.
    ListView_SetItemState(m_list, -1, 0, LVIS_SELECTED);
}

void ScriptWindow::setFocusRow(int32_t index) {
    if (index >= 0 && index < rowCount())
        ListView_SetItemState(m_list, index, LVIS_FOCUSED, LVIS_FOCUSED);
}

void ScriptWindow::ensureVisible(int32_t index) {
    if (index >= 0 && index < rowCount())
        ListView_EnsureVisible(m_list, index, FALSE);
}

void ScriptWindow::repaintNow() {
    // A hidden list is not painted.
    if (IsWindowVisible(m_list))
        UpdateWindow(m_list);
}
void ScriptWindow::takeFocus() {
    SetFocus(m_list);
}
void ScriptWindow::clearFocus() {
    if (GetFocus() == m_list)
        SetFocus(m_form);
}

// --- IViewWindow
// -----------------------------------------------------------------------------------------------------

void ScriptWindow::invalidatePreview() {
    // The preview is erased and repainted later through WM_DRAWITEM.
    InvalidateRect(GetDlgItem(m_form, COzm3BasicView::kPreview), nullptr, TRUE);
}

void ScriptWindow::bringToTop() {
    // WM_MDIACTIVATE sent to the MDI client activates this child.
    SendMessageW(m_main.mdiClient(), WM_MDIACTIVATE, WPARAM(m_child), 0);
    BringWindowToTop(m_child);
}

void ScriptWindow::titleChanged(const std::string&) {
    // The title text is not used; the main window updates the titles itself.
    m_main.updateTitles();
}

void ScriptWindow::setPreviewAspect(int32_t width, int32_t height) {
    // The layout keeps the preview at the picture's proportions, and the preview is then redrawn.
    m_layout.SetAspect(COzm3BasicView::kPreview, width, height);
    invalidatePreview();
}

std::optional<std::string>
ScriptWindow::choosePicture(const std::vector<std::pair<std::string, std::string>>& filters,
                            const std::string& startFolder) {
    // The form owns the file dialog.
    return m_main.choosePicture(m_form, filters, startFolder);
}

// --- ILayoutTarget
// -----------------------------------------------------------------------------------------------------

bool ScriptWindow::controlRect(int32_t id, IntRect& rect) const {
    HWND h = GetDlgItem(m_form, id);
    if (!h)
        return false;
    RECT r{};
    GetWindowRect(h, &r);
    MapWindowPoints(nullptr, m_form, reinterpret_cast<POINT*>(&r), 2);
    rect = {r.left, r.top, r.right, r.bottom};
    return true;
}

void ScriptWindow::moveControl(int32_t id, const IntRect& rect) {
    // Controls missing from the form are skipped, and moved controls are repainted.
    if (HWND h = GetDlgItem(m_form, id))
        MoveWindow(h, rect.left, rect.top, rect.width(), rect.height(), TRUE);
}

} // namespace ozm::win32
