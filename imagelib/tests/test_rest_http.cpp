// The HTTP transport against the detector simulator: URLs, header lines and
// bodies as they go over the wire, replies of any status, aborts, time bounds
// and downloads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <halvren/YException.h>
#include <yimage/YHttpClient.h>
#include "DetectorSim.h"
#include "image_test_util.h"

namespace fs = std::filesystem;
using halvren::YBadParameterException;
using halvren::YRuntimeException;
using halvren::imglib::YHttpClient;
using halvren::testing::DetectorSim;

namespace {

// Copies by size and not up to a NUL, so a body such as "a\0b" keeps its three bytes. An empty
// string skips the copy and gives an image of size 0, the same as passing {}.
halvren::image::YImageData bytes(const std::string& s) {
    halvren::image::YImageData d;
    d.resize(std::uint32_t(s.size()));
    if (!s.empty()) std::memcpy(d.data(), s.data(), s.size());
    return d;
}

// The reverse of bytes(): the length comes from size(), so NULs inside a reply survive, and an
// empty body gives "" without reading cdata().
std::string text(const halvren::image::YImageData& d) {
    return d.size() ? std::string(d.cdata(), d.size()) : "";
}

// Binary mode keeps line ends as they are on disk. A file that can't be opened reads as "", so
// comparing with non-empty content also fails when the file is missing.
std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

using testutil::errorOf;
using testutil::secondsSince;
using testutil::TempDir;

// gtest builds a new fixture for each test, so every test starts with its own simulator, and log
// entries and faults don't carry over.
class HttpClientTest : public ::testing::Test {
protected:
    DetectorSim sim;
    std::atomic<bool> noAbort{false};
};

}  // namespace

TEST_F(HttpClientTest, UrlIsHostPortAndPathWithOneSlashAndOneScheme) {
    YHttpClient plain(sim.host(), sim.port());
    YHttpClient schemed("http://" + sim.host(), sim.port());
    EXPECT_EQ(plain.host(), sim.host());
    EXPECT_EQ(plain.port(), sim.port());
    // The first two calls differ only in the leading slash and must give the same path; the third
    // adds a scheme in the host. The empty path after them still becomes "/".
    plain.query("/detector/api/version/", YHttpClient::GET, {}, {});
    plain.query("detector/api/version/", YHttpClient::GET, {}, {});
    schemed.query("detector/api/version/", YHttpClient::GET, {}, {});
    plain.query("", YHttpClient::GET, {}, {});
    const auto log = sim.log();
    // ASSERT and not EXPECT, because the lines below index up to log[3] and would read past the
    // end of a shorter log.
    ASSERT_EQ(log.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(log[i].path, "/detector/api/version/");
    EXPECT_EQ(log[3].path, "/");
    EXPECT_EQ(log[0].header("User-Agent"), "libcurl-agent/1.0");

    // The scheme test is case-sensitive: a capitalised scheme gets a second
    // one, which is no usable URL.
    YHttpClient capital("HTTP://" + sim.host(), sim.port());
    EXPECT_THROW(capital.query("/x", YHttpClient::GET, {}, {}), YRuntimeException);
}

TEST_F(HttpClientTest, RequestHeaderLinesAreLowerCasedNameColonValue) {
    YHttpClient client(sim.host(), sim.port());
    client.query("/detector/api/version/", YHttpClient::PUT, {{" Content-Type\t", "  text/x;  a=b"}},
                 bytes("xyz"));
    client.query("/detector/api/version/", YHttpClient::PUT, {{" EXPECT ", "nothing"}}, bytes("xyz"));
    // The checks search the raw head with the line breaks on both sides, so they pin the whole
    // line: the case of the name, the two blanks before text/x and nothing after the value.
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 2u);
    // Name trimmed and lower-cased, value unchanged, no blank after the colon;
    // no expect-continue header before the body.
    EXPECT_NE(log[0].head.find("\r\ncontent-type:  text/x;  a=b\r\n"), std::string::npos) << log[0].head;
    EXPECT_FALSE(log[0].hasHeader("Expect"));
    EXPECT_EQ(log[0].body, "xyz");
    // A caller's own Expect header goes out as given, and no other.
    EXPECT_NE(log[1].head.find("\r\nexpect:nothing\r\n"), std::string::npos) << log[1].head;
}

