/*
 * Drives three dialogs, and reaches their controls only through IDialogControls. The first picks a
 * board to attach, either by serial number or as the next free board of chosen generations, with a
 * generation-3 DMD format. The second shows a device's driver, firmware, configware and library
 * versions, its serial number and its DMD type, all read from the basic API. The third picks the
 * DMD type of a new or converted script. Each dialog keeps its choices in member fields:
 * OnInitDialog fills the controls from them, the change handlers copy control state back, and
 * UpdateControls or OnTypeChanged recompute what is enabled and checked.
 */
#include "frame_dialogs.h"

#include "basic_api.h"
#include "command_pages.h"
#include "ozmx.h"
#include "shell_text.h"
#include "text_table.h"

#include <cstdio>
#include <cstring>

namespace ozm::gui {

// --- Device selection
// ---------------------------------------------------------------------------------------

namespace {
// Parallel tables: entry i pairs a generation checkbox with its generation bit, so both tables
// must stay in the same order.
constexpr int32_t kGenBoxes[] = {CDlgAttachSerialFormat::kGen3, CDlgAttachSerialFormat::kGen40,
                                 CDlgAttachSerialFormat::kGen41, CDlgAttachSerialFormat::kGen42};
constexpr uint32_t kGenBits[] = {OZM_GEN3, OZM_GEN40, OZM_GEN41, OZM_GEN42};
} // namespace

void CDlgAttachSerialFormat::OnInitDialog() {
    IDialogControls& c = *m_pControls;
    // The entry values are the generation-3 format codes 1 and 2, which OnFormatChanged reads
    // back.
    c.setEntries(kFormat, {"XGA", "SXGA+"}, {1, 2});
    // Any stored format other than 2 selects XGA.
    m_nFormatIndex = m_nDmdFormat == 2 ? 1 : 0;
    c.setCurrentEntry(kFormat, m_nFormatIndex);
    c.setSpin(kSerial, 1, 65535, kSpinSingle);
    // The serial is clamped to 1..65535, the spin's range, before it is shown.
    if (m_nSerialNumber <= 0)
        m_nSerialNumber = 1;
    if (m_nSerialNumber >= 65536)
        m_nSerialNumber = 65535;
    c.setText(kSerial, std::to_string(static_cast<uint32_t>(m_nSerialNumber)));
    c.setChecked(kBySerial, m_bBySerial != 0);
    c.setChecked(kNextFree, m_bBySerial == 0);
    UpdateControls();
}

void CDlgAttachSerialFormat::UpdateControls() {
    IDialogControls& c = *m_pControls;
    // When attaching by serial, the boxes show what the board offers; when taking the next free
    // board, they show the user's selection.
    const uint32_t eff = m_bBySerial ? m_dwOffered : m_dwSelected;
    // The format list is enabled only while the offer is unknown or includes generation 3. While
    // disabled it shows no selection, but m_nFormatIndex keeps the choice for when it is enabled
    // again.
    const bool formatOn = !m_bOfferKnown || (eff & OZM_GEN3);
    c.setEnabled(kFormat, formatOn);
    c.setCurrentEntry(kFormat, formatOn ? m_nFormatIndex : -1);
    c.setEnabled(kSerial, m_bBySerial != 0);
    for (int i = 0; i < 4; ++i) {
        // Generation boxes are editable only in next-free mode, and only for generations the known
        // offer contains.
        c.setEnabled(kGenBoxes[i], !m_bBySerial && m_bOfferKnown && (m_dwOffered & kGenBits[i]));
        c.setChecked(kGenBoxes[i], (eff & kGenBits[i]) != 0);
    }
    // OK stays disabled while the effective mask is empty, as when no generation box is checked in
    // next-free mode.
    c.setEnabled(kOk, eff != 0);
}

void CDlgAttachSerialFormat::OnClicked(int32_t id) {
    IDialogControls& c = *m_pControls;
    if (id == kBySerial || id == kNextFree) {
        // Either radio button leads here, and the state of kBySerial alone decides the mode.
        m_bBySerial = c.checked(kBySerial) ? 1 : 0;
        UpdateControls();
        return;
    }
    for (int i = 0; i < 4; ++i) {
        if (id != kGenBoxes[i])
            continue;
        // The mask is rebuilt from all four boxes rather than toggled, so it always matches what
        // the controls show.
        uint32_t mask = 0;
        for (int k = 0; k < 4; ++k)
            if (c.checked(kGenBoxes[k]))
                mask |= kGenBits[k];
        m_dwSelected = mask;
        UpdateControls();
        return;
    }
}

void CDlgAttachSerialFormat::OnFormatChanged() {
    IDialogControls& c = *m_pControls;
    const int32_t index = c.currentEntry(kFormat);
    // A negative index means no selection, as when UpdateControls cleared it; the stored format is
    // then kept.
    if (index < 0)
        return;
    m_nFormatIndex = index;
    m_nDmdFormat = c.entryValue(kFormat, index);
}

void CDlgAttachSerialFormat::OnSerialFocusLeave() {
    int32_t value = ReadFieldValue(*m_pControls, kSerial);
    // The value is clamped to 1..65535 and written back, so the field always shows the value that
    // is kept.
    if (value <= 1)
        value = 1;
    if (value >= 65535)
        value = 65535;
    m_nSerialNumber = value;
    m_pControls->setText(kSerial, std::to_string(value));
}

// --- Query device
// -------------------------------------------------------------------------------------------

std::string CDlgQuery::DateText(int32_t day, int32_t month, int32_t year) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A month outside 1..12 shows the first month's name instead of indexing past the table.
    const char* name = month >= 1 && month <= 12 ? kMonths[month - 1] : kMonths[0];
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%i %s %i", day, name, year);
    return buffer;
}

