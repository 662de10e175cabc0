/*
 * Turns calls of the detector clients into HTTP requests, and the replies into typed values,
 * images or exceptions. A GET goes through getKeys, which sends the request, checks status and
 * content type and hands the body to parseDict; a PUT goes through putBody for the text and
 * putText for the sending. Parsing runs in a fixed order: numbers are masked, jsoncpp builds the
 * tree, the numbers are put back, and only then readPairs looks up keys and readOne checks each
 * type. The functions share no changing state, so what one call reads depends on its arguments and
 * the reply alone.
 */
#include <yimage/YBrenkTools.h>

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YNumberText.h>
#include <yimage/YTifReader.h>

namespace halvren::imglib {

// The first cast that succeeds decides the type thrown, so a class must be tested before any of
// its bases; YException at the head of the list would swallow the classes derived from it. Each
// throw names the concrete type because throwing e itself would slice it to std::exception.
void forwardException(const std::exception& e) {
    if (auto* x = dynamic_cast<const YRuntimeException*>(&e)) throw YRuntimeException(*x);
    if (auto* x = dynamic_cast<const YNoFileAccessException*>(&e)) throw YNoFileAccessException(*x);
    if (auto* x = dynamic_cast<const YImageCorruptedException*>(&e)) throw YImageCorruptedException(*x);
    if (auto* x = dynamic_cast<const YUnknownFormatException*>(&e)) throw YUnknownFormatException(*x);
    if (auto* x = dynamic_cast<const YOutOfRangeException*>(&e)) throw YOutOfRangeException(*x);
    if (auto* x = dynamic_cast<const YBadParameterException*>(&e)) throw YBadParameterException(*x);
    if (auto* x = dynamic_cast<const YTimeoutException*>(&e)) throw YTimeoutException(*x);
    if (auto* x = dynamic_cast<const YHttpException*>(&e)) throw YHttpException(*x);
    if (auto* x = dynamic_cast<const YException*>(&e)) throw YException(*x);
    throw std::exception();
}

namespace brenktools {

namespace {

// The header maps are built on first use and then shared by reference; initialisation of a local
// static is thread-safe, so concurrent first requests are fine.
const YHttpClient::Headers& jsonGetHeaders() {
    static const YHttpClient::Headers h{{"accept", "application/json"}};
    return h;
}
const YHttpClient::Headers& jsonPutHeaders() {
    static const YHttpClient::Headers h{{"content-type", "application/json; charset=utf-8"}};
    return h;
}
const YHttpClient::Headers& imageGetHeaders() {
    static const YHttpClient::Headers h{{"accept", "image/tiff, application/tiff"}};
    return h;
}

// Copies by length, so NUL bytes in the body survive. The null test matters because a std::string
// must not be built from a null pointer.
std::string bodyText(const YHttpClient::QueryReturn& reply) {
    const char* p = reply.body.cdata();
    return p ? std::string(p, reply.body.size()) : std::string();
}

// jsoncpp reads numbers with a fraction or an exponent through a stream in
// the global C++ locale: where that locale has a decimal comma, "0.5" fails
// or reads as 0. So jsoncpp gets the text with each number replaced by its
// ordinal, and the numbers themselves are read here, without any locale.

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text with every number token (where jsoncpp's tokenizer finds one:
// outside strings and comments, from a "-" or a digit on) replaced by its
// ordinal and a blank; the tokens go to numbers.
std::string withOrdinals(const std::string& text, std::vector<std::string_view>& numbers) {
    // For example {"a":0.5,"b":[-3]} becomes {"a":0 ,"b":[1 ]} with the tokens "0.5" and "-3". The
    // tokens are views into text, so text must outlive numbers and stay unchanged until
    // restoreNumbers is done.
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        std::size_t j = i + 1;
        // Strings are skipped whole, so digits inside them stay as they are. A backslash steps
        // over two characters, which keeps an escaped quote from ending the string early.
        if (c == '"') {
            while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            // Steps past the closing quote. In an unclosed string j is already at n, or at n + 1
            // after a final backslash; the clamp brings it back into the text.
            j = std::min(j + 1, n);
        } else if (c == '/' && j < n && text[j] == '*') {
            const std::size_t close = text.find("*/", j + 1);
            j = close == std::string::npos ? n : close + 2;
        } else if (c == '/' && j < n && text[j] == '/') {
            while (j < n && text[j] != '\n' && text[j] != '\r') ++j;
        } else if (c == '-' || isDigit(c)) {
            while (j < n && isDigit(text[j])) ++j;
            // Digits after the point or the exponent are not required here: "1." or "2e" is still
            // taken as one token, and decodeNumber decides later whether it is a number.
            if (j < n && text[j] == '.')
                for (++j; j < n && isDigit(text[j]);) ++j;
            if (j < n && (text[j] == 'e' || text[j] == 'E')) {
                ++j;
                if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
                while (j < n && isDigit(text[j])) ++j;
            }
            // The token is stored first, so its ordinal is the new size less one. The order of the
            // tokens is what ties each ordinal to its text.
            numbers.emplace_back(text.data() + i, j - i);
            // A blank after it: an ordinal never joins what follows into
            // one token where the number did not.
            text::appendInteger(out, numbers.size() - 1);
            out += ' ';
            i = j;
            continue;
        }
        // Strings, comments and single other characters are copied unchanged; only number tokens
        // are rewritten.
        out.append(text, i, j - i);
        i = j;
    }
    return out;
}

// A number token as jsoncpp types it: an integer form that fits 64 bits is
// an int (a uint above 2^31 - 1), anything else a double.
bool decodeNumber(std::string_view token, Json::Value& out) {
    // The sign is split off because from_chars does not take a minus for an unsigned type. What
    // remains must be digits only; a point or an exponent sends the token to the double branch.
    const bool negative = !token.empty() && token.front() == '-';
    const std::string_view digits = token.substr(negative ? 1 : 0);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), isDigit)) {
        Json::LargestUInt v;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // The magnitude of the smallest signed value, 2^63 for 64-bit integers, one more than the
        // largest. "-9223372036854775808" equals it and gets minLargestInt directly, as its
        // magnitude has no signed form to negate. "-9223372036854775809" lies beyond it and
        // becomes a double, as does a positive number too large for from_chars.
        const Json::LargestUInt limit = Json::LargestUInt(Json::Value::maxLargestInt) + 1;
        if (r.ec == std::errc() && (!negative || v <= limit)) {
            if (negative)
                out =
                    v == limit ? Json::Value(Json::Value::minLargestInt) : Json::Value(-Json::LargestInt(v));
            else if (v <= Json::LargestUInt(Json::Value::maxInt))
                out = Json::Value(Json::LargestInt(v));
            else
                out = Json::Value(v);
            return true;
        }
    }
    // A token that is no number either, such as a lone "-", fails here, and with it the whole
    // parse.
    const auto d = text::parseNumber<double>(token);
    if (!d) return false;
    out = Json::Value(*d);
    return true;
}

