/*
 * Fetches live images from a detector's monitor interface and numbers them on this side. As the
 * paths contain the interface version, each configuration call or image fetch first asks for it
 * and then sends the real request. Images pass through _image, which lengthens the client's
 * time-out for the wait and then puts in the local series and frame number. A new series begins at
 * construction and after a successful clear().
 */
#include <yimage/YBrenkMonitor.h>

#include <algorithm>

#include <yimage/YBrenkTools.h>
#include <yimage/YHttpClient.h>

namespace halvren::imglib {

namespace {

// Shared by all monitors of the process, so their series numbers differ: two monitors get 1 and 2,
// and a clear() on the first then gives it 3.
std::atomic<int> lastSeriesId{0};

// Raises the client's time bound by a request's own wait, for one request.
class WaitAllowance {
public:
    WaitAllowance(YHttpClient& client, int waitMs) : _client(client), _saved(client.timeout()) {
        // With a time-out of 10 s and a wait of 2500 ms the client gets 12.5 s, so a server that
        // holds the reply for the whole wait does not run into the time-out. A wait of zero or
        // less changes nothing.
        if (waitMs > 0) _client.setTimeout(std::min(_saved + waitMs / 1000.0, 1e7));
    }
    ~WaitAllowance() {
        // An exception leaving a destructor would end the program, so a failure to restore is
        // swallowed.
        try {
            _client.setTimeout(_saved);
        } catch (...) {
        }
    }
    WaitAllowance(const WaitAllowance&) = delete;
    WaitAllowance& operator=(const WaitAllowance&) = delete;

private:
    YHttpClient& _client;
    double _saved;
};

}  // namespace

YBrenkMonitor::YBrenkMonitor(std::string host, int port)
    : _client(new YHttpClient(host, port)), _seriesId(0), _nextFrameId(0) {
    _newSeries();
}
YBrenkMonitor::~YBrenkMonitor() { delete _client; }

std::string YBrenkMonitor::host() const { return _client->host(); }
int YBrenkMonitor::port() const { return _client->port(); }
void YBrenkMonitor::setTimeout(double seconds) { _client->setTimeout(seconds); }
double YBrenkMonitor::timeout() const { return _client->timeout(); }
void YBrenkMonitor::setDeadline(double seconds) { _client->setDeadline(seconds); }
double YBrenkMonitor::deadline() const { return _client->deadline(); }

void YBrenkMonitor::_newSeries() {
    _seriesId = ++lastSeriesId;
    _nextFrameId = 0;
}

std::string YBrenkMonitor::version(const std::atomic<bool>& f) const {
    return brenktools::httpGetValue("/monitor/api/version/", *_client, f);
}

std::string YBrenkMonitor::_base(const std::atomic<bool>& f) const { return "/monitor/api/" + version(f); }

void YBrenkMonitor::setEnabled(bool enabled, const std::atomic<bool>& f) {
    const std::string path = _base(f) + "/config/mode";
    brenktools::httpPutValue(path, *_client, std::string(enabled ? "enabled" : "disabled"), f);
}

bool YBrenkMonitor::enabled(const std::atomic<bool>& f) const {
    const std::string path = _base(f) + "/config/mode";
    return brenktools::httpGetValue(path, *_client, f) == "enabled";
}

void YBrenkMonitor::setBufferSize(int size, const std::atomic<bool>& f) {
    const std::string path = _base(f) + "/config/buffer_size";
    brenktools::httpPutValue(path, *_client, size, f);
}

int YBrenkMonitor::bufferSize(const std::atomic<bool>& f) const {
    const std::string path = _base(f) + "/config/buffer_size";
    int size = 0;
    brenktools::httpGetKey(path, *_client, f, "value", size);
    return size;
}

void YBrenkMonitor::clear(const std::atomic<bool>& f) {
    const std::string path = _base(f) + "/command/clear";
    const brenktools::RequestStart start = brenktools::requestStart();
    const YHttpClient::QueryReturn reply = _client->query(path, YHttpClient::PUT, f, YHttpClient::Headers(),
                                                          image::YImageData(), brenktools::maxJsonReplyBytes);
    brenktools::throwBadStatusException(reply, start);
    // Reached only when the status check has passed; after a failed clear the old series and its
    // count go on.
    _newSeries();
}

std::tuple<YBrenkMonitor::Image, int, int> YBrenkMonitor::_image(const std::string& kind, int timeout,
                                                                 const std::atomic<bool>& f) {
    // Asked before the allowance is in place, so the version request keeps the normal time-out.
    const std::string v = version(f);
    // The lambda limits the life of allowance to the image request; the old time-out is back on
    // return and also when the request throws.
    std::tuple<Image, int, int> result = [&] {
        WaitAllowance allowance(*_client, timeout);
        return brenktools::httpGetImage(*_client, v, kind, timeout, f);
    }();
    std::get<1>(result) = _seriesId;
    // Counts only images that arrived, as a throw above skips this line. monitor and next share
    // the counter: one call of each in a new series gives 0 and 1.
    std::get<2>(result) = _nextFrameId++;
    return result;
}

std::tuple<YBrenkMonitor::Image, int, int> YBrenkMonitor::monitorAll(int timeout,
                                                                     const std::atomic<bool>& f) {
    return _image("monitor", timeout, f);
}
YBrenkMonitor::Image YBrenkMonitor::monitor(int timeout, const std::atomic<bool>& f) {
    return std::get<0>(monitorAll(timeout, f));
}
std::tuple<YBrenkMonitor::Image, int, int> YBrenkMonitor::nextAll(int timeout, const std::atomic<bool>& f) {
    return _image("next", timeout, f);
}
YBrenkMonitor::Image YBrenkMonitor::next(int timeout, const std::atomic<bool>& f) {
    return std::get<0>(nextAll(timeout, f));
}

}  // namespace halvren::imglib
