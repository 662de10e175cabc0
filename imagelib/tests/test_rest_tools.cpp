// The JSON request functions, the status rule and forwardException; the
// requests against the detector simulator.

#include <gtest/gtest.h>

#include <json/value.h>
#include <thread>

#include <chrono>
#include <cmath>
#include <limits>
#include <typeinfo>

#include <halvren/YException.h>
#include <yimage/YBrenkTools.h>
#include "DetectorSim.h"

using namespace halvren;
using namespace halvren::imglib;
using halvren::testing::DetectorSim;

namespace {

// Builds the expected PUT body around v, which is pasted as it stands: a JSON string has to bring
// its own quotes and escapes. The trailing newline belongs to the body.
std::string wrapped(const std::string& v) { return "{\"value\":" + v + "}\n"; }

// Fabricates a reply so that the status rule can be tested without a server. The copy is skipped
// for an empty body, since memcpy may not be given a null pointer even for zero bytes.
YHttpClient::QueryReturn replyOf(long status, const std::string& body = "") {
    YHttpClient::QueryReturn r;
    r.status = status;
    r.body.resize(std::uint32_t(body.size()));
    if (!body.empty()) std::memcpy(r.body.data(), body.data(), body.size());
    return r;
}

}  // namespace

TEST(BrenkToolsTest, PutBodyIsTheOneMemberObjectByteForByte) {
    EXPECT_EQ(brenktools::putBody(5), "{\"value\":5}\n");
    // Ten characters of braces, key, quotes and colon, one digit and the newline make 12, the same
    // figure the simulator test later expects as content-length.
    EXPECT_EQ(brenktools::putBody(5).size(), 12u);
    EXPECT_EQ(brenktools::putBody(-17), wrapped("-17"));
    EXPECT_EQ(brenktools::putBody(true), wrapped("true"));
    EXPECT_EQ(brenktools::putBody(false), wrapped("false"));
    // The texts carry at most 16 significant digits, with trailing zeros dropped: 0.1 stays "0.1",
    // where 17 digits would give 0.10000000000000001, and 5.0 reads like the integer 5. JSON has
    // no infinity, so an overflowing literal stands for it, and NaN shares the positive one.
    const struct {
        double value;
        const char* text;
    } doubles[] = {
        {5.0, "5"},
        {0.1, "0.1"},
        {1e-6, "1e-06"},
        {-2.5, "-2.5"},
        {1e300, "1e+300"},
        {123456789012345678.0, "1.234567890123457e+17"},
        {1.0 / 3.0, "0.3333333333333333"},
        {std::numeric_limits<double>::infinity(), "1e+9999"},
        {-std::numeric_limits<double>::infinity(), "-1e+9999"},
        {std::nan(""), "1e+9999"},
    };
    for (const auto& c : doubles) EXPECT_EQ(brenktools::putBody(c.value), wrapped(c.text)) << c.text;
    EXPECT_EQ(brenktools::putBody(std::string("enabled")), wrapped("\"enabled\""));
    EXPECT_EQ(brenktools::putBody(std::string("q\"b\\s\b\f\n\r\t\x01\x1f/\x7f\xc3\xa9", 16)),
              wrapped("\"q\\\"b\\\\s\\b\\f\\n\\r\\t\\u0001\\u001F/\x7f\xc3\xa9\""));
}

