#include <yimage/YHttpClient.h>

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <utility>

#include <halvren/YException.h>
#include <halvren/YNumberText.h>
#include "YReplacingFile_p.h"

namespace halvren::imglib {

namespace {

constexpr const char* kUserAgent = "libcurl-agent/1.0";
// A connection that is not made within this time fails (or within the
// client's time-out when that is shorter).
constexpr long kConnectTimeoutMs = 10000;
// Receive buffer of libcurl: large frames arrive in fewer, larger pieces.
constexpr long kReceiveBufferBytes = 512 * 1024;
// A reply body lives in a byte buffer of at most 2^32 - 1 bytes. The
// announced length is reserved up front only below this bound, so a wrong
// header cannot make the client allocate more than it receives.
constexpr std::uint64_t kMaxBodyBytes = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxPreReserveBytes = std::uint64_t(1) << 30;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// White space trimmed from both ends.
std::string prune(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string lowerC(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string buildUrl(const std::string& host, int port, const std::string& path) {
    std::string url;
    if (host.compare(0, 7, "http://") != 0) url += "http://";
    url += host;
    url += ':';
    text::appendInteger(url, port);
    if (!path.empty() && path.front() != '/') url += '/';
    url += path;
    return url;
}

// Owner of one libcurl easy handle.
class Curl {
public:
    Curl() : _h(curl_easy_init()) {}
    ~Curl() { reset(); }
    Curl(const Curl&) = delete;
    Curl& operator=(const Curl&) = delete;
    Curl(Curl&& o) noexcept : _h(std::exchange(o._h, nullptr)) {}
    Curl& operator=(Curl&& o) noexcept {
        if (this != &o) {
            reset();
            _h = std::exchange(o._h, nullptr);
        }
        return *this;
    }
    void reset() noexcept {
        if (_h) curl_easy_cleanup(_h);
        _h = nullptr;
    }
    CURL* id() const noexcept { return _h; }
    explicit operator bool() const noexcept { return _h != nullptr; }

private:
    CURL* _h;
};

// The request header list, built from the caller's map; freed with the object.
class HeaderList {
public:
    explicit HeaderList(const YHttpClient::Headers& headers) {
        bool expect = false;
        for (const auto& [key, value] : headers) {
            const std::string name = lowerC(prune(key));
            if (name == "expect") expect = true;
            _append(name + ":" + value);
        }
        // Without this libcurl would wait for "100 Continue" before a body.
        if (!expect) _append("Expect:");
    }
    ~HeaderList() { curl_slist_free_all(_list); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    curl_slist* id() const noexcept { return _list; }

private:
    void _append(const std::string& line) {
        curl_slist* next = curl_slist_append(_list, line.c_str());
        if (!next) throw std::bad_alloc();
        _list = next;
    }
    curl_slist* _list = nullptr;
};

struct ReadCursor {
    const char* next;
    std::uint64_t left;
};

size_t readCallback(char* buffer, size_t size, size_t nitems, void* userdata) {
    auto* cursor = static_cast<ReadCursor*>(userdata);
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(size) * nitems, cursor->left);
    if (n) std::memcpy(buffer, cursor->next, size_t(n));
    cursor->next += n;
    cursor->left -= n;
    return size_t(n);
}

struct BodySink {
    image::YImageData* body;
    CURL* handle;
    std::uint64_t limit;  // the longest body taken
    std::string error;    // set when the sink refused data
};

std::string bodyLimitText(std::uint64_t limit) {
    return "reply body exceeds " + std::to_string(limit) + " bytes";
}

// Seconds as the shortest decimal text, whatever the process locale.
std::string secondsText(double seconds) { return text::formatNumber(seconds); }

size_t writeToDataCallback(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* sink = static_cast<BodySink*>(userdata);
    const std::uint64_t n = std::uint64_t(size) * nmemb;
    if (n == 0) return 0;
    try {
        image::YImageData& body = *sink->body;
        const std::uint64_t old = body.size();
        const std::uint64_t fresh = old + n;
        if (fresh > sink->limit) {
            sink->error = bodyLimitText(sink->limit);
            return 0;
        }
        if (old == 0 && body.capacity() == 0) {
            // First piece: a body announced past the limit fails at once; one
            // of a sane length is reserved at once.
            curl_off_t announced = -1;
            if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
                announced > 0) {
                if (std::uint64_t(announced) > sink->limit) {
                    sink->error = bodyLimitText(sink->limit);
                    return 0;
                }
                if (std::uint64_t(announced) <= kMaxPreReserveBytes && std::uint64_t(announced) >= fresh)
                    body.reserve(std::uint32_t(announced));
            }
        }
        if (fresh > body.capacity()) {
            const double grown = std::ceil(double(fresh) * 1.4);
            const std::uint64_t want = grown >= double(sink->limit) ? sink->limit : std::uint64_t(grown);
            body.reserve(std::uint32_t(want));
        }
        body.resize(std::uint32_t(fresh));
        std::memcpy(body.data() + old, ptr, size_t(n));
        return size_t(n);
    } catch (const std::exception& e) {
        sink->error = std::string("cannot store the reply body: ") + e.what();
        return 0;
    }
}

size_t headerCallback(char* buffer, size_t size, size_t nitems, void* userdata) {
    const size_t n = size * nitems;
    if (n == 0) return 0;
    try {
        auto* headers = static_cast<YHttpClient::Headers*>(userdata);
        const char* line = buffer;
        const char* colon = static_cast<const char*>(std::memchr(line, ':', n));
        if (!colon) return n;  // status line or the closing empty line
        const std::string name = lowerC(prune(std::string(line, colon)));
        const std::string value = prune(std::string(colon + 1, line + n));
        (*headers)[name] = value;
        return n;
    } catch (...) {
        return 0;
    }
}

int progressCallback(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abortFlag = static_cast<const std::atomic<bool>*>(clientp);
    return abortFlag->load() ? 1 : 0;
}

// The body of a download, written to the descriptor of the temporary file;
// a failed write stops the transfer and keeps its errno.
struct FileSink {
    int fd;
    int error = 0;
};

size_t writeToFileCallback(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* sink = static_cast<FileSink*>(userdata);
    const size_t n = size * nmemb;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(sink->fd, ptr + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            sink->error = w < 0 ? errno : EIO;
            return 0;
        }
        done += size_t(w);
    }
    return n;
}

// Library-wide libcurl state, alive while at least one client exists.
std::mutex _curlInitMutex;
int _curlInitNumber = 0;

}  // namespace

class YHttpClient::YHttpClientPrivate {
public:
    YHttpClientPrivate(const std::string& host, int port) : host(host), port(port) {
        {
            std::lock_guard<std::mutex> lock(_curlInitMutex);
            if (_curlInitNumber == 0) curl_global_init(CURL_GLOBAL_ALL);
            ++_curlInitNumber;
        }
        handle = _freshHandle();
        if (!handle) {
            _releaseShare();
            throw YRuntimeException("Failed to initialize curl handle");
        }
    }

