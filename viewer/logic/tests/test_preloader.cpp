// The preloader: its cache and filling thread in this process, its server in
// a host process spoken to by a byte-protocol client process, and the
// viewer's client end.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YImageWriter.h>

#include "PrivateRunDirectory.h"
#include "RoiTestImages.h"
#include "preloader/Preloader.h"
#include "preloader/PreloaderCache.h"
#include "preloader/PreloaderClient.h"
#include "preloader/PreloaderService.h"

using halvren::imglib::YImage;
using namespace ostrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int frameWidth = 24, frameHeight = 10;
constexpr std::uint64_t frameBytes = std::uint64_t(frameWidth) * frameHeight * 4;

YImage frame(int number) { return test::numberedFrame(frameWidth, frameHeight, number); }

std::string frameName(const fs::path& dir, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.cbf", number);
    return (dir / name).string();
}

void writeFrames(const fs::path& dir, int first, int last) {
    for (int n = first; n <= last; ++n) halvren::imglib::YImageWriter::write(frame(n), frameName(dir, n));
}

// The line the client prints for a frame: size, bits and the hash of its bytes.
std::string described(const YImage& image) {
    const auto* p = reinterpret_cast<const unsigned char*>(image.cdata());
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint64_t i = 0, n = image.size() * image.dataSize(); i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return std::to_string(image.width()) + " " + std::to_string(image.height()) + " " +
           std::to_string(image.dataSize() * 8) + " " + std::to_string(h);
}

// Polls until the condition holds, at most `limit`.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

using Environment = PrivateRunDirectory;
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new PrivateRunDirectory("ostrel_preloader"));

bool isCached(const PreloaderCache& cache, const std::string& path, std::uint32_t index) {
    try {
        (void)cache[{path, index}];
        return true;
    } catch (const halvren::YOutOfRangeException&) {
        return false;
    }
}

// The server in a host process of its own, on a channel of a unique id.
class Host {
public:
    Host() : _id("ostrel_pl_" + std::to_string(::getpid()) + "_" + std::to_string(++_count)) {
        _process.start(OSTREL_PRELOADER_HOST, {QString::fromStdString(_id)});
        EXPECT_TRUE(_process.waitForStarted(20000));
        EXPECT_TRUE(waitOut("ready\n"));
    }
    // Killed by its pid; the channel's objects and lock files it leaves are removed.
    ~Host() {
        const qint64 pid = _process.processId();
        if (pid > 0) ::kill(pid_t(pid), SIGKILL);
        _process.waitForFinished(20000);
        for (const char* prefix :
             {"__HALVREN_OSTREL_MSQ_ADMIN_", "__HALVREN_OSTREL_MSQ_DATA_1", "__HALVREN_OSTREL_MSQ_DATA_2"})
            ::shm_unlink(("/" + std::string(prefix) + _id).c_str());
        for (const char* prefix : {"__HALVREN_OSTREL_FLK_MAIN_", "__HALVREN_OSTREL_FLK_SUB_"})
            fs::remove(Environment::root / "run" / (std::string(prefix) + _id));
        for (const char* prefix : {"__HALVREN_OSTREL_MSQ_ADMIN_", "__HALVREN_OSTREL_MSQ_DATA_1"})
            EXPECT_FALSE(fs::exists("/dev/shm/" + std::string(prefix) + _id));
    }
    const std::string& id() const { return _id; }
    bool running() const { return _process.state() == QProcess::Running; }

    std::string out() { return _out += _process.readAllStandardOutput().toStdString(); }
    std::string err() { return _err += _process.readAllStandardError().toStdString(); }
    bool waitOut(const std::string& text) {
        return eventually([&] {
            _process.waitForReadyRead(5);
            return out().find(text) != std::string::npos;
        });
    }
    bool waitErr(const std::string& text) {
        return eventually([&] {
            _process.waitForReadyRead(5);
            return err().find(text) != std::string::npos;
        });
    }

