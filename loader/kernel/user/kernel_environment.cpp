/*
 * Stands in, in user space, for the kernel services a driver calls: tagged pool with injectable
 * failures, a case-insensitive registry, read-only files reached through NT paths, an error log,
 * debug lines, device objects, IRPs, events and remove locks. Constructing a KernelEnvironment
 * makes it current, stacked over any earlier one, and destroying it restores that one. The tkr
 * free functions reach all state through current(), which aborts when none exists. Registry, file,
 * pool, event-log and object state sit in Impl behind one mutex. Tests set failures before the
 * driver runs and read the logs afterwards. Events and remove locks instead share the global
 * g_syncMutex and g_syncCv.
 */
#include "kernel_environment.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace tkr::um {

namespace {

// This is the innermost live environment. Environments must be destroyed in reverse order of
// construction, or m_previous restores the wrong one.
KernelEnvironment* g_current = nullptr;

// Events and remove locks share one lock and one condition variable: waits are rare and short in tests.
std::mutex g_syncMutex;
std::condition_variable g_syncCv;

// Registry paths and value names are folded with this before every lookup. Only ASCII A-Z change,
// so non-ASCII letters stay case-sensitive.
std::u16string lower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    return s;
}

// Length counts bytes, so it is halved to get UTF-16 units. A null string or a null buffer gives
// an empty string.
std::u16string fromCounted(const UNICODE_STRING* s) {
    if (!s || !s->Buffer)
        return {};
    return std::u16string(s->Buffer, s->Length / 2);
}

// Drops the last backslash segment, so "\A\B" gives "\A". "\A", with its slash at position 0, and
// names with no slash give an empty string. That ends createKey's walk and tells
// KlCreateRegistryKey that no parent exists.
std::u16string parentKey(const std::u16string& key) {
    const auto p = key.rfind(u'\\');
    return p == std::u16string::npos || p == 0 ? std::u16string() : key.substr(0, p);
}

// A file-system path from UTF-8 text, and back. Windows paths are UTF-16: they are made from the text's
// UTF-16 form unit by unit, so that no narrow code page comes in between; elsewhere the file system takes
// UTF-8 as is.
std::filesystem::path hostPath(const std::string& utf8) {
#if defined(_WIN32)
    const std::u16string w = toU16(utf8);
    return std::filesystem::path(std::wstring(w.begin(), w.end()));
#else
    return std::filesystem::path(utf8);
#endif
}

std::string pathText(const std::filesystem::path& p) {
#if defined(_WIN32)
    const std::wstring& w = p.native();
    return toUtf8(std::u16string(w.begin(), w.end()));
#else
    return p.string();
#endif
}

// Positions a file at a 64-bit offset (long, which fseek takes, has 32 bits on Windows).
bool seekTo(std::FILE* f, uint64_t offset) {
#if defined(_WIN32)
    return ::_fseeki64(f, int64_t(offset), SEEK_SET) == 0;
#else
    return std::fseek(f, long(offset), SEEK_SET) == 0;
#endif
}

} // namespace

// One handle from KlOpenFileForRead. path feeds the read log, position serves reads that pass no
// offset, and size is fixed at open.
struct OpenFile {
    std::FILE* f = nullptr;
    std::string path;
    uint64_t position = 0;
    uint64_t size = 0;
};

