// The ten exported functions: a thin shim over the library's one instance. Loading the shared library
// makes and attaches it; unloading (or the end of the process) detaches it.
// The internals first: the public header's result-code macros would rewrite their constants.
#include "library.h"

#include "ozmV42basic.h"

#include <ozm/platform/device.h>

namespace {

struct Instance {
    ozm::basic::Library library;
    Instance() {
        ozm::platform::provideSimulatedBoards(this);
        library.Attach();
    }
    // A destructor cannot tell an unload from the end of the process, and other threads may still run:
    // detach the way an unload does, whose list-lock wait is bounded.
    ~Instance() { library.Detach(false); }
};

Instance g_instance;

ozm::basic::Library& lib() {
    return g_instance.library;
}

} // namespace

extern "C" {

OZMB_EXPORT int OZMB_CALL OzmbDllControl(int ControlType, int* Value) {
    return lib().DllControl(ControlType, Value);
}

OZMB_EXPORT int OZMB_CALL OzmbDllInquire(int InquireType, void* Out) {
    return lib().DllInquire(InquireType, Out);
}

OZMB_EXPORT int OZMB_CALL OzmbDllGetResultText(int Code, int* Length, char* Buffer) {
    return lib().DllGetResultText(Code, Length, Buffer);
}

OZMB_EXPORT int OZMB_CALL OzmbDevAlloc(int SerialNumber, int* DeviceId) {
    return lib().DevAlloc(SerialNumber, DeviceId);
}

OZMB_EXPORT int OZMB_CALL OzmbDevFree(int DeviceId) {
    return lib().DevFree(DeviceId);
}

OZMB_EXPORT int OZMB_CALL OzmbDevControl(int DeviceId, int ControlType, int* Value) {
    return lib().DevControl(DeviceId, ControlType, Value);
}

OZMB_EXPORT int OZMB_CALL OzmbDevInquire(int DeviceId, int InquireType, void* Out) {
    return lib().DevInquire(DeviceId, InquireType, Out);
}

OZMB_EXPORT int OZMB_CALL OzmbDevLoadRows(int DeviceId, const unsigned char* Data, int FirstRow,
                                          int LastRow) {
    return lib().DevLoadRows(DeviceId, Data, FirstRow, LastRow);
}

OZMB_EXPORT int OZMB_CALL OzmbDevClear(int DeviceId, int FirstBlock, int LastBlock) {
    return lib().DevClear(DeviceId, FirstBlock, LastBlock);
}

OZMB_EXPORT int OZMB_CALL OzmbDevReset(int DeviceId, int ResetMode, int Value) {
    return lib().DevReset(DeviceId, ResetMode, Value);
}

} // extern "C"
