/*
 * Wraps one open device file of the QZ2USB driver: it opens and closes the file, probes what the
 * driver supports, reads the board identity and packs each device-control request into
 * little-endian byte buffers. Every QZ2USB copy reaches the same CQz2UsbHandle record through a
 * shared pointer, so the handle, the capability flags and the per-pipe counters are shared, and
 * the record's destructor closes the file when the last copy goes away. Open has to come before
 * any request: it stores the handle, probes pipe control and raw I2C access, resets the counters
 * and, outside the basic revision, reads the identity. Addressed reads and writes try a 6-byte
 * request first and fall back to an older 4-byte form only while no 6-byte request has succeeded
 * on the record.
 */
#include "transport/qz2usb.h"

#include "transport/identity.h"

#include <ozm/platform/debug.h>

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <vector>

namespace pf = ozm::platform;
using ozm::transport::Revision;

namespace ozm::transport {

// Compare-and-swap loop: on failure compare_exchange_weak reloads `value`, so the limit and
// saturation checks run again on the fresh value. With limit 3, a counter at 2 becomes 3 and a
// counter at 3 stays 3.
void incrementCounter(std::atomic<uint32_t>& counter, uint32_t limit) {
    uint32_t value = counter.load(std::memory_order_relaxed);
    while (value != limit && value != kNoLimit &&
           !counter.compare_exchange_weak(value, value + 1, std::memory_order_relaxed)) {
    }
}

// Plain twin for the I2C counters. A counter at kNoLimit stays there, so it never wraps to 0.
void incrementCounter(uint32_t& counter, uint32_t limit) {
    if (counter != limit && counter != kNoLimit)
        ++counter;
}

// Fills the path pattern with the driver name and the index; the returned string copies the buffer
// up to its terminating zero.
std::wstring devicePath(int index) {
    wchar_t buffer[QZ2USB_DEVICE_PATH_CHARS];
    std::swprintf(buffer, QZ2USB_DEVICE_PATH_CHARS, QZ2USB_DEVICE_PATH, QZ2USB_DEVICE_NAME, index);
    return buffer;
}

} // namespace ozm::transport

namespace {

// Debugger text in the revision's width: the basic revision writes narrow texts.
void debugText(Revision revision, const char* text) {
    if (revision == Revision::Basic)
        pf::debugOutputA(text);
    else
        pf::debugOutputW(pf::wideFromNarrow(text).c_str());
}

// Lowest byte first, whatever the host's byte order: putU16(p, 0x1234) stores 0x34 then 0x12.
void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Inverse of putU16: bytes 0x34, 0x12 read back as 0x1234.
uint16_t getU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Errors meaning the device has gone away; callers stop retrying and send no fallback form after
// them.
bool deviceGone(uint32_t error) {
    return error == pf::kErrorInvalidFunction || error == pf::kErrorFileNotFound ||
           error == pf::kErrorInvalidHandle || error == pf::kErrorDeviceRemoved;
}

// Closes the record's file. `statistics`: print the per-pipe and I2C lines first (write access only).
void closeRecord(CQz2UsbHandle& h, bool statistics) {
    // With no file open there is nothing to print or close, so a destructor that runs after Close
    // does nothing.
    if (h.m_hDevice == pf::kInvalidHandle)
        return;
    // Statistics need both the caller's request and the write bit in the access mask the file was
    // opened with.
    if (statistics && (h.m_dwAccess & pf::kGenericWrite)) {
        bool any = false;
        char line[128];
        for (uint32_t pipe = 0; pipe < ozm::transport::kPipeCount; ++pipe) {
            uint32_t errors = h.m_dwErrorCount[pipe].load(std::memory_order_relaxed);
            uint32_t resetErrors = h.m_dwResetErrorCount[pipe].load(std::memory_order_relaxed);
            // Pipes with no errors of either kind print no line; when every pipe is clean, one
            // summary line is printed instead.
            if (errors == 0 && resetErrors == 0)
                continue;
            any = true;
            std::snprintf(line, sizeof line, "QZ2USB::Pipe[%u] had %u errors (+%u reset errors)\n", pipe,
                          errors, resetErrors);
            debugText(h.m_revision, line);
        }
        if (!any)
            debugText(h.m_revision, "QZ2USB: no pipe errors\n");
        if (!h.m_bRawI2cAccess) {
            debugText(h.m_revision, "QZ2USB::I2C Raw Access not available\n");
        } else if (h.m_dwI2cDeadlocks != 0 || h.m_dwI2cRecoveries != 0) {
            std::snprintf(line, sizeof line, "QZ2USB::I2C had %u dead-locks, recovery succeeded %u times\n",
                          h.m_dwI2cDeadlocks, h.m_dwI2cRecoveries);
            debugText(h.m_revision, line);
        } else {
            debugText(h.m_revision, "QZ2USB::I2C had no dead-locks\n");
        }
    }
    // The capability flags are cleared so that the next Open probes them again; the path, serial
    // number and hardware id stay, which lets Open(nullptr) reuse the path.
    pf::closeHandle(h.m_hDevice);
    h.m_dwAccess = 0;
    h.m_bBasicPipeControl = 0;
    h.m_bExtendedPipeControl = 0;
    h.m_bRawI2cAccess = 0;
    h.m_hDevice = pf::kInvalidHandle;
    // Reopen saves the scanner index before closing and puts it back afterwards, because this line
    // clears it.
    h.m_nScannerIndex = -1;
}

} // namespace

