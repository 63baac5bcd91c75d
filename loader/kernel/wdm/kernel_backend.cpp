// The driver's kernel layer over the Windows kernel: each call of kernel_layer.h goes to the ntoskrnl routine
// of the same purpose, and the objects the driver shares with the I/O manager are the kernel's own (their
// layouts in kernel_objects.h are checked below against the ddk headers). Also the image's entry point.
//
// kernel_layer.h comes first: its names are parsed before the ddk headers define theirs as macros. From here
// on a status name such as STATUS_SUCCESS is the ddk's NTSTATUS macro, so the layer's values are made with
// Nt().
#include "kernel_layer.h"
#include "tkrusbld.h"

// The layer's constants that the ddk spells the same, taken before its macros hide them.
namespace layer {
// Each constant copies a layer value while its name still means the layer's own. Once ntddk.h is
// included, names such as ERROR_LOG_MAXIMUM_SIZE or IRP_MJ_PNP become the ddk's macros, and the
// static_asserts further down compare these copies against them.
constexpr uint32_t ErrorLogMaximumSize = tkr::ERROR_LOG_MAXIMUM_SIZE;
constexpr uint8_t IrpMjMaximumFunction = tkr::IRP_MJ_MAXIMUM_FUNCTION;
constexpr uint8_t IrpMjPnp = tkr::IRP_MJ_PNP;
constexpr uint8_t IrpMjPower = tkr::IRP_MJ_POWER;
constexpr uint8_t IrpMjSystemControl = tkr::IRP_MJ_SYSTEM_CONTROL;
constexpr uint8_t IrpMnStartDevice = tkr::IRP_MN_START_DEVICE;
constexpr uint8_t IrpMnRemoveDevice = tkr::IRP_MN_REMOVE_DEVICE;
constexpr uint8_t IrpMnQueryCapabilities = tkr::IRP_MN_QUERY_CAPABILITIES;
constexpr uint32_t DoDirectIo = tkr::DO_DIRECT_IO;
constexpr uint32_t DoDeviceInitializing = tkr::DO_DEVICE_INITIALIZING;
constexpr uint32_t FileDeviceUnknown = tkr::FILE_DEVICE_UNKNOWN;
constexpr uint32_t IoctlSubmitUrb = tkr::IOCTL_INTERNAL_USB_SUBMIT_URB;
constexpr uint16_t UrbFunctionVendorDevice = tkr::URB_FUNCTION_VENDOR_DEVICE;
constexpr uint16_t UrbFunctionGetDescriptor = tkr::URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
constexpr uint32_t UsbdTransferDirectionIn = tkr::USBD_TRANSFER_DIRECTION_IN;
// Taking `.value` turns the layer's NtStatus into a plain uint32_t, so the asserts below can
// compare it with the ddk's NTSTATUS cast to uint32_t.
constexpr uint32_t UsbdStatusXactError = tkr::USBD_STATUS_XACT_ERROR.value;
constexpr uint32_t StatusMoreProcessingRequired = tkr::STATUS_MORE_PROCESSING_REQUIRED.value;
constexpr uint32_t StatusPending = tkr::STATUS_PENDING.value;
constexpr uint32_t StatusDeletePending = tkr::STATUS_DELETE_PENDING.value;
} // namespace layer

// The ddk's wdm.h defines these two itself; keep the compiler's intrinsic header from defining them first.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <ntddk.h>
#include <usb.h>
#include <usbioctl.h>

// Names the ddk defines as macros over the routines below; the layer's functions of the same name are ours.
#undef IoCallDriver
#undef IoCompleteRequest
#undef IoInitializeRemoveLock
#undef IoAcquireRemoveLock
#undef IoReleaseRemoveLock
#undef IoReleaseRemoveLockAndWait

