/*
 * Tests module loading: finding the program folder, naming libraries for each platform, loading a
 * library only by bare file name from the program folder or a given folder, and resolving symbols
 * by name. loadSystemModule first consults loaders registered with registerSystemModule, matching
 * names in any letter case, then the system folder. A fake module must live only while its handle
 * is held. Refused names set kErrorInvalidParameter, and missing files set kErrorModNotFound.
 */
#include "ozm/platform/module.h"

#include "ozm/platform/clock.h"
#include "ozm/platform/device.h"

#include <gtest/gtest.h>

using namespace ozm::platform;

namespace {

#if defined(_WIN32)
const char* const kProgramFile = "platform_tests.exe";
#else
const char* const kProgramFile = "platform_tests";
#endif

} // namespace

TEST(Modules, LoadsALibraryFromTheProgramFolderAndBindsByName) {
    const auto folder = programFolder();
    ASSERT_FALSE(folder.empty());
    // The folder must be the one that holds this test binary itself.
    EXPECT_TRUE(std::filesystem::exists(folder / kProgramFile));
#if defined(_WIN32)
    // The layer is linked into the program.
    EXPECT_EQ(moduleFileOf(&ozm::platform::clock()).filename(), kProgramFile);
    const auto name = libraryFileName("ozm_platform_test_module");
    EXPECT_EQ(name, "ozm_platform_test_module.dll");
#else
    // Off Windows the layer is a shared library, so a function inside it maps to
    // libozm_platform.so rather than to the program.
    EXPECT_EQ(moduleFileOf(reinterpret_cast<const void*>(&programFolder)).filename(), "libozm_platform.so");
    const auto name = libraryFileName("ozm_platform_test_module");
    EXPECT_EQ(name, "libozm_platform_test_module.so");
#endif
    ModuleHandle m = loadModuleFromProgramFolder(name);
    ASSERT_NE(m, nullptr);
    auto answer = reinterpret_cast<int (*)()>(moduleSymbol(m, "ozmTestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // moduleFileOf on a function address gives the file holding that function, here the library
    // just loaded from the folder.
    EXPECT_EQ(moduleFileOf(reinterpret_cast<const void*>(answer)), folder / name);
    EXPECT_EQ(moduleSymbol(m, "noSuchExport"), nullptr);
    freeModule(m);
}

TEST(Modules, MainProgramFileIsTheRealExecutable) {
    static int local = 0;
    EXPECT_EQ(moduleFileOf(&local), programFolder() / kProgramFile);
}

TEST(Modules, RefusesAnythingButABareFileName) {
    const auto name = libraryFileName("ozm_platform_test_module");
    // Separators, drive prefixes, stream suffixes, dot-only names, a leading ".." and an embedded
    // NUL are all refused. "..libx.so" shows that a leading ".." is refused even without a
    // separator.
    const std::string refused[] = {
        "",
        ".",
        "..",
        "./" + name,
        "../bin/" + name,
        programFolder().string() + "/" + name,
        "sub\\" + name,
        "..libx.so",
#if defined(_WIN32)
        "C:" + name, // relative to the current folder of drive C
        name + ":stream",
#endif
        name + std::string(1, '\0') + "x"
    };
    for (const auto& f : refused) {
        setLastError(0);
        EXPECT_EQ(loadModuleFromProgramFolder(f), nullptr) << f;
        EXPECT_EQ(getLastError(), kErrorInvalidParameter) << f;
    }
    // A missing file, or a folder override that lacks the library, fails to load.
    EXPECT_EQ(loadModuleFromProgramFolder(libraryFileName("ozm_no_such_module")), nullptr);
    EXPECT_EQ(getLastError(), kErrorModNotFound);
    // The second argument replaces the program folder: a folder without the library fails, while
    // the real program folder loads it.
    EXPECT_EQ(loadModuleFromProgramFolder(name, "/nonexistent-ozm-folder"), nullptr);
    ModuleHandle m = loadModuleFromProgramFolder(name, programFolder());
    EXPECT_NE(m, nullptr);
    freeModule(m);
}

namespace {

// A stand-in that serves one export and counts its lifetime.
struct FakeSystemModule : SystemModuleStandIn {
    static int answer() { return 7; }
    static inline int alive = 0;
    FakeSystemModule() { ++alive; }
    ~FakeSystemModule() override { --alive; }
    void* symbol(const char* name) override {
        return std::string_view(name) == "Answer" ? reinterpret_cast<void*>(&answer) : nullptr;
    }
};

} // namespace

TEST(SystemModules, StandInsServeFirstAndMissingLibrariesFailAsModuleNotFound) {
    auto previous =
        registerSystemModule("ozmfake.dll", [](uint32_t&) -> std::shared_ptr<SystemModuleStandIn> {
            return std::make_shared<FakeSystemModule>();
        });
    // Loading creates one FakeSystemModule through the registered loader; alive counts it, and
    // freeModule must bring the count back to 0.
    ModuleHandle m = loadSystemModule("OzmFake.DLL"); // names ignore case
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(FakeSystemModule::alive, 1);
    auto answer = reinterpret_cast<int (*)()>(moduleSymbol(m, "Answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 7);
    setLastError(0);
    EXPECT_EQ(moduleSymbol(m, "Other"), nullptr);
    // A missing export on a fake module reports kErrorProcNotFound, just as a real library would.
    EXPECT_EQ(getLastError(), kErrorProcNotFound);
    freeModule(m);
    EXPECT_EQ(FakeSystemModule::alive, 0);

    // A failing stand-in answers with its own error.
    registerSystemModule("ozmfake.dll", [](uint32_t& error) -> std::shared_ptr<SystemModuleStandIn> {
        error = kErrorAccessDenied;
        return nullptr;
    });
    EXPECT_EQ(loadSystemModule("ozmfake.dll"), nullptr);
    EXPECT_EQ(getLastError(), kErrorAccessDenied);

    // Removing the stand-in leaves the system's own libraries, where this one does not exist.
    registerSystemModule("ozmfake.dll", std::move(previous));
    EXPECT_EQ(loadSystemModule("ozmfake.dll"), nullptr);
    EXPECT_EQ(getLastError(), kErrorModNotFound);

    // Only a bare file name: the system folder is the only place searched.
    for (const char* name : {"", "..", "sub/ozmfake.dll", "sub\\ozmfake.dll", "..ozmfake.dll"}) {
        setLastError(0);
        EXPECT_EQ(loadSystemModule(name), nullptr) << name;
        EXPECT_EQ(getLastError(), kErrorInvalidParameter) << name;
    }
}
