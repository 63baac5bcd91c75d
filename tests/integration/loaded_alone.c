/* Loads one library as a program does that links nothing else (dlopen; on Windows LoadLibrary, from the
 * program's folder, where the build puts the library): "highspeed" allocates the default board, uploads three
 * pictures and reads them back bit-exact; "basic" allocates the default board and loads every row. */
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ozmV42.h"
#include "ozmV42basic.h"

/* Handle of the one loaded library, set in main before any export is looked up; on Windows it is
   cast back to HMODULE. */
static void* g_library;

/* Looks an export up by name; a missing export ends the process with status 1, so callers can call
   the returned pointer without a null check. */
static void* symbol(const char* name) {
#if defined(_WIN32)
    void* f = (void*)GetProcAddress((HMODULE)g_library, name);
#else
    void* f = dlsym(g_library, name);
#endif
    if (!f) {
        fprintf(stderr, "%s: not exported\n", name);
        exit(1);
    }
    return f;
}

/* Returns 1 when result is 0 and 0 otherwise, printing the step name and code on failure, so calls
   chain with && and the chain stops at the first failing step. */
static int check(const char* what, int32_t result) {
    if (result != 0)
        fprintf(stderr, "%s: %d\n", what, (int)result);
    return result == 0;
}

/* Fills the buffer from a linear congruential generator with the fixed seed 12345, taking bits 16
   to 23 of each state, so every run sends the same bytes; a failed allocation ends the process. */
static uint8_t* pictures(size_t bytes) {
    uint8_t* p = malloc(bytes);
    uint32_t x = 12345;
    if (!p)
        exit(1);
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        p[i] = (uint8_t)(x >> 16);
    }
    return p;
}

static int highspeed(void) {
    int32_t(OZM_CALL * devAlloc)(int32_t, int32_t, OZM_DEVICE_ID*) = symbol("OzmDevAlloc");
    int32_t(OZM_CALL * devInquire)(OZM_DEVICE_ID, int32_t, int32_t*) = symbol("OzmDevInquire");
    int32_t(OZM_CALL * devFree)(OZM_DEVICE_ID) = symbol("OzmDevFree");
    int32_t(OZM_CALL * seqAlloc)(OZM_DEVICE_ID, int32_t, int32_t, int32_t*) = symbol("OzmSeqAlloc");
    int32_t(OZM_CALL * seqPut)(OZM_DEVICE_ID, int32_t, int32_t, int32_t, const void*) = symbol("OzmSeqPut");
    int32_t(OZM_CALL * seqGet)(OZM_DEVICE_ID, int32_t, int32_t, int32_t, void*) = symbol("OzmSeqGet");
    int32_t(OZM_CALL * seqFree)(OZM_DEVICE_ID, int32_t) = symbol("OzmSeqFree");
    OZM_DEVICE_ID device = 0;
    int32_t rows = 0, columns = 0, sequence = 0;
    if (!check("OzmDevAlloc", devAlloc(0, 0, &device)) ||
        !check("rows", devInquire(device, OZM_DEV_DMD_ROWS, &rows)) ||
        !check("columns", devInquire(device, OZM_DEV_DMD_COLUMNS, &columns)))
        return 1;
    /* Three pictures of rows x columns bytes each, one byte per pixel, to match the sequence of 8
       planes and 3 pictures allocated below. */
    const size_t bytes = (size_t)rows * (size_t)columns * 3;
    uint8_t* sent = pictures(bytes);
    uint8_t* back = calloc(bytes, 1);
    /* A failed calloc leaves back null and skips the upload; the && chain stops at the first
       failing call, and the comparison runs only if all three succeeded. */
    int ok = back && check("OzmSeqAlloc", seqAlloc(device, 8, 3, &sequence)) &&
             check("OzmSeqPut", seqPut(device, sequence, 0, 3, sent)) &&
             check("OzmSeqGet", seqGet(device, sequence, 0, 3, back));
    if (ok && memcmp(sent, back, bytes) != 0) {
        fprintf(stderr, "read-back differs\n");
        ok = 0;
    }
    /* check comes first so each free is called even after an earlier failure, and a failing free
       still turns success into failure. */
    ok = check("OzmSeqFree", seqFree(device, sequence)) && ok;
    ok = check("OzmDevFree", devFree(device)) && ok;
    free(sent);
    free(back);
    return ok ? 0 : 1;
}

static int basic(void) {
    int(OZMB_CALL * devAlloc)(int, int*) = symbol("OzmbDevAlloc");
    int(OZMB_CALL * devInquire)(int, int, void*) = symbol("OzmbDevInquire");
    int(OZMB_CALL * devLoadRows)(int, const unsigned char*, int, int) = symbol("OzmbDevLoadRows");
    int(OZMB_CALL * devFree)(int) = symbol("OzmbDevFree");
    int device = 0, type = 0;
    if (!check("OzmbDevAlloc", devAlloc(0, &device)) ||
        !check("OzmbDevInquire", devInquire(device, OZM_DEVINQ_DMD_TYPE, &type)))
        return 1;
    /* The picture below is sized for 1920 x 1080, so any other DMD type stops the run here. */
    if (type != OZM_DMD_1080P_A) {
        fprintf(stderr, "default board: DMD type %d\n", type);
        return 1;
    }
    uint8_t* picture = pictures((size_t)1920 * 1080);
    /* Rows 0 to 1079 inclusive cover all 1080 rows of the picture. */
    int ok = check("OzmbDevLoadRows", devLoadRows(device, picture, 0, 1079));
    ok = check("OzmbDevFree", devFree(device)) && ok;
    free(picture);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    /* Without an argument, or with any argument but "highspeed", the basic library is loaded. */
    const int high = argc > 1 && strcmp(argv[1], "highspeed") == 0;
#if defined(_WIN32)
    char path[MAX_PATH + 32];
    /* The module path is cut back to its last backslash, keeping the folder with its separator;
       the 32 bytes beyond MAX_PATH leave room for either library name and its terminator. */
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    while (length > 0 && path[length - 1] != '\\')
        --length;
    strcpy(path + length, high ? "ozmV42.dll" : "ozmV42basic.dll");
    g_library = LoadLibraryA(path);
    if (!g_library) {
        fprintf(stderr, "LoadLibrary %s: error %lu\n", path, (unsigned long)GetLastError());
        return 1;
    }
#else
    /* Named locks of this run in a folder of its own, apart from tests that run beside it. */
    char runtime[] = "/tmp/ozm-loaded-alone-XXXXXX";
    /* mkdtemp fills in the XXXXXX; if it fails, XDG_RUNTIME_DIR stays as the environment gave it. */
    if (mkdtemp(runtime))
        setenv("XDG_RUNTIME_DIR", runtime, 1);
    /* RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than
       at the first call; RTLD_LOCAL keeps the library's symbols out of the global namespace. */
    g_library = dlopen(high ? OZM_HIGHSPEED_LIBRARY : OZM_BASIC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!g_library) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
#endif
    /* The exit status is 0 only if the chosen library passed every step. */
    const int result = high ? highspeed() : basic();
    printf("%s: %s\n", high ? "ozmV42" : "ozmV42basic", result == 0 ? "ok" : "failed");
    return result;
}