namespace {

// ---------------------------------------------------------------------------------------------------------
// The shared objects: the layer's layouts must be the kernel's.

#define TKR_SAME_OFFSET(type, field)                                                                         \
    static_assert(offsetof(tkr::type, field) == offsetof(::type, field), #type "." #field)
// Each check fails the build if a layer struct drifts from the ddk's. The backend hands layer
// pointers to the kernel through Real's reinterpret_cast, so a size or offset mismatch would let
// the kernel read or write the wrong fields.
#define TKR_SAME_SIZE(type) static_assert(sizeof(tkr::type) == sizeof(::type), "size of " #type)

TKR_SAME_SIZE(KEVENT);
TKR_SAME_SIZE(IO_REMOVE_LOCK);
TKR_SAME_SIZE(DRIVER_OBJECT);
TKR_SAME_OFFSET(DRIVER_OBJECT, DriverExtension);
TKR_SAME_OFFSET(DRIVER_OBJECT, DriverUnload);
TKR_SAME_OFFSET(DRIVER_OBJECT, MajorFunction);
TKR_SAME_OFFSET(DRIVER_EXTENSION, AddDevice);
TKR_SAME_SIZE(DEVICE_OBJECT);
TKR_SAME_OFFSET(DEVICE_OBJECT, DriverObject);
TKR_SAME_OFFSET(DEVICE_OBJECT, AttachedDevice);
TKR_SAME_OFFSET(DEVICE_OBJECT, Flags);
TKR_SAME_OFFSET(DEVICE_OBJECT, DeviceExtension);
TKR_SAME_OFFSET(DEVICE_OBJECT, DeviceType);
TKR_SAME_OFFSET(DEVICE_OBJECT, StackSize);
// IRP is checked only for its size and its IoStatus offset. The stack-location helpers below call
// the kernel's own, so they read the kernel's StackCount and Current fields rather than the
// layer's.
TKR_SAME_SIZE(IRP);
TKR_SAME_OFFSET(IRP, IoStatus);
TKR_SAME_SIZE(IO_STATUS_BLOCK);
TKR_SAME_OFFSET(IO_STATUS_BLOCK, Information);
// The layer's DeviceIoControl form spaces InputBufferLength and IoControlCode with alignas(8); the
// IoControlCode offset check catches any layout where that spacing does not match the kernel's.
TKR_SAME_SIZE(IO_STACK_LOCATION);
TKR_SAME_OFFSET(IO_STACK_LOCATION, MinorFunction);
TKR_SAME_OFFSET(IO_STACK_LOCATION, Control);
TKR_SAME_OFFSET(IO_STACK_LOCATION, Parameters);
TKR_SAME_OFFSET(IO_STACK_LOCATION, Parameters.DeviceIoControl.IoControlCode);
TKR_SAME_OFFSET(IO_STACK_LOCATION, Parameters.Others.Argument1);
TKR_SAME_OFFSET(IO_STACK_LOCATION, DeviceObject);
TKR_SAME_OFFSET(IO_STACK_LOCATION, CompletionRoutine);
TKR_SAME_OFFSET(IO_STACK_LOCATION, Context);
TKR_SAME_OFFSET(DEVICE_CAPABILITIES, Version);
// Only a prefix must match: the layer's DEVICE_CAPABILITIES may be shorter than the kernel's, so
// layer code can reach only the fields it declares, and Version must sit where the kernel puts it.
static_assert(sizeof(tkr::DEVICE_CAPABILITIES) <= sizeof(::DEVICE_CAPABILITIES), "capabilities head");
TKR_SAME_SIZE(UNICODE_STRING);
TKR_SAME_OFFSET(UNICODE_STRING, MaximumLength);
TKR_SAME_OFFSET(UNICODE_STRING, Buffer);
TKR_SAME_SIZE(IO_ERROR_LOG_PACKET);
TKR_SAME_OFFSET(IO_ERROR_LOG_PACKET, DumpDataSize);
TKR_SAME_OFFSET(IO_ERROR_LOG_PACKET, NumberOfStrings);
TKR_SAME_OFFSET(IO_ERROR_LOG_PACKET, StringOffset);
TKR_SAME_OFFSET(IO_ERROR_LOG_PACKET, ErrorCode);
TKR_SAME_OFFSET(IO_ERROR_LOG_PACKET, FinalStatus);
TKR_SAME_OFFSET(IO_ERROR_LOG_PACKET, DumpData);
static_assert(layer::ErrorLogMaximumSize == ERROR_LOG_MAXIMUM_SIZE, "largest event entry");
static_assert(layer::IrpMjMaximumFunction == IRP_MJ_MAXIMUM_FUNCTION, "dispatch table");
static_assert(layer::IrpMjPnp == IRP_MJ_PNP && layer::IrpMjPower == IRP_MJ_POWER &&
                  layer::IrpMjSystemControl == IRP_MJ_SYSTEM_CONTROL,
              "major functions");
static_assert(layer::IrpMnStartDevice == IRP_MN_START_DEVICE &&
                  layer::IrpMnRemoveDevice == IRP_MN_REMOVE_DEVICE &&
                  layer::IrpMnQueryCapabilities == IRP_MN_QUERY_CAPABILITIES,
              "minor functions");
static_assert(layer::DoDirectIo == DO_DIRECT_IO && layer::DoDeviceInitializing == DO_DEVICE_INITIALIZING,
              "device flags");
static_assert(layer::FileDeviceUnknown == FILE_DEVICE_UNKNOWN, "device type");
// NTSTATUS is signed and the layer's values are unsigned, so both sides are compared as uint32_t
// bit patterns rather than as numbers of different signedness.
static_assert(layer::StatusMoreProcessingRequired == uint32_t(STATUS_MORE_PROCESSING_REQUIRED) &&
                  layer::StatusPending == uint32_t(STATUS_PENDING) &&
                  layer::StatusDeletePending == uint32_t(STATUS_DELETE_PENDING),
              "statuses the kernel and the driver exchange");
static_assert(layer::IoctlSubmitUrb == IOCTL_INTERNAL_USB_SUBMIT_URB, "URB request code");
static_assert(layer::UrbFunctionVendorDevice == URB_FUNCTION_VENDOR_DEVICE &&
                  layer::UrbFunctionGetDescriptor == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE,
              "URB functions");
static_assert(layer::UsbdTransferDirectionIn == USBD_TRANSFER_DIRECTION_IN, "transfer direction");
static_assert(layer::UsbdStatusXactError == uint32_t(USBD_STATUS_XACT_ERROR), "transaction error");

// The URB forms the driver builds; the USB stack reads them as its own.
#define TKR_SAME_URB(form, type, field)                                                                      \
    static_assert(offsetof(tkr::URB, form.field) == offsetof(::URB, form.field), #form "." #field)
// The two request forms must match in full size, and each field the driver fills must sit at the
// USB stack's offset inside the URB union.
static_assert(sizeof(tkr::URB_CONTROL_VENDOR_OR_CLASS_REQUEST) ==
                  sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
              "vendor request form");
static_assert(sizeof(tkr::URB_CONTROL_DESCRIPTOR_REQUEST) == sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
              "descriptor request form");
// The header fields are checked once through the union; the stack reads Length and Function to
// learn which form it holds, and writes Status on completion.
TKR_SAME_URB(UrbHeader, URB_HEADER, Length);
TKR_SAME_URB(UrbHeader, URB_HEADER, Function);
TKR_SAME_URB(UrbHeader, URB_HEADER, Status);
TKR_SAME_URB(UrbControlVendorClassRequest, VENDOR, TransferFlags);
TKR_SAME_URB(UrbControlVendorClassRequest, VENDOR, TransferBufferLength);
TKR_SAME_URB(UrbControlVendorClassRequest, VENDOR, TransferBuffer);
TKR_SAME_URB(UrbControlVendorClassRequest, VENDOR, TransferBufferMDL);
TKR_SAME_URB(UrbControlVendorClassRequest, VENDOR, RequestTypeReservedBits);
TKR_SAME_URB(UrbControlVendorClassRequest, VENDOR, Request);
TKR_SAME_URB(UrbControlVendorClassRequest, VENDOR, Value);
TKR_SAME_URB(UrbControlVendorClassRequest, VENDOR, Index);
TKR_SAME_URB(UrbControlDescriptorRequest, DESCRIPTOR, TransferBufferLength);
TKR_SAME_URB(UrbControlDescriptorRequest, DESCRIPTOR, TransferBuffer);
TKR_SAME_URB(UrbControlDescriptorRequest, DESCRIPTOR, Index);
TKR_SAME_URB(UrbControlDescriptorRequest, DESCRIPTOR, DescriptorType);
TKR_SAME_URB(UrbControlDescriptorRequest, DESCRIPTOR, LanguageId);
#undef TKR_SAME_URB

// Counted points a UNICODE_STRING Buffer (wchar_t units) straight at char16_t text; this holds
// only while both types are 2 bytes.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide characters are UTF-16 units");

// The dispatch, add-device and completion routines of the core return NtStatus and are called by the kernel
// as routines returning NTSTATUS: a trivially copyable 4-byte value comes back in EAX either way.
static_assert(sizeof(tkr::NtStatus) == sizeof(NTSTATUS) && __is_trivially_copyable(tkr::NtStatus),
              "NtStatus is returned as an NTSTATUS");

#undef TKR_SAME_OFFSET
#undef TKR_SAME_SIZE

// The backend's own allocations: registry value buffers and string copies.
constexpr ULONG TAG_BACKEND = tkr::PoolTag("TkrK");

// Keeps the bit pattern: an error status, negative as NTSTATUS, arrives in the layer's NtStatus
// with the same 32 bits.
tkr::NtStatus Nt(NTSTATUS s) {
    return tkr::NtStatus(uint32_t(s));
}

// A pure pointer reinterpretation between layer and ddk types; it is only sound for the types
// whose layouts are asserted above.
template <typename T, typename U> T* Real(U* p) {
    return reinterpret_cast<T*>(p);
}

::UNICODE_STRING* Real(const tkr::UNICODE_STRING* s) {
    // The kernel's object attributes take a non-const UNICODE_STRING*, hence the const_cast; each
    // caller in this file only places the result in InitializeObjectAttributes.
    return reinterpret_cast<::UNICODE_STRING*>(const_cast<tkr::UNICODE_STRING*>(s));
}

// A zero-terminated name as a counted string (no copy).
::UNICODE_STRING Counted(const char16_t* text) {
    ::UNICODE_STRING s;
    // Length counts bytes without the terminator, MaximumLength with it. Example: u"Start" has n =
    // 5, giving Length 10 and MaximumLength 12.
    const size_t n = tkr::WcsLen(text);
    s.Length = USHORT(n * 2);
    s.MaximumLength = USHORT(n * 2 + 2);
    s.Buffer = reinterpret_cast<PWCH>(const_cast<char16_t*>(text));
    return s;
}

// Opens an existing key case-insensitively with a kernel handle. On success the caller owns the
// handle and must ZwClose it; on failure the status is returned as is.
NTSTATUS OpenKey(const tkr::UNICODE_STRING* path, ACCESS_MASK access, HANDLE* key) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, Real(path), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    return ZwOpenKey(key, access, &attributes);
}

// Only REG_SZ, REG_EXPAND_SZ and REG_DWORD get their own layer type; REG_BINARY and every other
// type come back as Other.
tkr::RegType LayerType(ULONG type) {
    switch (type) {
    case REG_SZ:
        return tkr::RegType::Sz;
    case REG_EXPAND_SZ:
        return tkr::RegType::ExpandSz;
    case REG_DWORD:
        return tkr::RegType::Dword;
    default:
        return tkr::RegType::Other;
    }
}

} // namespace

namespace tkr {

// ---------------------------------------------------------------------------------------------------------
// Pool

void* ExAllocatePoolWithTag(PoolType type, size_t bytes, uint32_t tag) {
    // Paged maps to PagedPool; every other PoolType value maps to NonPagedPool.
    return ::ExAllocatePoolWithTag(type == PoolType::Paged ? PagedPool : NonPagedPool, bytes, tag);
}

void ExFreePoolWithTag(void* p, uint32_t tag) {
    ::ExFreePoolWithTag(p, tag);
}

// ---------------------------------------------------------------------------------------------------------
// Events, delays, remove locks

void KeInitializeEvent(KEVENT* event) {
    ::KeInitializeEvent(Real<::KEVENT>(event), NotificationEvent, FALSE);
}

// IO_NO_INCREMENT gives the woken waiter no priority boost, and FALSE says no wait call follows at
// once.
void KeSetEvent(KEVENT* event) {
    ::KeSetEvent(Real<::KEVENT>(event), IO_NO_INCREMENT, FALSE);
}

// Waits with no timeout (nullptr), in kernel mode and non-alertable, so it returns only once the
// event is signalled.
void KeWaitForSingleObject(KEVENT* event) {
    ::KeWaitForSingleObject(Real<::KEVENT>(event), Executive, KernelMode, FALSE, nullptr);
}

// A negative interval is relative. Example: 250 ms gives -250 * 10000 = -2,500,000 units of 100
// ns; ms is widened to LONGLONG first, so even the largest uint32_t does not overflow the product.
void KeDelayExecutionMs(uint32_t ms) {
    LARGE_INTEGER interval;
    interval.QuadPart = -LONGLONG(ms) * 10000; // relative, in 100 ns units
    ::KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// The ddk's IoInitializeRemoveLock name was undefined above, so its Ex routine is called directly
// with the lock size it expects.
void IoInitializeRemoveLock(IO_REMOVE_LOCK* lock, uint32_t allocateTag, uint32_t maxLockedMinutes,
                            uint32_t highWatermark) {
    ::IoInitializeRemoveLockEx(Real<::IO_REMOVE_LOCK>(lock), allocateTag, maxLockedMinutes, highWatermark,
                               sizeof(::IO_REMOVE_LOCK));
}

NtStatus IoAcquireRemoveLock(IO_REMOVE_LOCK* lock, void* tag) {
    // The file name and line arguments are fixed as "" and 1, so no call site is recorded; a lock
    // already being removed yields STATUS_DELETE_PENDING, which the asserts above keep equal to
    // the layer's value.
    return Nt(::IoAcquireRemoveLockEx(Real<::IO_REMOVE_LOCK>(lock), tag, "", 1, sizeof(::IO_REMOVE_LOCK)));
}

// The tag must be the one passed to the matching acquire.
void IoReleaseRemoveLock(IO_REMOVE_LOCK* lock, void* tag) {
    ::IoReleaseRemoveLockEx(Real<::IO_REMOVE_LOCK>(lock), tag, sizeof(::IO_REMOVE_LOCK));
}

// Releases this holder's reference and blocks until every other holder has released; the lock must
// not be acquired again afterwards.
void IoReleaseRemoveLockAndWait(IO_REMOVE_LOCK* lock, void* tag) {
    ::IoReleaseRemoveLockAndWaitEx(Real<::IO_REMOVE_LOCK>(lock), tag, sizeof(::IO_REMOVE_LOCK));
}

// ---------------------------------------------------------------------------------------------------------
// Stack locations: the kernel's own helpers

IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
    // The kernel's helper reads the kernel IRP's own Current index, so the pointer it returns is
    // valid for the layer type only through the asserted IO_STACK_LOCATION layout.
    return Real<IO_STACK_LOCATION>(::IoGetCurrentIrpStackLocation(Real<::IRP>(irp)));
}

// The next lower driver's location; the caller fills it before IoCallDriver.
IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    return Real<IO_STACK_LOCATION>(::IoGetNextIrpStackLocation(Real<::IRP>(irp)));
}

// Leaves the current location for the lower driver to reuse, so it is passed down unchanged.
void IoSkipCurrentIrpStackLocation(IRP* irp) {
    ::IoSkipCurrentIrpStackLocation(Real<::IRP>(irp));
}

// The kernel's helper copies the current location and clears the completion routine, its context
// and the control flags in the next one.
void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
    ::IoCopyCurrentIrpStackLocationToNext(Real<::IRP>(irp));
}

