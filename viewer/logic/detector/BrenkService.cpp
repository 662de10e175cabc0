/*
 * Runs the detector dialogue without blocking the caller: each request goes out as a signal
 * carrying a ticket to one of three workers, each in its own thread. Replies come back through the
 * slots, which merge them into the cached _state and announce the change; the getters answer from
 * that cache. A running poll timer is what being connected means, and it starts only after a
 * successful initialization. A ticket stays open until _finishedSlot erases it, and a series start
 * waits until none is open. Frames of a running series are passed on in full as newFrame and,
 * thinned to a minimum pause, as monitorSignal.
 */
#include "detector/BrenkService.h"

#include <cmath>
#include <iostream>

#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "detector/BrenkAsync.h"
#include "detector/BrenkClient.h"
#include "detector/GlobalSettings.h"
#include "detector/SeriesFileName.h"

namespace ostrel {

using halvren::imglib::YImage;

namespace {

// Read with a default of true, so a missing entry leaves the controls accessible.
const char* const permissionKey = "BrenkAccessibleInUserMode";

}  // namespace

// Queued signals can carry these types between threads only once they are registered. The static
// local makes repeated calls, one per service, register just once.
void registerBrenkMetaTypes() {
    static const bool registered = [] {
        registerMetaTypes();
        qRegisterMetaType<BrenkClient*>("BrenkClient*");
        qRegisterMetaType<BrenkState>("BrenkState");
        qRegisterMetaType<BrenkService::Mode>("BrenkService::Mode");
        qRegisterMetaType<BrenkService::AsyncTicket>("BrenkService::AsyncTicket");
        return true;
    }();
    (void)registered;
}

BrenkService::BrenkService(QObject* parent) : BrenkService(Timing(), parent) {}

BrenkService::BrenkService(const Timing& timing, QObject* parent)
    : QObject(parent), _pendingFrame(std::allocator<char>(), halvren::datatypes::INT, 32), _timing(timing) {
    _monitorTimer = new QTimer(this);
    _pollTimer = new QTimer(this);
    registerBrenkMetaTypes();

    _configThread = new QThread(this);
    _configWorker = new BrenkAsync(this);
    _stateThread = new QThread(this);
    _stateWorker = new BrenkAsync(this);
    _abortThread = new QThread(this);
    _abortWorker = new BrenkAsync(this);

    // The port is appended only when it differs from 80, the value setHost falls back to: a stored
    // "detector" with 8080 becomes "detector:8080", with 80 it stays "detector".
    QString host = defaultHost();
    if (defaultPort() != 80) host += QLatin1Char(':') + QString::number(defaultPort());
    setHost(host);
    setFileNamePattern(defaultSeriesFileNamePattern());

    connect(_monitorTimer, &QTimer::timeout, this, &BrenkService::_emitMonitor);
    connect(_pollTimer, &QTimer::timeout, this, &BrenkService::_pollDetector);

    // Initialization, series and parameter calls share one thread, so they are queued and served
    // in the order they were emitted.
    BrenkAsync* w = _configWorker;
    w->moveToThread(_configThread);
    connect(_configThread, &QThread::finished, w, &QObject::deleteLater);
    connect(this, &BrenkService::initDetector, w, &BrenkAsync::initDetector);
    connect(this, &BrenkService::startSeries, w, &BrenkAsync::startSeries);
    // Each request signal of the parameter table to the worker's slot of the
    // same name without the suffix Signal (the request of the flat-field
    // correction is spelt flatFieldCorrectionAppliedSignal).
#define OSTREL_BRENK_CONNECT(Name, read, Type, request, requestSignal, ...)     \
    connect(this, &BrenkService::set##Name##Signal, w, &BrenkAsync::set##Name); \
    OSTREL_BRENK_IF(request, connect(this, &BrenkService::requestSignal##Signal, w, &BrenkAsync::read);)
    // A Requested row gives two connections; the Element row is SetOnly, so OSTREL_BRENK_IF drops
    // its second one.
    OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_CONNECT)
#undef OSTREL_BRENK_CONNECT
    _configThread->start(QThread::InheritPriority);

    // State requests have their own thread, so polling does not queue behind a long call of the
    // configuration worker.
    _stateWorker->moveToThread(_stateThread);
    connect(_stateThread, &QThread::finished, _stateWorker, &QObject::deleteLater);
    connect(this, &BrenkService::stateSignal, _stateWorker, &BrenkAsync::state);
    _stateThread->start(QThread::InheritPriority);

    // Likewise, an abort must not wait in the queue behind the series it is meant to end.
    _abortWorker->moveToThread(_abortThread);
    connect(_abortThread, &QThread::finished, _abortWorker, &QObject::deleteLater);
    connect(this, &BrenkService::abortSeries, _abortWorker, &BrenkAsync::abortSeries);
    _abortThread->start(QThread::InheritPriority);
}

BrenkService::~BrenkService() {
    // Every blocking point of the workers ends on these flags, so the waits
    // below are short even when the detector hangs.
    _configWorker->shutdown();
    _stateWorker->shutdown();
    _abortWorker->shutdown();
    // quit() takes effect only when a worker's current slot has returned, hence the shutdown calls
    // first. All three threads are told to end before the first wait, so they wind down side by
    // side.
    _configThread->quit();
    _stateThread->quit();
    _abortThread->quit();
    // The QThread objects are children of this service and are deleted after this body; destroying
    // one that still runs would terminate the program.
    _configThread->wait();
    _stateThread->wait();
    _abortThread->wait();
}

// --- tickets ---------------------------------------------------------------

BrenkService::AsyncTicket BrenkService::_genTicket() {
    // The ticket is a snapshot: a later setHost or setMode does not alter requests already sent.
    // Callers check connection and permission before generating one, because a ticket that is
    // never finished would hold back a pending start for good.
    AsyncTicket ticket;
    ticket.host = _hostName;
    ticket.port = _port;
    ticket.mode = _mode;
    ticket.id = ++_ticketCounter;
    _tickets.insert(ticket.id);
    return ticket;
}

void BrenkService::_finishedSlot(uint ticketId) {
    // An unknown or already finished id is logged and dropped, so a duplicate does not emit
    // finished() twice.
    if (_tickets.erase(ticketId) == 0) {
        std::cerr << "BrenkService.cpp: assertion _tickets.count(ticketId) > 0 failed for ticket " << ticketId
                  << std::endl;
        return;
    }
    std::cout << "Number of open BRENK requests: " << _tickets.size() << std::endl;
    emit finished();
    // The flag is lowered before the call because startDetector may raise it again. That call also
    // repeats the connection and permission checks, so a start deferred before a disconnect is
    // then dropped.
    if (_tickets.empty() && _startPending) {
        _startPending = false;
        startDetector(_client);
    }
}

bool BrenkService::_permitted() {
    if (permission()) return true;
    emit error(QStringLiteral("The detector controls are not accessible to this user"));
    return false;
}

// --- cached getters --------------------------------------------------------

namespace {

// The getter rule: nothing when not connected; otherwise the cached field,
// after requesting it when it is absent and query is set.
template <class T, class Request>
boost::optional<T> cached(bool isConnected, bool query, const boost::optional<T>& field, Request request) {
    // Without a connection even a filled field is withheld. A request is only queued here, so the
    // call that triggers it still returns an empty value; the caller reads again after the change
    // signal.
    if (!isConnected) return boost::none;
    if (query && !field) request();
    return field;
}

}  // namespace

// State, description and detector number are all requested through the same stateSignal.
boost::optional<BrenkState::State> BrenkService::state(bool query) {
    return cached(connected(), query, _state.state, [this] { emit stateSignal(_genTicket()); });
}

boost::optional<std::string> BrenkService::detectorDescription(bool query) {
    return cached(connected(), query, _state.description, [this] { emit stateSignal(_genTicket()); });
}

boost::optional<std::string> BrenkService::detectorNumber(bool query) {
    return cached(connected(), query, _state.detectorNumber, [this] { emit stateSignal(_genTicket()); });
}

// The getters of the requested parameters and the setters of all.
#define OSTREL_BRENK_SERVICE_ACCESSORS(Name, read, Type, request, requestSignal, ...) \
    void BrenkService::set##Name(BrenkSetterArg<Type> value) {                        \
        if (connected() && _permitted()) emit set##Name##Signal(value, _genTicket()); \
    }                                                                                 \
    OSTREL_BRENK_IF(                                                                  \
        request, decltype(BrenkState::read) BrenkService::read(bool query) {          \
            return cached(connected(), query, _state.read,                            \
                          [this] { emit requestSignal##Signal(_genTicket()); });      \
        })
// The setters leave _state untouched; new values enter the cache with the worker's reply. Without
// a connection a setter does nothing silently, while a missing permission is reported through
// error().
OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_SERVICE_ACCESSORS)
#undef OSTREL_BRENK_SERVICE_ACCESSORS

// --- connection, state, series ---------------------------------------------

void BrenkService::setConnected(bool on) {
    // Only connecting needs permission; disconnecting is open to everyone.
    if (on && !_permitted()) return;
    // Called directly, since a queued signal would wait behind the very call it should cut short.
    _configWorker->abort();
    if (on) {
        _initializing = true;
        emit initDetector(_genTicket());
    } else {
        _pollTimer->stop();
    }
    _state.state = boost::none;
    emit stateChanged(true);
}

bool BrenkService::connected() const { return _pollTimer->isActive(); }

// Starting the timer is the moment connected() becomes true.
void BrenkService::_finishedInitSlot(bool success, QString error) {
    _initializing = false;
    if (success) _pollTimer->start(_timing.pollIntervalMs);
    emit finishedInitialize(success, error);
}

void BrenkService::_pollDetector() { emit stateSignal(_genTicket()); }

void BrenkService::_stateSlot(bool success, BrenkState reply) {
    reply.override(_state);
    // What the service knows itself outranks the reply: while a series runs, a reported
    // NotAvailable is shown as Acquiring and does not end the connection.
    if (_initializing) {
        _state.state = BrenkState::Initializing;
    } else if (_seriesRunning) {
        _state.state = BrenkState::Acquiring;
    } else if (!_state.state) {
        // This return also guards the dereference below against an empty state.
        emit stateChanged(success);
        return;
    }
    if (*_state.state == BrenkState::NotAvailable || *_state.state == BrenkState::Error) {
        // The message appears only if the connection was still up, so a late reply after a
        // disconnect raises no error.
        if (_pollTimer->isActive()) emit error(QStringLiteral("Lost connection to detector"));
        _configWorker->abort();
        _pollTimer->stop();
        _state.state = boost::none;
        emit stateChanged(true);
    }
    emit stateChanged(success);
}

void BrenkService::_configSlot(bool success, BrenkState reply) {
    reply.override(_state);
    emit configChanged(success);
}

void BrenkService::startDetector(BrenkClient* client) {
    if (!connected() || !_permitted()) return;
    // Stored before the check for open tickets, because _finishedSlot resumes the deferred start
    // with _client; a later start call replaces it.
    _client = client;
    // Evaluates the pattern anew for each start, including a resumed one.
    setFileNamePattern(_fileNamePattern);
    // Requests under way may still change _state, which is handed to the worker as the basis of
    // the series.
    if (!_tickets.empty()) {
        _startPending = true;
        return;
    }
    _seriesRunning = true;
    emit startSeries(_genTicket(), _state, _fileName);
    if (_state.nImages) std::cout << "DEBUG NIMAGES: " << std::get<0>(*_state.nImages) << std::endl;
    _state.state = boost::none;
    emit stateChanged(true);
}

void BrenkService::_finishedSeriesSlot(bool success, QString error) {
    _seriesRunning = false;
    emit finishedSeries(success, error);
}

void BrenkService::abortDetector() {
    if (!connected()) return;
    // The configuration worker is released first by a direct call; the abort command then travels
    // through its own thread. Permission is not asked for here.
    _configWorker->abort();
    emit abortSeries(_genTicket());
    _state.state = boost::none;
    emit stateChanged(true);
}

// --- live frames -----------------------------------------------------------

void BrenkService::_newSeriesSlot(YImage::OptionalData optData, int) { _seriesHeader = optData; }

void BrenkService::_newFrameSlot(YImage::ImageData img, int seriesId, int frameId) {
    emit newFrame(img, seriesId, frameId);
    // Every frame handed on carries its own series and frame numbers.
    _seriesHeader.setImageDescription(
        QStringLiteral("Series: %1   Image: %2").arg(seriesId).arg(frameId).toStdString());
    if (!_monitorTimer->isActive()) {
        // Rounded up so the pause is never shorter than set: 0.0125 s gives 13 ms. The first frame
        // goes out at once. With 0.25 s and frames at 0, 100 and 200 ms, the third overwrites the
        // second and is shown at the 250 ms tick.
        _monitorTimer->start(int(std::ceil(_monitorMinPause * 1000.0)));
        emit monitorSignal(_client, YImage(img, _seriesHeader));
    } else {
        _pendingFrame = img;
    }
}

void BrenkService::_emitMonitor() {
    if (_pendingFrame.empty()) {
        // Nothing waits: the timer restarts with the next frame, so an
        // interval of 0 does not spin the main thread.
        _monitorTimer->stop();
        return;
    }
    emit monitorSignal(_client, YImage(_pendingFrame, _seriesHeader));
    _pendingFrame.clear();
}

// --- host, mode, pause, pattern --------------------------------------------

bool BrenkService::setHost(const QString& text) {
    const QUrl url = QUrl::fromUserInput(text);
    if (!url.isValid() || url.host().isEmpty()) {
        // The parser explains most failures; a text it reads as a URL without
        // a host (such as a port out of range) names no detector either.
        const QString why = url.isValid() ? QString() : url.errorString();
        emit error(why.isEmpty() ? QStringLiteral("Invalid host: ") + text : why);
        return false;
    }
    // Nothing is assigned before the checks pass, so an invalid text leaves the former host in
    // use. The text is kept as typed for host(), while tickets use the parsed name and port.
    _hostText = text;
    _hostName = url.host();
    _port = url.port(80);
    setDefaultHost(_hostName);
    setDefaultPort(_port);
    // The cached values belong to the previous address; emptying them makes the getters request
    // again.
    _state = BrenkState();
    emit configChanged(true);
    return true;
}

QString BrenkService::host() const { return _hostText; }

QString BrenkService::defaultHost() {
    // BrenkMonitor.h names the same host and port keys for the live monitor, so renaming them here
    // would separate the two.
    return QSettings().value(QStringLiteral("BrenkHost"), QStringLiteral("0.0.0.0")).toString();
}

void BrenkService::setDefaultHost(const QString& host) {
    QSettings().setValue(QStringLiteral("BrenkHost"), host);
}

int BrenkService::defaultPort() { return QSettings().value(QStringLiteral("BrenkPort"), 80).toInt(); }

void BrenkService::setDefaultPort(int port) { QSettings().setValue(QStringLiteral("BrenkPort"), port); }

void BrenkService::setMode(Mode mode) {
    _mode = mode;
    emit modeChanged();
}

BrenkService::Mode BrenkService::mode() const { return _mode; }

void BrenkService::setMonitorMinPaus(double seconds) {
    // A running monitor timer keeps its interval; the new pause applies once it has stopped and a
    // frame restarts it.
    _monitorMinPause = seconds;
    emit configChanged(true);
}

double BrenkService::monitorMinPause() const { return _monitorMinPause; }

void BrenkService::setFileNamePattern(const QString& pattern) {
    const SeriesFileName name = seriesFileName(pattern);
    // Pattern and file name change together or, on an error, not at all.
    if (!name.ok()) {
        emit error(name.error);
        return;
    }
    _fileNamePattern = pattern;
    _fileName = name.fileName;
    emit fileNameChanged();
}

QString BrenkService::fileNamePattern() const { return _fileNamePattern; }

QString BrenkService::fileName() const { return _fileName; }

// --- permission ------------------------------------------------------------

bool BrenkService::permission() const {
    GlobalSettings settings;
    // Whoever can write the global settings is always permitted; the stored entry only restricts
    // the others.
    return settings.isWritable() || settings.value(QLatin1String(permissionKey), true).toBool();
}

bool BrenkService::userPermission() const {
    GlobalSettings settings;
    return settings.value(QLatin1String(permissionKey), true).toBool();
}

void BrenkService::setUserPermission(bool permission) {
    bool stored;
    {
        GlobalSettings settings;
        if (settings.isWritable()) {
            settings.setValue(QLatin1String(permissionKey), permission);
            settings.sync();
        }
        // Reads back what is in force instead of echoing the argument: if the settings are not
        // writable and the entry is missing, passing false still emits true.
        stored = settings.value(QLatin1String(permissionKey), true).toBool();
    }
    emit permissionSignal(stored);
}

}  // namespace ostrel
