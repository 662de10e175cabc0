#pragma once
// A handler of SIGBUS that a test installs after the library's, as another
// library does (Python's faulthandler, a crash reporter): it says so on
// standard error, counts its calls and passes the signal on to the handler it
// displaced, in one of the ways such handlers do.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace sigbustest {

enum class PassesOn {
    ByRaising,       // puts the displaced one back and raises the signal again (faulthandler's way)
    ByCalling,       // calls the displaced one, with the siginfo when it takes one
    PlainByRaising,  // without siginfo; puts the displaced one back and raises again
};

inline struct sigaction displacedByLater;
inline std::atomic<int> laterCalls{0};

inline void laterSaysSo() {
    const int saved = errno;
    static const char line[] = "the later handler saw SIGBUS\n";
    const ssize_t written = ::write(2, line, sizeof line - 1);
    static_cast<void>(written);
    ++laterCalls;
    errno = saved;
}

inline void putBackAndRaise(int signal) {
    ::sigaction(signal, &displacedByLater, nullptr);
    ::raise(signal);
}

inline void laterRaising(int signal, siginfo_t*, void*) {
    laterSaysSo();
    putBackAndRaise(signal);
}

inline void laterCalling(int signal, siginfo_t* info, void* context) {
    laterSaysSo();
    const struct sigaction& d = displacedByLater;
    if (d.sa_flags & SA_SIGINFO)
        d.sa_sigaction(signal, info, context);
    else if (d.sa_handler != SIG_DFL && d.sa_handler != SIG_IGN)
        d.sa_handler(signal);
    else
        putBackAndRaise(signal);
}

inline void laterPlain(int signal) {
    laterSaysSo();
    putBackAndRaise(signal);
}

inline void installLaterHandler(PassesOn how) {
    struct sigaction later;
    std::memset(&later, 0, sizeof later);
    sigemptyset(&later.sa_mask);
    switch (how) {
        case PassesOn::ByRaising:
            later.sa_sigaction = laterRaising;
            later.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
            break;
        case PassesOn::ByCalling:
            later.sa_sigaction = laterCalling;
            later.sa_flags = SA_SIGINFO;
            break;
        case PassesOn::PlainByRaising:
            later.sa_handler = laterPlain;
            break;
    }
    ::sigaction(SIGBUS, &later, &displacedByLater);
}

// Puts back the handler the later one displaced.
inline void removeLaterHandler() { ::sigaction(SIGBUS, &displacedByLater, nullptr); }

}  // namespace sigbustest