    ~YHttpClientPrivate() {
        handle.reset();
        _releaseShare();
    }

    QueryReturn query(const std::string& path, Method method, const std::atomic<bool>& abortFlag,
                      const Headers& headers, const image::YImageData& body, std::uint64_t maxReplyBytes) {
        if (method != GET && method != PUT && method != POST && method != DELETE)
            throw YRuntimeException("Http method not implemented");
        if (!handle) {
            handle = _freshHandle();
            if (!handle) throw YRuntimeException("Http request failed: Failed to initialize curl handle");
        }
        CURL* h = handle.id();
        const std::string url = buildUrl(host, port, path);
        HeaderList list(headers);
        QueryReturn reply;
        BodySink sink{&reply.body, h, std::min(maxReplyBytes, kMaxBodyBytes), {}};
        ReadCursor cursor{body.cdata(), body.size()};

        _setCommon(h, url, abortFlag, list, reply.headers);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeToDataCallback);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &readCallback);
        curl_easy_setopt(h, CURLOPT_READDATA, &cursor);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(body.size()));
        _setMethod(h, method, body.size());

        const auto started = std::chrono::steady_clock::now();
        const CURLcode code = curl_easy_perform(h);
        if (code != CURLE_OK) {
            // A fresh handle for the next request: nothing of a broken
            // connection or a half-done transfer is carried over.
            handle.reset();
            handle = _freshHandle();
            const std::string text = !sink.error.empty() ? sink.error : _failureText(code, started);
            throw YRuntimeException("Http request failed: " + text);
        }
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
        return reply;
    }

    QueryReturn download(const std::string& path, const std::string& fileName,
                         const std::atomic<bool>& abortFlag, const Headers& headers) {
        if (fileName.find('\0') != std::string::npos)
            throw YBadParameterException("Invalid file name for a download: it holds a NUL byte");
        if (!handle) {
            handle = _freshHandle();
            if (!handle) throw YRuntimeException("Http request failed: Failed to initialize curl handle");
        }
        CURL* h = handle.id();
        const std::string url = buildUrl(host, port, path);
        HeaderList list(headers);
        QueryReturn reply;

        // The body goes to a fresh temporary file beside the target, created
        // exclusively (a link planted there is never followed); it replaces
        // the target only after a complete transfer with a success status and
        // is removed on every other outcome.
        detail::YReplacingFile file(fileName);
        if (file.error())
            throw YRuntimeException("Cannot create " + file.name() + ": " + std::strerror(file.error()));
        FileSink sink{file.fd()};
        _setCommon(h, url, abortFlag, list, reply.headers);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeToFileCallback);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        _setMethod(h, GET, 0);

        const auto started = std::chrono::steady_clock::now();
        const CURLcode code = curl_easy_perform(h);
        if (code != CURLE_OK) {
            handle.reset();
            handle = _freshHandle();
            if (sink.error != 0) _failWriting(file, sink.error);
            throw YRuntimeException("Http request failed: " + _failureText(code, started));
        }
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
        if (reply.status < 200 || reply.status > 299)
            return reply;  // an error reply never replaces the target
        if (const int err = file.finish()) _failWriting(file, err);
        if (const int err = file.replace())
            throw YRuntimeException("Renaming " + file.name() + " to " + fileName +
                                    " failed: " + std::strerror(err));
        return reply;
    }

    std::string host;
    int port;
    Curl handle;
    double timeout = YHttpClient::defaultTimeout;
    double deadline = YHttpClient::defaultDeadline;

