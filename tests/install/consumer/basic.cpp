/*
 * Asks OzmbDllGetResultText with 0 and a 128-byte static buffer, returning that buffer.
 */
#include "ozmV42basic.h"

const char* basicResultText() {
    static char text[128];
    int length = sizeof text;
    OzmbDllGetResultText(0, &length, text);
    return text;
}