// Every field is guarded by mutex. The tkr functions below take the same lock through impl().
struct KernelEnvironment::Impl {
    mutable std::mutex mutex;
    // pool
    std::map<void*, PoolBlock> blocks;
    // Every requested tag is logged in call order, failed requests included.
    std::vector<uint32_t> tagLog;
    uint64_t allocations = 0;
    // For each tag, skip successful allocations are let through first, then count allocations
    // fail. A count of 0xFFFFFFFF fails for ever.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> tagFailures; // tag -> {skip, count}
    // Ordinals are 1-based and counted across all allocation requests.
    std::set<uint64_t> ordinalFailures;
    // registry
    struct Key {
        std::u16string name;
        std::map<std::u16string, std::pair<std::u16string, RegValue>> values; // lower name -> {name, value}
    };
    // Keys are looked up by their lowered full path. name holds the case given by the latest
    // creation.
    std::map<std::u16string, Key> keys;
    // files
    std::map<uintptr_t, OpenFile> files;
    // Handles only grow from 0x100, so a closed handle is never reused and no file has the null
    // handle.
    uintptr_t nextHandle = 0x100;
    std::vector<std::string> opened;
    std::vector<FileRead> reads;
    // event log
    uint32_t eventFailures = 0;
    // These are error log packets that are allocated but not yet written.
    std::set<void*> entries;
    std::vector<EventRecord> events;
    // debug
    std::vector<std::string> debug;
    // objects
    std::set<DEVICE_OBJECT*> devices;
    std::set<IRP*> irps;
    // These IRPs are freed by IoCompleteRequest once their completion routines have run.
    std::set<IRP*> autoFree;
};

KernelEnvironment::KernelEnvironment() : m_previous(g_current), m_impl(new Impl) {
    g_current = this;
}

KernelEnvironment::~KernelEnvironment() {
    // Leaked files and pool blocks are released here. Devices, IRPs and error log packets that are
    // still live are not freed here.
    for (auto& [h, f] : m_impl->files)
        if (f.f)
            std::fclose(f.f);
    for (auto& [p, b] : m_impl->blocks)
        std::free(p);
    delete m_impl;
    g_current = m_previous;
}

KernelEnvironment& KernelEnvironment::current() {
    if (!g_current) {
        std::fprintf(stderr, "kernel layer used without an environment\n");
        std::abort();
    }
    return *g_current;
}

void KernelEnvironment::setClock(KernelClock* clock) {
    m_clock = clock;
}
KernelClock& KernelEnvironment::clock() {
    // An injected clock, if set, replaces the environment's own clock.
    return m_clock ? *m_clock : m_ownClock;
}

// --- pool

void KernelEnvironment::failPoolTag(uint32_t tag, uint32_t count, uint32_t skip) {
    std::lock_guard lock(m_impl->mutex);
    // A later call for the same tag replaces the earlier skip and count.
    m_impl->tagFailures[tag] = {skip, count};
}

void KernelEnvironment::failPoolOrdinal(uint64_t ordinal) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->ordinalFailures.insert(ordinal);
}

std::vector<uint32_t> KernelEnvironment::poolTagLog() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->tagLog;
}

std::vector<PoolBlock> KernelEnvironment::outstandingPool() const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<PoolBlock> out;
    for (auto& [p, b] : m_impl->blocks)
        out.push_back(b);
    return out;
}

// The tag log and the ordinal advance even for requests that fail, so ordinal 3 is always the
// third request. Ordinal failures are checked before tag failures. For example, after
// failPoolTag(T, 2, 1) the first T request succeeds, the next two fail, and the rest succeed.
void* KernelEnvironment::allocatePool(PoolType type, size_t bytes, uint32_t tag) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->tagLog.push_back(tag);
    const uint64_t ordinal = ++m_impl->allocations;
    if (m_impl->ordinalFailures.count(ordinal))
        return nullptr;
    auto it = m_impl->tagFailures.find(tag);
    if (it != m_impl->tagFailures.end()) {
        auto& [skip, count] = it->second;
        if (skip > 0) {
            --skip;
        } else if (count > 0) {
            if (count != 0xFFFFFFFF)
                --count;
            return nullptr;
        }
    }
    // A zero-byte request still gets a distinct 1-byte block, so it can be tracked and freed.
    void* p = std::calloc(1, bytes ? bytes : 1);
    // Fresh pool is not zero in a kernel: fill it so reads of unset bytes show up.
    std::memset(p, 0xCD, bytes);
    m_impl->blocks[p] = {tag, bytes, type};
    return p;
}

