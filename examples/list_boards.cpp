// Lists the boards the pipe driver offers at device indexes 0-99: identity, serial number, board
// version, driver version and the date of the USB controller firmware.
#include "transport/qz2usb.h"

#include <ozm/platform/debug.h>
#include <ozm/platform/device.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Each index that opens read-only gets one table row, filled by helpers that each query one
// property through the open QZ2USB. A failed query prints a placeholder instead, so a board is
// never left out for a missing property. Each QZ2USB lives for one pass of the loop.
constexpr uint32_t kGenericRead = 0x80000000u;

std::string identityText(QZ2USB& usb) {
    uint32_t selector = QZ2USB_INFO_IDENTITY;
    // One byte longer than the read and zero-filled, and strnlen caps the length, so an identity
    // that fills every byte without a terminator still gives a bounded string.
    char reply[SN_IDENTITY_LENGTH + 1] = {};
    if (!usb.DeviceControl(IOCTL_QZ2USB_GET_INFO, &selector, sizeof selector, reply, SN_IDENTITY_LENGTH))
        return "(none)";
    return std::string(reply, strnlen(reply, SN_IDENTITY_LENGTH));
}

std::string boardVersion(QZ2USB& usb) {
    uint16_t version = 0;
    // When the board version can't be read, the hardware id stands in.
    if (!usb.ReadBoardVersion(&version))
        version = usb.GetHardwareId();
    char text[16];
    // High byte then low byte, so 0x0203 prints as 2.3.
    std::snprintf(text, sizeof text, "%u.%u", version >> 8, version & 0xFF);
    return text;
}

std::string driverVersion(QZ2USB& usb) {
    uint16_t v[4] = {};
    if (!usb.QueryDriverVersion(v))
        return "unknown";
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    return text;
}

std::string firmwareDate(QZ2USB& usb) {
    uint16_t w = 0;
    if (!usb.QueryFirmwareDate(&w))
        return "unknown";
    char text[16];
    // Bits 15-9 hold years since 1980, bits 8-5 the month and bits 4-0 the day, so 0x5A21 gives
    // 45+1980, month 1, day 1, printed as 2025-01-01.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", (w >> 9) + 1980u, (w >> 5) & 15u, w & 31u);
    return text;
}

} // namespace

int main() {
    int found = 0;
    std::printf("%-5s  %-18s  %-8s  %-5s  %-10s  %s\n", "index", "identity", "serial", "board", "driver",
                "firmware");
    for (int index = 0; index < QZ2USB_MAX_DEVICES; ++index) {
        QZ2USB usb;
        // Read-only: looking at a board must not disturb a program that drives it.
        if (!usb.OpenIndex(index, kGenericRead))
            continue;
        ++found;
        std::printf("%-5d  %-18s  %-8d  %-5s  %-10s  %s\n", index, identityText(usb).c_str(),
                    usb.GetSerialNumber(), boardVersion(usb).c_str(), driverVersion(usb).c_str(),
                    firmwareDate(usb).c_str());
    }
    std::printf("%d board%s found\n", found, found == 1 ? "" : "s");
    return 0;
}