TEST_F(HttpClientTest, MethodsAndBodiesOnTheWire) {
    YHttpClient client(sim.host(), sim.port());
    // The explicit length is needed: without it the string would end at the NUL and hold only "a".
    // The seven bytes are a, NUL, b, CR, LF and the two braces, which shows that bodies are sent
    // by length and not as text.
    const std::string body("a\0b\r\n{}", 7);
    client.query("/p", YHttpClient::PUT, {}, bytes(body));
    client.query("/p", YHttpClient::POST, {}, bytes(body));
    client.query("/p", YHttpClient::DELETE, {}, {});
    client.query("/p", YHttpClient::GET, {}, {});
    client.query("/p", YHttpClient::PUT, {}, {});
    EXPECT_THROW(
        {
            try {
                client.query("/p", static_cast<YHttpClient::Method>(4), {}, {});
            } catch (const YRuntimeException& e) {
                EXPECT_STREQ(e.what(), "Http method not implemented");
                // Thrown again so that the outer EXPECT_THROW sees the exception; the inner catch
                // is there only to check the message.
                throw;
            }
        },
        YRuntimeException);
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 5u);  // nothing was sent for the unknown method
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].body, body);
    EXPECT_EQ(log[0].header("Content-Length"), "7");
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].body, body);
    EXPECT_EQ(log[2].method, "DELETE");
    EXPECT_EQ(log[2].body, "");
    for (const char* header : {"Content-Length", "Content-Type", "Transfer-Encoding"})
        EXPECT_FALSE(log[2].hasHeader(header)) << header << " in\n" << log[2].head;
    EXPECT_EQ(log[3].method, "GET");
    EXPECT_FALSE(log[3].hasHeader("Content-Length"));
    EXPECT_EQ(log[4].method, "PUT");
    // A PUT without a body still states a length of 0, unlike the DELETE and GET above, which
    // carry no length at all.
    EXPECT_EQ(log[4].header("Content-Length"), "0");
}

TEST_F(HttpClientTest, ReplyOfAnyStatusWithTrimmedHeaders) {
    Json::Value action;
    action["type"] = "reply";
    action["status"] = 500;
    action["body"] = "broken";
    action["content_type"] = "  text/plain;  charset=x  ";
    Json::Value headers(Json::arrayValue);
    // Each header is a [name, value] pair in an array. A JSON object could not hold the same name
    // twice, nor keep the order that the X-Twice check depends on.
    auto add = [&](const char* n, const char* v) {
        Json::Value h(Json::arrayValue);
        h.append(n);
        h.append(v);
        headers.append(h);
    };
    add("X-Empty", "");
    add("X-Twice", "first");
    add("x-twice", "second");
    action["headers"] = headers;
    sim.fault("GET", "/p", action);
    YHttpClient client(sim.host(), sim.port());
    // A status of 500 comes back as a normal result; exceptions are kept for requests that get no
    // complete reply.
    const YHttpClient::QueryReturn r = client.query("/p", YHttpClient::GET, {}, {});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(text(r.body), "broken");
    // Only the outer blanks are trimmed; the two blanks after the semicolon stay.
    EXPECT_EQ(r.headers.at("content-type"), "text/plain;  charset=x");
    EXPECT_EQ(r.headers.at("x-empty"), "");
    // X-Twice and x-twice fall on one lower-case key, and the later value replaces "first".
    EXPECT_EQ(r.headers.at("x-twice"), "second");
    EXPECT_EQ(r.headers.at("content-length"), "6");
    // The status line passes through the same stream as the headers in libcurl, so it must not end
    // up in the map as an entry.
    for (const auto& [name, value] : r.headers) EXPECT_EQ(name.find("HTTP/"), std::string::npos);
}

TEST_F(HttpClientTest, AbortFlagSetBeforeOrDuringRequestEndsIt) {
    YHttpClient client(sim.host(), sim.port());
    std::atomic<bool> abort{true};
    try {
        client.query("/detector/api/version/", YHttpClient::GET, abort, {}, {});
        FAIL() << "no exception";
    } catch (const YRuntimeException& e) {
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Http request failed: ", 0), 0u) << e.what();
    }
    // Still usable, then aborted from another thread while the detector hangs.
    EXPECT_EQ(client.query("/detector/api/version/", YHttpClient::GET, {}, {}).status, 200);
    Json::Value hang;
    hang["type"] = "hang";
    hang["max_seconds"] = 30;
    sim.fault("GET", "/hang", hang);
    // The flag is still true from the first part. It has to be lowered before the thread starts,
    // or the request would end before it reached the detector.
    abort = false;
    const auto t0 = std::chrono::steady_clock::now();
    // Raised once the request hangs in the detector.
    std::thread raiser([&] {
        sim.waitForRequests("GET", "/hang", 1);
        abort = true;
    });
    EXPECT_THROW(client.query("/hang", YHttpClient::GET, abort, {}, {}), YRuntimeException);
    // The thread holds references to abort and sim, and a std::thread destroyed while joinable
    // ends the process, so it is joined before anything else can leave the test.
    raiser.join();
    EXPECT_LT(secondsSince(t0), 5.0);
    sim.release();
    const auto r = client.query("/detector/api/version/", YHttpClient::GET, {}, {});
    EXPECT_EQ(r.status, 200);
}

