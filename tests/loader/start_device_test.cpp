// Start-device logic: which firmware reaches which chip, what is written to the registry and the event log.
#include "loader_fixture.h"

#include "tkr_messages.h"

namespace tkrtest {
namespace {

class StartDeviceTest : public LoaderFixture {
protected:
    // The sample firmware as Intel HEX. The options can damage a chosen record.
    std::string sampleFirmwareHex(const fw::HexOptions& o = {}) {
        return fw::toHex(fw::sampleFirmwareSegments(), o);
    }
    std::string sampleLoaderHex() { return fw::toHex(fw::sampleLoaderSegments()); }
    // The revision of the most recently started image, or 0 if none has started.
    uint8_t startedRevision() const { return dev->started().empty() ? 0 : dev->started().back().revision; }
};

TEST_F(StartDeviceTest, Fx2WithoutSettingsLoadsItsBuiltInImageAndRecordsIt) {
    EXPECT_EQ(plugAndStart(2, 0x0401), STATUS_SUCCESS);
    // A single hold, then the data writes, then a single run.
    EXPECT_EQ(trace(), "H A0 R");
    EXPECT_TRUE(dev->firmwareStarted());
    EXPECT_EQ(startedRevision(), fw::standardRevision(1024));
    EXPECT_FALSE(dev->cpuHeld());
    // "<driver>" is recorded in the sibling key when the built-in image was loaded.
    EXPECT_EQ(siblingFirmwareValue(), "<driver>");
    EXPECT_TRUE(hasDebug("TkrUsbLd: Trying Firmware: INTERNAL data (PID 0x0002, Dev 0x0401)"));
    EXPECT_TRUE(hasDebug("TkrUsbLd: Firmware: INTERNAL data (PID 0x0002, Dev 0x0401) ok"));
    // The last record of the image (the EEPROM's own CPU start) is never sent: one release only, the
    // driver's.
    size_t releases = 0;
    for (const auto& r : requests(0xA0))
        releases += r.length == 1 && r.value == 0xE600 && r.data[0] == 0;
    EXPECT_EQ(releases, 1u);
}

TEST_F(StartDeviceTest, RegistryNamedHexFileGoesInOnePass) {
    const std::string path = writeFirmwareFile("fw41.hex", sampleFirmwareHex());
    setParameter("Firmware4.1", path);
    EXPECT_EQ(plugAndStart(2, 0x0401), STATUS_SUCCESS);
    EXPECT_EQ(trace(), "H A0 R");
    // A single pass needs no 0xA3 writes, which appear only in the two-pass load.
    EXPECT_TRUE(requests(0xA3).empty());
    EXPECT_EQ(startedRevision(), 0x5A);
    EXPECT_EQ(siblingFirmwareValue(), path);
    EXPECT_TRUE(hasDebug("TkrUsbLd: Trying Firmware4.1: '" + path + "'"));
    EXPECT_TRUE(hasDebug("TkrUsbLd: Firmware (Firmware4.1): '" + path + "' ok"));
}

TEST_F(StartDeviceTest, LoaderFirstThenFirmwareInTwoPasses) {
    const std::string loader = writeFirmwareFile("loader.hex", sampleLoaderHex());
    setParameter("Loader", loader);
    setParameter("Firmware4.1", writeFirmwareFile("fw41.hex", sampleFirmwareHex()));
    EXPECT_EQ(plugAndStart(2, 0x0401), STATUS_SUCCESS);
    // The loader is loaded and run first. Firmware data then goes through it with 0xA3, and
    // finally the CPU is held again for the 0xA0 part and released.
    EXPECT_EQ(trace(), "H A0 R A3 H A0 R");
    ASSERT_EQ(dev->started().size(), 2u);
    EXPECT_EQ(dev->started()[0].role, 2);
    EXPECT_EQ(dev->started()[1].role, 1);
    EXPECT_TRUE(hasDebug("TkrUsbLd: Loader: '" + loader + "' ok"));
    // No write reached memory while the device's CPU was running.
    EXPECT_EQ(dev->faultCount(sim::FaultKind::WrittenUnderRunningCpu), 0u);
}

TEST_F(StartDeviceTest, LoaderOnlyIsStoppedBeforeTheBuiltInImage) {
    setParameter("Loader", writeFirmwareFile("loader.hex", sampleLoaderHex()));
    EXPECT_EQ(plugAndStart(2, 0x0401), STATUS_SUCCESS);
    // The loader runs, then the CPU is held again before the built-in image is written, since no
    // firmware file follows.
    EXPECT_EQ(trace(), "H A0 R H A0 R");
    EXPECT_EQ(dev->faultCount(sim::FaultKind::WrittenUnderRunningCpu), 0u);
    EXPECT_EQ(startedRevision(), fw::standardRevision(1024));
    EXPECT_EQ(siblingFirmwareValue(), "<driver>");
}

TEST_F(StartDeviceTest, FailedExternalWriteFallsBackToTheBuiltInImage) {
    setParameter("Loader", writeFirmwareFile("loader.hex", sampleLoaderHex()));
    setParameter("Firmware4.1", writeFirmwareFile("fw41.hex", sampleFirmwareHex()));
    // The first 0xA3 write stalls, a status that is not retried. The driver drops the external
    // firmware and loads the built-in image in a new hold and run.
    plug(2, 0x0401).failNext({1, 0xA3, std::nullopt, std::nullopt, 0xC0000001, 0xC0000004, 0});
    EXPECT_EQ(plugAndStart(2, 0x0401), STATUS_SUCCESS);
    EXPECT_EQ(trace(), "H A0 R A3 H A0 R");
    EXPECT_EQ(startedRevision(), fw::standardRevision(1024));
    EXPECT_EQ(dev->faultCount(sim::FaultKind::Crash), 0u);
    EXPECT_EQ(siblingFirmwareValue(), "<driver>");
}

TEST_F(StartDeviceTest, ChecksumFailureIsLoggedAndTheBuiltInImageLoads) {
    fw::HexOptions o;
    // Damages the checksum of the third record.
    o.badChecksumRecord = 3;
    setParameter("Firmware4.1", writeFirmwareFile("bad.hex", sampleFirmwareHex(o)));
    EXPECT_EQ(plugAndStart(2, 0x0401), STATUS_SUCCESS);

    const auto events = env.events();
    ASSERT_EQ(events.size(), 1u);
    // Event 0x80110001 carries the line number "3" as its only string.
    EXPECT_EQ(events[0].id, 0x80110001u);
    EXPECT_EQ(events[0].strings, std::vector<std::string>{"3"});
    // Record 3 is the marker's third 16-byte slice: 13 bytes at 0x0020. Dump: 13 + 4 bytes, rounded up to 20.
    const auto marker = fw::sampleFirmwareSegments()[0].data;
    std::vector<uint8_t> dump = {13, 0, 0x20, 0x00, 0x00};
    dump.insert(dump.end(), marker.begin() + 32, marker.begin() + 45);
    dump.resize(20, 0);
    EXPECT_EQ(events[0].dump, dump);
    EXPECT_EQ(host::formatEvent(events[0]), "Checksum failure in .HEX file, line 3 (see BYTEs) - cannot load "
                                            "firmware. Defaulting to load built-in "
                                            "firmware.\r\n");
    // Language 0x0407 selects the German text of the same message.
    EXPECT_NE(host::formatEvent(events[0], 0x0407).find("Prüfsummen-Fehler in .HEX-Datei, Zeile 3"),
              std::string::npos);

    EXPECT_TRUE(hasDebug("TkrUsbLd: ERROR: check sum failure in line 3"));
    // The damaged record is printed exactly once in the debug output.
    EXPECT_EQ(debugCount("TkrUsbLd:  ':0D002000"), 1u);
    EXPECT_EQ(startedRevision(), fw::standardRevision(1024));
    EXPECT_EQ(siblingFirmwareValue(), "<driver>");
}

TEST_F(StartDeviceTest, RevisionWithoutAnImageIsLoggedAndTheStartFailsWithTheCpuHeld) {
    // No table row for release 0x0403, so the start fails with the lookup's status.
    EXPECT_EQ(plugAndStart(2, 0x0403), STATUS_RESOURCE_NAME_NOT_FOUND);
    const auto events = env.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 0xC0110002u);
    EXPECT_TRUE(events[0].strings.empty());
    // The dump holds the release 0x0403 in little-endian order, padded to 4 bytes.
    EXPECT_EQ(events[0].dump, (std::vector<uint8_t>{0x03, 0x04, 0x00, 0x00}));
    // The CPU was held and never released, and no firmware value is recorded.
    EXPECT_EQ(trace(), "H");
    EXPECT_TRUE(dev->cpuHeld());
    EXPECT_FALSE(siblingFirmwareValue());
}

TEST_F(StartDeviceTest, EventLogFullLosesOnlyTheEntry) {
    // Only the event entry is lost. The start's result stays the same.
    env.failEventLogAllocations(1);
    EXPECT_EQ(plugAndStart(2, 0x0403), STATUS_RESOURCE_NAME_NOT_FOUND);
    EXPECT_TRUE(env.events().empty());
}

TEST_F(StartDeviceTest, Fx3WithoutSettingsLoadsResource17301AndWritesNoRegistryValue) {
    // Product 3 gets built-in resource 17301 and is started by a single jump to 0x40000000.
    EXPECT_EQ(plugAndStart(3, 0x0000), STATUS_SUCCESS);
    EXPECT_EQ(startedRevision(), fw::standardRevision(17301));
    EXPECT_EQ(dev->jumps(), std::vector<uint32_t>{0x40000000});
    EXPECT_FALSE(siblingFirmwareValue());
    EXPECT_TRUE(hasDebug("TkrUsbLd: Trying Firmware: INTERNAL data (PID 0x0003, [Dev 0x0000 ignored])"));
}

// A valid FX3 image (revision 0x5B) of exactly `size` bytes, a multiple of 4: its payload fills it.
std::vector<uint8_t> fx3ImageOfSize(size_t size) {
    // Builds once with a 4-byte payload to learn the fixed overhead, then again with a payload
    // that fills the requested size exactly.
    const auto build = [](size_t payload) {
        return fw::toFx3(fw::makeImage(fw::Family::Fx3, fw::Role::Firmware, 0x5B, 0x8001,
                                       {{0x40001000, fw::pattern(payload, 0x31)}}, fw::kSampleFx3Entry),
                         fw::kSampleFx3Entry);
    };
    const size_t overhead = build(4).size() - 4;
    return build(size - overhead);
}

TEST_F(StartDeviceTest, Fx3FileFromTheRegistryAndItsSizeLimit) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint8_t revision;
    } cases[] = {
        {"valid image", fw::toFx3(fw::sampleFx3Segments(), fw::kSampleFx3Entry), 0x5B},
        {"valid image just below 1 MiB", fx3ImageOfSize(0x100000 - 4), 0x5B},
        {"valid image of 1 MiB is passed over", fx3ImageOfSize(0x100000), fw::standardRevision(17301)},
    };
    // 4 bytes under 1 MiB still loads from the file. Exactly 1 MiB is passed over, and the
    // built-in image runs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setParameter("FirmwarePid0004", writeFirmwareFile("fx3.img", c.file));
        // A new device for each case, so the started log from the previous case is not reused by
        // plugAndStart.
        plug(4, 0x0100);
        EXPECT_EQ(plugAndStart(4, 0x0100), STATUS_SUCCESS);
        EXPECT_EQ(startedRevision(), c.revision);
        host.reset();
    }
}

