// Entry and unload, the device object, dispatch of Plug and Play, power and system-control requests,
// synchronous forwarding and the USB request layer with its retry of transaction errors.
#include "tkrusbld.h"

namespace tkr {

namespace {

// The copy of the service registry path that DriverEntry was given (zero-initialised, no constructor).
UNICODE_STRING g_RegistryPath;

// Returns the block of sizeof(DEVICE_EXTENSION) bytes that AddDevice asks IoCreateDevice to attach
// to each device object.
DEVICE_EXTENSION* Extension(DEVICE_OBJECT* device) {
    return static_cast<DEVICE_EXTENSION*>(device->DeviceExtension);
}

// Completes the request with `status` and no transferred bytes, and returns the same status so a
// dispatch routine can complete and return in one statement.
NtStatus CompleteWith(IRP* irp, NtStatus status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp);
    return status;
}

// Completion routine of ForwardIrpSynchronously. It wakes the waiting thread and returns
// STATUS_MORE_PROCESSING_REQUIRED so the I/O manager stops completing the request; the dispatch
// routine then finishes the request itself.
NtStatus OnForwardComplete(DEVICE_OBJECT*, IRP*, void* context) {
    KeSetEvent(static_cast<KEVENT*>(context));
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

// The returned string lives until DriverUnload frees its buffer. The buffer is null if the
// allocation in DriverEntry failed.
const UNICODE_STRING* DriverRegistryPath() {
    return &g_RegistryPath;
}

// Only these four entries are set; every other major function keeps the I/O manager's default
// handling.
NtStatus DriverEntry(DRIVER_OBJECT* driver, const UNICODE_STRING* registryPath) {
    driver->DriverUnload = DriverUnload;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPassThrough;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchPassThrough;

    // Two bytes beyond the given length leave room for the terminating zero written below. For
    // example, a path of 50 characters (100 bytes) gets a 102-byte buffer.
    const uint32_t max = uint32_t(registryPath->Length) + 2;
    g_RegistryPath.Length = 0;
    g_RegistryPath.MaximumLength = 0;
    g_RegistryPath.Buffer = static_cast<char16_t*>(ExAllocatePoolWithTag(PoolType::Paged, max, TAG_DRIVER));
    if (!g_RegistryPath.Buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    g_RegistryPath.MaximumLength = uint16_t(max);
    // Length was set to zero above, so the append copies the whole given path into the new buffer.
    RtlAppendUnicodeStringToString(&g_RegistryPath, registryPath);
    // Length / 2 is the character count, so this zero lands in the two spare bytes.
    g_RegistryPath.Buffer[g_RegistryPath.Length / 2] = 0;
    return STATUS_SUCCESS;
}

// Resets the global to empty so that a second call finds no buffer to free.
void DriverUnload(DRIVER_OBJECT*) {
    if (g_RegistryPath.Buffer)
        ExFreePoolWithTag(g_RegistryPath.Buffer, TAG_DRIVER);
    g_RegistryPath.Buffer = nullptr;
    g_RegistryPath.Length = g_RegistryPath.MaximumLength = 0;
}

// If the attach fails, the new object is deleted and STATUS_UNSUCCESSFUL is returned. On success
// the result is the IoCreateDevice status.
NtStatus AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice) {
    DEVICE_OBJECT* device = nullptr;
    NtStatus status = IoCreateDevice(driver, sizeof(DEVICE_EXTENSION), FILE_DEVICE_UNKNOWN, &device);
    if (!NT_SUCCESS(status))
        return status;
    DEVICE_EXTENSION* ext = Extension(device);
    // Clearing the initializing flag lets the device receive requests. DO_DIRECT_IO asks the I/O
    // manager to describe data buffers with memory descriptor lists.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    device->Flags |= DO_DIRECT_IO;
    ext->PhysicalDeviceObject = physicalDevice;
    // The returned object is the top of the stack below this one, and the target of every
    // forwarded request and URB.
    ext->LowerDeviceObject = IoAttachDeviceToDeviceStack(device, physicalDevice);
    if (!ext->LowerDeviceObject) {
        // Nothing else refers to the new object: delete it so it does not leak.
        IoDeleteDevice(device);
        return STATUS_UNSUCCESSFUL;
    }
    IoInitializeRemoveLock(&ext->RemoveLock, 0, 1, 100);
    // ErrorLimit and ErrorCount stay as the zeroed extension has them until a start sets them; a device
    // removed before any start therefore reports "Limit: 0".
    ext->CpuControlRegister = CPUCS_FX2; // until the start reads the descriptor
    return status;
}

// Passes power and system-control requests down unchanged. The remove lock is held across
// IoCallDriver so the device cannot be deleted during the call; a failed acquire means removal is
// under way, and the request is completed with that failure.
NtStatus DispatchPassThrough(DEVICE_OBJECT* device, IRP* irp) {
    DEVICE_EXTENSION* ext = Extension(device);
    NtStatus status = IoAcquireRemoveLock(&ext->RemoveLock, nullptr);
    if (!NT_SUCCESS(status))
        return CompleteWith(irp, status);
    IoSkipCurrentIrpStackLocation(irp);
    status = IoCallDriver(ext->LowerDeviceObject, irp);
    IoReleaseRemoveLock(&ext->RemoveLock, nullptr);
    return status;
}

// Sends the request down and waits for it to come back. The stack location is copied rather than
// skipped because the completion routine is set on the next location. The event lives on this
// stack, and the wait on STATUS_PENDING keeps it alive until the routine has signalled it.
NtStatus ForwardIrpSynchronously(DEVICE_OBJECT* device, IRP* irp) {
    KEVENT event;
    KeInitializeEvent(&event);
    IoCopyCurrentIrpStackLocationToNext(irp);
    // The three trues ask for the routine on success, error and cancel, so the waiter is woken in
    // every case.
    IoSetCompletionRoutine(irp, OnForwardComplete, &event, true, true, true);
    NtStatus status = IoCallDriver(Extension(device)->LowerDeviceObject, irp);
    // Only a pending call needs the wait; otherwise the returned status is already final.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event);
        status = irp->IoStatus.Status;
    }
    return status;
}

NtStatus DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
    DEVICE_EXTENSION* ext = Extension(device);
    NtStatus status = IoAcquireRemoveLock(&ext->RemoveLock, nullptr);
    if (!NT_SUCCESS(status))
        return CompleteWith(irp, status);

    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    // Lower drivers must finish starting before this driver sends any URB, so the start request
    // goes down first. StartDevice runs only if that succeeds, and its status becomes the status
    // of the start request.
    case IRP_MN_START_DEVICE:
        status = ForwardIrpSynchronously(device, irp);
        if (NT_SUCCESS(status))
            status = StartDevice(device);
        CompleteWith(irp, status);
        IoReleaseRemoveLock(&ext->RemoveLock, nullptr);
        return status;

