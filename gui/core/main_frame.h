// The main frame's logic: which commands are enabled, attaching and querying a board, running, stepping,
// stopping and breakpoints for the active script, the runner's progress, and help requests. It owns the
// one script runner.
#pragma once
#include "frame_dialogs.h"
#include "script_runner.h"
#include "ui_ports.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ozm::gui {

class COzmx;
class COzm3BasicDoc;

// A help request: F1 in a menu (the item's command id) or in a window (the focused control's id and the
// help topic ids from the focused widget up to the top-level window).
struct HelpRequest {
    bool menu = false;
    int32_t id = 0;
    std::vector<int32_t> topics;
};

struct CommandState {
    bool enabled = false;
    bool checked = false;
};

class CMainFrame {
public:
    static constexpr int32_t kHelpId = 128;
    static constexpr uint32_t kMenuFallbackContext = 0x20075;
    static constexpr uint32_t kDllBoxContext = 0x30085;
    static constexpr uint32_t kHelpBoxContext = 0x3F023;
    static constexpr int32_t kAliveChecks = 5;
    static constexpr uint32_t kAliveCheckPauseMs = 100;

    struct Ports {
        IShellNotifier* notifier = nullptr;
        IFrameDialogs* dialogs = nullptr;
        IHelpSystem* help = nullptr;
        IProcessExit* exit = nullptr;
        IWindowHost* host = nullptr;
    };

    CMainFrame(std::shared_ptr<COzmx> ozmx, std::shared_ptr<IRunnerSink> sink, Ports ports);
    ~CMainFrame();

    CScriptRunner& Runner() { return *m_runner; }
    COzmx& Ozmx() { return *m_ozmx; }
    CommandState GetCommandState(int32_t commandId) const;

    void OnDeviceAttach();
    void OnDeviceQuery();
    // mode 0 run, 1 single step; answers the runner's result (1) or the string id shown.
    int32_t StartRun(int32_t mode);
    void OnRunRun();
    void OnRunSingleStep();
    void OnRunStop();
    void OnRunBreakpoint();
    void OnRunnerTimer();
    void OnRunnerState();
    // Called before a document closes; false when the run could not be stopped (the process has then been
    // told to end, and the document must not be destroyed).
    bool StopRunOfDocument(COzm3BasicDoc& document);

    bool OnHelpRequest(const HelpRequest& request);
    void OnHelpTopics();
    void OnHelpSearch();

    // Shows a message; while it is up, the help prompt context is 0x30000 + its help id (0 without).
    bool Notify(const UserMessage& message);
    uint32_t PromptContext() const { return m_nPromptContext; }
    bool HelpMessageShown() const { return m_bHelpMessage; }
    CDlgAttachSerialFormat* DeviceDialog() const { return m_deviceDialog.get(); }

private:
    void markCurrent(int32_t runState);
    void endOfRunCheck();

    std::shared_ptr<COzmx> m_ozmx;
    Ports m_ports;
    std::unique_ptr<CScriptRunner> m_runner;
    std::unique_ptr<CDlgAttachSerialFormat> m_deviceDialog;
    uint32_t m_nPromptContext = 0;
    bool m_bHelpMessage = false;
};

} // namespace ozm::gui
