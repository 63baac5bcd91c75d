/*
 * Forwards the OZM basic API to one library per board generation, loading each on demand through
 * an ILibraryLoader. Three masks track the generations: known ones (a load was tried), available
 * ones (they loaded) and active ones (chosen through the OZMX_GENERATIONS control). Dll* calls go
 * to the active, loaded libraries and merge or pick their answers. DevAlloc scans USB boards by
 * index and picks a library from each board's version. It hands out an id with the generation
 * index + 1 in the top byte and the library's own id in the low 16 bits. Dev* calls find the
 * library through m_deviceMap and pass on the low 16 bits.
 */
#include "ozmx.h"

#include "transport/qz2usb.h"

#include <ozm/platform/caller_memory.h>
#include <ozm/platform/device.h>
#include <ozm/platform/module.h>

#include <cstring>
#include <new>
#include <string_view>

namespace ozm::gui {

namespace {

// One row per generation. The row's position is the generation index used for m_libraries and in
// device ids, and its version is what DevAlloc matches a board against.
struct GenerationRow {
    const char* name;
    const char* fileName;
    uint32_t bit;
    uint16_t version;
};

constexpr GenerationRow kGenerations[COzmx::kLibraryCount] = {
    {"OZM-3", "ozm3basic.dll", OZM_GEN3, 0x300},
    {"OZM-4.0", "ozm4basic.dll", OZM_GEN40, 0x400},
    {"OZM-4.1", "ozm41basic.dll", OZM_GEN41, 0x401},
    {"OZM-4.2", "ozmV42basic.dll", OZM_GEN42, 0x402},
};

constexpr const char* kTextDllNotLoaded = "The responsible API DLL could not be loaded by the OZMX wrapper.";
constexpr const char* kTextVersionUnsupported =
    "This OZM device version is not supported by this OZMX wrapper version.";

// Yields a null pointer for a symbol the library lacks; each forwarder checks for null before
// calling.
template <typename Fn> Fn symbolAs(ILibraryLoader& loader, void* module, const std::string& name) {
    return reinterpret_cast<Fn>(loader.Symbol(module, name.c_str()));
}

} // namespace

void* CPlatformLibraryLoader::Load(const char* fileName) {
    if (!fileName)
        return nullptr;
    std::string_view name(fileName);
    constexpr std::string_view kSuffix = ".dll";
    // A trailing ".dll" is removed so the platform builds its own file name, e.g. "ozm3basic.dll"
    // becomes "ozm3basic". The name ".dll" alone is left as it is.
    if (name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix)
        name.remove_suffix(kSuffix.size());
    const std::string file = ozm::platform::libraryFileName(name);
    return ozm::platform::loadModuleFromProgramFolder(file, m_folder);
}

void* CPlatformLibraryLoader::Symbol(void* module, const char* name) {
    return ozm::platform::moduleSymbol(module, name);
}

uint32_t COzmbDll::bind(ILibraryLoader& loader, const char* prefix) {
    // Loading happens only once: a loaded library returns its generation bit again without
    // touching the loader.
    if (uint32_t loaded = LoadedBit())
        return loaded;
    void* module = loader.Load(m_pszFileName);
    // A library that cannot be loaded returns 0 and keeps no module or pointers.
    if (!module)
        return 0;
    m_hModule = module;
    const std::string p(prefix);
    DllControl = symbolAs<PfnDllControl>(loader, module, p + "DllControl");
    DllInquire = symbolAs<PfnDllInquire>(loader, module, p + "DllInquire");
    DllGetResultText = symbolAs<PfnDllGetResultText>(loader, module, p + "DllGetResultText");
    DevAlloc = symbolAs<PfnDevAlloc>(loader, module, p + "DevAlloc");
    DevControl = symbolAs<PfnDevControl>(loader, module, p + "DevControl");
    DevInquire = symbolAs<PfnDevInquire>(loader, module, p + "DevInquire");
    DevFree = symbolAs<PfnDevFree>(loader, module, p + "DevFree");
    DevLoadRows = symbolAs<PfnDevLoadRows>(loader, module, p + "DevLoadRows");
    DevClear = symbolAs<PfnDevClear>(loader, module, p + "DevClear");
    DevReset = symbolAs<PfnDevReset>(loader, module, p + "DevReset");
    // Publish the pointers before the bit that tells readers they may use them.
    m_dwLoaded.store(m_dwGeneration, std::memory_order_release);
    return m_dwGeneration;
}

// Libraries 1 to 3 bind their symbols under the stored prefix "Ozmb"; the OZM-3 library overrides
// this with "Ozm3b".
uint32_t COzmbDll::Load(ILibraryLoader& loader) {
    return bind(loader, m_pszPrefix);
}

uint32_t COzm3bDll::Load(ILibraryLoader& loader) {
    return bind(loader, "Ozm3b");
}

COzmx::COzmx(std::shared_ptr<ILibraryLoader> loader)
    : m_loader(loader ? std::move(loader) : std::make_shared<CPlatformLibraryLoader>()) {
    m_libraries[0] = std::make_unique<COzm3bDll>();
    for (int i = 1; i < kLibraryCount; ++i)
        m_libraries[i] = std::make_unique<COzmbDll>(kGenerations[i].fileName, kGenerations[i].bit, "Ozmb");
}

COzmx::~COzmx() = default; // loaded libraries stay loaded for the life of the process

const char* COzmx::LibraryFileName(int index) {
    return index >= 0 && index < kLibraryCount ? kGenerations[index].fileName : "";
}
const char* COzmx::GenerationName(int index) {
    return index >= 0 && index < kLibraryCount ? kGenerations[index].name : "";
}
uint32_t COzmx::GenerationBit(int index) {
    return index >= 0 && index < kLibraryCount ? kGenerations[index].bit : 0;
}

// Maps a board's version to a row index, e.g. 0x401 gives 2 (OZM-4.1); an unknown version gives
// -1.
int COzmx::GenerationIndexOfVersion(uint16_t version) {
    for (int i = 0; i < kLibraryCount; ++i)
        if (kGenerations[i].version == version)
            return i;
    return -1;
}

void COzmx::loadLibrary(COzmbDll& library) {
    std::lock_guard lock(m_lock);
    // The generation becomes known even when its library does not load. Only a successful Load,
    // which returns the bit, adds it to the available mask.
    m_knownMask.fetch_or(library.Generation(), std::memory_order_acq_rel);
    m_availableMask.fetch_or(library.Load(*m_loader), std::memory_order_acq_rel);
}

bool COzmx::isActive(const COzmbDll& library) const {
    // Active means loaded and selected in the active mask.
    const uint32_t loaded = library.LoadedBit();
    return loaded != 0 && (loaded & ActiveMask()) != 0;
}

int32_t COzmx::DllControl(int32_t controlType, int32_t* value) {
    if (controlType == OZMX_GENERATIONS) {
        int32_t requested;
        if (!ozm::platform::ReadCaller(value, requested))
            return OZM_ERR_MEMORY_ACCESS;
        const uint32_t mask = static_cast<uint32_t>(requested);
        std::lock_guard lock(m_lock);
        try {
            // A mask of 0 loads every library; otherwise only the selected ones are loaded.
            for (auto& library : m_libraries)
                if (mask == 0 || (mask & library->Generation()))
                    loadLibrary(*library);
        } catch (...) {
            return OZM_ERR_MEMORY_ACCESS;
        }
        // Checked after loading, so a bit outside the four generations gives invalid argument. A
        // selected generation whose library did not load gives DLL not loaded. In both cases the
        // active mask is unchanged.
        if (mask & ~KnownMask())
            return OZM_ERR_INVALID_ARGUMENT;
        if (mask & ~AvailableMask())
            return OZM_ERR_DLL_NOT_LOADED;
        // Mask 0 activates every library that loaded.
        m_activeMask.store(mask ? mask : AvailableMask(), std::memory_order_release);
        return OZM_OK;
    }
    // Passed to every active library; only the libraries that were called take part in the merge.
    bool called = false;
    bool allEqual = true;
    bool anyNonNegative = false;
    bool anyNegative = false;
    int32_t first = OZM_ERR_GENERIC;
    for (auto& library : m_libraries) {
        if (!isActive(*library) || !library->DllControl)
            continue;
        const int32_t r = library->DllControl(controlType, value);
        if (!called)
            first = r;
        else if (r != first)
            allEqual = false;
        called = true;
        (r >= 0 ? anyNonNegative : anyNegative) = true;
    }
    if (!called)
        return OZM_ERR_GENERIC;
    // The merge works like this: all results equal returns that result, e.g. 0 and 0 gives 0. A
    // mix of signs, or differing non-negative results, gives OZM_OK_TRUNCATED. Differing negative
    // results give OZM_ERR_GENERIC.
    if (anyNonNegative && anyNegative)
        return OZM_OK_TRUNCATED;
    if (anyNonNegative)
        return allEqual ? first : OZM_OK_TRUNCATED;
    return allEqual ? first : OZM_ERR_GENERIC;
}

int32_t COzmx::DllInquire(int32_t inquireType, void* out) {
    if (inquireType == OZMX_GENERATIONS || inquireType == OZMX_SUPPORTED_GENERATIONS) {
        if (!out)
            return OZM_ERR_MEMORY_ACCESS;
        std::lock_guard lock(m_lock);
        uint32_t answer;
        try {
            // The first inquiry, with nothing active yet, loads every library and activates all
            // that loaded.
            if (inquireType == OZMX_GENERATIONS) {
                if (ActiveMask() == 0) {
                    for (auto& library : m_libraries)
                        loadLibrary(*library);
                    m_activeMask.store(AvailableMask(), std::memory_order_release);
                }
                answer = ActiveMask();
            } else {
                // The supported generations are all rows, known without loading any library.
                for (auto& library : m_libraries)
                    m_knownMask.fetch_or(library->Generation(), std::memory_order_acq_rel);
                answer = KnownMask();
            }
        } catch (...) {
            return OZM_ERR_MEMORY_ACCESS;
        }
        return ozm::platform::WriteCaller(static_cast<uint32_t*>(out), answer) ? OZM_OK
                                                                               : OZM_ERR_MEMORY_ACCESS;
    }
    int32_t result = OZM_ERR_GENERIC;
    // The first active library with a non-negative answer wins; otherwise the last library's error
    // is returned, or OZM_ERR_GENERIC when none was asked.
    for (auto& library : m_libraries) {
        if (!isActive(*library) || !library->DllInquire)
            continue;
        result = library->DllInquire(inquireType, out);
        if (result >= 0)
            break;
    }
    return result;
}

int32_t COzmx::DllGetResultText(int32_t code, int32_t* length, char* buffer) {
    // These two codes belong to the wrapper itself and get its own texts.
    if (code == OZM_ERR_DLL_NOT_LOADED || code == OZM_ERR_VERSION_UNSUPPORTED) {
        const char* text = code == OZM_ERR_DLL_NOT_LOADED ? kTextDllNotLoaded : kTextVersionUnsupported;
        switch (ozm::platform::WriteCallerText(text, length, buffer)) {
        case ozm::platform::CallerText::Whole:
            return OZM_OK;
        case ozm::platform::CallerText::Truncated:
            return OZM_OK_TRUNCATED;
        case ozm::platform::CallerText::NegativeLength:
            return OZM_ERR_INVALID_ARGUMENT;
        default:
            return OZM_ERR_MEMORY_ACCESS;
        }
    }
    int32_t result = OZM_ERR_GENERIC;
    for (auto& library : m_libraries) {
        if (!isActive(*library) || !library->DllGetResultText)
            continue;
        result = library->DllGetResultText(code, length, buffer);
        if (result >= 0)
            return result;
    }
    // An active generation whose library has not been loaded yet is loaded now and asked.
    for (auto& library : m_libraries) {
        if (!(library->Generation() & ActiveMask()))
            continue;
        try {
            loadLibrary(*library);
        } catch (...) {
            continue;
        }
        if (!isActive(*library) || !library->DllGetResultText)
            continue;
        result = library->DllGetResultText(code, length, buffer);
        if (result >= 0)
            return result;
    }
    return result;
}

int32_t COzmx::DevAlloc(int32_t serialNumber, int32_t* deviceId) {
    if (!deviceId)
        return OZM_ERR_MEMORY_ACCESS;
    int found = 0;
    int unsupported = 0;
    int unavailable = 0;
    int32_t pending = OZM_ERR_NO_FREE_DEVICE;
    std::lock_guard lock(m_lock);
    try {
        // Each board index is opened read-only just to read its serial and version.
        for (int index = 0; index < kMaxDeviceIndex; ++index) {
            int32_t boardSerial = -1;
            uint16_t version = 0;
            {
                QZ2USB usb(ozm::transport::Revision::Script);
                if (!usb.OpenIndex(index, ozm::platform::kGenericRead)) {
                    usb.Close();
                    continue;
                }
                const bool identity = usb.ReadIdentity(&boardSerial, &version);
                // The file is closed before a library opens the board again by its serial number.
                usb.Close();
                if (!identity)
                    continue;
            }
            ++found;
            const uint16_t serial16 = static_cast<uint16_t>(boardSerial);
            // Only the low 16 bits of the board's serial are compared, so a requested serial above
            // 0xFFFF or below 0 never matches.
            if (serialNumber != 0 && static_cast<uint32_t>(serial16) != static_cast<uint32_t>(serialNumber))
                continue;
            const int generation = GenerationIndexOfVersion(version);
            if (generation < 0) {
                ++unsupported;
                continue;
            }
            COzmbDll& library = *m_libraries[generation];
            const uint32_t active = ActiveMask();
            // When searching for any board, boards of inactive generations are skipped; a search
            // by serial ignores the active mask.
            if (serialNumber == 0 && active != 0 && !(library.Generation() & active))
                continue;
            loadLibrary(library);
            if (!(AvailableMask() & library.Generation())) {
                ++unavailable;
                continue;
            }
            if (!library.DevAlloc) {
                // By serial, a library without DevAlloc ends the search with the last result, at
                // first OZM_ERR_NO_FREE_DEVICE.
                if (serialNumber != 0)
                    return pending;
                continue;
            }
            int32_t libraryId = 0;
            int32_t r = library.DevAlloc(serial16, &libraryId);
            // The Dev* forwarders pass on only the low 16 bits, so library ids outside 1..0xFFFF
            // are refused.
            if (r == OZM_OK && (libraryId < 1 || libraryId > 0xFFFF)) {
                // An id the forwarders could not pass on unchanged: give the board back.
                if (library.DevFree)
                    library.DevFree(libraryId);
                r = OZM_ERR_GENERIC;
            }
            pending = r;
            if (r == OZM_OK) {
                // For example, library id 5 on generation 2 (OZM-4.1) gives 5 | (3 << 24) =
                // 0x03000005.
                const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(libraryId) |
                                                        (static_cast<uint32_t>(generation + 1) << 24));
                if (!ozm::platform::WriteCaller(deviceId, id)) {
                    // The caller cannot learn the id, so no one could free the board: give it back.
                    if (library.DevFree)
                        library.DevFree(libraryId);
                    return OZM_ERR_MEMORY_ACCESS;
                }
                m_deviceMap[id] = static_cast<uint8_t>(generation);
                return OZM_OK;
            }
            // A board found by serial gives its result at once; an any-board search moves on to
            // the next index.
            if (serialNumber != 0)
                return r;
        }
        // When no library has loaded yet, each is tried until one loads, so missing libraries are
        // told apart from missing boards.
        if (AvailableMask() == 0) {
            bool any = false;
            for (auto& library : m_libraries) {
                loadLibrary(*library);
                if (library->LoadedBit()) {
                    any = true;
                    break;
                }
            }
            if (!any)
                return OZM_ERR_DLL_NOT_LOADED;
        }
    } catch (...) {
        return OZM_ERR_MEMORY_ACCESS;
    }
    // Precedence after a full scan: a missing library, then no board found, then an unsupported
    // version, otherwise no free board.
    if (unavailable > 0)
        return OZM_ERR_DLL_NOT_LOADED;
    if (found == 0)
        return OZM_ERR_NO_FREE_DEVICE;
    if (unsupported > 0)
        return OZM_ERR_VERSION_UNSUPPORTED;
    (void)pending;
    return OZM_ERR_NO_FREE_DEVICE;
}

