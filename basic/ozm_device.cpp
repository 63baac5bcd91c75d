/*
 * Implements the board-level part of a device: opening a board by index and reading its version
 * and serial number, naming and taking a cross-process lock for it, loading and checking the FPGA
 * design, and closing the board again. The state moves from Closed to Opened in OpenByIndex, once
 * the derived AcceptBoard agrees. ConfigureFpga then moves it to Configured and, after
 * InitRegisters, to Ready; Deactivate steps Ready back to Configured, and Close returns to Closed
 * from any state. 64-bit board registers travel as eight little-endian bytes, and
 * ConfigwareStampDate and its helpers turn the configuration stamp read back from the board into a
 * calendar date. Per-device recursive locks are created on first use, and the virtual GetLockCount
 * sets how many there are.
 */
#include "ozm_device.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/platform/device.h>
#include <ozm/platform/time.h>

namespace pf = ozm::platform;

namespace ozm::basic {

namespace {

// Little-endian 16-bit read and write, the byte order of the identity block.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Works in 400-year eras of 146097 days with years that begin in March, so a leap day falls at
    // the end of its year; negative day counts take the z - 146096 branch so that the division
    // rounds down into the right era.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to a March-based year that began in the previous calendar year,
    // so their year is raised by one here.
    y += m <= 2;
}

void splitUtc(int64_t seconds, std::tm& out) {
    // The division truncates and % keeps the sign of a negative count, so -1 s first gives days 0
    // and rest -1, which is corrected to rest 86399 and days -1, that is 23:59:59 of the day
    // before.
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0)
        rest += 86400, --days;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    // Zeroed first, so tm_wday, tm_yday and tm_isdst stay 0; only the date and time fields are
    // set.
    out = std::tm{};
    out.tm_year = static_cast<int>(y - 1900);
    out.tm_mon = static_cast<int>(m) - 1;
    out.tm_mday = static_cast<int>(d);
    out.tm_hour = static_cast<int>(rest / 3600);
    out.tm_min = static_cast<int>(rest / 60 % 60);
    out.tm_sec = static_cast<int>(rest % 60);
}

// Seconds west of UTC of the local zone's standard time at the calendar time `fields`.
bool standardOffsetWest(const std::tm& fields, int64_t asUtc, int64_t& west) {
    std::tm t = fields;
    // tm_isdst 0 makes the conversion read the fields as standard time, so daylight saving cannot
    // change the offset.
    t.tm_isdst = 0;
    // The fields are read as local time and their UTC seconds come back; -1 counts as failure, and
    // west is then left untouched.
    const int64_t local = pf::mktimeLocal(t);
    if (local == -1)
        return false;
    // Example: in a zone one hour east of UTC, fields at 12:00 convert to 11:00 UTC, so local -
    // asUtc gives west -3600.
    west = local - asUtc;
    return true;
}

} // namespace

bool ConfigwareStampDate(int64_t stamp, uint16_t& year, uint16_t& month, uint16_t& day) {
    // Negative stamps are refused here; stamps above kMaxTime64 are mapped to 0 by
    // ReadConfigwareDate before they get here.
    if (stamp < 0)
        return false;
    // The stamp is the header's date and time taken as local standard time; undo exactly that offset so
    // that the header's own date comes back whatever the host's zone.
    std::tm fields;
    // The stamp's own UTC fields stand in for the local calendar time whose standard offset is
    // needed.
    splitUtc(stamp, fields);
    int64_t west = 0;
    if (!standardOffsetWest(fields, stamp, west)) {
        // When the host cannot convert that time, the offset at a fixed reference date, set by the
        // fields below, is used instead; if that also fails, there is no date.
        std::tm reference{};
        reference.tm_year = 100;
        reference.tm_mday = 1;
        if (!standardOffsetWest(reference, 946684800, west))
            return false;
    }
    std::tm date;
    // Subtracting west gives back the header's local fields: with west -3600 the stamp moves one
    // hour later.
    splitUtc(stamp - west, date);
    // Only years from 1900 to 65535 fit the 16-bit outputs; any other year gives false and leaves
    // the outputs unchanged.
    if (date.tm_year + 1900 < 1900 || date.tm_year + 1900 > 0xFFFF)
        return false;
    year = static_cast<uint16_t>(date.tm_year + 1900);
    month = static_cast<uint16_t>(date.tm_mon + 1);
    day = static_cast<uint16_t>(date.tm_mday);
    return true;
}

