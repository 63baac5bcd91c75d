// The co-installer as the device installer meets it: a shared library loaded at run time whose one export
// reaches the setup library through the system's loading of it.
#include "fake_setup_library.h"

#include <ozm/platform/debug.h>
#include <ozm/platform/module.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
// After windows.h: the setup library's own declarations.
#include <devpropdef.h>
#include <setupapi.h>

#include <mutex>
#include <string>
#include <vector>
#endif

namespace ozm::installation {
namespace {

#if defined(_WIN32)
// On Windows the library has a platform layer of its own, whose debug texts go to the system's debugger
// output: they are read as a debugger reads them, from the exception that the system's output function raises
// first (a handler that takes it ends the call there).
class DebuggerOutput {
public:
    DebuggerOutput() {
        std::lock_guard lock(s_mutex);
        s_current = this;
        m_handler = ::AddVectoredExceptionHandler(1, &DebuggerOutput::take);
    }
    ~DebuggerOutput() {
        ::RemoveVectoredExceptionHandler(m_handler);
        std::lock_guard lock(s_mutex);
        s_current = nullptr;
    }
    DebuggerOutput(const DebuggerOutput&) = delete;
    DebuggerOutput& operator=(const DebuggerOutput&) = delete;

    std::vector<std::string> texts() const {
        std::lock_guard lock(s_mutex);
        return m_texts;
    }
    void clear() {
        std::lock_guard lock(s_mutex);
        m_texts.clear();
    }

private:
    static constexpr DWORD kPrint = 0x40010006;     // narrow text: length with the zero, text
    static constexpr DWORD kPrintWide = 0x4001000A; // wide text: length with the zero, text, then narrow

    static LONG CALLBACK take(EXCEPTION_POINTERS* e) {
        const EXCEPTION_RECORD& r = *e->ExceptionRecord;
        if ((r.ExceptionCode != kPrint && r.ExceptionCode != kPrintWide) || r.NumberParameters < 2)
            return EXCEPTION_CONTINUE_SEARCH;
        std::string text;
        if (r.ExceptionCode == kPrint)
            text = reinterpret_cast<const char*>(r.ExceptionInformation[1]);
        else
            text = ozm::platform::narrowFromWide(reinterpret_cast<const wchar_t*>(r.ExceptionInformation[1]));
        std::lock_guard lock(s_mutex);
        if (s_current)
            s_current->m_texts.push_back(std::move(text));
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    static inline std::mutex s_mutex;
    static inline DebuggerOutput* s_current = nullptr;
    void* m_handler = nullptr;
    std::vector<std::string> m_texts;
};
using LibraryDebugOutput = DebuggerOutput;
#else
// On POSIX the library shares this program's platform library, and so its debug sink.
using LibraryDebugOutput = ozm::platform::DebugCapture;
#endif

using ::testing::ElementsAre;
using testing::FakeSetupLibrary;
using ::testing::MatchesRegex;

using CoDeviceInstallFunction = DWORD(TKR_WINAPI*)(DI_FUNCTION, HDEVINFO, SP_DEVINFO_DATA*,
                                                   COINSTALLER_CONTEXT_DATA*);

class CoInstallerLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // The library lies beside the test program, as every binary of the build does.
        const std::filesystem::path library(OZM_CO_INSTALLER_PATH);
        m_module = ozm::platform::loadModuleFromProgramFolder(library.filename().string());
        ASSERT_NE(m_module, nullptr) << "error " << ozm::platform::getLastError();
        coDeviceInstall = reinterpret_cast<CoDeviceInstallFunction>(
            ozm::platform::moduleSymbol(m_module, "CoDeviceInstall"));
        ASSERT_NE(coDeviceInstall, nullptr);
        device.cbSize = sizeof(device);
        device.ClassGuid = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
        device.DevInst = 7;
    }
    void TearDown() override { ozm::platform::freeModule(m_module); }

