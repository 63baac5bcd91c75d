// What the driver does when Plug and Play starts the unconfigured board: read the descriptor, choose the chip
// family, read the settings, hold the CPU, download a loader and firmware (registry-named files first, the
// built-in images after), record the firmware loaded and let the CPU run.
#include "tkr_messages.h"
#include "tkrusbld.h"

namespace tkr {

namespace {

// The chip family the descriptor selects; None means nothing is downloaded.
enum class ChipKind { None, Ez, Fx3 };

// Values read from the service key's "Parameters"; buffers from the query tag.
struct REGISTRY_SETTINGS {
    // The full path of the service key's Parameters subkey, which both queries read.
    UNICODE_STRING Key;
    UNICODE_STRING Loader;
    UNICODE_STRING Firmware;
};

// Same accessor as in the device-object code: it returns the device's extension.
DEVICE_EXTENSION* Extension(DEVICE_OBJECT* device) {
    return static_cast<DEVICE_EXTENSION*>(device->DeviceExtension);
}

// Frees a buffer allocated with TAG_QUERY and leaves the string empty, so it is safe to call
// twice.
void FreeQueryString(UNICODE_STRING* s) {
    if (s->Buffer)
        ExFreePoolWithTag(s->Buffer, TAG_QUERY);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

// Reads a REG_SZ value into a new string. Any other type counts as absent: its bytes are not a string.
void QueryStringValue(const UNICODE_STRING* key, const char16_t* name, UNICODE_STRING* out) {
    out->Buffer = nullptr;
    out->Length = out->MaximumLength = 0;
    RegType type = RegType::Other;
    uint32_t needed = 0;
    // The sizing query accepts only REG_SZ of 2 to 0x8000 bytes; anything else leaves `out` empty.
    NtStatus st = KlQueryRegistryValue(key, name, &type, nullptr, 0, &needed);
    if ((st != STATUS_BUFFER_TOO_SMALL && !NT_SUCCESS(st)) || type != RegType::Sz || needed < 2 ||
        needed > 0x8000)
        return;
    char16_t* buffer = static_cast<char16_t*>(ExAllocatePoolWithTag(PoolType::Paged, needed + 2, TAG_QUERY));
    if (!buffer)
        return;
    st = KlQueryRegistryValue(key, name, &type, buffer, needed, &needed);
    // The type is checked again because the value could change between the two queries.
    if (!NT_SUCCESS(st) || type != RegType::Sz) {
        ExFreePoolWithTag(buffer, TAG_QUERY);
        return;
    }
    // The extra two bytes allocated above take the terminating zero.
    buffer[needed / 2] = 0;
    out->Buffer = buffer;
    out->Length = uint16_t(WcsLen(buffer) * 2);
    out->MaximumLength = uint16_t(needed + 2);
    if (out->Length == 0)
        FreeQueryString(out); // an empty value is not set
}

// The registry routine for ErrorLimit: a REG_DWORD is taken, other types are ignored.
void QueryErrorLimitRoutine(const UNICODE_STRING* key, DEVICE_EXTENSION* ext) {
    RegType type = RegType::Other;
    uint32_t value = 0, needed = 0;
    const NtStatus st = KlQueryRegistryValue(key, u"ErrorLimit", &type, &value, sizeof value, &needed);
    // The limit keeps its previous value unless the value is a REG_DWORD of exactly four bytes.
    if (NT_SUCCESS(st) && type == RegType::Dword && needed == sizeof value)
        ext->ErrorLimit = value;
}

// Reads Loader, the chip-specific firmware value and ErrorLimit. It returns null only if the
// structure itself cannot be allocated, and each unreadable value stays empty.
REGISTRY_SETTINGS* QuerySettings(DEVICE_EXTENSION* ext, const char16_t* firmwareName) {
    REGISTRY_SETTINGS* s = static_cast<REGISTRY_SETTINGS*>(
        ExAllocatePoolWithTag(PoolType::Paged, sizeof(REGISTRY_SETTINGS), TAG_QUERY));
    if (!s)
        return nullptr;
    RtlZeroMemory(s, sizeof *s);
    const UNICODE_STRING* service = DriverRegistryPath();
    // sizeof includes the terminating zero: 12 characters, 24 bytes.
    const uint32_t bytes = uint32_t(service->Length) + sizeof(u"\\Parameters");
    s->Key.Buffer = static_cast<char16_t*>(ExAllocatePoolWithTag(PoolType::Paged, bytes, TAG_QUERY));
    // If the key path cannot be allocated, the settings are returned empty and ErrorLimit keeps
    // its default.
    if (!s->Key.Buffer)
        return s;
    s->Key.MaximumLength = uint16_t(bytes);
    RtlAppendUnicodeStringToString(&s->Key, service);
    RtlAppendUnicodeToString(&s->Key, u"\\Parameters");
    QueryStringValue(&s->Key, u"Loader", &s->Loader);
    QueryStringValue(&s->Key, firmwareName, &s->Firmware);
    QueryErrorLimitRoutine(&s->Key, ext);
    return s;
}

void FreeSettings(REGISTRY_SETTINGS* s) {
    if (!s)
        return;
    FreeQueryString(&s->Key);
    FreeQueryString(&s->Loader);
    FreeQueryString(&s->Firmware);
    ExFreePoolWithTag(s, TAG_QUERY);
}

// Writes `value` in lowercase hex, padded with zeros to at least `minDigits` digits, and
// terminates the text. The do-loop writes 0 as "0".
void AppendHex(char16_t* buffer, size_t* pos, uint32_t value, int minDigits) {
    char16_t digits[8];
    int n = 0;
    do {
        const uint32_t d = value & 0xF;
        digits[n++] = char16_t(d < 10 ? u'0' + d : u'a' + d - 10);
        value >>= 4;
    } while (value && n < 8);
    // `minDigits` must stay at most 8, the size of `digits`.
    while (n < minDigits)
        digits[n++] = u'0';
    while (n)
        buffer[(*pos)++] = digits[--n];
    buffer[*pos] = 0;
}

void AppendText(char16_t* buffer, size_t* pos, const char16_t* text) {
    while (*text)
        buffer[(*pos)++] = *text++;
    buffer[*pos] = 0;
}

// Forms the firmware value name from the descriptor and tells the chip family.
ChipKind FormFirmwareValueName(uint16_t productId, uint16_t bcdDevice, char16_t (&name)[20]) {
    // For example, product 2 with bcdDevice 0x0A01 gives "Firmwarea.1", and product 4 gives
    // "FirmwarePid0004".
    size_t pos = 0;
    if (productId == 1 || productId == 2) {
        AppendText(name, &pos, u"Firmware");
        AppendHex(name, &pos, bcdDevice >> 8, 1);
        AppendText(name, &pos, u".");
        AppendHex(name, &pos, bcdDevice & 0xFF, 1);
        return ChipKind::Ez;
    }
    if (productId >= 3 && productId <= 5) {
        AppendText(name, &pos, u"FirmwarePid");
        AppendHex(name, &pos, productId, 4);
        return ChipKind::Fx3;
    }
    // The longest text written here, 18 characters plus the zero, still fits the 20-character
    // buffer.
    AppendText(name, &pos, u"FirmwarePid4.xxx  ");
    return ChipKind::None;
}

// "\??\" + the registry value.
NtStatus MakeFilePath(const UNICODE_STRING* value, UNICODE_STRING* path) {
    path->Buffer = nullptr;
    path->Length = path->MaximumLength = 0;
    NtStatus st = AllocateUnicodeString(path, uint32_t(value->Length) + 10);
    if (!NT_SUCCESS(st))
        return st;
    RtlAppendUnicodeToString(path, u"\\??\\");
    return RtlAppendUnicodeStringToString(path, value);
}

// Stores the name of what was loaded as the "Firmware" value of the key that
// FormSiblingParametersKey derives from the service key.
void WriteFirmwareValue(const UNICODE_STRING* loaded) {
    const UNICODE_STRING* service = DriverRegistryPath();
    UNICODE_STRING key;
    // The 32 bytes of sizeof cover the appended 15 characters and a zero. The head copied in is
    // never longer than the service path, so the buffer is large enough.
    const uint32_t bytes = uint32_t(service->Length) + sizeof(u"Ozm\\Parameters");
    key.Buffer = static_cast<char16_t*>(ExAllocatePoolWithTag(PoolType::Paged, bytes, TAG_QUERY));
    if (!key.Buffer)
        return;
    key.Length = 0;
    key.MaximumLength = uint16_t(bytes);
    if (NT_SUCCESS(FormSiblingParametersKey(service, &key))) {
        // Neither the creation of the key nor the write decides the start.
        KlCreateRegistryKey(&key);
        KlWriteRegistrySz(&key, u"Firmware", loaded);
    }
    ExFreePoolWithTag(key.Buffer, TAG_QUERY);
}

// Writes `hold` (1 hold, 0 run) to both families' CPU control registers, EZ-USB first: the other family's
// register with one submission whose result is not used, `own` with retries; answers the write to `own`.
NtStatus WriteCpuControl(DEVICE_OBJECT* device, uint8_t hold, uint16_t own) {
    // One URB is reused for both writes because each write rebuilds it.
    URB* urb = static_cast<URB*>(ExAllocatePoolWithTag(PoolType::NonPaged, sizeof(URB), TAG_CPU_RESET));
    if (!urb)
        return STATUS_NO_MEMORY;
    uint8_t value = hold;
    NtStatus st = STATUS_SUCCESS;
    // EZ-USB comes first, so the register in `own` is written last.
    const uint16_t registers[] = {CPUCS_EZUSB, CPUCS_FX2};
    for (const uint16_t reg : registers) {
        UsbBuildVendorRequest(urb, 0, VENDOR_REQUEST_FIRMWARE_LOAD, reg, 0, &value, 1);
        // Only the write to `own` is retried and counted against the error budget.
        if (reg == own)
            st = SubmitUrbWithRetry(device, urb);
        else
            SubmitUrb(device, urb);
    }
    ExFreePoolWithTag(urb, TAG_CPU_RESET);
    return st;
}

// Reads the 18-byte standard device descriptor; idProduct is at offset 10 and bcdDevice at offset
// 12. The buffer is zeroed first, so a failed read yields zeros.
NtStatus ReadDescriptor(DEVICE_OBJECT* device, uint16_t* productId, uint16_t* bcdDevice) {
    uint8_t descriptor[18];
    RtlZeroMemory(descriptor, sizeof descriptor);
    URB* urb = static_cast<URB*>(ExAllocatePoolWithTag(PoolType::NonPaged, sizeof(URB), TAG_DESCRIPTOR));
    if (!urb)
        return STATUS_NO_MEMORY;
    UsbBuildGetDescriptorRequest(urb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, descriptor, sizeof descriptor);
    const NtStatus st = SubmitUrb(device, urb);
    ExFreePoolWithTag(urb, TAG_DESCRIPTOR);
    *productId = uint16_t(descriptor[10] | descriptor[11] << 8);
    *bcdDevice = uint16_t(descriptor[12] | descriptor[13] << 8);
    return st;
}

// Loads a registry-named HEX file; the URB goes to LoadHexFile, which frees it.
NtStatus LoadNamedHexFile(DEVICE_OBJECT* device, const UNICODE_STRING* value, bool twoPass) {
    // `twoPass` is passed on to LoadHexFile unchanged.
    UNICODE_STRING path;
    NtStatus st = MakeFilePath(value, &path);
    if (!NT_SUCCESS(st))
        return st;
    URB* urb = static_cast<URB*>(ExAllocatePoolWithTag(PoolType::NonPaged, sizeof(URB), TAG_DRIVER));
    if (!urb)
        st = STATUS_NO_MEMORY;
    else
        st = LoadHexFile(device, &path, twoPass, urb);
    FreeUnicodeString(&path);
    return st;
}

// Downloads the built-in resource for `key`. The file is closed as soon as the image has been
// read; the image goes to the FX3 or the EEPROM-image download.
NtStatus LoadBuiltInImage(DEVICE_OBJECT* device, uint32_t key, bool fx3) {
    HANDLE file = nullptr;
    uint32_t size = 0;
    NtStatus st = FindFirmwareResource(key, &file, &size);
    if (!NT_SUCCESS(st))
        return st;
    uint8_t* image = nullptr;
    st = ReadWholeFile(file, &image, size);
    KlClose(file);
    if (!NT_SUCCESS(st))
        return st;
    st = fx3 ? DownloadFx3Image(device, image, size) : DownloadEepromImage(device, image, size);
    ExFreePoolWithTag(image, TAG_IMAGE);
    return st;
}

void LogNoFirmwareResource(DEVICE_OBJECT* device, uint16_t bcdDevice) {
    // Room for one 32-bit dump word, which carries bcdDevice.
    const uint32_t size = uint32_t(offsetof(IO_ERROR_LOG_PACKET, DumpData)) + 4;
    IO_ERROR_LOG_PACKET* entry = IoAllocateErrorLogEntry(device, size);
    if (!entry)
        return;
    entry->ErrorCode = MSG_NO_FIRMWARE_RESOURCE;
    entry->DumpDataSize = 4;
    entry->DumpData[0] = bcdDevice;
    IoWriteErrorLogEntry(entry);
}

// The EZ-USB sequence: hold the CPU, optionally load and start a loader, try the registry firmware
// file, then the built-in image. It releases the CPU only if the last step succeeded and the error
// budget is not exhausted. With ErrorLimit 0 nothing is sent past the descriptor; the count and
// the limit are then both 0, so the CPU is not released and STATUS_SUCCESS is returned.
NtStatus StartEz(DEVICE_OBJECT* device, const REGISTRY_SETTINGS* s, const char16_t* valueName,
                 uint16_t productId, uint16_t bcdDevice) {
    DEVICE_EXTENSION* ext = Extension(device);
    NtStatus status = STATUS_SUCCESS;
    bool goingOn = true;
    if (ext->ErrorLimit != 0) {
        status = SetOwnCpuReset(device, 1);
        // Going on depends only on the budget, not on the hold's own status.
        goingOn = ext->ErrorCount != ext->ErrorLimit;
        if (goingOn)
            status = STATUS_SUCCESS; // a hold refused but not out of budget goes on as before
    } else {
        goingOn = false;
    }

    // b. The loader, in one pass; once it runs, the firmware file goes in two passes.
    bool loaderStarted = false;
    if (goingOn && s && s->Loader.Buffer) {
        status = LoadNamedHexFile(device, &s->Loader, false);
        goingOn = ext->ErrorCount != ext->ErrorLimit;
        // Out of memory stops every later step; any other loader failure still leaves the firmware
        // steps open.
        if (status == STATUS_NO_MEMORY)
            goingOn = false;
        if (NT_SUCCESS(status)) {
            DbgPrint("TkrUsbLd: Loader: '%S' ok\n", s->Loader.Buffer);
            // Releasing the CPU starts the loader, which is what lets the firmware file go in two
            // passes.
            SetCpuReset(device, 0);
            loaderStarted = true;
        }
    }

    // c. The firmware file named for this chip and revision.
    const UNICODE_STRING* loaded = nullptr;
    UNICODE_STRING driverName;
    RtlInitUnicodeString(&driverName, u"<driver>");
    // The firmware steps start with a fresh budget, whatever the hold and the loader used up.
    ext->ErrorCount = 0;
    if (ext->ErrorLimit != 0 && goingOn && s && s->Firmware.Buffer) {
        DbgPrint("TkrUsbLd: Trying %S: '%S'\n", valueName, s->Firmware.Buffer);
        status = LoadNamedHexFile(device, &s->Firmware, loaderStarted);
        goingOn = ext->ErrorCount != ext->ErrorLimit;
        if (status == STATUS_NO_MEMORY)
            goingOn = false;
        if (NT_SUCCESS(status)) {
            DbgPrint("TkrUsbLd: Firmware (%S): '%S' ok\n", valueName, s->Firmware.Buffer);
            // A loaded firmware file skips the built-in image.
            goingOn = false;
            loaded = &s->Firmware;
        }
    }

    // d. The built-in image. A running loader is stopped first: the boot ROM must not write under it.
    if (goingOn && loaderStarted) {
        status = SetOwnCpuReset(device, 1);
        goingOn = NT_SUCCESS(status);
    }
    if (goingOn) {
        DbgPrint("TkrUsbLd: Trying Firmware: INTERNAL data (PID 0x%04X, Dev 0x%04X)\n", unsigned(productId),
                 unsigned(bcdDevice));
        // The key is productId in the high 16 bits and bcdDevice in the low 16; product 2 with
        // 0x0A01 gives 0x00020A01.
        status = LoadBuiltInImage(device, uint32_t(productId) << 16 | bcdDevice, false);
        if (NT_SUCCESS(status)) {
            DbgPrint("TkrUsbLd: Firmware: INTERNAL data (PID 0x%04X, Dev 0x%04X) ok\n", unsigned(productId),
                     unsigned(bcdDevice));
            loaded = &driverName;
        } else {
            // Any failure of the built-in load is written to the event log with bcdDevice.
            LogNoFirmwareResource(device, bcdDevice);
        }
    }

    // e, f. Record what was loaded, then let the CPU run.
    if (loaded)
        WriteFirmwareValue(loaded);
    // The final release goes to this chip's own register.
    if (NT_SUCCESS(status) && ext->ErrorCount != ext->ErrorLimit)
        status = SetOwnCpuReset(device, 0);
    return status;
}

// The FX3 sequence: the registry firmware file, then the built-in image. No CPU control register
// is written on this path.
NtStatus StartFx3(DEVICE_OBJECT* device, const REGISTRY_SETTINGS* s, const char16_t* valueName,
                  uint16_t productId, uint16_t bcdDevice) {
    DEVICE_EXTENSION* ext = Extension(device);
    NtStatus status = STATUS_SUCCESS;
    bool goingOn = true;
    ext->ErrorCount = 0;
    if (ext->ErrorLimit != 0 && s && s->Firmware.Buffer) {
        DbgPrint("TkrUsbLd: Trying %S: '%S'\n", valueName, s->Firmware.Buffer);
        UNICODE_STRING path;
        status = MakeFilePath(&s->Firmware, &path);
        // Only out of memory stops the built-in step; a missing or unreadable file leaves it open.
        if (status == STATUS_NO_MEMORY)
            goingOn = false;
        HANDLE file = nullptr;
        if (NT_SUCCESS(status))
            status = OpenFileForRead(&file, &path);
        FreeUnicodeString(&path);
        if (NT_SUCCESS(status)) {
            uint64_t size = 0;
            status = KlQueryFileSize(file, &size);
            // A file of MAX_FIRMWARE_BYTES or more is not read.
            if (NT_SUCCESS(status) && size < MAX_FIRMWARE_BYTES) {
                uint8_t* image = nullptr;
                status = ReadWholeFile(file, &image, uint32_t(size));
                if (NT_SUCCESS(status)) {
                    status = DownloadFx3Image(device, image, uint32_t(size));
                    ExFreePoolWithTag(image, TAG_IMAGE);
                    if (NT_SUCCESS(status)) {
                        DbgPrint("TkrUsbLd: Firmware (%S): '%S' ok\n", valueName, s->Firmware.Buffer);
                        goingOn = false;
                    }
                }
            } else if (NT_SUCCESS(status)) {
                status = STATUS_FILE_TOO_LARGE; // passed over; the built-in image follows
            }
            KlClose(file);
        }
        goingOn = goingOn && ext->ErrorCount != ext->ErrorLimit;
    }
    if (goingOn && ext->ErrorCount != ext->ErrorLimit) {
        DbgPrint("TkrUsbLd: Trying Firmware: INTERNAL data (PID 0x%04X, [Dev 0x%04X ignored])\n",
                 unsigned(productId), unsigned(bcdDevice));
        // The key keeps only the product id; bcdDevice is left out, so product 3 gives 0x00030000.
        status = LoadBuiltInImage(device, uint32_t(productId) << 16, true);
        if (NT_SUCCESS(status))
            DbgPrint("TkrUsbLd: Firmware: INTERNAL data (PID 0x%04X, Dev 0x%04X) ok\n", unsigned(productId),
                     unsigned(bcdDevice));
    }
    return status;
}

} // namespace

// Drops the last 6 characters of the service path and appends Ozm\Parameters into the caller's
// buffer. A path of 7 characters or fewer is kept whole.
NtStatus FormSiblingParametersKey(const UNICODE_STRING* serviceKey, UNICODE_STRING* out) {
    UNICODE_STRING head = *serviceKey;
    if (head.Length / 2 > 7)
        head.Length = uint16_t(head.Length - 12);
    out->Length = 0;
    NtStatus st = RtlAppendUnicodeStringToString(out, &head);
    if (NT_SUCCESS(st))
        st = RtlAppendUnicodeToString(out, u"Ozm\\Parameters");
    return st;
}

// Always treats the FX2 register as the one written with retries.
NtStatus SetCpuReset(DEVICE_OBJECT* device, uint8_t hold) {
    return WriteCpuControl(device, hold, CPUCS_FX2);
}

// Treats the register that StartDevice chose for this chip as the one written with retries.
NtStatus SetOwnCpuReset(DEVICE_OBJECT* device, uint8_t hold) {
    return WriteCpuControl(device, hold, Extension(device)->CpuControlRegister);
}

// Logs a HEX record checksum failure with up to 16 data bytes of the record in the dump and the
// line number as the insertion string.
void LogHexChecksumError(DEVICE_OBJECT* device, uint32_t line, const HEX_RECORD* record) {
    const uint32_t count = record->Count < 16 ? record->Count : 16;
    // The dump covers count + 4 bytes of the record, rounded up to a multiple of 4. A count of 16
    // gives 20 bytes, and a count of 5 gives 12.
    const uint32_t dump = (count + 4 + 3) & ~3u;
    // The line number in decimal, room for ten digits.
    char16_t number[11];
    char16_t reversed[10];
    int digits = 0;
    uint32_t v = line;
    do {
        reversed[digits++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v && digits < 10);
    for (int i = 0; i < digits; ++i)
        number[i] = reversed[digits - 1 - i];
    number[digits] = 0;

    // The string follows the dump data directly.
    const uint32_t stringOffset = uint32_t(offsetof(IO_ERROR_LOG_PACKET, DumpData)) + dump;
    const uint32_t size = stringOffset + uint32_t(digits + 1) * 2;
    IO_ERROR_LOG_PACKET* entry = IoAllocateErrorLogEntry(device, size);
    if (!entry)
        return;
    entry->ErrorCode = MSG_HEX_CHECKSUM_FAILURE;
    entry->DumpDataSize = uint16_t(dump);
    RtlCopyMemory(entry->DumpData, record, dump);
    entry->NumberOfStrings = 1;
    entry->StringOffset = uint16_t(stringOffset);
    RtlCopyMemory(reinterpret_cast<uint8_t*>(entry) + stringOffset, number, size_t(digits + 1) * 2);
    IoWriteErrorLogEntry(entry);
}

// Runs after the lower drivers have started. It resets the error budget, reads the descriptor,
// picks the chip family and its CPU control register, reads the settings, and runs the family's
// download.
NtStatus StartDevice(DEVICE_OBJECT* device) {
    DEVICE_EXTENSION* ext = Extension(device);
    // The registry value read by QuerySettings may replace this default.
    ext->ErrorLimit = ERROR_LIMIT_DEFAULT;
    ext->ErrorCount = 0;

    uint16_t productId = 0, bcdDevice = 0;
    NtStatus status = ReadDescriptor(device, &productId, &bcdDevice);
    // Without the descriptor the chip is unknown, and an unconfigured board must not pass as started.
    if (!NT_SUCCESS(status))
        return status;

    char16_t valueName[20];
    const ChipKind kind = FormFirmwareValueName(productId, bcdDevice, valueName);
    // Product 1 uses the EZ-USB register; every other product uses the FX2 register.
    ext->CpuControlRegister = productId == 1 ? CPUCS_EZUSB : CPUCS_FX2;
    REGISTRY_SETTINGS* settings = QuerySettings(ext, valueName);

    if (ext->ErrorLimit == 0)
        DbgPrint("TkrUsbLd: Warning: Firmware download is completely suppressed by registry setting "
                 "ErrorLimit=0\n");
    // The count is reset again after the settings have been read.
    ext->ErrorCount = 0;

    // For ChipKind::None no download runs, and the descriptor's success status is returned.
    if (kind == ChipKind::Ez)
        status = StartEz(device, settings, valueName, productId, bcdDevice);
    else if (kind == ChipKind::Fx3)
        status = StartFx3(device, settings, valueName, productId, bcdDevice);
    FreeSettings(settings);
    return status;
}

} // namespace tkr
