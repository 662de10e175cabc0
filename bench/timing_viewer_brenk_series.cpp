// Receives a series of frames that wait in the detector's monitor buffer
// through the viewer's series monitor worker and writes them through the
// local series writer, each in its thread as the detector service runs them;
// prints "series <seconds> <frames> <file bytes> <seconds until the monitor
// had received the last frame>" for
// bench/viewer_brenk_series_vs_curl.py. The file is removed afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "detector/BrenkFileWriterWorker.h"
#include "detector/BrenkMonitorWorker.h"
#include "metatypes/MetaTypes.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s host port frames file\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    ostrel::registerMetaTypes();
    const QString host = QString::fromLocal8Bit(argv[1]);
    const int port = std::atoi(argv[2]);
    const int frames = std::atoi(argv[3]);
    const std::string file = argv[4];

    QThread monitorThread, writerThread;
    auto* monitor = new ostrel::BrenkMonitorWorker;
    auto* writer = new ostrel::BrenkFileWriterWorker;
    monitor->moveToThread(&monitorThread);
    writer->moveToThread(&writerThread);
    QObject::connect(&monitorThread, &QThread::finished, monitor, &QObject::deleteLater);
    QObject::connect(&writerThread, &QThread::finished, writer, &QObject::deleteLater);
    QObject::connect(monitor, &ostrel::BrenkMonitorWorker::newSeries, writer,
                     &ostrel::BrenkFileWriterWorker::initSeries);
    QObject::connect(monitor, &ostrel::BrenkMonitorWorker::newFrame, writer,
                     &ostrel::BrenkFileWriterWorker::add);
    QObject::connect(monitor, &ostrel::BrenkMonitorWorker::finished, writer,
                     &ostrel::BrenkFileWriterWorker::finish);
    int errors = 0;
    QObject::connect(monitor, &ostrel::BrenkMonitorWorker::error, &app, [&](const QString& e) {
        ++errors;
        std::fprintf(stderr, "%s\n", e.toLocal8Bit().constData());
    });
    QObject::connect(writer, &ostrel::BrenkFileWriterWorker::error, &app, [&](const QString& e) {
        ++errors;
        std::fprintf(stderr, "%s\n", e.toLocal8Bit().constData());
    });
    // When the monitor had received the last frame (the writer may still be
    // busy with the frames before it).
    int received = 0;
    double receivedSeconds = 0.0;
    const auto start = std::chrono::steady_clock::now();
    QObject::connect(monitor, &ostrel::BrenkMonitorWorker::newFrame, &app, [&] {
        if (++received == frames)
            receivedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    QEventLoop done;
    QObject::connect(writer, &ostrel::BrenkFileWriterWorker::seriesFinished, &done, &QEventLoop::quit);
    QTimer::singleShot(600000, &done, &QEventLoop::quit);
    monitorThread.start();
    writerThread.start();

    const auto t0 = start;
    QMetaObject::invokeMethod(writer, "start", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(file)), Q_ARG(int, frames));
    QMetaObject::invokeMethod(monitor, "startMonitor", Qt::QueuedConnection, Q_ARG(QString, host),
                              Q_ARG(int, port), Q_ARG(double, 10.0));
    done.exec();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    monitor->abort();
    monitorThread.quit();
    writerThread.quit();
    monitorThread.wait();
    writerThread.wait();
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    std::filesystem::remove(file, ec);
    std::printf("series %.4f %d %llu %.4f\n", seconds, frames,
                static_cast<unsigned long long>(ec ? 0 : bytes), receivedSeconds);
    return errors == 0 ? 0 : 1;
}
