// The frame's dialogs from the program's resources (device selection 157, query device 155, the script's
// DMD format 158, the about box), the script file choosers and the picture import dialog: the classic
// open-file dialog with the child template 139 and a hook that previews the focused file.
#include "resource.h"
#include "win32_shell.h"

#include "core/frame_dialogs.h"
#include "core/command_pages.h"
#include "core/raster.h"

#include <commctrl.h>
#include <commdlg.h>

using namespace ozm::gui;

namespace ozm::win32 {

namespace {

// Window property holding a window's help topic, here the template id. It has the same string as
// the one in main_window.cpp, where helpFromFocus reads it from the focused window upward.
const wchar_t* const kHelpTopicProp = L"OzmHelpTopic";

// One modal dialog of a template: its controls, what it does at the start and on its controls' events.
struct ModalDialog {
    // Resource id of the dialog; it also serves as its help topic for F1.
    int templateId = 0;
    // Receives F1 requests. It must be set before the dialog runs, because WM_HELP calls through
    // it.
    MainWindow* main = nullptr;
    // Gets its root at WM_INITDIALOG, just before init runs; until then it has no window.
    HwndControls controls;
    std::function<void()> init;
    // Receives every WM_COMMAND other than OK and Cancel, with the control id and the notification
    // code.
    std::function<void(int32_t id, int32_t code)> command;
    // Runs on OK just before EndDialog; it cannot keep the dialog open.
    std::function<void()> ok;
};

// The ModalDialog pointer arrives as WM_INITDIALOG's lParam and is kept in DWLP_USER. Messages
// that come before it find no pointer and return FALSE for default handling.
INT_PTR CALLBACK modalProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lp);
        auto* d = reinterpret_cast<ModalDialog*>(lp);
        d->controls.setRoot(hwnd);
        SetPropW(hwnd, kHelpTopicProp, HANDLE(intptr_t(d->templateId)));
        if (d->init)
            d->init();
        // Returning TRUE lets the system give the focus to the first control.
        return TRUE;
    }
    auto* d = reinterpret_cast<ModalDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!d)
        return FALSE;
    switch (message) {
    case WM_COMMAND: {
        const int32_t id = LOWORD(wp);
        if (id == IDOK) {
            if (d->ok)
                d->ok();
            EndDialog(hwnd, IDOK);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(hwnd, IDCANCEL);
            return TRUE;
        }
        // Notifications caused by the program's own changes under Quiet are dropped here, so
        // filling fields in init or in a handler does not run command again.
        if (d->command && !d->controls.quiet())
            d->command(id, HIWORD(wp));
        return TRUE;
    }
    // The help request is answered here, so the F1 message does not travel on to the owner.
    case WM_HELP:
        // F1 anywhere in the dialog asks for the topic of the dialog's template id.
        d->main->requestWindowHelp(d->templateId);
        return TRUE;
    case WM_DESTROY:
        // Removes the property set at WM_INITDIALOG before the window goes.
        RemovePropW(hwnd, kHelpTopicProp);
        return FALSE;
    default:
        return FALSE;
    }
}

// DialogBoxParamW runs its own message loop until EndDialog. Only OK gives true; Cancel and a
// failed creation, which returns -1, give false. The dialog object must live for the whole call,
// since the procedure holds its address.
bool runModal(HWND owner, ModalDialog& dialog) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(dialog.templateId), owner, modalProc,
                           LPARAM(&dialog)) == IDOK;
}

// "Label|patterns|...": the filter string of the file dialogs (pairs of zero-terminated strings).
std::wstring filterString(const std::vector<std::pair<std::string, std::string>>& filters) {
    std::wstring out;
    for (const auto& [label, patterns] : filters) {
        out += Wide(label);
        out.push_back(L'\0');
        out += Wide(patterns);
        out.push_back(L'\0');
    }
    // The extra zero ends the list: {{"Scripts","*.vas"}} gives "Scripts\0*.vas\0\0".
    out.push_back(L'\0');
    return out;
}

