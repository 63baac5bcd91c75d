// TkrUsbLd: the boot-loader driver of the board's USB controller while it is still unconfigured.
// Plain C++ over the kernel layer only: no exceptions, no RTTI, no C++ library, no global constructors.
// Built freestanding for the kernel, the core cannot link the host's platform layer: it keeps its own small
// text helpers (FoldCase here, the counted-string and number formatting in start_device.cpp and
// own_resources.cpp), which work on UTF-16 units as the kernel hands them over. The host's UTF-8 conversion
// and CRC-32 are not needed here.
#pragma once
#include "kernel_layer.h"

namespace tkr {

// ASCII letters to upper case, the case folding of the paths and names the driver compares.
inline char16_t FoldCase(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

inline constexpr uint32_t TAG_DRIVER = PoolTag("TkrL"); // registry path copy, URBs of requests and HEX loads
inline constexpr uint32_t TAG_DESCRIPTOR = PoolTag("TkRu"); // device descriptor URB
inline constexpr uint32_t TAG_QUERY = PoolTag("TkRq");      // registry query and its strings
inline constexpr uint32_t TAG_CPU_RESET = PoolTag("TkR2");  // CPU reset URB
inline constexpr uint32_t TAG_IMAGE = PoolTag("TkRl");      // EEPROM URB, FX3 read-back, whole-file buffers
inline constexpr uint32_t TAG_PATH = PoolTag("TkR1");       // path buffers

inline constexpr uint8_t VENDOR_REQUEST_FIRMWARE_LOAD = 0xA0;
inline constexpr uint8_t VENDOR_REQUEST_EXTERNAL_LOAD = 0xA3;
inline constexpr uint16_t INTERNAL_RAM_LAST = 0x1B3F;
inline constexpr uint16_t CPUCS_EZUSB = 0x7F92;
inline constexpr uint16_t CPUCS_FX2 = 0xE600;
inline constexpr uint32_t ERROR_LIMIT_DEFAULT = 500;
inline constexpr uint32_t ERROR_LIMIT_ENDLESS = 0xFFFFFFFF;
// Largest firmware file or resource the driver reads into memory.
inline constexpr uint32_t MAX_FIRMWARE_BYTES = 0x100000;

struct DEVICE_EXTENSION {
    DEVICE_OBJECT* PhysicalDeviceObject;
    DEVICE_OBJECT* LowerDeviceObject;
    IO_REMOVE_LOCK RemoveLock;
    uint32_t ErrorLimit;
    uint32_t ErrorCount;
    // The CPU control register of the chip's own family, whose write decides a hold or release.
    uint16_t CpuControlRegister;
};

// The parser's record; its first bytes go into the event log as they are laid out here.
struct HEX_RECORD {
    uint8_t Count;
    uint8_t Zero;
    uint8_t Address[2]; // little-endian
    uint8_t Type;
    uint8_t Data[16];
};
static_assert(sizeof(HEX_RECORD) == 21, "HEX_RECORD is laid out byte by byte");

inline uint16_t HexRecordAddress(const HEX_RECORD& r) {
    return uint16_t(r.Address[0] | r.Address[1] << 8);
}

// --- Frame, Plug and Play, USB request layer
NtStatus DriverEntry(DRIVER_OBJECT* driver, const UNICODE_STRING* registryPath);
void DriverUnload(DRIVER_OBJECT* driver);
NtStatus AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
NtStatus DispatchPnp(DEVICE_OBJECT* device, IRP* irp);
NtStatus DispatchPassThrough(DEVICE_OBJECT* device, IRP* irp);
NtStatus ForwardIrpSynchronously(DEVICE_OBJECT* device, IRP* irp);
NtStatus SubmitUrb(DEVICE_OBJECT* device, URB* urb);
NtStatus SubmitUrbWithRetry(DEVICE_OBJECT* device, URB* urb);
NtStatus VendorRequest(DEVICE_OBJECT* device, uint8_t request, uint16_t value, uint32_t* length, void* buffer,
                       uint16_t index, bool write);
const UNICODE_STRING* DriverRegistryPath();

// --- Start-device logic
NtStatus StartDevice(DEVICE_OBJECT* device);
// Writes the CPU control registers of both families; answers the FX2 register's write.
NtStatus SetCpuReset(DEVICE_OBJECT* device, uint8_t hold);
// The same writes, answering the write to the chip's own register: for the holds and releases whose result
// decides the start.
NtStatus SetOwnCpuReset(DEVICE_OBJECT* device, uint8_t hold);
void LogHexChecksumError(DEVICE_OBJECT* device, uint32_t line, const HEX_RECORD* record);
// "<service key minus its last six characters>Ozm\Parameters" into `out` (caller's buffer).
NtStatus FormSiblingParametersKey(const UNICODE_STRING* serviceKey, UNICODE_STRING* out);

// --- Download formats
NtStatus ParseHexRecord(HANDLE file, HEX_RECORD* record);
NtStatus LoadHexFile(DEVICE_OBJECT* device, const UNICODE_STRING* path, bool twoPass, URB* urb);
NtStatus DownloadEepromImage(DEVICE_OBJECT* device, const uint8_t* image, uint32_t size);
NtStatus DownloadFx3Image(DEVICE_OBJECT* device, const uint8_t* image, uint32_t size);

// --- Own resources and file helpers
NtStatus QueryImagePath(UNICODE_STRING* path);
NtStatus OpenFileForRead(HANDLE* handle, const UNICODE_STRING* path);
NtStatus AllocateUnicodeString(UNICODE_STRING* s, uint32_t bytes);
void FreeUnicodeString(UNICODE_STRING* s);
NtStatus ReadFileAt(HANDLE handle, uint32_t offset, void* buffer, uint32_t length);
NtStatus ReadWholeFile(HANDLE handle, uint8_t** buffer, uint32_t size);
NtStatus LocateRcdataResource(HANDLE handle, uint32_t resourceId, uint32_t* size);
NtStatus FindFirmwareResource(uint32_t key, HANDLE* handle, uint32_t* size);
// The NT path of an "ImagePath" value.
NtStatus ImagePathToNtPath(const UNICODE_STRING* value, UNICODE_STRING* path);

} // namespace tkr