    // Runs the client with these steps; its output lines.
    struct Client {
        int code;
        std::vector<std::string> lines;
    };
    Client client(const QStringList& steps) {
        QProcess peer;
        peer.start(OSTREL_PRELOADER_PEER, QStringList{QString::fromStdString(_id)} + steps);
        Client result{-1, {}};
        if (!peer.waitForFinished(30000)) {
            peer.kill();
            peer.waitForFinished(5000);
            ADD_FAILURE() << "the client did not finish";
            return result;
        }
        result.code = peer.exitCode();
        for (const QString& line : QString(peer.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            result.lines.push_back(line.toStdString());
        return result;
    }

private:
    static inline int _count = 0;
    std::string _id;
    QProcess _process;
    std::string _out, _err;
};

class PreloaderSeries : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        series = Environment::root / "series";
        fs::create_directories(series);
        writeFrames(series, 1, 17);
        // Frames 13 and 16 cannot be read: the filling thread reports the
        // first it meets and stops there; the report of 13 after a request
        // at 10 tells the tests that 11 and 12 are cached, that of 16 after
        // one at 13 that 14 and 15 are.
        for (int n : {13, 16}) std::ofstream(frameName(series, n), std::ios::trunc) << "not an image";
        path = frameName(series, 1);
    }
    static fs::path series;
    static std::string path;
};
fs::path PreloaderSeries::series;
std::string PreloaderSeries::path;

QString step(const char* name, int index, const std::string& path) {
    return QString("%1:%2:%3").arg(name).arg(index).arg(QString::fromStdString(path));
}

}  // namespace

TEST(PreloaderCodec, RequestAndReplyBytes) {
    const std::string bytes = PreloaderService::pack(PreloaderService::PUT, 0x01020304u, "a/b");
    EXPECT_EQ(bytes, std::string("\x01\0\0\0\x04\x03\x02\x01"
                                 "a/b",
                                 11));
    PreloaderService::Method method = PreloaderService::GET;
    std::uint32_t index = 0;
    std::string path = "old";
    PreloaderService::unpack(bytes, method, index, path);
    EXPECT_EQ(method, PreloaderService::PUT);
    EXPECT_EQ(index, 0x01020304u);
    EXPECT_EQ(path, "a/b");
    // Exactly 8 bytes: an empty path; an unknown method value passes as it is.
    PreloaderService::unpack(std::string("\x02\0\0\0\xff\xff\xff\xff", 8), method, index, path);
    EXPECT_EQ(int(method), 2);
    EXPECT_EQ(index, 0xffffffffu);
    EXPECT_EQ(path, "");
    // Shorter requests are refused before anything is read or changed.
    for (std::size_t n : {0, 3, 7}) {
        path = "kept";
        EXPECT_THROW(PreloaderService::unpack(std::string(n, '\1'), method, index, path),
                     halvren::YBadParameterException);
        EXPECT_EQ(path, "kept");
    }
    bool found = false;
    EXPECT_EQ(PreloaderService::pack(true), std::string(1, '\1'));
    EXPECT_EQ(PreloaderService::pack(false), std::string(1, '\0'));
    PreloaderService::unpack(std::string(1, '\7'), found);
    EXPECT_TRUE(found);
    EXPECT_THROW(PreloaderService::unpack(std::string(), found), halvren::YBadParameterException);
}

TEST(PreloaderCache, CountsBytesAndKeepsOnlyWhatLiesBeyondTheKey) {
    PreloaderCache cache;
    for (std::uint32_t i = 1; i <= 5; ++i) cache.add({"p", i}, frame(int(i)));
    cache.add({"p/", 9}, frame(9));  // a longer path sorts after its prefix
    cache.add({"o", 9}, frame(9));
    cache.add({"q", 1}, test::imageOf<double>(3, 2, [](int, int) { return 1.0; }));
    EXPECT_EQ(cache.fill(), 7 * frameBytes + 48);
    EXPECT_TRUE(cache.count({"p", 3}));
    EXPECT_FALSE(cache.count({"p", 6}));
    EXPECT_EQ(described(cache[{"p", 2}]), described(frame(2)));
    try {
        (void)cache[{"p", 6}];
        ADD_FAILURE() << "an absent key was found";
    } catch (const halvren::YOutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "Cache fault");
    }
    cache.eraseIfLessEqual({"p", 3});
    EXPECT_EQ(cache.fill(), 2 * frameBytes);
    for (std::uint32_t i = 1; i <= 5; ++i) EXPECT_EQ(cache.count({"p", i}), i > 3) << i;
    EXPECT_FALSE(cache.count({"p/", 9}));
    EXPECT_FALSE(cache.count({"o", 9}));
    cache.eraseIfLessEqual({"z", 0});
    EXPECT_EQ(cache.fill(), 0u);
}