// Puts the numbers back in place of their ordinals.
bool restoreNumbers(Json::Value& v, const std::vector<std::string_view>& numbers) {
    // Walks the tree in place by reference. It may run only once per tree: a second pass would
    // take the restored values for ordinals.
    if (v.isArray() || v.isObject()) {
        for (Json::Value& child : v)
            if (!restoreNumbers(child, numbers)) return false;
        return true;
    }
    // After the masking, the integers in the tree are the ordinals; strings, booleans and null
    // pass through untouched.
    if (v.type() != Json::intValue && v.type() != Json::uintValue) return true;
    const Json::LargestUInt k = v.asLargestUInt();
    // The index is checked before the lookup. decodeNumber then overwrites v, which is no longer
    // needed since k holds the ordinal.
    return k < numbers.size() && decodeNumber(numbers[k], v);
}

// The whole text as one JSON object, read as the detector's replies have
// always been read (comments allowed, no strict root).
bool parseRoot(const std::string& text, Json::Value& root) {
    try {
        std::vector<std::string_view> numbers;
        const std::string masked = withOrdinals(text, numbers);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::Reader reader;
#pragma GCC diagnostic pop
        // jsoncpp sees only the masked text, while the views in numbers still point into text,
        // which the caller keeps alive.
        if (!reader.parse(masked.data(), masked.data() + masked.size(), root, true)) return false;
        if (!restoreNumbers(root, numbers)) return false;
    } catch (const std::exception&) {
        return false;  // nesting beyond the reader's limit
    }
    // A root such as [1] or 3 is refused here because readPairs uses find, which needs an object.
    return root.isObject();
}

