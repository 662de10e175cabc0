/* A library with a SIGBUS handler of its own, which the Python tests build and
   load after the module's first transfer (and after faulthandler.enable()), as
   a crash reporter of another library would be: later_install() puts its
   handler in front of the process's; the handler writes "the later handler
   saw SIGBUS" on standard error, counts its calls (later_calls()) and then
   calls the handler it displaced as that one was installed. */
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

static struct sigaction displaced;
static volatile sig_atomic_t calls;

static void later(int signal, siginfo_t* info, void* context) {
    static const char line[] = "the later handler saw SIGBUS\n";
    const int saved = errno;
    ssize_t written = write(2, line, sizeof line - 1);
    (void)written;
    ++calls;
    errno = saved;
    if (displaced.sa_flags & SA_SIGINFO) {
        if (displaced.sa_sigaction) displaced.sa_sigaction(signal, info, context);
    } else if (displaced.sa_handler != SIG_DFL && displaced.sa_handler != SIG_IGN) {
        displaced.sa_handler(signal);
    } else {
        sigaction(signal, &displaced, NULL);
        raise(signal);
    }
}

int later_install(void) {
    struct sigaction handler;
    memset(&handler, 0, sizeof handler);
    handler.sa_sigaction = later;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    return sigaction(SIGBUS, &handler, &displaced);
}

int later_calls(void) { return calls; }