COzmDevice::COzmDevice() = default;

COzmDevice::~COzmDevice() = default;

// ---- Locks
// ---------------------------------------------------------------------------------------------------

bool COzmDevice::Lock(int32_t mode, int index) {
    // The locks are made on first use rather than in the constructor, so the virtual GetLockCount
    // answers for the derived class; call_once builds the vector only once, even when several
    // threads make their first call together.
    std::call_once(m_locksMade, [this] {
        m_locks.resize(static_cast<size_t>(GetLockCount()));
        for (auto& lock : m_locks)
            lock.Create(kLockWait);
    });
    // An index outside the lock count returns false and takes no lock.
    if (index < 0 || static_cast<size_t>(index) >= m_locks.size())
        return false;
    return m_locks[static_cast<size_t>(index)].Enter(mode);
}

bool COzmDevice::LockWaiting(int index) {
    return Lock(kLockWait, index);
}

int COzmDevice::WaitingThreads(int index) const {
    // This reads the vector without call_once, so before the first Lock it is empty and every
    // index answers 0; Unlock likewise ignores any index it has no lock for.
    if (index < 0 || static_cast<size_t>(index) >= m_locks.size())
        return 0;
    return m_locks[static_cast<size_t>(index)].WaitingThreads();
}

void COzmDevice::Unlock(int index) {
    if (index >= 0 && static_cast<size_t>(index) < m_locks.size())
        m_locks[static_cast<size_t>(index)].Release();
}

// ---- Virtual operations
// ------------------------------------------------------------------------------------------

int32_t COzmDevice::AdoptConfiguration(COzmDevice& other) {
    // Hands a configuration made by this object to another object opened on the same board (same
    // version and serial): this object must be Ready and the other one only Opened.
    if (other.m_nState != kStateOpened || m_nState != kStateReady ||
        other.GetBoardVersion() != GetBoardVersion() || other.GetSerialNumber() != GetSerialNumber())
        return OZM_ERR_GENERIC;
    int64_t hostStamp = 0;
    // The board must still run the design with this object's configuration stamp and hold its host
    // stamp in the register; otherwise a separate error code comes back and the other object is
    // left unchanged.
    if (!other.IsDesignRunning(m_llConfigStamp) || !other.ReadRegister64(kRegHostStamp, hostStamp) ||
        hostStamp != m_llHostStamp)
        return static_cast<int32_t>(0x80000012u);
    // The other object takes the stamps that were just checked and becomes Configured, not Ready.
    other.m_llConfigStamp = m_llConfigStamp;
    other.m_llHostStamp = m_llHostStamp;
    other.m_nState = kStateConfigured;
    other.m_bAdopted = true;
    return OZM_OK;
}

int32_t COzmDevice::AdoptConnection(COzmDevice& other) {
    // Takes over the other object's transport record and then closes the other object; as Close
    // notes, the connection stays open while this copy holds it.
    m_usb = other.m_usb;
    other.Close();
    return OZM_OK;
}

void COzmDevice::SetImageDecoder(OzmConfig::DecoderPtr decoder, uint32_t loadMode) {
    // ConfigureFpga passes the decoder and load mode on when it loads the configware.
    m_pDecoder = std::move(decoder);
    m_dwLoadMode = loadMode;
}

void COzmDevice::Close() {
    // Drop this object's reference to the record; the file closes when its last copy goes.
    m_usb = QZ2USB(ozm::transport::Revision::Basic);
    ReleaseBoardMutex();
    m_nState = kStateClosed;
    std::memset(m_identity, 0, sizeof m_identity);
    m_bIdentityRead = false;
    m_strInstance.clear();
    m_nHalted = 0;
    m_llConfigStamp = 0;
    m_llHostStamp = 0;
    m_bAccepted = false;
    m_bAdopted = false;
}

