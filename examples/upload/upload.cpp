// Upload, project and read back a sequence with the high-speed library, as an application would:
//   1. allocate the first free board (or the one with the given serial number) and ask for its DMD size;
//   2. make the pictures: generated ones, or PNG files given on the command line (8-bit grey or RGB);
//   3. allocate a sequence, set its picture time, upload the pictures with OzmSeqPut;
//   4. project the sequence once with OzmProjStart and wait for the end with OzmProjWait;
//   5. read the pictures back with OzmSeqGet and compare them with what was sent;
//   6. free the sequence and the board.
// Every call's result is printed with its meaning; the program ends with 0 only when everything worked.
//
//   ozm_example_upload [-s serial] [-b bit planes 1-8] [-n pictures] [-t picture time us] [picture.png ...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ozmV42.h"
#ifdef OZM_EXAMPLE_PNG
#include "png_reader.h"
#endif

namespace {

// What each result code of the library means for the caller.
const char* resultText(int32_t result) {
    switch (result) {
    case OZM_OK:
        return "done";
    case OZM_HS_NOT_FOUND:
        return "no board found (is one connected, or is OZM_SIM_BOARDS set?)";
    case OZM_HS_DEVICE_ACTIVE:
        return "the device is busy projecting, uploading or reading back";
    case OZM_HS_INVALID_DEVICE_ID:
        return "the device id is not allocated";
    case OZM_HS_DEVICE_NOT_AVAILABLE:
        return "the board or the device is in use by someone else";
    case OZM_HS_INVALID_PARAMETER:
        return "an argument is out of range";
    case OZM_HS_NOT_POSSIBLE:
        return "the operation could not be carried out";
    case OZM_HS_NO_ROOM:
        return "not enough board memory, or the projection queue is full";
    case OZM_HS_SEQUENCE_IN_USE:
        return "the sequence is queued, being uploaded or being read back";
    case OZM_HS_TRANSFER_ABORTED:
        return "the transfer was stopped by a halt";
    case OZM_HS_INIT_FAILED:
        return "the board was found but could not be brought up";
    case OZM_HS_COMMUNICATION_FAILED:
        return "a USB transfer failed";
    case OZM_HS_DEVICE_REMOVED:
        return "the board is gone (unplugged or powered off)";
    case OZM_HS_OTHER_BOARD:
        return "reconnecting found another board";
    case OZM_HS_UPDATE_REQUIRED:
        return "the pipe driver or the board's USB firmware must be updated";
    case OZM_HS_SEQUENCER_HELD:
        return "the sequencer is held";
    case OZM_HS_INTERNAL_ERROR:
        return "internal error of the library";
    default:
        return "unknown result code";
    }
}

// Prints the step and its result; true when it worked.
bool check(const char* step, int32_t result) {
    std::printf("%-34s %4d  %s\n", step, static_cast<int>(result), resultText(result));
    return result == OZM_OK;
}

struct Options {
    int32_t serial = 0;
    int32_t bitPlanes = 8;
    int32_t pictures = 20;
    int32_t pictureTime = 33334; // microseconds
    std::vector<std::string> files;
};

bool parseNumber(const char* text, int32_t low, int32_t high, int32_t& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        bool ok = true;
        if ((arg == "-s" || arg == "-b" || arg == "-n" || arg == "-t") && i + 1 < argc) {
            const char* value = argv[++i];
            if (arg == "-s")
                ok = parseNumber(value, 0, INT32_MAX, options.serial);
            else if (arg == "-b")
                ok = parseNumber(value, 1, 8, options.bitPlanes);
            else if (arg == "-n")
                ok = parseNumber(value, 1, 100000, options.pictures);
            else
                ok = parseNumber(value, 0, 10000000, options.pictureTime);
        } else if (!arg.empty() && arg[0] != '-') {
            options.files.push_back(arg);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr,
                         "usage: %s [-s serial] [-b bit planes 1-8] [-n pictures] [-t picture time us] "
                         "[picture.png ...]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

// Generated pictures: a diagonal grey ramp with a bright bar that moves from picture to picture, and a
// little pseudo-random noise, so that every picture and every bit plane differs.
void makePicture(int index, int rows, int columns, uint8_t* out) {
    uint32_t noise = 0x9E3779B9u * static_cast<uint32_t>(index + 1);
    const int bar = (index * 37) % columns;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            noise = noise * 1664525u + 1013904223u;
            int value = ((r + c + index * 8) * 255) / (rows + columns) + static_cast<int>(noise >> 29);
            if (c >= bar && c < bar + 16)
                value = 255;
            out[static_cast<size_t>(r) * columns + c] = static_cast<uint8_t>(value > 255 ? 255 : value);
        }
}

#ifdef OZM_EXAMPLE_PNG
// Places the file's picture in the middle of the DMD: cut where it is larger, black where it is smaller.
bool loadPicture(const std::string& path, int rows, int columns, uint8_t* out) {
    GreyPicture picture;
    std::string error;
    if (!readPng(path, columns, rows, picture, error)) {
        std::printf("%s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    std::memset(out, 0, static_cast<size_t>(rows) * columns);
    const int dy = (rows - picture.height) / 2, dx = (columns - picture.width) / 2;
    for (int r = 0; r < rows; ++r) {
        const int sy = r - dy;
        if (sy < 0 || sy >= picture.height)
            continue;
        for (int c = 0; c < columns; ++c) {
            const int sx = c - dx;
            if (sx >= 0 && sx < picture.width)
                out[static_cast<size_t>(r) * columns + c] =
                    picture.pixels[static_cast<size_t>(sy) * picture.width + sx];
        }
    }
    std::printf("%s: %d x %d pixels\n", path.c_str(), picture.width, picture.height);
    return true;
}
#endif

int run(const Options& options) {
    OZM_DEVICE_ID device = 0;
    if (!check("OzmDevAlloc", OzmDevAlloc(options.serial, 0, &device)))
        return 1;
    std::printf("device id %d\n", static_cast<int>(device));

    int exitCode = 1;
    int32_t sequence = 0;
    bool haveSequence = false;
    do {
        int32_t rows = 0, columns = 0;
        if (!check("OzmDevInquire DMD rows", OzmDevInquire(device, OZM_DEV_DMD_ROWS, &rows)) ||
            !check("OzmDevInquire DMD columns", OzmDevInquire(device, OZM_DEV_DMD_COLUMNS, &columns)))
            break;
        std::printf("DMD %d x %d mirrors\n", static_cast<int>(columns), static_cast<int>(rows));

        // Data format 0 (the default): one byte per mirror; with b bit planes the top b bits of every
        // byte are shown and stored, the lower bits are dropped.
        const int32_t count =
            options.files.empty() ? options.pictures : static_cast<int32_t>(options.files.size());
        const size_t pictureBytes = static_cast<size_t>(rows) * static_cast<size_t>(columns);
        std::vector<uint8_t> pictures(pictureBytes * count);
        bool loaded = true;
        for (int32_t i = 0; i < count && loaded; ++i) {
            uint8_t* out = pictures.data() + pictureBytes * i;
            if (options.files.empty()) {
                makePicture(i, rows, columns, out);
            } else {
#ifdef OZM_EXAMPLE_PNG
                loaded = loadPicture(options.files[i], rows, columns, out);
#else
                std::printf("%s: this build reads no PNG files (built without zlib)\n",
                            options.files[i].c_str());
                loaded = false;
#endif
            }
        }
        if (!loaded)
            break;
        std::printf("%d pictures, %d bit planes\n", static_cast<int>(count),
                    static_cast<int>(options.bitPlanes));

        if (!check("OzmSeqAlloc", OzmSeqAlloc(device, options.bitPlanes, count, &sequence)))
            break;
        haveSequence = true;
        // Illuminate time 0: as long as the picture time allows; no output delay, pulse or input delay.
        if (!check("OzmSeqTiming", OzmSeqTiming(device, sequence, 0, options.pictureTime, 0, 0, 0)))
            break;
        if (!check("OzmSeqPut", OzmSeqPut(device, sequence, 0, count, pictures.data())))
            break;
        if (!check("OzmProjStart", OzmProjStart(device, sequence)))
            break;
        std::printf("projecting %d pictures of %d us each ...\n", static_cast<int>(count),
                    static_cast<int>(options.pictureTime));
        if (!check("OzmProjWait", OzmProjWait(device)))
            break;

        std::vector<uint8_t> readBack(pictures.size(), 0xA5);
        if (!check("OzmSeqGet", OzmSeqGet(device, sequence, 0, count, readBack.data())))
            break;
        const uint8_t mask = static_cast<uint8_t>(0xFF00u >> options.bitPlanes);
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < pictures.size(); ++i)
            if (readBack[i] != (pictures[i] & mask)) {
                if (wrong++ == 0)
                    first = i;
            }
        if (wrong != 0) {
            std::printf("read-back differs in %zu of %zu bytes; first at picture %zu, row %zu, column %zu "
                        "(sent 0x%02X, read 0x%02X)\n",
                        wrong, pictures.size(), first / pictureBytes, (first % pictureBytes) / columns,
                        first % columns, pictures[first] & mask, readBack[first]);
            break;
        }
        std::printf("read-back identical: %zu bytes (top %d bits of every pixel)\n", pictures.size(),
                    static_cast<int>(options.bitPlanes));
        exitCode = 0;
    } while (false);

    if (haveSequence && !check("OzmSeqFree", OzmSeqFree(device, sequence))) {
        // A sequence still queued is freed once the projection has stopped.
        check("OzmProjHalt", OzmProjHalt(device));
        if (!check("OzmSeqFree", OzmSeqFree(device, sequence)))
            exitCode = 1;
    }
    if (!check("OzmDevFree", OzmDevFree(device))) {
        check("OzmDevHalt", OzmDevHalt(device));
        if (!check("OzmDevFree", OzmDevFree(device)))
            exitCode = 1;
    }
    std::printf("%s\n",
                exitCode == 0 ? "upload, projection and read-back worked" : "stopped on the failure above");
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;
    return run(options);
}