std::string CDlgQuery::DmdTypeText(int32_t type) {
    switch (type) {
    case 1:
        return ".7 XGA Type A\n(D3000)";
    case 2:
        return ".95 SXGA+ Type A\n(D3000)";
    case 3:
        return ".95 1080p Type A\n(D4x00)";
    case 4:
        return ".7 XGA Type A\n(D4x00)";
    case 5:
        return ".55 XGA Type A\n(D4000)";
    case 6:
        return ".55 XGA Type X\n(D4x00)";
    case 7:
        return ".96 WUXGA Type A\n(D4100)";
    case 8:
        return ".96 WXGA s450\n(D4x00)";
    case 255:
        return "not recognized";
    default:
        return "unknown (error!)";
    }
}

void CDlgQuery::OnInitDialog(COzmx& ozmx, IUserNotifier* notifier) {
    IDialogControls& c = *m_pControls;
    bool reported = false;
    // Only the first failure is reported and later ones are silent, so opening the dialog shows at
    // most one message.
    auto fail = [&](int32_t code) {
        if (reported)
            return;
        reported = true;
        char text[101] = {};
        // The buffer starts zeroed and the length given is one less than its size, which leaves
        // room for a terminator. A failed or empty lookup falls back to showing the code in hex.
        int32_t length = 100;
        std::string message;
        if (ozmx.DllGetResultText(code, &length, text) >= 0 && text[0] != '\0') {
            message = text;
        } else {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "OZM basic API error 0x%08x", static_cast<uint32_t>(code));
            message = buffer;
        }
        if (notifier)
            notifier->ShowMessage(UserMessage{0, message, MessageIcon::None, 0, MessageButtons::Ok, {}});
    };
    auto version = [](const uint16_t v[4]) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%i.%i.%i.%i", v[0], v[1], v[2], v[3]);
        return std::string(buffer);
    };
    uint16_t words[4] = {};
    int32_t r = ozmx.DevInquire(m_nDeviceId, OZM_DEVINQ_DRIVER_VERSION, words);
    if (r == OZM_OK)
        c.setText(kDriver, version(words));
    else
        fail(r);
    for (auto [type, field] : {std::pair{OZM_DEVINQ_FIRMWARE_DATE, kFirmware},
                               std::pair{OZM_DEVINQ_CONFIGWARE_DATE, kConfigware}}) {
        uint16_t date[3] = {};
        r = ozmx.DevInquire(m_nDeviceId, type, date);
        // The date comes as year, month, day in date[0..2], and DateText takes day, month, year,
        // hence the reversed indices.
        if (r == OZM_OK)
            c.setText(field, DateText(date[2], date[1], date[0]));
        else
            fail(r);
    }
    // The array is cleared before it is reused for the library version.
    std::memset(words, 0, sizeof words);
    r = ozmx.DllInquire(OZM_DLLINQ_VERSION, words);
    if (r == OZM_OK)
        c.setText(kApi, version(words));
    else
        fail(r);
    int32_t serial = 0;
    r = ozmx.DevInquire(m_nDeviceId, OZM_DEVINQ_SERIAL_NUMBER, &serial);
    if (r == OZM_OK)
        c.setText(kSerial, std::to_string(serial));
    else
        fail(r);
    int32_t dmd = 0;
    r = ozmx.DevInquire(m_nDeviceId, OZM_DEVINQ_DMD_TYPE, &dmd);
    // A failed DMD inquiry is not reported; the field shows the fixed XGA text instead.
    c.setText(kDmd, r == OZM_OK ? DmdTypeText(dmd) : std::string("XGA (fixed)"));
    int32_t board = 0;
    r = ozmx.DevInquire(m_nDeviceId, OZM_DEVINQ_BOARD_VERSION, &board);
    int generation = -1;
    if (r == OZM_OK) {
        generation = COzmx::GenerationIndexOfVersion(static_cast<uint16_t>(board));
    } else {
        // The device id names the library that serves the board: its top byte is the generation index + 1.
        const int fromId = static_cast<int>((static_cast<uint32_t>(m_nDeviceId) >> 24) & 0xFF) - 1;
        generation = fromId >= 0 && fromId < COzmx::kLibraryCount ? fromId : 0;
    }
    // A negative generation shows placeholders instead of the controller and library names.
    static const char* const kControllers[] = {"(D3000)", "(D4000)", "(D4100)", "(D4100)"};
    // The ?\? escapes stop two question marks from forming a trigraph sequence.
    const std::string library = generation >= 0 ? COzmx::LibraryFileName(generation) : "(ozm?\?basic.dll)";
    c.setText(kController, generation >= 0 ? kControllers[generation] : "(D?\?\?\?)");
    c.setText(kApiLabel, FormatMessage(ShellString(sid::kApiVersionLabel), {library}));
}

