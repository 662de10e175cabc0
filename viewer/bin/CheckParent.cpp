#include "bin/CheckParent.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>

namespace ostrel {

namespace {

constexpr unsigned long CHECK_INTERVAL_MS = 100;

int openProcess(int pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

CheckParent::CheckParent(int parentPid, QObject* parent) : QThread(parent), _parentPid(parentPid) {}

bool CheckParent::ended(int pid, int pidfd) {
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        const int n = ::poll(&p, 1, 0);
        return n != 0;  // readable (ended), or the descriptor failed
    }
    if (::kill(pid_t(pid), 0) == 0) return false;
    return errno != EPERM;
}

void CheckParent::run() {
    int pidfd = openProcess(_parentPid);
    // A process that does not exist any more cannot be opened: ended; other
    // failures (no pidfd_open here) leave the check to kill().
    const bool gone = pidfd < 0 && errno == ESRCH;
    for (;;) {
        // exit(), not quit(): windows that only hide on closing would cancel
        // a quit.
        if (gone || ended(_parentPid, pidfd))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        QThread::msleep(CHECK_INTERVAL_MS);
    }
}

}  // namespace ostrel
