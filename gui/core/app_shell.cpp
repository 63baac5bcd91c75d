/*
 * Keeps one Entry per open script, holding the document, its file path (empty while untitled), its
 * display name and its own format dialog. New and open build an entry, append it and then ask the
 * window host for a window, removing the entry again when that fails. Save and Save As write
 * through the entry's path, and every successful open or save moves the path to the front of the
 * recent list, which the settings port stores. Close and quit run the save prompt, ask the main
 * frame to stop the script's run, then close its windows and drop the entry. Every port may be
 * null, and each use checks for that.
 */
#include "app_shell.h"

#include "main_frame.h"
#include "script_document.h"
#include "shell_text.h"
#include "text_table.h"

#include <algorithm>
#include <filesystem>

namespace ozm::gui {

namespace fs = std::filesystem;

// The owning record for one open script; the document lives exactly as long as its entry.
struct COzm3BasicApp::Entry {
    std::unique_ptr<COzm3BasicDoc> doc;
    std::string path;
    std::string name;
    // Kept per script, so its choices stay from one conversion to the next.
    std::unique_ptr<CDlgScriptDmdFormat> dmdDialog;
};

namespace {
// Absolute and weakly canonical, so different spellings of one file compare equal; on any
// filesystem error the path is returned unchanged.
std::string normalised(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : p.string();
}
} // namespace

// The stored recent list is read once here and cut to kRecentCount entries.
COzm3BasicApp::COzm3BasicApp(CMainFrame& frame, Ports ports) : m_frame(frame), m_ports(ports) {
    if (m_ports.settings) {
        m_recent = m_ports.settings->readList(kRecentKey);
        if (m_recent.size() > kRecentCount)
            m_recent.resize(kRecentCount);
    }
}

COzm3BasicApp::~COzm3BasicApp() = default;

// Matches by address, so only documents created by this object are found.
COzm3BasicApp::Entry* COzm3BasicApp::find(const COzm3BasicDoc& document) const {
    for (const auto& e : m_entries)
        if (e->doc.get() == &document)
            return e.get();
    return nullptr;
}

std::string COzm3BasicApp::PathOf(const COzm3BasicDoc& document) const {
    const Entry* e = find(document);
    return e ? e->path : std::string();
}

std::string COzm3BasicApp::NameOf(const COzm3BasicDoc& document) const {
    const Entry* e = find(document);
    return e ? e->name : std::string();
}

std::vector<COzm3BasicDoc*> COzm3BasicApp::Documents() const {
    std::vector<COzm3BasicDoc*> out;
    for (const auto& e : m_entries)
        out.push_back(e->doc.get());
    return out;
}

// Only the first argument that is non-empty and not an option counts: "-x a.vas b.vas" opens
// a.vas.
bool COzm3BasicApp::InitInstance(const std::vector<std::string>& arguments) {
    std::string file;
    for (const std::string& a : arguments) {
        if (a.empty() || a[0] == '-')
            continue;
        file = a;
        break;
    }
    if (file.empty())
        return NewDocument(false) != nullptr;
    return OpenDocumentFile(file) != nullptr;
}

COzm3BasicDoc* COzm3BasicApp::NewDocument(bool askFormat) {
    auto entry = std::make_unique<Entry>();
    entry->doc = std::make_unique<COzm3BasicDoc>(m_ports.notifier, m_ports.decoder);
    // When no dialog is wanted, choose stays an empty function; otherwise Cancel or a missing
    // dialogs port yields no format.
    std::function<std::optional<int32_t>(int32_t)> choose;
    if (askFormat) {
        choose = [this](int32_t current) -> std::optional<int32_t> {
            CDlgScriptDmdFormat dialog;
            dialog.m_nTypeId = current;
            dialog.PrepareForNewScript();
            if (!m_ports.dialogs || !m_ports.dialogs->RunDmdFormatDialog(dialog))
                return std::nullopt;
            return dialog.m_nTypeId;
        };
    }
    if (!entry->doc->OnNewDocument(choose))
        return nullptr;
    // The counter grows only after the window opens, so a failed attempt leaves its number for the
    // next script: with two scripts made, the next name ends in 3.
    entry->name = kUntitledBase + std::to_string(m_nUntitled + 1);
    entry->doc->SetTitle(entry->name);
    COzm3BasicDoc* doc = entry->doc.get();
    m_entries.push_back(std::move(entry));
    // The entry is already listed while the window opens; if that fails, popping it destroys the
    // document.
    if (!m_ports.host || !m_ports.host->OpenWindow(*doc)) {
        m_entries.pop_back();
        return nullptr;
    }
    ++m_nUntitled; // only scripts that were made count
    return doc;
}

void COzm3BasicApp::OnFileOpen() {
    if (!m_ports.dialogs)
        return;
    if (auto path = m_ports.dialogs->ChooseScriptToOpen())
        OpenDocumentFile(*path);
}

COzm3BasicDoc* COzm3BasicApp::OpenDocumentFile(const std::string& path) {
    // Untitled entries have no path and never match.
    const std::string full = normalised(path);
    for (const auto& e : m_entries) {
        if (!e->path.empty() && normalised(e->path) == full) {
            if (m_ports.host)
                m_ports.host->Activate(*e->doc);
            return e->doc.get();
        }
    }
    auto entry = std::make_unique<Entry>();
    entry->doc = std::make_unique<COzm3BasicDoc>(m_ports.notifier, m_ports.decoder);
    // The script is read before its window is made: a failed read makes no window.
    if (!entry->doc->OnOpenDocument(full)) {
        // A path that can no longer be read drops out of the recent list.
        removeRecent(full);
        return nullptr;
    }
    entry->path = full;
    entry->name = fs::path(full).filename().string();
    COzm3BasicDoc* doc = entry->doc.get();
    m_entries.push_back(std::move(entry));
    if (!m_ports.host || !m_ports.host->OpenWindow(*doc)) {
        m_entries.pop_back();
        return nullptr;
    }
    addRecent(full);
    return doc;
}

void COzm3BasicApp::OnFileRecent(size_t index) {
    if (index >= m_recent.size())
        return;
    // Copied, since opening changes m_recent and would leave a reference into it dangling.
    const std::string path = m_recent[index];
    OpenDocumentFile(path);
}

bool COzm3BasicApp::OnFileSave(COzm3BasicDoc& document) {
    Entry* e = find(document);
    if (!e)
        return false;
    // An untitled script has no path yet, so saving becomes Save As.
    if (e->path.empty())
        return OnFileSaveAs(document);
    if (!document.OnSaveDocument(e->path))
        return false;
    addRecent(e->path);
    return true;
}

bool COzm3BasicApp::OnFileSaveAs(COzm3BasicDoc& document) {
    Entry* e = find(document);
    if (!e || !m_ports.dialogs)
        return false;
    // An untitled script suggests its name plus the script extension, otherwise its current path.
    const std::string suggested = e->path.empty() ? e->name + kScriptExtension : e->path;
    auto chosen = m_ports.dialogs->ChooseSaveAsPath(suggested);
    if (!chosen || chosen->empty())
        return false;
    std::string path = *chosen;
    // "demo" becomes "demo" plus the script extension; "demo.txt" is kept as it is.
    if (!fs::path(path).has_extension())
        path += kScriptExtension;
    path = normalised(path);
    if (!document.OnSaveDocument(path))
        return false;
    // Path and name change only after the write succeeded.
    e->path = path;
    e->name = fs::path(path).filename().string();
    addRecent(path);
    return true;
}

bool COzm3BasicApp::saveModified(COzm3BasicDoc& document) {
    if (!document.IsModified())
        return true;
    const std::string text = FormatMessage(kSaveChangesPattern, {NameOf(document)});
    // Without a notifier the answer is No, and the script closes unsaved.
    const Answer answer =
        m_ports.notifier
            ? m_ports.notifier->AskYesNoCancel(text, ShellString(sid::kAppName), MessageIcon::Exclamation)
            : Answer::No;
    if (answer == Answer::Cancel)
        return false;
    if (answer == Answer::Yes)
        return OnFileSave(document);
    return true;
}

bool COzm3BasicApp::CloseDocument(COzm3BasicDoc& document) {
    if (!find(document))
        return false;
    if (!saveModified(document))
        return false;
    if (!m_frame.StopRunOfDocument(document))
        return false; // the process is ending; the document stays alive under the worker
    destroy(document);
    return true;
}

void COzm3BasicApp::destroy(COzm3BasicDoc& document) {
    if (m_ports.host)
        m_ports.host->CloseWindows(document);
    // Erasing the entry destroys the document, so `document` must not be used after this call.
    m_entries.erase(
        std::remove_if(m_entries.begin(), m_entries.end(),
                       [&](const std::unique_ptr<Entry>& e) { return e->doc.get() == &document; }),
        m_entries.end());
}

bool COzm3BasicApp::OnAppExit() {
    // Documents the host does not list are appended in entry order; all prompts come first so that
    // Cancel closes none, and a failed stop leaves earlier scripts already closed.
    std::vector<COzm3BasicDoc*> order = m_ports.host ? m_ports.host->DocumentsInWindowOrder() : Documents();
    for (COzm3BasicDoc* doc : Documents())
        if (std::find(order.begin(), order.end(), doc) == order.end())
            order.push_back(doc);
    for (COzm3BasicDoc* doc : order)
        if (!saveModified(*doc))
            return false;
    for (COzm3BasicDoc* doc : order) {
        if (!m_frame.StopRunOfDocument(*doc))
            return false;
        destroy(*doc);
    }
    return true;
}

void COzm3BasicApp::OnScriptDmdFormat(COzm3BasicDoc& document) {
    Entry* e = find(document);
    // Nothing happens while the script is running.
    if (!e || document.IsRunning() || !m_ports.dialogs)
        return;
    // Made once per script and reused, so its settings carry over between conversions.
    if (!e->dmdDialog)
        e->dmdDialog = std::make_unique<CDlgScriptDmdFormat>();
    CDlgScriptDmdFormat& dialog = *e->dmdDialog;
    dialog.PrepareForConversion(document.GetDmdType()->Id().value);
    if (!m_ports.dialogs->RunDmdFormatDialog(dialog))
        return;
    document.ChangeDmdType(dialog.m_nTypeId, dialog.m_bPreserveBlocks != 0, dialog.m_bAllowPairs != 0);
}

void COzm3BasicApp::addRecent(const std::string& path) {
    // Moves the path to the front without duplicates: [a, b, c, d] plus c gives [c, a, b, d], plus
    // e gives [e, c, a, b].
    m_recent.erase(std::remove(m_recent.begin(), m_recent.end(), path), m_recent.end());
    m_recent.insert(m_recent.begin(), path);
    if (m_recent.size() > kRecentCount)
        m_recent.resize(kRecentCount);
    storeRecent();
}

void COzm3BasicApp::removeRecent(const std::string& path) {
    const size_t before = m_recent.size();
    m_recent.erase(std::remove(m_recent.begin(), m_recent.end(), path), m_recent.end());
    // The list is written back only when something was removed.
    if (m_recent.size() != before)
        storeRecent();
}

void COzm3BasicApp::storeRecent() {
    if (m_ports.settings)
        m_ports.settings->writeList(kRecentKey, m_recent);
}

} // namespace ozm::gui