// The casts go through void (*)() because a direct cast between two unrelated function pointer
// types is not allowed, and the two signatures differ only in the status type.
void IoSetCompletionRoutine(IRP* irp, IO_COMPLETION_ROUTINE routine, void* context, bool onSuccess,
                            bool onError, bool onCancel) {
    // Same parameters and a 4-byte status in EAX (see above); cast through a plain function pointer type.
    const auto kernelRoutine =
        reinterpret_cast<PIO_COMPLETION_ROUTINE>(reinterpret_cast<void (*)()>(routine));
    ::IoSetCompletionRoutine(Real<::IRP>(irp), kernelRoutine, context, onSuccess, onError, onCancel);
}

// ---------------------------------------------------------------------------------------------------------
// Device objects and requests

NtStatus IoCreateDevice(DRIVER_OBJECT* driver, uint32_t extensionSize, uint32_t deviceType,
                        DEVICE_OBJECT** device) {
    ::PDEVICE_OBJECT created = nullptr;
    // Unnamed: the driver offers no interface to user mode.
    const NTSTATUS st = ::IoCreateDevice(Real<::DRIVER_OBJECT>(driver), extensionSize, nullptr, deviceType, 0,
                                         FALSE, &created);
    *device = NT_SUCCESS(st) ? Real<DEVICE_OBJECT>(created) : nullptr;
    // On failure *device is null and the kernel's status comes back unchanged.
    return Nt(st);
}

