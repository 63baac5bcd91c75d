/*
 * Implements the device base classes, through which a board is opened, its FPGA configured and its
 * registers initialised. Open takes the first accepted board whose serial number lock can be had,
 * setting state 1. ConfigureFromResource loads the built-in bitstream and hands it to
 * ConfigureRetry, which starts the FPGA (state 2) and runs InitRegisters. State 3 is reached only
 * when InitRegisters succeeds. InitRegisters writes a time stamp into register 2, and Reconnect
 * later reads it back through IsSameBoard to accept only the same, unreset board.
 * COzmDeviceRegisters keeps a 256-byte image of 32 little-endian 64-bit registers that
 * WriteRegister and ReadRegister exchange with the board.
 */
#include "device/ozm_device.h"

#include <cassert>
#include <cstring>
#include <new>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/platform/resources.h>

#include "transport/debug_text.h"
#include "device/library_frame.h"
#include "transport/log_callback.h"
#include "transport/connection_scanner.h"
#include "transport/fpga_configuration.h"

namespace ozm::v42 {

namespace {

// Register indices; a register's board address is 8*n divided by the connection's address unit, so
// register 2 starts at address 16 when the unit is 1.
constexpr unsigned kIdentityRegister = 2;
constexpr unsigned kStatusRegister = 30;
constexpr unsigned kControlRegister = 31;
constexpr const char* kCommunicationFailed = "ERROR OZM: Communication failed. Try to replace USB cable.\n";

// The local exception of the configuration procedure: the failed step and whether to try again.
struct CError {
    // Names the failed step in the log line.
    const char* step;
    // 0 ends ConfigureRetry at once; nonzero lets the loop go on to its next attempt.
    int32_t retry;
};

} // namespace

// ---- COzmDevice ------------------------------------------------------------------------------------------

COzmDevice::COzmDevice() = default;

// m_nLockCount is nonzero only once Lock has created the records, so only created records are
// released.
COzmDevice::~COzmDevice() {
    if (m_pLocks)
        for (int32_t i = 0; i < m_nLockCount; ++i)
            m_pLocks[i].Release();
}

transport::COzmConnectionBridge* COzmDevice::GetConnection() {
    assert(m_pConnection && "device used without a connection");
    return m_pConnection.get();
}

// The lock records are created once, on the first call, with the count GetLockCount gives then;
// later calls never resize them. A level outside that count answers false without entering
// anything.
bool COzmDevice::Lock(int32_t wait, int32_t level) {
    if (!m_pLocks) {
        const int32_t n = GetLockCount();
        m_pLocks = std::make_unique<CRecursiveLock[]>(size_t(n));
        for (int32_t i = 0; i < n; ++i)
            m_pLocks[i] = CRecursiveLock::Create();
        m_nLockCount = n;
    }
    if (level < 0 || level >= m_nLockCount)
        return false;
    return m_pLocks[level].Enter(wait);
}

// Before the first Lock, or for a level out of range, an empty record is returned.
CRecursiveLock COzmDevice::GetLockRecord(int32_t level) {
    if (!m_pLocks || level < 0 || level >= m_nLockCount)
        return {};
    return m_pLocks[level];
}

// Closing the connection before dropping it lets it end its transfers; the fields then return to a
// closed device's values.
int32_t COzmDevice::Close() {
    if (m_pConnection) {
        m_pConnection->Close();
        m_pConnection.reset();
    }
    m_nState = kDeviceClosed;
    m_bHalted.exchange(0);
    m_nIdentityStamp = 0;
    m_bAccepted = 0;
    m_bReconnected = 0;
    return 0;
}

uint32_t COzmDevice::Halt() {
    m_bHalted.exchange(1);
    return 0;
}

uint32_t COzmDevice::Resume() {
    m_bHalted.exchange(0);
    return 0;
}

// Only a ready device falls back to started; states 0 to 2 stay. Clearing the stamp and leaving
// state 3 make a later IsSameBoard answer OZM_ERR_GENERIC, so Reconnect refuses to take over.
int32_t COzmDevice::Deactivate(int32_t reason) {
    m_nIdentityStamp = 0;
    if (m_nState == kDeviceReady)
        m_nState = kDeviceStarted;
    if (m_pConnection)
        m_pConnection->NotifyHalt(0, reason);
    return 0;
}

uint32_t COzmDevice::InitRegisters() {
    if (!m_pConnection)
        return OZM_ERR_DISCONNECTED;
    // The stamp is stored as 8 little-endian bytes in register 2; IsSameBoard compares the board's
    // copy with it.
    m_nIdentityStamp = ozm::platform::time64();
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(uint64_t(m_nIdentityStamp) >> (8 * i));
    if (m_pConnection->WriteRegisters(bytes, uint8_t(8 * kIdentityRegister / m_pConnection->GetAddressUnit()),
                                      8))
        return 0;
    if (transport::CLogCallback::IsEnabled())
        transport::CLogCallback::Write(kCommunicationFailed);
    // On failure the connection's own code is returned, after the log line.
    return m_pConnection->CheckResult(false);
}

// A board refused by AcceptBoard is passed over in every mode. A board whose lock cannot be taken,
// or a failed connection, ends the search with OZM_ERR_IN_USE when exclusive; otherwise the next
// candidate is tried. An unsupported driver closes the device again.
uint32_t COzmDevice::Open(transport::COzmConnectionScanner* scanner, int32_t exclusive) {
    if (!scanner || !scanner->Begin() || !scanner->Next())
        return OZM_ERR_NO_FREE_DEVICE;
    for (;;) {
        std::unique_ptr<transport::COzmConnectionBridge> connection = scanner->CreateConnection();
        if (connection && connection->LockSerialNumber()) {
            m_pConnection = std::move(connection);
            if (AcceptBoard()) {
                m_nState = kDeviceOpen;
                if (m_pConnection->IsDriverSupported())
                    return 0;
                Close();
                return OZM_ERR_UPDATE_REQUIRED;
            }
            // Refused by this device class: passed over even when its serial number was asked for.
            m_pConnection->Close();
            m_pConnection.reset();
        } else if (connection) {
            connection->Close();
            connection.reset();
            if (exclusive)
                return OZM_ERR_IN_USE;
        } else if (exclusive) {
            return OZM_ERR_IN_USE;
        }
        if (!scanner->Next())
            return OZM_ERR_NO_FREE_DEVICE;
    }
}

uint32_t COzmDevice::Reconnect(transport::COzmConnectionScanner* scanner) {
    if (!m_pConnection)
        return OZM_ERR_DISCONNECTED;
    // A living connection is kept; only its pipes are recovered.
    if (m_pConnection->IsAlive())
        return m_pConnection->RecoverPipes();
    if (!scanner || !scanner->Begin() || !scanner->Next())
        return OZM_ERR_DISCONNECTED;
    // Only the scanner's first candidate is tried.
    std::unique_ptr<transport::COzmConnectionBridge> connection = scanner->CreateConnection();
    if (!connection)
        return OZM_ERR_IN_USE;
    // Another board, or this one after it lost what it held (power cycle, reconfiguration), is not taken
    // over: the device's sequences would name board memory that no longer holds their pictures.
    if (const uint32_t r = IsSameBoard(connection.get())) {
        connection->Close();
        return r;
    }
    // The board lock moves over without a gap.
    connection->SetSerialNumberLock(m_pConnection->TakeSerialNumberLock());
    m_pConnection->Close();
    m_pConnection = std::move(connection);
    return CheckErrors();
}

// A hardware id of 0 or a resource table shorter than two bytes is refused before the board
// resource is searched.
uint32_t COzmDevice::ConfigureFromResource(transport::CDataSource* source, uint32_t force) {
    transport::CXilinxBitfileResource bitstream(source);
    if (!m_pConnection)
        return OZM_ERR_DISCONNECTED;
    if (!source)
        return OZM_ERR_GENERIC;
    const uint16_t id = m_pConnection->GetHardwareId();
    const char* module = LibraryFrame::kModuleName;
    const auto table =
        ozm::platform::findResource(module, ozm::platform::kRtRcData, transport::kBoardResourceTableId);
    if (table.size() < 2 || id == 0)
        return OZM_ERR_GENERIC;
    // Entry count, little endian: table bytes 3 and 0 give count 3.
    const uint16_t count = uint16_t(table[0] | (table[1] << 8));
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (count == 0 ||
        !transport::LoadBoardResource(module, id, &data, &size, &bitstream.m_strPartName, count, table))
        return OZM_ERR_GENERIC;
    // The source then serves the loaded image to the bitstream object.
    source->Attach(data, size);
    return ConfigureRetry(&bitstream, force);
}

// Needs state 1 and makes up to three attempts. A header failure stops at once, while send and
// boot failures try again. With force the bitstream is sent even when the board reports it loaded.
uint32_t COzmDevice::ConfigureRetry(transport::CXilinxBitstream* bitstream, uint32_t force) {
    if (m_nState != kDeviceOpen)
        return OZM_ERR_GENERIC;
    if (!m_pConnection)
        return OZM_ERR_DISCONNECTED;
    transport::COzmConnectionBridge& connection = *m_pConnection;
    uint32_t result = OZM_ERR_INIT_FAILED;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Reset each attempt, so a log line shows StartFpga's code only for the boot step.
        result = OZM_ERR_INIT_FAILED;
        try {
            int32_t alreadyLoaded = 0;
            if (!connection.BeginConfiguration(bitstream, &alreadyLoaded, bitstream->ExpectedPartName()))
                throw CError{"Header or Init", 0};
            if ((force || !alreadyLoaded) && !connection.SendBitstream())
                throw CError{"Configure FPGA", 1};
            if (const uint32_t r = connection.StartFpga()) {
                result = r;
                throw CError{"FPGA Boot", 1};
            }
            m_nState = kDeviceStarted;
            // Cleared before InitRegisters; when it is set again during it, the configuration is
            // ended and the loop starts a new attempt.
            m_bConfigureAgain = 0;
            try {
                result = InitRegisters();
            } catch (const std::bad_alloc&) {
                // Passed to the outer handler, which answers OZM_ERR_OUT_OF_MEMORY.
                throw;
            } catch (...) {
                // The units' set-up may throw (scheduler program sizes); nothing of it leaves the library.
                Deactivate(0);
                connection.EndConfiguration();
                return OZM_ERR_INIT_FAILED;
            }
            if (result != 0)
                Deactivate(0);
            else
                m_nState = kDeviceReady;
            if (!m_bConfigureAgain)
                return result;
            connection.EndConfiguration();
        } catch (const CError& e) {
            if (transport::CLogCallback::IsEnabled()) {
                char text[128];
                std::snprintf(text, sizeof text, "ERROR OZM Config Error: %s, %08x\n", e.step, result);
                transport::CLogCallback::Write(text);
            }
            connection.EndConfiguration();
            if (!e.retry)
                return OZM_ERR_INIT_FAILED;
        } catch (const std::bad_alloc&) {
            connection.EndConfiguration();
            return OZM_ERR_OUT_OF_MEMORY;
        }
    }
    // After three retried failures the last attempt's code is returned.
    return result;
}