    case IRP_MN_REMOVE_DEVICE: {
        // Releases this call's own acquisition and waits for all others, so no dispatch routine is
        // still using the extension when the device is deleted.
        IoReleaseRemoveLockAndWait(&ext->RemoveLock, nullptr);
        // Prints the counter whenever a transaction error is still counted, and always when
        // ErrorLimit is 0.
        if (ext->ErrorCount != 0 || ext->ErrorLimit == 0)
            DbgPrint("TkrUsbLd: Xact Errors: %i (Limit: %i)\n", int(ext->ErrorCount), int(ext->ErrorLimit));
        // The lower pointer is read before IoDeleteDevice frees the extension that holds it. The
        // remove request is then passed down without the remove lock.
        DEVICE_OBJECT* lower = ext->LowerDeviceObject;
        IoDetachDevice(lower);
        IoDeleteDevice(device);
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(lower, irp);
    }

    case IRP_MN_QUERY_CAPABILITIES: {
        DEVICE_CAPABILITIES* caps = stack->Parameters.DeviceCapabilities.Capabilities;
        // A capabilities structure of Version 0 goes down untouched. Any other version is
        // forwarded synchronously so the flag can be added on top of what the lower drivers filled
        // in.
        if (caps->Version == 0) {
            IoSkipCurrentIrpStackLocation(irp);
            status = IoCallDriver(ext->LowerDeviceObject, irp);
            IoReleaseRemoveLock(&ext->RemoveLock, nullptr);
            return status;
        }
        status = ForwardIrpSynchronously(device, irp);
        if (NT_SUCCESS(status))
            caps->Flags |= CAPABILITY_SURPRISE_REMOVAL_OK;
        // Unlike CompleteWith, this leaves Information as the lower drivers set it.
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp);
        IoReleaseRemoveLock(&ext->RemoveLock, nullptr);
        return status;
    }

    // Every other Plug and Play request goes down unchanged.
    default:
        IoSkipCurrentIrpStackLocation(irp);
        status = IoCallDriver(ext->LowerDeviceObject, irp);
        IoReleaseRemoveLock(&ext->RemoveLock, nullptr);
        return status;
    }
}

