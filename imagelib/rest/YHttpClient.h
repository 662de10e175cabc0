#pragma once
// The one HTTP transport of the detector clients: one libcurl easy handle per
// client, requests to http://host:port/path, replies of any status returned as
// they are. Every transfer can be stopped through the caller's abort flag and
// is bounded in time (see setTimeout and setDeadline).

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include <halvren/YBasicImageData.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YHttpClient {
public:
    // Of a fixed type: a value outside these four is refused, not undefined.
    enum Method : int { GET = 0, PUT = 1, POST = 2, DELETE = 3 };

    using Headers = std::map<std::string, std::string>;

    // One reply: status (0 when the library reports none), the response
    // headers (names trimmed and lower-cased, values trimmed) and the body.
    struct YIMAGE_EXPORT QueryReturn {
        long status = 0;
        Headers headers;
        image::YImageData body;
    };

    // A transfer that moves no byte for this long fails; so does a connection
    // that is not made within min(10 s, timeout).
    static constexpr double defaultTimeout = 30.0;
    // A request that has not ended this long after it started fails, however
    // its bytes trickle in: one hour, room for a download of many GB.
    static constexpr double defaultDeadline = 3600.0;

    // Throws YRuntimeException "Failed to initialize curl handle" when libcurl
    // gives no handle.
    YHttpClient(const std::string& host, int port);
    ~YHttpClient();
    YHttpClient(const YHttpClient&) = delete;
    YHttpClient& operator=(const YHttpClient&) = delete;

    std::string host() const;
    int port() const;

    // The longest time, in seconds, that a transfer may go without moving a
    // byte before it fails ("Http request failed: " + libcurl's time-out text).
    // Values that are not positive and finite are refused with
    // YBadParameterException.
    void setTimeout(double seconds);
    double timeout() const;

    // The longest time, in seconds, that one request may take from start to
    // end, beside the rule above ("Http request failed: no complete reply
    // within the deadline of <seconds> s"); a request is always given at
    // least its time-out, so raising the time-out for a long wait is enough. Values that are not positive and
    // finite, or above 1e7, are refused with YBadParameterException.
    void setDeadline(double seconds);
    double deadline() const;

    // Sends one request and returns the reply, whatever its status. Transport
    // failures and aborts throw YRuntimeException "Http request failed: " +
    // libcurl's text; the client stays usable.
    QueryReturn query(const std::string& path, Method method, const Headers& headers,
                      const image::YImageData& body) const;
    QueryReturn query(const std::string& path, Method method, const std::atomic<bool>& abortFlag,
                      const Headers& headers, const image::YImageData& body) const;
    // The same with a reply body of at most maxReplyBytes (else at most
    // 2^32 - 1): a longer one, announced or received, ends the transfer with
    // YRuntimeException "Http request failed: reply body exceeds <n> bytes".
    QueryReturn query(const std::string& path, Method method, const std::atomic<bool>& abortFlag,
                      const Headers& headers, const image::YImageData& body,
                      std::uint64_t maxReplyBytes) const;

    // GETs path into fileName: the body streams into a temporary file created
    // exclusively beside fileName ("<fileName>.XXXXXX.tmp", never through a
    // link), which replaces fileName only after a complete transfer with a
    // status of 200 to 299. On any other outcome (an error reply, a failed or
    // aborted transfer, a failed write) the temporary file is removed and
    // fileName stays as it was. The reply carries status and headers and an
    // empty body. A failed write throws YRuntimeException "Writing data to
    // <temporary file> failed with errno <n>"; a fileName with a NUL byte is
    // refused with YBadParameterException before anything is sent.
    QueryReturn download(const std::string& path, const std::string& fileName,
                         const std::atomic<bool>& abortFlag, const Headers& headers) const;

    class YHttpClientPrivate;

private:
    YHttpClientPrivate* _d;
};

}  // namespace halvren::imglib