TEST_F(HttpClientTest, StalledTransferFailsAfterTheTimeBound) {
    YHttpClient client(sim.host(), sim.port());
    EXPECT_DOUBLE_EQ(client.timeout(), YHttpClient::defaultTimeout);
    // NaN compares false with everything, so a bare "value <= 0" check would let it through;
    // HUGE_VAL is infinity and stands for a bound that never ends.
    for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL})
        EXPECT_THROW(client.setTimeout(bad), YBadParameterException);
    client.setTimeout(1.0);
    Json::Value hang;
    hang["type"] = "hang";
    hang["max_seconds"] = 30;
    sim.fault("GET", "/hang", hang, 1);
    const auto t0 = std::chrono::steady_clock::now();
    try {
        client.query("/hang", YHttpClient::GET, {}, {});
        FAIL() << "no exception";
    } catch (const YRuntimeException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Http request failed: ", 0), 0u);
    }
    // Well above the 1 s bound to allow for a slow machine, yet far below the 30 s of the hang, so
    // a client that merely waited the hang out would fail here.
    EXPECT_LT(secondsSince(t0), 5.0);
    sim.release();
    EXPECT_EQ(client.query("/detector/api/version/", YHttpClient::GET, {}, {}).status, 200);
}

TEST_F(HttpClientTest, TrickledReplyEndsByTheDeadline) {
    YHttpClient client(sim.host(), sim.port());
    EXPECT_DOUBLE_EQ(client.deadline(), YHttpClient::defaultDeadline);
    // 2e7 is finite and positive, so the deadline also has an upper limit, somewhere below that
    // value.
    for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL, 2e7})
        EXPECT_THROW(client.setDeadline(bad), YBadParameterException);
    // Four bytes a second never stall the transfer; the deadline ends it.
    client.setTimeout(1.0);
    client.setDeadline(2.0);
    Json::Value trickle;
    trickle["type"] = "trickle";
    // 1000 bytes at 4 a second would take 250 s, so the reply can't complete within the 2 s
    // deadline.
    trickle["length"] = 1000;
    trickle["bytes_per_second"] = 4;
    trickle["max_seconds"] = 20;
    // The count of 2 covers the query and the download below, one slow reply each.
    sim.fault("GET", "/slow", trickle, 2);
    TempDir dir;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string expected = "Http request failed: no complete reply within the deadline of 2 s";
    EXPECT_EQ(errorOf([&] { client.query("/slow", YHttpClient::GET, {}, {}); }), expected);
    std::atomic<bool> abort{false};
    EXPECT_EQ(errorOf([&] { client.download("/slow", (dir.path / "f").string(), abort, {}); }), expected);
    // Two requests of 2 s each make about 4 s; the rest is slack.
    EXPECT_LT(secondsSince(t0), 8.0);
    // The download had already received some bytes when it ended, so this shows that neither the
    // target nor a partial file stays behind.
    EXPECT_TRUE(fs::is_empty(dir.path));
    EXPECT_EQ(client.query("/detector/api/version/", YHttpClient::GET, {}, {}).status, 200);
}

TEST_F(HttpClientTest, TransportFailuresThrowAndTheClientRecovers) {
    YHttpClient dead(sim.host(), DetectorSim::closedPort());
    try {
        dead.query("/detector/api/version/", YHttpClient::GET, {}, {});
        FAIL() << "no exception";
    } catch (const YRuntimeException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Http request failed: ", 0), 0u);
    }
    YHttpClient client(sim.host(), sim.port());
    Json::Value drop;
    drop["type"] = "drop";
    // The fault applies once, so the same path answers normally on the next request.
    sim.fault("GET", "/detector/api/version/", drop, 1);
    EXPECT_THROW(client.query("/detector/api/version/", YHttpClient::GET, {}, {}), YRuntimeException);
    const auto r = client.query("/detector/api/version/", YHttpClient::GET, {{"a", "b"}}, {});
    EXPECT_EQ(r.status, 200);
    const auto log = sim.log();
    // The dropped request is logged as well, which makes the good one log[1]. The dead client adds
    // nothing, since it never reached the simulator.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].header("a"), "b");
}

