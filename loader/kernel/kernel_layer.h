// The small kernel layer the boot-loader driver is written against.
//
// It offers what the driver uses of a WDM kernel, in the same shapes: device and driver objects, I/O request
// packets with stack locations and completion routines, notification events, remove locks, USB request
// blocks, pool, registry, event log, file reads and debug print. The driver core includes nothing else, so it
// compiles without exceptions, RTTI or the C++ library. Two backends implement it: kernel/user/ in user space
// for the tests, and kernel/wdm/ over the Windows kernel for the driver itself (built with TKR_KERNEL_WDM
// defined). The objects shared with the I/O manager take their layouts from the backend (kernel_objects.h);
// everything else here is the same for both.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace tkr {

// ---------------------------------------------------------------------------------------------------------
// Status values. The system status and the USB status are distinct types: the same number means different
// things in each (0xC0000011 is end-of-file as a system status and a transaction error as a USB status).

struct NtStatus {
    uint32_t value;
    NtStatus() = default;
    constexpr explicit NtStatus(uint32_t v) : value(v) {}
    constexpr bool operator==(const NtStatus& o) const { return value == o.value; }
    constexpr bool operator!=(const NtStatus& o) const { return value != o.value; }
};

struct UsbdStatus {
    uint32_t value;
    UsbdStatus() = default;
    constexpr explicit UsbdStatus(uint32_t v) : value(v) {}
    constexpr bool operator==(const UsbdStatus& o) const { return value == o.value; }
    constexpr bool operator!=(const UsbdStatus& o) const { return value != o.value; }
};

constexpr bool NT_SUCCESS(NtStatus s) {
    return static_cast<int32_t>(s.value) >= 0;
}

inline constexpr NtStatus STATUS_SUCCESS{0x00000000};
inline constexpr NtStatus STATUS_PENDING{0x00000103};
inline constexpr NtStatus STATUS_BUFFER_OVERFLOW{0x80000005};
inline constexpr NtStatus STATUS_UNSUCCESSFUL{0xC0000001};
inline constexpr NtStatus STATUS_INVALID_PARAMETER{0xC000000D};
inline constexpr NtStatus STATUS_INVALID_DEVICE_REQUEST{0xC0000010};
inline constexpr NtStatus STATUS_END_OF_FILE{0xC0000011};
inline constexpr NtStatus STATUS_MORE_PROCESSING_REQUIRED{0xC0000016};
inline constexpr NtStatus STATUS_NO_MEMORY{0xC0000017};
inline constexpr NtStatus STATUS_BUFFER_TOO_SMALL{0xC0000023};
inline constexpr NtStatus STATUS_OBJECT_NAME_INVALID{0xC0000033};
inline constexpr NtStatus STATUS_OBJECT_NAME_NOT_FOUND{0xC0000034};
inline constexpr NtStatus STATUS_OBJECT_PATH_NOT_FOUND{0xC000003A};
inline constexpr NtStatus STATUS_DATA_ERROR{0xC000003E};
inline constexpr NtStatus STATUS_DELETE_PENDING{0xC0000056};
inline constexpr NtStatus STATUS_RESOURCE_DATA_NOT_FOUND{0xC0000089};
inline constexpr NtStatus STATUS_RESOURCE_TYPE_NOT_FOUND{0xC000008A};
inline constexpr NtStatus STATUS_RESOURCE_NAME_NOT_FOUND{0xC000008B};
inline constexpr NtStatus STATUS_INTEGER_OVERFLOW{0xC0000095};
inline constexpr NtStatus STATUS_INSUFFICIENT_RESOURCES{0xC000009A};
inline constexpr NtStatus STATUS_FILE_IS_A_DIRECTORY{0xC00000BA};
inline constexpr NtStatus STATUS_CHECKSUM_FAILURE{0xC0000229};
inline constexpr NtStatus STATUS_FILE_TOO_LARGE{0xC0000904};

inline constexpr UsbdStatus USBD_STATUS_SUCCESS{0x00000000};
inline constexpr UsbdStatus USBD_STATUS_STALL_PID{0xC0000004};
inline constexpr UsbdStatus USBD_STATUS_DEV_NOT_RESPONDING{0xC0000005};
inline constexpr UsbdStatus USBD_STATUS_XACT_ERROR{0xC0000011};

// ---------------------------------------------------------------------------------------------------------
// Memory and strings

