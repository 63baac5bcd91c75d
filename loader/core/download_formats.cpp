// The three download forms: Intel HEX files, EZ-USB/FX2 EEPROM images and FX3 boot images, each sent to the
// boot ROM (or a running loader) as vendor requests on the default control pipe.
#include "tkrusbld.h"

namespace tkr {

namespace {

enum class HexAction { Data, End, Skip };

// Reads one hex digit pair from the current file position.
NtStatus ReadHexByte(HANDLE file, uint8_t* value) {
    char c[2];
    uint32_t read = 0;
    NtStatus st = KlReadFile(file, nullptr, c, 2, &read);
    if (!NT_SUCCESS(st))
        return st;
    if (read < 2)
        return STATUS_END_OF_FILE;
    uint8_t v = 0;
    for (int i = 0; i < 2; ++i) {
        uint8_t d;
        if (c[i] >= '0' && c[i] <= '9')
            d = uint8_t(c[i] - '0');
        else if (c[i] >= 'A' && c[i] <= 'F')
            d = uint8_t(c[i] - 'A' + 10);
        else if (c[i] >= 'a' && c[i] <= 'f')
            d = uint8_t(c[i] - 'a' + 10);
        else
            return STATUS_CHECKSUM_FAILURE; // not a hex digit: the line is corrupt
        v = uint8_t(v << 4 | d);
    }
    *value = v;
    return STATUS_SUCCESS;
}

// What a parsed record means for the download. Only type 1 ends the file; extended-address records that keep
// the upper address at 0 change nothing; any other upper address, or an unknown type, is an error.
NtStatus ClassifyRecord(const HEX_RECORD& r, bool twoPass, HexAction* action) {
    const uint32_t address = HexRecordAddress(r);
    switch (r.Type) {
    case 0:
        if (address + r.Count > 0x10000)
            return STATUS_DATA_ERROR;
        // In two passes a record's start address alone decides which request carries it, so it must lie
        // wholly on one side of the internal-RAM boundary.
        if (twoPass && r.Count > 0 && address <= INTERNAL_RAM_LAST &&
            address + r.Count - 1 > INTERNAL_RAM_LAST)
            return STATUS_DATA_ERROR;
        *action = HexAction::Data;
        return STATUS_SUCCESS;
    case 1:
        *action = HexAction::End;
        return STATUS_SUCCESS;
    case 2:
    case 4:
        if (r.Count != 2 || r.Data[0] != 0 || r.Data[1] != 0)
            return STATUS_DATA_ERROR;
        *action = HexAction::Skip;
        return STATUS_SUCCESS;
    case 3:
    case 5:
        *action = HexAction::Skip;
        return STATUS_SUCCESS;
    default:
        return STATUS_DATA_ERROR;
    }
}

void ReportChecksumFailure(DEVICE_OBJECT* device, uint32_t line, const HEX_RECORD& r) {
    LogHexChecksumError(device, line, &r);
    DbgPrint("TkrUsbLd: ERROR: check sum failure in line %d\n", int(line));
    DbgPrint("TkrUsbLd:  ':%02X%04X%02X%02X%02X%02X%02X%02X%02X...'\n", unsigned(r.Count),
             unsigned(HexRecordAddress(r)), unsigned(r.Type), unsigned(r.Data[0]), unsigned(r.Data[1]),
             unsigned(r.Data[2]), unsigned(r.Data[3]), unsigned(r.Data[4]), unsigned(r.Data[5]));
}

// One pass over a HEX file. Pass 1 of a two-pass load sends the records above internal RAM with the loader's
// request; the other passes send the rest with the boot ROM's request. `writeFailed` tells whether the pass
// ended on a write the device refused.
NtStatus HexPass(DEVICE_OBJECT* device, const UNICODE_STRING* path, bool external, bool twoPass, URB* urb,
                 bool* writeFailed) {
    *writeFailed = false;
    // Read record by record, never whole: a HEX file of any size is loaded.
    HANDLE file = nullptr;
    NtStatus st = OpenFileForRead(&file, path);
    if (!NT_SUCCESS(st))
        return st;
    HEX_RECORD record;
    for (uint32_t line = 1;; ++line) {
        st = ParseHexRecord(file, &record);
        if (st == STATUS_CHECKSUM_FAILURE)
            ReportChecksumFailure(device, line, record);
        if (!NT_SUCCESS(st))
            break;
        HexAction action = HexAction::Skip;
        if (!NT_SUCCESS(st = ClassifyRecord(record, twoPass, &action))) {
            DbgPrint("TkrUsbLd: ERROR: record in line %d cannot be loaded (type %02X, %d bytes at 0x%04X)\n",
                     int(line), unsigned(record.Type), int(record.Count), unsigned(HexRecordAddress(record)));
            break;
        }
        if (action == HexAction::End)
            break;
        if (action != HexAction::Data)
            continue;
        const uint16_t address = HexRecordAddress(record);
        const bool above = address > INTERNAL_RAM_LAST;
        bool send;
        uint8_t request = VENDOR_REQUEST_FIRMWARE_LOAD;
        if (external) {
            send = above;
            request = VENDOR_REQUEST_EXTERNAL_LOAD;
        } else {
            send = !(twoPass && above);
        }
        if (!send)
            continue;
        UsbBuildVendorRequest(urb, 0, request, address, 0, record.Data, record.Count);
        if (!NT_SUCCESS(st = SubmitUrbWithRetry(device, urb))) {
            *writeFailed = true;
            break;
        }
    }
    KlClose(file);
    return st;
}

uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

NtStatus ParseHexRecord(HANDLE file, HEX_RECORD* record) {
    for (;;) {
        char c = 0;
        uint32_t read = 0;
        const NtStatus st = KlReadFile(file, nullptr, &c, 1, &read);
        if (!NT_SUCCESS(st))
            return st;
        if (read == 0)
            return STATUS_END_OF_FILE;
        if (c == ':')
            break;
    }
    RtlZeroMemory(record, sizeof *record);
    uint8_t hi = 0, lo = 0;
    NtStatus st;
    if (!NT_SUCCESS(st = ReadHexByte(file, &record->Count)) || !NT_SUCCESS(st = ReadHexByte(file, &hi)) ||
        !NT_SUCCESS(st = ReadHexByte(file, &lo)) || !NT_SUCCESS(st = ReadHexByte(file, &record->Type)))
        return st;
    record->Address[0] = lo;
    record->Address[1] = hi;
    uint32_t sum = uint32_t(record->Count) + hi + lo + record->Type;
    for (uint32_t i = 0; i < record->Count; ++i) {
        uint8_t b = 0;
        if (!NT_SUCCESS(st = ReadHexByte(file, &b)))
            return st;
        if (i < sizeof record->Data) {
            record->Data[i] = b;
            sum += b;
        }
    }
    uint8_t checksum = 0;
    if (!NT_SUCCESS(st = ReadHexByte(file, &checksum)))
        return st;
    if (((sum + checksum) & 0xFF) != 0 || record->Count > sizeof record->Data)
        return STATUS_CHECKSUM_FAILURE;
    return STATUS_SUCCESS;
}

NtStatus LoadHexFile(DEVICE_OBJECT* device, const UNICODE_STRING* path, bool twoPass, URB* urb) {
    NtStatus st = STATUS_SUCCESS;
    bool writeFailed = false;
    if (twoPass) {
        // External memory first, through the loader; then stop the loader before the boot ROM writes the
        // rest.
        st = HexPass(device, path, true, true, urb, &writeFailed);
        const NtStatus hold = SetOwnCpuReset(device, 1);
        // A refused external write leaves external memory incomplete: nothing more is loaded. Any other
        // failure of this pass recurs in the second, which reports it again and answers it.
        if (!writeFailed)
            st = hold;
    }
    if (NT_SUCCESS(st))
        st = HexPass(device, path, false, twoPass, urb, &writeFailed);
    ExFreePoolWithTag(urb, TAG_DRIVER);
    return st;
}

NtStatus DownloadEepromImage(DEVICE_OBJECT* device, const uint8_t* image, uint32_t size) {
    if (!image || size < 12)
        return STATUS_INVALID_PARAMETER;
    uint32_t header;
    if (image[0] == 0xB2)
        header = 7;
    else if (image[0] == 0xC2)
        header = 8;
    else
        return STATUS_INVALID_PARAMETER;
    int64_t left = int64_t(size) - header - 4;
    if (left < 0)
        return STATUS_DATA_ERROR;
    URB* urb = static_cast<URB*>(ExAllocatePoolWithTag(PoolType::NonPaged, sizeof(URB), TAG_IMAGE));
    if (!urb)
        return STATUS_NO_MEMORY;
    NtStatus st = STATUS_SUCCESS;
    for (uint32_t p = header;;) {
        const uint32_t length = uint32_t(image[p]) << 8 | image[p + 1];
        const uint16_t address = uint16_t(image[p + 2] << 8 | image[p + 3]);
        if (length & 0x8000)
            break; // the last record is for the EEPROM boot only; it is never sent
        if (length > left) {
            st = STATUS_DATA_ERROR;
            break;
        }
        UsbBuildVendorRequest(urb, 0, VENDOR_REQUEST_FIRMWARE_LOAD, address, 0,
                              const_cast<uint8_t*>(image + p + 4), length);
        if (!NT_SUCCESS(st = SubmitUrbWithRetry(device, urb)))
            break;
        p += 4 + length;
        left -= length;
        if (left < 4) {
            st = STATUS_DATA_ERROR;
            break;
        }
        left -= 4;
    }
    ExFreePoolWithTag(urb, TAG_IMAGE);
    return st;
}

NtStatus DownloadFx3Image(DEVICE_OBJECT* device, const uint8_t* image, uint32_t size) {
    constexpr uint32_t CHUNK = 2048;
    if (!image || size < 12)
        return STATUS_BUFFER_TOO_SMALL;
    if (image[0] != 'C' || image[1] != 'Y')
        return STATUS_OBJECT_NAME_INVALID;
    uint8_t* readBack = static_cast<uint8_t*>(ExAllocatePoolWithTag(PoolType::NonPaged, CHUNK, TAG_IMAGE));
    if (!readBack)
        return STATUS_NO_MEMORY;

    NtStatus st = STATUS_SUCCESS;
    uint64_t offset = 4; // all offsets in 64 bits: a word count must not wrap past the image
    uint32_t sum = 0;
    uint32_t entry = 0;
    for (;;) {
        if (offset + 8 > size) {
            st = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        const uint64_t words = LoadU32(image + offset);
        const uint32_t address = LoadU32(image + offset + 4);
        offset += 8;
        if (words == 0) {
            entry = address;
            break;
        }
        const uint64_t bytes = words * 4;
        if (offset + bytes > size) {
            st = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        for (uint64_t w = 0; w < words; ++w)
            sum += LoadU32(image + offset + w * 4);
        for (uint64_t done = 0; done < bytes && NT_SUCCESS(st); done += CHUNK) {
            const uint32_t chunk = uint32_t(bytes - done < CHUNK ? bytes - done : CHUNK);
            const uint32_t at = address + uint32_t(done);
            uint8_t* data = const_cast<uint8_t*>(image + offset + done);
            uint32_t length = chunk;
            st = VendorRequest(device, VENDOR_REQUEST_FIRMWARE_LOAD, uint16_t(at), &length, data,
                               uint16_t(at >> 16), true);
            if (!NT_SUCCESS(st))
                break;
            // The read-back must cover exactly what was meant to be written, whatever the device reported.
            if (length != chunk) {
                st = STATUS_UNSUCCESSFUL;
                break;
            }
            uint32_t readLength = chunk;
            st = VendorRequest(device, VENDOR_REQUEST_FIRMWARE_LOAD, uint16_t(at), &readLength, readBack,
                               uint16_t(at >> 16), false);
            if (!NT_SUCCESS(st))
                break;
            if (readLength != chunk) {
                st = STATUS_UNSUCCESSFUL;
                break;
            }
            for (uint32_t i = 0; i < chunk; ++i) {
                if (readBack[i] != data[i]) {
                    st = STATUS_UNSUCCESSFUL;
                    break;
                }
            }
        }
        if (!NT_SUCCESS(st))
            break;
        offset += bytes;
    }
    if (NT_SUCCESS(st)) {
        if (offset + 4 > size)
            st = STATUS_BUFFER_TOO_SMALL;
        else if (LoadU32(image + offset) != sum)
            st = STATUS_CHECKSUM_FAILURE;
        else if (offset + 4 != size)
            st = STATUS_BUFFER_OVERFLOW;
    }
    if (NT_SUCCESS(st)) {
        uint32_t length = 0;
        st = VendorRequest(device, VENDOR_REQUEST_FIRMWARE_LOAD, uint16_t(entry), &length, nullptr,
                           uint16_t(entry >> 16), true);
    }
    ExFreePoolWithTag(readBack, TAG_IMAGE);
    return st;
}

} // namespace tkr