TEST_F(HttpClientTest, ClientsMadeOneAfterAnotherEachWork) {
    // The last client of the process cleans libcurl up; a later one sets it
    // up again.
    for (int i = 0; i < 3; ++i) {
        // Destroyed at the end of each pass, so no client is alive when the next one is made.
        YHttpClient client(sim.host(), sim.port());
        EXPECT_EQ(client.query("/detector/api/version/", YHttpClient::GET, {}, {}).status, 200);
    }
    // Held by pointer so that it can be destroyed while the second client lives; that must not
    // clean up libcurl under the survivor.
    auto first = std::make_unique<YHttpClient>(sim.host(), sim.port());
    YHttpClient second(sim.host(), sim.port());
    first.reset();
    EXPECT_EQ(second.query("/detector/api/version/", YHttpClient::GET, {}, {}).status, 200);
}

TEST_F(HttpClientTest, LargeReplyBodyArrivesWhole) {
    // 2000 x 1500 pixels of 32 bits: 12 MB in many pieces.
    sim.setFrame(2000, 1500, "uint32", 123456);
    sim.pushFrames(1);
    YHttpClient client(sim.host(), sim.port());
    const auto r = client.query("/monitor/api/1.8.0/images/monitor?timeout=0", YHttpClient::GET, {}, {});
    ASSERT_EQ(r.status, 200);
    // Stops the test on a short body, before the size is used to compute an offset.
    ASSERT_EQ(r.body.size(), std::stoul(r.headers.at("content-length")));
    const std::uint64_t n = 2000ull * 1500;
    std::uint32_t last;
    // Counted back from the end, so whatever precedes the pixels doesn't matter. The copy avoids
    // reading a 32-bit value through a pointer that may not be aligned.
    std::memcpy(&last, r.body.cdata() + r.body.size() - 4, 4);
    // The last pixel has index 2,999,999; a lost or repeated piece anywhere before it would shift
    // or cut the end of the body.
    EXPECT_EQ(last, halvren::testing::simPattern(n - 1, 123456, 0, 32));
}

TEST_F(HttpClientTest, DownloadReplacesTheTargetOnlyOnSuccess) {
    TempDir dir;
    const fs::path target = dir.path / "a.h5";
    sim.command(R"({"cmd":"add_file","name":"a.h5","content_b64":"aGVsbG8="})");  // "hello"
    YHttpClient client(sim.host(), sim.port());
    std::atomic<bool> abort{false};

    auto r = client.download("/data/a.h5", target.string(), abort, {});
    EXPECT_EQ(r.status, 200);
    // The content goes to the file, so the returned body stays empty while status and headers are
    // filled in as for query().
    EXPECT_EQ(r.body.size(), 0u);
    EXPECT_EQ(r.headers.at("content-length"), "5");
    EXPECT_EQ(readFile(target), "hello");
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));

    // An error reply leaves the good file as it was and no temporary file.
    r = client.download("/data/missing.h5", target.string(), abort, {});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(readFile(target), "hello");
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));

    // A failed transfer leaves neither the target nor a temporary file.
    const fs::path other = dir.path / "b.h5";
    Json::Value cut;
    cut["type"] = "reply";
    cut["status"] = 200;
    cut["body"] = "hel";
    // Keeps the simulator from adding the true length of 3, so the only Content-Length is the 5
    // set below. The reply then ends two bytes short and the transfer fails in spite of its status
    // 200.
    cut["no_content_length"] = true;
    cut["headers"] = Json::Value(Json::arrayValue);
    cut["headers"].append(Json::Value(Json::arrayValue));
    cut["headers"][0].append("Content-Length");
    cut["headers"][0].append("5");
    sim.fault("GET", "/data/a.h5", cut, 1);
    EXPECT_THROW(client.download("/data/a.h5", other.string(), abort, {}), YRuntimeException);
    EXPECT_FALSE(fs::exists(other));
    // The one entry is a.h5 from the first download. Counting entries finds a leftover temporary
    // file whatever its name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

    // An empty reply gives an empty file.
    sim.command(R"({"cmd":"add_file","name":"empty","content_b64":""})");
    // No data ever arrives to be written, so the file must come into being without a write.
    r = client.download("/data/empty", (dir.path / "empty").string(), abort, {});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(fs::exists(dir.path / "empty"));
    EXPECT_EQ(fs::file_size(dir.path / "empty"), 0u);

    // No temporary file can be made: nothing is sent.
    sim.clearLog();
    // The directory no/such doesn't exist, so opening the temporary file fails. That has to happen
    // before the request goes out, as the empty log then shows.
    EXPECT_THROW(client.download("/data/a.h5", (dir.path / "no" / "such" / "x").string(), abort, {}),
                 YRuntimeException);
    EXPECT_TRUE(sim.log().empty());
}