CQz2UsbHandle::~CQz2UsbHandle() {
    // The release of the last reference: only the high-speed revision prints statistics.
    closeRecord(*this, m_revision == Revision::HighSpeed);
}

// Each constructed object gets a record of its own; only copies and assignment share one.
QZ2USB::QZ2USB(Revision revision) : m_pHandle(std::make_shared<CQz2UsbHandle>(revision)) {}

QZ2USB::QZ2USB(const QZ2USB& other) = default;

// Dropping the old reference may release the last owner of the old record, whose destructor then
// closes that file.
QZ2USB& QZ2USB::operator=(const QZ2USB& other) {
    m_pHandle = other.m_pHandle;
    return *this;
}

QZ2USB::~QZ2USB() = default;

// The byte count starts at 0 and is handed back only when `returned` is given.
bool QZ2USB::DeviceControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                           uint32_t* returned) {
    uint32_t count = 0;
    bool ok = pf::deviceIoControl(m_pHandle->m_hDevice, code, in, inSize, out, outSize, &count);
    if (returned)
        *returned = count;
    return ok;
}

// Refuses while a file is open. A path longer than kMaxPathChars is rejected before the record
// changes. A new path resets the serial number to -1, so the basic revision's cached identity is
// never answered for a different device.
bool QZ2USB::Open(const wchar_t* path, uint32_t access) {
    CQz2UsbHandle& h = *m_pHandle;
    if (h.m_hDevice != pf::kInvalidHandle)
        return false; // opened once between closes
    if (path) {
        size_t length = std::wcslen(path);
        if (length > ozm::transport::kMaxPathChars)
            return false;
        h.m_strPath.assign(path, length);
        h.m_nSerialNumber = -1;
    } else if (h.m_strPath.empty()) {
        return false;
    }
    pf::Handle file = pf::createFile(h.m_strPath.c_str(), access, 0);
    if (file == pf::kInvalidHandle)
        return false;
    h.m_hDevice = file;
    h.m_dwAccess = access;
    // Runs after the handle is stored, because the probe sends its request on this file.
    ProbePipeControl();
    // Every open starts each pipe with zero counts, no failure flag and kNoLimit limits, meaning
    // no cap.
    for (uint32_t pipe = 0; pipe < ozm::transport::kPipeCount; ++pipe) {
        h.m_dwErrorLimit[pipe] = ozm::transport::kNoLimit;
        h.m_dwResetErrorLimit[pipe] = ozm::transport::kNoLimit;
        h.m_dwErrorCount[pipe] = 0;
        h.m_dwResetErrorCount[pipe] = 0;
        h.m_bPipeFailed[pipe] = 0;
    }
    // Cleared because a different driver may sit behind the path now.
    h.m_bAddressedNewForm = false;
    uint8_t status = 0;
    uint32_t returned = 0;
    // Raw I2C access counts as present only when a 1-byte raw read at address 0 returns exactly
    // one byte.
    h.m_bRawI2cAccess = readRaw(0, &status, 1, &returned) && returned == 1;
    if (h.m_revision == Revision::Basic)
        return true; // the basic library reads the identity when it needs it
    // If the identity read fails, Open returns false but the file stays open, so the caller has to
    // Close before opening again.
    return ReadIdentity();
}

