// Windows tests: a device with an interface of the pipe driver's class whose service is a kernel-driver
// service of the test's own (created, never started), and a file with a known version block for its image
// path. Everything is removed again when the object goes.
#pragma once
#ifdef _WIN32
#include <windows.h>
#include <setupapi.h>

#include <ozm/platform/driver_file.h>

#include "pe_image_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

namespace ozm::testing {

inline GUID pipeDriverGuid() {
    GUID guid;
    std::memcpy(&guid, &ozm::platform::kPipeDriverInterface, sizeof guid);
    return guid;
}

// The kernel-driver service `name` with `imagePath`, removed at the end.
class DriverService {
public:
    DriverService(const std::wstring& name, const std::wstring& imagePath) {
        m_manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!m_manager)
            return;
        m_service = ::CreateServiceW(m_manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                     imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    ~DriverService() {
        if (m_service) {
            ::DeleteService(m_service);
            ::CloseServiceHandle(m_service);
        }
        if (m_manager)
            ::CloseServiceHandle(m_manager);
    }
    DriverService(const DriverService&) = delete;
    DriverService& operator=(const DriverService&) = delete;
    bool ok() const { return m_service != nullptr; }

private:
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

// A root device with an interface of the pipe driver's class and `service` as its service name.
class DriverInterface {
public:
    explicit DriverInterface(const std::wstring& service) {
        const GUID guid = pipeDriverGuid();
        m_set = ::SetupDiCreateDeviceInfoList(&guid, nullptr);
        if (m_set == INVALID_HANDLE_VALUE)
            return;
        m_device.cbSize = sizeof m_device;
        if (!::SetupDiCreateDeviceInfoW(m_set, L"OZMTESTPIPE", &guid, nullptr, nullptr, DICD_GENERATE_ID,
                                        &m_device))
            return;
        if (!::SetupDiRegisterDeviceInfo(m_set, &m_device, 0, nullptr, nullptr, nullptr))
            return;
        m_registered = true;
        const auto* bytes = reinterpret_cast<const BYTE*>(service.c_str());
        if (!::SetupDiSetDeviceRegistryPropertyW(m_set, &m_device, SPDRP_SERVICE, bytes,
                                                 DWORD((service.size() + 1) * sizeof(wchar_t))))
            return;
        m_interface.cbSize = sizeof m_interface;
        if (!::SetupDiCreateDeviceInterfaceW(m_set, &m_device, &guid, nullptr, 0, &m_interface))
            return;
        m_ok = markEnabled();
    }
    ~DriverInterface() {
        if (m_ok)
            ::SetupDiRemoveDeviceInterface(m_set, &m_interface);
        if (m_registered)
            ::SetupDiRemoveDevice(m_set, &m_device);
        if (m_set != INVALID_HANDLE_VALUE)
            ::SetupDiDestroyDeviceInfoList(m_set);
    }
    DriverInterface(const DriverInterface&) = delete;
    DriverInterface& operator=(const DriverInterface&) = delete;
    bool ok() const { return m_ok; }

private:
    // An interface counts as present once its driver has enabled it, which leaves "Linked" = 1 in the
    // interface's "Control" key; no driver runs here, so the test sets it.
    bool markEnabled() {
        DWORD needed = 0;
        ::SetupDiGetDeviceInterfaceDetailW(m_set, &m_interface, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            return false;
        std::vector<uint8_t> storage(needed);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof *detail;
        if (!::SetupDiGetDeviceInterfaceDetailW(m_set, &m_interface, detail, needed, nullptr, nullptr))
            return false;
        const std::wstring path = detail->DevicePath; // \\?\<device>#{class}
        if (path.size() < 4)
            return false;
        const std::wstring key = L"System\\CurrentControlSet\\Control\\DeviceClasses\\" +
                                 path.substr(path.rfind(L'#') + 1) + L"\\##?#" + path.substr(4) +
                                 L"\\#\\Control";
        HKEY control = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &control, nullptr) != ERROR_SUCCESS)
            return false;
        const DWORD one = 1;
        const bool ok = ::RegSetValueExW(control, L"Linked", 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&one), sizeof one) == ERROR_SUCCESS;
        ::RegCloseKey(control);
        return ok;
    }

