/*
 * Carries out detector requests for a BrenkService and answers them by signals. Each request slot
 * lowers the abort flags, makes a client from the ticket's host and port, talks to the detector
 * and ends with finished(ticket.id), whether it succeeded or not. The set and read slots are
 * generated from the parameter table and share _parameterRequest(); the queries run under Retry. A
 * series also uses two workers on threads of their own, one that fetches frames and one that
 * writes them. The flags are atomic because a request blocks its thread, so an abort has to come
 * from another one.
 */
#include "detector/BrenkAsync.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <iterator>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <QThread>

#include <halvren/YException.h>
#include <yimage/YBrenkDetector.h>
#include <yimage/YBrenkFileWriter.h>
#include <yimage/YBrenkMonitor.h>
#include <yimage/YBrenkTools.h>
#include <yimage/YHttpException.h>
#include <yimage/YTimer.h>

#include "detector/BrenkFileWriterWorker.h"
#include "detector/BrenkMonitorWorker.h"

namespace ostrel {

using halvren::YException;
using halvren::YRuntimeException;
using halvren::YTimeoutException;
using halvren::imglib::YBrenkDetector;
using halvren::imglib::YBrenkFileWriter;
using halvren::imglib::YBrenkMonitor;
using halvren::imglib::YHttpException;
using Ticket = BrenkService::AsyncTicket;

namespace {

// Numbers as the default C++ stream writes them, whatever the process locale.
template <class T>
std::string str(const T& value) {
    // A double gets the stream's default six significant digits, so 12398.4216 reads 12398.4 in a
    // message.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

QString text(const std::exception& e) { return QString::fromStdString(e.what()); }

// One retried request: every attempt runs under a timer that raises the
// request's abort flag when the attempt takes too long; a failed attempt is
// repeated up to maxRetries times, unless the worker was aborted.
class Retry {
public:
    // Both flags are held by reference and must outlive this object. timing.maxRetries counts the
    // repeats, not the first attempt.
    Retry(std::string label, const std::atomic<bool>& abortFlag, std::atomic<bool>& requestAbortFlag,
          const BrenkService::Timing& timing)
        : _label(std::move(label)),
          _maxTrials(timing.maxRetries),
          _timeout(timing.attemptTimeout),
          _abortFlag(abortFlag),
          _requestAbortFlag(requestAbortFlag) {}

    // An attempt begun after an abort starts aborted.
    void start() {
        // The old timer has to stop before the flag is set anew, or it could raise the flag
        // against the attempt that is about to begin.
        _timer.stop();
        // A time-out of the last attempt left this flag raised. Copying the worker's flag instead
        // of storing false clears that, but keeps an abort that is already raised.
        _requestAbortFlag.exchange(_abortFlag.load());
        std::atomic<bool>* flag = &_requestAbortFlag;
        _timer.start(_timeout, [flag] { flag->exchange(true); });
    }

    void stop() { _timer.stop(); }

    // Returns when the caller may try again; throws the failure otherwise.
    void forwardException(const std::exception& e) {
        // An abort ends the request at once, however many repeats are left.
        if (_abortFlag.load()) halvren::imglib::forwardException(e);
        std::cerr << "Request at " << _label << " timed out after " << str(_timeout) << " seconds"
                  << std::endl;
        std::cerr << "Warning: Network may be slow or unstable" << std::endl;
        // With maxRetries = 2 the first two failures return here for another attempt (_trials 0
        // and 1) and the third is thrown, which makes three attempts in all. With 0 the first
        // failure is final.
        if (_trials++ < _maxTrials) {
            std::cout << "Retrying" << std::endl;
            return;
        }
        std::cerr << "Aborting after " << _maxTrials << " trials" << std::endl;
        halvren::imglib::forwardException(e);
    }

    // Runs f until it succeeds or fails for good.
    template <class F>
    auto run(F&& f) -> decltype(f()) {
        // Leaves only by a return or an exception. Just YException leads to another attempt; an
        // exception of another type passes straight through to the caller.
        for (;;) {
            start();
            try {
                // A void result cannot be held in a variable while the timer is stopped, hence the
                // two branches.
                if constexpr (std::is_void_v<decltype(f())>) {
                    f();
                    stop();
                    return;
                } else {
                    auto result = f();
                    stop();
                    return result;
                }
            } catch (const YException& e) {
                // The attempt is over, so its timer must not raise the flag while the failure is
                // being judged.
                stop();
                forwardException(e);
            }
        }
    }

private:
    std::string _label;
    // Counts failures over the life of the object and is not reset by run(), so each request needs
    // a Retry of its own.
    int _trials = 0;
    int _maxTrials;
    double _timeout;
    // Only read here. A time-out raises the request's flag alone, and this difference is how
    // forwardException() tells an abort from an attempt that took too long.
    const std::atomic<bool>& _abortFlag;
    std::atomic<bool>& _requestAbortFlag;
    halvren::imglib::YTimer _timer;
};

// Puts the detector's own file writer back as it was before the series.
class FileWriterReset {
public:
    // Notes whether the writer is enabled and switches it off; the destructor sets the noted value
    // again. The flag is held by reference and is used a second time in the destructor, so it must
    // live at least as long.
    FileWriterReset(const Ticket& ticket, const BrenkService::Timing& timing, const std::atomic<bool>& flag,
                    std::function<void(const QString&)> report)
        : _fileWriter(ticket.host.toStdString(), ticket.port), _flag(flag), _report(std::move(report)) {
        // These calls run without a Retry timer, so a stalled one is ended by the client's own
        // limits.
        _fileWriter.setTimeout(timing.attemptTimeout);
        _fileWriter.setDeadline(timing.attemptTimeout);
        // Read before the switch-off below, which would otherwise be all that is left to read.
        _enabled = _fileWriter.enabled(_flag);
        _fileWriter.setEnabled(false, _flag);
    }

    // An exception leaving a destructor ends the program, so a failed restore is only logged and
    // reported.
    ~FileWriterReset() {
        try {
            _fileWriter.setEnabled(_enabled, _flag);
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
            _report(QStringLiteral("Cannot restore the detector's file writer: ") + text(e));
        }
    }

private:
    bool _enabled = false;
    YBrenkFileWriter _fileWriter;
    const std::atomic<bool>& _flag;
    std::function<void(const QString&)> _report;
};

// "Not within range [min,max]" and a line end.
template <class T>
void checkRange(T value, const std::tuple<T, T, T>& range) {
    // Element 0 of the tuple is not needed; 1 and 2 are the bounds, and both are allowed values.
    // With bounds 1 and 10, the values 1 and 10 pass and 12 throws "Not within range [1,10]".
    const T lo = std::get<1>(range), hi = std::get<2>(range);
    if (value > hi || value < lo)
        throw YRuntimeException("Not within range [" + str(lo) + "," + str(hi) + "]\n");
}

// "Not within [a, b, c]".
void checkAllowed(const QString& value, const std::tuple<std::string, std::set<std::string>>& allowed) {
    // Element 1 holds the allowed values. Being a std::set, it lists them in sorted order in the
    // message, and an empty one rejects every value.
    const auto& set = std::get<1>(allowed);
    if (set.count(value.toStdString())) return;
    std::string list;
    for (const auto& v : set) list += (list.empty() ? "" : ", ") + v;
    throw YRuntimeException("Not within [" + list + "]");
}

}  // namespace

BrenkAsync::BrenkAsync(BrenkService* service) : _service(service), _timing(service->timing()) {
    // Qt can queue a signal to another thread only when its argument types are registered, so this
    // comes before the connections are used.
    registerBrenkMetaTypes();
    connect(this, &BrenkAsync::finishedInitialize, service, &BrenkService::_finishedInitSlot);
    connect(this, &BrenkAsync::finishedSeries, service, &BrenkService::_finishedSeriesSlot);
    connect(this, &BrenkAsync::finishedAbort, service, &BrenkService::finishedAbort);
    connect(this, &BrenkAsync::finished, service, &BrenkService::_finishedSlot);
    connect(this, &BrenkAsync::error, service, &BrenkService::error);
    connect(this, &BrenkAsync::stateSignal, service, &BrenkService::_stateSlot);
    connect(this, &BrenkAsync::configSignal, service, &BrenkService::_configSlot);
}

// The flags go up first, so that a request still waiting on them gives up before the threads are
// ended. _monitorThread stands for all four pointers: _startThreads() makes them together, and
// null means that no series was started.
BrenkAsync::~BrenkAsync() {
    _abortFlag.exchange(true);
    _requestAbortFlag.exchange(true);
    if (_monitorThread)
        endSeriesThreads(_monitorWorker, _monitorThread, _fileWriterWorker, _fileWriterThread);
}

// Has to be called directly, as a queued call would wait until the running request had ended.
// _abortFlag is raised first: if the request's flag went up alone, the failing attempt could pass
// for a time-out and be repeated.
void BrenkAsync::abort() {
    _abortFlag.exchange(true);
    _requestAbortFlag.exchange(true);
    if (_monitorWorker) _monitorWorker->abort();
}

// The shutdown flag comes before abort(). A queued request that starts in between then copies it
// in lowerFlags() and begins aborted; the other way round it would lower both flags and run on. It
// also ends the series calls that watch only this flag.
void BrenkAsync::shutdown() {
    _shutdownFlag.exchange(true);
    abort();
}

void BrenkAsync::emitFinished(unsigned int ticketId) { emit finished(ticketId); }

namespace {

// The start of every request: an abort raised before it does not affect it,
// unless the worker is shutting down.
void lowerFlags(std::atomic<bool>& abortFlag, std::atomic<bool>& requestAbortFlag,
                const std::atomic<bool>& shutdownFlag) {
    const bool down = shutdownFlag.load();
    abortFlag.exchange(down);
    requestAbortFlag.exchange(down);
}

}  // namespace

// --- queries ---------------------------------------------------------------

BrenkState BrenkAsync::_queryState(Detector& detector, BrenkState record) {
    // A library failure does not leave this method: it becomes the state NotAvailable and an
    // error() signal. Callers can therefore emit the returned record without a check.
    try {
        Retry retry("state query (description, detector number, status, error state)", _abortFlag,
                    _requestAbortFlag, _timing);
        std::string description, number, status;
        bool isError = false;
        // The four reads form one attempt. If the third fails, the first two are repeated as well,
        // so the values kept all come from the same pass.
        retry.run([&] {
            description = detector.description(_requestAbortFlag);
            std::cout << "Successfully read description string " << std::endl;
            number = detector.detectorNumber(_requestAbortFlag);
            std::cout << "Successfully read detector number " << std::endl;
            status = detector.status(_requestAbortFlag);
            std::cout << "Successfully read detector state " << std::endl;
            isError = detector.isError(_requestAbortFlag);
            std::cout << "Successfully read detector error state " << std::endl;
        });
        // Filled in only after all four reads succeeded; after a failure the record keeps the
        // texts it came with and only its state changes.
        record.description = description;
        record.detectorNumber = number;
        // Without an error, "initialize" gives Initializing and any other status Ready, also one
        // such as "acquire". With an error, only the status "error" gives Error; any other one
        // gives NotAvailable.
        if (!isError)
            record.state = status == "initialize" ? BrenkState::Initializing : BrenkState::Ready;
        else
            record.state = status == "error" ? BrenkState::Error : BrenkState::NotAvailable;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        record.state = BrenkState::NotAvailable;
        emit error(QStringLiteral("Detector not connected"));
    }
    return record;
}

// Makes one query method for each table row that can be requested. The column read names both the
// client's method and the record's field. Unlike _queryState(), these let the final failure
// through to the caller.
#define OSTREL_BRENK_QUERY(Name, read, Type, request, ...)                                                   \
    OSTREL_BRENK_IF(                                                                                         \
        request, BrenkState BrenkAsync::_query##Name(Detector& detector, BrenkState record) {                \
            Retry retry(std::string(brenkParameterRow(BrenkParameter::Name).setText) + " query", _abortFlag, \
                        _requestAbortFlag, _timing);                                                         \
            record.read = retry.run([&] { return detector.read(_requestAbortFlag); });                       \
            return record;                                                                                   \
        })
OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_QUERY)
#undef OSTREL_BRENK_QUERY

