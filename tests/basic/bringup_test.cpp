// Allocation, bring-up of the FPGA and the device model: scan, identity, board mutex, configuration,
// register set-up, release.
#include "basic_fixture.h"

#include <ozm/platform/named_lock.h>

namespace ozm::basic::test {
namespace {

TEST_F(BasicTest, FreshBoardIsConfiguredAndSetUpInOrder) {
    plug(2);
    // Index 1 is held read-write by someone else; index 0 is empty.
    auto other = plug(1, sim::dmd::k1080p, 777);
    pf::Handle held =
        pf::createFile(sim::PipeDriver::pathOf(1).c_str(), pf::kGenericRead | pf::kGenericWrite, 0);
    ASSERT_NE(held, pf::kInvalidHandle);

    // Allocation ids fall in the range 1 to 511.
    const int id = alloc();
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 511);

    const auto fpga = board(2)->fpga();
    EXPECT_EQ(fpga.beginCount, 1u);
    // Exactly 245 FPGA writes; write 243 is the only short one (636 bytes) and one more 4096-byte
    // write follows it.
    ASSERT_EQ(fpga.writeSizes.size(), 245u);
    EXPECT_EQ(fpga.writeSizes[242], 4096u);
    EXPECT_EQ(fpga.writeSizes[243], 636u);
    EXPECT_EQ(fpga.writeSizes[244], 4096u);
    EXPECT_EQ(board(2)->runningDesignId(), sim::kBasicDesignId);

    const auto writes = registerWrites(2);
    const int64_t stamp = basicImageStamp();
    ASSERT_EQ(writes.size(), 8u);
    // The first register write puts the low 32 bits of the image stamp at address 24, the register
    // the echo test counts.
    EXPECT_EQ(writes[0], std::make_pair(24u, static_cast<uint32_t>(stamp)));
    EXPECT_EQ(writes[1], std::make_pair(0u, 0x600C0000u));
    EXPECT_EQ(writes[2], std::make_pair(8u, 0u));
    // Only the address is checked here; the value written to register 16 is not fixed by this
    // test.
    EXPECT_EQ(writes[3].first, 16u);
    EXPECT_EQ(writes[4], std::make_pair(0u, 0x60040000u));
    EXPECT_EQ(writes[5], std::make_pair(0u, 0x60080000u));
    EXPECT_EQ(writes[6], std::make_pair(0u, 0x25082120u));
    EXPECT_EQ(writes[7], std::make_pair(0u, 0x25002120u));
    // The probe line for index 2 ends in Success, showing which board the scan settled on.
    EXPECT_TRUE(debug.contains("OZM: USB#2(V402;SN50000)? Success.\n")) << debug.joined();

    int type = 0;
    // Selector 5 reports type 3 for a 1080p board; the XGA test below expects 4.
    EXPECT_EQ(lib->DevInquire(id, 5, &type), OZM_OK);
    EXPECT_EQ(type, 3);
    pf::closeHandle(held);
    expectNoFaults();
}

TEST_F(BasicTest, XgaBoardGetsTheNarrowTemplate) {
    plug(0, sim::dmd::kXga);
    const int id = alloc();
    const auto writes = registerWrites(0);
    ASSERT_GE(writes.size(), 2u);
    // The last two register writes differ from the 1080p board's (0x25082120, 0x25002120) in their
    // upper bits.
    EXPECT_EQ(writes[writes.size() - 2], std::make_pair(0u, 0x65082190u));
    EXPECT_EQ(writes.back(), std::make_pair(0u, 0x65002190u));
    int type = 0;
    EXPECT_EQ(lib->DevInquire(id, 5, &type), OZM_OK);
    EXPECT_EQ(type, 4);
    expectNoFaults();
}

TEST_F(BasicTest, FreeReleasesTheBoardAndARunningDesignIsNotLoadedAgain) {
    plug(0);
    const int id = alloc();
    model().clearEvents();
    EXPECT_EQ(lib->DevFree(id), OZM_OK);
    const auto writes = registerWrites();
    // Free writes exactly three registers: stop, start, then a value with bit 18 set.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].second & 3, 3u);        // stop
    EXPECT_EQ(writes[1].second & 3, 0u);        // start
    EXPECT_TRUE(writes[2].second & (1u << 18)); // bit 18
    // Free closes the board's file.
    EXPECT_EQ(board()->openFiles(), 0u);
    // A freed id is gone, so freeing it again gives OZM_ERR_INVALID_HANDLE.
    EXPECT_EQ(lib->DevFree(id), OZM_ERR_INVALID_HANDLE);

    board()->clearRequestLog();
    const int again = alloc();
    // The design is still running with the same stamp, so the second allocation sends no FPGA data
    // and beginCount stays at 1.
    EXPECT_EQ(board()->countRequests(kFpgaWrite), 0u);
    EXPECT_EQ(board()->fpga().beginCount, 1u);
    EXPECT_NE(again, id);
    expectNoFaults();
}

} // namespace
} // namespace ozm::basic::test