void KernelEnvironment::freePool(void* p, uint32_t tag) {
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->blocks.find(p);
    // Freeing an unknown pointer, or freeing with a tag other than the allocation's tag, aborts
    // the process.
    if (it == m_impl->blocks.end() || it->second.tag != tag) {
        std::fprintf(stderr, "pool: bad free of %p (tag %08x)\n", p, tag);
        std::abort();
    }
    m_impl->blocks.erase(it);
    std::free(p);
}

// --- registry

void KernelEnvironment::createKey(const std::string& key) {
    std::lock_guard lock(m_impl->mutex);
    // The key and every ancestor are created. For example, "\A\B\C" creates \A\B\C, \A\B and \A.
    for (std::u16string k = toU16(key); !k.empty(); k = parentKey(k))
        m_impl->keys[lower(k)].name = k;
}

bool KernelEnvironment::keyExists(const std::string& key) const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->keys.count(lower(toU16(key))) != 0;
}

void KernelEnvironment::setValue(const std::string& key, const std::string& name, uint32_t rawType,
                                 std::vector<uint8_t> data) {
    // The key is created before the lock is taken, because createKey locks the same non-recursive
    // mutex.
    createKey(key);
    std::lock_guard lock(m_impl->mutex);
    const std::u16string n = toU16(name);
    m_impl->keys[lower(toU16(key))].values[lower(n)] = {n, RegValue{rawType, std::move(data)}};
}

// The value is stored as UTF-16 units in host byte order plus one terminating zero unit. For
// example, "ab" becomes 6 bytes.
void KernelEnvironment::setSz(const std::string& key, const std::string& name, const std::string& value,
                              uint32_t rawType) {
    std::u16string w = toU16(value);
    w.push_back(0);
    std::vector<uint8_t> bytes(w.size() * 2);
    std::memcpy(bytes.data(), w.data(), bytes.size());
    setValue(key, name, rawType, std::move(bytes));
}

void KernelEnvironment::setDword(const std::string& key, const std::string& name, uint32_t value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    // Type 4 is the one KlQueryRegistryValue reports as RegType::Dword.
    setValue(key, name, 4, std::move(bytes));
}

std::optional<RegValue> KernelEnvironment::value(const std::string& key, const std::string& name) const {
    std::lock_guard lock(m_impl->mutex);
    auto k = m_impl->keys.find(lower(toU16(key)));
    if (k == m_impl->keys.end())
        return std::nullopt;
    auto v = k->second.values.find(lower(toU16(name)));
    if (v == k->second.values.end())
        return std::nullopt;
    return v->second.second;
}

std::optional<std::string> KernelEnvironment::stringValue(const std::string& key,
                                                          const std::string& name) const {
    auto v = value(key, name);
    // Only types 1 and 2 count as strings. An odd trailing byte is dropped by the halving, and one
    // trailing zero unit is removed.
    if (!v || (v->rawType != 1 && v->rawType != 2))
        return std::nullopt;
    std::u16string w(v->data.size() / 2, u'\0');
    std::memcpy(w.data(), v->data.data(), w.size() * 2);
    if (!w.empty() && w.back() == 0)
        w.pop_back();
    return toUtf8(w);
}

// --- files

std::optional<std::filesystem::path> KernelEnvironment::mapNtPath(const std::u16string& ntPath) const {
    const std::string p = toUtf8(ntPath);
    auto slashes = [](std::string s) {
        std::replace(s.begin(), s.end(), '\\', '/');
        return s;
    };
    auto startsNoCase = [&](const std::string& prefix) {
        if (p.size() < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(uint8_t(p[i])) != std::tolower(uint8_t(prefix[i])))
                return false;
        return true;
    };
    if (startsNoCase("\\SystemRoot\\"))
        return m_systemRoot / um::hostPath(slashes(p.substr(12)));
    std::string rest;
    if (startsNoCase("\\??\\"))
        rest = p.substr(4);
    else if (startsNoCase("\\DosDevices\\"))
        rest = p.substr(12);
    else
        return std::nullopt;
    if (!rest.empty() && rest[0] == '/')
        return um::hostPath(rest);
    // The drive letter is upper-cased, so c: and C: reach the same directory.
    if (rest.size() >= 3 && rest[1] == ':' && rest[2] == '\\')
        return m_driveRoot / um::hostPath(std::string(1, char(std::toupper(uint8_t(rest[0]))))) /
               um::hostPath(slashes(rest.substr(3)));
    return std::nullopt;
}

