// Allocates and frees the first simulated board through the installed library; with the basic library
// installed too, asks it for a result text.
#include <cstdio>

#include "ozmV42.h"
#ifdef HAVE_OZMV42BASIC
#include "ozmV42basic.h" // both headers in one file, in this order here and the other order in basic.cpp

const char* basicResultText();
static_assert(OZM_DMD_XGA_07_A == 4 && OZM_DMD_UNRECOGNIZED == 255 && OZM_DMD_WXGA_S450 == 12);
#endif

int main() {
    OZM_DEVICE_ID device = 0;
    const int32_t alloc = OzmDevAlloc(0, 0, &device);
    std::printf("OzmDevAlloc: %d (device %d)\n", static_cast<int>(alloc), static_cast<int>(device));
    if (alloc != OZM_OK)
        return 1;
    const int32_t release = OzmDevFree(device);
    std::printf("OzmDevFree: %d\n", static_cast<int>(release));
#ifdef HAVE_OZMV42BASIC
    std::printf("basic library: %s\n", basicResultText());
#endif
    return release == OZM_OK ? 0 : 1;
}