TEST_F(StartDeviceTest, UnknownProductIdOnlyReadsTheDescriptor) {
    EXPECT_EQ(plugAndStart(6, 0x0400), STATUS_SUCCESS);
    // An unknown product id gets only the descriptor read, with no vendor requests and success.
    EXPECT_TRUE(dev->requests().empty());
    EXPECT_EQ(host->lower().urbCount(), 1u);
}

TEST_F(StartDeviceTest, ErrorLimitZeroSuppressesEveryDownload) {
    // With ErrorLimit 0, nothing is downloaded for either family, yet the start succeeds and
    // prints the warning.
    setParameterDword("ErrorLimit", 0);
    setParameter("Firmware4.1", writeFirmwareFile("fw41.hex", sampleFirmwareHex()));
    for (uint16_t pid : {2, 3}) {
        SCOPED_TRACE(pid);
        env.clearDebug();
        EXPECT_EQ(plugAndStart(pid, 0x0401), STATUS_SUCCESS);
        EXPECT_TRUE(dev->requests().empty());
        EXPECT_TRUE(hasDebug("TkrUsbLd: Warning: Firmware download is completely suppressed by registry "
                             "setting ErrorLimit=0"));
        host.reset();
    }
}

TEST_F(StartDeviceTest, SettingsOfTheWrongTypeCountAsAbsent) {
    // Each value below has an unexpected type and is ignored. ErrorLimit as a string falls back to
    // 500, a binary Loader is skipped, and a type-2 firmware path is skipped, so the built-in
    // image loads.
    env.setSz(host::kParametersKey, "ErrorLimit", "7");
    std::vector<uint8_t> binary(600, 'A'); // longer than any path buffer would be
    env.setValue(host::kParametersKey, "Loader", 3, binary);
    env.setSz(host::kParametersKey, "Firmware4.1", writeFirmwareFile("fw41.hex", sampleFirmwareHex()), 2);
    EXPECT_EQ(plugAndStart(2, 0x0401), STATUS_SUCCESS);
    EXPECT_EQ(ext()->ErrorLimit, 500u);
    EXPECT_EQ(trace(), "H A0 R");
    EXPECT_EQ(startedRevision(), fw::standardRevision(1024));
}

