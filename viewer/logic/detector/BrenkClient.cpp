/*
 * Gives each view its own object in front of one shared service. Calls go down to the service
 * unchanged and its signals come back up, so nothing is cached here and a change made through one
 * client is reported to the others too. Live series images are the exception: they pass a filter
 * that compares the client named in the signal with this one.
 */
#include "detector/BrenkClient.h"

namespace ostrel {

using halvren::imglib::YImage;

// The service must not be null, because the forwarding methods dereference it unchecked.
BrenkClient::BrenkClient(std::shared_ptr<BrenkService> service, QObject* parent)
    : QObject(parent), _service(std::move(service)) {
    // Custom argument types must be registered with Qt before a queued connection can carry them.
    registerBrenkMetaTypes();
    BrenkService* s = _service.get();
    connect(s, &BrenkService::permissionSignal, this, &BrenkClient::permissionSignal);
    connect(s, &BrenkService::newFrame, this, &BrenkClient::newFrame);
    connect(s, &BrenkService::finished, this, &BrenkClient::finished);
    connect(s, &BrenkService::stateChanged, this, &BrenkClient::stateChanged);
    connect(s, &BrenkService::configChanged, this, &BrenkClient::configChanged);
    connect(s, &BrenkService::fileNameChanged, this, &BrenkClient::fileNameChanged);
    connect(s, &BrenkService::modeChanged, this, &BrenkClient::modeChanged);
    connect(s, &BrenkService::error, this, &BrenkClient::error);
    connect(s, &BrenkService::finishedInitialize, this, &BrenkClient::finishedInitialize);
    connect(s, &BrenkService::finishedSeries, this, &BrenkClient::finishedSeries);
    connect(s, &BrenkService::finishedAbort, this, &BrenkClient::finishedAbort);
    // Goes through a slot instead of straight to a signal because the first argument has to be
    // checked and dropped.
    connect(s, &BrenkService::monitorSignal, this, &BrenkClient::_monitorSlot);
}

BrenkClient::~BrenkClient() = default;

// With clients A and B on one service and a series started by A, both slots run with c == A, but
// only A emits. The pointer is only compared, never dereferenced.
void BrenkClient::_monitorSlot(BrenkClient* c, YImage img) {
    if (c == this) emit monitorSignal(img);
}

void BrenkClient::setUserPermission(bool permission) { _service->setUserPermission(permission); }
bool BrenkClient::userPermission() const { return _service->userPermission(); }
bool BrenkClient::permission() const { return _service->permission(); }

bool BrenkClient::setHost(const QString& text) { return _service->setHost(text); }
QString BrenkClient::host() const { return _service->host(); }

void BrenkClient::setMonitorMinPause(double seconds) { _service->setMonitorMinPaus(seconds); }
double BrenkClient::monitorMinPause() const { return _service->monitorMinPause(); }

boost::optional<BrenkState::State> BrenkClient::state(bool query) { return _service->state(query); }
boost::optional<std::string> BrenkClient::detectorDescription(bool query) {
    return _service->detectorDescription(query);
}
boost::optional<std::string> BrenkClient::detectorNumber(bool query) {
    return _service->detectorNumber(query);
}

// Each table row becomes a setter and, if its request column is set, a getter whose return type is
// taken from the BrenkState field of the same name.
#define OSTREL_BRENK_CLIENT_ACCESSORS(Name, read, Type, request, ...)                       \
    void BrenkClient::set##Name(BrenkSetterArg<Type> value) { _service->set##Name(value); } \
    OSTREL_BRENK_IF(                                                                        \
        request, decltype(BrenkState::read) BrenkClient::read(bool query) { return _service->read(query); })
OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_CLIENT_ACCESSORS)
#undef OSTREL_BRENK_CLIENT_ACCESSORS

void BrenkClient::setFileNamePattern(const QString& pattern) { _service->setFileNamePattern(pattern); }
QString BrenkClient::fileNamePattern() const { return _service->fileNamePattern(); }
QString BrenkClient::fileName() const { return _service->fileName(); }

void BrenkClient::setMode(BrenkService::Mode mode) { _service->setMode(mode); }
BrenkService::Mode BrenkClient::mode() const { return _service->mode(); }

void BrenkClient::setConnected(bool on) { _service->setConnected(on); }
bool BrenkClient::connected() const { return _service->connected(); }

// Passing this supplies the identity that _monitorSlot later compares; the abort names no client.
void BrenkClient::startDetector() { _service->startDetector(this); }
void BrenkClient::abortDetector() { _service->abortDetector(); }

// The raw pointer carries no ownership, so it must not outlive the last shared owner.
BrenkService* BrenkClient::_getService() { return _service.get(); }
const BrenkService* BrenkClient::_getService() const { return _service.get(); }

}  // namespace ostrel
