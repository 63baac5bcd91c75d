// One picture file of a script: loading through the image decoder, the DMD raster and the preview (both
// cached), the short and display names, and its record in the script file.
#pragma once
#include "raster.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ozm::gui {

class ArchiveWriter;
class ArchiveReader;

struct PreviewRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

class CBitmapFile {
public:
    enum State : int32_t { kNone = 0, kPathSet = 1, kInvalid = 2, kLoaded = 3 };
    static constexpr uint8_t kDefaultThreshold = 127;

    // The decoded picture counts against `budget` (the document's) while it is held.
    explicit CBitmapFile(ozm::gui::IImageDecoder* decoder = nullptr,
                         std::shared_ptr<ozm::gui::PictureBudget> budget = nullptr);
    virtual ~CBitmapFile() { release(); }
    CBitmapFile(const CBitmapFile&) = delete;
    CBitmapFile& operator=(const CBitmapFile&) = delete;

    bool SetPath(const std::string& path);
    // True only when loaded. A picture that failed (invalid) is not tried again.
    bool Load();
    State GetState() const { return m_nState; }
    // The path; empty in state 0.
    const std::string& GetPath() const { return m_strPath; }

    void SetShortName(const std::string& name, int32_t duplicate);
    bool GetShortName(std::string* name, int32_t* duplicate) const;
    void SetDisplayName(const std::string& name);
    bool HasDisplayName() const { return m_bHasDisplayName; }
    const std::string& GetDisplayName() const { return m_strDisplayName; }
    // The display name: the short name, "(n)" for duplicates, "(invalid)" forms when not loaded.
    static std::string MakeDisplayName(const std::string& shortName, int32_t duplicate, bool loaded);

    // The picture scaled to fit W x H and thresholded; the size becomes the drawn size. None when the
    // picture does not load or a size is not positive.
    std::optional<ozm::gui::RasterImage> ConvertToRaster(int32_t& width, int32_t& height, uint8_t threshold);
    // The cached preview for a rectangle; the rectangle's right and bottom become those of the preview.
    const ozm::gui::RasterImage* GetPreview(PreviewRect& rect);
    // The DMD raster of W x H bytes, the picture at its top-left, the rest 0; rebuilt only when the size
    // changes. All zero when the picture does not load; none when it cannot be allocated.
    std::shared_ptr<const std::vector<uint8_t>> GetRows(int32_t width, int32_t height);
    const uint8_t* GetRowPointer(int32_t row) const;
    // How often a raster was converted (the cache's effect).
    uint32_t RasterConversions() const { return m_nConversions; }

    // The picture record: relative to the script file when a relative path can be formed.
    void Serialize(ozm::gui::ArchiveWriter& ar, const std::string& scriptPath) const;
    void Deserialize(ozm::gui::ArchiveReader& ar, const std::string& scriptPath);

private:
    void release();

    ozm::gui::IImageDecoder& m_decoder;
    std::shared_ptr<ozm::gui::PictureBudget> m_pBudget;
    uint64_t m_nReservedPixels = 0;
    State m_nState = kNone;
    std::string m_strPath;
    bool m_bHasShortName = false;
    std::string m_strShortName;
    int32_t m_nDuplicate = 0;
    bool m_bHasDisplayName = false;
    std::string m_strDisplayName;
    uint8_t m_byThreshold = kDefaultThreshold;
    std::optional<ozm::gui::RgbaImage> m_picture;
    std::optional<ozm::gui::RasterImage> m_preview;
    int32_t m_nPreviewRequestW = 0;
    int32_t m_nPreviewRequestH = 0;
    uint8_t m_byPreviewThreshold = 0;
    std::shared_ptr<std::vector<uint8_t>> m_pRaster;
    int32_t m_nRasterW = 0;
    int32_t m_nRasterH = 0;
    uint8_t m_byRasterThreshold = 0;
    uint32_t m_nConversions = 0;
};

} // namespace ozm::gui
