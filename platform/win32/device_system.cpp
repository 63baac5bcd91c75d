// The real pipe driver on Windows: device paths opened with CreateFileW, requests sent with DeviceIoControl.
// The simulated boards stand in only when OZM_SIM_BOARDS is set: a program linked with the simulator has
// them in its own platform layer; a library loads the simulator library from its own folder and follows its
// link.
#include "../common/backend.h"
#include "ozm/platform/module.h"
#include "ozm/platform/platform_link.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace ozm::platform::detail {
namespace {

class Win32DeviceFile final : public DeviceFile {
public:
    explicit Win32DeviceFile(HANDLE h) : m_handle(h) {}
    // The OS handle is closed when the last reference goes, that is after every request still running on
    // another thread has returned, so a closed (and perhaps reused) handle value is never used.
    ~Win32DeviceFile() override { ::CloseHandle(m_handle); }

    IoResult control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) override {
        DWORD returned = 0;
        const BOOL ok = ::DeviceIoControl(m_handle, code, const_cast<void*>(in), inSize, out, outSize,
                                          &returned, nullptr);
        return IoResult{ok != FALSE, ok ? 0u : static_cast<uint32_t>(::GetLastError()),
                        static_cast<uint32_t>(returned)};
    }

private:
    HANDLE m_handle;
};

class Win32DeviceDriver final : public DeviceDriver {
public:
    std::shared_ptr<DeviceFile> open(std::wstring_view path, uint32_t access, uint32_t shareMode,
                                     uint32_t& error) override {
        const std::wstring name(path);
        HANDLE h = ::CreateFileW(name.c_str(), access, shareMode, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = static_cast<uint32_t>(::GetLastError());
            return nullptr;
        }
        return std::make_shared<Win32DeviceFile>(h);
    }
};

} // namespace

std::shared_ptr<DeviceDriver> systemDeviceDriver() {
    static auto* driver = new std::shared_ptr<DeviceDriver>(std::make_shared<Win32DeviceDriver>());
    return *driver;
}

bool simulatorSelectedByDefault() {
    return std::getenv("OZM_SIM_BOARDS") != nullptr;
}

void loadSimulatorBeside(const void* moduleAddress) {
    if (!simulatorSelectedByDefault())
        return; // the real driver serves
    const auto folder = moduleFileOf(moduleAddress).parent_path();
    if (folder.empty())
        return;
    ModuleHandle simulator = loadModuleFromProgramFolder(libraryFileName("ozm_sim"), folder);
    if (!simulator)
        return;
    const auto offer = reinterpret_cast<SimulatorLinkFunction>(moduleSymbol(simulator, kSimulatorLinkExport));
    const PlatformLink* link = offer ? offer(nullptr) : nullptr;
    if (!link) {
        freeModule(simulator);
        return;
    }
    // Never freed: the files and the clock this binary forwards to live in it (or in the program).
    followPlatformLink(*link);
}

} // namespace ozm::platform::detail

namespace ozm::platform {

// The calling thread's last error is the system's own, so a failure of a system function (a system library
// called directly, as the co-installer does) and one of this layer read the same way.
uint32_t getLastError() {
    return static_cast<uint32_t>(::GetLastError());
}
void setLastError(uint32_t error) {
    ::SetLastError(static_cast<DWORD>(error));
}

} // namespace ozm::platform
