/*
 * Finds the pipe driver's file on Windows and reads a file's version resource. findPipeDriverFile
 * first gets the service name of the first present device of the pipe driver's interface class,
 * through setup functions loaded from the system folder for that one search. It then asks the
 * service manager for that service's image path and maps it against the Windows folder. A failed
 * step stores the system error as the last error and returns false, and the cleanup calls that
 * follow restore it afterwards.
 */
#include "ozm/platform/driver_file.h"

#include "ozm/platform/debug.h"
#include "ozm/platform/device.h"
#include "ozm/platform/module.h"

#include <windows.h>
#include <setupapi.h>

#include <cstring>
#include <memory>
#include <type_traits>

namespace ozm::platform {

namespace {

// Byte size of the service-name buffer: 520 narrow or 260 wide characters, one of which stays the
// terminator.
constexpr DWORD kServiceNameBytes = 520;

// Passes the system's last error on through setLastError right after a failed call, so callers
// read it with getLastError.
void keepLastError() {
    setLastError(static_cast<uint32_t>(::GetLastError()));
}

// The setup library's functions for one search, loaded from the system folder and freed with it.
class SetupLibrary {
public:
    SetupLibrary() : m_module(loadSystemModule("setupapi.dll")) {}
    ~SetupLibrary() {
        if (m_module)
            freeModule(m_module);
    }
    SetupLibrary(const SetupLibrary&) = delete;
    SetupLibrary& operator=(const SetupLibrary&) = delete;

    // fn ends up null and false is returned when the library did not load or lacks the export, so
    // one failed bind ends the search.
    template <typename Fn> bool bind(Fn& fn, const char* name) {
        fn = m_module ? reinterpret_cast<Fn>(moduleSymbol(m_module, name)) : nullptr;
        return fn != nullptr;
    }

private:
    ModuleHandle m_module;
};

// Interface 0 of the present interfaces of the pipe driver's class: its device's service name.
template <bool Narrow> bool findServiceName(const DriverFileSearch& search, std::wstring& service) {
    using Char = std::conditional_t<Narrow, char, wchar_t>;
    using DetailData =
        std::conditional_t<Narrow, SP_DEVICE_INTERFACE_DETAIL_DATA_A, SP_DEVICE_INTERFACE_DETAIL_DATA_W>;
    using GetClassDevs = HDEVINFO(WINAPI*)(const GUID*, const Char*, HWND, DWORD);
    using EnumInterfaces =
        BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
    using GetDetail =
        BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, DetailData*, DWORD, PDWORD, PSP_DEVINFO_DATA);
    using GetProperty = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD);
    using DestroyList = BOOL(WINAPI*)(HDEVINFO);

    SetupLibrary setup;
    GetClassDevs getClassDevs;
    EnumInterfaces enumInterfaces;
    GetDetail getDetail;
    GetProperty getProperty;
    DestroyList destroyList;
    // All five functions must bind before any is called; the A or W form follows Narrow where both
    // exist.
    if (!setup.bind(getClassDevs, Narrow ? "SetupDiGetClassDevsA" : "SetupDiGetClassDevsW") ||
        !setup.bind(enumInterfaces, "SetupDiEnumDeviceInterfaces") ||
        !setup.bind(getDetail,
                    Narrow ? "SetupDiGetDeviceInterfaceDetailA" : "SetupDiGetDeviceInterfaceDetailW") ||
        !setup.bind(getProperty,
                    Narrow ? "SetupDiGetDeviceRegistryPropertyA" : "SetupDiGetDeviceRegistryPropertyW") ||
        !setup.bind(destroyList, "SetupDiDestroyDeviceInfoList"))
        return false;