namespace {

// Whether the parameter has a query (it is requested).
constexpr bool hasQuery(BrenkParameter parameter) {
    // The request column is a bare macro token and not a value, so it is turned into text and
    // compared. All of this is evaluated at compile time for the assertion below.
    switch (parameter) {
#define OSTREL_BRENK_HAS_QUERY(Name, read, Type, request, ...) \
    case BrenkParameter::Name:                                 \
        return std::string_view(#request) == "Requested";
        OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_HAS_QUERY)
#undef OSTREL_BRENK_HAS_QUERY
    }
    return false;
}

// Whether every parameter that a set reads back has a query.
constexpr bool readsHaveQueries() {
    bool all = true;
#define OSTREL_BRENK_READS_HAVE_QUERIES(Name, ...) \
    for (BrenkParameter p : brenkParameterRow(BrenkParameter::Name).reads) all = all && hasQuery(p);
    OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_READS_HAVE_QUERIES)
#undef OSTREL_BRENK_READS_HAVE_QUERIES
    return all;
}
// Without this check such a row would fail only at run time, and late: the set command would
// already have been sent when _query() threw on the read-back.
static_assert(readsHaveQueries(), "a set of the parameter table reads back a parameter that is only set");

}  // namespace

// Picks the query method by enum value. The record is moved in and comes back with one more field
// filled, which lets callers chain several queries over one record.
BrenkState BrenkAsync::_query(BrenkParameter parameter, Detector& detector, BrenkState record) {
    switch (parameter) {
#define OSTREL_BRENK_QUERY_CASE(Name, read, Type, request, ...) \
    case BrenkParameter::Name:                                  \
        OSTREL_BRENK_IF(request, return _query##Name(detector, std::move(record));) break;
        OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_QUERY_CASE)
#undef OSTREL_BRENK_QUERY_CASE
    }
    // Reached for a parameter that is only set, since its case holds nothing but the break.
    throw YRuntimeException("The detector parameter " + std::to_string(static_cast<int>(parameter)) +
                            " cannot be read");
}