bool QZ2USB::OpenIndex(int index, uint32_t access) {
    // The index is checked before the path is formatted.
    if (index < 0 || index >= QZ2USB_MAX_DEVICES)
        return false;
    return Open(ozm::transport::devicePath(index).c_str(), access);
}

void QZ2USB::Close() {
    closeRecord(*m_pHandle, m_pHandle->m_revision == Revision::HighSpeed);
}

bool QZ2USB::Reopen(uint32_t access) {
    CQz2UsbHandle& h = *m_pHandle;
    if (h.m_strPath.empty())
        return false;
    int32_t scannerIndex = h.m_nScannerIndex;
    // The temporary handle is opened before Close; it is released only after the reopen.
    pf::Handle hold = pf::createFile(h.m_strPath.c_str(), pf::kGenericRead, 0);
    Close();
    bool ok = Open(nullptr, access);
    h.m_nScannerIndex =
        scannerIndex; // kept also when the reopen fails: the object still stands for that index
    if (hold != pf::kInvalidHandle) {
        // Closing the temporary handle could overwrite the last error, so Open's error is saved
        // and restored for the caller.
        uint32_t error = pf::getLastError();
        pf::closeHandle(hold);
        pf::setLastError(error);
    }
    return ok;
}

// Asks the driver for the identity text. If that request fails, every revision except the basic
// one reads the board type and serial number from the boot EEPROM instead.
bool QZ2USB::readIdentityRequest() {
    CQz2UsbHandle& h = *m_pHandle;
    uint32_t selector = QZ2USB_INFO_IDENTITY;
    uint8_t reply[SN_IDENTITY_LENGTH] = {};
    if (DeviceControl(IOCTL_QZ2USB_GET_INFO, &selector, sizeof selector, reply, sizeof reply)) {
        // At most 18 bytes up to the terminating zero; a reply without one is not an identity.
        const void* end = std::memchr(reply, 0, sizeof reply);
        if (!end)
            return false;
        // Each reply byte is widened and lowercased before parsing.
        size_t length = static_cast<const uint8_t*>(end) - reply;
        std::wstring text(length, L'\0');
        for (size_t i = 0; i < length; ++i)
            text[i] = static_cast<wchar_t>(std::towlower(static_cast<wchar_t>(reply[i])));
        int32_t values[3];
        if (!ParseIdentityString(text.c_str(), values, 3))
            return false;
        h.m_nSerialNumber = values[2];
        // With parsed values {1, 2, 345}, the hardware id becomes 0x0102 and the serial number
        // 345.
        h.m_wHardwareId = static_cast<uint16_t>((values[0] << 8) | values[1]);
        return true;
    }
    if (h.m_revision == Revision::Basic)
        return false; // no EEPROM fallback there
    // Drivers without the identity: the board type and serial number sit in the boot EEPROM.
    uint8_t eeprom[32] = {};
    // The Script revision reads 16 bytes; that still covers the farthest field used, bytes 11 and
    // 12.
    uint32_t length = h.m_revision == Revision::Script ? 16 : 32;
    if (!ReadAddressed(0, eeprom, length))
        return false;
    // Little-endian words: the hardware id is at bytes 5 and 6, and the serial number at bytes 7
    // and 8 for hardware id 0x0101, otherwise at bytes 11 and 12.
    h.m_wHardwareId = getU16(eeprom + 5);
    h.m_nSerialNumber = getU16(eeprom + (h.m_wHardwareId == 0x0101 ? 7 : 11));
    return true;
}

bool QZ2USB::ReadIdentity() {
    CQz2UsbHandle& h = *m_pHandle;
    if (h.m_hDevice == pf::kInvalidHandle)
        return false;
    // The basic revision answers from the record once a serial number of 1 or more is known; every
    // other case asks the driver again.
    if (h.m_revision == Revision::Basic && h.m_nSerialNumber >= 1)
        return true;
    return readIdentityRequest();
}

bool QZ2USB::ReadIdentity(int32_t* serialNumber, uint16_t* hardwareId) {
    if (!ReadIdentity())
        return false;
    if (serialNumber)
        *serialNumber = m_pHandle->m_nSerialNumber;
    if (hardwareId)
        *hardwareId = m_pHandle->m_wHardwareId;
    return true;
}