// Returns the device that `source` now sits on, which becomes the target for passing IRPs down, or
// null when the attach failed.
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
    // The result is converted even when null; Real of a null pointer stays null.
    return Real<DEVICE_OBJECT>(
        ::IoAttachDeviceToDeviceStack(Real<::DEVICE_OBJECT>(source), Real<::DEVICE_OBJECT>(target)));
}

void IoDetachDevice(DEVICE_OBJECT* lower) {
    ::IoDetachDevice(Real<::DEVICE_OBJECT>(lower));
}

void IoDeleteDevice(DEVICE_OBJECT* device) {
    ::IoDeleteDevice(Real<::DEVICE_OBJECT>(device));
}

// IofCallDriver is the routine behind the ddk's IoCallDriver macro, which was undefined above so
// that this layer function could take the name.
NtStatus IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    return Nt(::IofCallDriver(Real<::DEVICE_OBJECT>(device), Real<::IRP>(irp)));
}

// No priority boost is given to a thread that waits for this IRP.
void IoCompleteRequest(IRP* irp) {
    ::IofCompleteRequest(Real<::IRP>(irp), IO_NO_INCREMENT);
}

// No input or output buffers are attached; TRUE builds an internal device control request. The
// kernel signals `event` and fills `iosb` when the IRP completes.
IRP* IoBuildInternalDeviceControlRequest(uint32_t code, DEVICE_OBJECT* device, KEVENT* event,
                                         IO_STATUS_BLOCK* iosb) {
    return Real<IRP>(::IoBuildDeviceIoControlRequest(code, Real<::DEVICE_OBJECT>(device), nullptr, 0, nullptr,
                                                     0, TRUE, Real<::KEVENT>(event),
                                                     Real<::IO_STATUS_BLOCK>(iosb)));
}