TEST(BrenkToolsTest, JsonReadersAcceptOnlyTheirTypes) {
    // Fractions are cut toward zero (3.9 gives 3, -3.9 gives -3), while 2147483648, one above the
    // largest int, is refused rather than wrapped. Booleans and quoted digits are not converted,
    // the top level must be an object, and a comment in the text is tolerated.
    const struct {
        const char* json;
        bool ok;
        int value;
    } ints[] = {
        {R"({"value": 3.9})", true, 3},
        {R"({"value": -3.9})", true, -3},
        {R"({"value": 7})", true, 7},
        {R"({"value": 2147483647})", true, 2147483647},
        {R"({"value": true})", false, 0},
        {R"({"value": 1e10})", false, 0},
        {R"({"value": 2147483648})", false, 0},
        {R"({"value": "7"})", false, 0},
        {R"({"other": 7})", false, 0},
        {R"([7])", false, 0},
        {R"(7)", false, 0},
        {R"({"value": 7)", false, 0},
        {"{\"value\": 7 /* comment */}", true, 7},
        {"", false, 0},
    };
    for (const auto& c : ints) {
        // The value is compared only after a successful read; what a failed one leaves in out is
        // not asserted here.
        int out = -99;
        EXPECT_EQ(brenktools::parseJsonDict(c.json, "value", out), c.ok) << c.json;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.json;
        }
    }
    double d = 0;
    // One variable serves three keys, so the result shows the order of writing: 7, then 1, then
    // 1000 from the last key.
    EXPECT_TRUE(
        brenktools::parseJsonDict(R"({"value": 7, "min": 1, "max": 1e3})", "value", d, "min", d, "max", d));
    EXPECT_EQ(d, 1000.0);
    double v = 0, lo = 0, hi = 0;
    EXPECT_TRUE(brenktools::parseJsonDict(R"({"value": 0.5, "min": 0.0001, "max": 1000})", "value", v, "min",
                                          lo, "max", hi));
    EXPECT_EQ(std::make_tuple(v, lo, hi), std::make_tuple(0.5, 0.0001, 1000.0));
    // Earlier outputs stay written when a later key fails.
    v = lo = hi = -1;
    EXPECT_FALSE(
        brenktools::parseJsonDict(R"({"value": 2, "min": "x", "max": 3})", "value", v, "min", lo, "max", hi));
    EXPECT_EQ(v, 2.0);
    // The output of the failing key itself keeps its -1; nothing is asserted about hi.
    EXPECT_EQ(lo, -1.0);
    bool b = false;
    // A number is no boolean, not even 1.
    EXPECT_FALSE(brenktools::parseJsonDict(R"({"value": 1})", "value", b));
    EXPECT_TRUE(brenktools::parseJsonDict(R"({"value": true})", "value", b));
    EXPECT_TRUE(b);
    std::string s;
    // JsonCpp's own asString turns null into an empty string and 1 into "1", so the type has to be
    // checked before converting.
    EXPECT_FALSE(brenktools::parseJsonDict(R"({"value": null})", "value", s));
    EXPECT_FALSE(brenktools::parseJsonDict(R"({"value": 1})", "value", s));
}

