// OZMX: the layer between the script program and the basic libraries of four board generations. It loads
// each library by name from the program's own folder, binds its ten functions by name, finds boards through
// the pipe driver's device files, hands a board to the library of its generation and forwards every device
// call to that library. One object per program (tests make their own).
#pragma once
#include "basic_api.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ozm::gui {

// How libraries are reached: by the system's file name ("ozmV42basic.dll"), exports by name.
class ILibraryLoader {
public:
    virtual ~ILibraryLoader() = default;
    // Loads the library; nullptr when it cannot be loaded.
    virtual void* Load(const char* fileName) = 0;
    virtual void* Symbol(void* module, const char* name) = 0;
};

// The platform's loader: "X.dll" becomes the platform's file name for X ("libX.so"), loaded by full path
// from the program's folder (or `folder`, for tests) and from nowhere else.
class CPlatformLibraryLoader : public ILibraryLoader {
public:
    explicit CPlatformLibraryLoader(std::filesystem::path folder = {}) : m_folder(std::move(folder)) {}
    void* Load(const char* fileName) override;
    void* Symbol(void* module, const char* name) override;

private:
    std::filesystem::path m_folder;
};

// One library of one generation. Function pointers are written once, before the loaded bit is published
// (release); readers look at the loaded bit first (acquire), so the pointers they then read are final.
class COzmbDll {
public:
    COzmbDll(const char* fileName, uint32_t generationBit, const char* exportPrefix)
        : m_pszFileName(fileName), m_dwGeneration(generationBit), m_pszPrefix(exportPrefix) {}
    virtual ~COzmbDll() = default;
    // Loads and binds; returns the loaded bit (0 when the library cannot be loaded; a later call retries).
    virtual uint32_t Load(ILibraryLoader& loader);

    const char* FileName() const { return m_pszFileName; }
    uint32_t Generation() const { return m_dwGeneration; }
    uint32_t LoadedBit() const { return m_dwLoaded.load(std::memory_order_acquire); }

    PfnDllControl DllControl = nullptr;
    PfnDllInquire DllInquire = nullptr;
    PfnDllGetResultText DllGetResultText = nullptr;
    PfnDevAlloc DevAlloc = nullptr;
    PfnDevControl DevControl = nullptr;
    PfnDevInquire DevInquire = nullptr;
    PfnDevFree DevFree = nullptr;
    PfnDevLoadRows DevLoadRows = nullptr;
    PfnDevClear DevClear = nullptr;
    PfnDevReset DevReset = nullptr;

protected:
    uint32_t bind(ILibraryLoader& loader, const char* prefix);

private:
    const char* m_pszFileName;
    uint32_t m_dwGeneration;
    const char* m_pszPrefix;
    void* m_hModule = nullptr;
    std::atomic<uint32_t> m_dwLoaded{0};
};

// The generation-3 library carries the same functions under the prefix "Ozm3b".
class COzm3bDll : public COzmbDll {
public:
    COzm3bDll() : COzmbDll("ozm3basic.dll", OZM_GEN3, "Ozm3b") {}
    uint32_t Load(ILibraryLoader& loader) override;
};

class COzmx {
public:
    static constexpr int kLibraryCount = 4;
    static constexpr int kMaxDeviceIndex = 100;

    explicit COzmx(std::shared_ptr<ILibraryLoader> loader = nullptr);
    ~COzmx();
    COzmx(const COzmx&) = delete;
    COzmx& operator=(const COzmx&) = delete;

    int32_t DllControl(int32_t controlType, int32_t* value);
    int32_t DllInquire(int32_t inquireType, void* out);
    int32_t DllGetResultText(int32_t code, int32_t* length, char* buffer);
    int32_t DevAlloc(int32_t serialNumber, int32_t* deviceId);
    int32_t DevFree(int32_t deviceId);
    int32_t DevControl(int32_t deviceId, int32_t controlType, int32_t* value);
    int32_t DevInquire(int32_t deviceId, int32_t inquireType, void* out);
    int32_t DevLoadRows(int32_t deviceId, const unsigned char* data, int32_t firstRow, int32_t lastRow);
    int32_t DevClear(int32_t deviceId, int32_t firstBlock, int32_t lastBlock);
    int32_t DevReset(int32_t deviceId, int32_t resetMode, int32_t value);

    // Names of a generation index 0..3 as the selection texts show them.
    static const char* LibraryFileName(int index);
    static const char* GenerationName(int index);
    static uint32_t GenerationBit(int index);
    // Generation index of a board version word, -1 when unsupported.
    static int GenerationIndexOfVersion(uint16_t version);

    uint32_t ActiveMask() const { return m_activeMask.load(std::memory_order_acquire); }
    uint32_t AvailableMask() const { return m_availableMask.load(std::memory_order_acquire); }
    uint32_t KnownMask() const { return m_knownMask.load(std::memory_order_acquire); }
    const COzmbDll& Library(int index) const { return *m_libraries[index]; }

private:
    void loadLibrary(COzmbDll& library); // under m_lock
    bool isActive(const COzmbDll& library) const;
    // Looks the id up; returns the library or nullptr (INVALID_HANDLE).
    COzmbDll* lookup(int32_t deviceId);

    std::shared_ptr<ILibraryLoader> m_loader;
    std::array<std::unique_ptr<COzmbDll>, kLibraryCount> m_libraries;
    std::atomic<uint32_t> m_activeMask{0};
    std::atomic<uint32_t> m_availableMask{0};
    std::atomic<uint32_t> m_knownMask{0};
    std::recursive_mutex m_lock; // library loading, the masks' updates, the scan and the id map
    std::map<int32_t, uint8_t> m_deviceMap;
};

} // namespace ozm::gui
