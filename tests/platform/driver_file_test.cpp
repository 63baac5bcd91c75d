/*
 * Tests how the platform layer finds the pipe driver's file and reads its version resource.
 * mapServiceImagePath is checked as a plain string mapping. withFileSystemRedirectionOff is
 * checked against FakeRedirection, which registers a loader for the redirection library and
 * records the order of the disable, action and revert calls. Off Windows, findPipeDriverFile and
 * readFileVersionResource must fail without touching their output. On Windows the tests create a
 * real driver file, service and device interface, and expect the search to lead back to that file.
 */
#include <ozm/platform/device.h>
#include <ozm/platform/driver_file.h>
#include <ozm/platform/module.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include "../support/pipe_driver_registration.h"
#include "pe_image_builder.h"
#endif

namespace pf = ozm::platform;

namespace {

TEST(ServiceImagePath, SystemRootPrefixIsTheWindowsFolder) {
    struct Case {
        const wchar_t* imagePath;
        const wchar_t* file;
    };
    const Case cases[] = {
        {L"\\SystemRoot\\System32\\drivers\\pipe.sys", L"C:\\windows\\System32\\drivers\\pipe.sys"},
        {L"\\systemroot\\x.sys", L"C:\\windows\\x.sys"},
        {L"\\SystemRoot\\", L"C:\\windows\\"},
        {L"\\SystemRoot", L"\\SystemRoot"}, // the prefix is 12 characters, its backslash included
        {L"System32\\drivers\\pipe.sys", L"System32\\drivers\\pipe.sys"},
        {L"C:\\drivers\\pipe.sys", L"C:\\drivers\\pipe.sys"},
        {L"\\??\\C:\\pipe.sys", L"\\??\\C:\\pipe.sys"},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pf::mapServiceImagePath(c.imagePath, L"C:\\windows"), c.file);
}

// A stand-in for the system library of the redirection switches, recording the calls in order.
class FakeRedirection {
public:
    enum class Exports { Both, DisableOnly, RevertOnly };

    // s_current is set before registering because disable and revert are plain functions handed
    // out by pointer, and they reach the fake only through that static. The previous loader is
    // kept so the destructor can put it back.
    explicit FakeRedirection(Exports exports = Exports::Both, bool loadFails = false) {
        s_current = this;
        m_previous = pf::registerSystemModule(
            pf::kRedirectionLibrary,
            [this, exports, loadFails](uint32_t& error) -> std::shared_ptr<pf::SystemModuleStandIn> {
                // A failing load reports kErrorModNotFound through the error out-parameter and
                // returns no module.
                if (loadFails) {
                    error = pf::kErrorModNotFound;
                    return nullptr;
                }
                return std::make_shared<Module>(exports);
            });
    }
    ~FakeRedirection() {
        pf::registerSystemModule(pf::kRedirectionLibrary, m_previous);
        s_current = nullptr;
    }

    bool disableFails = false;
    std::vector<std::string> calls;

    // Records the call first. It returns 0 without touching *old when disableFails is set;
    // otherwise it stores the address of s_token in *old, so revert can tell whether it got back
    // the value disable produced.
    static int OZM_SYSTEM_CALL disable(void** old) {
        s_current->calls.push_back("disable");
        if (s_current->disableFails)
            return 0;
        *old = &s_token;
        return 1;
    }
    static int OZM_SYSTEM_CALL revert(void* old) {
        // "revert(old)" shows that the token from disable was passed back unchanged; any other
        // pointer is logged as "revert(?)".
        s_current->calls.push_back(old == &s_token ? "revert(old)" : "revert(?)");
        return 1;
    }

private:
    class Module : public pf::SystemModuleStandIn {
    public:
        explicit Module(Exports exports) : m_exports(exports) {}
        // m_exports decides which of the two names resolves: DisableOnly hides revert, RevertOnly
        // hides disable, and any other name gets nullptr.
        void* symbol(const char* name) override {
            if (std::strcmp(name, pf::kDisableRedirectionName) == 0 && m_exports != Exports::RevertOnly)
                return reinterpret_cast<void*>(&disable);
            if (std::strcmp(name, pf::kRevertRedirectionName) == 0 && m_exports != Exports::DisableOnly)
                return reinterpret_cast<void*>(&revert);
            return nullptr;
        }

    private:
        Exports m_exports;
    };

