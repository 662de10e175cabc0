#pragma once
// Request functions of the detector clients: JSON GETs that read typed values
// out of a reply object, the one-member JSON PUT, the TIFF image GET of the
// monitor, and the status rule shared by every request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <halvren/YTime.h>
#include <yimage/YHttpClient.h>
#include <yimage/YHttpException.h>
#include <yimage/YImage.h>
#include <yimage/YImageExport.h>
#include <yimage/YTerminateException.h>

namespace Json {
class Value;
}

namespace halvren::imglib {

// Re-throws e as a copy of its most derived library type (YRuntimeException,
// YNoFileAccessException, YImageCorruptedException, YUnknownFormatException,
// YOutOfRangeException, YBadParameterException, YTimeoutException,
// YHttpException, else YException); anything else as a plain std::exception.
[[noreturn]] YIMAGE_EXPORT void forwardException(const std::exception& e);

namespace brenktools {

using imglib::forwardException;

// The longest reply body a JSON request takes (and any request whose reply
// body is not used): 4 MiB, far beyond any record of the detector.
constexpr std::uint64_t maxJsonReplyBytes = std::uint64_t(4) << 20;
// The longest monitor image: the largest detector layout, 4 x 8 modules of
// 4150 x 4371 pixels, at 64 bits a pixel is 145 MB with its TIFF header;
// 256 MiB leaves room above it.
constexpr std::uint64_t maxImageReplyBytes = std::uint64_t(256) << 20;

// The moment just before a request is sent; time-outs are measured from it.
using RequestStart = YTime;
inline RequestStart requestStart() { return YTime(); }

// 408: YTimeoutException "Operation timed out after <ms>ms" with the seconds
// since start; any other status outside 200..299: YHttpException(status, body).
YIMAGE_EXPORT void throwBadStatusException(const YHttpClient::QueryReturn& reply, const RequestStart& start);

// The PUT body {"value":<value>} and a line feed, byte for byte as the
// detector expects it (numbers as %.16g, strings with JSON escapes).
YIMAGE_EXPORT std::string putBody(const std::string& value);
YIMAGE_EXPORT std::string putBody(bool value);
YIMAGE_EXPORT std::string putBody(double value);
YIMAGE_EXPORT std::string putBody(int value);

// Parses text as a JSON object and reads the keys into the outputs, in order;
// false when the text is no JSON object, a key is missing or holds another
// JSON type (outputs of earlier keys stay written).
YIMAGE_EXPORT bool parseJsonDict(const std::string& text, const std::string& key, std::string& out);
YIMAGE_EXPORT bool parseJsonDict(const std::string& text, const std::string& key, std::string& out,
                                 const std::string& key2, std::set<std::string>& out2);
YIMAGE_EXPORT bool parseJsonDict(const std::string& text, const std::string& key,
                                 std::vector<std::string>& out);
YIMAGE_EXPORT bool parseJsonDict(const std::string& text, const std::string& key, bool& out);
YIMAGE_EXPORT bool parseJsonDict(const std::string& text, const std::string& key, int& out);
YIMAGE_EXPORT bool parseJsonDict(const std::string& text, const std::string& key, double& out,
                                 const std::string& key2, double& out2, const std::string& key3,
                                 double& out3);
YIMAGE_EXPORT bool parseJsonDict(const std::string& text, const std::string& key, int& out,
                                 const std::string& key2, int& out2, const std::string& key3, int& out3);

// Reads numbers out of a parsed object: an int takes an integer or a real
// within the int range (a real cut toward zero), a double any number.
YIMAGE_EXPORT bool jsonDictAt(const Json::Value& root, const std::string& key, double& out);
YIMAGE_EXPORT bool jsonDictAt(const Json::Value& root, const std::string& key, double& out,
                              const std::string& key2, double& out2);
YIMAGE_EXPORT bool jsonDictAt(const Json::Value& root, const std::string& key, int& out);
YIMAGE_EXPORT bool jsonDictAt(const Json::Value& root, const std::string& key, int& out,
                              const std::string& key2, int& out2);

// An array of strings into a set or a vector; false (output unchanged) for
// anything else.
YIMAGE_EXPORT bool jsonToC(const Json::Value& value, std::set<std::string>& out);
YIMAGE_EXPORT bool jsonToC(const Json::Value& value, std::vector<std::string>& out);

// JSON GET of path (accept: application/json), reply of at most
// maxJsonReplyBytes, status rule, content-type rule
// ("Expected application/json, got <type>"), then parseJsonDict
// ("Error while parsing json string" when it fails).
YIMAGE_EXPORT void httpGetKey(const std::string& path, const YHttpClient& client,
                              const std::atomic<bool>& abortFlag, const std::string& key, std::string& out);
YIMAGE_EXPORT void httpGetKey(const std::string& path, const YHttpClient& client,
                              const std::atomic<bool>& abortFlag, const std::string& key, std::string& out,
                              const std::string& key2, std::set<std::string>& out2);
YIMAGE_EXPORT void httpGetKey(const std::string& path, const YHttpClient& client,
                              const std::atomic<bool>& abortFlag, const std::string& key,
                              std::vector<std::string>& out);
YIMAGE_EXPORT void httpGetKey(const std::string& path, const YHttpClient& client,
                              const std::atomic<bool>& abortFlag, const std::string& key, bool& out);
YIMAGE_EXPORT void httpGetKey(const std::string& path, const YHttpClient& client,
                              const std::atomic<bool>& abortFlag, const std::string& key, int& out);
YIMAGE_EXPORT void httpGetKey(const std::string& path, const YHttpClient& client,
                              const std::atomic<bool>& abortFlag, const std::string& key, double& out,
                              const std::string& key2, double& out2, const std::string& key3, double& out3);
YIMAGE_EXPORT void httpGetKey(const std::string& path, const YHttpClient& client,
                              const std::atomic<bool>& abortFlag, const std::string& key, int& out,
                              const std::string& key2, int& out2, const std::string& key3, int& out3);

// The string under "value".
template <class T = std::string>
T httpGetValue(const std::string& path, const YHttpClient& client, const std::atomic<bool>& abortFlag);
template <>
YIMAGE_EXPORT std::string httpGetValue<std::string>(const std::string& path, const YHttpClient& client,
                                                    const std::atomic<bool>& abortFlag);

// PUT of putBody(value) with content-type "application/json; charset=utf-8";
// the reply body (at most maxJsonReplyBytes) is ignored after the status rule.
YIMAGE_EXPORT void httpPutValue(const std::string& path, const YHttpClient& client, const std::string& value,
                                const std::atomic<bool>& abortFlag);
YIMAGE_EXPORT void httpPutValue(const std::string& path, const YHttpClient& client, bool value,
                                const std::atomic<bool>& abortFlag);
YIMAGE_EXPORT void httpPutValue(const std::string& path, const YHttpClient& client, double value,
                                const std::atomic<bool>& abortFlag);
YIMAGE_EXPORT void httpPutValue(const std::string& path, const YHttpClient& client, int value,
                                const std::atomic<bool>& abortFlag);
// A text literal is a string, never a bool.
inline void httpPutValue(const std::string& path, const YHttpClient& client, const char* value,
                         const std::atomic<bool>& abortFlag) {
    httpPutValue(path, client, std::string(value), abortFlag);
}

// GET of /monitor/api/<version>/images/<kind>?timeout=<timeout> (accept:
// "image/tiff, application/tiff"), a body of at most maxImageReplyBytes,
// status rule, then the body read by
// YTifReader under the name http://host:port/monitor/api/<version>/images/<kind>
// (metadata and gap mask as for a TIFF file). The image's description is that
// name; the two numbers are the reader's series and frame numbers (0 and 0).
YIMAGE_EXPORT std::tuple<YImage, int, int> httpGetImage(const YHttpClient& client, const std::string& version,
                                                        const std::string& kind, int timeout,
                                                        const std::atomic<bool>& abortFlag);

}  // namespace brenktools
}  // namespace halvren::imglib
