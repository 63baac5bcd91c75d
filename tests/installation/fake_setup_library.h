// A stand-in for the setup library: a loader registered for "setupapi.dll" (it can fail, or hand out a module
// that lacks either property function) and a device-property store keyed by the device it is given, which
// records every call.
#pragma once
#include "setup_api.h"

#include <ozm/platform/device.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace ozm::installation::testing {

// While alive, registers itself as the loader for kSetupLibraryName and as the target of the
// static property functions. Nested instances stack, and only the newest serves calls.
class FakeSetupLibrary {
public:
    // Which property functions a loaded module's symbol lookup gives out.
    enum class Exports { Both, NoGet, NoSet, None };

    // A property value as the store keeps it; tests compare it whole.
    struct Stored {
        DEVPROPTYPE type = 0;
        std::vector<BYTE> bytes;
        bool operator==(const Stored&) const = default;
    };

    // One recorded property call; isSet tells a set from a get.
    struct Call {
        bool isSet = false;
        HDEVINFO deviceSet = nullptr;
        const SP_DEVINFO_DATA* device = nullptr;
        DEVPROPKEY key{};
        DEVPROPTYPE type = 0; // Set: the type given
        DWORD size = 0;
        std::vector<BYTE> value; // Set: the bytes given; Get: the buffer as it was before the call
        DWORD flags = 0xFFFFFFFF;
        bool typeOutGiven = false;
    };

    // Saves the instance and loader it displaces so the destructor can put them back. The loader
    // counts every load attempt, failing ones included, and hands out a new Module bound to this
    // instance.
    FakeSetupLibrary() : m_previousCurrent(s_current) {
        s_current = this;
        m_previous =
            registerSystemLibrary(kSetupLibraryName, [this](DWORD& error) -> std::shared_ptr<SystemLibrary> {
                ++loads;
                // A failed load reports loadError through the out parameter and returns no module.
                if (loadFails) {
                    error = loadError;
                    return nullptr;
                }
                return std::make_shared<Module>(*this);
            });
    }
    ~FakeSetupLibrary() {
        // Restores what was replaced at construction, so nested instances must end in reverse
        // order of creation.
        registerSystemLibrary(kSetupLibraryName, m_previous);
        s_current = m_previousCurrent;
    }
    FakeSetupLibrary(const FakeSetupLibrary&) = delete;
    FakeSetupLibrary& operator=(const FakeSetupLibrary&) = delete;

    // Loader knobs.
    bool loadFails = false;
    DWORD loadError = 0;
    Exports exports = Exports::Both;
    // Store knobs.
    bool getFails = false;
    DWORD getError = 0;
    bool setFails = false;
    DWORD setError = 0;

    // Keyed by DevInst, so any record with the same DevInst reaches the same entry; tests seed it
    // before a get.
    std::map<DWORD, Stored> store; // by the device's DevInst
    std::vector<Call> calls;
    int loads = 0;
    int frees = 0;

    // Records the call with the buffer as it was beforehand. It then fails with getError, with
    // kErrorNotFound for an unknown device, or with insufficient-buffer when the stored bytes
    // exceed size. requiredSize is set before that size check.
    static BOOL TKR_WINAPI getProperty(HDEVINFO deviceSet, SP_DEVINFO_DATA* device, const DEVPROPKEY* key,
                                       DEVPROPTYPE* type, BYTE* buffer, DWORD size, DWORD* requiredSize,
                                       DWORD flags) {
        // Static functions carry no context, so they reach the newest instance through s_current.
        FakeSetupLibrary& self = *s_current;
        Call call{false, deviceSet,      device, *key, 0, size, std::vector<BYTE>(buffer, buffer + size),
                  flags, type != nullptr};
        self.calls.push_back(call);
        if (self.getFails) {
            ozm::platform::setLastError(self.getError);
            return 0;
        }
        const auto it = self.store.find(device->DevInst);
        if (it == self.store.end()) {
            ozm::platform::setLastError(kErrorNotFound);
            return 0;
        }
        if (requiredSize) {
            *requiredSize = static_cast<DWORD>(it->second.bytes.size());
        }
        if (it->second.bytes.size() > size) {
            ozm::platform::setLastError(ozm::platform::kErrorInsufficientBuffer);
            return 0;
        }
        *type = it->second.type;
        std::copy(it->second.bytes.begin(), it->second.bytes.end(), buffer);
        return 1;
    }

    // Records the call, then either fails with setError and leaves the store as it was, or
    // replaces the device's entry with the given type and bytes.
    static BOOL TKR_WINAPI setProperty(HDEVINFO deviceSet, SP_DEVINFO_DATA* device, const DEVPROPKEY* key,
                                       DEVPROPTYPE type, const BYTE* buffer, DWORD size, DWORD flags) {
        FakeSetupLibrary& self = *s_current;
        Call call{true,  deviceSet, device, *key, type, size, std::vector<BYTE>(buffer, buffer + size),
                  flags, false};
        self.calls.push_back(call);
        if (self.setFails) {
            ozm::platform::setLastError(self.setError);
            return 0;
        }
        self.store[device->DevInst] = Stored{type, call.value};
        return 1;
    }

    static constexpr DWORD kErrorNotFound = 1168;

private:
    class Module : public SystemLibrary {
    public:
        explicit Module(FakeSetupLibrary& owner) : m_owner(owner) {}
        // Counts a free when the last shared_ptr to the module lets go of it.
        ~Module() override { ++m_owner.frees; }
        // Gives out each function only if exports allows it: NoGet still gives set and NoSet still
        // gives get. Any other name returns null.
        void* symbol(const char* name) override {
            const std::string_view n(name);
            const bool get = m_owner.exports == Exports::Both || m_owner.exports == Exports::NoSet;
            const bool set = m_owner.exports == Exports::Both || m_owner.exports == Exports::NoGet;
            if (get && n == kGetDevicePropertyName) {
                return reinterpret_cast<void*>(&FakeSetupLibrary::getProperty);
            }
            if (set && n == kSetDevicePropertyName) {
                return reinterpret_cast<void*>(&FakeSetupLibrary::setProperty);
            }
            return nullptr;
        }

    private:
        FakeSetupLibrary& m_owner;
    };

    // The newest live instance, which the static property functions use.
    inline static FakeSetupLibrary* s_current = nullptr;
    FakeSetupLibrary* m_previousCurrent;
    SystemLibraryLoader m_previous;
};

// A system without the setup library: its load fails with ERROR_MOD_NOT_FOUND. Off Windows that is what an
// unregistered name answers anyway; on Windows it keeps the system's own library out of the test.
class MissingSetupLibrary {
public:
    // Answers every load with ERROR_MOD_NOT_FOUND and no module; the destructor restores the
    // loader it replaced.
    MissingSetupLibrary()
        : m_previous(
              registerSystemLibrary(kSetupLibraryName, [](DWORD& error) -> std::shared_ptr<SystemLibrary> {
                  error = ERROR_MOD_NOT_FOUND;
                  return nullptr;
              })) {}
    ~MissingSetupLibrary() { registerSystemLibrary(kSetupLibraryName, m_previous); }
    MissingSetupLibrary(const MissingSetupLibrary&) = delete;
    MissingSetupLibrary& operator=(const MissingSetupLibrary&) = delete;

private:
    SystemLibraryLoader m_previous;
};

} // namespace ozm::installation::testing
