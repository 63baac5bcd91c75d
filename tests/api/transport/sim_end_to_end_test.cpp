// QZ2USB against the board simulator, as the board connection uses it.
#include "sim_board.h"
#include "transport/bulk_transfer.h"
#include "transport/driver_status.h"
#include "transport/qz2usb.h"

#include <gtest/gtest.h>

#include <ozm/platform/clock.h>
#include <ozm/platform/debug.h>
#include <ozm/sim/design_record.h>

namespace {

using namespace ozm::transport;
using ozm::transport::test::TransportTest;
namespace pf = ozm::platform;
namespace sim = ozm::sim;

using SimEndToEnd = TransportTest;

// Follows one board through open, sharing, EEPROM, FPGA configuration, registers, a bulk write
// with an injected failure, unplug and close, checking the requests the simulator records.
TEST_F(SimEndToEnd, BoardLifeThroughQz2Usb) {
    pf::DebugCapture capture;
    auto usb = std::make_unique<QZ2USB>();

    // 1. Open: probe pipe control, probe raw I2C, read the identity.
    ASSERT_TRUE(usb->Open(kPath, kReadWrite));
    {
        // Open sends exactly three requests: a pipe-control probe with empty input, a one-byte raw
        // I2C read, and a get-info request with input bytes 2,0,0,0.
        auto log = board->requestLog();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0].code, IOCTL_QZ2USB_PIPE_CONTROL);
        EXPECT_TRUE(log[0].input.empty());
        EXPECT_EQ(log[0].error, pf::kErrorInsufficientBuffer);
        EXPECT_EQ(log[1].code, IOCTL_QZ2USB_I2C_RAW_READ);
        EXPECT_EQ(log[1].outSize, 1u);
        EXPECT_EQ(log[2].code, IOCTL_QZ2USB_GET_INFO);
        EXPECT_EQ(log[2].input, (std::vector<uint8_t>{2, 0, 0, 0}));
    }
    EXPECT_EQ(usb->GetHardwareId(), 0x0402);
    EXPECT_EQ(usb->GetSerialNumber(), 50000);
    EXPECT_TRUE(usb->HasExtendedPipeControl());
    // The probe's insufficient-buffer error is not left as the last error once Open has succeeded.
    EXPECT_EQ(pf::getLastError(), 0u);

    // 2. One writer, many readers.
    {
        QZ2USB second;
        // Only one read-write open is allowed; a second one gets a sharing violation, while a
        // read-only open beside it still succeeds.
        EXPECT_FALSE(second.Open(kPath, kReadWrite));
        EXPECT_EQ(pf::getLastError(), pf::kErrorSharingViolation);
        QZ2USB reader;
        EXPECT_TRUE(reader.Open(kPath, kRead));
        EXPECT_EQ(reader.GetSerialNumber(), 50000);
    }

    // 3. The boot EEPROM.
    uint8_t eeprom[32] = {};
    ASSERT_TRUE(usb->ReadAddressed(0, eeprom, 32));
    auto image = board->eeprom();
    // The 32 bytes read at address 0 must equal the start of the simulator's EEPROM image.
    EXPECT_TRUE(std::equal(eeprom, eeprom + 32, image.begin()));

    // 4. Registers before the FPGA runs.
    const uint8_t regs[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(usb->WriteRegisters(regs, 16, 8));
    // With no design running, the register write fails with this driver status; FormatDriverStatus
    // turns it into the text checked below.
    EXPECT_EQ(pf::getLastError(), 0xE000B022u);
    wchar_t text[QZ2USB_STATUS_TEXT_CHARS];
    FormatDriverStatus(pf::getLastError(), text);
    EXPECT_STREQ(text, L"Fpga is unconfigured");

    // 5. Configure the FPGA with a design record, bit-reversed, in blocks of 4096 bytes.
    ASSERT_TRUE(usb->BeginFpgaConfiguration());
    // The design record is bit-reversed before sending, then sent in 4096-byte blocks with the
    // remainder in the final block.
    auto record = sim::reverseBits(sim::makeDesignRecord(sim::kHighSpeedDesignId, 20000));
    for (size_t at = 0; at < record.size(); at += 4096) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(4096, record.size() - at));
        ASSERT_TRUE(usb->WriteFpgaBlock(record.data() + at, n));
    }
    // DONE must be reported after the last block, and only then do register writes succeed.
    EXPECT_TRUE(usb->IsFpgaDone());
    ASSERT_TRUE(usb->WriteRegisters(regs, 16, 8));
    uint8_t back[8] = {};
    ASSERT_TRUE(usb->ReadRegisters(back, 16, 8));
    EXPECT_TRUE(std::equal(regs, regs + 8, back));

    // 6. A bulk write whose second request fails after 1000 bytes.
    std::vector<uint8_t> data(130000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i ^ (i >> 9));
    // FailAfter with 1000 bytes and kErrorGenFailure; skip = 1 lets the first request through, so
    // the second one fails.
    sim::PipeFault secondFails{sim::PipeFault::Kind::FailAfter, 1000, pf::kErrorGenFailure, 0, 1};
    secondFails.skip = 1;
    board->setPipeFault(0, secondFails);
    board->clearRequestLog();
    EXPECT_TRUE(BulkWritePipe(*usb, data.data(), static_cast<uint32_t>(data.size()), 0));
    {
        auto log = board->requestLog();
        std::vector<uint32_t> sizes;
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].code == IOCTL_QZ2USB_BULK_WRITE)
                sizes.push_back(log[i].outSize);
        // 130000 bytes: 61440 goes through, the second request stops after 1000 bytes, the retry
        // sends the rest of that block (61440 - 1000 = 60440), and 130000 - 2 x 61440 = 7120
        // remain for the last request.
        EXPECT_EQ(sizes, (std::vector<uint32_t>{61440, 61440, 60440, 7120}));
        // The recovery after the failure costs exactly one pipe-status request and one
        // pipe-control request.
        EXPECT_EQ(count(IOCTL_QZ2USB_PIPE_STATUS), 1u);
        EXPECT_EQ(count(IOCTL_QZ2USB_PIPE_CONTROL), 1u);
    }
    // The sink matching the data means no byte was lost or sent twice across the retry.
    EXPECT_EQ(board->pipeSink(0), data);

    // 7. Unplug.
    driver->unplug(3);
    EXPECT_FALSE(usb->IsAlive());
    EXPECT_FALSE(usb->ReadRegisters(back, 16, 8));
    // After unplug, calls fail with kErrorDeviceRemoved as the last error.
    EXPECT_EQ(pf::getLastError(), pf::kErrorDeviceRemoved);

    // 8. Close prints the statistics.
    capture.clear();
    usb->Close();
    // The single pipe error counted is the injected failure of step 6.
    EXPECT_EQ(capture.joined(),
              "QZ2USB::Pipe[0] had 1 errors (+0 reset errors)\nQZ2USB::I2C had no dead-locks\n");
}