// For rows A, B, C that can all be requested the order is C, B, A. The first query that fails for
// good ends the loop with its exception, and the fields read so far are lost with the record.
BrenkState BrenkAsync::_queryAll(Detector& detector, BrenkState record) {
    // Every requested parameter, read in the reverse order of the table.
    static constexpr BrenkParameter requested[] = {
#define OSTREL_BRENK_REQUESTED(Name, read, Type, request, ...) \
    OSTREL_BRENK_IF(request, BrenkParameter::Name, )
        OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_REQUESTED)
#undef OSTREL_BRENK_REQUESTED
    };
    // Last to first (not std::views::reverse: clang 14 does not compile the
    // views of libstdc++ 12).
    for (auto p = std::rbegin(requested); p != std::rend(requested); ++p)
        record = _query(*p, detector, std::move(record));
    return record;
}

// --- state and parameter slots ---------------------------------------------

void BrenkAsync::state(Ticket ticket) {
    lowerFlags(_abortFlag, _requestAbortFlag, _shutdownFlag);
    try {
        YBrenkDetector detector(ticket.host.toStdString(), ticket.port);
        // The flag is true even for a detector that does not answer; that outcome is told by the
        // record's state.
        emit stateSignal(true, _queryState(detector, BrenkState()));
    } catch (const std::exception& e) {  // only the client's construction can get here
        std::cerr << e.what() << std::endl;
        BrenkState record;
        record.state = BrenkState::NotAvailable;
        emit stateSignal(true, record);
        emit error(QStringLiteral("Detector not connected"));
    }
    emit finished(ticket.id);
}

