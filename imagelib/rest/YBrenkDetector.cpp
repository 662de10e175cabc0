/*
 * Maps method calls to HTTP requests on a detector's control interface and passes the caller's
 * abort flag along with each request. Commands and setters go out as PUT requests through _command
 * and _setParam; getters read JSON replies through brenktools, with small helpers for ranges,
 * choices and flags. Many methods differ only in the key that ends up in the URL, so a misspelt
 * key is not noticed until the request is made. The object owns its HTTP client, which also holds
 * the time limits.
 */
#include <yimage/YBrenkDetector.h>

#include <yimage/YBrenkTools.h>
#include <yimage/YHttpClient.h>

namespace halvren::imglib {

namespace {

// Must stay above kStatePath: strings at namespace scope in one source file are initialised in
// order of definition, and kStatePath is built from this one.
const std::string kPrefix = "/detector/api/1.0.0";

// For example, "count_time" gives /detector/api/1.0.0/config/count_time. The key is inserted
// without encoding, so it must already be a valid path segment.
std::string configPath(const std::string& key) { return kPrefix + "/config/" + key; }
const std::string kStatePath = kPrefix + "/status/state";

// Takes the three fields from a single request, so the value and its limits come from the same
// reply. Key names and targets go in pairs, and the tuple order is value, min, max.
std::tuple<double, double, double> getRange(const YHttpClient& client, const std::string& key,
                                            const std::atomic<bool>& abortFlag) {
    std::tuple<double, double, double> r{};
    brenktools::httpGetKey(configPath(key), client, abortFlag, "value", std::get<0>(r), "min", std::get<1>(r),
                           "max", std::get<2>(r));
    return r;
}

// The allowed values land in a set, so their order in the reply and any duplicates are lost.
std::tuple<std::string, std::set<std::string>> getChoice(const YHttpClient& client, const std::string& key,
                                                         const std::atomic<bool>& abortFlag) {
    std::tuple<std::string, std::set<std::string>> r;
    brenktools::httpGetKey(configPath(key), client, abortFlag, "value", std::get<0>(r), "allowed_values",
                           std::get<1>(r));
    return r;
}

bool getFlag(const YHttpClient& client, const std::string& key, const std::atomic<bool>& abortFlag) {
    bool value = false;
    brenktools::httpGetKey(configPath(key), client, abortFlag, "value", value);
    return value;
}

}  // namespace

// The header only forward-declares YHttpClient, so creating and deleting it must happen here,
// where the type is complete. This object is the sole owner of the pointer.
YBrenkDetector::YBrenkDetector(std::string host, int port) : _client(new YHttpClient(host, port)) {}
YBrenkDetector::~YBrenkDetector() { delete _client; }

std::string YBrenkDetector::host() const { return _client->host(); }
int YBrenkDetector::port() const { return _client->port(); }
// The limit is stored in the client, so it holds for the later requests of this object and not
// just for one call.
void YBrenkDetector::setTimeout(double seconds) { _client->setTimeout(seconds); }
double YBrenkDetector::timeout() const { return _client->timeout(); }
void YBrenkDetector::setDeadline(double seconds) { _client->setDeadline(seconds); }
double YBrenkDetector::deadline() const { return _client->deadline(); }

// Shared path of the five commands. The start is taken before the query, because the status check
// afterwards needs it together with the reply. A normal return means that the reply passed this
// check.
void YBrenkDetector::_command(const std::string& name, const std::atomic<bool>& abortFlag) {
    const std::string path = kPrefix + "/command/" + name;
    const brenktools::RequestStart start = brenktools::requestStart();
    const YHttpClient::QueryReturn reply =
        _client->query(path, YHttpClient::PUT, abortFlag, YHttpClient::Headers(), image::YImageData(),
                       brenktools::maxJsonReplyBytes);
    brenktools::throwBadStatusException(reply, start);
}

// The template body is visible only in this source file, so its instantiations must be here too.
// The setters below use it with double, int, bool and std::string.
template <class T>
void YBrenkDetector::_setParam(const std::string& key, const T& value, const std::atomic<bool>& abortFlag) {
    brenktools::httpPutValue(configPath(key), *_client, value, abortFlag);
}

void YBrenkDetector::initialize(const std::atomic<bool>& f) { _command("initialize", f); }
void YBrenkDetector::arm(const std::atomic<bool>& f) { _command("arm", f); }
// Blocks the calling thread, so a disarm() or abort() written after it in the same thread is sent
// only once this request has ended.
void YBrenkDetector::trigger(const std::atomic<bool>& f) { _command("trigger", f); }
void YBrenkDetector::disarm(const std::atomic<bool>& f) { _command("disarm", f); }
// Sends a command to the detector, unlike the flag f, which is only handed to the client for this
// one request.
void YBrenkDetector::abort(const std::atomic<bool>& f) { _command("abort", f); }

// The value is sent as given. countTime() returns the limits, for a caller who wants to compare
// first; frame time, the two energies and the image count have such a getter too.
void YBrenkDetector::setCountTime(double v, const std::atomic<bool>& f) { _setParam("count_time", v, f); }
void YBrenkDetector::setFrameTime(double v, const std::atomic<bool>& f) { _setParam("frame_time", v, f); }
void YBrenkDetector::setPhotonEnergy(double v, const std::atomic<bool>& f) {
    _setParam("photon_energy", v, f);
}
void YBrenkDetector::setThresholdEnergy(double v, const std::atomic<bool>& f) {
    _setParam("threshold_energy", v, f);
}
void YBrenkDetector::setNImages(int v, const std::atomic<bool>& f) { _setParam("nimages", v, f); }
void YBrenkDetector::setElement(const std::string& v, const std::atomic<bool>& f) {
    _setParam("element", v, f);
}
// triggerMode() returns the allowed texts, as element() does for setElement().
void YBrenkDetector::setTriggerMode(const std::string& v, const std::atomic<bool>& f) {
    _setParam("trigger_mode", v, f);
}
// This class has no getter for the calibration type, so a caller cannot read the setting back
// through it.
void YBrenkDetector::setCalibrationType(const std::string& v, const std::atomic<bool>& f) {
    _setParam("calibration_type", v, f);
}
void YBrenkDetector::setCountrateCorrectionBunchMode(const std::string& v, const std::atomic<bool>& f) {
    _setParam("countrate_correction_bunch_mode", v, f);
}
void YBrenkDetector::setAutoSummation(bool v, const std::atomic<bool>& f) {
    _setParam("auto_summation", v, f);
}
void YBrenkDetector::setFlatfieldCorrectionApplied(bool v, const std::atomic<bool>& f) {
    _setParam("flatfield_correction_applied", v, f);
}
void YBrenkDetector::setCountrateCorrectionApplied(bool v, const std::atomic<bool>& f) {
    _setParam("countrate_correction_applied", v, f);
}
void YBrenkDetector::setPixelMaskApplied(bool v, const std::atomic<bool>& f) {
    _setParam("pixel_mask_applied", v, f);
}
void YBrenkDetector::setVirtualPixelCorrectionApplied(bool v, const std::atomic<bool>& f) {
    _setParam("virtual_pixel_correction_applied", v, f);
}

// The path lies outside kPrefix, so it does not depend on the interface version used for the other
// requests.
std::string YBrenkDetector::version(const std::atomic<bool>& f) const {
    return brenktools::httpGetValue("/detector/api/version/", *_client, f);
}
std::string YBrenkDetector::status(const std::atomic<bool>& f) const {
    return brenktools::httpGetValue(kStatePath, *_client, f);
}
// Only the exact text "normal" counts as no error; any other text, an empty one included, gives
// true. The request is separate from that of status(), so the two may see different states.
bool YBrenkDetector::isError(const std::atomic<bool>& f) const {
    std::string state;
    brenktools::httpGetKey(kStatePath, *_client, f, "state", state);
    return state != "normal";
}
std::string YBrenkDetector::description(const std::atomic<bool>& f) const {
    return brenktools::httpGetValue(configPath("description"), *_client, f);
}
std::string YBrenkDetector::detectorNumber(const std::atomic<bool>& f) const {
    return brenktools::httpGetValue(configPath("detector_number"), *_client, f);
}
bool YBrenkDetector::flatfieldCorrectionApplied(const std::atomic<bool>& f) const {
    return getFlag(*_client, "flatfield_correction_applied", f);
}
bool YBrenkDetector::pixelMaskApplied(const std::atomic<bool>& f) const {
    return getFlag(*_client, "pixel_mask_applied", f);
}
std::tuple<double, double, double> YBrenkDetector::countTime(const std::atomic<bool>& f) const {
    return getRange(*_client, "count_time", f);
}
std::tuple<double, double, double> YBrenkDetector::frameTime(const std::atomic<bool>& f) const {
    return getRange(*_client, "frame_time", f);
}
std::tuple<double, double, double> YBrenkDetector::photonEnergy(const std::atomic<bool>& f) const {
    return getRange(*_client, "photon_energy", f);
}
std::tuple<double, double, double> YBrenkDetector::thresholdEnergy(const std::atomic<bool>& f) const {
    return getRange(*_client, "threshold_energy", f);
}
// Does the same as getRange, but with int targets, which the double tuple of getRange cannot
// offer.
std::tuple<int, int, int> YBrenkDetector::nImages(const std::atomic<bool>& f) const {
    std::tuple<int, int, int> r{};
    brenktools::httpGetKey(configPath("nimages"), *_client, f, "value", std::get<0>(r), "min", std::get<1>(r),
                           "max", std::get<2>(r));
    return r;
}
std::tuple<std::string, std::set<std::string>> YBrenkDetector::element(const std::atomic<bool>& f) {
    return getChoice(*_client, "element", f);
}
std::tuple<std::string, std::set<std::string>> YBrenkDetector::triggerMode(const std::atomic<bool>& f) const {
    return getChoice(*_client, "trigger_mode", f);
}

}  // namespace halvren::imglib
