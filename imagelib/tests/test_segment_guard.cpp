// The guarded copies of a mapping that another process may cut short, beside
// SIGBUS handlers of others: one installed after the guard's is put behind it
// again at the next copy, cuts stay the guard's, and every other SIGBUS (a
// read past the end of a truncated file, one sent) reaches that handler and
// ends the process as it would have. Guards of one thread nest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "YSegmentGuard_p.h"
#include "sigbus_support.h"

using halvren::imglib::detail::copyFromMapping;
using halvren::imglib::detail::MappingGuard;
using halvren::imglib::detail::SharedMapping;

namespace {

constexpr std::size_t pageBytes = 4096;

// A file of `pages` pages of 7s, unlinked, mapped shared; cut() truncates it
// to nothing.
class MappedFile {
public:
    explicit MappedFile(std::size_t pages) {
        char path[] = "/dev/shm/yguardXXXXXX";
        _fd = ::mkstemp(path);
        if (_fd < 0) std::abort();
        ::unlink(path);
        _mapping.bytes = pages * pageBytes;
        const std::vector<unsigned char> sevens(_mapping.bytes, 7);
        if (::write(_fd, sevens.data(), sevens.size()) != ssize_t(sevens.size())) std::abort();
        void* p = ::mmap(nullptr, _mapping.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, _fd, 0);
        if (p == MAP_FAILED) std::abort();
        _mapping.start = static_cast<unsigned char*>(p);
    }
    ~MappedFile() {
        ::munmap(_mapping.start, _mapping.bytes);
        ::close(_fd);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    void cut() {
        if (::ftruncate(_fd, 0) != 0) std::abort();
    }
    const SharedMapping& mapping() const { return _mapping; }
    unsigned char read(std::size_t at) const {
        return static_cast<volatile unsigned char*>(_mapping.start)[at];
    }

private:
    int _fd = -1;
    SharedMapping _mapping;
};

void say(const char* line) {
    const ssize_t written = ::write(2, line, std::strlen(line));
    static_cast<void>(written);
}

enum class Fault { ReadPastTheEndOfATruncatedFile, Sent };

// How the child ends: by SIGBUS, or under a sanitizer by its report of the
// fault and its exit (1 for ASan, 66 for TSan), which take the place of the
// default action.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GUARD_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GUARD_TEST_SANITIZED 1
#endif
#endif
bool endedByTheFault(int status) {
#ifdef GUARD_TEST_SANITIZED
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 66)) return true;
#endif
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
}

// In a child: a copy, which installs the guard; then a handler of the test
// installed after it; then a cut met by a copy, which must be the guard's
// alone; then a SIGBUS of another kind, which must end the process.
void cutThenFault(sigbustest::PassesOn how, Fault fault) {
    MappedFile segment(8);
    std::vector<unsigned char> to(segment.mapping().bytes);
    if (!copyFromMapping(segment.mapping(), 0, to.size(), to.data()) || to[5] != 7) std::_Exit(92);
    sigbustest::installLaterHandler(how);
    segment.cut();
    if (copyFromMapping(segment.mapping(), 0, to.size(), to.data())) std::_Exit(93);
    if (to[5] != 0 || sigbustest::laterCalls != 0) std::_Exit(94);
    say("the cut was the guard's\n");
    if (fault == Fault::Sent) {
        ::raise(SIGBUS);
    } else {
        MappedFile outside(2);
        outside.cut();
        say(outside.read(pageBytes) == 0 ? "read a zero\n" : "read\n");
    }
    std::_Exit(95);
}

// A later handler of a library that recovers from its own faults by jumping
// out of the handler, as guarded copies of other libraries do; any other
// fault it passes on by calling the one it displaced.
thread_local sigjmp_buf* recoverTo = nullptr;
thread_local int recovered = 0;

void laterJumping(int signal, siginfo_t* info, void* context) {
    if (recoverTo) {
        ++recovered;
        siglongjmp(*recoverTo, 1);
    }
    sigbustest::laterCalling(signal, info, context);
}