// The common body of the set and read slots. The command is sent once and outside Retry, while
// each read-back has its own repeats. prefix only opens the error text.
void BrenkAsync::_parameterRequest(const QString& prefix, const Ticket& ticket,
                                   const std::function<void(Detector&)>& command, const BrenkReads& reads) {
    lowerFlags(_abortFlag, _requestAbortFlag, _shutdownFlag);
    try {
        YBrenkDetector detector(ticket.host.toStdString(), ticket.port);
        // Empty for a slot that just reads.
        if (command) command(detector);
        BrenkState record;
        // Starts from an empty record, so the signal carries only the parameters named in reads,
        // not a full configuration.
        for (BrenkParameter p : reads) record = _query(p, detector, std::move(record));
        emit configSignal(true, record);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        // A false answer does not mean that the detector is unchanged: the command may have gone
        // through before a read-back failed.
        emit configSignal(false, BrenkState());
        emit error(prefix + text(e));
    }
    emit finished(ticket.id);
}

namespace {

// The value as the detector client takes it.
template <class T>
const T& detectorValue(const T& value) {
    return value;
}
// For a QString this plain function is preferred to the template above, so the generated slots can
// call detectorValue() for every type.
std::string detectorValue(const QString& value) { return value.toStdString(); }

// A set's check column: the value against what read() returns.
template <BrenkCheck C, class T, class Read>
void checkValue(const T& value, Read&& read) {
    // With any other check read() is not called, so no request goes to the detector before the
    // set.
    if constexpr (C == BrenkCheck::Range)
        checkRange(value, read());
    else if constexpr (C == BrenkCheck::Allowed)
        checkAllowed(value, read());
}

// What a set sends before its own command: in automatic mode the count time
// follows the frame time.
template <BrenkParameter P, class T>
void sendBefore(YBrenkDetector& detector, const T& value, const Ticket& ticket,
                const std::atomic<bool>& abortFlag) {
    // A frame time of 0.5 set in automatic mode sends count time 0.5 and then frame time 0.5; in
    // another mode only the frame time is sent. startSeries() keeps the same order.
    if constexpr (P == BrenkParameter::FrameTime)
        if (ticket.mode == BrenkService::Automatic) detector.setCountTime(value, abortFlag);
}

}  // namespace

