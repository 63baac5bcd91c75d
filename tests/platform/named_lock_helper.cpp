// Helper program of the named-lock tests on Windows:
//   ozm_named_lock_helper try <name>    exit 0 when it got the lock, 1 when held elsewhere, 2 otherwise
//   ozm_named_lock_helper hold <name>   takes the lock, sets event "<name>-ready", waits for "<name>-go",
//                                       then ends without releasing the lock (exit 0, or 1/2 as above)
#include "ozm/platform/device.h"
#include "ozm/platform/named_lock.h"

#include <string>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3)
        return 3;
    const std::wstring mode = argv[1], name = argv[2];
    uint32_t error = 0;
    auto lock = ozm::platform::tryAcquireNamedLock(name, error);
    const int code = lock ? 0 : error == ozm::platform::kErrorAlreadyExists ? 1 : 2;
    if (mode == L"hold") {
        HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, (name + L"-ready").c_str());
        HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, (name + L"-go").c_str());
        if (ready)
            ::SetEvent(ready);
        if (go)
            ::WaitForSingleObject(go, 60000);
        ::ExitProcess(static_cast<UINT>(code)); // the lock object is never released by the program itself
    }
    return code;
}
