#include "YSegmentGuard_p.h"

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace halvren::imglib::detail {

namespace {

// The mapping the calling thread copies to or from now, and whether it
// faulted meanwhile. Read by the handler in the thread that faulted: a
// thread-local word of the initial set, which is there without an
// allocation in every thread.
struct Guarded {
    unsigned char* start;
    std::size_t bytes;
    volatile std::sig_atomic_t cut;
};
[[gnu::tls_model("initial-exec")]] thread_local Guarded* guarded = nullptr;

struct sigaction previousHandler;
std::once_flag handlerInstalled;

// The previous handler's part in a fault that is not ours: called as it
// asked to be; the default action (or an ignored fault, which the system
// does not ignore) is taken by leaving with the default handler back, so
// that the faulting access, done again, ends the process as it would have.
// A SIGBUS sent by another process with the default action is raised again
// for the same end.
void passOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = previousHandler;
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) {
        if (info->si_code <= 0) return;  // sent, not a fault: ignored as asked
    } else if (previous.sa_handler != SIG_DFL) {
        previous.sa_handler(signal);
        return;
    }
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    if (info->si_code <= 0) ::raise(signal);
}

extern "C" void onBusError(int signal, siginfo_t* info, void* context) {
    Guarded* region = guarded;
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (region && info->si_code > 0 && at >= reinterpret_cast<std::uintptr_t>(region->start) &&
        at - reinterpret_cast<std::uintptr_t>(region->start) < region->bytes) {
        // Zeros of this process's own in place of the whole mapping: the
        // access is done again over them, and so is every later one.
        void* zeros = ::mmap(region->start, region->bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            region->cut = 1;
            return;
        }
    }
    passOn(signal, info, context);
}

void installHandler() {
    struct sigaction handler;
    std::memset(&handler, 0, sizeof handler);
    handler.sa_sigaction = onBusError;
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&handler.sa_mask);
    // Without a handler of ours a cut still ends the process, as before.
    if (::sigaction(SIGBUS, &handler, &previousHandler) != 0) previousHandler.sa_handler = SIG_DFL;
}

// Marks the mapping as the calling thread's for the scope: the compiler
// moves no access to it out of the scope.
class GuardScope {
public:
    explicit GuardScope(const SharedMapping& mapping) : _region{mapping.start, mapping.bytes, 0} {
        std::call_once(handlerInstalled, installHandler);
        guarded = &_region;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~GuardScope() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        guarded = nullptr;
    }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

    bool cut() const noexcept { return _region.cut != 0; }

private:
    Guarded _region;
};

bool inside(const SharedMapping& mapping, std::size_t at, std::size_t n) noexcept {
    return at <= mapping.bytes && n <= mapping.bytes - at;
}

}  // namespace

bool copyFromMapping(const SharedMapping& mapping, std::size_t at, std::size_t n, unsigned char* to) noexcept {
    if (!inside(mapping, at, n)) return false;
    GuardScope scope(mapping);
    std::memcpy(to, mapping.start + at, n);
    return !scope.cut();
}

bool copyToMapping(const SharedMapping& mapping, std::size_t at, std::size_t n,
                   const unsigned char* from) noexcept {
    if (!inside(mapping, at, n)) return false;
    constexpr std::size_t page = 4096;
    GuardScope scope(mapping);
    for (std::size_t done = 0; done < n;) {
        const std::size_t piece = std::min(page, n - done);
        unsigned char* to = mapping.start + at + done;
        if (std::memcmp(to, from + done, piece) != 0) std::memcpy(to, from + done, piece);
        done += piece;
    }
    return !scope.cut();
}

}  // namespace halvren::imglib::detail
