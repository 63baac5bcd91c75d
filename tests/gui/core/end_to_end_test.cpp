// The whole script path with the real basic library: a script is built, saved, reopened byte-identically and
// run through the multiplexer and libozmV42basic.so (loaded by name from a program folder) against a
// simulated 1080p board, whose mirror plane must equal what a small reference model computes.
#include "core/bitmap_file.h"
#include "core/script_document.h"
#include "core/script_runner.h"
#include "mux_fixture.h"
#include "recorders.h"
#include "reference_dmd.h"
#include "test_support.h"

#include <ozm/platform/module.h>
#include <ozm/platform/registry.h>
#include <ozm/sim/basic_design.h>

#include <algorithm>
#include <filesystem>

using namespace gui_test;
namespace sim = ozm::sim;

namespace {

class EndToEndTest : public MuxFixture {
protected:
    ozm::platform::ScopedRegistryFile registry;
    TempDir dir;
    TempDir programFolder;
    std::shared_ptr<SinkRecorder> sink = std::make_shared<SinkRecorder>();
    NotifierRecorder notifier;
    ViewRecorder view;

    void SetUp() override {
        MuxFixture::SetUp();
        // The program folder holds the real library (built beside this test) and the test-built
        // generation-3 library.
        linkRealBasicLibrary(programFolder.path());
        namespace fs = std::filesystem;
        fs::create_symlink(fs::path(OZM_TEST_LIBS_DIR) / "libozm3basic.so",
                           programFolder.path() / "libozm3basic.so");
    }

    std::string writePicture(const char* name, int w, int h, bool leftHalfWhite) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(writeTestPicture(path, w, h, leftHalfWhite));
        return path;
    }
};

} // namespace