private:
    [[noreturn]] static void _failWriting(detail::YReplacingFile& file, int err) {
        const std::string name = file.name();
        file.discard();
        throw YRuntimeException("Writing data to " + name + " failed with errno " + std::to_string(err));
    }

    double _totalSeconds() const { return std::max(deadline, timeout); }

    // libcurl's text, or for a request ended by its deadline, that rule.
    std::string _failureText(CURLcode code, std::chrono::steady_clock::time_point started) const {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (code == CURLE_OPERATION_TIMEDOUT && elapsed >= _totalSeconds() * 0.999)
            return "no complete reply within the deadline of " + secondsText(_totalSeconds()) + " s";
        return curl_easy_strerror(code);
    }

    static Curl _freshHandle() {
        Curl c;
        if (c) {
            curl_easy_setopt(c.id(), CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(c.id(), CURLOPT_TCP_NODELAY, 1L);
        }
        return c;
    }

    static void _releaseShare() {
        std::lock_guard<std::mutex> lock(_curlInitMutex);
        if (--_curlInitNumber == 0) curl_global_cleanup();
    }

    void _setCommon(CURL* h, const std::string& url, const std::atomic<bool>& abortFlag,
                    const HeaderList& list, Headers& replyHeaders) {
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progressCallback);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&abortFlag));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.id());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &headerCallback);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &replyHeaders);
        curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        // Time bounds: a dead detector ends the request instead of hanging it.
        const long timeoutMs = long(std::ceil(timeout * 1000.0));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(kConnectTimeoutMs, timeoutMs));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(std::ceil(timeout))));
        // However the bytes trickle in, the whole request ends by its
        // deadline, which is never shorter than the stall bound: a request
        // that may wait that long without a byte may take that long in all.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(std::ceil(_totalSeconds() * 1000.0)));
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 10L);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 5L);
    }

    static void _setMethod(CURL* h, Method method, std::uint64_t bodySize) {
        // Clearing the post fields makes libcurl send a POST; a plain GET is
        // set after it, the ground every method starts from, so that a
        // request without a body (GET, DELETE) carries no body headers.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(-1));
        curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        switch (method) {
            case GET:
                break;
            case PUT:
                curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
                break;
            case POST:
                curl_easy_setopt(h, CURLOPT_POST, 1L);
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodySize));
                break;
            case DELETE:
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
                break;
        }
    }
};

YHttpClient::YHttpClient(const std::string& host, int port) : _d(new YHttpClientPrivate(host, port)) {}

YHttpClient::~YHttpClient() { delete _d; }

std::string YHttpClient::host() const { return _d->host; }
int YHttpClient::port() const { return _d->port; }

void YHttpClient::setTimeout(double seconds) {
    if (!(seconds > 0.0) || !std::isfinite(seconds) || seconds > 1e7)
        throw YBadParameterException("Invalid http time-out " + text::formatNumber(seconds, 'f', 6) +
                                     " s: it must be positive and at most 1e7 s");
    _d->timeout = seconds;
}

double YHttpClient::timeout() const { return _d->timeout; }

void YHttpClient::setDeadline(double seconds) {
    if (!(seconds > 0.0) || !std::isfinite(seconds) || seconds > 1e7)
        throw YBadParameterException("Invalid http deadline " + secondsText(seconds) +
                                     " s: it must be positive and at most 1e7 s");
    _d->deadline = seconds;
}

double YHttpClient::deadline() const { return _d->deadline; }

YHttpClient::QueryReturn YHttpClient::query(const std::string& path, Method method, const Headers& headers,
                                            const image::YImageData& body) const {
    static const std::atomic<bool> never{false};
    return _d->query(path, method, never, headers, body, kMaxBodyBytes);
}

YHttpClient::QueryReturn YHttpClient::query(const std::string& path, Method method,
                                            const std::atomic<bool>& abortFlag, const Headers& headers,
                                            const image::YImageData& body) const {
    return _d->query(path, method, abortFlag, headers, body, kMaxBodyBytes);
}

YHttpClient::QueryReturn YHttpClient::query(const std::string& path, Method method,
                                            const std::atomic<bool>& abortFlag, const Headers& headers,
                                            const image::YImageData& body,
                                            std::uint64_t maxReplyBytes) const {
    return _d->query(path, method, abortFlag, headers, body, maxReplyBytes);
}

YHttpClient::QueryReturn YHttpClient::download(const std::string& path, const std::string& fileName,
                                               const std::atomic<bool>& abortFlag,
                                               const Headers& headers) const {
    return _d->download(path, fileName, abortFlag, headers);
}

}  // namespace halvren::imglib
