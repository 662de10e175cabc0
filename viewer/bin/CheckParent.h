#pragma once
// The parent watchdog: a thread that checks every 100 ms whether the parent
// process still runs and, once it has ended, asks the application to quit
// (exit code 0), again every 100 ms until the process is gone.
#include <QThread>

namespace ostrel {

class CheckParent : public QThread {
    Q_OBJECT

public:
    explicit CheckParent(int parentPid, QObject* parent = nullptr);

    // Whether the process has ended. With a process descriptor (pidfd_open)
    // it is readable once the process has ended; without one, kill(pid, 0)
    // tells: ESRCH is ended, EPERM alive (another user's process). A process
    // that cannot be checked at all counts as ended.
    static bool ended(int pid, int pidfd);

protected:
    void run() override;

private:
    int _parentPid;
};

}  // namespace ostrel