// The worked example: (p, 10) fills 11 to 40; (p, 20) keeps 21 to 40 without
// reading them again and goes on from 41; (p, 30) then (p, 12) read 13 to 30
// again; (q, 5) drops p and reads q from 6.
TEST(PreloaderFilling, FollowsTheRequestsAsTheyMove) {
    const fs::path dir = Environment::root / "filling";
    fs::create_directories(dir / "p");
    fs::create_directories(dir / "q");
    writeFrames(dir / "p", 1, 40);
    writeFrames(dir / "q", 1, 8);
    const std::string p = frameName(dir / "p", 1), q = frameName(dir / "q", 1);
    PreloaderCache cache;
    Preloader preloader(cache);
    auto holds = [&](const std::string& path, std::uint32_t first, std::uint32_t last) {
        return eventually([&] { return cache.fill() == (last - first + 1) * frameBytes; }) &&
               isCached(cache, path, first) && isCached(cache, path, last) &&
               !isCached(cache, path, first - 1) && !isCached(cache, path, last + 1);
    };

    preloader.run({p, 10});
    ASSERT_TRUE(holds(p, 11, 40));
    EXPECT_EQ(described(cache[{p, 27}]), described(frame(27)));
    // 21 to 40 now exist only in the cache; 41 to 44 are new on disk.
    for (int n = 21; n <= 40; ++n) fs::remove(frameName(dir / "p", n));
    writeFrames(dir / "p", 41, 44);
    preloader.run({p, 20});
    ASSERT_TRUE(holds(p, 21, 44));
    EXPECT_EQ(described(cache[{p, 33}]), described(frame(33)));
    // The same request again changes nothing.
    preloader.run({p, 20});
    writeFrames(dir / "p", 21, 40);
    preloader.run({p, 30});
    ASSERT_TRUE(holds(p, 31, 44));
    preloader.run({p, 12});
    ASSERT_TRUE(holds(p, 13, 44));
    preloader.run({q, 5});
    ASSERT_TRUE(holds(q, 6, 8));
    EXPECT_FALSE(isCached(cache, p, 20));
}

TEST(PreloaderFilling, StopsWhileFilling) {
    const fs::path dir = Environment::root / "stopping";
    fs::create_directories(dir);
    writeFrames(dir, 1, 200);
    PreloaderCache cache;
    {
        Preloader preloader(cache);
        preloader.run({frameName(dir, 1), 1});
        ASSERT_TRUE(eventually([&] { return cache.fill() > 0; }));
    }  // joins the thread; a hang is ended by the test's time-out
    EXPECT_GT(cache.fill(), 0u);
}

TEST_F(PreloaderSeries, AnswersFromTheCacheAndReadsAhead) {
    Host host;
    // Empty cache: a miss, then reading ahead from 11.
    auto c = host.client({step("get", 10, path)});
    EXPECT_EQ(c.lines, std::vector<std::string>{"reply 0"});
    EXPECT_TRUE(host.waitOut("Preloader: GET, " + path + ", 10\nPreloader: Cache Fault\n"));
    ASSERT_TRUE(host.waitErr("Preloader: Error opening " + path + ":13\n          "));
    c = host.client({step("get", 11, path), step("put", 11, path), step("get", 12, path)});
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.lines, (std::vector<std::string>{"reply 1 " + described(frame(11)), "sent",
                                                 "reply 1 " + described(frame(12))}));
    // A series that cannot be opened leaves the cache as it was.
    const std::string missing = (Environment::root / "nothing" / "frame_00001.cbf").string();
    c = host.client({step("get", 5, missing)});
    EXPECT_EQ(c.lines, std::vector<std::string>{"reply 0"});
    ASSERT_TRUE(host.waitErr("Preloader: Error opening " + missing + "\n          "));
    // A request beyond the unreadable frame moves the reading on.
    c = host.client({step("get", 13, path)});
    EXPECT_EQ(c.lines, std::vector<std::string>{"reply 0"});
    ASSERT_TRUE(host.waitErr("Preloader: Error opening " + path + ":16\n          "));
    // The same file spelled otherwise is another key: a miss.
    const std::string spelledOtherwise = (series / "." / "frame_00001.cbf").string();
    c = host.client({step("get", 14, path), step("get", 15, spelledOtherwise)});
    EXPECT_EQ(c.lines, (std::vector<std::string>{"reply 1 " + described(frame(14)), "reply 0"}));
    EXPECT_TRUE(host.waitOut("Preloader: PUT, " + path + ", 11\n"));
    EXPECT_TRUE(host.running());
}

