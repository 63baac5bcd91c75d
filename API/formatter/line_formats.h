// Row layouts of one bit plane in board memory and the kinds of host data the rearrangement reads.
#pragma once

#include <cstdint>

namespace ozm::formatter {

// DMD line formats: how one row of one bit plane is laid out in board SDRAM.
enum LineFormat : int {
    LINE_FORMAT_1024 = 0,        // 1024 pixels, 128 bytes packed
    LINE_FORMAT_1280_PADDED = 1, // 1280 pixels, 160 bytes packed then 32 zero bytes
    LINE_FORMAT_1280_SPLIT = 2,  // 1280 pixels, ten groups of 32 bytes: even pixels, then odd pixels
    LINE_FORMAT_1920 = 3,        // 1920 pixels, 8 zero bytes, 240 bytes packed, 8 zero bytes
    LINE_FORMAT_2560 = 4,        // 2560 pixels, 320 bytes packed
};

inline constexpr int LINE_FORMAT_COUNT = 5;

// The largest row count a plane may have (the transfer header holds rows - 1 in 14 bits).
inline constexpr int MAX_PLANE_ROWS = 16383;

// Input kinds of the rearrangement filter: which host data a plane is built from.
enum InputKind : int {
    INPUT_8BIT_MSB = 0,
    INPUT_8BIT_LSB = 1,
    INPUT_16BIT_MSB = 2,
    INPUT_16BIT_LSB = 3,
    INPUT_BINARY = 4,
    INPUT_BINARY_FLIPPED = 5,
    INPUT_BOARD_LAYOUT = 6,
};

struct LineFormatGeometry {
    int pixelsPerRow; // width of the host picture
    int bytesPerRow;  // board bytes of one plane row
    int dataOffset;   // first board byte that carries pixels (packed formats)
    int dataBytes;    // packed bytes of one row: pixelsPerRow / 8
};

inline constexpr LineFormatGeometry LINE_FORMAT_GEOMETRY[LINE_FORMAT_COUNT] = {
    {1024, 128, 0, 128}, {1280, 192, 0, 160}, {1280, 320, 0, 160}, {1920, 256, 8, 240}, {2560, 320, 0, 320},
};

// True for a line format of the table and a row count the kernels accept (1..MAX_PLANE_ROWS).
// Callers check this before they call a kernel; the kernels only assert it.
constexpr bool IsValidPlaneGeometry(int lineFormat, int rows) {
    return lineFormat >= 0 && lineFormat < LINE_FORMAT_COUNT && rows >= 1 && rows <= MAX_PLANE_ROWS;
}

constexpr int PlaneBytesPerRow(int lineFormat) {
    return LINE_FORMAT_GEOMETRY[lineFormat].bytesPerRow;
}
constexpr int PlanePixelsPerRow(int lineFormat) {
    return LINE_FORMAT_GEOMETRY[lineFormat].pixelsPerRow;
}
constexpr int PackedBytesPerRow(int lineFormat) {
    return LINE_FORMAT_GEOMETRY[lineFormat].dataBytes;
}

// Bytes of one whole plane in board layout.
constexpr uint64_t PlaneBytes(int lineFormat, int rows) {
    return static_cast<uint64_t>(PlaneBytesPerRow(lineFormat)) * static_cast<uint64_t>(rows);
}

} // namespace ozm::formatter
