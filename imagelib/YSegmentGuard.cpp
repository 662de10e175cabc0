#include "YSegmentGuard_p.h"

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <halvren/YThreadPool.h>

namespace halvren::imglib::detail {

namespace {

using Guarded = MappingGuard::Region;

// What the handler keeps of a thread: the innermost guarded mapping it
// copies to or from now (the others chained by `outer`), and where a fault
// that is not ours goes on down the chain of displaced handlers. Read by the
// handler in the thread that faulted: a thread-local object of the initial
// set, which is there without an allocation in every thread.
struct ThreadState {
    Guarded* guarded;
    // During a delivery: the mark of its siginfo (onBusError), the number of
    // displaced handlers it walks and the next of them it passes on to (0
    // the newest).
    std::uint64_t mark;
    std::uint64_t deliveries;
    int chainLength;
    int nextLevel;
    // After a delivery whose last handler returned while the signal was
    // pending again (raised by that handler, its way of passing it on) or
    // the access would fault again: the delivery that follows, if it is
    // that one, goes on from there instead of starting over. Without this,
    // a handler that passes on to the one it displaced (us) would be called
    // again for ever.
    int resumeLevel;  // 0: nothing to resume
    bool resumeSent;
    std::uintptr_t resumeAt;
};
[[gnu::tls_model("initial-exec")]] thread_local ThreadState threadState{};

// A handler of SIGBUS that ours displaced, as it was installed.
struct Displaced {
    enum Kind : unsigned char { Default, Ignore, Plain, WithInfo };
    Kind kind = Default;
    void (*plain)(int) = nullptr;
    void (*withInfo)(int, siginfo_t*, void*) = nullptr;