    // One fake at a time: each loop iteration below destroys its fake, clearing s_current, before
    // the next one is built. Only the address of s_token serves as the token, never its value.
    static inline FakeRedirection* s_current = nullptr;
    static inline int s_token = 0;
    pf::SystemModuleLoader m_previous;
};

TEST(FileSystemRedirection, SwitchedOffAroundTheActionOnlyWithBothFunctions) {
    using E = FakeRedirection::Exports;
    struct Case {
        const char* name;
        E exports;
        bool loadFails;
        bool disableFails;
        std::vector<std::string> calls;
    };
    // Disable and revert are only attempted when both functions resolve, and revert follows only a
    // successful disable. The action runs exactly once in every row, even when a function is
    // missing or the library fails to load.
    const Case cases[] = {
        {"both functions", E::Both, false, false, {"disable", "load", "revert(old)"}},
        {"disable fails", E::Both, false, true, {"disable", "load"}},
        {"no revert function", E::DisableOnly, false, false, {"load"}},
        {"no disable function", E::RevertOnly, false, false, {"load"}},
        {"no system library", E::Both, true, false, {"load"}},
    };
    for (const Case& c : cases) {
        FakeRedirection fake(c.exports, c.loadFails);
        fake.disableFails = c.disableFails;
        // The action writes "load" into the same vector, so its position relative to disable and
        // revert is checked.
        pf::withFileSystemRedirectionOff([&] { fake.calls.push_back("load"); });
        EXPECT_EQ(fake.calls, c.calls) << c.name;
    }
}

#ifndef _WIN32
TEST(PipeDriverFile, NotFoundWithoutTheSystemsDatabases) {
    std::wstring file = L"unchanged";
    pf::setLastError(0);
    // With no search options the lookup fails with kErrorFileNotFound and leaves the output string
    // as it was; reading a version resource fails as well.
    EXPECT_FALSE(pf::findPipeDriverFile({}, file));
    EXPECT_EQ(pf::getLastError(), pf::kErrorFileNotFound);
    EXPECT_EQ(file, L"unchanged");
    std::vector<uint8_t> resource;
    EXPECT_FALSE(pf::readFileVersionResource(L"/bin/sh", resource));
}
#else
// Builds an in-memory PE image whose resource data is the version block for a.b.c.d, so the
// resource read back can be compared with the same block.
std::vector<uint8_t> versionedImage(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    ozm::tools::PeImageOptions options;
    options.resourceData = ozm::tools::BuildVersionBlock(a, b, c, d);
    return ozm::tools::BuildPeImage(options).bytes;
}

// The system's own device-interface list and service manager (under Wine: its setup library and services).
TEST(PipeDriverFile, FoundThroughInterfaceAndService) {
    ozm::testing::DriverFile file(L"ozm_pipe_test.sys", versionedImage(1, 2, 3, 4));
    for (bool systemRoot : {true, false}) {
        for (bool narrow : {false, true}) {
            const std::wstring imagePath = systemRoot ? file.systemRootPath() : file.path();
            ozm::testing::DriverService service(L"OzmPipeTest", imagePath);
            ASSERT_TRUE(service.ok()) << ::GetLastError();
            ozm::testing::DriverInterface iface(L"OzmPipeTest");
            ASSERT_TRUE(iface.ok()) << ::GetLastError();
            pf::DriverFileSearch search;
            search.narrowSetupApi = narrow;
            std::wstring found;
            ASSERT_TRUE(pf::findPipeDriverFile(search, found)) << pf::getLastError();
            EXPECT_TRUE(_wcsicmp(found.c_str(), file.path().c_str()) == 0) << systemRoot << narrow;
            std::vector<uint8_t> resource;
            ASSERT_TRUE(pf::readFileVersionResource(found, resource));
            EXPECT_EQ(resource, ozm::tools::BuildVersionBlock(1, 2, 3, 4));
        }
    }
}

// Each block creates only one of the two things the search needs and destroys it at the end of its
// scope, so the search fails for lack of the other.
TEST(PipeDriverFile, EachMissingStepFails) {
    std::wstring found;
    {
        ozm::testing::DriverService service(L"OzmPipeTest", L"C:\\nowhere\\ozm.sys");
        ASSERT_TRUE(service.ok());
        EXPECT_FALSE(pf::findPipeDriverFile({}, found)); // no interface
    }
    {
        ozm::testing::DriverInterface iface(L"OzmPipeTestMissing");
        ASSERT_TRUE(iface.ok());
        EXPECT_FALSE(pf::findPipeDriverFile({}, found)); // no such service
    }
    std::vector<uint8_t> resource;
    // A path with no file behind it gives no version resource.
    EXPECT_FALSE(pf::readFileVersionResource(L"C:\\nowhere\\ozm.sys", resource));
}
#endif

} // namespace