// ---------------------------------------------------------------------------------------------------------
// Registry

NtStatus KlQueryRegistryValue(const UNICODE_STRING* keyPath, const char16_t* valueName, RegType* type,
                              void* data, uint32_t size, uint32_t* needed) {
    // The bytes before Data in the partial-information record; the query buffer is this header
    // plus the caller's size.
    constexpr ULONG header = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
    // Rejects sizes over 0x100000 before opening the key, which also keeps header + size well
    // inside a ULONG.
    if (size > 0x100000)
        return Nt(STATUS_INVALID_PARAMETER);
    HANDLE key = nullptr;
    NTSTATUS st = OpenKey(keyPath, KEY_QUERY_VALUE, &key);
    if (!NT_SUCCESS(st))
        return Nt(st);
    // Example: a DWORD query with size 4 allocates header + 4 bytes.
    const ULONG bytes = header + size;
    auto* info =
        static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(::ExAllocatePoolWithTag(PagedPool, bytes, TAG_BACKEND));
    if (!info) {
        ZwClose(key);
        return Nt(STATUS_INSUFFICIENT_RESOURCES);
    }
    ::UNICODE_STRING name = Counted(valueName);
    ULONG length = 0;
    st = ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, bytes, &length);
    // Other failures, such as a missing value, return their status and leave *type and *needed
    // untouched. Example: a 12-byte value queried with size 4 yields STATUS_BUFFER_OVERFLOW,
    // *needed = 12 and the result STATUS_BUFFER_TOO_SMALL, so the caller can retry with 12.
    if (NT_SUCCESS(st) || st == STATUS_BUFFER_OVERFLOW) {
        // The head (type and full size) is there in both cases; the data only when it fit.
        *type = LayerType(info->Type);
        *needed = info->DataLength;
        // The DataLength test also guards the copy, so data never receives more than size bytes; a
        // null data pointer just asks for the type and size.
        if (st == STATUS_BUFFER_OVERFLOW || info->DataLength > size)
            st = STATUS_BUFFER_TOO_SMALL;
        else if (data)
            RtlCopyMemory(data, info->Data, info->DataLength);
    }
    ::ExFreePoolWithTag(info, TAG_BACKEND);
    ZwClose(key);
    return Nt(st);
}

