// The ports through which the core reaches the user interface. The windows implement them; tests record.
#pragma once
#include <cstdint>
#include <string>

namespace ozm::gui {

class CD3kCommand;
class CBitmapFile;

// One view of a script document. The document calls every view to keep the command list, loop indents,
// run marks and picture list in step. Operations that answer bool may refuse.
class IScriptView {
public:
    virtual ~IScriptView() = default;
    virtual bool InsertCommandItem(const CD3kCommand& command, int32_t index, bool updateIndents,
                                   IScriptView* cause) = 0;
    virtual bool UpdateCommandItem(int32_t index, const CD3kCommand& command, bool updateIndents) = 0;
    virtual void MoveCommandItem(int32_t from, int32_t to, const CD3kCommand& command,
                                 IScriptView* cause) = 0;
    virtual bool DeleteCommandItem(int32_t index, bool updateIndents) = 0;
    virtual void UpdateIndents(int32_t first, int32_t count) = 0;
    virtual void MarkCommand(int32_t index, int32_t currentIndex, const CD3kCommand* command,
                             int32_t runState, bool ensureVisible) = 0;
    virtual void ShowPrepareProgress(int32_t index) = 0;
    virtual bool AddPictureItem(const CBitmapFile& picture) = 0;
    virtual void RemovePictureItem(int32_t index) = 0;
    virtual void SetDmdType(bool preserveBlockBoundaries, bool allowPairResets) = 0;
    virtual void UpdateButtons() = 0;
    // Brings the view's frame window to the top.
    virtual void BringToTop() = 0;
    // The document's shown title changed.
    virtual void TitleChanged(const std::string&) {}
};

enum class MessageIcon { None, Exclamation, Information, Error };
enum class MessageButtons { Ok, OkCancel };

// A message box: a string of the table (stringId) or a composed text (stringId 0).
struct UserMessage {
    int32_t stringId = 0;
    std::string text;
    MessageIcon icon = MessageIcon::None;
    int32_t helpId = 0;
    MessageButtons buttons = MessageButtons::Ok;
    std::string caption;
};

class IUserNotifier {
public:
    virtual ~IUserNotifier() = default;
    // Shows the message; true for OK.
    virtual bool ShowMessage(const UserMessage& message) = 0;
};

// Where the runner's worker posts its pauses and its end, and the frame's progress timer.
class IRunnerSink {
public:
    virtual ~IRunnerSink() = default;
    // A queued call to the frame (the runner-state message); false when it cannot be posted.
    virtual bool post(int32_t index, int32_t state) = 0;
    virtual void startTimer(uint32_t intervalMs) = 0;
    virtual void stopTimer() = 0;
    // Called on the worker's thread as its last act, after its end was posted and the runner can start the
    // next run; the thread only returns after it. The windows need nothing here; tests hold a worker in it.
    virtual void workerReturning() {}
};

} // namespace ozm::gui
