/*
 * Walks the device indexes with a read-only handle, opening each in turn and stopping at the first
 * board whose hardware id and serial number pass the filters. CreateConnection then opens a
 * separate full connection on that board's path. Begin must come before Next, and each Next first
 * steps past the board the previous call stopped at. The board lock turns hardware id, serial
 * number and, for serial 0, the scanner index into a name, checks it and takes the named lock
 * without waiting. A connection keeps the lock only when that succeeds.
 */
#include "transport/connection_scanner.h"

#include <cwchar>

#include <ozm/platform/debug.h>

#include "transport/debug_text.h"

namespace ozm::transport {

namespace {
constexpr uint32_t kReadAccess = 0x80000000u;
constexpr size_t kMutexNameChars = 64; // with the terminator
} // namespace

// ---- Scanner ---------------------------------------------------------------------------------------------

CQz2UsbScanner::CQz2UsbScanner(int32_t serialFilter, int32_t serialNumber)
    : m_bSerialFilter(serialFilter), m_nSerialNumber(serialNumber),
      m_Usb(ozm::transport::Revision::HighSpeed) {}

CQz2UsbScanner::~CQz2UsbScanner() {
    m_Usb.Close();
}

bool CQz2UsbScanner::Begin() {
    if (m_bStarted)
        m_Usb.Close();
    // With the serial filter on, a number above 0xFFFF makes Begin fail before the index is reset.
    if (m_bSerialFilter && m_nSerialNumber > 0xFFFF)
        return false;
    m_bStarted = 1;
    m_nIndex = 0;
    return true;
}

// Lets go of the record (the file closes with its last holder), takes a fresh one and steps the index.
void CQz2UsbScanner::MoveOn() {
    m_Usb = QZ2USB(ozm::transport::Revision::HighSpeed);
    ++m_nIndex;
}

bool CQz2UsbScanner::Next() {
    if (!m_bStarted)
        return false;
    // Without this step, a second Next would return the same board the previous call stopped at.
    if (m_Usb.IsOpen())
        MoveOn();
    while (m_bStarted && m_nIndex <= QZ2USB_MAX_DEVICES) {
        // A handle that did not open, or whose identity read failed or did not match, falls
        // through to MoveOn, which drops it and tries the next index.
        if (!m_Usb.IsOpen() && m_nIndex < QZ2USB_MAX_DEVICES) {
            const std::wstring path = ozm::transport::devicePath(m_nIndex);
            if (m_Usb.Open(path.c_str(), kReadAccess)) {
                m_Usb.SetScannerIndex(m_nIndex);
                if (m_Usb.ReadIdentity() && m_Usb.IsOpen()) {
                    wchar_t text[kWideDebugTextChars];
                    FormatWideDebugText(text, L"OZM: USB#%i(V%03x;SN%i)?", m_nIndex,
                                        unsigned(m_Usb.GetHardwareId()), m_Usb.GetSerialNumber());
                    ozm::platform::debugOutputW(text);
                    // A hardware id filter of 0 accepts any board type.
                    const bool typeMatches =
                        m_wHardwareIdFilter == 0 || m_wHardwareIdFilter == m_Usb.GetHardwareId();
                    const bool serialMatches = !m_bSerialFilter || m_nSerialNumber == m_Usb.GetSerialNumber();
                    if (typeMatches && serialMatches)
                        break;
                }
            }
        }
        MoveOn();
    }
    return m_Usb.IsOpen();
}

std::unique_ptr<COzmConnectionBridge> CQz2UsbScanner::CreateConnection() {
    if (!m_Usb.IsOpen())
        return nullptr;
    auto connection = std::make_unique<COzmConnectionFx2>();
    // The connection opens its own handle on the same path; the scanner's handle stays open until
    // the scanner moves on.
    if (connection->Open(m_Usb.GetPath().c_str()) != 0)
        return nullptr;
    // The board lock of a board without a serial number is named after the index the scanner found it at.
    connection->Usb().SetScannerIndex(m_Usb.GetScannerIndex());
    return connection;
}

// ---- Board lock ------------------------------------------------------------------------------------------

std::wstring BoardMutexName(uint16_t hardwareId, int32_t serialNumber, int32_t deviceIndex) {
    wchar_t name[kMutexNameChars] = {};
    // For hardwareId 0x0203 and serial 0x1A the name ends _SN_02_03_001a; with serial 0 and device
    // index 5 it ends _SN_02_03_0000_USB005.
    int n = std::swprintf(name, kMutexNameChars, L"USB__VID_7E5A&PID_8001__SN_%02i_%02i_%04x",
                          hardwareId >> 8, hardwareId & 0xFF, unsigned(serialNumber));
    // A negative result is replaced by the length of the text in the buffer, so the suffix check
    // below has a usable count.
    if (n < 0)
        n = int(std::wcslen(name));
    if (serialNumber == 0 && size_t(n) < kMutexNameChars - 1)
        std::swprintf(name + n, kMutexNameChars - size_t(n), L"_USB%03i", deviceIndex);
    // Ensures the name is terminated within 63 characters, whatever the formatting wrote.
    name[kMutexNameChars - 1] = 0;
    return name;
}

bool IsValidBoardLockName(const std::wstring& name) {
    if (name.empty() || name.find(L"..") != std::wstring::npos)
        return false;
    for (wchar_t c : name) {
        const bool ok = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
                        c == L'_' || c == L'&' || c == L'.' || c == L'-';
        if (!ok)
            return false;
    }
    return true;
}

COzmSerialNumberLockFx2::~COzmSerialNumberLockFx2() = default;

bool COzmSerialNumberLockFx2::Acquire(uint16_t hardwareId, int32_t serialNumber, int32_t deviceIndex) {
    // A lock this object already holds counts as acquired, so a repeated call does not take it a
    // second time.
    if (m_hMutex)
        return true;
    const std::wstring name = BoardMutexName(hardwareId, serialNumber, deviceIndex);
    if (!IsValidBoardLockName(name))
        return false;
    uint32_t error = 0;
    m_hMutex = ozm::platform::tryAcquireNamedLock(name, error);
    return m_hMutex != nullptr;
}

bool COzmConnectionFx2::LockSerialNumber() {
    // A connection that already holds a lock reports false rather than taking a second one.
    if (m_pSerialNumberLock)
        return false;
    auto lock = std::make_unique<COzmSerialNumberLockFx2>();
    if (!lock->Acquire(GetHardwareId(), GetSerialNumber(), m_Usb.GetScannerIndex()))
        return false;
    // The lock is stored only after Acquire succeeds, so a failed attempt leaves
    // HoldsSerialNumberLock false.
    m_pSerialNumberLock = std::move(lock);
    return true;
}

} // namespace ozm::transport