size_t KernelEnvironment::openHandles() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->files.size();
}

std::vector<std::string> KernelEnvironment::openedPaths() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->opened;
}

std::vector<FileRead> KernelEnvironment::fileReads() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->reads;
}

// --- event log, debug, objects

void KernelEnvironment::failEventLogAllocations(uint32_t count) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->eventFailures = count;
}

std::vector<EventRecord> KernelEnvironment::events() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->events;
}

std::vector<std::string> KernelEnvironment::debugLines() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->debug;
}

void KernelEnvironment::clearDebug() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->debug.clear();
}

// One trailing newline is dropped. Lines are echoed to stderr when TKR_DEBUG is set in the
// environment and are always kept for debugLines().
void KernelEnvironment::debug(std::string line) {
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (std::getenv("TKR_DEBUG"))
        std::cerr << line << '\n';
    std::lock_guard lock(m_impl->mutex);
    m_impl->debug.push_back(std::move(line));
}

size_t KernelEnvironment::liveDevices() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->devices.size();
}

size_t KernelEnvironment::liveIrps() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->irps.size();
}

size_t KernelEnvironment::liveErrorLogEntries() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->entries.size();
}

// Injected IRP failures are used up before the stack size is checked. Current starts at stackSize,
// meaning no location is in use yet, because IoCallDriver decrements it before use. calloc leaves
// every other field zero.
IRP* KernelEnvironment::allocateIrp(int8_t stackSize, bool freeOnCompletion) {
    std::lock_guard lock(m_impl->mutex);
    if (m_irpFailures > 0) {
        --m_irpFailures;
        return nullptr;
    }
    if (stackSize < 1 || stackSize > IRP_MAX_STACK)
        return nullptr;
    IRP* irp = static_cast<IRP*>(std::calloc(1, sizeof(IRP)));
    irp->StackCount = stackSize;
    irp->Current = stackSize;
    m_impl->irps.insert(irp);
    if (freeOnCompletion)
        m_impl->autoFree.insert(irp);
    return irp;
}

void KernelEnvironment::freeIrp(IRP* irp) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->irps.erase(irp);
    m_impl->autoFree.erase(irp);
    std::free(irp);
}

} // namespace tkr::um

// =============================================================================================================
// The kernel layer's functions over the current environment.