// A set checks the value (one read, no retry), sends the command once and
// reads back what it may have changed; a request reads the parameter.
#define OSTREL_BRENK_SLOTS(Name, read, Type, request, requestSignal, arg, slotArg, ...)                   \
    void BrenkAsync::set##Name(Type slotArg, Ticket ticket) {                                             \
        constexpr BrenkParameterRow row = brenkParameterRow(BrenkParameter::Name);                        \
        _parameterRequest(                                                                                \
            QStringLiteral("Error setting ") + QLatin1String(row.setText) + QStringLiteral(": "), ticket, \
            [&](Detector& detector) {                                                                     \
                checkValue<row.check>(slotArg, [&] { return detector.read(_requestAbortFlag); });         \
                sendBefore<BrenkParameter::Name>(detector, slotArg, ticket, _requestAbortFlag);           \
                detector.set##Name(detectorValue(slotArg), _requestAbortFlag);                            \
            },                                                                                            \
            row.reads);                                                                                   \
    }                                                                                                     \
    OSTREL_BRENK_IF(                                                                                      \
        request, void BrenkAsync::read(Ticket ticket) {                                                   \
            _parameterRequest(QStringLiteral("Error requesting ") +                                       \
                                  QLatin1String(brenkParameterRow(BrenkParameter::Name).requestText) +    \
                                  QStringLiteral(": "),                                                   \
                              ticket, {}, {BrenkParameter::Name});                                        \
        })
// Each row gives a set slot and, if it can be requested, a read slot. The command lambda holds the
// slot's arguments by reference, which works because _parameterRequest() calls it before
// returning. A value that fails its check throws inside the lambda, so neither the count time nor
// the set itself is sent.
OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_SLOTS)
#undef OSTREL_BRENK_SLOTS

// --- initialisation --------------------------------------------------------

void BrenkAsync::initDetector(Ticket ticket) {
    lowerFlags(_abortFlag, _requestAbortFlag, _shutdownFlag);
    try {
        _initDetector(ticket);
    } catch (const std::exception& e) {  // the detector client could not be made
        std::cerr << e.what() << std::endl;
        emit configSignal(false, BrenkState());
        emit finishedInitialize(false, text(e));
    }
    emit finished(ticket.id);
}

