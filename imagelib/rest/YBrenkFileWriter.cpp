/*
 * Talks to two URL areas of one host: the writer's mode and file list under /filewriter/api/, and
 * the data files under /data/. Paths of the first kind contain the interface version, which is
 * asked from the server for each call, so such a call makes two requests. Paths of the second kind
 * contain a file name, which is checked and then percent-encoded. In a download the same checked
 * name, not encoded, also names the local file.
 */
#include <yimage/YBrenkFileWriter.h>

#include <string_view>

#include <halvren/YException.h>
#include <halvren/YNumberText.h>
#include <yimage/YBrenkTools.h>
#include <yimage/YHttpClient.h>

namespace halvren::imglib {

namespace {

// One URL path segment: unreserved characters as they are, every other byte
// as %XX.
std::string percentEncode(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size() * 3);
    for (const char c : name) {
        // char may be signed; without the cast a byte such as 0xC3 could be negative and index hex
        // out of range.
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
            u == '.' || u == '_' || u == '~') {
            out += c;
        } else {
            out += '%';
            // High half first: a space, 0x20, becomes %20.
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

// Writes a NUL byte as the two characters \0, since a raw one would cut the message short where it
// is read as a C string.
std::string quoted(const std::string& name) {
    std::string out;
    for (const char c : name) out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return "\"" + out + "\"";
}

// A data file name that is one plain name: the detector's own store and the
// local directory take it alike.
void checkFileName(const std::string& name) {
    // ".." is refused anywhere in the name, so "a..b.h5" fails too, while the single dot in
    // "scan_1.h5" passes.
    if (name.empty() || name == "." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find("..") != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw YBadParameterException("Invalid file name " + quoted(name) +
                                     ": it must be a plain name without \"/\", \"\\\" or \"..\"");
}

std::int64_t contentLength(const YHttpClient::QueryReturn& reply) {
    const auto it = reply.headers.find("content-length");
    if (it == reply.headers.end()) throw YRuntimeException("Missing content-length in http return header");
    const std::string& field = it->second;
    std::string_view rest = field;
    // Has no initial value: the || below reads it only after readNumber has succeeded.
    long long value;
    if (!text::readNumber(rest, value) || value < 0)
        throw YRuntimeException("Invalid content-length " + field);
    return value;
}

}  // namespace

YBrenkFileWriter::YBrenkFileWriter(std::string host, int port) : _client(new YHttpClient(host, port)) {}
YBrenkFileWriter::~YBrenkFileWriter() { delete _client; }

std::string YBrenkFileWriter::host() const { return _client->host(); }
int YBrenkFileWriter::port() const { return _client->port(); }
void YBrenkFileWriter::setTimeout(double seconds) { _client->setTimeout(seconds); }
double YBrenkFileWriter::timeout() const { return _client->timeout(); }
void YBrenkFileWriter::setDeadline(double seconds) { _client->setDeadline(seconds); }
double YBrenkFileWriter::deadline() const { return _client->deadline(); }

std::string YBrenkFileWriter::version(const std::atomic<bool>& f) const {
    return brenktools::httpGetValue("/filewriter/api/version/", *_client, f);
}

// Sends a version request of its own, then builds the path: a version of 1.8.0 gives
// /filewriter/api/1.8.0. If that request throws, the caller's second request is not sent.
std::string YBrenkFileWriter::_base(const std::atomic<bool>& f) const {
    return "/filewriter/api/" + version(f);
}

void YBrenkFileWriter::setEnabled(bool enabled, const std::atomic<bool>& f) {
    const std::string path = _base(f) + "/config/mode";
    brenktools::httpPutValue(path, *_client, std::string(enabled ? "enabled" : "disabled"), f);
}

bool YBrenkFileWriter::enabled(const std::atomic<bool>& f) const {
    const std::string path = _base(f) + "/config/mode";
    // Any text other than exactly "enabled" reads as false.
    return brenktools::httpGetValue(path, *_client, f) == "enabled";
}

std::vector<std::string> YBrenkFileWriter::listFiles(const std::atomic<bool>& f) const {
    const std::string path = _base(f) + "/files/";
    std::vector<std::string> files;
    brenktools::httpGetKey(path, *_client, f, "value", files);
    return files;
}

std::int64_t YBrenkFileWriter::download(const std::string& fileName, const std::string& targetDir,
                                        const std::atomic<bool>& f) const {
    checkFileName(fileName);
    if (targetDir.find('\0') != std::string::npos)
        throw YBadParameterException("Invalid directory " + quoted(targetDir) + ": it holds a NUL byte");
    const std::string path = "/data/" + percentEncode(fileName);
    // For "scan 1.h5" and "/tmp" the request path is /data/scan%201.h5, but the local file is
    // /tmp/scan 1.h5.
    const std::string target = targetDir + "/" + fileName;
    const brenktools::RequestStart start = brenktools::requestStart();
    YHttpClient::QueryReturn reply = _client->download(path, target, f, YHttpClient::Headers());
    // Must come before contentLength, so that an error reply is reported by its status and not as
    // a missing header.
    brenktools::throwBadStatusException(reply, start);
    return contentLength(reply);
}

// const because no member changes; the file on the detector is what goes.
void YBrenkFileWriter::remove(const std::string& fileName, const std::atomic<bool>& f) const {
    checkFileName(fileName);
    const std::string path = "/data/" + percentEncode(fileName);
    const brenktools::RequestStart start = brenktools::requestStart();
    const YHttpClient::QueryReturn reply =
        _client->query(path, YHttpClient::DELETE, f, YHttpClient::Headers(), image::YImageData(),
                       brenktools::maxJsonReplyBytes);
    brenktools::throwBadStatusException(reply, start);
}

}  // namespace halvren::imglib
