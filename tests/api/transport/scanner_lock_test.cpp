// The board scanner and the cross-process board lock.
#include "bringup_fixture.h"

#if !defined(_WIN32)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace bringup {
namespace {

class ScannerLock : public BringupTest {};

// Records the paths the host tries to open, then passes the open on.
class RecordingDriver : public pf::DeviceDriver {
public:
    // Keeps the wrapped driver; every open is recorded and then forwarded to it unchanged.
    explicit RecordingDriver(std::shared_ptr<pf::DeviceDriver> inner) : m_inner(std::move(inner)) {}
    std::shared_ptr<pf::DeviceFile> open(std::wstring_view path, uint32_t access, uint32_t share,
                                         uint32_t& error) override {
        // Recorded before forwarding, so opens that fail are listed too; the no-board test depends
        // on that, since every one of its opens fails.
        paths.emplace_back(path);
        return m_inner->open(path, access, share, error);
    }
    // One entry per open call, in call order, with duplicates kept; public so that tests read it
    // directly.
    std::vector<std::wstring> paths;

private:
    std::shared_ptr<pf::DeviceDriver> m_inner;
};

TEST_F(ScannerLock, SerialNumbersAreSixteenBits) {
    // With first argument 1 the scanner matches by serial, as bySerial below shows; 70000 is above
    // 65535, so no 16-bit serial can equal it.
    CQz2UsbScanner scanner(1, 70000);
    EXPECT_FALSE(scanner.Begin());
    EXPECT_FALSE(scanner.Next());
    TestDevice device;
    // A serial that cannot match gives OZM_ERR_NO_FREE_DEVICE, the same code as an empty bus.
    EXPECT_EQ(device.Open(&scanner, 1), OZM_ERR_NO_FREE_DEVICE);
}

TEST_F(ScannerLock, StopsAtEachBoardInTurn) {
    // Boards at indexes 0 and 3 only, so the scan must pass over indexes 1 and 2.
    Plug(0, 50000);
    Plug(3, 50001);
    CQz2UsbScanner scanner(0, 0);
    ASSERT_TRUE(scanner.Begin());
    ASSERT_TRUE(scanner.Next());
    EXPECT_EQ(scanner.Index(), 0);
    EXPECT_EQ(scanner.Usb().GetSerialNumber(), 50000);
    ASSERT_TRUE(scanner.Next());
    EXPECT_EQ(scanner.Index(), 3);
    EXPECT_EQ(driver->board(0)->openFiles(), 0u); // the file at index 0 was closed on the way
    EXPECT_FALSE(scanner.Next());
    // An exhausted scan leaves Index() at 101, above every index it tried.
    EXPECT_EQ(scanner.Index(), 101);
    // Each board gets exactly one probe line with its version and serial, so no board is probed
    // twice.
    EXPECT_EQ(Logged("OZM: USB#0(V402;SN50000)?"), 1u);
    EXPECT_EQ(Logged("OZM: USB#3(V402;SN50001)?"), 1u);

    // By serial, index 0 (serial 50000) is passed over and the scan stops at index 3.
    CQz2UsbScanner bySerial(1, 50001);
    ASSERT_TRUE(bySerial.Begin());
    ASSERT_TRUE(bySerial.Next());
    EXPECT_EQ(bySerial.Index(), 3);
}

TEST_F(ScannerLock, WithoutBoardsTriesEveryIndexOnce) {
    auto recorder = std::make_shared<RecordingDriver>(driver);
    // Installs the recorder as the global driver; the last line of the test puts the fixture's
    // driver back.
    pf::setDeviceDriver(recorder);
    CQz2UsbScanner scanner(0, 0);
    ASSERT_TRUE(scanner.Begin());
    EXPECT_FALSE(scanner.Next());
    // With nothing plugged every open fails, so exactly 100 paths means indexes 0 to 99 are each
    // tried once and never retried.
    ASSERT_EQ(recorder->paths.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(recorder->paths[size_t(i)], sim::PipeDriver::pathOf(i));
    pf::setDeviceDriver(driver);
}

TEST_F(ScannerLock, LockNames) {
    // Hardware id 0x0402 becomes 04_02 and serial 50000 becomes lowercase hex c350; index 3 does
    // not appear because the serial is not 0.
    EXPECT_EQ(BoardMutexName(0x0402, 50000, 3), L"USB__VID_7E5A&PID_8001__SN_04_02_c350");
    // Serial 0 gives 0000 plus _USB and the index as three digits, so two serial-less boards still
    // get different names.
    EXPECT_EQ(BoardMutexName(0x0402, 0, 7), L"USB__VID_7E5A&PID_8001__SN_04_02_0000_USB007");
    EXPECT_TRUE(IsValidBoardLockName(BoardMutexName(0x0402, 0, 7)));
    for (const wchar_t* bad : {L"", L"a/b", L"..", L"a..b", L"a\\b", L"a b", L"Global\\x"})
        EXPECT_FALSE(IsValidBoardLockName(bad)) << pf::narrowFromWide(bad);
}

TEST_F(ScannerLock, BoardWithoutSerialIsLockedUnderItsIndex) {
    Plug(7, 0);
    TestDevice device;
    CQz2UsbScanner scanner(0, 0);
    ASSERT_EQ(device.Open(&scanner, 0), 0u);
    uint32_t error = 0;
    // The open device holds this name, so a direct attempt returns null and reports
    // kErrorAlreadyExists.
    EXPECT_EQ(pf::tryAcquireNamedLock(L"USB__VID_7E5A&PID_8001__SN_04_02_0000_USB007", error), nullptr);
    EXPECT_EQ(error, pf::kErrorAlreadyExists);
    EXPECT_FALSE(device.GetConnection()->LockSerialNumber()); // a second lock on the same connection
    device.Close();
    // Close releases the lock, so the same name can be taken again.
    EXPECT_NE(pf::tryAcquireNamedLock(L"USB__VID_7E5A&PID_8001__SN_04_02_0000_USB007", error), nullptr);
}

TEST_F(ScannerLock, ForeignLockHolder) {
    auto a = Plug(0, 50000);
    auto b = Plug(3, 50001);
    uint32_t error = 0;
    // Takes board 0's lock outside any scanner; the index argument 0 does not matter here because
    // serial 50000 is not 0.
    auto foreign = pf::tryAcquireNamedLock(BoardMutexName(0x0402, 50000, 0), error);
    ASSERT_TRUE(foreign);
    {
        TestDevice device;
        CQz2UsbScanner scanner(0, 0);
        // An any-board scan passes over the locked board 0 and takes board 3 instead.
        ASSERT_EQ(device.Open(&scanner, 0), 0u);
        EXPECT_EQ(device.GetConnection()->GetSerialNumber(), 50001);
        // Board 0 was opened and then found locked, so its handle must have been closed again.
        EXPECT_EQ(a->openFiles(), 0u); // A's read/write handle was closed again
    }
    {
        TestDevice device;
        CQz2UsbScanner scanner(1, 50000);
        // Asking by serial for the locked board gives OZM_ERR_IN_USE, not no-free-device, and
        // leaves no connection behind.
        EXPECT_EQ(device.Open(&scanner, 1), OZM_ERR_IN_USE);
        EXPECT_FALSE(device.HasConnection());
    }
}

TEST_F(ScannerLock, ForeignReadWriteHandle) {
    Plug(0, 50000);
    Plug(3, 50001);
    // Opens board 0 read-write with share mode 0, outside the scanner; the access value equals the
    // transport fixture's kReadWrite.
    const pf::Handle h = pf::createFile(sim::PipeDriver::pathOf(0).c_str(), 0xC0000000u, 0);
    ASSERT_NE(h, pf::kInvalidHandle);
    {
        TestDevice device;
        CQz2UsbScanner scanner(1, 50000);
        EXPECT_EQ(device.Open(&scanner, 1), OZM_ERR_IN_USE);
    }
    {
        TestDevice device;
        CQz2UsbScanner scanner(0, 0);
        // A scan for any board passes over index 0 while that handle is open and takes index 3.
        ASSERT_EQ(device.Open(&scanner, 0), 0u);
        EXPECT_EQ(device.GetConnection()->GetSerialNumber(), 50001);
    }
    pf::closeHandle(h);
}

// The cases with a second process fork it; on Windows the platform tests meet the lock from another process.
#if !defined(_WIN32)
// Another process holds the lock: this one cannot have the board; once the holder dies it can.
TEST_F(ScannerLock, LockHeldByAnotherProcess) {
    Plug(0, 50000);
    // toParent carries the child's result; the parent never writes to toChild, so the child's read
    // blocks until it is killed.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        COzmSerialNumberLockFx2 lock;
        const char ok = lock.Acquire(0x0402, 50000, 0) ? 'y' : 'n';
        (void)!::write(toParent[1], &ok, 1);
        char c;
        (void)!::read(toChild[0], &c, 1); // hold until told to die
        ::_exit(0);
    }
    char ok = 0;
    // Waiting for the child's answer ensures the lock is held before the checks below run.
    ASSERT_EQ(::read(toParent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    {
        TestDevice device;
        CQz2UsbScanner scanner(1, 50000);
        EXPECT_EQ(device.Open(&scanner, 1), OZM_ERR_IN_USE);
        CQz2UsbScanner any(0, 0);
        // With the only board locked elsewhere, an any-board scan finds no free device.
        EXPECT_EQ(device.Open(&any, 0), OZM_ERR_NO_FREE_DEVICE);
    }
    ::kill(pid, SIGKILL); // the holder dies without releasing anything
    int status = 0;
    ::waitpid(pid, &status, 0);
    {
        TestDevice device;
        CQz2UsbScanner scanner(1, 50000);
        // The lock went away with the killed process even though it never released it, so the
        // board can now be opened.
        EXPECT_EQ(device.Open(&scanner, 1), 0u);
    }
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);
}

// This process holds the board: another process cannot take its lock.
TEST_F(ScannerLock, BoardHeldHereIsRefusedToAnotherProcess) {
    Plug(0, 50000);
    TestDevice device;
    CQz2UsbScanner scanner(1, 50000);
    ASSERT_EQ(device.Open(&scanner, 1), 0u);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        COzmSerialNumberLockFx2 lock;
        ::_exit(lock.Acquire(0x0402, 50000, 0) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Checking WIFEXITED keeps a crash in the child from being read as a refusal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process got the lock";
}
#endif

} // namespace
} // namespace bringup