// ---- COzmDeviceRegisters ---------------------------------------------------------------------------------

COzmDeviceRegisters::COzmDeviceRegisters() : m_pRegisterImage(new uint8_t[256]()) {
    // Register 31 is image bytes 248..255 and register 30 bytes 240..247; the image starts zeroed.
    m_pControlRegister = m_pRegisterImage.get() + 8 * kControlRegister;
    m_pStatusRegister = m_pRegisterImage.get() + 8 * kStatusRegister;
}

COzmDeviceRegisters::~COzmDeviceRegisters() = default;

uint64_t COzmDeviceRegisters::Register(unsigned n) const {
    uint64_t v = 0;
    // Assembled from the highest byte down: byte 8n = 0x01 and byte 8n+1 = 0x02, with the rest 0,
    // give 0x0201.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | m_pRegisterImage[8 * n + unsigned(i)];
    return v;
}

void COzmDeviceRegisters::SetRegister(unsigned n, uint64_t value) {
    for (unsigned i = 0; i < 8; ++i)
        m_pRegisterImage[8 * n + i] = uint8_t(value >> (8 * i));
}

bool COzmDeviceRegisters::WriteRegister(unsigned n, unsigned count) {
    // Ranges past register 31 are refused: n 31 with count 1 passes, while count 2 fails. The
    // transfer is 8*count bytes.
    if (!m_pConnection || n + count > 32)
        return false;
    return m_pConnection->WriteRegisters(m_pRegisterImage.get() + 8 * n,
                                         uint8_t(8 * n / m_pConnection->GetAddressUnit()),
                                         uint16_t(8 * count));
}