int32_t COzmDevice::Halt() {
    m_nHalted.exchange(1);
    return OZM_OK;
}

int32_t COzmDevice::Resume() {
    m_nHalted.exchange(0);
    return OZM_OK;
}

int32_t COzmDevice::InitRegisters() {
    // The host stamp is the current time; it is written to the board, where AdoptConfiguration
    // later compares it.
    m_llHostStamp = pf::time64();
    uint8_t readBack[8];
    // A transport failure is reported through CheckResult, as OZM_ERR_RECONNECTED when the board
    // still answers and otherwise OZM_ERR_DISCONNECTED; m_readBack then keeps its old bytes.
    if (!WriteRegister64(kRegHostStamp, m_llHostStamp) || !m_usb.ReadRegisters(readBack, kRegReadBack, 8)) {
        pf::debugOutputA("OZM Error: Communication failed. Try to replace USB cable.\n");
        return CheckResult(false);
    }
    std::memcpy(m_readBack, readBack, sizeof readBack);
    return OZM_OK;
}

void COzmDevice::Deactivate() {
    // Only Ready steps back to Configured; any other state stays as it is.
    m_llHostStamp = 0;
    if (m_nState == kStateReady)
        m_nState = kStateConfigured;
}

// ---- Board
// -------------------------------------------------------------------------------------------------------

bool COzmDevice::IsConnected() {
    // The device counts as connected when it is not Closed and the transport reports the board
    // alive.
    return m_nState != kStateClosed && m_usb.IsAlive();
}

int32_t COzmDevice::CheckResult(bool ok) {
    if (ok)
        return OZM_OK;
    return IsConnected() ? OZM_ERR_RECONNECTED : OZM_ERR_DISCONNECTED;
}

uint16_t COzmDevice::GetBoardVersion() const {
    // Bytes 5-6 of the identity hold the board version and bytes 7-8 the serial number, both
    // little-endian; both read 0 until an identity has been read.
    return le16(m_identity + 5);
}

uint16_t COzmDevice::GetSerialNumber() const {
    return le16(m_identity + 7);
}

bool COzmDevice::ReadBootEepromIdentity(bool force) {
    // The cached identity is used unless force is set.
    if (m_bIdentityRead && !force)
        return true;
    uint8_t block[16];
    // Reads 16 bytes from address 0; if that fails, the cached identity stays as it was.
    if (!m_usb.ReadAddressed(0, block, sizeof block))
        return false;
    // The block replaces the whole identity; the move below lets GetSerialNumber read bytes 7-8
    // for every board.
    std::memcpy(m_identity, block, sizeof block);
    // Boards of version 0x0101 keep the serial number at byte 7, later ones at byte 11.
    if (GetBoardVersion() != 0x0101)
        std::memcpy(m_identity + 7, m_identity + 11, 2);
    m_bIdentityRead = true;
    return true;
}

