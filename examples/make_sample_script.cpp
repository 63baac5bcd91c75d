// Writes the sample script of OzmBasic and its two pictures into a folder: a 1080p script that loads a
// picture of stripes, then, twice in a loop, clears three blocks, loads a checkerboard into the upper half
// and resets pairs and single blocks, with a short sleep at the end.
#include "core/bitmap_file.h"
#include "core/commands.h"
#include "core/script_document.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

using namespace ozm::gui;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv); // image writing needs no window, only QtGui
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const std::string stripes = (folder / "stripes.png").string();
    const std::string checker = (folder / "checker.bmp").string();
    QImage a(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            a.setPixel(x, y, (x / 120) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    QImage b(960, 540, QImage::Format_RGB32);
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            b.setPixel(x, y, ((x / 60) + (y / 60)) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    if (!a.save(QString::fromStdString(stripes)) || !b.save(QString::fromStdString(checker))) {
        std::fprintf(stderr, "cannot write the pictures\n");
        return 1;
    }
    COzm3BasicDoc doc;
    doc.SetDmdType(3);
    const int32_t p0 = doc.AddPicture(stripes);
    const int32_t p1 = doc.AddPicture(checker);
    if (p0 < 0 || p1 < 0)
        return 1;
    const CDmdType* type = doc.GetDmdType();
    int32_t i = 0;
    auto add = [&](std::unique_ptr<CD3kCommand> c) { doc.InsertCommand(std::move(c), i++, nullptr); };
    add(std::make_unique<CD3kReset>(4, 0));
    add(std::make_unique<CD3kLoad>(0, 1079, p0, doc.Pictures()[size_t(p0)]->GetDisplayName(), type));
    add(std::make_unique<CD3kReset>(4, 0));
    add(std::make_unique<CD3kLoop>(true, 2));
    add(std::make_unique<CD3kClear>(3, 5));
    add(std::make_unique<CD3kReset>(1, 1));
    add(std::make_unique<CD3kLoad>(0, 539, p1, doc.Pictures()[size_t(p1)]->GetDisplayName(), type));
    add(std::make_unique<CD3kReset>(0, 0));
    add(std::make_unique<CD3kLoop>(false, 0));
    add(std::make_unique<CD3kSleep>(10));
    const std::string script = (folder / "sample.vas").string();
    if (!doc.OnSaveDocument(script))
        return 1;
    std::printf("%s\n", script.c_str());
    return 0;
}