// The first pair is the filter the dialogs select at the start.
std::vector<std::pair<std::string, std::string>> scriptFilters() {
    return {{kScriptFilter, "*.vas"}, {kAllFilesFilter, "*.*"}};
}

} // namespace

// Ties the logic object to the dialog's controls in init. The lambdas capture d and logic by
// reference, and both live on this frame for the whole modal call.
bool MainWindow::RunAttachDialog(CDlgAttachSerialFormat& logic) {
    ModalDialog d;
    d.templateId = CDlgAttachSerialFormat::kTemplate;
    d.main = this;
    d.init = [&] {
        logic.Bind(&d.controls);
        logic.OnInitDialog();
    };
    d.command = [&](int32_t id, int32_t code) {
        switch (id) {
        case CDlgAttachSerialFormat::kFormat:
            // Only a change of selection counts; other combo box notifications are ignored.
            if (code == CBN_SELCHANGE)
                logic.OnFormatChanged();
            break;
        case CDlgAttachSerialFormat::kSerial:
            // Digits only while typing; the range is applied when the field loses the focus.
            if (code == EN_CHANGE)
                FilterNumberField(d.controls, CDlgAttachSerialFormat::kSerial, 0, 0x7FFFFFFF);
            else if (code == EN_KILLFOCUS)
                logic.OnSerialFocusLeave();
            break;
        // Every other control of the template is treated as a button, and its clicks go to
        // OnClicked by id.
        default:
            if (code == BN_CLICKED)
                logic.OnClicked(id);
            break;
        }
    };
    // OK applies the same range step as leaving the field, so a value still being typed is settled
    // before the dialog closes.
    d.ok = [&] { logic.OnSerialFocusLeave(); };
    const bool ok = runModal(modalOwner(), d);
    // Unbinding after the dialog has closed leaves the logic with no pointer to controls whose
    // windows are gone.
    logic.Bind(nullptr);
    return ok;
}

// The query dialog has only init, which gives the logic the frame's device object and this window.
// OK and Cancel just close it, and the result is not used.
void MainWindow::RunQueryDialog(CDlgQuery& logic) {
    ModalDialog d;
    d.templateId = CDlgQuery::kTemplate;
    d.main = this;
    d.init = [&] {
        logic.Bind(&d.controls);
        logic.OnInitDialog(m_frame->Ozmx(), this);
    };
    runModal(modalOwner(), d);
    logic.Bind(nullptr);
}

bool MainWindow::RunDmdFormatDialog(CDlgScriptDmdFormat& logic) {
    ModalDialog d;
    d.templateId = CDlgScriptDmdFormat::kTemplate;
    d.main = this;
    d.init = [&] {
        logic.Bind(&d.controls);
        logic.OnInitDialog();
        // A non-empty caption from the logic replaces the template's title; this runs after
        // OnInitDialog, so the logic can set it there.
        if (!logic.m_strCaption.empty())
            SetWindowTextW(d.controls.root(), Wide(logic.m_strCaption).c_str());
    };
    d.command = [&](int32_t id, int32_t code) {
        if (id == CDlgScriptDmdFormat::kType && code == CBN_SELCHANGE)
            logic.OnTypeChanged();
    };
    d.ok = [&] { logic.OnOk(); };
    const bool ok = runModal(modalOwner(), d);
    logic.Bind(nullptr);
    return ok;
}

void MainWindow::ShowAbout(const AboutLines& lines) {
    ModalDialog d;
    d.templateId = IDD_ABOUTBOX;
    d.main = this;
    d.init = [&] {
        // An empty line keeps the template's text.
        const int ids[3] = {IDC_ABOUT_LINE1, IDC_ABOUT_LINE2, IDC_ABOUT_LINE3};
        // Each of the three lines goes to its own static control.
        for (int i = 0; i < 3; ++i)
            if (!lines.lines[i].empty())
                d.controls.setText(ids[i], lines.lines[i]);
    };
    runModal(modalOwner(), d);
}

