// The script file reader. Besides not crashing: a file that opens saves to bytes that open again, with every
// picture naming the path it was opened with, and save to the same bytes (save -> open -> save is the
// identity), so nothing a script holds changes over a round trip.
#include "fuzz_support.h"

#include "core/archive.h"
#include "core/bitmap_file.h"
#include "core/commands.h"
#include "core/script_document.h"

#include <new>

using namespace ozm::gui;

namespace {

// Pictures are not decoded here: every picture stays a placeholder.
class NoPictures : public ozm::gui::IImageDecoder {
public:
    bool ReadSize(const std::string&, int32_t&, int32_t&) override { return false; }
    bool Decode(const std::string&, ozm::gui::RgbaImage&) override { return false; }
};

const std::string kScriptPath = "/fuzz/set/script.vas";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NoPictures decoder;
    COzm3BasicDoc doc(nullptr, &decoder);
    try {
        doc.Deserialize(std::span<const uint8_t>(data, size), kScriptPath);
    } catch (const ozm::gui::ArchiveError&) {
        return 0; // refused as the program refuses it
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const std::vector<uint8_t> first = doc.Serialize(kScriptPath);
    COzm3BasicDoc again(nullptr, &decoder);
    again.Deserialize(first, kScriptPath); // what was saved opens again (an exception ends the run)
    OZM_FUZZ_CHECK(again.Pictures().size() == doc.Pictures().size());
    for (size_t i = 0; i < doc.Pictures().size(); ++i)
        OZM_FUZZ_CHECK(again.Pictures()[i]->GetPath() == doc.Pictures()[i]->GetPath());
    OZM_FUZZ_CHECK(again.Serialize(kScriptPath) == first);
    return 0;
}

std::vector<ozm::fuzz::Bytes> ozm::fuzz::Seeds() {
    NoPictures decoder;
    COzm3BasicDoc doc(nullptr, &decoder);
    std::vector<Bytes> seeds{doc.Serialize(kScriptPath)};
    doc.AddPicture("/fuzz/set/p0.png");
    doc.AddPicture("/fuzz/other/p1.bmp");
    doc.ChangeDmdType(3, true, true);
    doc.InsertCommand(std::make_unique<CD3kReset>(4, 0), -1, nullptr);
    doc.InsertCommand(std::make_unique<CD3kLoop>(true, 2), -1, nullptr);
    doc.InsertCommand(std::make_unique<CD3kClear>(3, 5), -1, nullptr);
    doc.InsertCommand(std::make_unique<CD3kLoop>(false, 0), -1, nullptr);
    doc.InsertCommand(std::make_unique<CD3kSleep>(10), -1, nullptr);
    doc.InsertCommand(std::make_unique<CD3kFloat>(), -1, nullptr);
    seeds.push_back(doc.Serialize(kScriptPath));
    return seeds;
}
