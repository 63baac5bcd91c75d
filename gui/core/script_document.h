// The document of one script: its commands, its pictures and the DMD type it is written for. It is the only
// place that changes the script; it tells every view what changed, prepares runs and reads and writes the
// ".vas" file.
#pragma once
#include "commands.h"
#include "dmd_type.h"
#include "ports.h"
#include "raster.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ozm::gui {

class CBitmapFile;
class CLoopProgress;

using CommandList = std::vector<std::shared_ptr<CD3kCommand>>;

class COzm3BasicDoc {
public:
    static constexpr const char* kTextUnexpectedFormat = "Unexpected file format.";
    static constexpr const char* kTextFailedOpen = "Failed to open document.";
    static constexpr const char* kTextFailedSave = "Failed to save document.";

    explicit COzm3BasicDoc(IUserNotifier* notifier = nullptr, ozm::gui::IImageDecoder* decoder = nullptr);
    ~COzm3BasicDoc();
    COzm3BasicDoc(const COzm3BasicDoc&) = delete;
    COzm3BasicDoc& operator=(const COzm3BasicDoc&) = delete;

    void AddView(IScriptView* view);
    void RemoveView(IScriptView* view);
    const std::vector<IScriptView*>& Views() const { return m_views; }

    // A new script: XGA; `chooseDmd` (none while the main window is hidden) asks for the type and may cancel.
    bool OnNewDocument(const std::function<std::optional<int32_t>(int32_t current)>& chooseDmd = {});
    // Reads a script file; on failure the user sees the error and the document is unchanged.
    bool OnOpenDocument(const std::string& path);
    // Writes a temporary file beside the target and renames it, so a failed save keeps the old file.
    bool OnSaveDocument(const std::string& path);
    // The file's bytes (throws ozm::gui::ArchiveError); pictures are stored relative to `scriptPath`.
    std::vector<uint8_t> Serialize(const std::string& scriptPath) const;
    // Reads the file's bytes into the document (throws ozm::gui::ArchiveError; the document is unchanged
    // then).
    void Deserialize(std::span<const uint8_t> bytes, const std::string& scriptPath);

    void SetTitle(const std::string& base);
    std::string GetTitle() const;
    bool SetDmdType(int32_t id);
    const CDmdType* GetDmdType() const { return m_pDmdType; }
    void ChangeDmdType(int32_t id, bool preserveBlockBoundaries, bool allowPairResets);

    bool InsertCommand(std::unique_ptr<CD3kCommand> command, int32_t index, IScriptView* cause);
    bool ReplaceCommand(int32_t index, std::unique_ptr<CD3kCommand> command);
    bool MoveCommand(int32_t from, int32_t to, IScriptView* cause);
    bool DeleteCommand(int32_t index);
    CD3kCommand* ToggleBreakpoint(int32_t index);
    int32_t FindFirstLoadUsing(int32_t pictureIndex) const;

    int32_t AddPicture(const std::string& path);
    bool RemovePicture(int32_t index);

    // Builds every Load's raster, matches the loops and resets the counters; false when a Load has no raster.
    bool PrepareRun(IScriptView* view);
    void ResetRunCounters();
    void SetRunning(bool running);
    bool IsRunning() const { return m_bRunning; }
    void MarkRunCommand(int32_t index, int32_t currentIndex, const CD3kCommand* command, int32_t runState,
                        IScriptView* view);
    void RefreshLoopTexts(CLoopProgress& progress);
    void BringRunViewToTop();
    IScriptView* RunView() const { return m_pRunView; }

    static void MatchLoops(CommandList& commands);
    void MatchLoops() { MatchLoops(m_commands); }
    bool GetLoopPartner(int32_t position, int32_t* partner, int32_t* distance) const;

    const CommandList& Commands() const { return m_commands; }
    CD3kCommand* Command(int32_t index) const;
    int32_t CommandCount() const { return static_cast<int32_t>(m_commands.size()); }
    const PictureList& Pictures() const { return m_pictures; }

    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool modified = true) { m_bModified = modified; }

private:
    void report(const std::string& text);
    int32_t duplicateNumberFor(const std::string& shortName, size_t upto) const;
    void namePicture(CBitmapFile& picture, size_t index);
    void refreshRunView();

    IUserNotifier* m_pNotifier;
    ozm::gui::IImageDecoder* m_pDecoder;
    // What the document's decoded pictures may hold together.
    std::shared_ptr<ozm::gui::PictureBudget> m_pPictureBudget = std::make_shared<ozm::gui::PictureBudget>();
    CommandList m_commands;
    PictureList m_pictures;
    const CDmdType* m_pDmdType;
    std::string m_strTitleBase;
    bool m_bRunning = false;
    IScriptView* m_pRunView = nullptr;
    bool m_bModified = false;
    std::vector<IScriptView*> m_views;
};

} // namespace ozm::gui