std::optional<std::string> MainWindow::ChooseScriptToOpen() {
    // A chooser given in the options takes the place of the system dialog.
    if (m_options.chooseOpen)
        return m_options.chooseOpen();
    std::wstring filter = filterString(scriptFilters());
    // 32768 wide characters of buffer. The result is the chosen path as UTF-8, or nullopt on
    // Cancel or failure.
    std::vector<wchar_t> file(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = modalOwner();
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = DWORD(file.size());
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    return Narrow(file.data());
}

std::optional<std::string> MainWindow::ChooseSaveAsPath(const std::string& suggested) {
    if (m_options.chooseSaveAs)
        return m_options.chooseSaveAs(suggested);
    std::wstring filter = filterString(scriptFilters());
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring start = Wide(suggested);
    // The suggestion becomes the dialog's starting name, cut so that at least one zero from the
    // buffer ends it. A 40000-character suggestion keeps its first 32767.
    std::copy(start.begin(), start.begin() + std::min(start.size(), file.size() - 1), file.begin());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = modalOwner();
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = DWORD(file.size());
    // A name typed without an extension gets ".vas", and OFN_OVERWRITEPROMPT asks before an
    // existing file is replaced.
    ofn.lpstrDefExt = L"vas";
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetSaveFileNameW(&ofn))
        return std::nullopt;
    return Narrow(file.data());
}

// --- Picture import
// ---------------------------------------------------------------------------------------------------

namespace {

// The import dialog's state: the focused file's picture in its own colours.
struct ImportPreview {
    // Four bytes per pixel, R, G, B, A, rows from the top, as draw reads them.
    RgbaImage picture;
    // False when no file is focused or the file could not be decoded; draw then paints only the
    // face colour.
    bool valid = false;
    // The child template's dialog, set by importHook at WM_INITDIALOG; setFile needs it before it
    // can show anything.
    HWND child = nullptr;

    // Decodes the file, shows its name without the folder in control 131, and invalidates control
    // 130 so that draw runs again. "C:\pics\a.png" shows "a.png"; an empty path clears both
    // controls.
    void setFile(const std::string& path) {
        valid = !path.empty() && DefaultImageDecoder().Decode(path, picture);
        SetDlgItemTextW(
            child, 131,
            Wide(
                path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1))
                .c_str());
        InvalidateRect(GetDlgItem(child, 130), nullptr, TRUE);
    }

    // Paints owner-drawn control 130: the face colour first, then the picture fitted into the
    // item's rectangle by FitRect.
    void draw(const DRAWITEMSTRUCT& item) const {
        const RECT& rc = item.rcItem;
        FillRect(item.hDC, &rc, GetSysColorBrush(COLOR_3DFACE));
        if (!valid)
            return;
        const IntRect fit =
            FitRect(IntRect{rc.left, rc.top, rc.right, rc.bottom}, picture.width, picture.height);
        if (fit.width() <= 0 || fit.height() <= 0)
            return;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = picture.width;
        // A negative height makes the DIB top-down, matching the order of the decoded rows.
        info.bmiHeader.biHeight = -picture.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        // DIB pixels are B, G, R; transparent parts show over the dialog's face.
        std::vector<uint8_t> bgra(picture.pixels.size());
        const COLORREF face = GetSysColor(COLOR_3DFACE);
        const uint8_t back[3] = {GetBValue(face), GetGValue(face), GetRValue(face)};
        // Blends each pixel over the face colour by alpha, with rounding. For v=255, a=128 and
        // back=240, the result is (32640 + 30480 + 127) / 255 = 248. The fourth byte stays 0; a
        // 32-bit DIB_RGB_COLORS bitmap does not use it.
        for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
            const unsigned a = picture.pixels[i + 3];
            for (int c = 0; c < 3; ++c) {
                // c runs over B, G, R in the output; source byte i+2-c picks B, G, R out of R, G,
                // B, A.
                const unsigned v = picture.pixels[i + 2 - size_t(c)];
                bgra[i + size_t(c)] = uint8_t((v * a + back[c] * (255 - a) + 127) / 255);
            }
        }
        // COLORONCOLOR drops pixels rather than blending them when the picture is shrunk.
        SetStretchBltMode(item.hDC, COLORONCOLOR);
        StretchDIBits(item.hDC, fit.left, fit.top, fit.width(), fit.height(), 0, 0, picture.width,
                      picture.height, bgra.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    }
};

