#pragma once
// SIGTERM, SIGINT and SIGHUP as a quit of the application's event loop: the
// handler only writes the signal's number to a pipe, which a socket notifier
// reads in the main thread. The program then ends as it does when it quits
// for any other reason, removing what it made, and finally ends by the
// signal it received (its default action), so that its parent sees it.
#include <QObject>

class QSocketNotifier;

namespace ostrel {

class QuitSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers, after the application object has been made; a
    // pipe that cannot be made leaves the default actions, after a warning.
    explicit QuitSignals(QObject* parent = nullptr);
    // Restores the default actions and closes the pipe.
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // The signal that asked the application to quit; 0 for none.
    int received() const noexcept { return _received; }

    // Ends the process by the signal received, with its default action;
    // returns only when none was received.
    void endBySignal() const;

private:
    void _read();

    int _fds[2] = {-1, -1};
    QSocketNotifier* _notifier = nullptr;
    int _received = 0;
};

}  // namespace ostrel