    CoDeviceInstallFunction coDeviceInstall = nullptr;
    SP_DEVINFO_DATA device{};
    HDEVINFO deviceSet = reinterpret_cast<HDEVINFO>(0x5678);
    LibraryDebugOutput capture;

private:
    void* m_module = nullptr;
};

#if !defined(_WIN32)
// The setup library's stand-in serves the library where it shares this program's platform library.
TEST_F(CoInstallerLibrary, FinishInstallClearsTheSafeRemovalRequirement) {
    FakeSetupLibrary fake;
    fake.store[device.DevInst] = {DEVPROP_TYPE_BOOLEAN, {0xFF}};
    EXPECT_EQ(coDeviceInstall(DIF_NEWDEVICEWIZARD_FINISHINSTALL, deviceSet, &device, nullptr), NO_ERROR);
    EXPECT_EQ(fake.store[device.DevInst], (FakeSetupLibrary::Stored{DEVPROP_TYPE_BOOLEAN, {0x00}}));
    EXPECT_EQ(fake.loads, 1);
    EXPECT_EQ(fake.frees, 1);
    EXPECT_THAT(capture.texts(),
                ElementsAre("Tkr: Enter: IF = 0x0000001e\n", "Tkr: DIF_NEWDEVICEWIZARD_FINISHINSTALL\n",
                            "Tkr: GUID: 36fc9e60-c465-11cf-8056444553540000\n", "Tkr: Get SRRO: True (-1)\n",
                            "Tkr: Set SRRO: ok\n"));
}

#endif

TEST_F(CoInstallerLibrary, AnswersOfTheEntryPoint) {
    EXPECT_EQ(coDeviceInstall(DIF_NEWDEVICEWIZARD_FINISHINSTALL, deviceSet, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(coDeviceInstall(DIF_REMOVE, deviceSet, &device, nullptr), NO_ERROR);
#if !defined(_WIN32)
    // Without a setup library the step is reported and the installation goes on.
    testing::MissingSetupLibrary missing;
    capture.clear();
    EXPECT_EQ(coDeviceInstall(DIF_NEWDEVICEWIZARD_FINISHINSTALL, deviceSet, &device, nullptr), NO_ERROR);
    EXPECT_THAT(capture.texts().back(), MatchesRegex("Tkr: LoadLibrary setupapi failed: 126 0x0*7e\n"));
#endif
}

#if defined(_WIN32)
// The system's own setup library (Wine's has the device-property functions): a device made in a fresh
// device-information set gets its safe-removal requirement set to FALSE, and the installation goes on.
TEST_F(CoInstallerLibrary, SystemSetupLibrarySetsThePropertyOfARealDevice) {
    static_assert(sizeof(SP_DEVINFO_DATA) == sizeof(::SP_DEVINFO_DATA), "the device record's layout");
    GUID usbClass{};
    std::memcpy(&usbClass, &device.ClassGuid, sizeof(usbClass));
    HDEVINFO set = ::SetupDiCreateDeviceInfoList(&usbClass, nullptr);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    ::SP_DEVINFO_DATA real{};
    real.cbSize = sizeof(real);
    ASSERT_TRUE(
        ::SetupDiCreateDeviceInfoW(set, L"OZMTEST", &usbClass, nullptr, nullptr, DICD_GENERATE_ID, &real))
        << ::GetLastError();
    SP_DEVINFO_DATA data{};
    std::memcpy(&data, &real, sizeof(data));

    EXPECT_EQ(coDeviceInstall(DIF_NEWDEVICEWIZARD_FINISHINSTALL, set, &data, nullptr), NO_ERROR);
    const auto texts = capture.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_THAT(texts, ::testing::Contains(MatchesRegex("Tkr: Get SRRO: .*\n")));
    const bool setOk = texts.back() == "Tkr: Set SRRO: ok\n";
    EXPECT_TRUE(setOk || texts.back().rfind("Tkr: Set SRRO: Error ", 0) == 0) << texts.back();
    if (setOk) {
        ::DEVPROPTYPE type = 0;
        BYTE value = 0xAA;
        ASSERT_TRUE(::SetupDiGetDevicePropertyW(
            set, &real, reinterpret_cast<const ::DEVPROPKEY*>(&DEVPKEY_Device_SafeRemovalRequiredOverride),
            &type, &value, sizeof(value), nullptr, 0));
        EXPECT_EQ(type, DEVPROP_TYPE_BOOLEAN);
        EXPECT_EQ(value, DEVPROP_FALSE);
    }
    ::SetupDiDestroyDeviceInfoList(set);
}
#endif

} // namespace
} // namespace ozm::installation
