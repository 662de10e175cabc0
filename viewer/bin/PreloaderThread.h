#pragma once
// Serves the preloader channel of the preloader mode in a thread of its own.
#include <QByteArray>
#include <QThread>

namespace ostrel {

class PreloaderThread : public QThread {
    Q_OBJECT

public:
    explicit PreloaderThread(const QByteArray& queueId, QObject* parent = nullptr);

protected:
    // Opens the channel and serves it. Serving ends only by a failure of the
    // channel: it is reported on standard error and the application is asked
    // to quit with exit code 1.
    void run() override;

private:
    QByteArray _queueId;
};

}  // namespace ostrel
