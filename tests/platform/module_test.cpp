#include "ozm/platform/module.h"

#include "ozm/platform/device.h"

#include <gtest/gtest.h>

using namespace ozm::platform;

TEST(Modules, LoadsALibraryFromTheProgramFolderAndBindsByName) {
    const auto folder = programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::exists(folder / "platform_tests"));
    EXPECT_EQ(moduleFileOf(reinterpret_cast<const void*>(&programFolder)).filename(), "libozm_platform.so");

    const auto name = libraryFileName("ozm_platform_test_module");
    EXPECT_EQ(name, "libozm_platform_test_module.so");
    ModuleHandle m = loadModuleFromProgramFolder(name);
    ASSERT_NE(m, nullptr);
    auto answer = reinterpret_cast<int (*)()>(moduleSymbol(m, "ozmTestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(moduleFileOf(reinterpret_cast<const void*>(answer)), folder / name);
    EXPECT_EQ(moduleSymbol(m, "noSuchExport"), nullptr);
    freeModule(m);
}

TEST(Modules, MainProgramFileIsTheRealExecutable) {
    static int local = 0;
    EXPECT_EQ(moduleFileOf(&local), programFolder() / "platform_tests");
}

TEST(Modules, RefusesAnythingButABareFileName) {
    const auto name = libraryFileName("ozm_platform_test_module");
    const std::string refused[] = {"",
                                   ".",
                                   "..",
                                   "./" + name,
                                   "../bin/" + name,
                                   programFolder().string() + "/" + name,
                                   "sub\\" + name,
                                   "..libx.so",
                                   name + std::string(1, '\0') + "x"};
    for (const auto& f : refused) {
        setLastError(0);
        EXPECT_EQ(loadModuleFromProgramFolder(f), nullptr) << f;
        EXPECT_EQ(getLastError(), kErrorInvalidParameter) << f;
    }
    // A missing file, or a folder override that lacks the library, fails to load.
    EXPECT_EQ(loadModuleFromProgramFolder("libozm_no_such_module.so"), nullptr);
    EXPECT_EQ(getLastError(), kErrorModNotFound);
    EXPECT_EQ(loadModuleFromProgramFolder(name, "/nonexistent-ozm-folder"), nullptr);
    ModuleHandle m = loadModuleFromProgramFolder(name, programFolder());
    EXPECT_NE(m, nullptr);
    freeModule(m);
}
