// The logic of the frame's three dialogs: device selection (157), query device (155) and the script's DMD
// format (158). Each works on the dialog's controls by id; the window forwards its events.
#pragma once
#include "ui_ports.h"

#include <cstdint>
#include <string>

namespace ozm::gui {

class COzmx;

class CDlgContextHelp {
public:
    explicit CDlgContextHelp(int32_t templateId) : m_nTemplateId(templateId) {}
    virtual ~CDlgContextHelp() = default;
    // The dialog's help id (its template id), which F1 asks the frame's help for.
    int32_t HelpId() const { return m_nTemplateId; }
    void Bind(IDialogControls* controls) { m_pControls = controls; }

protected:
    IDialogControls* m_pControls = nullptr;

private:
    int32_t m_nTemplateId;
};

class CDlgAttachSerialFormat : public CDlgContextHelp {
public:
    static constexpr int32_t kTemplate = 157;
    static constexpr int32_t kSerial = 1067, kBySerial = 1068, kNextFree = 1069, kFormat = 1013, kOk = 1;
    static constexpr int32_t kGen3 = 1072, kGen40 = 1073, kGen41 = 1074, kGen42 = 1075;
    CDlgAttachSerialFormat() : CDlgContextHelp(kTemplate) {}

    void OnInitDialog();
    void UpdateControls();
    void OnClicked(int32_t id);
    void OnFormatChanged();
    void OnSerialFocusLeave();

    int32_t m_bOfferKnown = 0;
    uint32_t m_dwOffered = 0;
    uint32_t m_dwSelected = 0;
    int32_t m_nSerialNumber = 1;
    int32_t m_bBySerial = 0;
    int32_t m_nDmdFormat = 0;
    int32_t m_nFormatIndex = 0;
};

class CDlgQuery : public CDlgContextHelp {
public:
    static constexpr int32_t kTemplate = 155;
    static constexpr int32_t kSerial = 1063, kDriver = 1064, kFirmware = 1065, kConfigware = 1066,
                             kApi = 1067, kDmd = 1071, kController = 1072, kApiLabel = 1073;
    CDlgQuery() : CDlgContextHelp(kTemplate) {}

    // Fills the fields from the board; the first failing inquiry is reported.
    void OnInitDialog(COzmx& ozmx, IUserNotifier* notifier);
    static std::string DateText(int32_t day, int32_t month, int32_t year);
    static std::string DmdTypeText(int32_t type);

    int32_t m_nDeviceId = 0;
};

class CDlgScriptDmdFormat : public CDlgContextHelp {
public:
    static constexpr int32_t kTemplate = 158;
    static constexpr int32_t kType = 1013, kReset2 = 1074, kReset4 = 1075, kPreserve = 1076;
    CDlgScriptDmdFormat() : CDlgContextHelp(kTemplate) {}

    void OnInitDialog();
    void OnTypeChanged();
    void OnOk();
    // New script (caption 131, no conversion, nothing preserved) and conversion (caption 132).
    void PrepareForNewScript();
    void PrepareForConversion(int32_t currentTypeId);

    int32_t m_nTypeId = 1;
    int32_t m_bConversion = 0;
    int32_t m_bPreserveBlocks = 1;
    int32_t m_bAllowPairs = 1;
    std::string m_strCaption;
};

} // namespace ozm::gui