// The type is tested first because asString would also turn numbers and booleans into text; a
// reply with 5 where a string is expected has to fail.
bool readOne(const Json::Value& v, std::string& out) {
    if (v.type() != Json::stringValue) return false;
    out = v.asString();
    return true;
}
// Only true and false count; asBool alone would accept numbers as well.
bool readOne(const Json::Value& v, bool& out) {
    if (v.type() != Json::booleanValue) return false;
    out = v.asBool();
    return true;
}
// The three number types are range-checked separately, so a value outside int returns false and
// leaves out unchanged.
bool readOne(const Json::Value& v, int& out) {
    switch (v.type()) {
        case Json::intValue: {
            const Json::LargestInt x = v.asLargestInt();
            if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return false;
            out = int(x);
            return true;
        }
        // decodeNumber makes a uint only above 2^31 - 1, so a parsed reply always fails here; a
        // tree built in another way may hold a small uint, which is accepted.
        case Json::uintValue: {
            const Json::LargestUInt x = v.asLargestUInt();
            if (x > Json::LargestUInt(std::numeric_limits<int>::max())) return false;
            out = int(x);
            return true;
        }
        case Json::realValue: {
            // Cutting comes before the range test: 2147483647.9 becomes 2147483647 and passes,
            // 2147483648.0 does not. The negated comparison also refuses NaN, so the conversion to
            // int is defined for whatever gets past it.
            const double t = std::trunc(v.asDouble());
            if (!(t >= double(std::numeric_limits<int>::min()) &&
                  t <= double(std::numeric_limits<int>::max())))
                return false;
            out = int(t);
            return true;
        }
        default:
            return false;
    }
}
// Integers are accepted too, since a detector value of 1.0 may arrive as 1. Booleans and null are
// refused, although asDouble would convert them.
bool readOne(const Json::Value& v, double& out) {
    if (v.type() != Json::intValue && v.type() != Json::uintValue && v.type() != Json::realValue)
        return false;
    out = v.asDouble();
    return true;
}
bool readOne(const Json::Value& v, std::set<std::string>& out) { return jsonToC(v, out); }
bool readOne(const Json::Value& v, std::vector<std::string>& out) { return jsonToC(v, out); }

// Ends the recursion below once the pairs are used up.
bool readPairs(const Json::Value&) { return true; }
// Takes one key and its output off the front and calls itself with the rest, so arguments must
// alternate key, output. The type of each output selects the readOne overload, and the first
// failure stops the chain before later outputs are touched.
template <class T, class... Rest>
bool readPairs(const Json::Value& root, const std::string& key, T& out, Rest&... rest) {
    const Json::Value* v = root.find(key.data(), key.data() + key.size());
    if (!v || !readOne(*v, out)) return false;
    return readPairs(root, rest...);
}

// Parses once and reads all pairs from the same tree.
template <class... Pairs>
bool parseDict(const std::string& text, Pairs&... pairs) {
    Json::Value root;
    if (!parseRoot(text, root)) return false;
    return readPairs(root, pairs...);
}

