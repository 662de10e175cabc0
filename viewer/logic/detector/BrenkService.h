#pragma once
// The one object of the viewer process that talks to a running detector. It
// performs no network request itself: three worker threads (configuration and
// series, state, abort), each running a BrenkAsync, get the requests as
// queued signals carrying a ticket. The service keeps the last known state as
// a cache the widgets read without blocking, polls the state while connected,
// throttles the live frames of a running series for the view that started it
// and keeps the detector's host and port in the user settings.
//
// Lives in the main thread; created without a Qt parent and shared through a
// std::shared_ptr by the registry and every view's BrenkClient.

#include <set>
#include <string>

#include <QObject>
#include <QString>
#include <boost/optional.hpp>

#include <yimage/YImage.h>

#include "detector/BrenkParameters.h"
#include "detector/BrenkState.h"
#include "metatypes/MetaTypes.h"

class QThread;
class QTimer;

namespace ostrel {

class BrenkAsync;
class BrenkClient;

class BrenkService : public QObject {
    Q_OBJECT

public:
    // The series mode: automatic sets trigger mode and count time itself,
    // manual uses the values the user set.
    enum Mode : int { Automatic = 0, Manual = 1 };

    // The ticket of every request: the detector and the mode current when it
    // was issued, and its id (the first is 1).
    struct AsyncTicket {
        QString host;
        int port = 80;
        Mode mode = Automatic;
        unsigned int id = 0;
    };

    // The time limits of the detector requests, and the state poll.
    struct Timing {
        double attemptTimeout = 10.0;      // seconds one attempt of a retried request may take
        int maxRetries = 4;                // failed attempts after which a retried request gives up
        int pollIntervalMs = 10000;        // state poll while connected
        double monitorMargin = 10.0;       // added to the frame time: the series monitor's wait, seconds
        double triggerMargin = 30.0;       // added to the series length: the trigger's time-out, seconds
        double monitorFailurePause = 1.0;  // the series monitor's pause after a failed request, seconds
    };

    explicit BrenkService(QObject* parent = nullptr);
    explicit BrenkService(const Timing& timing, QObject* parent = nullptr);
    ~BrenkService() override;
    BrenkService(const BrenkService&) = delete;
    BrenkService& operator=(const BrenkService&) = delete;

    const Timing& timing() const { return _timing; }

    // Cached getters: an empty optional when not connected; when connected and
    // the field is absent and query is true, the field is requested and the
    // answer comes later through stateChanged or configChanged.
    boost::optional<BrenkState::State> state(bool query);
    boost::optional<std::string> detectorDescription(bool query);
    boost::optional<std::string> detectorNumber(bool query);

    // Per row of the parameter table: the setter setName(value), sent when
    // connected (and permitted), dropped otherwise, the worker's reply
    // updating the cache; and for a requested parameter its cached getter,
    // read(bool query), as above.
    OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_ACCESSORS)

    void setConnected(bool on);
    // True exactly while the state poll runs (after a successful initialisation).
    bool connected() const;
    // Requests handed to the workers whose end has not come back yet.
    int openRequests() const { return static_cast<int>(_tickets.size()); }
    // Starts a series; its live frames go to client.
    void startDetector(BrenkClient* client);
    void abortDetector();

    // Host text as the user types it (a name, "name:port", a URL); false and
    // error() when it does not form a valid URL.
    bool setHost(const QString& text);
    QString host() const;
    QString hostName() const { return _hostName; }
    int port() const { return _port; }

    // "BrenkHost" ("0.0.0.0") and "BrenkPort" (80) of the user settings.
    static QString defaultHost();
    static void setDefaultHost(const QString& host);
    static int defaultPort();
    static void setDefaultPort(int port);

    void setMode(Mode mode);
    Mode mode() const;

    // Seconds between two live frames handed to a view.
    void setMonitorMinPaus(double seconds);
    double monitorMinPause() const;