COzmbDll* COzmx::lookup(int32_t deviceId) {
    std::lock_guard lock(m_lock);
    auto it = m_deviceMap.find(deviceId);
    // Unknown ids, and ids already freed, give no library.
    return it == m_deviceMap.end() ? nullptr : m_libraries[it->second].get();
}

int32_t COzmx::DevFree(int32_t deviceId) {
    COzmbDll* library = lookup(deviceId);
    if (!library)
        return OZM_ERR_INVALID_HANDLE;
    if (!library->DevFree)
        return OZM_ERR_GENERIC;
    const int32_t r = library->DevFree(deviceId & 0xFFFF);
    // The id stays in the map unless the library freed it, so a failed free can be retried.
    if (r == OZM_OK) {
        std::lock_guard lock(m_lock);
        m_deviceMap.erase(deviceId);
    }
    return r;
}

int32_t COzmx::DevControl(int32_t deviceId, int32_t controlType, int32_t* value) {
    COzmbDll* library = lookup(deviceId);
    if (!library)
        return OZM_ERR_INVALID_HANDLE;
    // This and each Dev* forwarder below use the library the id was allocated from and pass the
    // low 16 bits. An unknown id gives OZM_ERR_INVALID_HANDLE and a missing symbol gives
    // OZM_ERR_GENERIC.
    return library->DevControl ? library->DevControl(deviceId & 0xFFFF, controlType, value) : OZM_ERR_GENERIC;
}