// The output is written only when the request succeeds.
bool QZ2USB::ReadBoardVersion(uint16_t* version) {
    uint32_t selector = QZ2USB_INFO_BOARD_VERSION;
    uint16_t value = 0;
    if (!DeviceControl(IOCTL_QZ2USB_GET_INFO, &selector, sizeof selector, &value, sizeof value))
        return false;
    if (version)
        *version = value;
    return true;
}

// A successful presence request answers alive only when its byte is 0. If it fails, a GPIO mode
// read of pin 0 decides: success, or failure with the not-enough-memory error, counts as alive.
bool QZ2USB::IsAlive() {
    uint32_t selector = QZ2USB_INFO_PRESENT;
    uint8_t present = 0;
    if (DeviceControl(IOCTL_QZ2USB_GET_INFO, &selector, sizeof selector, &present, 1))
        return present == 0;
    uint8_t pin = 0;
    uint8_t mode = 0;
    if (DeviceControl(IOCTL_QZ2USB_GPIO_GET_MODE, &pin, 1, &mode, 1))
        return true;
    return pf::getLastError() == pf::kErrorNotEnoughMemory;
}

// Sends an empty PIPE_CONTROL request and uses the error it fails with to pick the flag. Success,
// or any other error, leaves both flags 0.
bool QZ2USB::ProbePipeControl() {
    CQz2UsbHandle& h = *m_pHandle;
    h.m_bBasicPipeControl = 0;
    h.m_bExtendedPipeControl = 0;
    if (!DeviceControl(IOCTL_QZ2USB_PIPE_CONTROL, nullptr, 0, nullptr, 0)) {
        uint32_t error = pf::getLastError();
        if (error == pf::kErrorInvalidParameter)
            h.m_bBasicPipeControl = 1;
        else if (error == pf::kErrorInsufficientBuffer)
            h.m_bExtendedPipeControl = 1;
    }
    // Clears the last error so the probe's expected failure does not reach Open's caller; the
    // probe always returns true.
    pf::setLastError(0);
    return true;
}

namespace {

// A template so the failure counter can be a record atomic or the caller's plain integer. The loop
// stops on success, on a device-gone error, after kMaxResetAttempts attempts, or when the count
// reaches the limit. With limit 2 and count 0, two failures raise the count to 2 and end the loop
// before a third attempt.
template <typename Count> bool resetPipe(QZ2USB& usb, uint32_t pipe, Count& count, uint32_t limit) {
    CQz2UsbHandle& h = usb.Record();
    if (pipe >= ozm::transport::kPipeCount)
        return false;
    bool ok = false;
    bool gone = false;
    for (uint32_t attempt = 1;; ++attempt) {
        uint32_t input[2] = {pipe, 0};
        ok = usb.DeviceControl(IOCTL_QZ2USB_PIPE_CONTROL, input, sizeof input, nullptr, 0);
        if (ok)
            break;
        uint32_t error = pf::getLastError();
        ozm::transport::incrementCounter(count, limit);
        char line[128];
        std::snprintf(line, sizeof line, "IOCTL_QZ2USB_PIPE_CONTROL: Status %iL%s\n", static_cast<int>(error),
                      error == pf::kErrorInvalidFunction
                          ? " (STATUS_INVALID_DEVICE_REQUEST/ERROR_INVALID_FUNCTION)"
                          : "");
        debugText(h.m_revision, line);
        gone = deviceGone(error);
        if (gone)
            break;
        // Bounded: a pipe whose resets keep failing is given up after a few attempts.
        if (attempt >= ozm::transport::kMaxResetAttempts)
            break;
        if (limit != ozm::transport::kNoLimit && count >= limit)
            break;
    }
    // The pipe's failed flag records the outcome, which RecoverPipes and HasFailedPipe later read.
    h.m_bPipeFailed[pipe] = ok ? 0 : gone ? ozm::transport::kPipeDeviceGone : ozm::transport::kPipeResetSpent;
    return ok;
}

} // namespace

bool QZ2USB::ResetPipe(uint32_t pipe, uint32_t* resetErrorCount, uint32_t resetErrorLimit) {
    uint32_t scratch = 0;
    // Without a caller counter, a scratch count starting at 0 makes the limit apply to this call's
    // failures only.
    return resetPipe(*this, pipe, resetErrorCount ? *resetErrorCount : scratch, resetErrorLimit);
}

