// Driver frame: entry, device object, Plug and Play and power dispatch, and the USB request layer's retries.
#include "loader_fixture.h"

#include <thread>

namespace tkrtest {
namespace {

// Each test starts with the boot device of product 2, release 0x0401 plugged in and the driver
// loaded and added but not started, so device() and ext() are valid from a test's first line.
class FrameTest : public LoaderFixture {
protected:
    void SetUp() override {
        plug(2, 0x0401);
        loadAndAdd();
    }

    // One 16-byte vendor write through the retry layer.
    NtStatus vendorWrite(URB* urb) {
        // The 16 bytes are all distinct, so a resent request's data can be compared byte for byte
        // with the first attempt.
        static uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        // The partial-failure test's debug line quotes Request=0xA0, Value=0x0100 and Len=16 from
        // this call.
        UsbBuildVendorRequest(urb, 0, 0xA0, 0x0100, 0, data, sizeof data);
        // Whether a failure is resent depends on the URB's USBD status and on ErrorCount against
        // ErrorLimit in the extension. The cases below fix the budget by writing both fields
        // directly.
        return SubmitUrbWithRetry(device(), urb);
    }
};

// One retry scenario: the fault put on the device, the ErrorLimit in force, then what must follow.
// That is how many requests the device saw, whether the call succeeded, and which USBD status is
// left in the URB header.
struct RetryCase {
    const char* name;
    uint32_t limit;
    std::function<void(sim::BootDevice&)> fault;
    size_t tries;
    bool success;
    uint32_t usbd;
};

TEST_F(FrameTest, TransactionErrorsAreRetriedWithinTheBudget) {
    // Traced: an endless xact fault with limit 3 gives 3 tries, and limit 0 still makes one. Limit
    // 0xFFFFFFFF outlasts 1000 failures and succeeds on try 1001. An unplug ends an endless budget
    // on try 51. A stall is not resent at all.
    const RetryCase cases[] = {
        {"xact every try, limit 3", 3, [](sim::BootDevice& d) { d.setXactForever(true); }, 3, false,
         0xC0000011},
        {"xact, limit 0", 0, [](sim::BootDevice& d) { d.setXactForever(true); }, 1, false, 0xC0000011},
        {"endless limit, released after 1000", 0xFFFFFFFF,
         [](sim::BootDevice& d) {
             // The first field is how many requests fail, here 1000, each with the xact status
             // pair, so request 1001 goes through.
             d.failNext({1000, std::nullopt, std::nullopt, std::nullopt, 0xC0000001, 0xC0000011, 0});
         },
         1001, true, 0},
        {"endless limit, then unplugged", 0xFFFFFFFF,
         [](sim::BootDevice& d) {
             d.setXactForever(true);
             // After 50 xact failures the device is gone, and request 51 gets a different USBD
             // status that stops the retries.
             d.unplugAfterRequests(50);
         },
         51, false, 0xC0000005},
        {"stall", 500,
         [](sim::BootDevice& d) {
             // This case differs from the xact one only in USBD status 0xC0000004. One try against
             // a budget of 500 shows that this status is never resent.
             d.failNext({1000, std::nullopt, std::nullopt, std::nullopt, 0xC0000001, 0xC0000004, 0});
         },
         1, false, 0xC0000004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case plugs a new device and host, so neither faults nor the request log carry over
        // from the case before.
        plug(2, 0x0401);
        loadAndAdd();
        c.fault(*dev);
        // No start runs here to read ErrorLimit from the registry, so the budget is written into
        // the extension directly and the count is cleared.
        ext()->ErrorLimit = c.limit;
        ext()->ErrorCount = 0;
        URB urb;
        const NtStatus st = vendorWrite(&urb);
        EXPECT_EQ(dev->requests().size(), c.tries);
        EXPECT_EQ(NT_SUCCESS(st), c.success);
        EXPECT_EQ(urb.UrbHeader.Status.value, c.usbd);
        host.reset();
    }
}

TEST_F(FrameTest, RetryResendsTheWholeRequestAfterAPartialFailure) {
    // A single xact failure whose last field is 5, the byte the debug line reports as the failure
    // point.
    dev->failNext({1, std::nullopt, std::nullopt, std::nullopt, 0xC0000001, 0xC0000011, 5});
    ext()->ErrorLimit = 500; // as a start sets it
    URB urb;
    EXPECT_EQ(vendorWrite(&urb), STATUS_SUCCESS);
    const auto log = dev->requests();
    ASSERT_EQ(log.size(), 2u);
    // The resend carries all 16 bytes and the same data, not only the 11 bytes after byte 5.
    EXPECT_EQ(log[1].length, 16u);
    EXPECT_EQ(log[1].data, log[0].data);
    // The count went up to 1, yet the debug line shows 0: the line is printed before this failure
    // is counted.
    EXPECT_EQ(ext()->ErrorCount, 1u);
    EXPECT_TRUE(
        hasDebug("TkrUsbLd: ERROR 0xc0000001 (U:0xc0000011) at Request=0xA0, Value=0x0100, at Byte 5 of "
                 "Len=16. Error counter 0."));
}

TEST_F(FrameTest, FailingDescriptorRequestIsNotRetriedAndPrintsNothing) {
    // A descriptor read fails with the same status pair that makes a vendor write retry.
    dev->failDescriptor(0xC0000001, 0xC0000011);
    ext()->ErrorLimit = 500;
    uint8_t d[18];
    URB urb;
    UsbBuildGetDescriptorRequest(&urb, 1, 0, 0, d, sizeof d);
    // Despite a budget of 500, a descriptor request gets one try and STATUS_UNSUCCESSFUL. The
    // lower driver's URB count of 1 confirms that no resend happened.
    EXPECT_EQ(SubmitUrbWithRetry(device(), &urb), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(host->lower().urbCount(), 1u);
    // Unlike a failed vendor write, this failure prints no error line.
    EXPECT_TRUE(env.debugLines().empty());
}

TEST_F(FrameTest, PendingAnswersFromAnotherThreadGiveTheFinalStatus) {
    // The lower drivers answer START pending, and each URB pending as well. The driver must wait
    // for both final statuses and still download and start the firmware.
    host->lower().setPnpAnswer(IRP_MN_START_DEVICE, {STATUS_SUCCESS, true});
    host->lower().setUrbsPending(true);
    EXPECT_EQ(host->start(), STATUS_SUCCESS);
    EXPECT_TRUE(dev->firmwareStarted());

    // A START that the lower drivers fail, at once or later, is completed with their status; nothing is
    // downloaded.
    for (bool pending : {false, true}) {
        // The first pass fails START at once and the second fails it after a pending answer.
        SCOPED_TRACE(pending);
        plug(2, 0x0401);
        loadAndAdd();
        host->lower().setPnpAnswer(IRP_MN_START_DEVICE, {STATUS_UNSUCCESSFUL, pending});
        EXPECT_EQ(host->start(), STATUS_UNSUCCESSFUL);
        // Not even the descriptor read is sent after a failed START.
        EXPECT_EQ(host->lower().urbCount(), 0u);
    }
}

TEST_F(FrameTest, QueryCapabilitiesSetsSurpriseRemovalOnlyForVersion1OnSuccess) {
    // One capabilities query: the version passed, the lower driver's answer, and the flags and
    // status expected afterwards.
    struct Case {
        const char* name;
        uint16_t version;
        host::LowerAnswer answer;
        uint32_t flags;
        NtStatus status;
    } cases[] = {
        {"version 0 passes down untouched", 0, {STATUS_SUCCESS, false}, 0x10, STATUS_SUCCESS},
        {"version 1, success",
         1,
         {STATUS_SUCCESS, false},
         0x10 | CAPABILITY_SURPRISE_REMOVAL_OK,
         STATUS_SUCCESS},
        {"version 1, success pending",
         1,
         {STATUS_SUCCESS, true},
         0x10 | CAPABILITY_SURPRISE_REMOVAL_OK,
         STATUS_SUCCESS},
        {"version 1, lower fails", 1, {STATUS_UNSUCCESSFUL, false}, 0, STATUS_UNSUCCESSFUL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->lower().setPnpAnswer(IRP_MN_QUERY_CAPABILITIES, c.answer);
        uint32_t flags = 0;
        // The lower driver leaves 0x10 on success. The driver adds CAPABILITY_SURPRISE_REMOVAL_OK
        // only for version 1 and only after a success, even one that arrives pending. After a
        // failure the flags stay 0.
        EXPECT_EQ(host->queryCapabilities(c.version, &flags), c.status);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST_F(FrameTest, RemoveWaitsForAPowerRequestInFlightAndRefusesLaterOnes) {
    // Power requests reaching the lower driver are held there until released, so the first one
    // stays in flight inside the driver.
    host->lower().holdPower(true);
    NtStatus powerStatus{0xFFFFFFFF};
    std::thread power([&] { powerStatus = host->sendPower(); });
    // The remove below is sent only once that power request has reached the lower driver.
    host->lower().waitPowerEntered(1);

    NtStatus removeStatus{0xFFFFFFFF};
    DEVICE_OBJECT* fdo = device();
    std::thread remover([&] { removeStatus = host->send(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE); });
    // Spins until the remove thread blocks on the remove lock, waiting for the power request to
    // leave.
    while (env.removeLockWaiters() == 0)
        std::this_thread::yield();
    // The remove has not been passed down while the power request is still outstanding.
    EXPECT_FALSE(host->lower().removed());

    // Removal has begun: a new request is refused without reaching the lower driver.
    IRP* irp = env.allocateIrp(fdo->StackSize, false);
    // The event shows when the IRP was completed. IoCallDriver's return value alone does not show
    // that.
    KEVENT done;
    KeInitializeEvent(&done);
    irp->UserEvent = &done;
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_SYSTEM_CONTROL;
    // Once removal has begun, the new request is completed with STATUS_DELETE_PENDING.
    EXPECT_EQ(IoCallDriver(fdo, irp), STATUS_DELETE_PENDING);
    KeWaitForSingleObject(&done);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_DELETE_PENDING);
    env.freeIrp(irp);

    // Releasing the held power request lets it complete. That frees the remove lock, so the remove
    // can finish and reach the lower driver.
    host->lower().holdPower(false);
    power.join();
    remover.join();
    EXPECT_EQ(powerStatus, STATUS_SUCCESS);
    EXPECT_EQ(removeStatus, STATUS_SUCCESS);
    EXPECT_TRUE(host->lower().removed());
    EXPECT_EQ(env.liveDevices(), 1u); // only the bus driver's object
    host->remove();                   // nothing left to remove; keeps the host's bookkeeping straight
}

TEST_F(FrameTest, SummaryLineAtRemoval) {
    // setup runs after plug and before loadAndAdd, so it can change the registry and the device
    // before DriverEntry.
    struct Case {
        const char* name;
        std::function<void(LoaderFixture&)> setup;
        bool start;
        const char* line; // nullptr: no summary
    } cases[] = {
        {"clean download", [](LoaderFixture&) {}, true, nullptr},
        {"ErrorLimit 0", [](LoaderFixture& f) { f.env.setDword(host::kParametersKey, "ErrorLimit", 0); },
         true, "TkrUsbLd: Xact Errors: 0 (Limit: 0)"},
        {"two transaction errors",
         [](LoaderFixture& f) {
             // Two xact failures on request 0xA0 at value 0x0200, counted against the default
             // limit of 500 that the start reads.
             f.dev->failNext({2, 0xA0, 0x0200, 0x0200, 0xC0000001, 0xC0000011, 0});
         },
         true, "TkrUsbLd: Xact Errors: 2 (Limit: 500)"},
        // The extension starts zeroed: no limit is set before a start reads it.
        {"removed before any start", [](LoaderFixture&) {}, false, "TkrUsbLd: Xact Errors: 0 (Limit: 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.setValue(host::kParametersKey, "ErrorLimit", 3, {}); // reset to a non-DWORD: ignored
        plug(2, 0x0401);
        c.setup(*this);
        loadAndAdd();
        // Without a start, the removal reports the limit straight from the zeroed extension.
        if (c.start) {
            EXPECT_EQ(host->start(), STATUS_SUCCESS);
        }
        // Only lines printed by the removal are checked.
        env.clearDebug();
        host->remove();
        if (c.line) {
            EXPECT_TRUE(hasDebug(c.line));
        } else {
            // With no errors and a nonzero limit, nothing is printed. A zero limit or any error
            // prints the line.
            EXPECT_FALSE(hasDebug("Xact Errors"));
        }
    }
}

TEST_F(FrameTest, UnservedRequestsGetTheSystemsRefusal) {
    // Each of the five majors the driver does not serve is completed with
    // STATUS_INVALID_DEVICE_REQUEST. System control is passed down instead and gets the lower
    // driver's success.
    for (uint8_t major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL})
        EXPECT_EQ(host->sendMajor(major), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(host->sendMajor(IRP_MJ_SYSTEM_CONTROL), STATUS_SUCCESS); // passed down
}

TEST_F(FrameTest, DriverEntryFailsOnlyForThePathCopyWithTheTableFilled) {
    host.reset();
    plug(2, 0x0401);
    // The first "TkrL" allocation fails. The checks below show that DriverEntry had already filled
    // the dispatch table and entry points by then.
    env.failPoolTag(PoolTag("TkrL"), 1);
    EXPECT_EQ(host->driverEntry(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(host->driver()->MajorFunction[IRP_MJ_PNP], &DispatchPnp);
    // Power and system control share the pass-through dispatch routine.
    EXPECT_EQ(host->driver()->MajorFunction[IRP_MJ_POWER], &DispatchPassThrough);
    EXPECT_EQ(host->driver()->MajorFunction[IRP_MJ_SYSTEM_CONTROL], &DispatchPassThrough);
    EXPECT_EQ(host->driver()->DriverExtension->AddDevice, &AddDevice);
    EXPECT_EQ(host->driver()->DriverUnload, &DriverUnload);
}

TEST_F(FrameTest, AddDeviceDeletesItsObjectWhenAttachingFails) {
    host.reset();
    plug(2, 0x0401);
    ASSERT_EQ(host->driverEntry(), STATUS_SUCCESS);
    // Attaching fails after the device object was made. The device count falling back to its
    // earlier value shows that AddDevice deleted that object.
    env.failAttach(true);
    const size_t before = env.liveDevices();
    EXPECT_EQ(host->addDevice(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(env.liveDevices(), before);
    env.failAttach(false);

    env.failCreateDevice(STATUS_INSUFFICIENT_RESOURCES);
    // A failed device creation is returned with its own status.
    EXPECT_EQ(host->addDevice(), STATUS_INSUFFICIENT_RESOURCES);
    // Status 0 clears the injected failure.
    env.failCreateDevice(NtStatus(0));
}

TEST_F(FrameTest, AddDeviceSetsUpTheObject) {
    // AddDevice clears the initializing flag and sets direct I/O.
    EXPECT_EQ(device()->Flags & DO_DEVICE_INITIALIZING, 0u);
    EXPECT_NE(device()->Flags & DO_DIRECT_IO, 0u);
    // In this host, the device the driver attaches to is the PDO itself, so both fields point at
    // it.
    EXPECT_EQ(ext()->PhysicalDeviceObject, host->lower().pdo());
    EXPECT_EQ(ext()->LowerDeviceObject, host->lower().pdo());
    // The remove lock uses 1 minute and a high watermark of 100.
    EXPECT_EQ(ext()->RemoveLock.MaxLockedMinutes, 1u);
    EXPECT_EQ(ext()->RemoveLock.HighWatermark, 100u);
}

TEST_F(FrameTest, VendorRequestWithoutPoolGivesNoMemory) {
    env.failPoolTag(PoolTag("TkrL"), 1);
    uint32_t length = 4;
    uint8_t data[4] = {};
    // VendorRequest allocates with tag "TkrL" and SetCpuReset with tag "TkR2". Each returns
    // STATUS_NO_MEMORY when its allocation fails, before any request reaches the device.
    EXPECT_EQ(VendorRequest(device(), 0xA0, 0, &length, data, 0, true), STATUS_NO_MEMORY);
    env.failPoolTag(PoolTag("TkR2"), 1);
    EXPECT_EQ(SetCpuReset(device(), 1), STATUS_NO_MEMORY);
    EXPECT_TRUE(dev->requests().empty());
}

TEST_F(FrameTest, SubmitWithoutARequestPacketFails) {
    // Each submission allocates a request packet. With the first allocation failed, the call gives
    // STATUS_INSUFFICIENT_RESOURCES.
    env.failIrpAllocations(1);
    URB urb;
    EXPECT_EQ(vendorWrite(&urb), STATUS_INSUFFICIENT_RESOURCES);
}

// Every allocation of a full start, failed one at a time: the start ends, nothing leaks, no handle stays
// open.
TEST_F(FrameTest, AnyFailedAllocationDuringStartLeavesNothingBehind) {
    // A firmware file named in the registry, so the start also opens and reads a file, not only
    // the driver's own image.
    const std::string hex = fw::toHex(fw::sampleFirmwareSegments());
    setParameter("Firmware4.1", writeFirmwareFile("fw.hex", hex));
    host.reset();
    plug(2, 0x0401);
    loadAndAdd();
    // The log already holds DriverEntry's and AddDevice's allocations, so only the ones after this
    // point belong to the start.
    const size_t base = env.poolTagLog().size();
    ASSERT_EQ(host->start(), STATUS_SUCCESS);
    const size_t allocations = env.poolTagLog().size() - base;
    // More than five allocations, so the loop below covers more than a trivial start.
    ASSERT_GT(allocations, 5u);
    for (size_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        plug(2, 0x0401);
        loadAndAdd();
        // failPoolOrdinal counts positions in the whole pool log. Adding k to the current size
        // fails the k-th allocation of this start. For example, if the log holds 40 entries and k
        // is 3, entry 43 fails.
        env.failPoolOrdinal(env.poolTagLog().size() + k);
        // The status is not checked: a failure may end the start or lead to a fallback. Only what
        // is left behind matters.
        host->start();
        // The driver is torn down before counting, so only blocks and handles it failed to release
        // remain.
        host.reset();
        EXPECT_TRUE(env.outstandingPool().empty());
        EXPECT_EQ(env.openHandles(), 0u);
    }
}

} // namespace
} // namespace tkrtest