// The order of the checks decides which error a caller sees: an error status with an HTML page is
// reported by its status, not as a wrong content type or bad JSON.
template <class... Pairs>
void getKeys(const std::string& path, const YHttpClient& client, const std::atomic<bool>& abortFlag,
             Pairs&... pairs) {
    const RequestStart start = requestStart();
    const YHttpClient::QueryReturn reply = client.query(path, YHttpClient::GET, abortFlag, jsonGetHeaders(),
                                                        image::YImageData(), maxJsonReplyBytes);
    throwBadStatusException(reply, start);
    // The lower-case name finds the header however the server spelled it, because the client
    // stores reply header names in lower case.
    const auto type = reply.headers.find("content-type");
    // A missing or empty content type is let through. The search for a substring accepts
    // parameters after the type, as in "application/json; charset=utf-8".
    if (type != reply.headers.end() && !type->second.empty() &&
        type->second.find("application/json") == std::string::npos)
        throw YRuntimeException("Expected application/json, got " + type->second);
    // A malformed text, a missing key and a wrong type all end in this one message; outputs read
    // before the failure keep their new values.
    if (!parseDict(bodyText(reply), pairs...)) throw YRuntimeException("Error while parsing json string");
}

void appendJsonString(std::string& out, const std::string& s) {
    out += '"';
    for (const char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // The cast is needed where char is signed: a UTF-8 byte such as 0xC3 would be
                // negative there and pass for a control character. Bytes from 0x20 up are copied
                // as they are.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04X", unsigned(static_cast<unsigned char>(c)));
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// The argument must already be JSON text; nothing is quoted or escaped here.
std::string wrapValue(const std::string& json) { return "{\"value\":" + json + "}\n"; }

void putText(const std::string& path, const YHttpClient& client, const std::string& text,
             const std::atomic<bool>& abortFlag) {
    image::YImageData body;
    if (!text.empty()) {
        // The buffer gets its size before the copy, as memcpy writes straight into it.
        body.resize(std::uint32_t(text.size()));
        std::memcpy(body.data(), text.data(), text.size());
    }
    // Taken after the body is built, so that a reported time-out covers the request alone.
    const RequestStart start = requestStart();
    const YHttpClient::QueryReturn reply =
        client.query(path, YHttpClient::PUT, abortFlag, jsonPutHeaders(), body, maxJsonReplyBytes);
    throwBadStatusException(reply, start);
}

}  // namespace

// Needs the start taken before the query. The elapsed time is read once, so the exception's number
// and its text agree: 1.5 s gives 1.5 and "1500ms".
void throwBadStatusException(const YHttpClient::QueryReturn& reply, const RequestStart& start) {
    if (reply.status == 408) {
        const double elapsed = start.elapsed();
        throw YTimeoutException(elapsed,
                                "Operation timed out after " + text::formatNumber(elapsed * 1000.0) + "ms");
    }
    // The 408 case has to come first, since it would match this range test too. Redirects are not
    // followed by the client, so a 302 also ends here as YHttpException.
    if (reply.status < 200 || reply.status > 299) throw YHttpException(int(reply.status), bodyText(reply));
}

std::string putBody(const std::string& value) {
    std::string json;
    appendJsonString(json, value);
    return wrapValue(json);
}
std::string putBody(bool value) { return wrapValue(value ? "true" : "false"); }
std::string putBody(int value) { return wrapValue(std::to_string(value)); }
std::string putBody(double value) {
    // JSON has no literal for NaN or infinity. The number 1e+9999 is valid JSON text yet beyond
    // the range of a double; NaN is sent in the same form as positive infinity.
    if (std::isnan(value) || (std::isinf(value) && value > 0)) return wrapValue("1e+9999");
    if (std::isinf(value)) return wrapValue("-1e+9999");
    // With 16 significant digits 0.1 is written as 0.1; 17 would give 0.10000000000000001.
    return wrapValue(text::formatNumber(value, 'g', 16));
}

bool parseJsonDict(const std::string& text, const std::string& key, std::string& out) {
    return parseDict(text, key, out);
}
bool parseJsonDict(const std::string& text, const std::string& key, std::string& out, const std::string& key2,
                   std::set<std::string>& out2) {
    return parseDict(text, key, out, key2, out2);
}
bool parseJsonDict(const std::string& text, const std::string& key, std::vector<std::string>& out) {
    return parseDict(text, key, out);
}
bool parseJsonDict(const std::string& text, const std::string& key, bool& out) {
    return parseDict(text, key, out);
}
bool parseJsonDict(const std::string& text, const std::string& key, int& out) {
    return parseDict(text, key, out);
}
bool parseJsonDict(const std::string& text, const std::string& key, double& out, const std::string& key2,
                   double& out2, const std::string& key3, double& out3) {
    Json::Value root;
    if (!parseRoot(text, root)) return false;
    // The root is parsed here once and the remaining two keys are read from the same tree, only if
    // the first succeeded.
    return readPairs(root, key, out) && jsonDictAt(root, key2, out2, key3, out3);
}
bool parseJsonDict(const std::string& text, const std::string& key, int& out, const std::string& key2,
                   int& out2, const std::string& key3, int& out3) {
    Json::Value root;
    if (!parseRoot(text, root)) return false;
    return readPairs(root, key, out) && jsonDictAt(root, key2, out2, key3, out3);
}

// The object test guards find, which must not be called on an array or a scalar; a caller may pass
// any value taken from a larger tree.
bool jsonDictAt(const Json::Value& root, const std::string& key, double& out) {
    return root.isObject() && readPairs(root, key, out);
}
bool jsonDictAt(const Json::Value& root, const std::string& key, double& out, const std::string& key2,
                double& out2) {
    return root.isObject() && readPairs(root, key, out, key2, out2);
}
bool jsonDictAt(const Json::Value& root, const std::string& key, int& out) {
    return root.isObject() && readPairs(root, key, out);
}
bool jsonDictAt(const Json::Value& root, const std::string& key, int& out, const std::string& key2,
                int& out2) {
    return root.isObject() && readPairs(root, key, out, key2, out2);
}

bool jsonToC(const Json::Value& value, std::set<std::string>& out) {
    if (!value.isArray()) return false;
    // Filled on the side and swapped in only after the last element has passed, which is how a bad
    // element leaves out unchanged. An empty array succeeds and empties out.
    std::set<std::string> result;
    for (const Json::Value& v : value) {
        if (v.type() != Json::stringValue) return false;
        result.insert(v.asString());
    }
    out.swap(result);
    return true;
}
// Keeps order and duplicates: ["b","a","b"] gives three entries here, but two in the set form.
bool jsonToC(const Json::Value& value, std::vector<std::string>& out) {
    if (!value.isArray()) return false;
    std::vector<std::string> result;
    result.reserve(value.size());
    for (const Json::Value& v : value) {
        if (v.type() != Json::stringValue) return false;
        result.push_back(v.asString());
    }
    out.swap(result);
    return true;
}

// These overloads fix the types a caller may read and pass key and output on in alternating order
// to getKeys, which does the request and throws on any failure.
void httpGetKey(const std::string& path, const YHttpClient& client, const std::atomic<bool>& abortFlag,
                const std::string& key, std::string& out) {
    getKeys(path, client, abortFlag, key, out);
}
void httpGetKey(const std::string& path, const YHttpClient& client, const std::atomic<bool>& abortFlag,
                const std::string& key, std::string& out, const std::string& key2,
                std::set<std::string>& out2) {
    getKeys(path, client, abortFlag, key, out, key2, out2);
}
void httpGetKey(const std::string& path, const YHttpClient& client, const std::atomic<bool>& abortFlag,
                const std::string& key, std::vector<std::string>& out) {
    getKeys(path, client, abortFlag, key, out);
}
void httpGetKey(const std::string& path, const YHttpClient& client, const std::atomic<bool>& abortFlag,
                const std::string& key, bool& out) {
    getKeys(path, client, abortFlag, key, out);
}
void httpGetKey(const std::string& path, const YHttpClient& client, const std::atomic<bool>& abortFlag,
                const std::string& key, int& out) {
    getKeys(path, client, abortFlag, key, out);
}
void httpGetKey(const std::string& path, const YHttpClient& client, const std::atomic<bool>& abortFlag,
                const std::string& key, double& out, const std::string& key2, double& out2,
                const std::string& key3, double& out3) {
    getKeys(path, client, abortFlag, key, out, key2, out2, key3, out3);
}
void httpGetKey(const std::string& path, const YHttpClient& client, const std::atomic<bool>& abortFlag,
                const std::string& key, int& out, const std::string& key2, int& out2, const std::string& key3,
                int& out3) {
    getKeys(path, client, abortFlag, key, out, key2, out2, key3, out3);
}

// Only a JSON string under "value" is accepted; a number or a boolean there throws rather than
// being converted to text.
template <>
std::string httpGetValue<std::string>(const std::string& path, const YHttpClient& client,
                                      const std::atomic<bool>& abortFlag) {
    const std::string key = "value";
    std::string value;
    getKeys(path, client, abortFlag, key, value);
    return value;
}

// The overloads differ only in the putBody they select, so the static type of value decides the
// JSON form: the string "true" is sent in quotes, the bool true without.
void httpPutValue(const std::string& path, const YHttpClient& client, const std::string& value,
                  const std::atomic<bool>& abortFlag) {
    putText(path, client, putBody(value), abortFlag);
}
void httpPutValue(const std::string& path, const YHttpClient& client, bool value,
                  const std::atomic<bool>& abortFlag) {
    putText(path, client, putBody(value), abortFlag);
}
void httpPutValue(const std::string& path, const YHttpClient& client, double value,
                  const std::atomic<bool>& abortFlag) {
    putText(path, client, putBody(value), abortFlag);
}
void httpPutValue(const std::string& path, const YHttpClient& client, int value,
                  const std::atomic<bool>& abortFlag) {
    putText(path, client, putBody(value), abortFlag);
}

std::tuple<YImage, int, int> httpGetImage(const YHttpClient& client, const std::string& version,
                                          const std::string& kind, int timeout,
                                          const std::atomic<bool>& abortFlag) {
    // Shared by the request path and the image name, so both carry the same version.
    const std::string prefix = "/monitor/api/" + version + "/";
    // For version "1.8.0", kind "next" and timeout 500 the path is
    // /monitor/api/1.8.0/images/next?timeout=500. The detector may stay silent for that wait while
    // the client's own stall bound runs, so the client's time-out has to be longer, or the request
    // fails before a 408 can arrive.
    const std::string path = prefix + "images/" + kind + "?timeout=" + std::to_string(timeout);
    const RequestStart start = requestStart();
    const YHttpClient::QueryReturn reply = client.query(path, YHttpClient::GET, abortFlag, imageGetHeaders(),
                                                        image::YImageData(), maxImageReplyBytes);
    // Must precede the reader: the body of an error reply is not an image.
    throwBadStatusException(reply, start);
    // Leaves out the timeout query, so the name does not vary with the wait a caller chose.
    const std::string name =
        "http://" + client.host() + ":" + std::to_string(client.port()) + prefix + "images/" + kind;
    const YTifReader reader(reply.body, name);
    YImage image;
    reader.readData(image);
    image.optionalData().setImageDescription(name);
    return {std::move(image), reader.seriesNumber(), reader.frameNumber()};
}

}  // namespace brenktools
}  // namespace halvren::imglib