bool QZ2USB::ResetPipe(uint32_t pipe) {
    // Checked here because the record's arrays are indexed before resetPipe's own check runs.
    if (pipe >= ozm::transport::kPipeCount)
        return false;
    CQz2UsbHandle& h = *m_pHandle;
    return resetPipe(*this, pipe, h.m_dwResetErrorCount[pipe], h.m_dwResetErrorLimit[pipe].load());
}

bool QZ2USB::RecoverPipes() {
    bool ok = true;
    for (uint32_t pipe = 0; pipe < ozm::transport::kPipeCount; ++pipe)
        if (m_pHandle->m_bPipeFailed[pipe].load() != 0)
            ok = ResetPipe(pipe) && ok;
    return ok;
}

bool QZ2USB::HasFailedPipe() const {
    for (uint32_t pipe = 0; pipe < ozm::transport::kPipeCount; ++pipe)
        if (m_pHandle->m_bPipeFailed[pipe].load() != 0)
            return true;
    return false;
}

// Request layout: a 32-bit little-endian length, then the bytes. An allocation failure is reported
// as the not-enough-memory error instead of an exception.
bool QZ2USB::WriteFpgaBlock(const void* bytes, uint32_t length) {
    std::vector<uint8_t> input;
    try {
        input.resize(size_t{length} + 4);
    } catch (const std::bad_alloc&) {
        pf::setLastError(pf::kErrorNotEnoughMemory);
        return false;
    }
    putU32(input.data(), length);
    if (length)
        std::memcpy(input.data() + 4, bytes, length);
    return DeviceControl(IOCTL_QZ2USB_FPGA_WRITE, input.data(), static_cast<uint32_t>(input.size()), nullptr,
                         0);
}

bool QZ2USB::BeginFpgaConfiguration() {
    // Outside the basic revision the request first asks for a status byte, and success with status
    // 0 means started. If that request fails, the bare request without an output buffer decides.
    if (m_pHandle->m_revision != Revision::Basic) {
        uint8_t status = 0xFF;
        if (DeviceControl(IOCTL_QZ2USB_FPGA_BEGIN_CONFIG, nullptr, 0, &status, 1))
            return status == 0;
    }
    return DeviceControl(IOCTL_QZ2USB_FPGA_BEGIN_CONFIG, nullptr, 0, nullptr, 0);
}

// A DONE byte of 0 means done; if the byte cannot be read, the result of the bare request is
// returned.
bool QZ2USB::IsFpgaDone() {
    uint8_t done = 0xFF;
    if (DeviceControl(IOCTL_QZ2USB_FPGA_CHECK_DONE, nullptr, 0, &done, 1))
        return done == 0;
    return DeviceControl(IOCTL_QZ2USB_FPGA_CHECK_DONE, nullptr, 0, nullptr, 0);
}

bool QZ2USB::IsFpgaDone(uint8_t* doneByte) {
    if (!doneByte)
        return IsFpgaDone();
    uint8_t done = 0xFF;
    if (DeviceControl(IOCTL_QZ2USB_FPGA_CHECK_DONE, nullptr, 0, &done, 1)) {
        *doneByte = done;
        return true;
    }
    *doneByte = DeviceControl(IOCTL_QZ2USB_FPGA_CHECK_DONE, nullptr, 0, nullptr, 0) ? 0 : 1;
    return true;
}

bool QZ2USB::SetGpioMode(uint8_t pin, uint8_t mode) {
    // GPIO requests are two bytes, the pin first.
    uint8_t input[2] = {pin, mode};
    return DeviceControl(IOCTL_QZ2USB_GPIO_SET_MODE, input, sizeof input, nullptr, 0);
}

bool QZ2USB::SetGpio(uint8_t pin, uint8_t value) {
    uint8_t input[2] = {pin, value};
    return DeviceControl(IOCTL_QZ2USB_GPIO_SET, input, sizeof input, nullptr, 0);
}

bool QZ2USB::GetGpio(uint8_t pin, uint8_t* value) {
    uint8_t byte = 0;
    if (!DeviceControl(IOCTL_QZ2USB_GPIO_GET, &pin, 1, &byte, 1))
        return false;
    if (value)
        *value = byte;
    return true;
}

bool QZ2USB::GetGpioMode(uint8_t pin, uint8_t* mode) {
    uint8_t byte = 0;
    if (!DeviceControl(IOCTL_QZ2USB_GPIO_GET_MODE, &pin, 1, &byte, 1))
        return false;
    if (mode)
        *mode = byte;
    return true;
}