    // Derives the first free master-file name from the pattern.
    void setFileNamePattern(const QString& pattern);
    QString fileNamePattern() const;
    QString fileName() const;

    // Access permission: "BrenkAccessibleInUserMode" of the system-wide scope.
    void setUserPermission(bool permission);
    bool userPermission() const;
    bool permission() const;

signals:
    void permissionSignal(bool);
    void stateChanged(bool success);
    void configChanged(bool success);
    void fileNameChanged();
    void modeChanged();
    void newFrame(halvren::imglib::YImage::ImageData, int, int);
    void monitorSignal(ostrel::BrenkClient*, halvren::imglib::YImage);
    void error(QString);
    void finished();
    void finishedInitialize(bool success, QString error);
    void finishedSeries(bool success, QString error);
    void finishedAbort(bool success, QString error);

    // Requests to the workers.
    void stateSignal(ostrel::BrenkService::AsyncTicket ticket);
    // Per row of the parameter table: setNameSignal(value, ticket) and, for a
    // requested parameter, requestSignalSignal(ticket).
#define OSTREL_BRENK_REQUEST_SIGNALS(Name, read, Type, request, requestSignal, arg, ...) \
    void set##Name##Signal(Type arg, ostrel::BrenkService::AsyncTicket ticket);          \
    OSTREL_BRENK_IF(request, void requestSignal##Signal(ostrel::BrenkService::AsyncTicket ticket);)
    OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_REQUEST_SIGNALS)
#undef OSTREL_BRENK_REQUEST_SIGNALS
    void initDetector(ostrel::BrenkService::AsyncTicket ticket);
    void startSeries(ostrel::BrenkService::AsyncTicket ticket, ostrel::BrenkState, QString fileName);
    void abortSeries(ostrel::BrenkService::AsyncTicket ticket);

private slots:
    void _pollDetector();
    void _stateSlot(bool success, ostrel::BrenkState reply);
    void _configSlot(bool success, ostrel::BrenkState reply);
    void _finishedSeriesSlot(bool success, QString error);
    void _finishedInitSlot(bool success, QString error);
    void _emitMonitor();
    void _newFrameSlot(halvren::imglib::YImage::ImageData img, int seriesId, int frameId);
    void _newSeriesSlot(halvren::imglib::YImage::OptionalData optData, int seriesId);
    void _finishedSlot(uint ticketId);

private:
    friend class BrenkAsync;

    AsyncTicket _genTicket();
    // False (after error()) when the user may not drive the detector.
    bool _permitted();

    BrenkClient* _client = nullptr;
    QString _hostText;
    QString _hostName;
    int _port = 80;
    Mode _mode = Automatic;
    double _monitorMinPause = 0.2;
    QTimer* _monitorTimer = nullptr;
    halvren::imglib::YImage::ImageData _pendingFrame;
    halvren::imglib::YImage::OptionalData _seriesHeader;
    QString _fileNamePattern;
    QString _fileName;
    bool _seriesRunning = false;
    bool _initializing = false;
    QThread* _configThread = nullptr;
    BrenkAsync* _configWorker = nullptr;
    QThread* _stateThread = nullptr;
    BrenkAsync* _stateWorker = nullptr;
    QThread* _abortThread = nullptr;
    BrenkAsync* _abortWorker = nullptr;
    QTimer* _pollTimer = nullptr;
    bool _startPending = false;
    BrenkState _state;
    unsigned int _ticketCounter = 0;
    std::set<unsigned int> _tickets;
    Timing _timing;
};

// Registers the types of the detector's queued signals: those of
// registerMetaTypes() and "BrenkClient*", "BrenkState", "BrenkService::Mode",
// "BrenkService::AsyncTicket". Safe from any thread, any number of times.
void registerBrenkMetaTypes();

}  // namespace ostrel

Q_DECLARE_METATYPE(ostrel::BrenkService::Mode)
Q_DECLARE_METATYPE(ostrel::BrenkService::AsyncTicket)
