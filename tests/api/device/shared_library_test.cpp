// The shared library as an application loads it: it attaches on load, and exports exactly the functions
// that work, by name.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "ozm/platform/module.h"

namespace {

// Splits a comma-separated list into a set, dropping empty entries and collapsing duplicates, so
// "a,,b,a," gives {a, b}.
std::set<std::string> Split(const std::string& list) {
    std::set<std::string> names;
    std::stringstream in(list);
    for (std::string name; std::getline(in, name, ',');)
        if (!name.empty())
            names.insert(name);
    return names;
}

// The .def file and the list of working names both come in as build definitions, so this test
// checks the export list against the built library rather than against a list kept here.
TEST(SharedLibrary, ExportsOnlyTheFunctionsThatWork) {
    // The export list keeps all 30 names with their fixed ordinals.
    std::ifstream def(OZM_TEST_DEF_FILE);
    ASSERT_TRUE(def.good());
    // Only indented lines of the form "OzmName @N" with nothing after the ordinal count; header,
    // blank and comment lines fail the match and are skipped.
    const std::regex line(R"(^\s+(Ozm\w+)\s+@(\d+)\s*$)");
    std::vector<std::string> names;
    for (std::string text; std::getline(def, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line)) {
            names.push_back(m[1]);
            // Each ordinal must equal its 1-based position among the matched lines, so the third
            // match must carry @3 and the ordinals run from 1 to 30 in file order with no gaps.
            EXPECT_EQ(std::stoi(m[2]), static_cast<int>(names.size())) << text;
        }
    }
    ASSERT_EQ(names.size(), 30u);

    ozm::platform::ModuleHandle module =
        ozm::platform::loadModuleFromProgramFolder(ozm::platform::libraryFileName("ozmV42"));
    ASSERT_NE(module, nullptr);
    const std::set<std::string> working = Split(OZM_TEST_EXPORTS);
    // The check runs both ways: a name missing from the working list that still resolves fails,
    // and so does a working name that does not resolve.
    for (const std::string& name : names)
        EXPECT_EQ(ozm::platform::moduleSymbol(module, name.c_str()) != nullptr, working.count(name) == 1)
            << name;
    // The internals stay inside.
    EXPECT_EQ(ozm::platform::moduleSymbol(module, "_ZN3ozm3v4212LibraryFrame6AttachEv"), nullptr);
    ozm::platform::freeModule(module);
}

} // namespace

#if defined(_WIN32)
#include <windows.h>

namespace {

// The DLL's own VERSIONINFO, read with the system's version functions as Explorer and installers read it.
TEST(SharedLibrary, CarriesItsVersionAsTheSystemReadsIt) {
    wchar_t path[MAX_PATH];
    // A null module handle gives the path of the running test executable, and the library is
    // expected in the same folder.
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::wstring file(path, length);
    // The directory part keeps its trailing separator; if there is no separator, npos + 1 wraps to
    // 0 and the DLL name stands alone.
    file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"ozmV42.dll";

    DWORD ignored = 0;
    // A size of zero means the file carries no version resource, so the queries below would have
    // nothing to read.
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    // The root block "\\" returns the fixed-size file info; the size check guards the field reads
    // that follow.
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize));
    ASSERT_GE(infoSize, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    const std::string version = std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
                                std::to_string(LOWORD(info->dwFileVersionLS));
    EXPECT_EQ(version, OZM_TEST_EXPECTED_VERSION);
}

} // namespace
#endif
