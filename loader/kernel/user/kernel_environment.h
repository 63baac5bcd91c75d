// The user-space implementation of the kernel layer: one environment per test, holding the pool, registry,
// files, event log, debug output, clock and object bookkeeping that the layer's functions work on.
#pragma once
#include "kernel_layer.h"

#include <ozm/platform/text_encoding.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tkr::um {

// Time for the layer's delays. Tests use the virtual clock: its sleeps advance time at once.
class KernelClock {
public:
    virtual ~KernelClock() = default;
    virtual uint64_t nowNs() = 0;
    virtual void sleepMs(uint32_t ms) = 0;
};

class VirtualKernelClock : public KernelClock {
public:
    uint64_t nowNs() override { return m_now.load(); }
    void sleepMs(uint32_t ms) override { advanceMs(ms); }
    void advanceMs(uint64_t ms) { m_now.fetch_add(ms * 1'000'000ull); }

private:
    std::atomic<uint64_t> m_now{1'000'000'000ull};
};

// The layer's UTF-16 texts and UTF-8: the host's one conversion (lone surrogates and invalid bytes become
// U+FFFD).
inline std::string toUtf8(const std::u16string& s) {
    return ozm::platform::utf8FromUtf16(s);
}
inline std::u16string toU16(const std::string& s) {
    return ozm::platform::utf16FromUtf8(s);
}

struct PoolBlock {
    uint32_t tag = 0;
    size_t size = 0;
    PoolType type = PoolType::NonPaged;
};

struct EventRecord {
    uint32_t id = 0;
    std::vector<std::string> strings;
    std::vector<uint8_t> dump;
};

struct RegValue {
    uint32_t rawType = 0; // 1 REG_SZ, 2 REG_EXPAND_SZ, 3 REG_BINARY, 4 REG_DWORD, ...
    std::vector<uint8_t> data;
};

struct FileRead {
    std::string path;
    uint64_t offset = 0;
    uint32_t length = 0;
};

class KernelEnvironment {
public:
    KernelEnvironment();
    ~KernelEnvironment();
    KernelEnvironment(const KernelEnvironment&) = delete;
    KernelEnvironment& operator=(const KernelEnvironment&) = delete;

    static KernelEnvironment& current();

    // Clock (a virtual one of its own unless another is set).
    void setClock(KernelClock* clock);
    KernelClock& clock();
    VirtualKernelClock& virtualClock() { return m_ownClock; }

    // Pool: failure by tag (the next `count` allocations with it, after `skip` successful ones) or by
    // ordinal.
    void failPoolTag(uint32_t tag, uint32_t count = 0xFFFFFFFF, uint32_t skip = 0);
    void failPoolOrdinal(uint64_t ordinal); // 1-based, counted from the first allocation of the environment
    std::vector<uint32_t> poolTagLog() const;
    std::vector<PoolBlock> outstandingPool() const;

    // Registry. Keys are case-insensitive; writing a value here creates its key and every parent.
    void setValue(const std::string& key, const std::string& name, uint32_t rawType,
                  std::vector<uint8_t> data);
    void setSz(const std::string& key, const std::string& name, const std::string& value,
               uint32_t rawType = 1);
    void setDword(const std::string& key, const std::string& name, uint32_t value);
    void createKey(const std::string& key); // with its parents
    bool keyExists(const std::string& key) const;
    std::optional<RegValue> value(const std::string& key, const std::string& name) const;
    std::optional<std::string> stringValue(const std::string& key, const std::string& name) const;

    // Files: "\SystemRoot\" maps below `systemRoot`, "\??\X:\" below `driveRoot/X`, "\??\/abs" to "/abs".
    void setSystemRoot(const std::filesystem::path& p) { m_systemRoot = p; }
    void setDriveRoot(const std::filesystem::path& p) { m_driveRoot = p; }
    std::optional<std::filesystem::path> mapNtPath(const std::u16string& ntPath) const;
    size_t openHandles() const;
    std::vector<std::string> openedPaths() const;
    std::vector<FileRead> fileReads() const;

    // Event log.
    void failEventLogAllocations(uint32_t count);
    std::vector<EventRecord> events() const;

    // Debug output: one entry per DbgPrint call, without the trailing newline.
    std::vector<std::string> debugLines() const;
    void clearDebug();

    // Objects.
    void failCreateDevice(NtStatus status) { m_createFailure = status; }
    void failAttach(bool on) { m_attachFails = on; }
    void failIrpAllocations(uint32_t count) { m_irpFailures = count; }
    size_t liveDevices() const;
    size_t devicesCreated() const { return m_devicesCreated; }
    size_t devicesDeleted() const { return m_devicesDeleted; }
    size_t liveIrps() const;
    size_t liveErrorLogEntries() const;
    int removeLockWaiters() const { return m_removeLockWaiters.load(); }

    // Used by the layer's functions.
    struct Impl;
    Impl& impl() { return *m_impl; }

    void* allocatePool(PoolType type, size_t bytes, uint32_t tag);
    void freePool(void* p, uint32_t tag);
    IRP* allocateIrp(int8_t stackSize, bool freeOnCompletion);
    void freeIrp(IRP* irp);
    void debug(std::string line);

    NtStatus m_createFailure{0};
    bool m_attachFails = false;
    uint32_t m_irpFailures = 0;
    size_t m_devicesCreated = 0;
    size_t m_devicesDeleted = 0;
    std::atomic<int> m_removeLockWaiters{0};

private:
    friend struct Impl;
    KernelEnvironment* m_previous = nullptr;
    VirtualKernelClock m_ownClock;
    KernelClock* m_clock = nullptr;
    std::filesystem::path m_systemRoot;
    std::filesystem::path m_driveRoot;
    Impl* m_impl;
};

} // namespace tkr::um
