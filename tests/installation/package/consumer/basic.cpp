/*
 * Builds both headers in the other order and fetches the basic library's result text.
 */
#include "ozmV42basic.h"
#include "ozmV42.h"

static_assert(OZM_DMD_XGA_07_A == 4 && OZM_DMD_WUXGA_A == 7 && OZM_DMD_WXGA_S450 == 12);

const char* basicResultText() {
    static char text[128];
    int length = sizeof text;
    OzmbDllGetResultText(0, &length, text);
    return text;
}
