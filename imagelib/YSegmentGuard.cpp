#include "YSegmentGuard_p.h"

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <halvren/YThreadPool.h>

namespace halvren::imglib::detail {

namespace {

// The mapping the calling thread copies to or from now, and whether it
// faulted meanwhile. Read by the handler in the thread that faulted: a
// thread-local word of the initial set, which is there without an
// allocation in every thread.
using Guarded = MappingGuard::Region;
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

// The compiler moves no access to the mapping out of the scope.
MappingGuard::MappingGuard(const SharedMapping& mapping) : _region{mapping.start, mapping.bytes, 0} {
    std::call_once(handlerInstalled, installHandler);
    guarded = &_region;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

MappingGuard::~MappingGuard() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guarded = nullptr;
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
