// Loads a picture into the DMD row by row through the basic API, then clears a few reset blocks and
// issues mirror resets, as an application of the basic library would. Uses the first free board.
//   ozm_example_basic_rows [serial number]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ozmV42basic.h"

namespace {

void report(const char* step, int result) {
    char text[128];
    int length = sizeof text;
    OzmbDllGetResultText(result, &length, text);
    std::printf("%-28s %s\n", step, text);
}

} // namespace

int main(int argc, char** argv) {
    const int serial = argc > 1 ? std::atoi(argv[1]) : 0;
    int id = 0;
    int result = OzmbDevAlloc(serial, &id);
    report("allocate", result);
    if (result != OZM_OK)
        return 1;

    int type = 0, blocks = 0;
    OzmbDevInquire(id, OZM_DEVINQ_DMD_TYPE, &type);
    const bool xga = type >= OZM_DMD_XGA_07_A && type <= OZM_DMD_XGA_055_X;
    const int columns = xga ? 1024 : 1920;
    const int rows = xga ? 768 : (type == OZM_DMD_WUXGA_A ? 1200 : 1080);
    blocks = xga ? 16 : 15;
    std::printf("DMD type %d: %d x %d mirrors, %d reset blocks\n", type, columns, rows, blocks);

    // A checkerboard of 64-mirror squares: one byte per mirror, bit 7 turns it on.
    std::vector<unsigned char> picture(static_cast<size_t>(columns) * rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            picture[static_cast<size_t>(r) * columns + c] = ((r / 64 + c / 64) % 2) ? 255 : 0;

    // Row by row in bands of 16 rows, then one global reset shows the whole picture.
    for (int first = 0; first < rows && result == OZM_OK; first += 16)
        result = OzmbDevLoadRows(id, picture.data(), first, first + 15 < rows ? first + 15 : rows - 1);
    report("load rows", result);
    report("global reset", OzmbDevReset(id, OZM_RESET_GLOBAL, 0));

    // Darken blocks 2 and 3: clear their memory, then reset the pair that holds them.
    report("clear blocks 2-3", OzmbDevClear(id, 2, 3));
    report("reset pair 1", OzmbDevReset(id, OZM_RESET_PAIR, 1));
    // Block 0 alone.
    report("clear block 0", OzmbDevClear(id, 0, 0));
    report("reset block 0", OzmbDevReset(id, OZM_RESET_SINGLE, 0));

    report("free", OzmbDevFree(id));
    return 0;
}