TEST_F(PreloaderSeries, DropsShortAndUnknownRequestsAndServesOn) {
    Host host;
    const auto c = host.client(
        {"raw:010203", QString("method:2:5:") + path.c_str(), step("get", 7, ""), step("get", 3, "q")});
    EXPECT_EQ(c.lines, (std::vector<std::string>{"sent", "sent", "reply 0", "reply 0"}));
    EXPECT_TRUE(host.waitOut("Preloader: GET, q, 3\nPreloader: Cache Fault\n"));
    EXPECT_TRUE(host.waitErr("Preloader: dropped a request: Preloader request of 3 bytes, of at least 8"));
    // Method 2 left no trace; the 8-byte request asked for an empty path.
    EXPECT_EQ(host.out(),
              "ready\nPreloader: GET, , 7\nPreloader: Cache Fault\n"
              "Preloader: GET, q, 3\nPreloader: Cache Fault\n");
    EXPECT_TRUE(host.running());
}

// A client ends after the reply 1, leaving the image sent to it in the
// channel: the next client never sees it and is served as usual.
TEST_F(PreloaderSeries, ServesTheNextClientAfterOneDiedMidRequest) {
    Host host;
    host.client({step("get", 10, path)});
    ASSERT_TRUE(host.waitErr("Preloader: Error opening " + path + ":13\n"));
    auto c = host.client({step("die-after-reply", 11, path)});
    EXPECT_EQ(c.code, 3);
    EXPECT_EQ(c.lines, std::vector<std::string>{"reply 1"});
    c = host.client({step("get", 12, path), step("get", 13, path)});
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.lines, (std::vector<std::string>{"reply 1 " + described(frame(12)), "reply 0"}));
    ASSERT_TRUE(host.waitErr("Preloader: Error opening " + path + ":16\n"));
    c = host.client({step("get", 14, path)});
    EXPECT_EQ(c.lines, std::vector<std::string>{"reply 1 " + described(frame(14))});
    EXPECT_TRUE(host.running());
}

