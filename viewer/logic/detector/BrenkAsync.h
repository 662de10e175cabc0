#pragma once
// Performs the viewer's requests to a detector's control interface, one at a
// time, on the thread it has been moved to. Every request comes with a ticket
// (host, port, mode, id): the worker opens a detector client for the ticket's
// host and port, does the REST calls, answers with queued signals carrying a
// fresh BrenkState and closes the ticket with finished(id). Reads are retried
// under a per-attempt timer; commands that change the detector are sent once.
//
// The configuration worker also starts series: on the first start it creates
// the series monitor and the local series writer, each on a thread of its own.

#include <atomic>
#include <string>

#include <QObject>
#include <QString>

#include "detector/BrenkService.h"
#include "detector/BrenkState.h"

class QThread;

namespace halvren::imglib {
class YBrenkDetector;
}

namespace ostrel {

class BrenkMonitorWorker;
class BrenkFileWriterWorker;

class BrenkAsync : public QObject {
    Q_OBJECT

public:
    // Connects its reply signals to the service; no Qt parent.
    explicit BrenkAsync(BrenkService* service);
    ~BrenkAsync() override;

    // From any thread: raises both abort flags (the running request stops)
    // and the series monitor's abort. Waits for nothing.
    void abort();
    // From any thread, once, before the worker's thread is ended: abort()
    // and also ends the calls that an abort leaves running (the monitor
    // preparation, the threshold of a manual series, the file-writer reset).
    void shutdown();
    void emitFinished(unsigned int ticketId);

public slots:
    void initDetector(ostrel::BrenkService::AsyncTicket ticket);
    void startSeries(ostrel::BrenkService::AsyncTicket ticket, ostrel::BrenkState brenkState,
                     const QString& fileName);
    void abortSeries(ostrel::BrenkService::AsyncTicket ticket);

    void state(ostrel::BrenkService::AsyncTicket ticket);
    void setNImages(int n, ostrel::BrenkService::AsyncTicket ticket);
    void nImages(ostrel::BrenkService::AsyncTicket ticket);
    void setFrameTime(double ft, ostrel::BrenkService::AsyncTicket ticket);
    void frameTime(ostrel::BrenkService::AsyncTicket ticket);
    void setCountTime(double ct, ostrel::BrenkService::AsyncTicket ticket);
    void countTime(ostrel::BrenkService::AsyncTicket ticket);
    void setPhotonEnergy(double phE, ostrel::BrenkService::AsyncTicket ticket);
    void photonEnergy(ostrel::BrenkService::AsyncTicket ticket);
    void setThresholdEnergy(double phE, ostrel::BrenkService::AsyncTicket ticket);
    void thresholdEnergy(ostrel::BrenkService::AsyncTicket ticket);
    void setElement(QString element, ostrel::BrenkService::AsyncTicket ticket);
    void setTriggerMode(QString triggerMode, ostrel::BrenkService::AsyncTicket ticket);
    void triggerMode(ostrel::BrenkService::AsyncTicket ticket);
    void setFlatfieldCorrectionApplied(bool val, ostrel::BrenkService::AsyncTicket ticket);
    void flatfieldCorrectionApplied(ostrel::BrenkService::AsyncTicket ticket);
    void setPixelMaskApplied(bool val, ostrel::BrenkService::AsyncTicket ticket);
    void pixelMaskApplied(ostrel::BrenkService::AsyncTicket ticket);

signals:
    void error(QString);
    void finished(uint ticketId);
    void stateSignal(bool success, ostrel::BrenkState);
    void configSignal(bool success, ostrel::BrenkState);
    void finishedInitialize(bool success, QString error);
    void finishedSeries(bool success, QString error);
    void finishedAbort(bool success, QString error);
    void startFileWriter(QString fileName, int nImages);
    void startMonitor(QString host, int port, double timeout);

private:
    using Detector = halvren::imglib::YBrenkDetector;

    BrenkState _queryState(Detector& detector, BrenkState record);
    BrenkState _queryNImages(Detector& detector, BrenkState record);
    BrenkState _queryFrameTime(Detector& detector, BrenkState record);
    BrenkState _queryCountTime(Detector& detector, BrenkState record);
    BrenkState _queryPhotonEnergy(Detector& detector, BrenkState record);
    BrenkState _queryThresholdEnergy(Detector& detector, BrenkState record);
    BrenkState _queryTriggerMode(Detector& detector, BrenkState record);
    BrenkState _queryFlatfieldCorrectionApplied(Detector& detector, BrenkState record);
    BrenkState _queryPixelMaskApplied(Detector& detector, BrenkState record);
    BrenkState _queryAll(Detector& detector, BrenkState record);
    void _startThreads();
    void _initDetector(const BrenkService::AsyncTicket& ticket);

    BrenkService* _service;
    std::atomic<bool> _abortFlag{false};
    std::atomic<bool> _requestAbortFlag{false};
    BrenkMonitorWorker* _monitorWorker = nullptr;
    QThread* _monitorThread = nullptr;
    BrenkFileWriterWorker* _fileWriterWorker = nullptr;
    QThread* _fileWriterThread = nullptr;
    // Raised only by shutdown(): ends the calls an abort must not cut.
    std::atomic<bool> _shutdownFlag{false};
    BrenkService::Timing _timing;
};

}  // namespace ostrel