// Writes to an existing key only; OpenKey fails when the key is missing, and KlCreateRegistryKey
// must be called first.
NtStatus KlWriteRegistrySz(const UNICODE_STRING* keyPath, const char16_t* valueName,
                           const UNICODE_STRING* data) {
    HANDLE key = nullptr;
    NTSTATUS st = OpenKey(keyPath, KEY_SET_VALUE, &key);
    if (!NT_SUCCESS(st))
        return Nt(st);
    // A REG_SZ carries its terminating zero; the counted string need not have one.
    const ULONG bytes = ULONG(data->Length) + 2;
    // Example: a 5-character string has Length 10, so 12 bytes are allocated and written, the last
    // two being the zero.
    auto* text = static_cast<char16_t*>(::ExAllocatePoolWithTag(PagedPool, bytes, TAG_BACKEND));
    if (!text) {
        ZwClose(key);
        return Nt(STATUS_INSUFFICIENT_RESOURCES);
    }
    RtlCopyMemory(text, data->Buffer, data->Length);
    // Length / 2 is the index just after the last character, where the terminator goes.
    text[data->Length / 2] = 0;
    ::UNICODE_STRING name = Counted(valueName);
    st = ZwSetValueKey(key, &name, 0, REG_SZ, text, bytes);
    ::ExFreePoolWithTag(text, TAG_BACKEND);
    ZwClose(key);
    return Nt(st);
}