// A later handler that mends a fault itself, a page of zeros put in place,
// and spoils errno as it goes.
void laterMending(int, siginfo_t* info, void*) {
    const auto page = reinterpret_cast<std::uintptr_t>(info->si_addr) & ~std::uintptr_t(pageBytes - 1);
    ::mmap(reinterpret_cast<void*>(page), pageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
           0);
    errno = EIO;
}

// Installs `handler` after the guard, which a copy then puts in front again.
struct sigaction installedBehindTheGuard(void (*handler)(int, siginfo_t*, void*)) {
    MappedFile segment(2);
    std::vector<unsigned char> to(segment.mapping().bytes);
    EXPECT_TRUE(copyFromMapping(segment.mapping(), 0, to.size(), to.data()));
    struct sigaction later, displaced;
    std::memset(&later, 0, sizeof later);
    later.sa_sigaction = handler;
    later.sa_flags = SA_SIGINFO;
    sigemptyset(&later.sa_mask);
    EXPECT_EQ(::sigaction(SIGBUS, &later, &displaced), 0);
    EXPECT_TRUE(copyFromMapping(segment.mapping(), 0, to.size(), to.data()));
    return displaced;
}

}  // namespace

TEST(SegmentGuard, AHandlerInstalledSinceStaysBehindTheGuardAndSeesEveryOtherFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using sigbustest::PassesOn;
    for (const PassesOn how : {PassesOn::ByRaising, PassesOn::ByCalling, PassesOn::PlainByRaising})
        for (const Fault fault : {Fault::ReadPastTheEndOfATruncatedFile, Fault::Sent}) {
            SCOPED_TRACE("passes on " + std::to_string(int(how)) + ", fault " + std::to_string(int(fault)));
            EXPECT_EXIT(cutThenFault(how, fault), endedByTheFault,
                        "the cut was the guard's\nthe later handler saw SIGBUS\n");
        }
}

TEST(SegmentGuard, NestedGuardsEachCatchTheCutsOfTheirOwnMapping) {
    MappedFile first(4), second(4), third(4);
    MappingGuard outer(first.mapping());
    {
        MappingGuard middle(second.mapping());
        {
            MappingGuard inner(third.mapping());
            second.cut();
            EXPECT_EQ(second.read(pageBytes), 0);
            EXPECT_TRUE(middle.cut());
            EXPECT_FALSE(inner.cut());
        }
        // A scope closed leaves those it opened in guarded.
        first.cut();
        EXPECT_EQ(first.read(0), 0);
        EXPECT_TRUE(outer.cut());
    }
    EXPECT_EQ(third.read(0), 7);
}

// Each fault of the later handler's own reaches it, however often it left
// the previous one by a jump rather than by returning.
TEST(SegmentGuard, AHandlerInstalledSinceThatJumpsOutOfItsFaultsSeesEachOfThem) {
    const struct sigaction displaced = installedBehindTheGuard(laterJumping);
    MappedFile outside(2);
    outside.cut();
    for (int i = 0; i < 3; ++i) {
        sigjmp_buf at;
        volatile bool readPastTheEnd = false;
        if (sigsetjmp(at, 1) == 0) {
            recoverTo = &at;
            static_cast<void>(outside.read(pageBytes));
            readPastTheEnd = true;
        }
        recoverTo = nullptr;
        EXPECT_FALSE(readPastTheEnd);
    }
    EXPECT_EQ(recovered, 3);
    ::sigaction(SIGBUS, &displaced, nullptr);
}

// errno as it was before the fault, whatever the handlers did meanwhile.
TEST(SegmentGuard, AFaultPassedOnToAHandlerThatMendsItLeavesErrnoAlone) {
    const struct sigaction displaced = installedBehindTheGuard(laterMending);
    MappedFile outside(2);
    outside.cut();
    errno = 4242;
    EXPECT_EQ(outside.read(pageBytes), 0);
    EXPECT_EQ(errno, 4242);
    ::sigaction(SIGBUS, &displaced, nullptr);
}
