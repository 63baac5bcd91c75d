// Device-control requests of the pipe driver (device type 0x8046) and its status codes.
#pragma once
#include <cstdint>

// Requests; all are any-access, buffered unless noted.
inline constexpr uint32_t IOCTL_QZ2USB_GET_DRIVER_VERSION = 0x80462000u;
inline constexpr uint32_t IOCTL_QZ2USB_FPGA_BEGIN_CONFIG = 0x80462004u;
inline constexpr uint32_t IOCTL_QZ2USB_FPGA_CHECK_DONE = 0x8046200Cu;
inline constexpr uint32_t IOCTL_QZ2USB_FPGA_WRITE = 0x80462018u;
inline constexpr uint32_t IOCTL_QZ2USB_SET_CONTROL_BYTE = 0x8046201Cu;
inline constexpr uint32_t IOCTL_QZ2USB_GET_INFO = 0x80462020u;
inline constexpr uint32_t IOCTL_QZ2USB_GPIO_SET_MODE = 0x80462040u;
inline constexpr uint32_t IOCTL_QZ2USB_GPIO_GET_MODE = 0x80462044u;
inline constexpr uint32_t IOCTL_QZ2USB_GPIO_SET = 0x80462048u;
inline constexpr uint32_t IOCTL_QZ2USB_GPIO_GET = 0x8046204Cu;
inline constexpr uint32_t IOCTL_QZ2USB_REGISTER_READ = 0x80462080u;
inline constexpr uint32_t IOCTL_QZ2USB_REGISTER_WRITE = 0x80462084u;
inline constexpr uint32_t IOCTL_QZ2USB_ADDRESSED_READ = 0x804620A0u;
inline constexpr uint32_t IOCTL_QZ2USB_ADDRESSED_WRITE = 0x804620A4u;
inline constexpr uint32_t IOCTL_QZ2USB_BULK_READ = 0x804620AAu;  // out direct
inline constexpr uint32_t IOCTL_QZ2USB_BULK_WRITE = 0x804620ADu; // in direct, data in the output buffer
inline constexpr uint32_t IOCTL_QZ2USB_PIPE_CONTROL = 0x804620B0u;
inline constexpr uint32_t IOCTL_QZ2USB_PIPE_STATUS = 0x804620B4u;
inline constexpr uint32_t IOCTL_QZ2USB_I2C_RAW_READ = 0x804620B8u;
inline constexpr uint32_t IOCTL_QZ2USB_GET_FIRMWARE_DATE = 0x804623B2u; // out direct

// GET_INFO selectors.
inline constexpr uint32_t QZ2USB_INFO_PRESENT = 0;
inline constexpr uint32_t QZ2USB_INFO_BOARD_VERSION = 1;
inline constexpr uint32_t QZ2USB_INFO_IDENTITY = 2;

// Input word of the firmware-date request.
inline constexpr uint32_t QZ2USB_FIRMWARE_DATE_SELECTOR = 0x00020006u;

// Length of the identity reply.
inline constexpr uint32_t SN_IDENTITY_LENGTH = 18;

// Device path: "\\.\Qz2Usb-N", N = 0..99.
inline constexpr const wchar_t* QZ2USB_DEVICE_PATH = L"\\\\.\\%ls-%d";
inline constexpr const wchar_t* QZ2USB_DEVICE_NAME = L"Qz2Usb";
inline constexpr int QZ2USB_DEVICE_PATH_CHARS = 22;
inline constexpr int QZ2USB_MAX_DEVICES = 100;

// Largest piece of one bulk request.
inline constexpr uint32_t QZ2USB_BULK_CHUNK = 61440;

// Status codes the driver leaves in the last error (QZ2USB_DRIVER_STATUS).
enum QZ2USB_DRIVER_STATUS : uint32_t {
    QZ2USB_STATUS_SUCCESS = 0xE000B001u,
    QZ2USB_STATUS_NO_NONPAGED_MEMORY = 0xE000B002u,
    QZ2USB_STATUS_NO_PAGED_MEMORY = 0xE000B003u,
    QZ2USB_STATUS_UNKNOWN_REQUEST = 0xE000B004u,
    QZ2USB_STATUS_INVALID_BUFFER_SIZE = 0xE000B005u,
    QZ2USB_STATUS_INVALID_PIPE = 0xE000B011u,
    QZ2USB_STATUS_FPGA_CLEAR_TIMEOUT = 0xE000B020u,
    QZ2USB_STATUS_FPGA_INIT = 0xE000B021u,
    QZ2USB_STATUS_FPGA_UNCONFIGURED = 0xE000B022u,
    QZ2USB_STATUS_FPGA_DONE = 0xE000B023u,
    QZ2USB_STATUS_INVALID_GPIO = 0xE000B030u,
    QZ2USB_STATUS_INVALID_MEMORY_BLOCK = 0xE000B040u,
    QZ2USB_STATUS_ADDRESSED_SIZE = 0xE000B041u,
    QZ2USB_STATUS_ADDRESSED_OFFSET = 0xE000B042u,
    QZ2USB_STATUS_ISO_RUNNING = 0xE000B050u,
    QZ2USB_STATUS_ISO_NOT_ISO_PIPE = 0xE000B051u,
    QZ2USB_STATUS_ISO_INVALID_HANDLE = 0xE000B052u,
    QZ2USB_STATUS_ISO_STOPPED = 0xE000B053u,
    QZ2USB_STATUS_ISO_EMPTY = 0xE000B054u,
    QZ2USB_STATUS_ISO_TOO_BIG = 0xE000B055u,
};