void BrenkAsync::_initDetector(const Ticket& ticket) {
    // Made outside the try block because failed() needs the client to read the state. If it cannot
    // be made, the exception goes to initDetector(), which answers without a state.
    YBrenkDetector detector(ticket.host.toStdString(), ticket.port);
    auto failed = [&](const QString& message) {
        emit stateSignal(true, _queryState(detector, BrenkState()));
        emit configSignal(false, BrenkState());
        emit finishedInitialize(false, message);
    };
    try {
        Retry retry("error state read of the initialisation", _abortFlag, _requestAbortFlag, _timing);
        // Only this read is repeated. Its timer is stopped once it succeeds, so the attempt limit
        // does not cut the initialize() that follows; an abort still raises the flag given to it.
        const bool isError = retry.run([&] { return detector.isError(_requestAbortFlag); });
        if (isError) detector.initialize(_requestAbortFlag);
        // Catches an abort that made no call throw, so that it is not reported as a success.
        if (_requestAbortFlag.load()) {
            emit stateSignal(false, BrenkState());
            emit configSignal(false, BrenkState());
            emit finishedInitialize(false, QStringLiteral("Aborted"));
        } else {
            emit finishedInitialize(true, QString());
            emit stateSignal(true, _queryState(detector, BrenkState()));
            emit configSignal(true, _queryAll(detector, BrenkState()));
        }
    } catch (const YHttpException& e) {
        std::cerr << e.what() << std::endl;
        failed(QStringLiteral("Detector may not be connected"));
    } catch (const std::exception& e) {
        // Transport failures, aborts, and any other library failure.
        std::cerr << e.what() << std::endl;
        // Read before failed() is called: the state query in there starts a Retry, which
        // overwrites this flag.
        const bool aborted = _requestAbortFlag.load();
        failed(aborted ? QStringLiteral("Operation aborted") : text(e));
    }
}

// --- series ----------------------------------------------------------------

void BrenkAsync::_startThreads() {
    // The threads and workers are made for the first series and used again by the later ones, so
    // the connections below are made only once.
    if (_monitorThread) return;
    _monitorThread = new QThread(this);
    // Made without a parent, since Qt does not move an object that has one to another thread.
    _monitorWorker = new BrenkMonitorWorker();
    _monitorWorker->setFailurePause(_timing.monitorFailurePause);
    connect(this, &BrenkAsync::startMonitor, _monitorWorker, &BrenkMonitorWorker::startMonitor);
    // The worker belongs to the other thread, so it is deleted by way of that thread's end and not
    // directly from here.
    connect(_monitorThread, &QThread::finished, _monitorWorker, &QObject::deleteLater);
    _monitorWorker->moveToThread(_monitorThread);

    _fileWriterThread = new QThread(this);
    _fileWriterWorker = new BrenkFileWriterWorker();
    connect(this, &BrenkAsync::startFileWriter, _fileWriterWorker, &BrenkFileWriterWorker::start);
    connect(_fileWriterThread, &QThread::finished, _fileWriterWorker, &QObject::deleteLater);
    _fileWriterWorker->moveToThread(_fileWriterThread);

    // The two workers live on different threads, so these signals are queued. Qt delivers events
    // from one thread to one receiver in the order sent, so the writer sees the series first, then
    // its frames, then the end.
    connect(_monitorWorker, &BrenkMonitorWorker::newSeries, _fileWriterWorker,
            &BrenkFileWriterWorker::initSeries);
    connect(_monitorWorker, &BrenkMonitorWorker::newFrame, _fileWriterWorker, &BrenkFileWriterWorker::add);
    connect(_monitorWorker, &BrenkMonitorWorker::finished, _fileWriterWorker, &BrenkFileWriterWorker::finish);
    connect(_monitorWorker, &BrenkMonitorWorker::newSeries, _service, &BrenkService::_newSeriesSlot);
    connect(_monitorWorker, &BrenkMonitorWorker::newFrame, _service, &BrenkService::_newFrameSlot);

    _monitorThread->start(QThread::InheritPriority);
    _fileWriterThread->start(QThread::InheritPriority);
}