bool COzmDeviceRegisters::ReadRegister(unsigned n, unsigned count) {
    if (!m_pConnection || n + count > 32)
        return false;
    return m_pConnection->ReadRegisters(m_pRegisterImage.get() + 8 * n,
                                        uint8_t(8 * n / m_pConnection->GetAddressUnit()),
                                        uint16_t(8 * count));
}

int32_t COzmDeviceRegisters::Close() {
    // The image is zeroed so a later open does not start from the old board's values.
    std::memset(m_pRegisterImage.get(), 0, 256);
    return COzmDevice::Close();
}

uint32_t COzmDeviceRegisters::InitRegisters() {
    if (const uint32_t r = COzmDevice::InitRegisters())
        return r;
    // The low three control bits are cleared and bit 0 is set only in sync mode; the other bits
    // keep their image values.
    uint64_t control = Register(kControlRegister) & ~uint64_t(0x7);
    if (m_pConnection->SupportsSyncMode())
        control |= 1;
    SetRegister(kControlRegister, control);
    // The steps run in order and stop at the first failure, which is logged.
    if (WriteRegister(kControlRegister) && ReadRegister(kStatusRegister) && m_pConnection->SendSyncSequence())
        return 0;
    if (transport::CLogCallback::IsEnabled())
        transport::CLogCallback::Write(kCommunicationFailed);
    return m_pConnection->CheckResult(false);
}

