/*
 * Holds one picture file of a script through a small state machine: SetPath or Deserialize set the
 * path-set state, and Load moves it to loaded or, on a failure after the path check, to invalid
 * with a placeholder. A loaded picture's pixels stay reserved in the PictureBudget until release
 * hands them back and drops the cached preview and raster. GetPreview and GetRows each cache a
 * ConvertToRaster result keyed by size and threshold.
 */
#include "bitmap_file.h"

#include "archive.h"
#include "paths.h"

#include <cstring>
#include <filesystem>
#include <new>

namespace ozm::gui {

namespace fs = std::filesystem;

CBitmapFile::CBitmapFile(IImageDecoder* decoder, std::shared_ptr<PictureBudget> budget)
    : m_decoder(decoder ? *decoder : DefaultImageDecoder()), m_pBudget(std::move(budget)) {}

void CBitmapFile::release() {
    // Gives back exactly what Load reserved, and 0 when no budget was given, so a second call
    // releases nothing more.
    if (m_pBudget)
        m_pBudget->Release(m_nReservedPixels);
    m_nReservedPixels = 0;
    m_picture.reset();
    m_preview.reset();
    m_pRaster.reset();
    m_nRasterW = m_nRasterH = 0;
}

bool CBitmapFile::SetPath(const std::string& path) {
    m_strPath = path;
    m_nState = kPathSet;
    return Load();
}

bool CBitmapFile::Load() {
    // Only the path-set state attempts a load: a loaded picture returns true at once, and an
    // invalid or unset one returns false without retrying.
    if (m_nState == kLoaded)
        return true;
    if (m_nState != kPathSet)
        return false;
    release();
    m_bHasShortName = m_bHasDisplayName = false;
    m_strShortName.clear();
    m_strDisplayName.clear();
    const int32_t units = Utf16Length(m_strPath);
    if (units < 0 || units > kMaxPathUnits)
        return false; // stays in state 1, nothing held

    // Only a regular file of bounded size is opened: a FIFO would block the program, a device file
    // never ends. The size in the picture's header must be allowed, and fit the document's budget,
    // before the pixels are decoded; the decoded picture must have that size.
    RgbaImage image;
    bool ok = false;
    if (IsNativeAbsolute(m_strPath)) {
        std::error_code ec;
        const fs::file_status status = fs::status(m_strPath, ec);
        if (!ec && fs::is_regular_file(status)) {
            const uintmax_t size = fs::file_size(m_strPath, ec);
            int32_t width = 0, height = 0;
            if (!ec && size <= kMaxPictureFileBytes && m_decoder.ReadSize(m_strPath, width, height) &&
                PictureSizeAllowed(width, height)) {
                // Widened to 64 bits before multiplying; a decoded RGBA picture must then hold
                // exactly four bytes for each of these pixels.
                const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
                if (!m_pBudget || m_pBudget->Reserve(pixels)) {
                    m_nReservedPixels = m_pBudget ? pixels : 0;
                    try {
                        ok = m_decoder.Decode(m_strPath, image) && image.width == width &&
                             image.height == height && image.pixels.size() == pixels * 4;
                    } catch (const std::bad_alloc&) {
                        ok = false;
                    }
                    // A failed or mismatched decode hands the reservation back at once; the state
                    // still becomes invalid below.
                    if (!ok)
                        release();
                }
            }
        }
    }
    if (ok) {
        m_picture = std::move(image);
        m_nState = kLoaded;
        return true;
    }
    // The placeholder: a black 4 x 3 picture.
    RgbaImage placeholder;
    placeholder.width = 4;
    placeholder.height = 3;
    placeholder.pixels.assign(4 * 3 * 4, 0);
    // Byte 3 of each four-byte pixel is set to 255, so every pixel is fully opaque.
    for (size_t i = 3; i < placeholder.pixels.size(); i += 4)
        placeholder.pixels[i] = 255;
    m_picture = std::move(placeholder);
    // The placeholder is held, but Load keeps returning false, so ConvertToRaster, GetPreview and
    // GetRows treat the picture as not loading.
    m_nState = kInvalid;
    return false;
}

void CBitmapFile::SetShortName(const std::string& name, int32_t duplicate) {
    m_strShortName = name;
    m_nDuplicate = duplicate;
    m_bHasShortName = true;
}

bool CBitmapFile::GetShortName(std::string* name, int32_t* duplicate) const {
    if (duplicate)
        *duplicate = m_nDuplicate;
    if (!m_bHasShortName)
        return false;
    if (name)
        *name = m_strShortName;
    return true;
}

void CBitmapFile::SetDisplayName(const std::string& name) {
    m_strDisplayName = name;
    m_bHasDisplayName = true;
}

std::string CBitmapFile::MakeDisplayName(const std::string& shortName, int32_t duplicate, bool loaded) {
    // The number shown is duplicate + 1: ("pic", 0, true) gives "pic", ("pic", 2, true) gives "pic
    // (3)", and ("pic", 1, false) gives "pic (invalid, 2)".
    const std::string n = std::to_string(duplicate + 1);
    if (loaded)
        return duplicate == 0 ? shortName : shortName + " (" + n + ")";
    return duplicate == 0 ? shortName + " (invalid)" : shortName + " (invalid, " + n + ")";
}

std::optional<RasterImage> CBitmapFile::ConvertToRaster(int32_t& width, int32_t& height, uint8_t threshold) {
    if (!Load() || width <= 0 || height <= 0 || !m_picture)
        return std::nullopt;
    RasterImage raster;
    try {
        raster = ozm::gui::ConvertToRaster(*m_picture, width, height, threshold);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (raster.width <= 0 || raster.height <= 0)
        return std::nullopt;
    width = raster.width;
    height = raster.height;
    return raster;
}

const RasterImage* CBitmapFile::GetPreview(PreviewRect& rect) {
    if (!Load())
        return nullptr;
    const int32_t w = rect.right - rect.left;
    const int32_t h = rect.bottom - rect.top;
    // The preview is rebuilt when the threshold or the requested width or height differs from what
    // it was made for; the requested values, not the drawn ones, form the key.
    if (m_preview &&
        (m_byPreviewThreshold != m_byThreshold || w != m_nPreviewRequestW || h != m_nPreviewRequestH))
        m_preview.reset();
    if (!m_preview) {
        m_nPreviewRequestW = w;
        m_nPreviewRequestH = h;
        m_byPreviewThreshold = m_byThreshold;
        int32_t pw = w;
        int32_t ph = h;
        m_preview = ConvertToRaster(pw, ph, m_byThreshold);
        if (!m_preview)
            return nullptr;
    }
    rect.right = rect.left + m_preview->width;
    rect.bottom = rect.top + m_preview->height;
    return &*m_preview;
}

std::shared_ptr<const std::vector<uint8_t>> CBitmapFile::GetRows(int32_t width, int32_t height) {
    // A cached raster is reused only for the same width, height and threshold; anything else drops
    // it before a new one is built.
    if (m_pRaster && width == m_nRasterW && height == m_nRasterH && m_byRasterThreshold == m_byThreshold)
        return m_pRaster;
    m_pRaster.reset();
    m_nRasterW = m_nRasterH = 0;
    if (width <= 0 || height <= 0)
        return nullptr;
    try {
        m_pRaster = std::make_shared<std::vector<uint8_t>>(
            static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The key is stored before Load, so for a picture that does not load the all-zero raster is
    // cached and returned on later calls of that size without a new attempt.
    m_nRasterW = width;
    m_nRasterH = height;
    m_byRasterThreshold = m_byThreshold;
    if (!Load())
        return m_pRaster;
    int32_t w = width;
    int32_t h = height;
    std::optional<RasterImage> converted = ConvertToRaster(w, h, m_byThreshold);
    if (!converted)
        return m_pRaster;
    ++m_nConversions;
    // Rows and columns are cut to the smaller of the two sizes; the raster's row stride is width,
    // so a narrower picture leaves zero bytes at the right of each row.
    for (int32_t y = 0; y < converted->height && y < height; ++y)
        std::memcpy(m_pRaster->data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                    converted->bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(converted->width),
                    static_cast<size_t>(converted->width < width ? converted->width : width));
    return m_pRaster;
}

const uint8_t* CBitmapFile::GetRowPointer(int32_t row) const {
    if (!m_pRaster || row < 0 || row >= m_nRasterH)
        return nullptr;
    return m_pRaster->data() + static_cast<size_t>(row) * static_cast<size_t>(m_nRasterW);
}

void CBitmapFile::Serialize(ArchiveWriter& ar, const std::string& scriptPath) const {
    const std::optional<std::string> relative = RelativeRecord(scriptPath, m_strPath);
    // The relative form writes an int32 byte length and raw bytes rather than the string encoding;
    // the absolute form uses writeString.
    if (relative) {
        ar.writeI32(1);
        ar.writeI32(static_cast<int32_t>(relative->size()));
        ar.writeBytes(relative->data(), relative->size());
    } else {
        ar.writeI32(0);
        ar.writeString(m_strPath);
    }
}

void CBitmapFile::Deserialize(ArchiveReader& ar, const std::string& scriptPath) {
    const int32_t relative = ar.readI32();
    std::string path;
    if (relative != 0) {
        const int32_t n = ar.readI32();
        // The length counts bytes, the path limit UTF-16 units: a record of kMaxPathUnits units may take up
        // to kMaxPathBytes bytes. JoinRecord refuses a record of more units.
        if (n < 0 || n > kMaxPathBytes)
            throw ArchiveError(ArchiveCause::BadIndex, "bad relative path length");
        const std::string record = ar.readBytes(static_cast<uint64_t>(n));
        std::optional<std::string> joined = JoinRecord(scriptPath, record);
        if (!joined)
            throw ArchiveError(ArchiveCause::BadIndex, "relative path too long");
        path = std::move(*joined);
    } else {
        path = ar.readString();
    }
    // Nothing is loaded here: the state returns to path-set and the old picture, caches and names
    // are dropped, so the next Load reads the new path.
    m_strPath = std::move(path);
    m_nState = kPathSet;
    release();
    m_bHasShortName = m_bHasDisplayName = false;
    m_strShortName.clear();
    m_strDisplayName.clear();
}

} // namespace ozm::gui