// Builds an internal device-control request that carries `urb` to the lower driver and waits for
// it. The caller keeps ownership of the URB. The status block starts as STATUS_UNSUCCESSFUL and is
// read only when the call was pending.
NtStatus SubmitUrb(DEVICE_OBJECT* device, URB* urb) {
    KEVENT event;
    IO_STATUS_BLOCK iosb;
    KeInitializeEvent(&event);
    iosb.Status = STATUS_UNSUCCESSFUL;
    iosb.Information = 0;
    IRP* irp = IoBuildInternalDeviceControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB,
                                                   Extension(device)->LowerDeviceObject, &event, &iosb);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The URB travels in Argument1 of the lower driver's stack location.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    NtStatus status = IoCallDriver(Extension(device)->LowerDeviceObject, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event);
        status = iosb.Status;
    }
    return status;
}

// Sends a URB and, for vendor device requests only, retries on USB transaction errors while the
// device's error budget lasts. ErrorCount is not reset here, so the budget spans every call until
// a start resets it. For example, with ErrorLimit 3 and ErrorCount 0, three transaction errors in
// a row raise the count to 1, 2 and 3, and the third returns the failure. After that, any failure
// of any call returns on its first attempt.
NtStatus SubmitUrbWithRetry(DEVICE_OBJECT* device, URB* urb) {
    DEVICE_EXTENSION* ext = Extension(device);
    URB saved;
    // The lower driver writes results back into the URB, such as the transferred length, so each
    // attempt starts again from this copy.
    RtlCopyMemory(&saved, urb, sizeof(URB));
    const uint32_t askedLength = saved.UrbControlVendorClassRequest.TransferBufferLength;
    const bool vendor = saved.UrbHeader.Function == URB_FUNCTION_VENDOR_DEVICE;
    for (;;) {
        RtlCopyMemory(urb, &saved, sizeof(URB));
        const NtStatus status = SubmitUrb(device, urb);
        if (NT_SUCCESS(status))
            return status;
        // Requests other than vendor device requests are never retried.
        if (!vendor)
            return status;
        const URB_CONTROL_VENDOR_OR_CLASS_REQUEST& v = urb->UrbControlVendorClassRequest;
        DbgPrint(
            "TkrUsbLd: ERROR %#08x (U:%#08x) at Request=0x%02X, Value=0x%04X, at Byte %i of Len=%i. Error "
            "counter %i.\n",
            unsigned(status.value), unsigned(urb->UrbHeader.Status.value), unsigned(v.Request),
            unsigned(v.Value), int(v.TransferBufferLength), int(askedLength), int(ext->ErrorCount));
        const bool xact = urb->UrbHeader.Status == USBD_STATUS_XACT_ERROR;
        // The count stops at the limit, so it never passes ErrorLimit.
        if (xact && ext->ErrorCount < ext->ErrorLimit)
            ++ext->ErrorCount;
        // With ERROR_LIMIT_ENDLESS this test never ends the loop, so transaction errors are
        // retried without bound.
        if (ext->ErrorCount >= ext->ErrorLimit && ext->ErrorLimit != ERROR_LIMIT_ENDLESS)
            return status;
        // Any failure that is not a transaction error ends the loop at once.
        if (!xact)
            return status;
    }
}

// Issues one VENDOR_REQUEST_FIRMWARE_LOAD control transfer, with `value` and `index` as its Value
// and Index. The transfer is IN when `write` is false.
NtStatus VendorRequest(DEVICE_OBJECT* device, uint8_t, uint16_t value, uint32_t* length, void* buffer,
                       uint16_t index, bool write) {
    URB* urb = static_cast<URB*>(ExAllocatePoolWithTag(PoolType::NonPaged, sizeof(URB), TAG_DRIVER));
    if (!urb)
        return STATUS_NO_MEMORY;
    UsbBuildVendorRequest(urb, write ? 0 : USBD_TRANSFER_DIRECTION_IN, VENDOR_REQUEST_FIRMWARE_LOAD, value,
                          index, buffer, *length);
    // After the call, *length is set to the count the URB reports, even when the request failed.
    const NtStatus status = SubmitUrbWithRetry(device, urb);
    *length = urb->UrbControlVendorClassRequest.TransferBufferLength;
    ExFreePoolWithTag(urb, TAG_DRIVER);
    return status;
}

} // namespace tkr
