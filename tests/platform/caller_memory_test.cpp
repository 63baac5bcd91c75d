// The caller-memory guard: copies and probes that answer false on pages the process cannot touch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "no_access_memory.h"
#include "ozm/platform/caller_memory.h"

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "child_process.h"
#endif

namespace ozm::platform {
namespace {

using ozm::test::NoAccessMemory;
#ifndef _WIN32
using ozm::test::ShortFileMapping;
#endif
#ifdef __linux__
using ozm::test::ChildKind;
using ozm::test::kChildKinds;
using ozm::test::NameOf;
using ozm::test::RunInChild;
#endif

TEST(CallerMemory, CopiesGoodMemoryBothWays) {
    uint32_t value = 0;
    const uint32_t source = 0x12345678;
    EXPECT_TRUE(ReadCaller(&source, value));
    EXPECT_EQ(value, 0x12345678u);
    uint32_t target = 0;
    EXPECT_TRUE(WriteCaller(&target, uint32_t{0xCAFEF00D}));
    EXPECT_EQ(target, 0xCAFEF00Du);
    // A buffer of many pages, copied whole.
    std::vector<uint8_t> big(3 * 65536 + 17), copy(big.size());
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    EXPECT_TRUE(ReadCallerMemory(copy.data(), big.data(), big.size()));
    EXPECT_EQ(copy, big);
}

TEST(CallerMemory, NullAndEmpty) {
    uint32_t value = 0;
    EXPECT_FALSE(ReadCaller<uint32_t>(nullptr, value));
    EXPECT_FALSE(WriteCaller<uint32_t>(nullptr, 1u));
    EXPECT_TRUE(ReadCallerMemory(&value, nullptr, 0));
    EXPECT_FALSE(ProbeCallerMemory(nullptr, 1, CallerAccess::Read));
    EXPECT_TRUE(ProbeCallerMemory(nullptr, 0, CallerAccess::Write));
}

TEST(CallerMemory, InaccessiblePagesAnswerFalse) {
    NoAccessMemory memory(100);
    uint32_t value = 0;
    EXPECT_FALSE(ReadCaller(memory.Bad<uint32_t>(), value));
    EXPECT_FALSE(WriteCaller(memory.Bad<uint32_t>(), uint32_t{1}));
    // A value that straddles the good bytes and the bad page.
    EXPECT_FALSE(ReadCaller(reinterpret_cast<const uint32_t*>(memory.Good() + 98), value));
    EXPECT_FALSE(WriteCaller(reinterpret_cast<uint32_t*>(memory.Good() + 98), uint32_t{1}));
    // The good bytes themselves are fine.
    EXPECT_TRUE(WriteCaller(reinterpret_cast<uint32_t*>(memory.Good() + 96), uint32_t{7}));
    EXPECT_TRUE(ReadCaller(reinterpret_cast<const uint32_t*>(memory.Good() + 96), value));
    EXPECT_EQ(value, 7u);
}

// A few pages are probed one by one, a long range against the process's mappings: both answer alike.
TEST(CallerMemory, ProbesARangePageByPage) {
    for (const size_t goodBytes : {size_t{5 * 4096 + 123}, size_t{300 * 4096 + 123}}) {
        NoAccessMemory memory(goodBytes);
        struct Case {
            size_t offset, size;
            bool ok;
        } const cases[] = {
            {0, goodBytes, true},         // exactly the buffer
            {0, goodBytes + 1, false},    // one byte short
            {0, goodBytes + 8192, false}, // ends inside the bad pages
            {goodBytes - 1, 1, true},     // the last good byte
            {17, goodBytes - 17, true},   // starts inside a page
            {goodBytes, 1, false},        // starts in the bad page
            {0, SIZE_MAX, false},         // wraps the address space
        };
        for (const Case& c : cases) {
            for (const CallerAccess access : {CallerAccess::Read, CallerAccess::Write}) {
                SCOPED_TRACE(testing::Message()
                             << "buffer " << goodBytes << " offset " << c.offset << " size " << c.size
                             << " write " << (access == CallerAccess::Write));
                EXPECT_EQ(ProbeCallerMemory(memory.Good() + c.offset, c.size, access), c.ok);
            }
        }
        // A write probe leaves the bytes as they were.
        std::memset(memory.Good(), 0x5A, goodBytes);
        ASSERT_TRUE(ProbeCallerMemory(memory.Good(), goodBytes, CallerAccess::Write));
        for (size_t i = 0; i < goodBytes; i += 4096)
            EXPECT_EQ(memory.Good()[i], 0x5A);
    }
}

#ifndef _WIN32
// A file mapping is listed as readable up to its end, but its pages past the end of the file fault: a range
// into them is refused whether it is probed page by page (a few pages) or checked against the mappings.
TEST(CallerMemory, AFileMappingThatEndsBeforeTheRange) {
    constexpr size_t kPage = 4096;
    for (const size_t pages : {size_t{8}, size_t{600}}) {
        const size_t range = pages * kPage;
        for (const size_t fileBytes : {kPage, range - kPage}) {
            ShortFileMapping mapping(range, fileBytes);
            struct Case {
                size_t offset, size;
                bool ok;
            } const cases[] = {
                {0, range, false},                     // the whole mapping
                {0, fileBytes, true},                  // the file's part
                {fileBytes - 1, 2, false},             // the last byte of the file and the first past it
                {fileBytes, range - fileBytes, false}, // past the end of the file only
            };
            for (const Case& c : cases) {
                for (const CallerAccess access : {CallerAccess::Read, CallerAccess::Write}) {
                    SCOPED_TRACE(testing::Message() << "mapping " << pages << " pages, file " << fileBytes
                                                    << " bytes, offset " << c.offset << " size " << c.size
                                                    << " write " << (access == CallerAccess::Write));
                    EXPECT_EQ(ProbeCallerMemory(mapping.Data() + c.offset, c.size, access), c.ok);
                }
            }
            // A copy that runs past the end of the file stops there instead of faulting.
            std::vector<uint8_t> copy(2 * kPage);
            EXPECT_FALSE(ReadCallerMemory(copy.data(), mapping.Data() + fileBytes - kPage, copy.size()));
            EXPECT_FALSE(WriteCallerMemory(mapping.Data() + fileBytes - kPage, copy.data(), copy.size()));
        }
    }
}
#endif

#ifdef __linux__
// Puts this process under a system-call filter for the rest of its life (a child's, then); false where the
// environment has none to give.
template <size_t N> bool InstallFilter(sock_filter (&filter)[N]) {
    sock_fprog program{static_cast<unsigned short>(N), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The copies go through the kernel with the own process's id: in a child it must be the child's, however the
// child was made, or the child would copy into its parent.
TEST(CallerMemory, CopiesInAForkedChildStayInTheChild) {
    for (const ChildKind kind : kChildKinds) {
        SCOPED_TRACE(NameOf(kind));
        // The parent copies first, so that its own id is taken before the child is made.
        uint32_t value = 0;
        ASSERT_TRUE(WriteCaller(&value, uint32_t{1}));
        const int code = RunInChild(kind, [&value, kind] {
            uint32_t read = 0;
            if (!WriteCaller(&value, uint32_t{2}) || value != 2 || !ReadCaller(&value, read) || read != 2)
                return 1;
            // Pages only the child has: a probe answers for them, not for whatever the parent has there.
            NoAccessMemory own(8 * 4096);
            if (!ProbeCallerMemory(own.Good(), own.GoodBytes(), CallerAccess::Write) ||
                ProbeCallerMemory(own.Good(), own.GoodBytes() + 1, CallerAccess::Read))
                return 2;
            // And in a grandchild made the same way.
            const int grandchild =
                RunInChild(kind, [&value] { return WriteCaller(&value, uint32_t{3}) && value == 3 ? 0 : 1; });
            return grandchild == 0 && value == 2 ? 0 : 3;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(value, 1u);
    }
}

// A copy of one value makes one system call, the copy itself, and does not ask for the own process's id
// each time: once the child has copied, getpid() fails, as a filter makes it, and the copies still succeed.
TEST(CallerMemory, ACopyAsksNotForTheProcessId) {
    const int code = RunInChild(ChildKind::Fork, [] {
        uint32_t value = 0, read = 0;
        if (!WriteCaller(&value, uint32_t{4}))
            return 4;
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getpid, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        if (!InstallFilter(filter))
            return 2; // no filter to be had
        if (syscall(SYS_getpid) != -1)
            return 3;
        return WriteCaller(&value, uint32_t{5}) && value == 5 && ReadCaller(&value, read) && read == 5 ? 0
                                                                                                       : 1;
    });
    if (code == 2)
        GTEST_SKIP() << "no seccomp filter in this environment";
    EXPECT_EQ(code, 0);
}

// Where the kernel will not hand children the own id's page wiped (before Linux 4.14), the id is asked for on
// every copy: the children above, in a fresh run of this program under a filter that refuses that advice
// as such a kernel does.
TEST(CallerMemory, CopiesInAForkedChildStayInTheChildWhereNoPageIsWiped) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/ozm-caller-memory-XXXXXX";
    const int output = mkstemp(path.data());
    ASSERT_GE(output, 0);
    unlink(path.c_str());
    const int code = RunInChild(ChildKind::Fork, [output] {
        // The low word of madvise()'s advice.
        constexpr uint32_t kAdvice =
            offsetof(seccomp_data, args[2]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_madvise, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kAdvice),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MADV_WIPEONFORK, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        if (!InstallFilter(filter))
            return 2; // no filter to be had
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED || madvise(page, 4096, MADV_WIPEONFORK) == 0 || errno != EINVAL)
            return 3;
        if (dup2(output, STDOUT_FILENO) < 0)
            return 4;
        execl("/proc/self/exe", "platform_tests",
              "--gtest_filter=CallerMemory.CopiesInAForkedChildStayInTheChild", static_cast<char*>(nullptr));
        return 5;
    });
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(output, 0, SEEK_SET);
    while ((n = read(output, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(output);
    if (code == 2)
        GTEST_SKIP() << "no seccomp filter in this environment";
    EXPECT_EQ(code, 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
}
#endif

// The length protocol of the result-text exports.
TEST(CallerMemory, TextByTheLengthProtocol) {
    struct Case {
        int32_t given;
        CallerText result;
        const char* written; // nullptr: the buffer is untouched
    } const cases[] = {
        {0, CallerText::Truncated, nullptr},      // the size only
        {3, CallerText::Truncated, "ab"},         // the head and a zero byte
        {5, CallerText::Whole, "abcd"},           // exactly the text and its zero byte
        {9, CallerText::Whole, "abcd"},           // more room than needed
        {-1, CallerText::NegativeLength, nullptr} // nothing is touched, the length neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        char buffer[10];
        std::memset(buffer, 'x', sizeof buffer);
        int32_t length = c.given;
        EXPECT_EQ(WriteCallerText("abcd", &length, buffer), c.result);
        EXPECT_EQ(length, c.given < 0 ? c.given : 5);
        if (c.written)
            EXPECT_STREQ(buffer, c.written);
        else
            EXPECT_EQ(buffer[0], 'x');
    }
    NoAccessMemory memory;
    int32_t length = 5;
    EXPECT_EQ(WriteCallerText("abcd", &length, memory.Bad<char>()), CallerText::Fault);
    EXPECT_EQ(WriteCallerText("abcd", memory.Bad<int32_t>(), nullptr), CallerText::Fault);
}

} // namespace
} // namespace ozm::platform