inline void RtlCopyMemory(void* d, const void* s, size_t n) {
    __builtin_memcpy(d, s, n);
}
inline void RtlZeroMemory(void* d, size_t n) {
    __builtin_memset(d, 0, n);
}

enum class PoolType { NonPaged, Paged };

// Pool tags: four characters, the first in the lowest byte.
constexpr uint32_t PoolTag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

void* ExAllocatePoolWithTag(PoolType type, size_t bytes, uint32_t tag);
void ExFreePoolWithTag(void* p, uint32_t tag);

// Counted wide string; Length and MaximumLength in bytes.
struct UNICODE_STRING {
    uint16_t Length;
    uint16_t MaximumLength;
    char16_t* Buffer;
};

inline size_t WcsLen(const char16_t* s) {
    size_t n = 0;
    while (s && s[n])
        ++n;
    return n;
}

// Points the string at a zero-terminated buffer it does not own.
inline void RtlInitUnicodeString(UNICODE_STRING* s, const char16_t* text) {
    const size_t n = WcsLen(text);
    s->Length = uint16_t(n * 2);
    s->MaximumLength = uint16_t(text ? n * 2 + 2 : 0);
    s->Buffer = const_cast<char16_t*>(text);
}

// Appends and keeps the buffer zero-terminated when there is room; STATUS_BUFFER_TOO_SMALL when it does not
// fit.
inline NtStatus RtlAppendUnicodeToString(UNICODE_STRING* d, const char16_t* text) {
    const size_t add = WcsLen(text) * 2;
    if (size_t(d->Length) + add > d->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    RtlCopyMemory(reinterpret_cast<uint8_t*>(d->Buffer) + d->Length, text, add);
    d->Length = uint16_t(d->Length + add);
    if (d->Length + 2u <= d->MaximumLength)
        d->Buffer[d->Length / 2] = 0;
    return STATUS_SUCCESS;
}

inline NtStatus RtlAppendUnicodeStringToString(UNICODE_STRING* d, const UNICODE_STRING* s) {
    if (size_t(d->Length) + s->Length > d->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    RtlCopyMemory(reinterpret_cast<uint8_t*>(d->Buffer) + d->Length, s->Buffer, s->Length);
    d->Length = uint16_t(d->Length + s->Length);
    if (d->Length + 2u <= d->MaximumLength)
        d->Buffer[d->Length / 2] = 0;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------------------
// Synchronisation and time

struct KEVENT;
struct IO_REMOVE_LOCK;

void KeInitializeEvent(KEVENT* event); // a notification event, not signalled
void KeSetEvent(KEVENT* event);
void KeWaitForSingleObject(KEVENT* event); // kernel mode, not alertable, no timeout
void KeDelayExecutionMs(uint32_t ms);      // through the layer's clock

void IoInitializeRemoveLock(IO_REMOVE_LOCK* lock, uint32_t allocateTag, uint32_t maxLockedMinutes,
                            uint32_t highWatermark);
NtStatus IoAcquireRemoveLock(IO_REMOVE_LOCK* lock, void* tag); // STATUS_DELETE_PENDING once removal began
void IoReleaseRemoveLock(IO_REMOVE_LOCK* lock, void* tag);
// Releases the caller's hold and waits until every other holder has released it.
void IoReleaseRemoveLockAndWait(IO_REMOVE_LOCK* lock, void* tag);

// ---------------------------------------------------------------------------------------------------------
// Driver and device objects, request packets

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;

using DRIVER_DISPATCH = NtStatus (*)(DEVICE_OBJECT* device, IRP* irp);
using DRIVER_ADD_DEVICE = NtStatus (*)(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
using DRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driver);
using IO_COMPLETION_ROUTINE = NtStatus (*)(DEVICE_OBJECT* device, IRP* irp, void* context);

inline constexpr uint8_t IRP_MJ_CREATE = 0x00;
inline constexpr uint8_t IRP_MJ_CLOSE = 0x02;
inline constexpr uint8_t IRP_MJ_READ = 0x03;
inline constexpr uint8_t IRP_MJ_WRITE = 0x04;
inline constexpr uint8_t IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr uint8_t IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr uint8_t IRP_MJ_POWER = 0x16;
inline constexpr uint8_t IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr uint8_t IRP_MJ_PNP = 0x1B;
inline constexpr uint8_t IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

inline constexpr uint8_t IRP_MN_START_DEVICE = 0x00;
inline constexpr uint8_t IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr uint8_t IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr uint8_t IRP_MN_STOP_DEVICE = 0x04;
inline constexpr uint8_t IRP_MN_QUERY_CAPABILITIES = 0x09;
inline constexpr uint8_t IRP_MN_SURPRISE_REMOVAL = 0x17;

inline constexpr uint32_t IOCTL_INTERNAL_USB_SUBMIT_URB = 0x00220003;

inline constexpr uint32_t FILE_DEVICE_UNKNOWN = 0x22;
inline constexpr uint32_t DO_DIRECT_IO = 0x00000010;
inline constexpr uint32_t DO_DEVICE_INITIALIZING = 0x00000080;

// Bit 9 of the capability flags word: the device may be removed without warning.
inline constexpr uint32_t CAPABILITY_SURPRISE_REMOVAL_OK = 1u << 9;

struct DEVICE_CAPABILITIES {
    uint16_t Size;
    uint16_t Version;
    uint32_t Flags;
};

inline constexpr uint8_t SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr uint8_t SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr uint8_t SL_INVOKE_ON_ERROR = 0x80;

struct IO_STATUS_BLOCK {
    NtStatus Status;
    uintptr_t Information;
};

// The objects the driver shares with the I/O manager: the kernel's own layouts in a kernel build, the
// user-space backend's layouts otherwise.
} // namespace tkr
#if defined(TKR_KERNEL_WDM)
#include "wdm/kernel_objects.h"
#else
#include "user/kernel_objects.h"
#endif
namespace tkr {

NtStatus IoCreateDevice(DRIVER_OBJECT* driver, uint32_t extensionSize, uint32_t deviceType,
                        DEVICE_OBJECT** device);
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target); // lower, or none
void IoDetachDevice(DEVICE_OBJECT* lower);
void IoDeleteDevice(DEVICE_OBJECT* device);
NtStatus IoCallDriver(DEVICE_OBJECT* device, IRP* irp);
void IoCompleteRequest(IRP* irp);
// An internal device-control request for `device`, completed into `iosb` and `event`; none when it cannot be
// made. The request frees itself on completion.
IRP* IoBuildInternalDeviceControlRequest(uint32_t code, DEVICE_OBJECT* device, KEVENT* event,
                                         IO_STATUS_BLOCK* iosb);

// ---------------------------------------------------------------------------------------------------------
// USB request blocks: a 152-byte value type with the layouts of the USB stack.

inline constexpr uint16_t URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr uint16_t URB_FUNCTION_VENDOR_DEVICE = 0x0017;
inline constexpr uint32_t USBD_TRANSFER_DIRECTION_IN = 0x00000001;
inline constexpr uint32_t USBD_SHORT_TRANSFER_OK = 0x00000002;
inline constexpr uint8_t USB_DEVICE_DESCRIPTOR_TYPE = 1;

struct URB_HEADER {
    uint16_t Length;
    uint16_t Function;
    UsbdStatus Status;
    void* UsbdDeviceHandle;
    uint32_t UsbdFlags;
};

struct URB_HCD_AREA {
    void* Reserved8[8];
};

struct URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    URB_HEADER Hdr;
    void* Reserved;
    uint32_t TransferFlags;
    uint32_t TransferBufferLength;
    void* TransferBuffer;
    void* TransferBufferMDL;
    void* UrbLink;
    URB_HCD_AREA hca;
    uint8_t RequestTypeReservedBits;
    uint8_t Request;
    uint16_t Value;
    uint16_t Index;
    uint16_t Reserved1;
};

struct URB_CONTROL_DESCRIPTOR_REQUEST {
    URB_HEADER Hdr;
    void* Reserved;
    uint32_t Reserved0;
    uint32_t TransferBufferLength;
    void* TransferBuffer;
    void* TransferBufferMDL;
    void* UrbLink;
    URB_HCD_AREA hca;
    uint16_t Reserved1;
    uint8_t Index;
    uint8_t DescriptorType;
    uint16_t LanguageId;
    uint16_t Reserved2;
};

union URB {
    URB_HEADER UrbHeader;
    URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    uint8_t Raw[152];
};

static_assert(sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136, "control transfer form is 136 bytes");
static_assert(sizeof(URB_CONTROL_DESCRIPTOR_REQUEST) == 136, "descriptor form is 136 bytes");
static_assert(sizeof(URB) == 152, "an URB buffer is 152 bytes");

inline void UsbBuildVendorRequest(URB* urb, uint32_t flags, uint8_t request, uint16_t value, uint16_t index,
                                  void* buffer, uint32_t length) {
    RtlZeroMemory(urb, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    urb->UrbHeader.Length = sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    urb->UrbHeader.Function = URB_FUNCTION_VENDOR_DEVICE;
    urb->UrbControlVendorClassRequest.TransferFlags = flags;
    urb->UrbControlVendorClassRequest.TransferBufferLength = length;
    urb->UrbControlVendorClassRequest.TransferBuffer = buffer;
    urb->UrbControlVendorClassRequest.Request = request;
    urb->UrbControlVendorClassRequest.Value = value;
    urb->UrbControlVendorClassRequest.Index = index;
}

inline void UsbBuildGetDescriptorRequest(URB* urb, uint8_t type, uint8_t index, uint16_t language,
                                         void* buffer, uint32_t length) {
    RtlZeroMemory(urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST));
    urb->UrbHeader.Length = sizeof(URB_CONTROL_DESCRIPTOR_REQUEST);
    urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    urb->UrbControlDescriptorRequest.TransferBufferLength = length;
    urb->UrbControlDescriptorRequest.TransferBuffer = buffer;
    urb->UrbControlDescriptorRequest.Index = index;
    urb->UrbControlDescriptorRequest.DescriptorType = type;
    urb->UrbControlDescriptorRequest.LanguageId = language;
}

// ---------------------------------------------------------------------------------------------------------
// Registry

enum class RegType : uint32_t { Sz = 1, ExpandSz = 2, Dword = 4, Other = 0xFFFFFFFF };

// Reads one value. `data` receives up to `size` bytes; `needed` the value's full size. Missing key or value:
// STATUS_OBJECT_NAME_NOT_FOUND. A buffer that is too small: STATUS_BUFFER_TOO_SMALL (type and needed set).
NtStatus KlQueryRegistryValue(const UNICODE_STRING* keyPath, const char16_t* valueName, RegType* type,
                              void* data, uint32_t size, uint32_t* needed);
// Writes a REG_SZ value with its terminating zero.
NtStatus KlWriteRegistrySz(const UNICODE_STRING* keyPath, const char16_t* valueName,
                           const UNICODE_STRING* data);
// Creates a key; only its last component may be missing (else STATUS_OBJECT_PATH_NOT_FOUND).
NtStatus KlCreateRegistryKey(const UNICODE_STRING* keyPath);

// ---------------------------------------------------------------------------------------------------------
// Event log

inline constexpr uint32_t ERROR_LOG_MAXIMUM_SIZE = 240;

struct IO_ERROR_LOG_PACKET {
    uint8_t MajorFunctionCode;
    uint8_t RetryCount;
    uint16_t DumpDataSize; // bytes of DumpData
    uint16_t NumberOfStrings;
    uint16_t StringOffset; // from the packet's start: zero-terminated wide strings
    uint16_t EventCategory;
    uint32_t ErrorCode; // the message id
    uint32_t UniqueErrorValue;
    NtStatus FinalStatus;
    uint32_t SequenceNumber;
    uint32_t IoControlCode;
    int64_t DeviceOffset;
    uint32_t DumpData[1];
};

// An entry of `size` bytes (header included, at most ERROR_LOG_MAXIMUM_SIZE), zeroed; none when it cannot be
// made.
IO_ERROR_LOG_PACKET* IoAllocateErrorLogEntry(DEVICE_OBJECT* device, uint32_t size);
void IoWriteErrorLogEntry(IO_ERROR_LOG_PACKET* entry);

// ---------------------------------------------------------------------------------------------------------
// Files: an NT path opened for synchronous reading, shared for reading, never a directory.

using HANDLE = void*;

NtStatus KlOpenFileForRead(HANDLE* handle, const UNICODE_STRING* path);
NtStatus KlQueryFileSize(HANDLE handle, uint64_t* size);
// Reads at `offset`, or at the current position when `offset` is none; the position moves past what was read.
// Reading at or past the end: STATUS_END_OF_FILE.
NtStatus KlReadFile(HANDLE handle, const uint64_t* offset, void* buffer, uint32_t length, uint32_t* read);
NtStatus KlSetFilePosition(HANDLE handle, uint64_t position);
NtStatus KlClose(HANDLE handle);

// ---------------------------------------------------------------------------------------------------------
// Debug output

// printf-style; %S takes a zero-terminated wide (char16_t) string.
void DbgPrint(const char* format, ...);

} // namespace tkr
