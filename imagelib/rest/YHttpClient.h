#pragma once
// The one HTTP transport of the detector clients: one libcurl easy handle per
// client, requests to http://host:port/path, replies of any status returned as
// they are. Every transfer can be stopped through the caller's abort flag and
// is bounded in time (see setTimeout).

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "YBasicImageData.h"
#include "YImageExport.h"

namespace halvren::imglib {

class YIMAGE_EXPORT YHttpClient {
public:
    enum Method { GET = 0, PUT = 1, POST = 2, DELETE = 3 };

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

    // Sends one request and returns the reply, whatever its status. Transport
    // failures and aborts throw YRuntimeException "Http request failed: " +
    // libcurl's text; the client stays usable.
    QueryReturn query(const std::string& path, Method method, const Headers& headers,
                      const image::YImageData& body) const;
    QueryReturn query(const std::string& path, Method method, const std::atomic<bool>& abortFlag,
                      const Headers& headers, const image::YImageData& body) const;

    // GETs path into fileName: the body streams into fileName + ".tmp", which
    // replaces fileName only when the status is 200 to 299 (an error reply is
    // removed and never touches fileName). The reply carries status and
    // headers and an empty body. A failed transfer leaves the partial
    // fileName + ".tmp" on disk.
    QueryReturn download(const std::string& path, const std::string& fileName,
                         const std::atomic<bool>& abortFlag, const Headers& headers) const;

    class YHttpClientPrivate;

private:
    YHttpClientPrivate* _d;
};

}  // namespace halvren::imglib
