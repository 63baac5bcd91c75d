/*
 * Runs the driver in user space as the I/O manager would. The constructor refuses every request
 * until the driver's entry fills its own table. The calls go in order: driverEntry, then
 * addDevice, which uses the AddDevice pointer that DriverEntry stored, then start and any other
 * requests. send always enters at the topmost device and blocks until the request completes. The
 * destructor removes the device if one was added, then unloads the driver, then destroys the lower
 * stack, which joins its completion threads.
 */
#include "driver_host.h"

#include "tkr_messages.h"

namespace tkr::host {

DriverHost::DriverHost(um::KernelEnvironment& env, ozm::sim::usbboot::BootDevice& device)
    : m_env(env), m_lower(std::make_unique<LowerStack>(&device)) {
    // What the I/O manager gives every driver before its entry runs: every request refused.
    for (auto& f : m_driver.MajorFunction)
        f = invalidDeviceRequest;
    m_driver.DriverExtension = &m_driver.Extension;
}

// Removal goes first so the driver's device is torn down while the driver is still loaded; unload
// does nothing unless DriverEntry succeeded.
DriverHost::~DriverHost() {
    if (m_fdo)
        remove();
    unload();
    m_lower.reset();
}

NtStatus DriverHost::invalidDeviceRequest(DEVICE_OBJECT*, IRP* irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp);
    return STATUS_INVALID_DEVICE_REQUEST;
}

NtStatus DriverHost::driverEntry(const std::string& registryPath) {
    // Kept as a member so the buffer handed to DriverEntry stays valid for the host's lifetime.
    m_registryPath = um::toU16(registryPath);
    UNICODE_STRING path;
    path.Buffer = m_registryPath.data();
    // Lengths count bytes without a terminating zero, and MaximumLength leaves no room for one.
    path.Length = uint16_t(m_registryPath.size() * 2);
    path.MaximumLength = path.Length;
    const NtStatus st = DriverEntry(&m_driver, &path);
    m_loaded = NT_SUCCESS(st);
    return st;
}

void DriverHost::unload() {
    if (m_loaded && m_driver.DriverUnload)
        m_driver.DriverUnload(&m_driver);
    m_loaded = false;
}

NtStatus DriverHost::addDevice() {
    const NtStatus st = m_driver.DriverExtension->AddDevice(&m_driver, m_lower->pdo());
    // A successful AddDevice attaches the driver's device directly above the physical device, so
    // that attached device becomes the host's FDO.
    m_fdo = NT_SUCCESS(st) ? m_lower->pdo()->AttachedDevice : nullptr;
    return st;
}

NtStatus DriverHost::send(uint8_t major, uint8_t minor, DEVICE_CAPABILITIES* caps) {
    DEVICE_OBJECT* top = m_lower->pdo();
    // Climbs to the topmost device so the request passes through the driver before reaching the
    // lower stack.
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    IRP* irp = m_env.allocateIrp(top->StackSize, false);
    KEVENT done;
    KeInitializeEvent(&done);
    // The event is signalled when the request completes, so the wait below also covers requests
    // answered pending and completed on another thread.
    irp->UserEvent = &done;
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The next location is filled because IoCallDriver advances the request to it.
    IO_STACK_LOCATION* loc = IoGetNextIrpStackLocation(irp);
    loc->MajorFunction = major;
    loc->MinorFunction = minor;
    if (caps)
        loc->Parameters.DeviceCapabilities.Capabilities = caps;
    IoCallDriver(top, irp);
    KeWaitForSingleObject(&done);
    const NtStatus st = irp->IoStatus.Status;
    m_env.freeIrp(irp);
    return st;
}

NtStatus DriverHost::start() {
    return send(IRP_MJ_PNP, IRP_MN_START_DEVICE);
}

NtStatus DriverHost::remove() {
    const NtStatus st = send(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE);
    m_fdo = nullptr;
    return st;
}

NtStatus DriverHost::queryCapabilities(uint16_t version, uint32_t* flags) {
    DEVICE_CAPABILITIES caps{};
    caps.Size = sizeof caps;
    caps.Version = version;
    // The flags go in and come back out: the stack may add bits, e.g. 0 in becomes 0x10 with the
    // lower stack's default.
    caps.Flags = *flags;
    const NtStatus st = send(IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES, &caps);
    *flags = caps.Flags;
    return st;
}

NtStatus DriverHost::sendPnp(uint8_t minor) {
    return send(IRP_MJ_PNP, minor);
}
NtStatus DriverHost::sendPower() {
    return send(IRP_MJ_POWER, 0x02);
}
NtStatus DriverHost::sendMajor(uint8_t major) {
    return send(major, 0);
}

// Uses the first entry matching both id and language, and returns an empty string when none
// matches. %1 becomes the driver name and %2 onward take the insertion strings from index 0, so
// "%2 failed" with {"X"} yields "X failed". Numbers past the last string expand to nothing, and a
// % not followed by 1-9 is copied as is.
std::string formatEvent(const um::EventRecord& record, uint16_t language) {
    for (const auto& m : MESSAGE_TABLE) {
        if (m.Id != record.id || m.Language != language)
            continue;
        const std::string text = um::toUtf8(m.Text);
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
                const int n = text[i + 1] - '0';
                if (n == 1)
                    out += "TkrUsbLd";
                else if (size_t(n - 2) < record.strings.size())
                    out += record.strings[size_t(n - 2)];
                ++i;
            } else {
                out += text[i];
            }
        }
        return out;
    }
    return {};
}

} // namespace tkr::host
