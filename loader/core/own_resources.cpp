// The driver's own file: finding it, walking its PE headers and resource directory to an RCDATA resource,
// the firmware table, and the file helpers the downloads use.
#include "tkrusbld.h"

namespace tkr {

namespace {

// The standard resource type number for raw data (RCDATA).
constexpr uint32_t RT_RCDATA = 10;
// The RCDATA id of the table that maps descriptor keys to firmware resource ids.
constexpr uint32_t FIRMWARE_TABLE_ID = 256;
// The table's second 32-bit word must equal this value.
constexpr uint32_t FIRMWARE_TABLE_SIGNATURE = 0x7E5A;

// Reads a little-endian value at a file offset. Offsets are capped at 32 bits because ReadFileAt
// takes a 32-bit position.
NtStatus ReadU16(HANDLE h, uint64_t offset, uint16_t* v) {
    if (offset > 0xFFFFFFFFull)
        return STATUS_INTEGER_OVERFLOW;
    uint8_t b[2];
    const NtStatus st = ReadFileAt(h, uint32_t(offset), b, 2);
    *v = uint16_t(b[0] | b[1] << 8);
    return st;
}

NtStatus ReadU32(HANDLE h, uint64_t offset, uint32_t* v) {
    if (offset > 0xFFFFFFFFull)
        return STATUS_INTEGER_OVERFLOW;
    uint8_t b[4];
    const NtStatus st = ReadFileAt(h, uint32_t(offset), b, 4);
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return st;
}

// Little-endian load from memory, used on the firmware table once it has been read in.
uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Finds the id entry `id` in the resource directory at `dir`; hands out its offset field (bit 31 cleared).
NtStatus FindDirectoryEntry(HANDLE h, uint64_t dir, uint32_t id, NtStatus notFound, uint32_t* offset) {
    uint32_t counts = 0;
    NtStatus st = ReadU32(h, dir + 12, &counts);
    if (!NT_SUCCESS(st))
        return st;
    // The 32-bit word at offset 12 holds the named-entry count in its low half and the id-entry
    // count in its high half.
    const uint32_t named = counts & 0xFFFF;
    const uint32_t ids = counts >> 16;
    for (uint32_t i = 0; i < ids; ++i) {
        // Entries are 8 bytes each starting at offset 16, with named entries first. With 2 named
        // entries, the first id entry is at dir + 32.
        const uint64_t entry = dir + 16 + uint64_t(named + i) * 8;
        uint32_t entryId = 0;
        if (!NT_SUCCESS(st = ReadU32(h, entry, &entryId)))
            return st;
        // Bit 31 of the offset field marks a subdirectory. Clearing it leaves an offset from the
        // start of the resource section.
        if (entryId == id) {
            if (!NT_SUCCESS(st = ReadU32(h, entry + 4, offset)))
                return st;
            *offset &= 0x7FFFFFFF;
            return STATUS_SUCCESS;
        }
    }
    return notFound;
}

// True for a letter, a colon and a backslash, as in C:\.
bool IsDriveAbsolute(const char16_t* s, size_t n) {
    return n >= 3 && ((s[0] >= u'A' && s[0] <= u'Z') || (s[0] >= u'a' && s[0] <= u'z')) && s[1] == u':' &&
           s[2] == u'\\';
}

// Compares the first WcsLen(prefix) characters after FoldCase; a string shorter than the prefix
// never matches.
bool StartsWithNoCase(const char16_t* s, size_t n, const char16_t* prefix) {
    const size_t p = WcsLen(prefix);
    if (n < p)
        return false;
    for (size_t i = 0; i < p; ++i)
        if (FoldCase(s[i]) != FoldCase(prefix[i]))
            return false;
    return true;
}

} // namespace

// On every return the string is valid to pass to FreeUnicodeString, because the buffer stays null
// on failure.
NtStatus AllocateUnicodeString(UNICODE_STRING* s, uint32_t bytes) {
    s->Length = 0;
    s->MaximumLength = 0;
    s->Buffer = nullptr;
    // MaximumLength is 16 bits, and 0xFFFE is its largest even value.
    if (bytes > 0xFFFE)
        return STATUS_INVALID_PARAMETER;
    s->Buffer = static_cast<char16_t*>(ExAllocatePoolWithTag(PoolType::NonPaged, bytes, TAG_PATH));
    if (!s->Buffer)
        return STATUS_NO_MEMORY;
    s->MaximumLength = uint16_t(bytes);
    // A one-byte buffer has no room for a wide zero, so nothing is written into it.
    if (bytes >= 2)
        s->Buffer[0] = 0;
    return STATUS_SUCCESS;
}

void FreeUnicodeString(UNICODE_STRING* s) {
    if (s->Buffer)
        ExFreePoolWithTag(s->Buffer, TAG_PATH);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

// Turns an ImagePath value into a path the file routines can open, and allocates `path`, which the
// caller frees with FreeUnicodeString.
NtStatus ImagePathToNtPath(const UNICODE_STRING* value, UNICODE_STRING* path) {
    const char16_t* v = value->Buffer;
    const size_t n = value->Length / 2;
    NtStatus st = AllocateUnicodeString(path, uint32_t(value->Length) + 26);
    if (!NT_SUCCESS(st))
        return st;
    UNICODE_STRING rest;
    rest.Buffer = const_cast<char16_t*>(v);
    rest.Length = value->Length;
    rest.MaximumLength = value->Length;
    if (n > 0 && v[0] == u'\\') {
        // Already an NT path.
    } else if (StartsWithNoCase(v, n, u"%SystemRoot%\\")) {
        RtlAppendUnicodeToString(path, u"\\SystemRoot\\");
        rest.Buffer += 13;
        rest.Length = uint16_t(rest.Length - 26);
    } else if (IsDriveAbsolute(v, n)) {
        RtlAppendUnicodeToString(path, u"\\??\\");
    } else {
        // A relative path is taken relative to \SystemRoot\.
        RtlAppendUnicodeToString(path, u"\\SystemRoot\\");
    }
    return RtlAppendUnicodeStringToString(path, &rest);
}

// Reads the driver's own ImagePath from its service key. The first call only learns the type and
// size; the second fetches the value.
NtStatus QueryImagePath(UNICODE_STRING* path) {
    path->Buffer = nullptr;
    path->Length = path->MaximumLength = 0;
    RegType type = RegType::Other;
    uint32_t needed = 0;
    NtStatus st = KlQueryRegistryValue(DriverRegistryPath(), u"ImagePath", &type, nullptr, 0, &needed);
    // STATUS_BUFFER_TOO_SMALL is the expected answer to a query with no buffer, so it is not a
    // failure here.
    if (st != STATUS_BUFFER_TOO_SMALL && !NT_SUCCESS(st))
        return st;
    if (type != RegType::Sz && type != RegType::ExpandSz)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // `needed` is in bytes. Values under one character or over 0x8000 bytes are rejected before
    // they size an allocation.
    if (needed < 2 || needed > 0x8000)
        return STATUS_OBJECT_NAME_INVALID;
    UNICODE_STRING value;
    // Two extra bytes guarantee room for the zero written below, even when the stored value has
    // none.
    if (!NT_SUCCESS(st = AllocateUnicodeString(&value, needed + 2)))
        return st;
    st = KlQueryRegistryValue(DriverRegistryPath(), u"ImagePath", &type, value.Buffer, needed, &needed);
    if (NT_SUCCESS(st)) {
        value.Buffer[needed / 2] = 0;
        // The length is recounted up to the first zero, so a value with an embedded zero is cut
        // there.
        value.Length = uint16_t(WcsLen(value.Buffer) * 2);
        st = ImagePathToNtPath(&value, path);
        if (!NT_SUCCESS(st))
            FreeUnicodeString(path);
    }
    FreeUnicodeString(&value);
    return st;
}

NtStatus OpenFileForRead(HANDLE* handle, const UNICODE_STRING* path) {
    *handle = nullptr;
    if (!path || !path->Buffer)
        return STATUS_INVALID_PARAMETER;
    return KlOpenFileForRead(handle, path);
}

// Reads at an absolute offset; a short read counts as STATUS_END_OF_FILE.
NtStatus ReadFileAt(HANDLE handle, uint32_t offset, void* buffer, uint32_t length) {
    uint64_t at = offset;
    uint32_t read = 0;
    const NtStatus st = KlReadFile(handle, &at, buffer, length, &read);
    if (!NT_SUCCESS(st))
        return st;
    return read < length ? STATUS_END_OF_FILE : STATUS_SUCCESS;
}

// Reads `size` bytes from the file's current position into a new buffer, which the caller frees
// with TAG_IMAGE. The position is whatever an earlier call left; LocateRcdataResource sets it to
// the start of a resource.
NtStatus ReadWholeFile(HANDLE handle, uint8_t** buffer, uint32_t size) {
    *buffer = nullptr;
    // The size comes from the file before anything is read: bound it before it sizes an allocation.
    if (size > MAX_FIRMWARE_BYTES)
        return STATUS_FILE_TOO_LARGE;
    // A zero size still allocates one byte, so the allocation call never gets zero.
    uint8_t* data = static_cast<uint8_t*>(ExAllocatePoolWithTag(PoolType::Paged, size ? size : 1, TAG_IMAGE));
    if (!data)
        return STATUS_NO_MEMORY;
    uint32_t read = 0;
    NtStatus st = KlReadFile(handle, nullptr, data, size, &read);
    if (NT_SUCCESS(st) && read < size)
        st = STATUS_END_OF_FILE;
    if (!NT_SUCCESS(st)) {
        ExFreePoolWithTag(data, TAG_IMAGE);
        return st;
    }
    *buffer = data;
    return STATUS_SUCCESS;
}

// Walks the PE headers and the resource tree type → id → language to the data of RCDATA resource
// `resourceId`. It returns the data size and leaves the file position at the start of the data.
NtStatus LocateRcdataResource(HANDLE h, uint32_t resourceId, uint32_t* size) {
    NtStatus st;
    uint16_t mz = 0;
    uint32_t pe = 0, signature = 0;
    if (!NT_SUCCESS(st = ReadU16(h, 0, &mz)))
        return st;
    // The file must begin with the DOS header signature and have the PE header offset at byte 60.
    if (mz != 0x5A4D)
        return STATUS_DATA_ERROR;
    if (!NT_SUCCESS(st = ReadU32(h, 60, &pe)))
        return st;
    if (!NT_SUCCESS(st = ReadU32(h, pe, &signature)))
        return st;
    if (signature != 0x00004550)
        return STATUS_DATA_ERROR;

    uint16_t sections = 0, optionalSize = 0;
    // NumberOfSections is at PE+6 and SizeOfOptionalHeader at PE+20. The section table follows the
    // optional header, with 40 bytes per section.
    if (!NT_SUCCESS(st = ReadU16(h, uint64_t(pe) + 6, &sections)) ||
        !NT_SUCCESS(st = ReadU16(h, uint64_t(pe) + 20, &optionalSize)))
        return st;
    if (sections == 0)
        return STATUS_RESOURCE_DATA_NOT_FOUND;
    const uint64_t table = uint64_t(pe) + 24 + optionalSize;
    uint32_t va = 0, rawSize = 0, rawOffset = 0;
    bool found = false;
    for (uint32_t i = 0; i < sections && !found; ++i) {
        const uint64_t sec = table + uint64_t(i) * 40;
        if (sec > 0xFFFFFFFFull)
            return STATUS_INTEGER_OVERFLOW;
        uint8_t name[6];
        if (!NT_SUCCESS(st = ReadFileAt(h, uint32_t(sec), name, 6)))
            return st;
        // The first section named exactly .rsrc is used, and the loop stops there.
        if (name[0] == '.' && name[1] == 'r' && name[2] == 's' && name[3] == 'r' && name[4] == 'c' &&
            name[5] == 0) {
            // The section's VirtualAddress, SizeOfRawData and PointerToRawData.
            if (!NT_SUCCESS(st = ReadU32(h, sec + 12, &va)) ||
                !NT_SUCCESS(st = ReadU32(h, sec + 16, &rawSize)) ||
                !NT_SUCCESS(st = ReadU32(h, sec + 20, &rawOffset)))
                return st;
            found = true;
        }
    }
    if (!found)
        return STATUS_RESOURCE_DATA_NOT_FOUND;
    // Every directory and data-entry offset below is relative to the start of the section's raw
    // data.
    const uint64_t root = rawOffset;
    const uint64_t sectionEnd = uint64_t(rawOffset) + rawSize;

    uint32_t typeDir = 0, langDir = 0, dataEntry = 0;
    if (!NT_SUCCESS(st = FindDirectoryEntry(h, root, RT_RCDATA, STATUS_RESOURCE_TYPE_NOT_FOUND, &typeDir)))
        return st;
    if (!NT_SUCCESS(
            st = FindDirectoryEntry(h, root + typeDir, resourceId, STATUS_RESOURCE_NAME_NOT_FOUND, &langDir)))
        return st;
    // The first entry of the language directory, whatever its language; an empty directory has none.
    uint32_t counts = 0;
    if (!NT_SUCCESS(st = ReadU32(h, root + langDir + 12, &counts)))
        return st;
    if ((counts & 0xFFFF) + (counts >> 16) == 0)
        return STATUS_RESOURCE_NAME_NOT_FOUND;
    // The offset field of the first entry; bit 31 is cleared as in FindDirectoryEntry.
    if (!NT_SUCCESS(st = ReadU32(h, root + langDir + 16 + 4, &dataEntry)))
        return st;
    dataEntry &= 0x7FFFFFFF;
    uint32_t dataRva = 0, dataSize = 0;
    // The data entry holds the data's RVA and size.
    if (!NT_SUCCESS(st = ReadU32(h, root + dataEntry, &dataRva)) ||
        !NT_SUCCESS(st = ReadU32(h, root + dataEntry + 4, &dataSize)))
        return st;

    // Map the address into the file and keep the data inside the section and below 4 GiB.
    if (dataRva < va)
        return STATUS_INTEGER_OVERFLOW;
    // For example, VirtualAddress 0x5000, raw offset 0x3000 and data RVA 0x5100 give file offset
    // 0x3100.
    const uint64_t fileOffset = uint64_t(dataRva - va) + rawOffset;
    const uint64_t end = fileOffset + dataSize;
    if (fileOffset >= sectionEnd || end > sectionEnd || end > 0xFFFFFFFFull)
        return STATUS_INTEGER_OVERFLOW;
    if (!NT_SUCCESS(st = KlSetFilePosition(h, fileOffset)))
        return st;
    *size = dataSize;
    return STATUS_SUCCESS;
}

// Opens the driver's own image file and looks up `key` in the firmware table resource. On success
// it hands out the open handle, positioned at the matching resource, together with that resource's
// size; the caller must close the handle. On failure the handle is closed here.
NtStatus FindFirmwareResource(uint32_t key, HANDLE* handle, uint32_t* size) {
    *handle = nullptr;
    UNICODE_STRING path;
    NtStatus st = QueryImagePath(&path);
    if (!NT_SUCCESS(st))
        return st;
    HANDLE h = nullptr;
    st = OpenFileForRead(&h, &path);
    // The path is needed only to open the file, so it is freed whatever the result.
    FreeUnicodeString(&path);
    if (!NT_SUCCESS(st))
        return st;

    uint32_t tableSize = 0;
    uint8_t* table = nullptr;
    // The table holds a count, the signature, and then `count` pairs of key and resource id.
    st = LocateRcdataResource(h, FIRMWARE_TABLE_ID, &tableSize);
    if (NT_SUCCESS(st))
        st = ReadWholeFile(h, &table, tableSize);
    uint32_t resourceId = 0;
    if (NT_SUCCESS(st)) {
        st = STATUS_RESOURCE_NAME_NOT_FOUND;
        if (tableSize >= 8) {
            // The table size must be exactly 8 + 8 × count; a count of 3 needs 32 bytes.
            const uint64_t count = LoadU32(table);
            const uint32_t signature = LoadU32(table + 4);
            // All in 64 bits: a large Count must not wrap into a small size.
            if (signature == FIRMWARE_TABLE_SIGNATURE && count <= (uint64_t(tableSize) - 8) / 8 &&
                count * 8 + 8 == tableSize) {
                for (uint64_t i = 0; i < count; ++i) {
                    // The first pair whose key matches wins.
                    if (LoadU32(table + 8 + i * 8) == key) {
                        resourceId = LoadU32(table + 12 + i * 8);
                        st = STATUS_SUCCESS;
                        break;
                    }
                }
            }
        }
        ExFreePoolWithTag(table, TAG_IMAGE);
    }
    if (NT_SUCCESS(st))
        st = LocateRcdataResource(h, resourceId, size);
    if (!NT_SUCCESS(st)) {
        KlClose(h);
        return st;
    }
    *handle = h;
    return STATUS_SUCCESS;
}

} // namespace tkr