TEST(BrenkToolsTest, JsonNumbersReadAsTheJsonReaderTypesThem) {
    // The numbers are read apart from the JSON reader: their places, types
    // and values, and the text around them, stay what the reader makes of them.
    const struct {
        const char* json;
        // Each text is read once as an int and once as a double, and the two may differ:
        // 4294967296 is too large for an int but fine as a double. Where a flag is false, the
        // number beside it is only a filler.
        bool intOk, doubleOk;
        // The smallest int is spelled -2147483647 - 1 in the table because 2147483648 alone does
        // not fit an int and the minus is applied afterwards.
        int i;
        // Integers beyond 64 bits still read as doubles, such as 18446744073709551616, but 1e999
        // fails instead of becoming infinity. The sign of -0.0 is not tested, since it compares
        // equal to 0.
        double d;
    } numbers[] = {
        {R"({"value": -2147483648})", true, true, -2147483647 - 1, -2147483648.0},
        {R"({"value": 4294967296})", false, true, 0, 4294967296.0},
        {R"({"value": -9223372036854775808})", false, true, 0, -9223372036854775808.0},
        {R"({"value": 18446744073709551615})", false, true, 0, 18446744073709551615.0},
        {R"({"value": 18446744073709551616})", false, true, 0, 18446744073709551616.0},
        {R"({"value": -0.0e-1})", true, true, 0, -0.0},
        {R"({"value": 12.})", true, true, 12, 12.0},
        {R"({"value": 1E+2})", true, true, 100, 100.0},
        {R"({"value": 1e})", false, false, 0, 0},
        {R"({"value": 1.5.5})", false, false, 0, 0},
        {R"({"value": 1e999})", false, false, 0, 0},
        {R"({"value": +1})", false, false, 0, 0},
        {"/* 1.5 */ {\"v\": \"2.5\", \"value\": // 7\n 3.25}", true, true, 3, 3.25},
        {"{\"v\": \"\\\"4.5\", \"value\": [1]}", false, false, 0, 0},
    };
    for (const auto& c : numbers) {
        int i = -99;
        double d = -99;
        EXPECT_EQ(brenktools::parseJsonDict(c.json, "value", i), c.intOk) << c.json;
        if (c.intOk) {
            EXPECT_EQ(i, c.i) << c.json;
        }
        // Asking for the same key three times in one call must find the same member again; d is
        // compared after the last write.
        EXPECT_EQ(brenktools::parseJsonDict(c.json, "value", d, "value", d, "value", d), c.doubleOk)
            << c.json;
        if (c.doubleOk) {
            EXPECT_EQ(d, c.d) << c.json;
        }
    }
    std::string s;
    // Digits, a minus and comment marks inside a string are plain text, and the escaped quote
    // before them does not end the string.
    EXPECT_TRUE(brenktools::parseJsonDict("{\"value\": \"a\\\"1.5 -2 /* 3 */\"}", "value", s));
    EXPECT_EQ(s, "a\"1.5 -2 /* 3 */");
}

TEST(BrenkToolsTest, StringArraysIntoSetsAndVectors) {
    std::string value;
    // The "keep" entry tells replacing from merging: it must be gone after a successful read and
    // still there after a failed one.
    std::set<std::string> allowed{"keep"};
    EXPECT_TRUE(brenktools::parseJsonDict(R"({"value": "b", "allowed_values": ["b", "a", "b"]})", "value",
                                          value, "allowed_values", allowed));
    EXPECT_EQ(value, "b");
    EXPECT_EQ(allowed, (std::set<std::string>{"a", "b"}));
    allowed = {"keep"};
    // The array fails at its second element, yet allowed must not hold the "a" read before it: a
    // container is replaced whole or not at all.
    EXPECT_FALSE(brenktools::parseJsonDict(R"({"value": "b", "allowed_values": ["a", 1]})", "value", value,
                                           "allowed_values", allowed));
    EXPECT_EQ(allowed, (std::set<std::string>{"keep"}));
    EXPECT_FALSE(brenktools::parseJsonDict(R"({"value": "b", "allowed_values": "a"})", "value", value,
                                           "allowed_values", allowed));
    // Unlike the set, a vector keeps the order and the duplicates of the array.
    std::vector<std::string> files{"x"};
    EXPECT_TRUE(brenktools::parseJsonDict(R"({"value": ["z", "a", "z"]})", "value", files));
    EXPECT_EQ(files, (std::vector<std::string>{"z", "a", "z"}));
    // An empty array is a success that clears the old contents, not a missing value.
    EXPECT_TRUE(brenktools::parseJsonDict(R"({"value": []})", "value", files));
    EXPECT_TRUE(files.empty());
}

TEST(BrenkToolsTest, StatusRule) {
    // Statuses from 200 to 299 pass; 199 and 300 below test both edges, and 0 counts as a failure
    // too.
    for (long ok : {200L, 204L, 299L}) EXPECT_NO_THROW(brenktools::throwBadStatusException(replyOf(ok), {}));
    for (long bad : {0L, 199L, 300L, 404L, 500L}) {
        try {
            brenktools::throwBadStatusException(replyOf(bad, "not found"), brenktools::requestStart());
            FAIL() << bad;
        } catch (const YHttpException& e) {
            EXPECT_EQ(e.status(), bad);
            // The reply's body becomes the message of the exception.
            EXPECT_STREQ(e.what(), "not found");
        }
    }
    // A 408 is reported as a timeout instead of an HTTP error, with the time since start in
    // seconds.
    const brenktools::RequestStart start = brenktools::requestStart();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    try {
        brenktools::throwBadStatusException(replyOf(408, "late"), start);
        FAIL();
    } catch (const YTimeoutException& e) {
        // The sleep lasts at least 30 ms, and the bound leaves 1 ms of slack. The loose upper
        // limit still catches a mix-up of units, as 30 ms reported as 30 would fail it.
        EXPECT_GE(e.elapsed(), 0.029);
        EXPECT_LT(e.elapsed(), 5.0);
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("Operation timed out after ", 0), 0u) << what;
        EXPECT_EQ(what.substr(what.size() - 2), "ms");
    }
}

