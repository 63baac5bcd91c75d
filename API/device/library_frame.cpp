#include "device/library_frame.h"

#include <atomic>
#include <mutex>
#include <new>

#include "ozm/platform/resources.h"

namespace ozm::v42 {

namespace {

// Resource id under which the build embeds the library's version image (a minimal PE image in file layout
// that carries only the version resource), for platforms whose loader offers no version resource itself.
constexpr uint32_t kVersionImageResourceId = 1;

std::mutex g_frameMutex; // serialises Attach and Detach
std::atomic<CDllSettings*> g_pSettings{nullptr};
std::atomic<COzmDevList*> g_pDevList{nullptr};
bool g_bVersionRead = false;
bool g_bHaveVersion = false;
LibraryVersion g_Version;

// Reads the library's version once; the caller holds g_frameMutex. The resources register themselves
// during static initialisation, whose order against the entry point is not fixed, so a read that found
// nothing is tried again on the next request.
void ReadOwnVersion() {
    if (g_bVersionRead)
        return;
    LibraryVersion version;
    g_bHaveVersion = ReadModuleVersion(LibraryFrame::OwnModule(), version.major, version.minor, version.build,
                                       version.revision);
    if (g_bHaveVersion) {
        g_Version = version;
        g_bVersionRead = true;
    }
}

} // namespace

transport::ModuleImage LibraryFrame::OwnModule() {
    transport::ModuleImage module;
    module.versionResource =
        ozm::platform::findResource(kModuleName, ozm::platform::kRtVersion, transport::kVersionResourceId);
    module.image =
        ozm::platform::findResource(kModuleName, ozm::platform::kRtRcData, kVersionImageResourceId);
    module.layout = transport::ImageLayout::File;
    return module;
}

bool LibraryFrame::Attach() {
    std::lock_guard<std::mutex> guard(g_frameMutex);
    if (g_pDevList.load() != nullptr)
        return true;
    CDllSettings* settings = nullptr;
    COzmDevList* list = nullptr;
    try {
        settings = new CDllSettings();
        list = new COzmDevList();
    } catch (const std::bad_alloc&) {
        delete settings;
        return false;
    }
    ReadOwnVersion();
    g_pSettings.store(settings);
    g_pDevList.store(list);
    return true;
}

void LibraryFrame::Detach(bool processExit) {
    std::lock_guard<std::mutex> guard(g_frameMutex);
    COzmDevList* list = g_pDevList.load();
    if (list == nullptr)
        return;
    if (processExit) {
        // Static destruction runs while other threads may still be inside exported functions: free only
        // the devices that nobody uses, and keep the list and the settings so that those threads never
        // reach freed memory. The process is ending; its memory goes with it.
        list->FreeAtProcessExit();
        return;
    }
    list->LockList();
    {
        COzmMutexAutoUnlock listUnlock(list->ListLock());
        list->FreeAll();
    }
    g_pDevList.store(nullptr);
    delete list;
    delete g_pSettings.exchange(nullptr);
}

bool LibraryFrame::IsAttached() {
    return g_pDevList.load() != nullptr;
}

CDllSettings* LibraryFrame::Settings() {
    return g_pSettings.load();
}

COzmDevList* LibraryFrame::DeviceList() {
    return g_pDevList.load();
}

bool LibraryFrame::Version(LibraryVersion& version) {
    std::lock_guard<std::mutex> guard(g_frameMutex);
    ReadOwnVersion();
    if (!g_bHaveVersion)
        return false;
    version = g_Version;
    return true;
}

} // namespace ozm::v42