    HDEVINFO m_set = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA m_device{};
    SP_DEVICE_INTERFACE_DATA m_interface{};
    bool m_registered = false;
    bool m_ok = false;
};

// A file under the Windows folder's temp folder, written from `bytes`, removed at the end.
class DriverFile {
public:
    DriverFile(const std::wstring& name, const std::vector<uint8_t>& bytes) {
        wchar_t windows[MAX_PATH + 1] = {};
        ::GetWindowsDirectoryW(windows, MAX_PATH);
        m_windows = windows;
        m_relative = L"temp\\" + name;
        m_path = m_windows + L"\\" + m_relative;
        std::ofstream out(std::filesystem::path(m_path), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~DriverFile() { ::DeleteFileW(m_path.c_str()); }
    DriverFile(const DriverFile&) = delete;
    DriverFile& operator=(const DriverFile&) = delete;
    const std::wstring& path() const { return m_path; }
    // The image path as a service keeps a file below the Windows folder.
    std::wstring systemRootPath() const { return L"\\SystemRoot\\" + m_relative; }

private:
    std::wstring m_windows, m_relative, m_path;
};

// The cases of a library's driver-version inquiry with its fallback to the driver's file (version 1.2.3.4).
// `requestFails` makes the driver's own version request fail (true) or answer `driverVersion` (false);
// `inquire` is the library's inquiry.
inline void checkDriverVersionFallback(const std::function<void(bool)>& requestFails,
                                       const std::function<bool(uint16_t*)>& inquire,
                                       std::array<uint16_t, 4> driverVersion) {
    ozm::tools::PeImageOptions options;
    options.resourceData = ozm::tools::BuildVersionBlock(1, 2, 3, 4);
    DriverFile file(L"ozm_pipe_fallback.sys", ozm::tools::BuildPeImage(options).bytes);
    DriverFile unreadable(L"ozm_pipe_unreadable.sys",
                          {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    const std::array<uint16_t, 4> fileVersion = {1, 2, 3, 4};
    enum class Parts { Both, ServiceOnly, InterfaceOnly };
    struct Case {
        const char* name;
        bool fails;
        Parts parts;
        std::wstring imagePath;
        bool ok;
        std::array<uint16_t, 4> version;
    };
    const Case cases[] = {
        {"the driver answers", false, Parts::Both, file.systemRootPath(), true, driverVersion},
        {"\\SystemRoot\\ image path", true, Parts::Both, file.systemRootPath(), true, fileVersion},
        {"absolute image path", true, Parts::Both, file.path(), true, fileVersion},
        {"no interface", true, Parts::ServiceOnly, file.path(), false, {}},
        {"no service", true, Parts::InterfaceOnly, file.path(), false, {}},
        {"unreadable file", true, Parts::Both, unreadable.path(), false, {}},
        {"missing file", true, Parts::Both, L"C:\\nowhere\\ozm_pipe.sys", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requestFails(c.fails);
        std::unique_ptr<DriverService> service;
        std::unique_ptr<DriverInterface> iface;
        if (c.parts != Parts::InterfaceOnly) {
            service = std::make_unique<DriverService>(L"OzmPipeFallback", c.imagePath);
            ASSERT_TRUE(service->ok()) << ::GetLastError();
        }
        if (c.parts != Parts::ServiceOnly) {
            iface = std::make_unique<DriverInterface>(L"OzmPipeFallback");
            ASSERT_TRUE(iface->ok()) << ::GetLastError();
        }
        std::array<uint16_t, 4> v = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
        EXPECT_EQ(inquire(v.data()), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.version);
        }
    }
    requestFails(false);
}

} // namespace ozm::testing
#endif