TEST(BrenkToolsTest, ForwardExceptionKeepsTheMostDerivedType) {
    auto forwarded = [](const std::exception& e) -> std::exception_ptr {
        try {
            forwardException(e);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    // Catching by reference and asking typeid gives the dynamic type, so an exception sliced to
    // its base on the way would be noticed.
    auto typeOf = [](std::exception_ptr p) -> const std::type_info& {
        try {
            std::rethrow_exception(p);
        } catch (const std::exception& e) {
            return typeid(e);
        }
    };
    const YRuntimeException runtime("r");
    const YNoFileAccessException noFile("n");
    const YImageCorruptedException corrupted("c");
    const YUnknownFormatException unknown("u");
    const YOutOfRangeException range("o");
    const YBadParameterException bad("b");
    const YException base("e");
    const std::pair<const std::exception*, const std::type_info*> cases[] = {
        {&runtime, &typeid(YRuntimeException)},
        {&noFile, &typeid(YNoFileAccessException)},
        {&corrupted, &typeid(YImageCorruptedException)},
        {&unknown, &typeid(YUnknownFormatException)},
        {&range, &typeid(YOutOfRangeException)},
        {&bad, &typeid(YBadParameterException)},
        {&base, &typeid(YException)},
    };
    for (const auto& [e, type] : cases) {
        const auto p = forwarded(*e);
        EXPECT_EQ(typeOf(p), *type) << type->name();
    }
    try {
        // The type alone is not enough here: the status, and below it the elapsed time, have to
        // survive the forwarding along with the message.
        forwardException(YHttpException(503, "busy"));
    } catch (const YHttpException& e) {
        EXPECT_EQ(e.status(), 503);
        EXPECT_STREQ(e.what(), "busy");
    }
    try {
        forwardException(YTimeoutException(1.25, "slow"));
    } catch (const YTimeoutException& e) {
        EXPECT_EQ(e.elapsed(), 1.25);
        EXPECT_STREQ(e.what(), "slow");
    }
    // Types that forwardException does not keep arrive as a base class: these two as YException, a
    // standard runtime_error as plain std::exception.
    EXPECT_EQ(typeOf(forwarded(YTerminateException("stop"))), typeid(YException));
    EXPECT_EQ(typeOf(forwarded(YNotImplementedException("ni"))), typeid(YException));
    EXPECT_EQ(typeOf(forwarded(std::runtime_error("x"))), typeid(std::exception));
}

class BrenkToolsSimTest : public ::testing::Test {
protected:
    // Must stay declared before client, whose initializer asks it for host and port; members are
    // built in the order of their declaration.
    DetectorSim sim;
    YHttpClient client{sim.host(), sim.port()};
    std::atomic<bool> abort{false};
};

TEST_F(BrenkToolsSimTest, JsonGetChecksTheContentType) {
    // Parameters after the media type are allowed and a missing header is accepted, but the
    // comparison is case-sensitive, so "Application/JSON" is refused.
    const struct {
        const char* contentType;
        const char* error;  // null: accepted
    } cases[] = {
        {"application/json; charset=utf-8", nullptr},
        {nullptr, nullptr},
        {"text/plain", "Expected application/json, got text/plain"},
        {"Application/JSON", "Expected application/json, got Application/JSON"},
    };
    for (const auto& c : cases) {
        sim.clearFaults();
        sim.reply("GET", "/v", 200, R"({"value": "x"})", c.contentType);
        try {
            EXPECT_EQ(brenktools::httpGetValue("/v", client, abort), "x");
            // Reached only when nothing was thrown, so a case that expects an error fails here.
            EXPECT_EQ(c.error, nullptr);
        } catch (const YRuntimeException& e) {
            ASSERT_NE(c.error, nullptr);
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    const auto log = sim.log();
    // One entry for each case: clearFaults leaves the log alone.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].header("accept"), "application/json");
    EXPECT_EQ(log[0].body, "");
}

TEST_F(BrenkToolsSimTest, ParseFailuresAndStatusesOfJsonGet) {
    // An empty 204 passes the status rule and then fails as JSON. Broken text, a wrong top-level
    // type, a missing key and a wrong value type all give the same message.
    const struct {
        int status;
        const char* body;
        const char* error;
    } cases[] = {
        {204, "", "Error while parsing json string"},
        {200, "[1, 2]", "Error while parsing json string"},
        {200, "42", "Error while parsing json string"},
        {200, "{\"value\": ", "Error while parsing json string"},
        {200, "{\"val\": \"x\"}", "Error while parsing json string"},
        {200, "{\"value\": 3}", "Error while parsing json string"},
    };
    for (const auto& c : cases) {
        sim.clearFaults();
        sim.reply("GET", "/v", c.status, c.body, "application/json");
        try {
            brenktools::httpGetValue("/v", client, abort);
            FAIL() << c.body;
        } catch (const YRuntimeException& e) {
            EXPECT_STREQ(e.what(), c.error) << c.body;
        }
    }
    sim.clearFaults();
    // The body is no JSON, yet the HTTP error comes out: the status is judged before the parsing.
    sim.reply("GET", "/v", 404, "not here");
    try {
        brenktools::httpGetValue("/v", client, abort);
        FAIL();
    } catch (const YHttpException& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_STREQ(e.what(), "not here");
    }
}

TEST_F(BrenkToolsSimTest, PutSendsTheExactBodyAndHeader) {
    sim.reply("PUT", "/p", 204, "", nullptr);
    brenktools::httpPutValue("/p", client, 5, abort);
    brenktools::httpPutValue("/p", client, 5.0, abort);
    // A string literal converts to bool more readily than to std::string; the quoted body expected
    // below shows that it is sent as text, not as true.
    brenktools::httpPutValue("/p", client, "enabled", abort);
    brenktools::httpPutValue("/p", client, true, abort);
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].body, "{\"value\":5}\n");
    EXPECT_EQ(log[1].body, "{\"value\":5}\n");
    EXPECT_EQ(log[2].body, "{\"value\":\"enabled\"}\n");
    EXPECT_EQ(log[3].body, "{\"value\":true}\n");
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].header("content-length"), "12");
    // Searched in the raw head with both line ends, so the header's spelling, including the
    // missing space after the colon, is pinned exactly.
    EXPECT_NE(log[0].head.find("\r\ncontent-type:application/json; charset=utf-8\r\n"), std::string::npos);
    // An Expect header would have the client wait for an interim reply before sending the body.
    EXPECT_FALSE(log[0].hasHeader("expect"));
}

TEST_F(BrenkToolsSimTest, PutTimeoutIsMeasuredFromBeforeTheRequest) {
    Json::Value a;
    a["type"] = "reply";
    a["status"] = 408;
    // The simulator holds its 408 back for 0.4 s, so a clock started only when the reply arrives
    // would show almost nothing and fail the lower bound.
    a["delay"] = 0.4;
    sim.fault("PUT", "/p", a);
    try {
        brenktools::httpPutValue("/p", client, 1, abort);
        FAIL();
    } catch (const YTimeoutException& e) {
        EXPECT_GE(e.elapsed(), 0.4);
        EXPECT_LT(e.elapsed(), 5.0);
    }
}
