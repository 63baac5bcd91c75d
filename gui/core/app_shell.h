// The program's document manager: new, open, save, save as and close of scripts, the save prompt, the
// recent-file list, untitled numbering, the command line and the Script DMD Format command.
#pragma once
#include "frame_dialogs.h"
#include "raster.h"
#include "ui_ports.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ozm::gui {

class CMainFrame;
class COzm3BasicDoc;

class COzm3BasicApp {
public:
    static constexpr size_t kRecentCount = 4;
    static constexpr const char* kRecentKey = "Recent File List";

    struct Ports {
        IWindowHost* host = nullptr;
        IFrameDialogs* dialogs = nullptr;
        IShellNotifier* notifier = nullptr;
        ISettingsStore* settings = nullptr;
        ozm::gui::IImageDecoder* decoder = nullptr;
    };

    COzm3BasicApp(CMainFrame& frame, Ports ports);
    ~COzm3BasicApp();
    COzm3BasicApp(const COzm3BasicApp&) = delete;
    COzm3BasicApp& operator=(const COzm3BasicApp&) = delete;

    // Start: without a file a new XGA script (no dialog); with a file that script (the first argument that
    // is not an option). False when the file cannot be read: the program then ends.
    bool InitInstance(const std::vector<std::string>& arguments);

    // A new script; `askFormat` shows dialog 158 first (Cancel makes nothing).
    COzm3BasicDoc* NewDocument(bool askFormat);
    void OnFileOpen();
    // Opens a script, or activates its window when it is open already; nullptr on failure.
    COzm3BasicDoc* OpenDocumentFile(const std::string& path);
    void OnFileRecent(size_t index);
    bool OnFileSave(COzm3BasicDoc& document);
    bool OnFileSaveAs(COzm3BasicDoc& document);
    // Closes a script with its windows after the save prompt; false when it stays open.
    bool CloseDocument(COzm3BasicDoc& document);
    // The last window of a script is closing: the prompt and the close of the document.
    bool OnLastWindowClosing(COzm3BasicDoc& document) { return CloseDocument(document); }
    // Quit: every modified script is prompted in window order (Cancel keeps all), then all close.
    bool OnAppExit();
    void OnScriptDmdFormat(COzm3BasicDoc& document);

    const std::vector<std::string>& RecentFiles() const { return m_recent; }
    std::string PathOf(const COzm3BasicDoc& document) const;
    std::vector<COzm3BasicDoc*> Documents() const;
    // The name the save prompt uses: the file name, or the untitled base ("Untitled1").
    std::string NameOf(const COzm3BasicDoc& document) const;

private:
    struct Entry;
    Entry* find(const COzm3BasicDoc& document) const;
    // Save prompt: true when the script may close (saved, or No).
    bool saveModified(COzm3BasicDoc& document);
    void destroy(COzm3BasicDoc& document);
    void addRecent(const std::string& path);
    void removeRecent(const std::string& path);
    void storeRecent();

    CMainFrame& m_frame;
    Ports m_ports;
    std::vector<std::unique_ptr<Entry>> m_entries;
    std::vector<std::string> m_recent;
    int32_t m_nUntitled = 0;
};

} // namespace ozm::gui
