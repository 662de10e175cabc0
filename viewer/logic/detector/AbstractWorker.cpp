/*
 * Runs a subclass's run() behind a catch-all, so that a failure becomes an error() signal and
 * finished() follows in either case.
 */
#include "detector/AbstractWorker.h"

#include <exception>
#include <iostream>

namespace ostrel {

AbstractWorker::AbstractWorker() : QObject(nullptr) {}

AbstractWorker::~AbstractWorker() = default;

void AbstractWorker::work() {
    // Nothing may leave the worker's thread as an exception.
    try {
        run();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        // Emitted before finished(), so a receiver of both learns of the failure first.
        emit error(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        std::cerr << "Unknown failure in a worker" << std::endl;
        emit error(QStringLiteral("Unknown failure in a worker"));
    }
    emit finished();
}

}  // namespace ostrel
