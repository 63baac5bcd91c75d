// The user-space backend's layouts of the objects the driver shares with the I/O manager, and the
// stack-location helpers over them. Included by kernel_layer.h only, after the declarations it builds on; the
// host and the tests reach into the bookkeeping fields.
#pragma once

namespace tkr {

struct KEVENT {
    volatile int32_t Signaled;
};

struct IO_REMOVE_LOCK {
    int32_t IoCount;
    int32_t Removed;
    uint32_t AllocateTag;
    uint32_t MaxLockedMinutes;
    uint32_t HighWatermark;
};

struct DRIVER_EXTENSION {
    DRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
    DRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    DRIVER_UNLOAD DriverUnload;
    DRIVER_EXTENSION* DriverExtension;
    DRIVER_EXTENSION Extension;
    void* HostContext; // owned by the layer's implementation
};

struct DEVICE_OBJECT {
    DRIVER_OBJECT* DriverObject;
    void* DeviceExtension;
    uint32_t Flags;
    uint32_t DeviceType;
    int8_t StackSize;
    DEVICE_OBJECT* AttachedDevice;
    void* HostContext;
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
    IO_COMPLETION_ROUTINE CompletionRoutine;
    void* Context;
};

inline constexpr int IRP_MAX_STACK = 8;

// Stack locations are used from the top index downwards: a driver's current location is Stack[Current], the
// next lower driver's is Stack[Current - 1].
struct IRP {
    IO_STATUS_BLOCK IoStatus;
    int8_t StackCount;
    int8_t Current;
    bool PendingReturned;
    bool Cancel;
    IO_STATUS_BLOCK* UserIosb;
    KEVENT* UserEvent;
    void* HostContext;
    IO_STACK_LOCATION Stack[IRP_MAX_STACK];
};

inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
    return &irp->Stack[irp->Current];
}
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    return &irp->Stack[irp->Current - 1];
}
inline void IoSkipCurrentIrpStackLocation(IRP* irp) {
    ++irp->Current;
}

inline void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
    IO_STACK_LOCATION* cur = IoGetCurrentIrpStackLocation(irp);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    RtlCopyMemory(next, cur, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
}

inline void IoSetCompletionRoutine(IRP* irp, IO_COMPLETION_ROUTINE routine, void* context, bool onSuccess,
                                   bool onError, bool onCancel) {
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = uint8_t((onSuccess ? SL_INVOKE_ON_SUCCESS : 0) | (onError ? SL_INVOKE_ON_ERROR : 0) |
                            (onCancel ? SL_INVOKE_ON_CANCEL : 0));
}

} // namespace tkr
