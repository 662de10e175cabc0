#include "bin/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <iostream>

namespace ostrel {

namespace {

const int QUIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's writing end, for the handler.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a quit request.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::cerr << "ostrel: cannot watch for quit signals: " << std::strerror(errno) << std::endl;
        _fds[0] = _fds[1] = -1;
        return;
    }
    writeEnd = _fds[1];
    _notifier = new QSocketNotifier(_fds[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &QuitSignals::_read);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : QUIT_SIGNALS) ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    if (_fds[1] < 0) return;
    for (int signal : QUIT_SIGNALS) ::signal(signal, SIG_DFL);
    writeEnd = -1;
    ::close(_fds[0]);
    ::close(_fds[1]);
}

void QuitSignals::_read() {
    unsigned char number = 0;
    while (::read(_fds[0], &number, 1) == 1) {
        if (_received == 0) _received = number;
    }
    // exit(), not quit(): windows that only hide on closing cannot cancel it.
    if (_received != 0) QCoreApplication::exit(0);
}

void QuitSignals::endBySignal() const {
    if (_received == 0) return;
    ::signal(_received, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, _received);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(_received);
    // Not reached for these signals; should the action be ignored after all:
    ::_exit(128 + _received);
}

}  // namespace ostrel
