#include "bin/PreloaderThread.h"

#include <QCoreApplication>
#include <exception>
#include <iostream>
#include <string>

#include "preloader/PreloaderService.h"

namespace ostrel {

PreloaderThread::PreloaderThread(const QByteArray& queueId, QObject* parent)
    : QThread(parent), _queueId(queueId) {}

void PreloaderThread::run() {
    try {
        PreloaderService service(std::string(_queueId.constData(), std::size_t(_queueId.size())));
        service.run();
        std::cerr << "Preloader: serving ended" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Preloader: serving ended: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Preloader: serving ended by an unknown failure" << std::endl;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

}  // namespace ostrel