// Prepares the monitor and the detector, reads back what the detector settled on, starts the two
// workers, arms and triggers, and then restores the file writer and reports the state. The slot
// blocks until the series is over. Fields of brenkState that are not set leave the detector's own
// value in place.
void BrenkAsync::startSeries(Ticket ticket, BrenkState brenkState, const QString& fileName) {
    _startThreads();
    lowerFlags(_abortFlag, _requestAbortFlag, _shutdownFlag);
    const std::string host = ticket.host.toStdString();
    const bool automatic = ticket.mode == BrenkService::Automatic;
    // Declared outside the try block so that it outlives the handlers and the restore happens at
    // one point for success and failure alike.
    std::optional<FileWriterReset> fileWriterReset;
    {
        // The calls an abort must not cut (the monitor preparation, the
        // threshold of a manual series, the file-writer reset) get a time
        // limit of their own and end only when the worker shuts down.
        const std::atomic<bool>& ownFlag = _shutdownFlag;
        // Each call makes a new Retry, so every step has its full number of repeats and a hard
        // start does not use up those of later steps.
        auto retried = [&](const char* label, auto&& f) {
            Retry retry(label, _abortFlag, _requestAbortFlag, _timing);
            return retry.run(f);
        };
        try {
            YBrenkDetector detector(host, ticket.port);
            YBrenkMonitor monitor(host, ticket.port);
            // A Retry's timer raises _requestAbortFlag, which the calls given ownFlag do not
            // watch. These limits end a stalled attempt instead, and Retry only repeats it.
            monitor.setTimeout(_timing.attemptTimeout);
            monitor.setDeadline(_timing.attemptTimeout);
            retried("monitor preparation", [&] {
                monitor.setEnabled(true, ownFlag);
                monitor.setBufferSize(100, ownFlag);
                monitor.clear(ownFlag);
            });
            retried("auto summation", [&] { detector.setAutoSummation(true, _requestAbortFlag); });
            retried("calibration type", [&] { detector.setCalibrationType("standard", _requestAbortFlag); });
            retried("count-rate correction",
                    [&] { detector.setCountrateCorrectionApplied(true, _requestAbortFlag); });
            retried("count-rate correction bunch mode",
                    [&] { detector.setCountrateCorrectionBunchMode("continuous", _requestAbortFlag); });
            retried("virtual pixel correction",
                    [&] { detector.setVirtualPixelCorrectionApplied(true, _requestAbortFlag); });
            retried("trigger mode, flatfield correction and pixel mask", [&] {
                // Automatic mode fixes the trigger mode and passes over the one in brenkState.
                if (automatic)
                    detector.setTriggerMode("ints", _requestAbortFlag);
                else if (brenkState.triggerMode)
                    detector.setTriggerMode(std::get<0>(*brenkState.triggerMode), _requestAbortFlag);
                if (brenkState.flatfieldCorrectionApplied)
                    detector.setFlatfieldCorrectionApplied(*brenkState.flatfieldCorrectionApplied,
                                                           _requestAbortFlag);
                if (brenkState.pixelMaskApplied)
                    detector.setPixelMaskApplied(*brenkState.pixelMaskApplied, _requestAbortFlag);
            });
            if (brenkState.nImages)
                retried("number of images",
                        [&] { detector.setNImages(std::get<0>(*brenkState.nImages), _requestAbortFlag); });
            if (brenkState.frameTime) {
                // With frame time 0.1 and count time 0.09 in brenkState, a manual series sends
                // 0.09 and then 0.1, an automatic one 0.1 for both. A count time given without a
                // frame time is not sent.
                const double frame = std::get<0>(*brenkState.frameTime);
                if (automatic)
                    retried("count time", [&] { detector.setCountTime(frame, _requestAbortFlag); });
                else if (brenkState.countTime)
                    retried("count time", [&] {
                        detector.setCountTime(std::get<0>(*brenkState.countTime), _requestAbortFlag);
                    });
                retried("frame time", [&] { detector.setFrameTime(frame, _requestAbortFlag); });
            }
            if (brenkState.photonEnergy)
                retried("photon energy", [&] {
                    detector.setPhotonEnergy(std::get<0>(*brenkState.photonEnergy), _requestAbortFlag);
                });
            if (!automatic && brenkState.thresholdEnergy) {
                // A client of its own, so that the short limits set here do not carry over to the
                // one that later waits for the whole series.
                YBrenkDetector limited(host, ticket.port);
                limited.setTimeout(_timing.attemptTimeout);
                limited.setDeadline(_timing.attemptTimeout);
                retried("threshold energy", [&] {
                    limited.setThresholdEnergy(std::get<0>(*brenkState.thresholdEnergy), ownFlag);
                });
            }
            // The image count and frame time used below are taken from this read-back and not from
            // brenkState, because the fields there may be unset and the detector has the last word
            // on its values.
            BrenkState record = _queryAll(detector, BrenkState());
            if (!record.nImages) throw YRuntimeException("Cannot request number of images");
            const int n = std::get<0>(*record.nImages);
            record = _queryFrameTime(detector, std::move(record));
            if (!record.frameTime) throw YRuntimeException("Cannot request frame time");
            const double t = std::get<0>(*record.frameTime);
            emit configSignal(true, record);
            // The monitor loop of the previous series may still wait for its
            // time-out: it ends now, so that this series gets a loop of its
            // own (its queued start lowers the flag again) and its own file.
            if (_monitorWorker) _monitorWorker->abort();
            // Sent before the monitor is started, so the writer has its file name and image count
            // queued ahead of the first frame.
            emit startFileWriter(fileName, n);
            fileWriterReset.emplace(ticket, _timing, ownFlag, [this](const QString& m) { emit error(m); });
            if (!_requestAbortFlag.load()) detector.arm(_requestAbortFlag);
            // An abort can arrive while the detector is being armed; the monitor and the trigger
            // are then both left out.
            if (!_requestAbortFlag.load()) {
                // Has to go out before the trigger, which blocks this thread until the series
                // ends. With a frame time of 0.5 and a margin of 2 the monitor is given 2.5.
                emit startMonitor(ticket.host, ticket.port, t + _timing.monitorMargin);
                // The trigger returns when the series is over: no byte moves
                // until then.
                const double series = std::max(0, n) * std::max(0.0, t) + _timing.triggerMargin;
                // For 100 images of 0.5 and a margin of 10 the series needs 60; a client limit of
                // 30 is raised to 60, one of 90 stays. Negative counts or times are taken as 0.
                detector.setTimeout(std::max(detector.timeout(), series));
                // Uses the limit just raised, so it must follow that line; the deadline then never
                // falls below the time-out.
                detector.setDeadline(std::max(detector.deadline(), detector.timeout()));
                // Not run under Retry: its timer would cut a series longer than one attempt, and a
                // repeat would trigger the detector again.
                detector.trigger(_requestAbortFlag);
            }
            // The trigger may return normally after an abort, and the steps above may have been
            // skipped, so the flag decides what is reported.
            if (_requestAbortFlag.load())
                emit finishedSeries(false, QStringLiteral("Series Aborted"));
            else
                emit finishedSeries(true, QString());
        } catch (const YTimeoutException& e) {
            // Handlers are tried from the top. This exception and the HTTP one are also
            // std::exceptions, so they have to stand before the general handler.
            emit error(QString::fromStdString("Connection timed out after " + str(e.elapsed()) + " seconds"));
            emit finishedSeries(false, text(e));
        } catch (const YHttpException& e) {
            std::cerr << e.what() << std::endl;
            emit error(text(e));
            emit finishedSeries(false, text(e));
        } catch (const std::exception& e) {
            // Transport failures, aborts, and any other library failure.
            const bool aborted = _requestAbortFlag.load();
            std::cerr << e.what() << std::endl;
            emit error(text(e));
            emit finishedSeries(false, aborted ? QStringLiteral("Operation aborted") : text(e));
        }
        // Restores the detector's file writer on every path, before the closing state is read and
        // finished() lets the service go on.
        fileWriterReset.reset();
    }
    // Frames may still be waiting in the monitor when the trigger returns, so the loop is not
    // stopped here with abort().
    if (_monitorWorker) _monitorWorker->abortOnTimeout();
    try {
        // The series' client went out of scope with its try block, so the closing state needs a
        // new one.
        YBrenkDetector detector(host, ticket.port);
        emit stateSignal(true, _queryState(detector, BrenkState()));
    } catch (const std::exception& e) {  // the detector client could not be made
        std::cerr << e.what() << std::endl;
        emit error(text(e));
    }
    emit finished(ticket.id);
}

void BrenkAsync::abortSeries(Ticket ticket) {
    // An abort() that stopped the running series leaves the flags raised; without lowering them
    // this request would itself start as aborted.
    lowerFlags(_abortFlag, _requestAbortFlag, _shutdownFlag);
    try {
        YBrenkDetector detector(ticket.host.toStdString(), ticket.port);
        // The inner try keeps a failed abort from skipping the state query below, so the receiver
        // learns the detector's state either way.
        try {
            detector.abort(_requestAbortFlag);
            if (!_requestAbortFlag.load()) emit finishedAbort(true, QString());
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
            emit error(text(e));
            emit finishedAbort(false, text(e));
        }
        emit stateSignal(true, _queryState(detector, BrenkState()));
    } catch (const std::exception& e) {  // the detector client could not be made
        std::cerr << e.what() << std::endl;
        emit error(text(e));
        emit finishedAbort(false, text(e));
    }
    emit finished(ticket.id);
}

}  // namespace ostrel