// Only regular files are read: a FIFO, a directory or a path with a NUL
// byte is refused at once (never holding the reading thread), also inside a
// series, checked on the opened file; the reading of a series ends at its
// first failure, reported once.
TEST(PreloaderService, RefusesWhatIsNoRegularFileAndStopsAtTheFirstFailure) {
    const fs::path dir = Environment::root / "special";
    fs::create_directories(dir / "folder");
    writeFrames(dir, 1, 5);
    fs::remove(frameName(dir, 3));
    std::ofstream(frameName(dir, 6), std::ios::trunc) << "not an image";
    ASSERT_EQ(::mkfifo(frameName(dir, 3).c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe_00001.cbf").c_str(), 0600), 0);
    fs::create_directories(dir / "folder" / "frame_00001.cbf");
    const std::string first = frameName(dir, 1);
    Host host;
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {(dir / "pipe_00001.cbf").string(),
         "Not a regular file (a FIFO): " + (dir / "pipe_00001.cbf").string()},
        {(dir / "folder" / "frame_00001.cbf").string(),
         "Not a regular file (a directory): " + (dir / "folder" / "frame_00001.cbf").string()},
        {first + std::string(1, '\0') + "x", "the path holds a NUL byte"},
    };
    for (const Case& c : cases) {
        QString hex = "raw:";
        for (unsigned char b : PreloaderService::pack(PreloaderService::GET, 1, c.path))
            hex += QString::asprintf("%02x", b);
        const auto reply = host.client({hex, "take-reply"});
        EXPECT_EQ(reply.lines, (std::vector<std::string>{"sent", "left 0"})) << c.reason;
        EXPECT_TRUE(host.waitErr("Preloader: Error opening " + c.path + "\n          " + c.reason + "\n"))
            << c.reason;
    }
    // A series with a FIFO as its third frame and an unreadable sixth: the
    // FIFO is refused once and nothing after it is read; a request at 4
    // reads 5 and stops at 6.
    auto c = host.client({step("get", 1, first)});
    EXPECT_EQ(c.lines, std::vector<std::string>{"reply 0"});
    const std::string refusal = "Preloader: Error opening " + first +
                                ":3\n          Not a regular file (a FIFO): " + frameName(dir, 3) + "\n";
    ASSERT_TRUE(host.waitErr(refusal));
    c = host.client({step("get", 4, first)});
    EXPECT_EQ(c.lines, std::vector<std::string>{"reply 0"});
    ASSERT_TRUE(host.waitErr("Preloader: Error opening " + first + ":6\n"));
    const std::string err = host.err();
    EXPECT_EQ(err.find(refusal), err.rfind(refusal)) << err;
    EXPECT_EQ(err.find(first + ":6\n"), err.rfind(first + ":6\n")) << err;
    c = host.client({step("get", 5, first)});
    EXPECT_EQ(c.lines, std::vector<std::string>{"reply 1 " + described(frame(5))});
    EXPECT_TRUE(host.running());
}

TEST(PreloaderClient, OneChannelPerProcess) {
    const std::string id = PreloaderClient::messageQueueId();
    EXPECT_EQ(id, "PRELOADER_" + std::to_string(::getpid()));
    const std::string object = "/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + id;
    {
        auto first = std::make_unique<PreloaderClient>();
        EXPECT_TRUE(first->hasChannel());
        EXPECT_TRUE(fs::exists(object));
        PreloaderClient second;
        EXPECT_TRUE(second.hasChannel());
        // The channel stays while any client of the process lives.
        first.reset();
        EXPECT_TRUE(fs::exists(object));
    }
    EXPECT_FALSE(fs::exists(object));

    PreloaderClient client;
    YImage image = frame(3);
    client.setEnabled(true);
    EXPECT_FALSE(client.get(image, 3, "anything"));
    EXPECT_EQ(described(image), described(frame(3)));
    client.put(3, "anything");
    YImage::OptionalData metadata;
    metadata.setImageDescription(std::string("described"));
    client.setDefaultOptData(metadata);
    EXPECT_TRUE(client.defaultOptData().imageDescription() == std::string("described"));
    client.setEnabled(false);
    EXPECT_FALSE(client.defaultOptData().imageDescription());
}

TEST(PreloaderClient, WithoutAChannelWarnsAndDoesNothing) {
    // No lock directory can be made (neither the runtime, the temporary nor
    // the cache directory exists): the channel cannot be opened.
    const std::string runtime = ::getenv("XDG_RUNTIME_DIR");
    const char* cacheBefore = ::getenv("XDG_CACHE_HOME");
    const std::optional<std::string> cache =
        cacheBefore ? std::optional<std::string>(cacheBefore) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent/run", 1);
    ::setenv("TMPDIR", "/nonexistent/tmp", 1);
    ::setenv("XDG_CACHE_HOME", "/nonexistent/cache", 1);
    testing::internal::CaptureStderr();
    PreloaderClient client;
    const std::string warning = testing::internal::GetCapturedStderr();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("TMPDIR");
    if (cache)
        ::setenv("XDG_CACHE_HOME", cache->c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
    EXPECT_FALSE(client.hasChannel());
    EXPECT_NE(warning.find("PreloaderClient: cannot open the channel " + PreloaderClient::messageQueueId()),
              std::string::npos)
        << warning;
    YImage image = frame(1);
    client.setEnabled(true);
    EXPECT_FALSE(client.get(image, 0, ""));
    EXPECT_EQ(described(image), described(frame(1)));
    client.put(0, "");
}
