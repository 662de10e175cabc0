#pragma once
// Serves the preloader channel of the preloader mode in a thread of its own.
#include <QByteArray>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

namespace ostrel {

class PreloaderService;

class PreloaderThread : public QThread {
    Q_OBJECT

public:
    explicit PreloaderThread(const QByteArray& queueId, QObject* parent = nullptr);
    ~PreloaderThread() override;

    // Closes the channel for good when the program ends (from another
    // thread): serving ends without a report, and what this side made of
    // the channel is removed.
    void closeChannel();

protected:
    // Opens the channel and serves it. Serving ends by closeChannel() or by
    // a failure of the channel: that is reported on standard error and the
    // application is asked to quit with exit code 1.
    void run() override;

private:
    QByteArray _queueId;
    std::mutex _mutex;
    std::unique_ptr<PreloaderService> _service;
    bool _closing = false;
};

}  // namespace ostrel
