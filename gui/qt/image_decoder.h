// The limit QtGui's image readers run under wherever the program reads a picture: the decoder behind the
// core's decoder port (image_decoder.cpp) and the import dialog's preview.
#pragma once
#include "core/raster.h"

#include <QImage>
#include <QImageReader>

namespace ozm::gui {

// The memory one reader may allocate for a picture, in MiB: the most pixels PictureSizeAllowed lets
// through at the bytes a pixel the reader builds: 8 for a PNG (16 bits a channel), 4 or less for the other
// formats. A larger canvas is refused before it is allocated, whatever the file's header said.
inline constexpr int PictureReaderLimitMiB(uint64_t bytesPerPixel) {
    return static_cast<int>((kMaxPicturePixels * bytesPerPixel + (1u << 20) - 1) >> 20);
}

// Reads `reader`'s picture under the allocation limit of its format. The limit is one setting for the
// whole process, so reads take turns.
QImage ReadPictureWithinLimit(QImageReader& reader);

} // namespace ozm::gui