    bool operator==(const Displaced& o) const {
        return kind == o.kind && plain == o.plain && withInfo == o.withInfo;
    }
};

// The handlers ours displaced, oldest first. An entry is written once, before
// the count that takes it in is published, and never changed: the handler
// reads them without a lock. Written under placeMutex.
constexpr int maxDisplaced = 16;
Displaced displaced[maxDisplaced];
std::atomic<int> displacedCount{0};
std::mutex placeMutex;

extern "C" void onBusError(int signal, siginfo_t* info, void* context);

Displaced displacedOf(const struct sigaction& handler) {
    Displaced d;
    if (handler.sa_flags & SA_SIGINFO) {
        if (handler.sa_sigaction) {
            d.kind = Displaced::WithInfo;
            d.withInfo = handler.sa_sigaction;
        }
    } else if (handler.sa_handler == SIG_IGN) {
        d.kind = Displaced::Ignore;
    } else if (handler.sa_handler != SIG_DFL) {
        d.kind = Displaced::Plain;
        d.plain = handler.sa_handler;
    }
    return d;
}

bool isOurs(const struct sigaction& handler) {
    return (handler.sa_flags & SA_SIGINFO) && handler.sa_sigaction == onBusError;
}

bool known(const Displaced& d, int count) {
    for (int i = 0; i < count; ++i)
        if (displaced[i] == d) return true;
    return false;
}

// Puts ours in front of the process's SIGBUS handler unless it is there
// already: the one it displaces is called, as it was installed, for every
// fault that is not the cut of a guarded mapping. When ours is in front this
// is one system call, a query. Two threads that find ours displaced at once
// put it back one after the other, the second finding it done. The handler
// kept is the one the exchange itself returns, so that one installed by some
// other thread between the query and the exchange is not lost; it is
// published just after the exchange, and a fault not ours in between goes to
// the handler displaced before it.
void keepPlace() {
    struct sigaction now;
    if (::sigaction(SIGBUS, nullptr, &now) == 0 && isOurs(now)) return;
    std::lock_guard<std::mutex> lock(placeMutex);
    if (::sigaction(SIGBUS, nullptr, &now) != 0 || isOurs(now)) return;
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_sigaction = onBusError;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    // Without a handler of ours a cut still ends the process, as before.
    if (::sigaction(SIGBUS, &ours, &now) != 0 || isOurs(now)) return;
    const Displaced d = displacedOf(now);
    const int count = displacedCount.load(std::memory_order_relaxed);
    if (known(d, count)) return;  // one that takes its place back as we do
    if (count == maxDisplaced) {
        // No room to keep it: it stays in front, and a cut then reaches us
        // only if it passes the fault on as it came.
        ::sigaction(SIGBUS, &now, nullptr);
        return;
    }
    displaced[count] = d;
    displacedCount.store(count + 1, std::memory_order_release);
}

// Marks the fault at `at` as the cut of every guarded mapping of the thread
// that holds it, putting the zeros in place: false if there is none.
bool catchCut(Guarded* region, std::uintptr_t at) {
    bool caught = false;
    for (; region; region = region->outer) {
        const auto start = reinterpret_cast<std::uintptr_t>(region->start);
        if (at < start || at - start >= region->bytes) continue;
        // Zeros of this process's own in place of the whole mapping: the
        // access is done again over them, and so is every later one.
        void* zeros = ::mmap(region->start, region->bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            region->cut = 1;
            caught = true;
        }
    }
    return caught;
}

// The part of the displaced handler `level` (0 the newest of `length`) in a
// fault that is not ours: called as it asked to be. Past the oldest, and for
// a default handler, the default action is taken by leaving with the default
// handler back, so that the faulting access, done again, ends the process as
// it would have; a SIGBUS sent by another process is raised again for the
// same end (delivered once we return). An ignored SIGBUS is ignored if it
// was sent; a fault the system does not ignore.
void passOn(int level, int length, int signal, siginfo_t* info, void* context, bool sent) {
    const Displaced d = level < length ? displaced[length - 1 - level] : Displaced{};
    switch (d.kind) {
        case Displaced::WithInfo:
            d.withInfo(signal, info, context);
            return;
        case Displaced::Plain:
            d.plain(signal);
            return;
        case Displaced::Ignore:
            if (sent) return;
            break;
        case Displaced::Default:
            break;
    }
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    if (sent) ::raise(signal);
}

// A handler we pass a signal on to may call us again before it returns, the
// one it displaced being ours, with the siginfo it was given or a copy: that
// call goes on down the chain. It is told from a delivery of its own by a
// mark written in the last bytes of the siginfo, which the system clears in
// every siginfo it delivers; a count of frames would not do, as a handler
// may leave by siglongjmp and never return.
std::uint64_t markOf(const siginfo_t* info) {
    std::uint64_t mark;
    std::memcpy(&mark, reinterpret_cast<const unsigned char*>(info) + sizeof(siginfo_t) - sizeof mark,
                sizeof mark);
    return mark;
}

void setMark(siginfo_t* info, std::uint64_t mark) {
    std::memcpy(reinterpret_cast<unsigned char*>(info) + sizeof(siginfo_t) - sizeof mark, &mark, sizeof mark);
}

extern "C" void onBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    ThreadState& thread = threadState;
    const bool sent = !info || info->si_code <= 0;
    const std::uintptr_t at = sent ? 0 : reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (!sent && catchCut(thread.guarded, at)) {
        errno = savedErrno;
        return;
    }
    const bool delivered = !info || thread.mark == 0 || markOf(info) != thread.mark;
    if (delivered) {
        const bool resumes =
            thread.resumeLevel > 0 && thread.resumeSent == sent && (sent || thread.resumeAt == at);
        if (resumes) {
            thread.nextLevel = thread.resumeLevel;
        } else {
            thread.nextLevel = 0;
            thread.chainLength = displacedCount.load(std::memory_order_acquire);
        }
        thread.resumeLevel = 0;
        if (info) {
            thread.mark = ++thread.deliveries;
            setMark(info, thread.mark);
        }
    }
    const int level = thread.nextLevel++;
    passOn(level, thread.chainLength, signal, info, context, sent);
    if (delivered) {
        thread.mark = 0;
        sigset_t pending;
        if (::sigpending(&pending) == 0 && sigismember(&pending, signal) == 1) {
            thread.resumeLevel = thread.nextLevel;
            thread.resumeSent = true;
        } else if (!sent) {
            thread.resumeLevel = thread.nextLevel;
            thread.resumeSent = false;
            thread.resumeAt = at;
        }
    }
    errno = savedErrno;
}

bool inside(const SharedMapping& mapping, std::size_t at, std::size_t n) noexcept {
    return at <= mapping.bytes && n <= mapping.bytes - at;
}

// Pieces of this many bytes go to the library's worker threads, each guarded
// on its own thread (a fault on any of them puts the zeros in place for all).
constexpr std::size_t copyPieceBytes = std::size_t(2) << 20;

// Runs copy(offset, length) over the n bytes at `at` of the mapping in
// pieces, every piece guarded; false when the object was cut meanwhile.
template <class Copy>
bool guardedPieces(const SharedMapping& mapping, std::size_t at, std::size_t n, Copy copy) {
    if (!inside(mapping, at, n)) return false;
    std::atomic<bool> whole{true};
    parallelFor((n + copyPieceBytes - 1) / copyPieceBytes, [&](std::size_t i) {
        const std::size_t from = at + i * copyPieceBytes;
        MappingGuard scope(mapping);
        copy(from, std::min(copyPieceBytes, at + n - from));
        if (scope.cut()) whole = false;
    });
    return whole;
}

}  // namespace

// A handler that another thread installs after keepPlace() and before the
// copy faults is in front for that fault: the cut is caught only if that
// handler passes the fault on to us as it came (with its siginfo); one that
// raises it again instead, as Python's faulthandler does, ends the process,
// as it would without the guard. The window is one piece's copy, and the
// next copy puts ours back in front.
//
// The compiler moves no access to the mapping out of the scope.
MappingGuard::MappingGuard(const SharedMapping& mapping)
    : _region{mapping.start, mapping.bytes, 0, threadState.guarded} {
    keepPlace();
    threadState.guarded = &_region;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

MappingGuard::~MappingGuard() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    threadState.guarded = _region.outer;
}

bool copyFromMapping(const SharedMapping& mapping, std::size_t at, std::size_t n, unsigned char* to) {
    return guardedPieces(mapping, at, n, [&](std::size_t from, std::size_t length) {
        std::memcpy(to + (from - at), mapping.start + from, length);
    });
}

bool copyToMapping(const SharedMapping& mapping, std::size_t at, std::size_t n, const unsigned char* from) {
    constexpr std::size_t page = 4096;
    return guardedPieces(mapping, at, n, [&](std::size_t start, std::size_t length) {
        for (std::size_t done = 0; done < length;) {
            const std::size_t piece = std::min(page, length - done);
            unsigned char* to = mapping.start + start + done;
            const unsigned char* own = from + (start - at) + done;
            if (std::memcmp(to, own, piece) != 0) std::memcpy(to, own, piece);
            done += piece;
        }
    });
}

}  // namespace halvren::imglib::detail