TEST_F(EndToEndTest, ScriptRunsThroughTheRealBasicLibraryOntoTheSimulatedMirrors) {
    // Index 0 stays empty; index 1 is a generation-3 board the 4.2-only selection passes over.
    plug(1, 0x300, 7);
    auto board = plug(2, 0x402, 0x1234, sim::dmd::k1080p);
    auto model = sim::attachBasicDesign(*board);

    // 1. Build the script in the core.
    COzm3BasicDoc doc(&notifier);
    ASSERT_TRUE(doc.SetDmdType(3));
    const std::string p0 = writePicture("p0.png", 1920, 1080, true);
    const std::string p1 = writePicture("p1.bmp", 960, 540, false);
    ASSERT_EQ(doc.AddPicture(p0), 0);
    ASSERT_EQ(doc.AddPicture(p1), 1);
    const CDmdType* type = doc.GetDmdType();
    std::vector<std::unique_ptr<CD3kCommand>> commands;
    commands.push_back(std::make_unique<CD3kReset>(4, 0));
    commands.push_back(std::make_unique<CD3kLoad>(0, 1079, 0, "p0", type));
    commands.push_back(std::make_unique<CD3kReset>(4, 0));
    commands.push_back(std::make_unique<CD3kLoop>(true, 2));
    commands.push_back(std::make_unique<CD3kClear>(3, 5));
    commands.push_back(std::make_unique<CD3kReset>(1, 1));
    commands.push_back(std::make_unique<CD3kLoad>(0, 539, 1, "p1", type));
    commands.push_back(std::make_unique<CD3kReset>(0, 0));
    commands.push_back(std::make_unique<CD3kLoop>(false, 0));
    commands.push_back(std::make_unique<CD3kSleep>(10));
    commands.push_back(std::make_unique<CD3kFloat>());
    for (auto& c : commands)
        ASSERT_TRUE(doc.InsertCommand(std::move(c), -1, nullptr));

    // 2. Save beside the pictures, reopen, save again: the same bytes, with relative picture records.
    const std::string path = dir.file("e2e.vas");
    ASSERT_TRUE(doc.OnSaveDocument(path));
    const std::vector<uint8_t> saved = readFile(path);
    for (const char* record : {".\\p0.png", ".\\p1.bmp"})
        EXPECT_NE(std::search(saved.begin(), saved.end(), record, record + 8), saved.end()) << record;
    COzm3BasicDoc script(&notifier);
    ASSERT_TRUE(script.OnOpenDocument(path));
    ASSERT_EQ(script.CommandCount(), 11);
    const std::string again = dir.file("again.vas");
    ASSERT_TRUE(script.OnSaveDocument(again));
    EXPECT_EQ(readFile(again), saved);
    script.AddView(&view);

    // 3. Attach through the multiplexer and the real library, with only the 4.2 generation selected.
    auto mux = std::make_shared<COzmx>(std::make_shared<CPlatformLibraryLoader>(programFolder.path()));
    int32_t mask = 0x40;
    ASSERT_EQ(mux->DllControl(OZMX_GENERATIONS, &mask), OZM_OK);
    auto runner = std::make_unique<CScriptRunner>(mux, sink, &notifier);
    ASSERT_EQ(runner->Attach(0, Gen3DmdFormat{1}), OZM_OK);
    EXPECT_EQ(static_cast<uint32_t>(runner->GetDeviceId()) >> 24, 4u);
    EXPECT_EQ(runner->GetDmdType(), 3);
    EXPECT_EQ(mux->Library(0).LoadedBit(), 0u); // ozm3basic never loaded
    EXPECT_EQ(mux->ActiveMask(), 0x40u);
    model->clearEvents();

    // 4. A single step, then a breakpoint on the Float: the loop has run twice by then.
    ASSERT_NE(script.ToggleBreakpoint(10), nullptr);
    ASSERT_EQ(runner->Start(script, RUN_CMD_STEP, &view), 1);
    ASSERT_TRUE(sink->waitFor(1, RUN_STATE_PAUSED));
    runner->SetCommandWord(RUN_CMD_RUN, false);
    ASSERT_TRUE(runner->Continue());
    ASSERT_TRUE(sink->waitFor(10, RUN_STATE_PAUSED));

    const ReferenceDmd ref = ReferenceDmd::afterSampleScript();
    EXPECT_TRUE(model->mirrorPlane() == ref.mirror) << "mirror plane differs from the reference";
    EXPECT_TRUE(model->memoryPlane() == ref.memory) << "memory plane differs from the reference";

    // The decoded command words: clears and reset codes in script order, every row once per Load.
    std::vector<uint32_t> clears, resets;
    size_t rows = 0;
    for (const sim::BasicEvent& e : model->events()) {
        if (e.kind == sim::BasicEvent::Kind::Clear)
            clears.push_back(e.address);
        else if (e.kind == sim::BasicEvent::Kind::Reset)
            resets.push_back(e.address);
        else if (e.kind == sim::BasicEvent::Kind::Row)
            ++rows;
    }
    EXPECT_EQ(clears, (std::vector<uint32_t>{3, 4, 5, 3, 4, 5}));
    EXPECT_EQ(resets, (std::vector<uint32_t>{0x38, 0x38, 0x31, 0x20, 0x31, 0x20}));
    EXPECT_EQ(rows, 1080u + 2 * 540u);

    // 5. Continue to the end: completed, one final idle post, loop counters back to -1.
    ASSERT_TRUE(runner->Continue());
    ASSERT_TRUE(sink->waitFor(-1, RUN_STATE_IDLE));
    EXPECT_TRUE(runner->Stop());
    EXPECT_EQ(runner->RunResult(), RUN_END_COMPLETED);
    size_t idle = 0;
    for (const auto& p : sink->posts())
        idle += p.state == RUN_STATE_IDLE;
    EXPECT_EQ(idle, 1u);
    // Both passes counted and signalled; the frame's end handling puts the counter back to idle.
    EXPECT_EQ(CommandAs<CD3kLoop>(script.Command(3))->Counter(), 2);
    EXPECT_TRUE(runner->TestLoopProgress());
    script.ResetRunCounters();
    EXPECT_EQ(CommandAs<CD3kLoop>(script.Command(3))->Counter(), -1);
    EXPECT_EQ(model->mirrorPlane(), ref.mirror); // Sleep and Float leave the mirrors alone
    EXPECT_TRUE(model->faults().empty());

    // 6. Detach: the board is closed and free; a second attach succeeds.
    EXPECT_FALSE(runner->Detach()); // true only when the free failed and is still owed
    EXPECT_FALSE(runner->IsAttached());
    EXPECT_EQ(board->openFiles(), 0u);
    ASSERT_EQ(runner->Attach(0x1234, Gen3DmdFormat{1}), OZM_OK);
    EXPECT_FALSE(runner->Detach());
    EXPECT_EQ(board->openFiles(), 0u);
}