bool COzmDevice::OpenByIndex(int index, uint32_t access) {
    // Only a Closed object can open a board; an open object must be closed first.
    if (m_nState != kStateClosed)
        return false;
    if (!m_usb.OpenIndex(index, access))
        return false; // indexes of 100 and above are refused there
    m_nDeviceIndex = index;
    // The identity is cleared before it is filled again, so no values from an earlier board
    // survive a failed read.
    std::memset(m_identity, 0, sizeof m_identity);
    m_bIdentityRead = false;
    uint16_t version = 0;
    // The transport's version query is tried first, and a serial read that fails counts as serial
    // 0. Only when the version query fails is the boot EEPROM read, and if that read also fails
    // the board is closed again.
    if (m_usb.ReadBoardVersion(&version)) {
        putLe16(m_identity + 5, version);
        int32_t serial = 0;
        if (!m_usb.ReadIdentity(&serial, nullptr))
            serial = 0;
        putLe16(m_identity + 7, static_cast<uint16_t>(serial));
    } else if (!ReadBootEepromIdentity(true)) {
        m_usb.Close();
        return false;
    }
    char instance[64];
    // The instance string holds the version's high byte, its low byte and the serial in hex; a
    // failed or truncated format leaves the string empty, and LockBoardMutex then refuses to lock.
    const int n = std::snprintf(instance, sizeof instance, "USB\\VID_7E5A&PID_8001\\SN_%02i_%02i_%04x",
                                GetBoardVersion() >> 8, GetBoardVersion() & 0xFF, GetSerialNumber());
    m_strInstance = n > 0 && static_cast<size_t>(n) < sizeof instance ? instance : "";
    // AcceptBoard, supplied by the derived class, decides whether this board is driven; if it
    // refuses, the board is closed and the state stays Closed.
    if (!AcceptBoard()) {
        m_usb.Close();
        m_bAccepted = false;
        return false;
    }
    m_nState = kStateOpened;
    return true;
}

bool COzmDevice::Reopen(uint32_t access, uint32_t* lastError) {
    // A Closed object reports the platform's invalid-handle error; otherwise lastError is 0 on
    // success or the platform's last error.
    if (m_nState == kStateClosed) {
        if (lastError)
            *lastError = pf::kErrorInvalidHandle;
        return false;
    }
    const bool ok = m_usb.Reopen(access);
    if (lastError)
        *lastError = ok ? 0 : pf::getLastError();
    return ok;
}

std::wstring COzmDevice::BoardMutexName() const {
    std::string name = m_strInstance;
    // Backslashes are replaced so that the instance string can serve as a lock name.
    for (char& c : name)
        if (c == '\\')
            c = '_';
    // Boards with serial 0 cannot be told apart by their instance string, so the device index is
    // added: index 3 gives the suffix _USB003.
    if (GetSerialNumber() == 0) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_USB%03i", m_nDeviceIndex);
        name += suffix;
    }
    return pf::wideFromNarrow(name);
}

bool COzmDevice::LockBoardMutex() {
    // A lock already held is kept as it is, and without an instance string there is no name to
    // lock.
    if (m_pBoardMutex)
        return true;
    if (m_strInstance.empty())
        return false;
    uint32_t error = 0;
    // The result is false whenever no lock comes back; the error value is not passed on.
    m_pBoardMutex = pf::tryAcquireNamedLock(BoardMutexName(), error);
    return m_pBoardMutex != nullptr;
}

void COzmDevice::ReleaseBoardMutex() {
    m_pBoardMutex.reset();
}

bool COzmDevice::ReadRegister64(uint8_t address, int64_t& value) {
    uint8_t b[8];
    if (!m_usb.ReadRegisters(b, address, 8))
        return false;
    uint64_t v = 0;
    // Bytes are joined from the last one down, which makes byte 0 the least significant;
    // WriteRegister64 writes them in the same order.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    value = static_cast<int64_t>(v);
    return true;
}

bool COzmDevice::WriteRegister64(uint8_t address, int64_t value) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    return m_usb.WriteRegisters(b, address, 8);
}

bool COzmDevice::IsDesignRunning(int64_t stamp) {
    // done starts at 1, so a query that does not set it counts as not running; 0 means the design
    // runs.
    uint8_t done = 1;
    m_usb.IsFpgaDone(&done);
    if (done != 0)
        return false;
    pf::sleepMs(40);
    // kNoStamp accepts any running design. Otherwise the stamp register must equal stamp, and a
    // value above kMaxTime64 reads as 0, so it matches only a stamp of 0.
    if (stamp == OzmConfig::kNoStamp)
        return true;
    int64_t value = 0;
    if (!ReadRegister64(kRegConfigStamp, value))
        return false;
    if (value > kMaxTime64)
        value = 0;
    return value == stamp;
}