int32_t COzmx::DevInquire(int32_t deviceId, int32_t inquireType, void* out) {
    COzmbDll* library = lookup(deviceId);
    if (!library)
        return OZM_ERR_INVALID_HANDLE;
    return library->DevInquire ? library->DevInquire(deviceId & 0xFFFF, inquireType, out) : OZM_ERR_GENERIC;
}

int32_t COzmx::DevLoadRows(int32_t deviceId, const unsigned char* data, int32_t firstRow, int32_t lastRow) {
    COzmbDll* library = lookup(deviceId);
    if (!library)
        return OZM_ERR_INVALID_HANDLE;
    return library->DevLoadRows ? library->DevLoadRows(deviceId & 0xFFFF, data, firstRow, lastRow)
                                : OZM_ERR_GENERIC;
}

int32_t COzmx::DevClear(int32_t deviceId, int32_t firstBlock, int32_t lastBlock) {
    COzmbDll* library = lookup(deviceId);
    if (!library)
        return OZM_ERR_INVALID_HANDLE;
    return library->DevClear ? library->DevClear(deviceId & 0xFFFF, firstBlock, lastBlock) : OZM_ERR_GENERIC;
}

int32_t COzmx::DevReset(int32_t deviceId, int32_t resetMode, int32_t value) {
    COzmbDll* library = lookup(deviceId);
    if (!library)
        return OZM_ERR_INVALID_HANDLE;
    return library->DevReset ? library->DevReset(deviceId & 0xFFFF, resetMode, value) : OZM_ERR_GENERIC;
}

} // namespace ozm::gui