// --- Script DMD format
// ----------------------------------------------------------------------------------------

void CDlgScriptDmdFormat::PrepareForNewScript() {
    // The type id is left as it was, so a new script starts from the last chosen type.
    m_bConversion = 0;
    m_bPreserveBlocks = 0;
    m_strCaption = ShellString(ids::kNewScriptCaption);
}

void CDlgScriptDmdFormat::PrepareForConversion(int32_t currentTypeId) {
    m_nTypeId = currentTypeId;
    // Conversion mode is what enables the preserve-blocks box in OnInitDialog.
    m_bConversion = 1;
    m_strCaption = ShellString(ids::kChangeScriptCaption);
}

void CDlgScriptDmdFormat::OnInitDialog() {
    IDialogControls& c = *m_pControls;
    const std::vector<int32_t> values{1, 2, 3, 7, 8};
    c.setEntries(kType, {"XGA", "SXGA+", "1080p", "WUXGA", "WXGA"}, values);
    int32_t index = 0;
    // A type id that is not in the list leaves the selection on XGA.
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == m_nTypeId)
            index = static_cast<int32_t>(i);
    c.setCurrentEntry(kType, index);
    c.setText(0, m_strCaption);
    // The reset boxes are only shown and never edited; OnTypeChanged sets them from m_bAllowPairs.
    c.setEnabled(kReset2, false);
    c.setEnabled(kReset4, false);
    OnTypeChanged();
    c.setChecked(kPreserve, m_bPreserveBlocks != 0);
    c.setEnabled(kPreserve, m_bConversion != 0);
}

void CDlgScriptDmdFormat::OnTypeChanged() {
    IDialogControls& c = *m_pControls;
    const int32_t index = c.currentEntry(kType);
    if (index >= 0)
        m_nTypeId = c.entryValue(kType, index);
    // For SXGA+ (id 2) neither box is checked, and OnOk then leaves m_bAllowPairs as it was.
    if (m_nTypeId == 2) {
        c.setChecked(kReset2, false);
        c.setChecked(kReset4, false);
    } else {
        c.setChecked(kReset2, m_bAllowPairs != 0);
        c.setChecked(kReset4, m_bAllowPairs == 0);
    }
}

void CDlgScriptDmdFormat::OnOk() {
    IDialogControls& c = *m_pControls;
    // The preserve box is read even while disabled; outside a conversion it still holds the
    // unchecked state that PrepareForNewScript set up.
    m_bPreserveBlocks = c.checked(kPreserve) ? 1 : 0;
    if (m_nTypeId != 2)
        m_bAllowPairs = c.checked(kReset2) ? 1 : 0;
}

} // namespace ozm::gui