int32_t COzmDevice::ConfigureFpga(std::string_view module, uint32_t resourceId, int64_t stamp) {
    // Only an Opened board is configured. A design already running with this stamp is not loaded
    // again; only its registers are set up.
    if (m_nState != kStateOpened)
        return OZM_ERR_GENERIC;
    unsigned errorStep = 0;
    try {
        if (!IsDesignRunning(stamp)) {
            m_llConfigStamp = 0;
            if (!OzmConfig::LoadConfigware(&m_usb, module, resourceId, stamp, GetBoardVersion(),
                                           m_pDecoder.get(), m_dwLoadMode))
                errorStep = stamp == OzmConfig::kNoStamp ? 2 : 3;
            bool equal = false;
            // Up to 3 rounds of 4 write-and-read-back attempts, 10 ms apart, wait for the design
            // to hold the stamp. A nonzero done flag in any round is step 5, and a failed register
            // transfer returns at once through CheckResult.
            for (int round = 0; round < 3 && errorStep == 0 && !equal; ++round) {
                uint8_t done = 1;
                m_usb.IsFpgaDone(&done);
                if (done != 0) {
                    errorStep = 5;
                    break;
                }
                for (int attempt = 0; attempt < 4 && !equal; ++attempt) {
                    pf::sleepMs(10);
                    int64_t value = 0;
                    if (!WriteRegister64(kRegConfigStamp, stamp) || !ReadRegister64(kRegConfigStamp, value)) {
                        pf::debugOutputA("OZM Error: Communication at FPGA startup\n");
                        return CheckResult(false);
                    }
                    equal = value == stamp;
                }
            }
            // All 12 attempts read back a different stamp, so the board's reset switch has to be
            // toggled.
            if (errorStep == 0 && !equal) {
                pf::debugOutputA("OZM Error: FPGA does not start after reset\n");
                return OZM_ERR_INIT_RESET_REQUIRED;
            }
        }
    } catch (const std::bad_alloc&) {
        pf::debugOutputA("OZM Error: Low memory\n");
        return OZM_ERR_OUT_OF_MEMORY;
    }
    if (errorStep != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "OZM Error: FPGA Initialization (%u)\n", errorStep);
        pf::debugOutputA(text);
        return OZM_ERR_INIT_FAILED;
    }
    // The state becomes Configured, with the stamp, before InitRegisters runs. If that fails,
    // Deactivate clears the host stamp and leaves the state Configured, since it only steps back
    // from Ready.
    m_nState = kStateConfigured;
    m_llConfigStamp = stamp;
    const int32_t r = InitRegisters();
    if (r != OZM_OK) {
        Deactivate();
        return r;
    }
    m_nState = kStateReady;
    return OZM_OK;
}

int32_t COzmDevice::ReadFirmwareDate(uint16_t& year, uint16_t& month, uint16_t& day) {
    uint16_t w = 0;
    if (!m_usb.QueryFirmwareDate(&w))
        return CheckResult(false);
    // The 16-bit word holds the years after 1980 in bits 9-15, the month in bits 5-8 and the day
    // in bits 0-4; nothing checks the range, so a month of 0 or 13-15 passes through.
    year = static_cast<uint16_t>(w / 512 + 1980);
    month = static_cast<uint16_t>((w >> 5) & 0xF);
    day = static_cast<uint16_t>(w & 0x1F);
    return OZM_OK;
}

int32_t COzmDevice::ReadConfigwareDate(uint16_t& year, uint16_t& month, uint16_t& day) {
    int64_t stamp = 0;
    if (!ReadRegister64(kRegConfigStamp, stamp))
        return CheckResult(false);
    // A stamp above kMaxTime64 reads as 0, and the date of stamp 0 is returned; a failed
    // conversion gives OZM_ERR_GENERIC, not a transfer error.
    if (stamp > kMaxTime64)
        stamp = 0;
    if (!ConfigwareStampDate(stamp, year, month, day))
        return OZM_ERR_GENERIC;
    return OZM_OK;
}

} // namespace ozm::basic