namespace ozm::basic::test {
namespace {

// arrange runs on a freshly plugged board before DevAlloc; debugText null means the log is not
// checked for that case.
struct FailCase {
    const char* name;
    void (*arrange)(sim::Board&, sim::BasicDesignModel&);
    int32_t result;
    const char* debugText;
};

TEST_F(BasicTest, FailedBringUpLeavesNothingBehind) {
    const FailCase cases[] = {
        {"never DONE", [](sim::Board& b, sim::BasicDesignModel&) { b.setNeverDone(true); },
         OZM_ERR_INIT_FAILED, "OZM Error: FPGA Initialization (3)\n"},
        {"no echo",
         [](sim::Board&, sim::BasicDesignModel& m) {
             // The knobs are copied, changed and set back, so every other knob keeps its value.
             auto k = m.knobs();
             k.stampNeverEchoes = true;
             m.setKnobs(k);
         },
         OZM_ERR_INIT_RESET_REQUIRED, "OZM Error: FPGA does not start after reset\n"},
        {"busy stuck",
         [](sim::Board&, sim::BasicDesignModel& m) {
             auto k = m.knobs();
             k.busyReads = 0;
             m.setKnobs(k);
         },
         OZM_ERR_INIT_FAILED, nullptr},
        {"DMD code 4", [](sim::Board&, sim::BasicDesignModel& m) { m.setDmdCode(4); }, OZM_ERR_INIT_FAILED,
         nullptr},
        {"DMD code 7 (WXGA)", [](sim::Board&, sim::BasicDesignModel& m) { m.setDmdCode(7); },
         OZM_ERR_INIT_FAILED, nullptr},
    };
    // Each case plugs board 0 again and unplugs it at the end, so no state carries over to the
    // next case.
    for (const FailCase& c : cases) {
        auto b = plug(0);
        c.arrange(*b, model());
        debug.clear();
        int id = 0;
        EXPECT_EQ(lib->DevAlloc(0, &id), c.result) << c.name;
        if (c.debugText) {
            EXPECT_TRUE(debug.contains(c.debugText)) << c.name << ": " << debug.joined();
        }
        // A failed allocation must leave nothing in the device list.
        EXPECT_EQ(lib->List().Size(), 0u) << c.name;
        EXPECT_EQ(b->openFiles(), 0u) << c.name;
        uint32_t error = 0;
        // A fresh object opened read-only must be able to take the board mutex, which proves the
        // failed allocation released it.
        Library::DevicePtr probe = std::make_shared<COzmDeviceBasicAPI>();
        ASSERT_TRUE(probe->OpenByIndex(0, pf::kGenericRead));
        EXPECT_TRUE(probe->LockBoardMutex()) << c.name << " left the board mutex held";
        probe->Close();
        (void)error;
        driver->unplug(0);
    }
    // And the next allocation works.
    plug(0);
    // After all failed cases, an ordinary allocation on a new board still succeeds.
    alloc();
}

TEST_F(BasicTest, RegisterEchoIsTriedTwelveTimes) {
    plug(0);
    sim::BasicDesignKnobs k;
    k.stampNeverEchoes = true;
    model().setKnobs(k);
    int id = 0;
    // With the stamp never echoed, allocation gives OZM_ERR_INIT_RESET_REQUIRED rather than
    // OZM_ERR_INIT_FAILED.
    EXPECT_EQ(lib->DevAlloc(0, &id), OZM_ERR_INIT_RESET_REQUIRED);
    size_t writes = 0, reads = 0;
    for (const auto& r : board()->requestLog()) {
        // Input byte 1 holds the register address; 24 is the stamp register.
        if (r.code == kRegisterWrite && r.input.size() > 1 && r.input[1] == 24)
            ++writes;
        if (r.code == kRegisterRead && r.input.size() > 1 && r.input[1] == 24)
            ++reads;
    }
    // Twelve tries, each one writing the stamp and reading it back: 12 writes and 12 reads.
    EXPECT_EQ(writes, 12u);
    EXPECT_EQ(reads, 12u);
}

TEST_F(BasicTest, UnparsableImageAndDoneLowAtTheRoundGiveTheirSteps) {
    plug(0);
    // A stored image that does not decode: the header read fails, so no stamp at all.
    registerResources(kTestModule,
                      {{{pf::kRtRcData, 101}, {0x01, 0x00, 0x66, 0x00, 0x02, 0x04, 0x67, 0x00, 0x66, 0x00}},
                       {{pf::kRtString, 102}, {'5', 'v', 'l', 'x', '3', '0', 'f', 'f', '6', '7', '6'}},
                       {{pf::kRtRcData, 103}, {0x78, 0x9C, 0x01, 0x02, 0x03}}});
    int id = 0;
    EXPECT_EQ(lib->DevAlloc(0, &id), OZM_ERR_INIT_FAILED);
    EXPECT_EQ(board()->countRequests(0x80462004u), 0u); // no configuration started
    // The failure is cached: a good image registered later is not read again.
    registerDefaultResources(kTestModule);
    // The good resources registered just above are ignored because the first failure stays cached,
    // with one cached entry.
    EXPECT_EQ(lib->DevAlloc(0, &id), OZM_ERR_INIT_FAILED);
    EXPECT_EQ(lib->Settings().CachedEntries(), 1u);

    // A fresh library reads the header, but the device's own load of the image fails (step 2).
    lib = std::make_unique<Library>(kTestModule, 1);
    Library::DevicePtr device = std::make_shared<COzmDeviceBasicAPI>();
    device->SetImageDecoder(OzmConfig::MakeImageDecoder(), OzmConfig::CONFIG_LOAD_MODE_ALLOC);
    ASSERT_TRUE(device->OpenByIndex(0, pf::kGenericRead | pf::kGenericWrite));
    debug.clear();
    // Nothing is registered under that module name, so the device's own load fails and step 2
    // appears in the log.
    EXPECT_EQ(device->ConfigureFpga("no_such_module", 101, basicImageStamp()), OZM_ERR_INIT_FAILED);
    EXPECT_TRUE(debug.contains("OZM Error: FPGA Initialization (2)\n")) << debug.joined();
    device->Close();
}

TEST_F(BasicTest, IdentityFromSelectorOneOrTheBootEeprom) {
    auto b = plug(0, sim::dmd::k1080p, 0x1234);
    Library::DevicePtr device = std::make_shared<COzmDeviceBasicAPI>();
    ASSERT_TRUE(device->OpenByIndex(0, pf::kGenericRead));
    EXPECT_EQ(device->GetBoardVersion(), 0x402);
    EXPECT_EQ(device->GetSerialNumber(), 0x1234);
    // The serial 0x1234 appears as the hex digits 1234 after the version digits 04_02.
    EXPECT_EQ(device->GetInstanceString(), "USB\\VID_7E5A&PID_8001\\SN_04_02_1234");
    device->Close();

    auto facts = b->driverFacts();
    // Turning the version selector off makes Open fall back to the boot EEPROM for the identity.
    facts.boardVersionSelector = false;
    b->setDriverFacts(facts);
    // Bytes 5 and 6 (0x02, 0x04) give version 0x0402; bytes 11 and 12 (0x78, 0x56), low byte
    // first, give serial 0x5678.
    const uint8_t eeprom[] = {0, 0, 0, 0, 0, 0x02, 0x04, 0x11, 0x11, 0xFF, 0xFF, 0x78, 0x56};
    b->setEeprom(0, eeprom);
    ASSERT_TRUE(device->OpenByIndex(0, pf::kGenericRead));
    EXPECT_EQ(device->GetSerialNumber(), 0x5678); // byte 11
    device->Close();

    // Bytes 5 and 6 now give version 0x0101; bytes 7 and 8 (0x11, 0x11) give 0x1111, the 4369 in
    // the log.
    const uint8_t old[] = {0, 0, 0, 0, 0, 0x01, 0x01, 0x11, 0x11};
    b->setEeprom(0, old);
    debug.clear();
    EXPECT_FALSE(device->OpenByIndex(0, pf::kGenericRead)); // version 0x0101 is not accepted ...
    EXPECT_TRUE(debug.contains("No OZM-4.2 (V101;SN4369)\n")) << debug.joined(); // ... serial from byte 7

    // With that request failing every time with error 31, Open fails and must leave no file open.
    b->failRequests(0x804620A0u, sim::kForever, 31);
    EXPECT_FALSE(device->OpenByIndex(0, pf::kGenericRead));
    EXPECT_EQ(b->openFiles(), 0u);
}

TEST_F(BasicTest, ScanPassesOverOtherBoardsAndHeldOnes) {
    // Hardware id 0x0401 is not accepted: the board is logged as "No OZM-4.2" and its file is
    // closed again.
    plug(0, sim::dmd::k1080p, 100, 0x0401);
    plug(1, sim::dmd::k1080p, 200);
    plug(2, sim::dmd::k1080p, 300);
    const int id = alloc();
    EXPECT_TRUE(debug.contains("No OZM-4.2 (V401;SN100)\n")) << debug.joined();
    EXPECT_EQ(board(0)->openFiles(), 0u);
    int serial = 0;
    // Selector 4 reports the serial, so any allocation lands on index 1 (serial 200).
    EXPECT_EQ(lib->DevInquire(id, 4, &serial), OZM_OK);
    EXPECT_EQ(serial, 200);

    // Serial filter: the third board.
    const int third = alloc(300);
    EXPECT_EQ(lib->DevInquire(third, 4, &serial), OZM_OK);
    EXPECT_EQ(serial, 300);
}

TEST_F(BasicTest, BoardMutexHeldElsewhere) {
    plug(0, sim::dmd::k1080p, 50000);
    plug(1, sim::dmd::k1080p, 0);
    uint32_t error = 0;
    // Holds the mutex name of serial 50000 (c350 in hex), the board at index 0.
    auto held = pf::tryAcquireNamedLock(L"USB_VID_7E5A&PID_8001_SN_04_02_c350", error);
    ASSERT_TRUE(held);
    int id = 0;
    // Asking for that serial gives OZM_ERR_IN_USE and logs " Device not free.".
    EXPECT_EQ(lib->DevAlloc(50000, &id), OZM_ERR_IN_USE);
    EXPECT_TRUE(debug.contains(" Device not free.\n"));
    // Without a serial the board is passed over; the serial-0 board at index 1 names its index.
    id = alloc();
    Library::DevicePtr device;
    ASSERT_EQ(lib->List().Find(id, false, device), OZM_OK);
    // Because its serial is 0, the index-1 board's name carries the suffix USB001.
    EXPECT_EQ(device->BoardMutexName(), L"USB_VID_7E5A&PID_8001_SN_04_02_0000_USB001");
}

TEST_F(BasicTest, SerialZeroAtIndexSevenGetsItsSuffix) {
    plug(7, sim::dmd::k1080p, 0);
    const int id = alloc();
    Library::DevicePtr device;
    ASSERT_EQ(lib->List().Find(id, false, device), OZM_OK);
    EXPECT_EQ(device->BoardMutexName(), L"USB_VID_7E5A&PID_8001_SN_04_02_0000_USB007");
}

TEST_F(BasicTest, ADesignWithAnotherStampIsLoadedAgain) {
    auto b = plug(0);
    // The basic design is already running, but register 24 holds a different stamp, so allocation
    // must load the image again: all 245 writes.
    ASSERT_TRUE(b->preconfigure(sim::kBasicDesignId));
    const uint8_t other[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    b->setRegisters(24, other);
    alloc();
    EXPECT_EQ(b->fpga().writeSizes.size(), 245u);
    expectNoFaults();
}

TEST_F(BasicTest, FailingRegisterWriteGivesTheBoardCheckResult) {
    plug(0);
    const int id = alloc();
    // Only the next register write fails, with error 31; DevControl 9 then reports
    // OZM_ERR_RECONNECTED.
    board()->failRequests(kRegisterWrite, 1, 31);
    int flags = 0;
    EXPECT_EQ(lib->DevControl(id, 9, &flags), OZM_ERR_RECONNECTED);
    Library::DevicePtr device;
    ASSERT_EQ(lib->List().Find(id, false, device), OZM_OK);
    driver->unplug(0);
    // Once the board is unplugged, the same device reports OZM_ERR_DISCONNECTED.
    EXPECT_EQ(device->SetRunState(true), OZM_ERR_DISCONNECTED);
}

TEST_F(BasicTest, AdoptionSlots) {
    plug(0);
    const int id = alloc();
    Library::DevicePtr running;
    ASSERT_EQ(lib->List().Find(id, false, running), OZM_OK);
    // A second object of the same board (opened read-only beside the running one) takes over its design.
    board()->setSharingMode(sim::SharingMode::OneWriter);
    COzmDeviceBasicAPI second;
    ASSERT_TRUE(second.OpenByIndex(0, pf::kGenericRead));
    EXPECT_EQ(running->AdoptConfiguration(second), OZM_OK);
    EXPECT_EQ(second.GetState(), kStateConfigured);
    EXPECT_TRUE(second.IsAdopted());
    EXPECT_EQ(second.GetConfigStamp(), running->GetConfigStamp());
    // Adopting in the other direction is refused because neither object is in the state it
    // requires.
    EXPECT_EQ(second.AdoptConfiguration(*running), OZM_ERR_GENERIC); // wrong states

    // Sharing a connection: the other object is closed, the file stays open through the shared record.
    COzmDeviceBasicAPI third;
    ASSERT_TRUE(third.OpenByIndex(0, pf::kGenericRead));
    const uint32_t files = board()->openFiles();
    EXPECT_EQ(second.AdoptConnection(third), OZM_OK);
    EXPECT_EQ(third.GetState(), kStateClosed);
    EXPECT_TRUE(second.Usb().IsAlive());
    // Sharing closes second's own file and keeps third's, so the count drops by exactly one.
    EXPECT_EQ(board()->openFiles(), files - 1); // second's own file closed, third's kept
    second.Close();
}

} // namespace
} // namespace ozm::basic::test
