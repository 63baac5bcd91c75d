// The picture decoder over GDI+ (Windows). Every format GDI+ reads is read, chosen by GDI+ from the file's
// content whatever its name. Orientation tags are not applied, a picture of several frames gives its first,
// and the picture's size is checked from its header before the pixels are decoded. Only regular disk files
// of bounded size are opened, and they are read into memory first so that the decoder never holds the file.
#include "core/raster.h"

#include <windows.h>
// GDI+ after windows.h; its headers need min and max.
#include <objidl.h>
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
} // namespace Gdiplus
#include <gdiplus.h>

#include <mutex>

namespace ozm::gui {

namespace {

std::wstring widePath(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                        n);
    return out;
}

// The whole file when it is a regular disk file of allowed size.
bool readRegularFile(const std::string& path, std::vector<uint8_t>& bytes) {
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return false;
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const uint64_t size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        if (size <= kMaxPictureFileBytes) {
            bytes.resize(static_cast<size_t>(size));
            size_t done = 0;
            ok = true;
            while (done < bytes.size()) {
                DWORD got = 0;
                const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
                if (!ReadFile(file, bytes.data() + done, want, &got, nullptr) || got == 0) {
                    ok = false;
                    break;
                }
                done += got;
            }
        }
    }
    CloseHandle(file);
    return ok;
}

// GDI+ is started once for the process and stays up until it ends.
bool gdiplusStarted() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        started = Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    });
    return started;
}

class GdiplusImageDecoder : public IImageDecoder {
public:
    // GDI+ reads the header when it makes the bitmap; the pixels are decoded only when they are locked.
    bool ReadSize(const std::string& path, int32_t& width, int32_t& height) override {
        return withBitmap(path, [&](Gdiplus::GpBitmap* bitmap) {
            UINT w = 0, h = 0;
            if (Gdiplus::DllExports::GdipGetImageWidth(bitmap, &w) != Gdiplus::Ok ||
                Gdiplus::DllExports::GdipGetImageHeight(bitmap, &h) != Gdiplus::Ok || w == 0 || h == 0 ||
                w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
                return false;
            width = static_cast<int32_t>(w);
            height = static_cast<int32_t>(h);
            return true;
        });
    }

    bool Decode(const std::string& path, RgbaImage& out) override {
        return withBitmap(path, [&](Gdiplus::GpBitmap* bitmap) { return readPixels(bitmap, out); });
    }

private:
    // Opens the file as a bitmap and hands it to use.
    template <typename Use> static bool withBitmap(const std::string& path, Use use) {
        std::vector<uint8_t> bytes;
        if (!readRegularFile(path, bytes) || !gdiplusStarted())
            return false;
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        if (!memory)
            return false;
        if (void* p = GlobalLock(memory)) {
            std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(p));
            GlobalUnlock(memory);
        }
        IStream* stream = nullptr;
        if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
            GlobalFree(memory);
            return false;
        }
        bytes.clear();
        bytes.shrink_to_fit();
        Gdiplus::GpBitmap* bitmap = nullptr;
        bool ok = Gdiplus::DllExports::GdipCreateBitmapFromStream(stream, &bitmap) == Gdiplus::Ok && bitmap;
        if (ok)
            ok = use(bitmap);
        if (bitmap)
            Gdiplus::DllExports::GdipDisposeImage(bitmap);
        stream->Release();
        return ok;
    }

    static bool readPixels(Gdiplus::GpBitmap* bitmap, RgbaImage& out) {
        using namespace Gdiplus;
        UINT width = 0, height = 0;
        if (DllExports::GdipGetImageWidth(bitmap, &width) != Ok ||
            DllExports::GdipGetImageHeight(bitmap, &height) != Ok || width == 0 || height == 0 ||
            !PictureSizeAllowed(width, height))
            return false;
        Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
        BitmapData data{};
        if (DllExports::GdipBitmapLockBits(bitmap, &rect, ImageLockModeRead, PixelFormat32bppARGB, &data) !=
            Ok)
            return false;
        out.width = static_cast<int32_t>(width);
        out.height = static_cast<int32_t>(height);
        out.pixels.assign(size_t(width) * size_t(height) * 4, 0);
        uint8_t* dst = out.pixels.data();
        for (UINT y = 0; y < height; ++y) {
            const uint8_t* line = static_cast<const uint8_t*>(data.Scan0) + ptrdiff_t(y) * data.Stride;
            for (UINT x = 0; x < width; ++x, line += 4) {
                *dst++ = line[2]; // stored B, G, R, A
                *dst++ = line[1];
                *dst++ = line[0];
                *dst++ = line[3];
            }
        }
        DllExports::GdipBitmapUnlockBits(bitmap, &data);
        return true;
    }
};

} // namespace

IImageDecoder& DefaultImageDecoder() {
    static GdiplusImageDecoder decoder;
    return decoder;
}

} // namespace ozm::gui
