// The Windows kernel's own x64 layouts of the objects the driver shares with the I/O manager. Only the fields
// the driver reads or writes are named; the rest is kept as opaque bytes so that sizes and offsets stay those
// of the kernel. kernel_backend.cpp checks every named offset and every size against the ddk headers.
// Included by kernel_layer.h only, after the declarations it builds on.
#pragma once

namespace tkr {

// A dispatcher header; initialised, set and waited on by the kernel only.
struct alignas(8) KEVENT {
    uint8_t Opaque[24];
};

// The kernel's remove lock (its release-build form); used through the kernel's calls only.
struct alignas(8) IO_REMOVE_LOCK {
    uint8_t Opaque[32];
};

// Made by the kernel and reached through DRIVER_OBJECT::DriverExtension only, so its tail is left out.
struct DRIVER_EXTENSION {
    DRIVER_OBJECT* DriverObject;
    DRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
    int16_t Type;
    uint16_t Size;
    DEVICE_OBJECT* DeviceObject;
    uint32_t Flags;
    void* DriverStart;
    uint32_t DriverSize;
    void* DriverSection;
    DRIVER_EXTENSION* DriverExtension;
    UNICODE_STRING DriverName;
    UNICODE_STRING* HardwareDatabase;
    void* FastIoDispatch;
    void* DriverInit;
    void* DriverStartIo;
    DRIVER_UNLOAD DriverUnload;
    DRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct alignas(8) DEVICE_OBJECT {
    int16_t Type;
    uint16_t Size;
    int32_t ReferenceCount;
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* NextDevice;
    DEVICE_OBJECT* AttachedDevice;
    IRP* CurrentIrp;
    void* Timer;
    uint32_t Flags;
    uint32_t Characteristics;
    void* Vpb;
    void* DeviceExtension;
    uint32_t DeviceType;
    int8_t StackSize;
    uint8_t Rest[251];
};

struct IO_STACK_LOCATION {
    uint8_t MajorFunction;
    uint8_t MinorFunction;
    uint8_t Flags;
    uint8_t Control;
    union {
        struct {
            DEVICE_CAPABILITIES* Capabilities;
        } DeviceCapabilities;
        struct {
            uint32_t OutputBufferLength;
            alignas(8) uint32_t InputBufferLength;
            alignas(8) uint32_t IoControlCode;
            void* Type3InputBuffer;
        } DeviceIoControl;
        struct {
            void* Argument1;
            void* Argument2;
            void* Argument3;
            void* Argument4;
        } Others;
    } Parameters;
    DEVICE_OBJECT* DeviceObject;
    void* FileObject;
    IO_COMPLETION_ROUTINE CompletionRoutine;
    void* Context;
};

// The request packet: its status block is the driver's to set; the stack locations are reached through the
// helpers below, which the backend implements with the kernel's own.
struct alignas(8) IRP {
    uint8_t Head[48];
    IO_STATUS_BLOCK IoStatus;
    uint8_t Tail[144];
};

IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp);
IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp);
void IoSkipCurrentIrpStackLocation(IRP* irp);
void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
void IoSetCompletionRoutine(IRP* irp, IO_COMPLETION_ROUTINE routine, void* context, bool onSuccess,
                            bool onError, bool onCancel);

} // namespace tkr