uint32_t COzmDeviceRegisters::IsSameBoard(transport::COzmConnectionBridge* newConnection) {
    // Only a ready device can be matched; after Deactivate or Close this answers OZM_ERR_GENERIC.
    if (!newConnection || !newConnection->IsOpen() || m_nState != kDeviceReady || !m_pConnection)
        return OZM_ERR_GENERIC;
    // Same board type and serial number, still running the build this device started.
    if (const uint32_t r = m_pConnection->AdoptConnection(newConnection))
        return r;
    // The stamp written at initialisation: a board that was reset, reconfigured or exchanged since then, or
    // whose stamp cannot be read, is not the board this device initialised.
    uint8_t bytes[8] = {};
    if (!newConnection->ReadRegisters(bytes, uint8_t(8 * kIdentityRegister / newConnection->GetAddressUnit()),
                                      8))
        return OZM_ERR_OTHER_BOARD;
    uint64_t stamp = 0;
    for (int i = 7; i >= 0; --i)
        stamp = (stamp << 8) | bytes[i];
    // A stamp that cannot be read, or that differs, answers OZM_ERR_OTHER_BOARD.
    return int64_t(stamp) == m_nIdentityStamp ? 0u : uint32_t(OZM_ERR_OTHER_BOARD);
}

uint32_t COzmDeviceRegisters::CheckErrors() {
    if (!m_pConnection)
        return OZM_ERR_DISCONNECTED;
    // The control register is written again from the image; any nonzero code goes to the debug
    // output and is returned.
    const uint32_t r = m_pConnection->CheckResult(WriteRegister(kControlRegister));
    if (r != 0) {
        wchar_t text[transport::kWideDebugTextChars];
        transport::FormatWideDebugText(text, L"OZM Error: Reg-0x%08x\n", r);
        ozm::platform::debugOutputW(text);
    }
    return r;
}

} // namespace ozm::v42