    GUID guid;
    // kPipeDriverInterface is copied byte for byte into a GUID; the assert makes the sizes match,
    // so the copy neither overruns nor leaves bytes unset.
    static_assert(sizeof guid == sizeof kPipeDriverInterface);
    std::memcpy(&guid, &kPipeDriverInterface, sizeof guid);
    std::basic_string<Char> instance;
    if (!search.instance.empty()) {
        if constexpr (Narrow)
            instance = search.instance;
        else
            instance = wideFromNarrow(search.instance);
    }
    // An empty instance passes null, so every present device with the interface is listed;
    // otherwise the string narrows the list as the enumerator.
    HDEVINFO set = getClassDevs(&guid, instance.empty() ? nullptr : instance.c_str(), nullptr,
                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        keepLastError();
        return false;
    }
    bool found = false;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    DWORD needed = 0;
    // Only interface index 0 is looked at; when none is present the enumeration fails and its
    // error is kept below.
    if (enumInterfaces(set, nullptr, &guid, 0, &iface)) {
        // Once for the size of the detail record, once for the record and its device.
        getDetail(set, &iface, nullptr, 0, &needed, nullptr);
        // A size below the fixed structure means the size query failed, so no detail record is
        // read.
        if (needed >= sizeof(DetailData)) {
            auto storage = std::make_unique<uint8_t[]>(needed);
            auto* detail = reinterpret_cast<DetailData*>(storage.get());
            detail->cbSize = sizeof(DetailData);
            if (getDetail(set, &iface, detail, needed, nullptr, &device)) {
                Char name[kServiceNameBytes / sizeof(Char)] = {};
                DWORD type = 0;
                // One character less than the buffer is offered, so the last element stays zero
                // and name is terminated even when the property fills the rest.
                if (getProperty(set, &device, SPDRP_SERVICE, &type, reinterpret_cast<PBYTE>(name),
                                sizeof name - sizeof(Char), nullptr)) {
                    if constexpr (Narrow)
                        service = wideFromNarrow(name);
                    else
                        service = name;
                    found = !service.empty();
                    if (!found)
                        setLastError(kErrorFileNotFound);
                }
            }
        }
    }
    if (!found)
        keepLastError();
    // The error is saved before destroyList, which may change it, and set again afterwards, so the
    // caller sees the search's own failure.
    const uint32_t error = getLastError();
    destroyList(set);
    setLastError(error);
    return found;
}

// The image path of `service` as the service manager keeps it.
bool serviceImagePath(const std::wstring& service, std::wstring& imagePath) {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    if (!manager) {
        keepLastError();
        return false;
    }
    bool ok = false;
    if (SC_HANDLE handle = ::OpenServiceW(manager, service.c_str(), GENERIC_READ)) {
        DWORD needed = 0;
        ::QueryServiceConfigW(handle, nullptr, 0, &needed);
        // The first call only reports the needed size; a value below the structure's size means
        // the configuration cannot be read.
        if (needed >= sizeof(QUERY_SERVICE_CONFIGW)) {
            auto storage = std::make_unique<uint8_t[]>(needed);
            auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(storage.get());
            if (::QueryServiceConfigW(handle, config, needed, &needed) && config->lpBinaryPathName) {
                imagePath = config->lpBinaryPathName;
                ok = true;
            }
        }
        if (!ok)
            keepLastError();
        ::CloseServiceHandle(handle);
    } else {
        keepLastError();
    }
    const uint32_t error = getLastError();
    ::CloseServiceHandle(manager);
    setLastError(error);
    return ok;
}

} // namespace

bool findPipeDriverFile(const DriverFileSearch& search, std::wstring& file) {
    std::wstring service;
    if (!(search.narrowSetupApi ? findServiceName<true>(search, service)
                                : findServiceName<false>(search, service)))
        return false;
    std::wstring imagePath;
    if (!serviceImagePath(service, imagePath))
        return false;
    wchar_t windows[MAX_PATH + 1] = {};
    const UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH);
    // GetWindowsDirectoryW returns the length without its terminator, or a larger required size
    // when the folder does not fit, in which case an empty folder is passed.
    file = mapServiceImagePath(imagePath, std::wstring_view(windows, n <= MAX_PATH ? n : 0));
    return true;
}

bool readFileVersionResource(const std::wstring& file, std::vector<uint8_t>& resource) {
    resource.clear();
    HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        keepLastError();
        return false;
    }
    // Resource 1 of numeric type 16, read with the file mapped as data, so none of its code runs.
    if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16))) {
        const DWORD size = ::SizeofResource(module, found);
        HGLOBAL loaded = ::LoadResource(module, found);
        const void* data = loaded ? ::LockResource(loaded) : nullptr;
        if (data && size)
            resource.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    ::FreeLibrary(module);
    // True once the file loads, even when the resource is missing or empty; resource then stays
    // empty.
    return true;
}

} // namespace ozm::platform
