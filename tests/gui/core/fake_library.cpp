// A basic library built by the tests: its exports forward to a table of functions the test hands it
// through OzmTestSetTable. Built once with the generation-3 names ("Ozm3b..."), once with the usual names
// lacking DevReset, and once as a decoy that only records that it was loaded.
#include <cstdint>
#include <cstdlib>

#define OZM_JOIN2(a, b) a##b
#define OZM_JOIN(a, b) OZM_JOIN2(a, b)
#define OZM_EXPORT_NAME(n) OZM_JOIN(OZM_PREFIX, n)

extern "C" {

#ifdef OZM_DECOY
__attribute__((constructor)) static void decoyLoaded() {
    setenv("OZM_DECOY_LOADED", "1", 1);
}
int32_t OzmbDllControl(int32_t, int32_t*) {
    return 0;
}
#else
struct OzmFakeTable {
    void* fns[10];
};
static const OzmFakeTable* g_table = nullptr;

__attribute__((visibility("default"))) void OzmTestSetTable(const OzmFakeTable* table) {
    g_table = table;
}

#define OZM_CALL(i, type, ...)                                                                               \
    (g_table && g_table->fns[i] ? reinterpret_cast<type>(g_table->fns[i])(__VA_ARGS__)                       \
                                : static_cast<int32_t>(0x80000000u))

int32_t OZM_EXPORT_NAME(DllControl)(int32_t t, int32_t* v) {
    return OZM_CALL(0, int32_t(*)(int32_t, int32_t*), t, v);
}
int32_t OZM_EXPORT_NAME(DllInquire)(int32_t t, void* o) {
    return OZM_CALL(1, int32_t(*)(int32_t, void*), t, o);
}
int32_t OZM_EXPORT_NAME(DllGetResultText)(int32_t c, int32_t* l, char* b) {
    return OZM_CALL(2, int32_t(*)(int32_t, int32_t*, char*), c, l, b);
}
int32_t OZM_EXPORT_NAME(DevAlloc)(int32_t s, int32_t* id) {
    return OZM_CALL(3, int32_t(*)(int32_t, int32_t*), s, id);
}
int32_t OZM_EXPORT_NAME(DevControl)(int32_t id, int32_t t, int32_t* v) {
    return OZM_CALL(4, int32_t(*)(int32_t, int32_t, int32_t*), id, t, v);
}
int32_t OZM_EXPORT_NAME(DevInquire)(int32_t id, int32_t t, void* o) {
    return OZM_CALL(5, int32_t(*)(int32_t, int32_t, void*), id, t, o);
}
int32_t OZM_EXPORT_NAME(DevFree)(int32_t id) {
    return OZM_CALL(6, int32_t(*)(int32_t), id);
}
int32_t OZM_EXPORT_NAME(DevLoadRows)(int32_t id, const unsigned char* d, int32_t f, int32_t l) {
    return OZM_CALL(7, int32_t(*)(int32_t, const unsigned char*, int32_t, int32_t), id, d, f, l);
}
int32_t OZM_EXPORT_NAME(DevClear)(int32_t id, int32_t f, int32_t l) {
    return OZM_CALL(8, int32_t(*)(int32_t, int32_t, int32_t), id, f, l);
}
#ifndef OZM_OMIT_DEVRESET
int32_t OZM_EXPORT_NAME(DevReset)(int32_t id, int32_t m, int32_t v) {
    return OZM_CALL(9, int32_t(*)(int32_t, int32_t, int32_t), id, m, v);
}
#endif
#endif
}