namespace tkr {

using um::KernelEnvironment;

void* ExAllocatePoolWithTag(PoolType type, size_t bytes, uint32_t tag) {
    return KernelEnvironment::current().allocatePool(type, bytes, tag);
}

void ExFreePoolWithTag(void* p, uint32_t tag) {
    KernelEnvironment::current().freePool(p, tag);
}

// The event is reset without g_syncMutex, so it must not be waited on at the same time.
void KeInitializeEvent(KEVENT* event) {
    event->Signaled = 0;
}

void KeSetEvent(KEVENT* event) {
    std::lock_guard lock(um::g_syncMutex);
    event->Signaled = 1;
    um::g_syncCv.notify_all();
}

// The wait returns at once if the event is already signaled. Nothing here clears Signaled, so it
// stays set.
void KeWaitForSingleObject(KEVENT* event) {
    std::unique_lock lock(um::g_syncMutex);
    um::g_syncCv.wait(lock, [&] { return event->Signaled != 0; });
}

void KeDelayExecutionMs(uint32_t ms) {
    KernelEnvironment::current().clock().sleepMs(ms);
}

void IoInitializeRemoveLock(IO_REMOVE_LOCK* lock, uint32_t allocateTag, uint32_t maxLockedMinutes,
                            uint32_t highWatermark) {
    std::lock_guard g(um::g_syncMutex);
    // A count of 1 is the bias that IoReleaseRemoveLockAndWait removes.
    lock->IoCount = 1;
    lock->Removed = 0;
    lock->AllocateTag = allocateTag;
    lock->MaxLockedMinutes = maxLockedMinutes;
    lock->HighWatermark = highWatermark;
}

NtStatus IoAcquireRemoveLock(IO_REMOVE_LOCK* lock, void*) {
    std::lock_guard g(um::g_syncMutex);
    // Once removal has begun, every new acquire is refused.
    if (lock->Removed)
        return STATUS_DELETE_PENDING;
    ++lock->IoCount;
    return STATUS_SUCCESS;
}

void IoReleaseRemoveLock(IO_REMOVE_LOCK* lock, void*) {
    std::lock_guard g(um::g_syncMutex);
    --lock->IoCount;
    um::g_syncCv.notify_all();
}

// For example, after init (1) and one acquire (2), this call leaves 0 and returns at once. With
// one more I/O still held, the count stays at 1 until that I/O releases.
void IoReleaseRemoveLockAndWait(IO_REMOVE_LOCK* lock, void*) {
    auto& env = KernelEnvironment::current();
    std::unique_lock g(um::g_syncMutex);
    lock->Removed = 1;
    lock->IoCount -= 2; // the caller's hold and the initial bias
    // Tests can see through m_removeLockWaiters that a thread is blocked here.
    ++env.m_removeLockWaiters;
    um::g_syncCv.wait(g, [&] { return lock->IoCount <= 0; });
    --env.m_removeLockWaiters;
}

NtStatus IoCreateDevice(DRIVER_OBJECT* driver, uint32_t extensionSize, uint32_t deviceType,
                        DEVICE_OBJECT** device) {
    auto& env = KernelEnvironment::current();
    *device = nullptr;
    // A non-zero injected status is returned as is, with *device left null.
    if (env.m_createFailure.value != 0)
        return env.m_createFailure;
    auto* d = static_cast<DEVICE_OBJECT*>(std::calloc(1, sizeof(DEVICE_OBJECT)));
    d->DriverObject = driver;
    d->DeviceExtension = extensionSize ? std::calloc(1, extensionSize) : nullptr;
    d->Flags = DO_DEVICE_INITIALIZING;
    d->DeviceType = deviceType;
    d->StackSize = 1;
    {
        std::lock_guard lock(env.impl().mutex);
        env.impl().devices.insert(d);
    }
    ++env.m_devicesCreated;
    *device = d;
    return STATUS_SUCCESS;
}

// source goes on top of target's stack, and its StackSize becomes one more than the old top's. The
// old top is returned so the caller can pass IRPs down to it.
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
    auto& env = KernelEnvironment::current();
    if (env.m_attachFails || !target)
        return nullptr;
    DEVICE_OBJECT* top = target;
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    top->AttachedDevice = source;
    source->StackSize = int8_t(top->StackSize + 1);
    return top;
}

void IoDetachDevice(DEVICE_OBJECT* lower) {
    lower->AttachedDevice = nullptr;
}

void IoDeleteDevice(DEVICE_OBJECT* device) {
    auto& env = KernelEnvironment::current();
    {
        std::lock_guard lock(env.impl().mutex);
        // Deleting a device that is not live aborts, which catches double deletes.
        if (!env.impl().devices.erase(device)) {
            std::fprintf(stderr, "IoDeleteDevice: unknown device %p\n", static_cast<void*>(device));
            std::abort();
        }
    }
    ++env.m_devicesDeleted;
    std::free(device->DeviceExtension);
    std::free(device);
}