// An older driver with no identity request, no raw I2C and only the legacy addressed form must
// still yield the same identity.
TEST_F(SimEndToEnd, OldDriverGeneration) {
    // No identity, no raw I2C, only the older addressed form: the identity comes from the boot EEPROM
    // through the 4-byte form.
    changeFacts([](sim::DriverFacts& f) {
        f.identity = sim::IdentityMode::Absent;
        f.rawI2c = false;
        f.addressedForms = sim::AddressedForms::LegacyOnly;
        f.pipeControlProbe = sim::PipeControlProbe::Basic;
        f.fpgaOutputForms = false;
    });
    QZ2USB usb;
    ASSERT_TRUE(usb.Open(kPath, kReadWrite));
    // The hardware id and serial come out as 0x0402 and 50000 even without the identity request.
    EXPECT_EQ(usb.GetHardwareId(), 0x0402);
    EXPECT_EQ(usb.GetSerialNumber(), 50000);
    EXPECT_TRUE(usb.HasBasicPipeControl());
    EXPECT_FALSE(usb.HasRawI2cAccess());
    auto reads = requests(IOCTL_QZ2USB_ADDRESSED_READ);
    // Exactly two addressed reads during Open; the second one uses the 4-byte form with input
    // bytes 0,0,32,0.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].input, (std::vector<uint8_t>{0, 0, 32, 0}));
    EXPECT_TRUE(usb.BeginFpgaConfiguration());
}

} // namespace