// Hook of the open-file dialog's child template. child is the template's dialog, and its parent is
// the file dialog itself. At WM_INITDIALOG the lParam is the OPENFILENAMEW, whose lCustData
// carries the ImportPreview.
UINT_PTR CALLBACK importHook(HWND child, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto* ofn = reinterpret_cast<const OPENFILENAMEW*>(lp);
        auto* preview = reinterpret_cast<ImportPreview*>(ofn->lCustData);
        preview->child = child;
        // Kept for later messages, which read it back and do nothing while it is absent.
        SetWindowLongPtrW(child, DWLP_USER, LONG_PTR(preview));
        HWND outer = GetParent(child);
        // Relabels the outer dialog's OK button and its title.
        SetDlgItemTextW(outer, IDOK, L"Import");
        SetWindowTextW(outer, L"Import Pictures");
        SetDlgItemTextW(child, 131, L"");
        return TRUE;
    }
    case WM_DRAWITEM:
        // Only control 130 is drawn here; TRUE tells the dialog the item was handled.
        if (wp == 130)
            if (auto* preview = reinterpret_cast<ImportPreview*>(GetWindowLongPtrW(child, DWLP_USER))) {
                preview->draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
                return TRUE;
            }
        return FALSE;
    case WM_NOTIFY: {
        auto* preview = reinterpret_cast<ImportPreview*>(GetWindowLongPtrW(child, DWLP_USER));
        const auto* note = reinterpret_cast<const OFNOTIFYW*>(lp);
        if (!preview)
            return FALSE;
        if (note->hdr.code == CDN_FOLDERCHANGE) {
            // A folder change clears the preview, since no file of the new folder is focused yet.
            preview->setFile({});
        } else if (note->hdr.code == CDN_SELCHANGE) {
            wchar_t path[MAX_PATH * 4] = {};
            // CDM_GETFILEPATH goes to the parent file dialog and returns a negative value on
            // failure. The path is previewed only when it exists and is not a folder, so focusing
            // a folder clears the preview.
            const LRESULT n =
                SendMessageW(GetParent(child), CDM_GETFILEPATH, WPARAM(std::size(path)), LPARAM(path));
            preview->setFile(n > 0 && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES &&
                                     !(GetFileAttributesW(path) & FILE_ATTRIBUTE_DIRECTORY)
                                 ? Narrow(path)
                                 : std::string());
        }
        // FALSE leaves the dialog's default handling of each notification in place.
        return FALSE;
    }
    default:
        return FALSE;
    }
}

} // namespace

// Like the script choosers, an options chooser can take the place of the system dialog. This one
// adds the child template and importHook. preview lives on this frame for the whole modal call,
// which is what lets the hook keep its address.
std::optional<std::string>
MainWindow::choosePicture(HWND parent, const std::vector<std::pair<std::string, std::string>>& filters,
                          const std::string& startFolder) {
    if (m_options.choosePicture)
        return m_options.choosePicture(filters, startFolder);
    std::wstring filter = filterString(filters);
    std::vector<wchar_t> file(10000, L'\0');
    const std::wstring folder = Wide(startFolder);
    ImportPreview preview;
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    // A null parent falls back to the same owner the other dialogs use.
    ofn.hwndOwner = parent ? parent : modalOwner();
    // Needed because lpTemplateName names a dialog resource of this module under
    // OFN_ENABLETEMPLATE.
    ofn.hInstance = GetModuleHandleW(nullptr);
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = DWORD(file.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    ofn.lpTemplateName = MAKEINTRESOURCEW(IDD_IMPORT_CHILD);
    ofn.lpfnHook = importHook;
    ofn.lCustData = LPARAM(&preview);
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    return Narrow(file.data());
}

} // namespace ozm::win32