bool QZ2USB::SetControlByte(uint8_t value) {
    return DeviceControl(IOCTL_QZ2USB_SET_CONTROL_BYTE, &value, 1, nullptr, 0);
}

// Request: 0, the register, a 16-bit little-endian length, then the data. Three bytes for register
// 0x10 begin 00 10 03 00.
bool QZ2USB::WriteRegisters(const void* bytes, uint8_t registerAddress, uint16_t length) {
    std::vector<uint8_t> input(size_t{length} + 4);
    input[0] = 0;
    input[1] = registerAddress;
    putU16(input.data() + 2, length);
    if (length)
        std::memcpy(input.data() + 4, bytes, length);
    return DeviceControl(IOCTL_QZ2USB_REGISTER_WRITE, input.data(), static_cast<uint32_t>(input.size()),
                         nullptr, 0);
}

bool QZ2USB::ReadRegisters(void* buffer, uint8_t registerAddress, uint16_t length) {
    // The same 4-byte header as a write; the reply fills `buffer` with up to `length` bytes.
    uint8_t input[4] = {0, registerAddress, 0, 0};
    putU16(input + 2, length);
    return DeviceControl(IOCTL_QZ2USB_REGISTER_READ, input, sizeof input, buffer, length);
}

bool QZ2USB::readRaw(uint16_t address, void* buffer, uint16_t length, uint32_t* returned) {
    uint8_t input[6] = {0, 0, 0, 0, 0, 0}; // u8 0, u16 address, u16 length, u8 reserved (0)
    putU16(input + 1, address);
    putU16(input + 3, length);
    // The returned count is handed back so that callers can reject short reads.
    return DeviceControl(IOCTL_QZ2USB_I2C_RAW_READ, input, sizeof input, buffer, length, returned);
}

// Reads the status byte at 0; if bits 0x44 are clear there is no dead-lock. Otherwise it reads 2
// bytes at 0x6004 and tests the same bits in the second byte.
int32_t QZ2USB::ProbeI2cDeadlock() {
    uint8_t status = 0;
    uint32_t returned = 0;
    if (!readRaw(0, &status, 1, &returned) || returned == 0)
        return -1;
    if ((status & 0x44) == 0)
        return 0;
    uint8_t recovery[2] = {};
    if (!readRaw(0x6004, recovery, 2, &returned) || returned != 2)
        return -2;
    return (recovery[1] & 0x44) ? -3 : 1;
}

// A result of 1 counts as a recovery in every revision. Outside the basic revision, 1 and -3 both
// count as dead-locks, so recovered dead-locks are included; other results count nothing.
void QZ2USB::countDeadlock(int32_t probe) {
    CQz2UsbHandle& h = *m_pHandle;
    if (probe == 1)
        ozm::transport::incrementCounter(h.m_dwI2cRecoveries, ozm::transport::kNoLimit);
    if (h.m_revision == Revision::Basic)
        return; // the basic revision keeps only the recovery count
    if (probe == 1 || probe == -3)
        ozm::transport::incrementCounter(h.m_dwI2cDeadlocks, ozm::transport::kNoLimit);
}

bool QZ2USB::ReadAddressed(uint32_t address, void* buffer, uint32_t length) {
    CQz2UsbHandle& h = *m_pHandle;
    if (length > 0xFFFF) {
        // The request carries a 16-bit length: a longer one cannot be described.
        pf::setLastError(pf::kErrorInvalidParameter);
        return false;
    }
    // New form: low address word, length, high address word. Address 0x12345 with length 8 gives
    // 45 23 08 00 01 00.
    uint8_t input[6];
    putU16(input, static_cast<uint16_t>(address));
    putU16(input + 2, static_cast<uint16_t>(length));
    putU16(input + 4, static_cast<uint16_t>(address >> 16));
    if (DeviceControl(IOCTL_QZ2USB_ADDRESSED_READ, input, 6, buffer, length)) {
        h.m_bAddressedNewForm = true;
        return true;
    }
    uint32_t error = pf::getLastError();
    // With raw I2C access a failure is followed by a dead-lock probe, the request's own error is
    // restored, and no older form is tried.
    if (h.m_bRawI2cAccess) {
        countDeadlock(ProbeI2cDeadlock());
        pf::setLastError(error);
        return false;
    }
    if (address >= 0x10000 || h.m_bAddressedNewForm || deviceGone(error))
        return false;
    // Older drivers know only {u16 address, u16 length}.
    return DeviceControl(IOCTL_QZ2USB_ADDRESSED_READ, input, 4, buffer, length);
}

