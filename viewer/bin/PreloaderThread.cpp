/*
 * Runs a PreloaderService on this thread while another thread may close it. run() and
 * closeChannel() share _service and _closing under _mutex, so closing works before, during and
 * after the service is made.
 */
#include "bin/PreloaderThread.h"

#include <QCoreApplication>
#include <exception>
#include <iostream>
#include <string>

#include "preloader/PreloaderService.h"

namespace ostrel {

PreloaderThread::PreloaderThread(const QByteArray& queueId, QObject* parent)
    : QThread(parent), _queueId(queueId) {}

PreloaderThread::~PreloaderThread() = default;

void PreloaderThread::closeChannel() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Stays set, so a run() that gets the lock later returns without making a service.
    _closing = true;
    if (_service) _service->close();
}

void PreloaderThread::run() {
    try {
        PreloaderService* service = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_closing) return;
            _service = std::make_unique<PreloaderService>(
                std::string(_queueId.constData(), std::size_t(_queueId.size())));
            // Serving goes through this pointer without the lock; otherwise closeChannel() would
            // wait for serving to end.
            service = _service.get();
        }
        service->run();
        std::cerr << "Preloader: serving ended" << std::endl;
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_closing) return;
        std::cerr << "Preloader: serving ended: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Preloader: serving ended by an unknown failure" << std::endl;
    }
    // Queued, so exit() is called in the application object's thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

}  // namespace ostrel