// ZwCreateKey opens the key when it exists and creates it otherwise; both succeed, and the
// disposition saying which is ignored.
NtStatus KlCreateRegistryKey(const UNICODE_STRING* keyPath) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, Real(keyPath), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE key = nullptr;
    ULONG disposition = 0;
    const NTSTATUS st =
        ZwCreateKey(&key, KEY_WRITE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition);
    // The handle is only needed for the creation itself, so it is closed at once.
    if (NT_SUCCESS(st))
        ZwClose(key);
    return Nt(st);
}

// ---------------------------------------------------------------------------------------------------------
// Event log

IO_ERROR_LOG_PACKET* IoAllocateErrorLogEntry(DEVICE_OBJECT* device, uint32_t size) {
    // The entry must hold at least the fixed header up to DumpData and no more than
    // ERROR_LOG_MAXIMUM_SIZE; anything else returns null without calling the kernel.
    if (size < offsetof(IO_ERROR_LOG_PACKET, DumpData) || size > ERROR_LOG_MAXIMUM_SIZE)
        return nullptr;
    void* entry = ::IoAllocateErrorLogEntry(Real<::DEVICE_OBJECT>(device), UCHAR(size));
    // Zeroed so every field the caller leaves unset, such as the string counts, reads as zero.
    if (entry)
        RtlZeroMemory(entry, size);
    return static_cast<IO_ERROR_LOG_PACKET*>(entry);
}

