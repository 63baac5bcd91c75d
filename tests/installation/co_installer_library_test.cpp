// The co-installer as the device installer meets it: a shared library loaded at run time whose one export
// reaches the setup library through the system's loading of it.
#include "fake_setup_library.h"

#include <ozm/platform/debug.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace ozm::installation {
namespace {

using ::testing::ElementsAre;
using testing::FakeSetupLibrary;
using ::testing::MatchesRegex;

using CoDeviceInstallFunction = DWORD(TKR_WINAPI*)(DI_FUNCTION, HDEVINFO, SP_DEVINFO_DATA*,
                                                   COINSTALLER_CONTEXT_DATA*);

class CoInstallerLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        m_module = dlopen(OZM_CO_INSTALLER_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << dlerror();
        coDeviceInstall = reinterpret_cast<CoDeviceInstallFunction>(dlsym(m_module, "CoDeviceInstall"));
        ASSERT_NE(coDeviceInstall, nullptr);
        device.cbSize = sizeof(device);
        device.ClassGuid = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
        device.DevInst = 7;
    }
    void TearDown() override {
        if (m_module) {
            dlclose(m_module);
        }
    }

    CoDeviceInstallFunction coDeviceInstall = nullptr;
    SP_DEVINFO_DATA device{};
    HDEVINFO deviceSet = reinterpret_cast<HDEVINFO>(0x5678);
    ozm::platform::DebugCapture capture;

private:
    void* m_module = nullptr;
};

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

TEST_F(CoInstallerLibrary, AnswersOfTheEntryPoint) {
    EXPECT_EQ(coDeviceInstall(DIF_NEWDEVICEWIZARD_FINISHINSTALL, deviceSet, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(coDeviceInstall(DIF_REMOVE, deviceSet, &device, nullptr), NO_ERROR);
    // Without a setup library the step is reported and the installation goes on.
    capture.clear();
    EXPECT_EQ(coDeviceInstall(DIF_NEWDEVICEWIZARD_FINISHINSTALL, deviceSet, &device, nullptr), NO_ERROR);
    EXPECT_THAT(capture.texts().back(), MatchesRegex("Tkr: LoadLibrary setupapi failed: 126 0x0*7e\n"));
}

} // namespace
} // namespace ozm::installation