// Each call uses up one location. For example, with StackCount 2 and Current 2, the first call
// uses location 1 and dispatches on the major function the caller set there.
NtStatus IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    --irp->Current;
    if (irp->Current < 0) {
        std::fprintf(stderr, "IoCallDriver: no stack location left\n");
        std::abort();
    }
    IO_STACK_LOCATION* loc = IoGetCurrentIrpStackLocation(irp);
    loc->DeviceObject = device;
    return device->DriverObject->MajorFunction[loc->MajorFunction](device, irp);
}

void IoCompleteRequest(IRP* irp) {
    // Walk up the stack, running each completion routine its caller set for the lower location.
    while (irp->Current < irp->StackCount) {
        IO_STACK_LOCATION* loc = &irp->Stack[irp->Current];
        const IO_COMPLETION_ROUTINE routine = loc->CompletionRoutine;
        void* context = loc->Context;
        const uint8_t control = loc->Control;
        // Current is advanced before the routine runs, so the routine sees its own device's
        // location as current.
        ++irp->Current;
        if (!routine)
            continue;
        const bool success = NT_SUCCESS(irp->IoStatus.Status);
        const bool invoke = (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)) ||
                            (success && (control & SL_INVOKE_ON_SUCCESS)) ||
                            (!success && (control & SL_INVOKE_ON_ERROR));
        if (!invoke)
            continue;
        // This is the device of the location above, or null when the routine belongs to the top of
        // the stack.
        DEVICE_OBJECT* upper =
            irp->Current < irp->StackCount ? irp->Stack[irp->Current].DeviceObject : nullptr;
        // The routine takes over the IRP, so neither the status copy, the event nor auto-free
        // happens here.
        if (routine(upper, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
            return;
    }
    auto& env = KernelEnvironment::current();
    bool autoFree;
    {
        std::lock_guard lock(env.impl().mutex);
        autoFree = env.impl().autoFree.count(irp) != 0;
    }
    if (irp->UserIosb)
        *irp->UserIosb = irp->IoStatus;
    // The event is read before the IRP may be freed.
    KEVENT* event = irp->UserEvent;
    if (autoFree)
        env.freeIrp(irp);
    if (event)
        KeSetEvent(event);
}

IRP* IoBuildInternalDeviceControlRequest(uint32_t code, DEVICE_OBJECT* device, KEVENT* event,
                                         IO_STATUS_BLOCK* iosb) {
    // The IRP is sized for the target's stack and is freed by IoCompleteRequest.
    IRP* irp = KernelEnvironment::current().allocateIrp(device->StackSize, true);
    if (!irp)
        return nullptr;
    irp->UserEvent = event;
    irp->UserIosb = iosb;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    return irp;
}

// --- registry

NtStatus KlQueryRegistryValue(const UNICODE_STRING* keyPath, const char16_t* valueName, RegType* type,
                              void* data, uint32_t size, uint32_t* needed) {
    // *type and *needed are set before the size check, so a caller that gets
    // STATUS_BUFFER_TOO_SMALL can retry with needed bytes. An Sz value "ab" needs 6.
    auto& impl = KernelEnvironment::current().impl();
    std::lock_guard lock(impl.mutex);
    auto k = impl.keys.find(um::lower(um::fromCounted(keyPath)));
    if (k == impl.keys.end())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto v = k->second.values.find(um::lower(valueName));
    if (v == k->second.values.end())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    const um::RegValue& value = v->second.second;
    switch (value.rawType) {
    case 1:
        *type = RegType::Sz;
        break;
    case 2:
        *type = RegType::ExpandSz;
        break;
    case 4:
        *type = RegType::Dword;
        break;
    default:
        *type = RegType::Other;
        break;
    }
    *needed = uint32_t(value.data.size());
    if (size < value.data.size())
        return STATUS_BUFFER_TOO_SMALL;
    if (!value.data.empty())
        std::memcpy(data, value.data.data(), value.data.size());
    return STATUS_SUCCESS;
}

NtStatus KlWriteRegistrySz(const UNICODE_STRING* keyPath, const char16_t* valueName,
                           const UNICODE_STRING* data) {
    auto& impl = KernelEnvironment::current().impl();
    std::lock_guard lock(impl.mutex);
    // The key must already exist, because writing a value never creates a key. The value name
    // keeps the caller's case.
    auto k = impl.keys.find(um::lower(um::fromCounted(keyPath)));
    if (k == impl.keys.end())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::u16string w = um::fromCounted(data);
    w.push_back(0);
    std::vector<uint8_t> bytes(w.size() * 2);
    std::memcpy(bytes.data(), w.data(), bytes.size());
    k->second.values[um::lower(valueName)] = {valueName, um::RegValue{1, std::move(bytes)}};
    return STATUS_SUCCESS;
}

// Creates exactly one level, and its parent must exist. An existing key succeeds. "\A" has no
// parent and gives STATUS_OBJECT_PATH_NOT_FOUND.
NtStatus KlCreateRegistryKey(const UNICODE_STRING* keyPath) {
    auto& impl = KernelEnvironment::current().impl();
    std::lock_guard lock(impl.mutex);
    const std::u16string key = um::fromCounted(keyPath);
    if (impl.keys.count(um::lower(key)))
        return STATUS_SUCCESS;
    const std::u16string parent = um::parentKey(key);
    if (parent.empty() || !impl.keys.count(um::lower(parent)))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    impl.keys[um::lower(key)].name = key;
    return STATUS_SUCCESS;
}

// --- event log

IO_ERROR_LOG_PACKET* IoAllocateErrorLogEntry(DEVICE_OBJECT*, uint32_t size) {
    auto& impl = KernelEnvironment::current().impl();
    std::lock_guard lock(impl.mutex);
    // A bad size returns null without using up an injected failure.
    if (size > ERROR_LOG_MAXIMUM_SIZE || size < offsetof(IO_ERROR_LOG_PACKET, DumpData))
        return nullptr;
    if (impl.eventFailures > 0) {
        --impl.eventFailures;
        return nullptr;
    }
    // The buffer is zeroed and never smaller than the packet header.
    void* p = std::calloc(1, std::max<size_t>(size, sizeof(IO_ERROR_LOG_PACKET)));
    impl.entries.insert(p);
    return static_cast<IO_ERROR_LOG_PACKET*>(p);
}

// Reads NumberOfStrings consecutive zero-terminated UTF-16 strings starting StringOffset bytes
// into the packet. The entry is recorded and then freed, so the caller must not touch it
// afterwards.
void IoWriteErrorLogEntry(IO_ERROR_LOG_PACKET* entry) {
    auto& impl = KernelEnvironment::current().impl();
    std::lock_guard lock(impl.mutex);
    um::EventRecord r;
    r.id = entry->ErrorCode;
    const uint8_t* dump = reinterpret_cast<const uint8_t*>(entry->DumpData);
    r.dump.assign(dump, dump + entry->DumpDataSize);
    const char16_t* s =
        reinterpret_cast<const char16_t*>(reinterpret_cast<const uint8_t*>(entry) + entry->StringOffset);
    for (uint16_t i = 0; i < entry->NumberOfStrings; ++i) {
        std::u16string w(s);
        r.strings.push_back(um::toUtf8(w));
        s += w.size() + 1;
    }
    impl.events.push_back(std::move(r));
    impl.entries.erase(entry);
    std::free(entry);
}

// --- files

NtStatus KlOpenFileForRead(HANDLE* handle, const UNICODE_STRING* path) {
    auto& env = KernelEnvironment::current();
    *handle = nullptr;
    // NT paths that mapNtPath cannot map fail before the host file system is touched.
    const auto mapped = env.mapNtPath(um::fromCounted(path));
    if (!mapped)
        return STATUS_OBJECT_PATH_NOT_FOUND;
    std::error_code ec;
    const auto st = std::filesystem::status(*mapped, ec);
    if (ec || !std::filesystem::exists(st))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (std::filesystem::is_directory(st))
        return STATUS_FILE_IS_A_DIRECTORY;
    if (!std::filesystem::is_regular_file(st))
        return STATUS_OBJECT_NAME_INVALID;
#if defined(_WIN32)
    std::FILE* f = ::_wfopen(mapped->c_str(), L"rb"); // Windows paths are wide
#else
    std::FILE* f = std::fopen(mapped->c_str(), "rb");
#endif
    if (!f)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto& impl = env.impl();
    std::lock_guard lock(impl.mutex);
    // The lock is taken only after the host file is open. The handle number is then taken under
    // the lock, so concurrent opens get distinct handles.
    const uintptr_t h = impl.nextHandle++;
    impl.files[h] =
        um::OpenFile{f, um::pathText(*mapped), 0, uint64_t(std::filesystem::file_size(*mapped, ec))};
    impl.opened.push_back(um::pathText(*mapped));
    *handle = reinterpret_cast<HANDLE>(h);
    return STATUS_SUCCESS;
}

NtStatus KlQueryFileSize(HANDLE handle, uint64_t* size) {
    auto& impl = KernelEnvironment::current().impl();
    std::lock_guard lock(impl.mutex);
    auto it = impl.files.find(reinterpret_cast<uintptr_t>(handle));
    if (it == impl.files.end())
        return STATUS_INVALID_PARAMETER;
    *size = it->second.size;
    return STATUS_SUCCESS;
}

// An explicit offset is used when given, otherwise the stored position. Either way the position
// ends just after the bytes read. Every call is logged, even past the end. For example, with size
// 10, offset 8 and length 4, 2 bytes are read and the position becomes 10.
NtStatus KlReadFile(HANDLE handle, const uint64_t* offset, void* buffer, uint32_t length, uint32_t* read) {
    auto& impl = KernelEnvironment::current().impl();
    std::lock_guard lock(impl.mutex);
    *read = 0;
    auto it = impl.files.find(reinterpret_cast<uintptr_t>(handle));
    if (it == impl.files.end())
        return STATUS_INVALID_PARAMETER;
    um::OpenFile& f = it->second;
    const uint64_t at = offset ? *offset : f.position;
    impl.reads.push_back({f.path, at, length});
    if (at >= f.size)
        return STATUS_END_OF_FILE;
    const uint64_t n = std::min<uint64_t>(length, f.size - at);
    if (!um::seekTo(f.f, at))
        return STATUS_UNSUCCESSFUL;
    const size_t got = std::fread(buffer, 1, size_t(n), f.f);
    f.position = at + got;
    *read = uint32_t(got);
    return STATUS_SUCCESS;
}

NtStatus KlSetFilePosition(HANDLE handle, uint64_t position) {
    auto& impl = KernelEnvironment::current().impl();
    std::lock_guard lock(impl.mutex);
    auto it = impl.files.find(reinterpret_cast<uintptr_t>(handle));
    if (it == impl.files.end())
        return STATUS_INVALID_PARAMETER;
    // No range check is made, so a position past the end gives STATUS_END_OF_FILE on the next read
    // without an offset.
    it->second.position = position;
    return STATUS_SUCCESS;
}

NtStatus KlClose(HANDLE handle) {
    auto& impl = KernelEnvironment::current().impl();
    std::lock_guard lock(impl.mutex);
    auto it = impl.files.find(reinterpret_cast<uintptr_t>(handle));
    if (it == impl.files.end())
        return STATUS_INVALID_PARAMETER;
    // The handle is erased from the table, so a second close returns STATUS_INVALID_PARAMETER.
    std::fclose(it->second.f);
    impl.files.erase(it);
    return STATUS_SUCCESS;
}

} // namespace tkr