TEST_F(StartDeviceTest, ValueNameUsesLowerCaseHexOfTheRevision) {
    const std::string path = writeFirmwareFile("ab.hex", sampleFirmwareHex());
    // Release 0x0A0B names the value Firmwarea.b: each byte in lowercase hex without leading
    // zeros, as 0x0401 gives 4.1.
    setParameter("Firmwarea.b", path);
    EXPECT_EQ(plugAndStart(2, 0x0A0B), STATUS_SUCCESS);
    EXPECT_TRUE(hasDebug("TkrUsbLd: Trying Firmwarea.b: '" + path + "'"));
    EXPECT_EQ(startedRevision(), 0x5A);
}

TEST_F(StartDeviceTest, FailedDescriptorReadFailsTheStart) {
    plug(2, 0x0401).failDescriptor(0xC0000001, 0xC0000005);
    // A failed descriptor read fails the start before any vendor request.
    EXPECT_EQ(plugAndStart(2, 0x0401), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(dev->requests().empty());
}

TEST_F(StartDeviceTest, BudgetSpentWhileHoldingTheCpuFailsTheStart) {
    setParameterDword("ErrorLimit", 3);
    // Three xact failures on writes to 0xE600 use up a budget of 3 while holding the CPU, so the
    // start fails with nothing loaded.
    plug(2, 0x0401).failNext({3, 0xA0, 0xE600, 0xE600, 0xC0000001, 0xC0000011, 0});
    EXPECT_EQ(plugAndStart(2, 0x0401), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(dev->firmwareStarted());
    EXPECT_TRUE(requests(0xA3).empty());
    EXPECT_FALSE(siblingFirmwareValue());
}

TEST_F(StartDeviceTest, FailedFinalReleaseFailsTheStart) {
    // Hold (2 writes), the image's two records, then the release pair: the device is gone for its FX2 half.
    plug(2, 0x0401).unplugAfterRequests(5);
    EXPECT_EQ(plugAndStart(2, 0x0401), STATUS_UNSUCCESSFUL);
    // The last request's USBD status shows that the device had already gone.
    EXPECT_EQ(dev->requests().back().usbdStatus, 0xC0000005u);
}

TEST_F(StartDeviceTest, RegistryNamedFirmwareFilesLoadFromAnyAbsolutePath) {
    const auto elsewhere = root / "drives" / "E" / "other place";
    // A directory named like a HEX file, for the case whose value names a directory.
    std::filesystem::create_directories(elsewhere / "sub.hex");
    std::string oversized = sampleFirmwareHex();
    // Padded with newlines to one byte over 1 MiB. Unlike resources, a HEX file of this size still
    // loads.
    oversized += std::string(0x100001 - oversized.size(), '\n');
    // A record at 0x1B38 reaches over the internal-RAM boundary; in one pass that does not matter.
    const auto across = fw::toHex(
        fw::makeImage(fw::Family::Fx2, fw::Role::Firmware, 0x5C, 0, {{0x1B38, fw::pattern(16, 7)}}));
    struct Case {
        const char* name;
        std::string file; // written below `elsewhere`; empty: the value names the directory sub.hex
        uint32_t type;    // of the registry value
        uint8_t revision; // of the firmware that runs
    } cases[] = {
        {"HEX file", sampleFirmwareHex(), 1, 0x5A},
        {"HEX file with a record across 0x1B3F/0x1B40", across, 1, 0x5C},
        {"value of type REG_EXPAND_SZ", sampleFirmwareHex(), 2, fw::standardRevision(1024)},
        {"directory", "", 1, fw::standardRevision(1024)},
        {"file over 1 MiB", oversized, 1, 0x5A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = elsewhere / (c.file.empty() ? "sub.hex" : "fw41.hex");
        if (!c.file.empty())
            fw::writeFile(file.string(), c.file);
        env.setSz(host::kParametersKey, "Firmware4.1", driverPath(file), c.type);
        env.clearDebug();
        plug(2, 0x0401);
        EXPECT_EQ(plugAndStart(2, 0x0401), STATUS_SUCCESS);
        EXPECT_EQ(trace(), "H A0 R");
        EXPECT_EQ(startedRevision(), c.revision);
        // A revision other than the built-in one means the file loaded. The recorded value and the
        // "ok" line both depend on that.
        const bool loaded = c.revision != fw::standardRevision(1024);
        EXPECT_EQ(siblingFirmwareValue(), loaded ? driverPath(file) : "<driver>");
        EXPECT_EQ(hasDebug("TkrUsbLd: Firmware (Firmware4.1): '" + driverPath(file) + "' ok"), loaded);
        // None of these fallbacks writes an event.
        EXPECT_TRUE(env.events().empty());
        host.reset();
    }
}

// On a chip whose boot ROM stalls writes to the other family's CPU register, the holds and releases that
// decide the start answer for the chip's own register.
TEST_F(StartDeviceTest, HoldAndReleaseDecideOnTheChipsOwnCpuRegister) {
    struct Case {
        const char* name;
        uint16_t productId;
        uint16_t bcdDevice;
        bool loaderAndFirmware; // else the built-in image
        uint8_t revision;
    } cases[] = {
        {"EZ-USB, built-in image", 1, 0x0101, false, fw::standardRevision(257)},
        {"EZ-USB, loader and firmware in two passes", 1, 0x0101, true, 0x5A},
        {"FX2, built-in image", 2, 0x0401, false, fw::standardRevision(1024)},
        {"FX2, loader and firmware in two passes", 2, 0x0401, true, 0x5A},
    };
    const std::string loader = writeFirmwareFile("loader.hex", sampleLoaderHex());
    const std::string firmware = writeFirmwareFile("fw.hex", sampleFirmwareHex());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Release 0x0101 is read as 1.1, so an EZ-USB chip uses Firmware1.1.
        const char* valueName = c.productId == 1 ? "Firmware1.1" : "Firmware4.1";
        setParameter("Loader", c.loaderAndFirmware ? loader : "");
        setParameter(valueName, c.loaderAndFirmware ? firmware : "");
        // The boot ROM stalls writes to the other family's CPU register.
        plug(c.productId, c.bcdDevice).setForeignCpucsStalls(true);
        EXPECT_EQ(plugAndStart(c.productId, c.bcdDevice), STATUS_SUCCESS);
        EXPECT_EQ(startedRevision(), c.revision);
        EXPECT_TRUE(dev->firmwareStarted());
        EXPECT_FALSE(dev->cpuHeld());
        EXPECT_EQ(dev->started().size(), c.loaderAndFirmware ? 2u : 1u);
        EXPECT_EQ(dev->faultCount(sim::FaultKind::WrittenUnderRunningCpu), 0u);
        EXPECT_EQ(siblingFirmwareValue(), c.loaderAndFirmware ? firmware : "<driver>");
        host.reset();
    }
}

// Paths longer than 7 characters lose their last six before "Ozm\Parameters". For example,
// "ABCDEFGH" becomes "AB" and "TkrUsbLoader" becomes "TkrUsb". A 7-character path is kept whole,
// and an empty one gives only "Ozm\Parameters".
TEST(SiblingKeyRule, DropsSixCharactersOnlyFromLongerPaths) {
    struct Case {
        const char16_t* service;
        const char16_t* key;
    } cases[] = {
        {u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TkrUsbLoader",
         u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TkrUsbOzm\\Parameters"},
        {u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TkrUsbLd",
         u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TkOzm\\Parameters"},
        {u"ABCDEFGH", u"ABOzm\\Parameters"},
        {u"ABCDEFG", u"ABCDEFGOzm\\Parameters"},
        {u"", u"Ozm\\Parameters"},
    };
    for (const auto& c : cases) {
        UNICODE_STRING service, out;
        RtlInitUnicodeString(&service, c.service);
        char16_t buffer[200];
        out.Buffer = buffer;
        out.Length = 0;
        // MaximumLength counts bytes, so 200 characters allow 400.
        out.MaximumLength = sizeof buffer;
        ASSERT_EQ(FormSiblingParametersKey(&service, &out), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(out.Buffer, out.Length / 2), std::u16string(c.key));
    }
}

} // namespace
} // namespace tkrtest
