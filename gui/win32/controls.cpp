// The controls of a window by id: edits, buttons, drop-down lists, up-down controls and the tab control.
#include "win32_shell.h"

#include <commctrl.h>

namespace ozm::win32 {

// Converts UTF-8 to UTF-16 in two passes. The first call has no buffer and returns the length
// needed in wide characters; the second fills a string of exactly that length. Empty input returns
// at once.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    // A failed measurement, with n of 0 or less, gives an empty string rather than a negative
    // size.
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

// The reverse of Wide, with the same measure-then-fill passes over UTF-8 bytes. The length is
// passed explicitly, so no terminator ends up inside the result.
std::string Narrow(const std::wstring& wide) {
    if (wide.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

namespace {
// Reads a control's whole text. The buffer holds n plus one for the terminator that GetWindowTextW
// writes, and is then trimmed back to n. For 5 characters the buffer is 6, the call copies 5 and
// the zero, and resize leaves 5.
std::wstring windowText(HWND h) {
    const int n = GetWindowTextLengthW(h);
    std::wstring text(size_t(n) + 1, L'\0');
    GetWindowTextW(h, text.data(), n + 1);
    text.resize(size_t(n));
    return text;
}
} // namespace

// Tells a tab control from a combo box by its window class, compared without regard to case. The
// entry methods below run this test on each call, so one id can stand for either kind of control.
bool HwndControls::isTab(HWND h) const {
    wchar_t cls[32] = {};
    GetClassNameW(h, cls, 32);
    return lstrcmpiW(cls, WC_TABCONTROLW) == 0;
}

std::string HwndControls::text(int32_t id) const {
    return Narrow(windowText(item(id)));
}

void HwndControls::setText(int32_t id, const std::string& text) {
    // While q lives, the controls report quiet(), so modalProc drops the EN_CHANGE and other
    // notifications that this change sends back to the dialog.
    Quiet q(*this);
    SetWindowTextW(item(id), Wide(text).c_str());
}

std::pair<int32_t, int32_t> HwndControls::selection(int32_t id) const {
    DWORD start = 0, end = 0;
    // EM_GETSEL writes the start and the end of the selection, one past its last character, into
    // the two DWORDs. With "hello" and "ell" selected, the result is {1, 4}.
    SendMessageW(item(id), EM_GETSEL, WPARAM(&start), LPARAM(&end));
    return {int32_t(start), int32_t(end)};
}

void HwndControls::setSelection(int32_t id, int32_t start, int32_t end) {
    SendMessageW(item(id), EM_SETSEL, WPARAM(start), LPARAM(end));
}

// The check state is read through m_root by dialog id rather than through item(id), so the button
// must be a child of m_root. An indeterminate state counts as unchecked.
bool HwndControls::checked(int32_t id) const {
    return IsDlgButtonChecked(m_root, id) == BST_CHECKED;
}
void HwndControls::setChecked(int32_t id, bool on) {
    Quiet q(*this);
    CheckDlgButton(m_root, id, on ? BST_CHECKED : BST_UNCHECKED);
}
bool HwndControls::enabled(int32_t id) const {
    return IsWindowEnabled(item(id)) != FALSE;
}
void HwndControls::setEnabled(int32_t id, bool on) {
    EnableWindow(item(id), on);
}

// Replaces every entry. Values pair with texts by index, and a missing value becomes 0: texts
// {"a","b"} with values {7} give a=7 and b=0. Extra values are ignored.
void HwndControls::setEntries(int32_t id, const std::vector<std::string>& texts,
                              const std::vector<int32_t>& values) {
    Quiet q(*this);
    HWND h = item(id);
    // Tabs are cleared with their own macro and filled by their own loop before the early return,
    // because CB_RESETCONTENT applies only to the combo box branch.
    if (isTab(h)) {
        TabCtrl_DeleteAllItems(h);
        for (size_t i = 0; i < texts.size(); ++i)
            insertEntry(id, int32_t(i), texts[i], i < values.size() ? values[i] : 0);
        return;
    }
    SendMessageW(h, CB_RESETCONTENT, 0, 0);
    for (size_t i = 0; i < texts.size(); ++i)
        insertEntry(id, int32_t(i), texts[i], i < values.size() ? values[i] : 0);
}

// Inserts before index. The value is kept as the tab's lParam or as the combo item's data, and
// entryValue reads it back from the same place. Returns false when the control rejects the insert
// with a negative result.
bool HwndControls::insertEntry(int32_t id, int32_t index, const std::string& text, int32_t value) {
    Quiet q(*this);
    HWND h = item(id);
    std::wstring wide = Wide(text);
    if (isTab(h)) {
        TCITEMW tab{};
        tab.mask = TCIF_TEXT | TCIF_PARAM;
        tab.pszText = wide.data();
        tab.lParam = value;
        return SendMessageW(h, TCM_INSERTITEMW, WPARAM(index), LPARAM(&tab)) >= 0;
    }
    // CB_INSERTSTRING returns the position actually used, and the item data is attached at that
    // returned position rather than at the requested index.
    const LRESULT at = SendMessageW(h, CB_INSERTSTRING, WPARAM(index), LPARAM(wide.c_str()));
    if (at < 0)
        return false;
    SendMessageW(h, CB_SETITEMDATA, WPARAM(at), LPARAM(value));
    return true;
}

void HwndControls::removeEntry(int32_t id, int32_t index) {
    Quiet q(*this);
    HWND h = item(id);
    if (isTab(h))
        TabCtrl_DeleteItem(h, index);
    else
        SendMessageW(h, CB_DELETESTRING, WPARAM(index), 0);
}

int32_t HwndControls::entryCount(int32_t id) const {
    HWND h = item(id);
    return isTab(h) ? int32_t(TabCtrl_GetItemCount(h)) : int32_t(SendMessageW(h, CB_GETCOUNT, 0, 0));
}

// Tab texts are read into a fixed buffer of 128 wide characters, terminator included. Combo texts
// are first measured with CB_GETLBTEXTLEN and then read whole.
std::string HwndControls::entryText(int32_t id, int32_t index) const {
    HWND h = item(id);
    if (isTab(h)) {
        wchar_t buffer[128] = {};
        TCITEMW tab{};
        tab.mask = TCIF_TEXT;
        tab.pszText = buffer;
        tab.cchTextMax = 128;
        SendMessageW(h, TCM_GETITEMW, WPARAM(index), LPARAM(&tab));
        return Narrow(buffer);
    }
    const LRESULT n = SendMessageW(h, CB_GETLBTEXTLEN, WPARAM(index), 0);
    // An index out of range makes CB_GETLBTEXTLEN return a negative error, and the entry then
    // reads as empty.
    if (n < 0)
        return {};
    std::wstring text(size_t(n) + 1, L'\0');
    SendMessageW(h, CB_GETLBTEXT, WPARAM(index), LPARAM(text.data()));
    text.resize(size_t(n));
    return Narrow(text);
}

int32_t HwndControls::entryValue(int32_t id, int32_t index) const {
    HWND h = item(id);
    if (isTab(h)) {
        TCITEMW tab{};
        tab.mask = TCIF_PARAM;
        SendMessageW(h, TCM_GETITEMW, WPARAM(index), LPARAM(&tab));
        return int32_t(tab.lParam);
    }
    // For a combo box, an invalid index returns CB_ERR, which comes back here as -1.
    return int32_t(SendMessageW(h, CB_GETITEMDATA, WPARAM(index), 0));
}

// Both kinds of control return -1 when nothing is selected.
int32_t HwndControls::currentEntry(int32_t id) const {
    HWND h = item(id);
    return isTab(h) ? int32_t(TabCtrl_GetCurSel(h)) : int32_t(SendMessageW(h, CB_GETCURSEL, 0, 0));
}

void HwndControls::setCurrentEntry(int32_t id, int32_t index) {
    Quiet q(*this);
    HWND h = item(id);
    if (isTab(h)) {
        // TCM_SETCURSEL sends no TCN_SELCHANGE notification, so the tabSelected callback is called
        // here to report the change. Combo boxes get no such call.
        TabCtrl_SetCurSel(h, index);
        if (tabSelected)
            tabSelected();
    } else
        SendMessageW(h, CB_SETCURSEL, WPARAM(index), 0);
}

// Walks m_root's direct children and, for each up-down control whose buddy is this edit, sets the
// range and the acceleration. With no such control attached, nothing happens.
void HwndControls::setSpin(int32_t editId, int32_t min, int32_t max, const SpinSchedule& schedule) {
    HWND edit = item(editId);
    for (HWND h = GetWindow(m_root, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        wchar_t cls[32] = {};
        GetClassNameW(h, cls, 32);
        if (lstrcmpiW(cls, UPDOWN_CLASSW) != 0 || HWND(SendMessageW(h, UDM_GETBUDDY, 0, 0)) != edit)
            continue;
        SendMessageW(h, UDM_SETRANGE32, WPARAM(min), LPARAM(max));
        // The up-down control accelerates by whole seconds of holding.
        std::vector<UDACCEL> accel;
        // Each stage becomes one UDACCEL of whole seconds and an increment. afterMs 1500 with step
        // 10 gives {1, 10}, with the fraction dropped.
        for (const SpinStage& s : schedule)
            accel.push_back(UDACCEL{UINT(s.afterMs / 1000), UINT(s.step)});
        if (!accel.empty())
            SendMessageW(h, UDM_SETACCEL, WPARAM(accel.size()), LPARAM(accel.data()));
    }
}

void HwndControls::setFocus(int32_t id) {
    // Id 0: the window itself, that is its first tab stop.
    HWND h = id ? item(id) : GetNextDlgTabItem(m_root, nullptr, FALSE);
    // A null handle, such as a window with no tab stop, leaves the focus where it is.
    if (h)
        SetFocus(h);
}

// Also true when the focus is on a descendant of the control, such as the edit inside a combo box.
bool HwndControls::hasFocus(int32_t id) const {
    HWND h = item(id);
    HWND focus = GetFocus();
    return h && focus && (focus == h || IsChild(h, focus));
}

// True when this thread has no focus window, or when the focus lies outside m_root and all its
// descendants.
bool HwndControls::focusLost() const {
    HWND focus = GetFocus();
    return !focus || (focus != m_root && !IsChild(m_root, focus));
}

void HwndControls::focusNextFrom(int32_t id) {
    HWND h = item(id);
    // The climb below goes up only while both the window and its parent are control parents and
    // the window is a child with a grandparent. The tab search then runs over the outermost such
    // window, so the focus can leave a page for the form's next control.
    HWND dialog = m_root;
    // Pages are controls of the form: the tab order runs through the form.
    while (GetParent(dialog) && (GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) &&
           (GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD) && GetParent(GetParent(dialog)) &&
           (GetWindowLongW(GetParent(dialog), GWL_EXSTYLE) & WS_EX_CONTROLPARENT))
        dialog = GetParent(dialog);
    // When no next tab stop is found, the focus stays put.
    if (HWND next = GetNextDlgTabItem(dialog, h, FALSE))
        SetFocus(next);
}

} // namespace ozm::win32