bool QZ2USB::WriteAddressed(uint32_t address, const void* bytes, uint32_t length) {
    CQz2UsbHandle& h = *m_pHandle;
    if (length > 0xFFFF) {
        pf::setLastError(pf::kErrorInvalidParameter);
        return false;
    }
    std::vector<uint8_t> input;
    try {
        input.resize(size_t{length} + 6);
    } catch (const std::bad_alloc&) {
        pf::setLastError(pf::kErrorNotEnoughMemory);
        return false;
    }
    putU16(input.data(), static_cast<uint16_t>(address));
    putU16(input.data() + 2, static_cast<uint16_t>(length));
    putU16(input.data() + 4, static_cast<uint16_t>(address >> 16));
    if (length)
        std::memcpy(input.data() + 6, bytes, length);
    // Cannot overflow: the length was capped at 0xFFFF above.
    if (DeviceControl(IOCTL_QZ2USB_ADDRESSED_WRITE, input.data(), length + 6, nullptr, 0)) {
        h.m_bAddressedNewForm = true;
        return true;
    }
    uint32_t error = pf::getLastError();
    if (h.m_bRawI2cAccess) {
        countDeadlock(ProbeI2cDeadlock());
        pf::setLastError(error);
        return false;
    }
    if (address >= 0x10000 || h.m_bAddressedNewForm || deviceGone(error))
        return false;
    // Older form: {u16 address, u16 length, bytes}.
    std::memmove(input.data() + 4, input.data() + 6, length);
    return DeviceControl(IOCTL_QZ2USB_ADDRESSED_WRITE, input.data(), length + 4, nullptr, 0);
}

bool QZ2USB::QueryDriverVersion(uint16_t version[4]) {
    uint32_t words[2] = {};
    if (!DeviceControl(IOCTL_QZ2USB_GET_DRIVER_VERSION, nullptr, 0, words, sizeof words))
        return false;
    // The high half of each word comes first: words {0x00020001, 0x00050003} give 2, 1, 5, 3. On
    // failure `version` is left as it was.
    version[0] = static_cast<uint16_t>(words[0] >> 16);
    version[1] = static_cast<uint16_t>(words[0]);
    version[2] = static_cast<uint16_t>(words[1] >> 16);
    version[3] = static_cast<uint16_t>(words[1]);
    return true;
}

bool QZ2USB::QueryFirmwareDate(uint16_t* dateWord) {
    uint32_t selector = QZ2USB_FIRMWARE_DATE_SELECTOR;
    uint16_t word = 0;
    // The output is written only when the request succeeds.
    if (!DeviceControl(IOCTL_QZ2USB_GET_FIRMWARE_DATE, &selector, sizeof selector, &word, sizeof word))
        return false;
    if (dateWord)
        *dateWord = word;
    return true;
}

// These accessors read the shared record, so every copy of the object sees the same values.
bool QZ2USB::IsOpen() const {
    return m_pHandle->m_hDevice != pf::kInvalidHandle;
}
int32_t QZ2USB::GetSerialNumber() const {
    return m_pHandle->m_nSerialNumber;
}
uint16_t QZ2USB::GetHardwareId() const {
    return m_pHandle->m_wHardwareId;
}
bool QZ2USB::HasBasicPipeControl() const {
    return m_pHandle->m_bBasicPipeControl != 0;
}
bool QZ2USB::HasExtendedPipeControl() const {
    return m_pHandle->m_bExtendedPipeControl != 0;
}
bool QZ2USB::HasRawI2cAccess() const {
    return m_pHandle->m_bRawI2cAccess != 0;
}
uint32_t QZ2USB::GetAccess() const {
    return m_pHandle->m_dwAccess;
}
const std::wstring& QZ2USB::GetPath() const {
    return m_pHandle->m_strPath;
}
int32_t QZ2USB::GetScannerIndex() const {
    return m_pHandle->m_nScannerIndex;
}
// Written into the shared record; Close sets it back to -1, and Reopen restores it.
void QZ2USB::SetScannerIndex(int32_t index) {
    m_pHandle->m_nScannerIndex = index;
}
Revision QZ2USB::GetRevision() const {
    return m_pHandle->m_revision;
}
