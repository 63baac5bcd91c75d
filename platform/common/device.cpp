// Device files: every path goes to the driver in use (an installed one, the simulated boards, or the OS's
// own driver); handles are small numbers mapped to the driver's open files.
#include "ozm/platform/device.h"

#include "backend.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace ozm::platform {
namespace {

struct DriverState {
    std::mutex mutex;
    std::shared_ptr<DeviceDriver> installed;   // set by setDeviceDriver
    std::shared_ptr<DeviceDriver> defaultMade; // made once by the factory
    DeviceDriverFactory factory = nullptr;
};

DriverState& driverState() {
    static DriverState* state = new DriverState; // never destroyed: handles may be closed during exit
    return *state;
}

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<Handle, std::shared_ptr<DeviceFile>> files;
    std::unordered_map<const DeviceFile*, size_t>
        openCounts;  // a driver may hand out one file to several opens
    Handle next = 4; // handle values step by 4, as the system's own handles do; 0 is never used
};

HandleTable& handleTable() {
    static HandleTable* table = new HandleTable;
    return *table;
}

std::shared_ptr<DeviceFile> lookup(Handle h) {
    auto& t = handleTable();
    std::lock_guard lock(t.mutex);
    auto it = t.files.find(h);
    return it == t.files.end() ? nullptr : it->second;
}

} // namespace

std::shared_ptr<DeviceDriver> setDeviceDriver(std::shared_ptr<DeviceDriver> driver) {
    auto& s = driverState();
    std::lock_guard lock(s.mutex);
    auto previous = std::move(s.installed);
    s.installed = std::move(driver);
    return previous;
}

std::shared_ptr<DeviceDriver> deviceDriver() {
    auto& s = driverState();
    std::unique_lock lock(s.mutex);
    if (s.installed)
        return s.installed;
    // The simulated boards serve when they are selected and their library registered a factory; otherwise
    // the OS's own driver does (none on POSIX).
    if (!s.factory || !detail::simulatorSelectedByDefault()) {
        lock.unlock();
        return detail::systemDeviceDriver();
    }
    if (!s.defaultMade && s.factory) {
        DeviceDriverFactory factory = s.factory;
        lock.unlock(); // the factory may take its own locks; make it outside ours
        auto made = factory();
        lock.lock();
        if (!s.defaultMade)
            s.defaultMade = std::move(made);
    }
    return s.installed ? s.installed : s.defaultMade;
}

void setDefaultDeviceDriverFactory(DeviceDriverFactory factory) {
    auto& s = driverState();
    std::lock_guard lock(s.mutex);
    if (s.factory != factory)
        s.defaultMade.reset(); // a new factory makes a new default on next use
    s.factory = factory;
}

void provideSimulatedBoards(const void* moduleAddress) {
    {
        auto& s = driverState();
        std::lock_guard lock(s.mutex);
        if (s.installed || s.factory)
            return;
    }
    detail::loadSimulatorBeside(moduleAddress);
}

Handle createFile(const wchar_t* path, uint32_t access, uint32_t shareMode) {
    if (!path) {
        setLastError(kErrorInvalidParameter);
        return kInvalidHandle;
    }
    auto driver = deviceDriver();
    if (!driver) {
        setLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
    std::shared_ptr<DeviceFile> file;
    uint32_t error = kErrorSuccess;
    try {
        file = driver->open(path, access, shareMode, error);
    } catch (const std::bad_alloc&) {
        file.reset();
        error = kErrorNotEnoughMemory;
    } catch (...) {
        file.reset();
        error = kErrorGenFailure;
    }
    if (!file) {
        setLastError(error != kErrorSuccess ? error : kErrorFileNotFound);
        return kInvalidHandle;
    }
    auto& t = handleTable();
    bool unused = false;
    {
        std::lock_guard lock(t.mutex);
        Handle h;
        do {
            h = t.next;
            t.next = t.next >= (INTPTR_MAX - 4) ? 4 : t.next + 4;
        } while (t.files.count(h));
        try {
            auto& count = t.openCounts[file.get()];
            try {
                t.files.emplace(h, file);
            } catch (...) {
                if (count == 0)
                    t.openCounts.erase(file.get());
                throw;
            }
            ++count;
            return h;
        } catch (const std::bad_alloc&) {
            unused = t.openCounts.find(file.get()) == t.openCounts.end();
        }
    }
    // No handle could be made: the open is undone, or the driver would hold the file for good.
    if (unused) {
        try {
            file->close();
        } catch (...) {
        }
    }
    setLastError(kErrorNotEnoughMemory);
    return kInvalidHandle;
}

bool deviceIoControl(Handle h, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* returned) {
    auto file = lookup(h);
    if (!file) {
        if (returned)
            *returned = 0;
        setLastError(kErrorInvalidHandle);
        return false;
    }
    if ((!in && inSize) || (!out && outSize)) {
        if (returned)
            *returned = 0;
        setLastError(kErrorInvalidParameter);
        return false;
    }
    IoResult r;
    try {
        r = file->control(code, in, inSize, out, outSize);
    } catch (const std::bad_alloc&) {
        r = IoResult{false, kErrorNotEnoughMemory, 0};
    } catch (...) {
        r = IoResult{false, kErrorGenFailure, 0};
    }
    if (returned)
        *returned = r.returned;
    if (!r.ok)
        setLastError(r.error);
    return r.ok;
}

bool closeHandle(Handle h) {
    std::shared_ptr<DeviceFile> file;
    bool last = false;
    {
        auto& t = handleTable();
        std::lock_guard lock(t.mutex);
        auto it = t.files.find(h);
        if (it != t.files.end()) {
            file = std::move(it->second);
            t.files.erase(it);
            auto count = t.openCounts.find(file.get());
            if (--count->second == 0) {
                t.openCounts.erase(count);
                last = true;
            }
        }
    }
    if (!file) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    if (last) {
        try {
            file->close();
        } catch (...) {
            // Closing always succeeds for the caller; the driver's trouble stays with the driver.
        }
    }
    return true;
}

} // namespace ozm::platform