// The entry passes to the I/O manager; the caller must not touch it afterwards.
void IoWriteErrorLogEntry(IO_ERROR_LOG_PACKET* entry) {
    ::IoWriteErrorLogEntry(entry);
}

// ---------------------------------------------------------------------------------------------------------
// Files

NtStatus KlOpenFileForRead(HANDLE* handle, const UNICODE_STRING* path) {
    *handle = nullptr;
    // Opens only an existing non-directory file for reading, letting others read it at the same
    // time. Synchronous non-alertable I/O makes the kernel keep the file position that KlReadFile
    // uses without an offset.
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, Real(path), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    ::IO_STATUS_BLOCK iosb;
    ::HANDLE file = nullptr;
    const NTSTATUS st = ZwCreateFile(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &iosb, nullptr,
                                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
                                     FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
    if (NT_SUCCESS(st))
        *handle = file;
    return Nt(st);
}

// *size is 0 both on failure and for an empty file, so callers must check the status to tell them
// apart.
NtStatus KlQueryFileSize(HANDLE handle, uint64_t* size) {
    FILE_STANDARD_INFORMATION info;
    ::IO_STATUS_BLOCK iosb;
    const NTSTATUS st = ZwQueryInformationFile(handle, &iosb, &info, sizeof info, FileStandardInformation);
    *size = NT_SUCCESS(st) && info.EndOfFile.QuadPart > 0 ? uint64_t(info.EndOfFile.QuadPart) : 0;
    return Nt(st);
}

// Offsets above the largest signed 64-bit value are rejected, since LARGE_INTEGER is signed.
NtStatus KlReadFile(HANDLE handle, const uint64_t* offset, void* buffer, uint32_t length, uint32_t* read) {
    *read = 0;
    ::IO_STATUS_BLOCK iosb;
    LARGE_INTEGER at;
    if (offset) {
        if (*offset > uint64_t(0x7FFFFFFFFFFFFFFFll))
            return Nt(STATUS_INVALID_PARAMETER);
        at.QuadPart = LONGLONG(*offset);
    }
    // A synchronous file reads from its current position when no offset is given.
    const NTSTATUS st =
        ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, length, offset ? &at : nullptr, nullptr);
    // *read is set only on success; an end-of-file status leaves it 0.
    if (NT_SUCCESS(st))
        *read = uint32_t(iosb.Information);
    return Nt(st);
}

// The same signed-range check as KlReadFile; the new position is what a later read without an
// offset starts from.
NtStatus KlSetFilePosition(HANDLE handle, uint64_t position) {
    if (position > uint64_t(0x7FFFFFFFFFFFFFFFll))
        return Nt(STATUS_INVALID_PARAMETER);
    FILE_POSITION_INFORMATION info;
    info.CurrentByteOffset.QuadPart = LONGLONG(position);
    ::IO_STATUS_BLOCK iosb;
    return Nt(ZwSetInformationFile(handle, &iosb, &info, sizeof info, FilePositionInformation));
}

NtStatus KlClose(HANDLE handle) {
    return Nt(ZwClose(handle));
}

// ---------------------------------------------------------------------------------------------------------
// Debug output: what DbgPrint itself does, from a va_list.

void DbgPrint(const char* format, ...) {
    // DbgPrint is variadic, so the arguments are gathered here and handed on as a va_list.
    va_list args;
    va_start(args, format);
    // The default component at info level, so whether the line shows depends on the debugger's
    // filter for that component.
    vDbgPrintEx(DPFLTR_DEFAULT_ID, DPFLTR_INFO_LEVEL, format, args);
    va_end(args);
}

} // namespace tkr

// ---------------------------------------------------------------------------------------------------------
// The image's entry point (the linker's --entry). The driver has no global objects to construct.

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    // Converts the kernel's objects to the layer's types, valid through the asserted layouts, and
    // runs the driver's own entry.
    const tkr::NtStatus st = tkr::DriverEntry(reinterpret_cast<tkr::DRIVER_OBJECT*>(driver),
                                              reinterpret_cast<const tkr::UNICODE_STRING*>(registryPath));
    // The layer status goes back to the kernel with the same bits.
    return NTSTATUS(st.value);
}
