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
#include <functional>
#include <initializer_list>
#include <string>

#include <QObject>
#include <QString>

#include "detector/BrenkParameters.h"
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
    // Per row of the parameter table: setName(value, ticket) and, for a
    // requested parameter, read(ticket).
#define OSTREL_BRENK_WORKER_SLOTS(Name, read, Type, request, requestSignal, arg, slotArg, ...) \
    void set##Name(Type slotArg, ostrel::BrenkService::AsyncTicket ticket);                    \
    OSTREL_BRENK_IF(request, void read(ostrel::BrenkService::AsyncTicket ticket);)
    OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_WORKER_SLOTS)
#undef OSTREL_BRENK_WORKER_SLOTS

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
    // The retried read of one requested parameter into its field of record.
#define OSTREL_BRENK_QUERY(Name, read, Type, request, ...) \
    OSTREL_BRENK_IF(request, BrenkState _query##Name(Detector& detector, BrenkState record);)
    OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_QUERY)
#undef OSTREL_BRENK_QUERY
    // The query of parameter; a parameter that is only set has none.
    BrenkState _query(BrenkParameter parameter, Detector& detector, BrenkState record);
    BrenkState _queryAll(Detector& detector, BrenkState record);
    void _startThreads();
    void _initDetector(const BrenkService::AsyncTicket& ticket);
    // One parameter request: command (a set's check and commands; none for a
    // read), then the queries of reads; configSignal(true, what they read), or
    // on any failure configSignal(false, {}) and error(prefix + its text).
    // Closes the ticket.
    void _parameterRequest(const QString& prefix, const BrenkService::AsyncTicket& ticket,
                           const std::function<void(Detector&)>& command, const BrenkReads& reads);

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
