// The program ostrel as a child process: the command line, the preloader
// mode served to the preloader's byte-protocol client, the daemon's remote
// control, the parent watchdog, and files on the command line that cannot
// be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <yimage/YHdf5Writer.h>
#include <yimage/YImageWriter.h>

#include "ApiTestKit.h"
#include "ReaderTestKit.h"
#include "RoiTestImages.h"
#include "bin/CheckParent.h"
#include "bin/CommandLine.h"

using apitest::Child;
using apitest::eventually;
using ostrel::CommandLine;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QProcessEnvironment offscreen() {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), q((apitest::Environment::root() / "config").string()));
    return env;
}

const std::string usage = std::string(CommandLine::usage()) + "\n";
const std::string version = "ostrel " OSTREL_VERSION "\n";

TEST(ProgramCommandLine, ReadsTheArgumentsInOrder) {
    struct Case {
        QStringList args;
        CommandLine::Action action;
        CommandLine::Mode mode;
        QString queue;
        int pid;
        bool shaders;
        QStringList files;
    };
    const Case cases[] = {
        {{}, CommandLine::RUN, CommandLine::INTERACTIVE, {}, 0, true, {}},
        {{"a.cbf", "--version", "--daemon"},
         CommandLine::VERSION,
         CommandLine::INTERACTIVE,
         {},
         0,
         true,
         {"a.cbf"}},
        {{"--help", "--parent-pid", "x"}, CommandLine::HELP, CommandLine::INTERACTIVE, {}, 0, true, {}},
        {{"--daemon"}, CommandLine::BAD_ARGUMENTS, CommandLine::INTERACTIVE, {}, 0, true, {}},
        {{"--parent-pid", "x1"}, CommandLine::BAD_ARGUMENTS, CommandLine::INTERACTIVE, {}, 0, true, {}},
        {{"--daemon", "q", "a.cbf"}, CommandLine::RUN, CommandLine::DAEMON, "q", 0, true, {"a.cbf"}},
        {{"--parent-pid", "123", "a.cbf"},
         CommandLine::RUN,
         CommandLine::INTERACTIVE,
         {},
         123,
         true,
         {"a.cbf"}},
        {{"--parent-pid", "0", "a.cbf"}, CommandLine::RUN, CommandLine::INTERACTIVE, {}, 0, true, {"a.cbf"}},
        // -h is the help the usage lists; an option it does not list is no
        // file name; Qt's own options are passed over with their values.
        {{"a.cbf", "-h", "--bogus"}, CommandLine::HELP, CommandLine::INTERACTIVE, {}, 0, true, {}},
        {{"--disableGLSL", "-Help", "a.cbf"},
         CommandLine::BAD_ARGUMENTS,
         CommandLine::INTERACTIVE,
         {},
         0,
         false,
         {}},
        {{"-platform", "offscreen", "--style", "Fusion", "-reverse", "-stylesheet=a.qss", "--disableGLSL",
          "-", "a.cbf"},
         CommandLine::RUN,
         CommandLine::INTERACTIVE,
         {},
         0,
         false,
         {"-", "a.cbf"}},
        {{"a.cbf", "-display"}, CommandLine::BAD_ARGUMENTS, CommandLine::INTERACTIVE, {}, 0, true, {}},
        {{"--daemon", "q1", "--preloader", "q2"},
         CommandLine::RUN,
         CommandLine::PRELOADER,
         "q2",
         0,
         true,
         {}},
        {{"--preloader", "q1", "--daemon", "q2"}, CommandLine::RUN, CommandLine::DAEMON, "q2", 0, true, {}},
    };
    for (const Case& c : cases) {
        CommandLine line;
        const auto action = CommandLine::read(c.args, line);
        EXPECT_EQ(action, c.action) << c.args.join(' ').toStdString();
        // A bad command line says what is wrong, nothing else does.
        EXPECT_EQ(line.error.isEmpty(), action != CommandLine::BAD_ARGUMENTS)
            << c.args.join(' ').toStdString();
        if (action != CommandLine::RUN) continue;
        EXPECT_EQ(line.mode, c.mode) << c.args.join(' ').toStdString();
        EXPECT_EQ(line.queueId, c.queue);
        EXPECT_EQ(line.parentPid, c.pid);
        EXPECT_EQ(line.useShaders, c.shaders);
        EXPECT_EQ(line.imageFiles, c.files);
    }
    // The usage text: 12 lines.
    EXPECT_EQ(QString::fromLatin1(CommandLine::usage()).count(QLatin1Char('\n')), 12);
}

// "ostrel --help" is where a person finds the options: each one the command
// line takes is named on a line of the usage, before what it does (after
// two spaces or more).
TEST(ProgramCommandLine, TheUsageListsEveryOptionItTakes) {
    const QStringList lines = QString::fromLatin1(CommandLine::usage()).split(QLatin1Char('\n'));
    for (const char* option : {"-h", "-help", "--help", "-version", "--version", "--disableGLSL", "--daemon",
                               "--preloader", "--parent-pid"}) {
        const QString name = QString::fromLatin1(option);
        CommandLine line;
        CommandLine::read({name, QStringLiteral("1")}, line);
        EXPECT_FALSE(line.imageFiles.contains(name)) << option << " is no option";
        bool listed = false;
        for (const QString& text : lines) {
            if (!text.startsWith(QLatin1String("  -"))) continue;
            const QString names = text.trimmed().section(QLatin1String("  "), 0, 0);
            listed |= names.split(QRegularExpression(QStringLiteral("[, ]+"))).contains(name);
        }
        EXPECT_TRUE(listed) << option << " is not listed in the usage:\n" << CommandLine::usage();
    }
}

// Both checks of the watchdog: the process descriptor, and kill() where
// there is none.
TEST(ProgramWatchdog, TellsALiveFromAnEndedProcess) {
    Child child(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    const int pid = int(child.pid());
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    ASSERT_GE(pidfd, 0);
    EXPECT_FALSE(ostrel::CheckParent::ended(pid, pidfd));
    EXPECT_FALSE(ostrel::CheckParent::ended(pid, -1));
    EXPECT_FALSE(ostrel::CheckParent::ended(int(::getpid()), -1));
    ::kill(pid_t(pid), SIGKILL);
    // The descriptor tells also before the child is reaped; both after.
    EXPECT_TRUE(eventually([&] { return ostrel::CheckParent::ended(pid, pidfd); }));
    ASSERT_TRUE(child.finish());
    EXPECT_TRUE(ostrel::CheckParent::ended(pid, pidfd));
    EXPECT_TRUE(ostrel::CheckParent::ended(pid, -1));
    ::close(pidfd);
}

// A run of the program with these arguments, and how it is to end.
struct RunCase {
    QStringList args;
    int code;
    std::string out, err;
};

// Each case run to its end in env, its exit code and output checked.
void expectRuns(const std::vector<RunCase>& cases, const QProcessEnvironment& env) {
    for (const RunCase& c : cases) {
        Child program(QStringLiteral(OSTREL_PROGRAM), c.args, env);
        ASSERT_TRUE(program.finish()) << program.err();
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(program.exitCode(), c.code) << what << ": " << program.err();
        EXPECT_EQ(program.out(), c.out) << what;
        EXPECT_EQ(program.err(), c.err) << what;
    }
}

TEST(Program, HelpVersionAndBadArgumentsEndAtOnce) {
    // A bad command line: what is wrong and the usage, on standard error.
    expectRuns(
        {
            {{"--help"}, 0, usage, ""},
            {{"-help", "--daemon"}, 0, usage, ""},
            {{"-h"}, 0, usage, ""},
            {{"frame.cbf", "--version"}, 0, version, ""},
            {{"-version"}, 0, version, ""},
            {{"-style", "Fusion", "--version"}, 0, version, ""},
            {{"--daemon"}, 1, "", "ostrel: --daemon needs a value\n" + usage},
            {{"--parent-pid", "x1"},
             1,
             "",
             "ostrel: the process id of --parent-pid is no decimal number: x1\n" + usage},
            {{"frame.cbf", "--bogus"}, 1, "", "ostrel: unknown option --bogus\n" + usage},
        },
        offscreen());
}

// A peer run on the channel; its lines.
std::string peer(const std::string& id, const QStringList& steps) {
    Child client(QStringLiteral(OSTREL_PRELOADER_PEER), QStringList{q(id)} + steps);
    EXPECT_TRUE(client.finish()) << client.err();
    return client.out();
}

std::vector<std::string> leftovers(const std::vector<std::string>& parts);

std::string remote(const std::string& id, const std::string& request) {
    Child client(QStringLiteral(OSTREL_API_CLIENT), {q(id), q("send:" + request), QStringLiteral("reply")});
    EXPECT_TRUE(client.finish()) << client.err();
    return client.out();
}

TEST(Program, PreloaderModeServesTheLastQueueGiven) {
    const std::string daemonId = apitest::uniqueId("unused"), id = apitest::uniqueId("preloader");
    const auto dir = apitest::Environment::root() / "series";
    std::filesystem::create_directories(dir);
    for (int n = 1; n <= 3; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%05d.cbf", n);
        halvren::imglib::YImageWriter::write(
            ostrel::test::imageOf<std::int32_t>(8, 4, [n](int x, int y) { return n * 100 + y * 8 + x; }),
            (dir / name).string());
    }
    const std::string path = (dir / "frame_00001.cbf").string();
    {
        Child program(QStringLiteral(OSTREL_PROGRAM),
                      {"--daemon", q(daemonId), "--preloader", q(id), "--parent-pid",
                       QString::number(QCoreApplication::applicationPid()), q(path)},
                      offscreen());
        ASSERT_TRUE(apitest::channelOpen(id));
        // A miss first, then the frames read ahead.
        EXPECT_EQ(peer(id, {q("get:1:" + path)}), "reply 0\n");
        std::string line;
        EXPECT_TRUE(eventually([&] {
            return (line = peer(id, {q("get:2:" + path)})).rfind("reply 1 8 4 32 ", 0) == 0;
        })) << line;
        EXPECT_TRUE(program.running());
        EXPECT_FALSE(std::filesystem::exists("/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + daemonId));
    }
    apitest::removeChannel(id);
    apitest::removeChannel(daemonId);
}

// Writes frame_<n>.cbf for n in [first, last], their pixels n * 100 + y * 8 + x.
void writeSeries(const std::filesystem::path& dir, int first, int last) {
    std::filesystem::create_directories(dir);
    for (int n = first; n <= last; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%05d.cbf", n);
        halvren::imglib::YImageWriter::write(
            ostrel::test::imageOf<std::int32_t>(8, 4, [n](int x, int y) { return n * 100 + y * 8 + x; }),
            (dir / name).string());
    }
}

// The preloader mode given series beside FIFOs, and series whose files are
// links swapped between a CBF file and a FIFO while it reads them ahead:
// what is no regular file is refused on the opened file, never waited on,
// and the next series is read ahead as ever. Every wait of the test is
// bounded; the FIFOs get a writer at the end, so that nothing stays blocked.
TEST(Program, PreloaderNeverWaitsOnAFifo) {
    const std::string id = apitest::uniqueId("fifo");
    const auto root = apitest::Environment::root() / ("fifo_" + id);
    const auto frameOf = [](const std::filesystem::path& dir, int n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%05d.cbf", n);
        return (dir / name).string();
    };
    // A FIFO beside the first file, and one given in place of a file.
    writeSeries(root / "beside", 1, 1);
    writeSeries(root / "beside", 3, 3);
    std::vector<std::string> fifos = {frameOf(root / "beside", 2), (root / "pipe_00001.cbf").string()};
    // Two series whose second and third files are links, swapped between a
    // CBF file and a FIFO (a new link renamed over the old one).
    writeSeries(root / "targets", 1, 1);
    fifos.push_back((root / "targets" / "fifo").string());
    for (const std::string& fifo : fifos) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> links;
    for (const char* side : {"a", "b"}) {
        writeSeries(root / side, 1, 1);
        for (int n : {2, 3}) {
            links.push_back(frameOf(root / side, n));
            std::filesystem::create_symlink(frameOf(root / "targets", 1), links.back());
        }
    }
    // Swaps the links until it goes; a writer on every FIFO then lets go
    // whatever might still wait on one.
    struct Swapper {
        std::vector<std::string> links, fifos;
        std::string file;
        std::atomic<bool> stop{false};
        std::thread thread;
        void start() {
            thread = std::thread([this] {
                for (unsigned k = 0; !stop; ++k) {
                    for (const std::string& link : links) {
                        const std::string fresh = link + ".new";
                        ::unlink(fresh.c_str());
                        const std::string& target = k % 2 ? fifos.back() : file;
                        if (::symlink(target.c_str(), fresh.c_str()) == 0)
                            ::rename(fresh.c_str(), link.c_str());
                    }
                    std::this_thread::yield();
                }
            });
        }
        void end() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
        ~Swapper() {
            end();
            for (const std::string& fifo : fifos) {
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) ::close(writer);
            }
        }
    } swapper;
    swapper.links = links;
    swapper.fifos = fifos;
    swapper.file = frameOf(root / "targets", 1);
    swapper.start();
    {
        Child program(
            QStringLiteral(OSTREL_PROGRAM),
            {"--preloader", q(id), "--parent-pid", QString::number(QCoreApplication::applicationPid())},
            offscreen());
        ASSERT_TRUE(apitest::channelOpen(id));
        const std::string beside = frameOf(root / "beside", 1);
        EXPECT_EQ(peer(id, {q("put:1:" + beside)}), "sent\n");
        EXPECT_TRUE(eventually([&] {
            return program.err().find("Preloader: Error opening " + beside +
                                      ":2\n          Not a regular file (a FIFO): " + fifos[0] + "\n") !=
                   std::string::npos;
        })) << program.err();
        EXPECT_EQ(peer(id, {q("put:1:" + fifos[1])}), "sent\n");
        EXPECT_TRUE(eventually([&] {
            return program.err().find("Preloader: Error opening " + fifos[1] +
                                      "\n          Not a regular file (a FIFO): " + fifos[1] + "\n") !=
                   std::string::npos;
        })) << program.err();
        for (int round = 0; round < 20; ++round) {
            QStringList steps;
            for (const char* side : {"a", "b"})
                steps << q("put:1:" + frameOf(root / side, 1)) << q("get:2:" + frameOf(root / side, 1));
            const std::string out = peer(id, steps);
            EXPECT_EQ(out.rfind("sent\nreply ", 0), 0u) << "round " << round << ": " << out;
        }
        swapper.end();
        // Still reading ahead: a new series is read beyond its first file.
        writeSeries(root / "plain", 1, 3);
        const std::string plain = frameOf(root / "plain", 1);
        EXPECT_EQ(peer(id, {q("put:1:" + plain)}), "sent\n");
        std::string line;
        EXPECT_TRUE(eventually([&] {
            return (line = peer(id, {q("get:3:" + plain)})).rfind("reply 1 8 4 32 ", 0) == 0;
        })) << line;
        EXPECT_TRUE(program.running());
    }
    apitest::removeChannel(id);
}

TEST(Program, DaemonServesRemoteControlUntilQuit) {
    const std::string id = apitest::uniqueId("daemon");
    {
        Child program(
            QStringLiteral(OSTREL_PROGRAM),
            {"--daemon", q(id), "--parent-pid", QString::number(QCoreApplication::applicationPid())},
            offscreen());
        ASSERT_TRUE(apitest::channelOpen(id));
        const std::string noObject =
            "<reply><return value=\"NoObject\"/><error value=\"NoObject\"/></reply>\n";
        EXPECT_EQ(remote(id, "this is not xml"), noObject);
        EXPECT_EQ(remote(id, "<request objID=\"0\" command=\"openSubFrame\"/>"), noObject);
        EXPECT_EQ(remote(id, "<request objID=\"0\" command=\"quit\"/>"),
                  "<reply><return value=\"\"/></reply>\n");
        ASSERT_TRUE(program.finish()) << program.err();
        EXPECT_EQ(program.exitCode(), 0) << program.err();
        EXPECT_EQ(program.err(), "");
    }
    apitest::removeChannel(id);
}

// A channel that cannot be opened ends the mode with exit code 1 and a line
// on standard error, never by an exception.
TEST(Program, AQueueThatCannotBeOpenedEndsWithCodeOne) {
    struct Case {
        const char* mode;
        std::string errorStart;
    };
    for (const Case& c : {Case{"--preloader", "Preloader: serving ended: "},
                          Case{"--daemon", "Remote control: cannot open the message queue bad/name: "}}) {
        Child program(QStringLiteral(OSTREL_PROGRAM),
                      {QString::fromLatin1(c.mode), QStringLiteral("bad/name")}, offscreen());
        ASSERT_TRUE(program.finish()) << program.err();
        EXPECT_EQ(program.exitCode(), 1) << c.mode << ": " << program.err();
        EXPECT_EQ(program.err().rfind(c.errorStart, 0), 0u) << program.err();
        EXPECT_EQ(program.out(), "");
    }
}

TEST(Program, WatchdogEndsTheProgramWhenItsParentEnds) {
    for (const char* mode : {"--preloader", "--daemon"}) {
        const std::string id = apitest::uniqueId("watchdog");
        {
            Child parent(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
            Child program(QStringLiteral(OSTREL_PROGRAM),
                          {QString::fromLatin1(mode), q(id), "--parent-pid", QString::number(parent.pid())},
                          offscreen());
            ASSERT_TRUE(apitest::channelOpen(id));
            // Serving: the channel answers.
            if (std::string(mode) == "--preloader")
                EXPECT_EQ(peer(id, {QStringLiteral("get:1:/nonexistent/frame_00001.cbf")}), "reply 0\n");
            else
                EXPECT_EQ(remote(id, "<request command=\"x\"/>"),
                          "<reply><return value=\"NoObject\"/><error value=\"NoObject\"/></reply>\n");
            EXPECT_TRUE(program.running());
            ::kill(pid_t(parent.pid()), SIGKILL);
            QElapsedTimer timer;
            timer.start();
            ASSERT_TRUE(program.finish(5000)) << mode << ": " << program.err();
            const qint64 ms = timer.elapsed();
            EXPECT_EQ(program.exitCode(), 0) << mode << ": " << program.err();
            EXPECT_LT(ms, 2000) << mode;
            std::printf("%s ended %lld ms after its parent\n", mode, static_cast<long long>(ms));
        }
        EXPECT_EQ(leftovers({id}), std::vector<std::string>{}) << mode;
        apitest::removeChannel(id);
    }
}

TEST(Program, ParentPidZeroStartsNoWatchdogAndAGoneParentEndsAtOnce) {
    const std::string id = apitest::uniqueId("nowatch");
    {
        Child program(QStringLiteral(OSTREL_PROGRAM), {"--preloader", q(id), "--parent-pid", "0"},
                      offscreen());
        ASSERT_TRUE(apitest::channelOpen(id));
        EXPECT_EQ(peer(id, {QStringLiteral("get:1:/nonexistent/frame_00001.cbf")}), "reply 0\n");
        EXPECT_TRUE(program.running());
    }
    apitest::removeChannel(id);
    // A parent that has already ended (a reaped child's pid).
    qint64 gone = 0;
    {
        Child shortLived(QStringLiteral("/bin/true"), {});
        gone = shortLived.pid();
        ASSERT_TRUE(shortLived.finish());
    }
    const std::string id2 = apitest::uniqueId("gone");
    {
        Child program(QStringLiteral(OSTREL_PROGRAM),
                      {"--preloader", q(id2), "--parent-pid", QString::number(gone)}, offscreen());
        // The bound holds the start too (slow on a busy machine or under a
        // sanitizer): a program that waited for its parent would never end.
        ASSERT_TRUE(program.finish()) << program.err();
        EXPECT_EQ(program.exitCode(), 0) << program.err();
    }
    apitest::removeChannel(id2);
}

// ---- clients that die or misbehave, and how the program ends ----

const std::string noObject = "<reply><return value=\"NoObject\"/><error value=\"NoObject\"/></reply>\n";
const std::string emptyReply = "<reply><return value=\"\"/></reply>\n";

// What of the run lies in /dev/shm or the lock directory: the names holding
// one of the parts (a channel id, a pid).
std::vector<std::string> leftovers(const std::vector<std::string>& parts) {
    std::vector<std::string> found;
    for (const auto& dir : {std::filesystem::path("/dev/shm"), apitest::Environment::root() / "run"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            for (const std::string& part : parts)
                if (name.find(part) != std::string::npos) found.push_back(entry.path().string());
        }
    }
    return found;
}

std::string preloaderChannelOf(qint64 pid) { return "PRELOADER_" + std::to_string(pid); }

// The X server the test runs on (viewer/with-xvfb.sh), for programs that show
// views: the offscreen platform cannot draw them.
QProcessEnvironment onScreen() {
    auto env = offscreen();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}
#define NEEDS_A_SCREEN()                        \
    if (qEnvironmentVariableIsEmpty("DISPLAY")) \
    GTEST_SKIP() << "shows views: run under an X server (the test viewer_program.screens)"

// A daemon with this test as its parent, serving the channel.
struct Daemon {
    explicit Daemon(const QProcessEnvironment& env = offscreen())
        : program(QStringLiteral(OSTREL_PROGRAM),
                  {"--daemon", q(id), "--parent-pid", QString::number(QCoreApplication::applicationPid())},
                  env) {
        EXPECT_TRUE(apitest::channelOpen(id));
    }
    // A daemon still running at the end of its test is ended as a user ends
    // it (SIGTERM); what a killed one left is removed, unless the test keeps
    // it for the next start to find.
    ~Daemon() {
        const qint64 pid = program.pid();
        if (program.running()) {
            ::kill(pid_t(pid), SIGTERM);
            program.finish();
        }
        if (keepLeftovers) return;
        for (const std::string& channel : {id, preloaderChannelOf(pid)})
            for (const char* prefix : {"__HALVREN_OSTREL_MSQ_ADMIN_", "__HALVREN_OSTREL_MSQ_DATA_1",
                                       "__HALVREN_OSTREL_MSQ_DATA_2"})
                ::shm_unlink(("/" + std::string(prefix) + channel).c_str());
    }
    std::string id = apitest::uniqueId("daemon");
    Child program;
    bool keepLeftovers = false;
};

// A client that dies (SIGKILL) after "loadImage" and before its image, one
// that sends no image, and one killed while it sends its image: the daemon
// serves the next client, and every reply answers its own request.
TEST(ProgramRemoteControl, ClientsThatDieOrSendNoImageNeverWedgeNorShiftReplies) {
    Daemon daemon;
    const std::string load = "send:<request objID=\"0\" command=\"loadImage\"/>";
    const std::string probe = "<request objID=\"0\" command=\"openSubFrame\"/>";
    {
        Child dying(QStringLiteral(OSTREL_API_CLIENT),
                    {q(daemon.id), q(load), QStringLiteral("kill-after:0")});
        ASSERT_TRUE(dying.finish()) << dying.err();
        EXPECT_EQ(dying.exitCode(), -1) << dying.err();
    }
    EXPECT_EQ(remote(daemon.id, probe), noObject);
    EXPECT_TRUE(eventually([&] { return daemon.program.err().find("request dropped") != std::string::npos; }))
        << daemon.program.err();
    // A live client that sends no image: answered with the time-out.
    const std::string late = remote(daemon.id, load.substr(5));
    EXPECT_EQ(
        late.rfind("<reply><return value=\"YMessageQueue " + daemon.id + ": nothing came within 5 s.\"/>", 0),
        0u)
        << late;
    // Killed at some point of sending a 32 MB image; the daemon may have the
    // image, have dropped it half made or never have seen it: whatever it
    // answers goes nowhere.
    for (int round = 0; round < 4; ++round) {
        Child dying(QStringLiteral(OSTREL_API_CLIENT),
                    {q(daemon.id), q(load), q("kill-after:" + std::to_string(round * 3000)),
                     QStringLiteral("image:2048:4096"), QStringLiteral("reply"), QStringLiteral("pause")});
        ASSERT_TRUE(dying.finish()) << dying.err();
        const std::string open = "<request objID=\"0\" command=\"openMainFrame\"/>";
        const std::string window = remote(daemon.id, open);
        EXPECT_EQ(window.rfind("<reply><return value=\"", 0), 0u) << "round " << round << ": " << window;
        EXPECT_EQ(window.find("error"), std::string::npos) << "round " << round << ": " << window;
        EXPECT_EQ(remote(daemon.id, probe), noObject) << "round " << round;
    }
    EXPECT_TRUE(daemon.program.running());
}

// The daemon killed while a client waits for its reply: the wait ends with
// a clear error.
TEST(ProgramRemoteControl, AClientWaitingOnAKilledDaemonIsTold) {
    Daemon daemon;
    const qint64 pid = daemon.program.pid();
    Child client(QStringLiteral(OSTREL_API_CLIENT),
                 {q(daemon.id), QStringLiteral("send:<request objID=\"0\" command=\"loadImage\"/>"),
                  QStringLiteral("say:sent"), QStringLiteral("reply")});
    ASSERT_TRUE(eventually([&] { return client.out() == "sent\n"; }));
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(client.finish(10000)) << client.err();
    EXPECT_EQ(client.exitCode(), 1) << client.err();
    EXPECT_EQ(client.out(), "sent\nerror YMessageQueue " + daemon.id + ": the other end (process " +
                                std::to_string(pid) + ") is gone.\n");
    ASSERT_TRUE(daemon.program.finish()) << daemon.program.err();
    apitest::removeChannel(daemon.id);
}

// A daemon killed and a new one started on its id while a client opens the
// channel, round after round, the client started before the new daemon or
// after it: the client is served by the new daemon or told at once that the
// other end (the killed daemon) is gone, never left waiting; the new daemon
// always takes the channel and serves.
TEST(ProgramRemoteControl, AClientOpeningWhileADaemonRestartsIsServedOrToldAtOnce) {
    const std::string id = apitest::uniqueId("restart");
    const std::string probe = "<request objID=\"0\" command=\"openSubFrame\"/>";
    const auto start = [&] {
        return std::make_unique<Child>(QStringLiteral(OSTREL_PROGRAM),
                                       QStringList{"--daemon", q(id), "--parent-pid",
                                                   QString::number(QCoreApplication::applicationPid())},
                                       offscreen());
    };
    std::unique_ptr<Child> daemon = start();
    ASSERT_TRUE(apitest::channelOpen(id));
    EXPECT_EQ(remote(id, probe), noObject);
    std::vector<qint64> killed;
    int served = 0, told = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        killed.push_back(daemon->pid());
        ::kill(pid_t(killed.back()), SIGKILL);
        ASSERT_TRUE(daemon->finish()) << daemon->err();
        const QStringList steps{q(id), q("send:" + probe), QStringLiteral("reply")};
        std::unique_ptr<Child> client, next;
        if (round % 2 == 0) {
            client = std::make_unique<Child>(QStringLiteral(OSTREL_API_CLIENT), steps);
            next = start();
        } else {
            next = start();
            client = std::make_unique<Child>(QStringLiteral(OSTREL_API_CLIENT), steps);
        }
        ASSERT_TRUE(client->finish()) << "the client was left waiting: " << client->err();
        const std::string out = client->out();
        if (out == noObject) {
            ++served;
        } else {
            EXPECT_EQ(out, "error YMessageQueue " + id + ": the other end (process " +
                               std::to_string(killed.back()) + ") is gone.\n");
            ++told;
        }
        EXPECT_TRUE(eventually([&] { return remote(id, probe) == noObject; })) << next->err();
        EXPECT_TRUE(next->running()) << next->err();
        daemon = std::move(next);
    }
    EXPECT_EQ(served + told, 6);
    ::kill(pid_t(daemon->pid()), SIGTERM);
    ASSERT_TRUE(daemon->finish()) << daemon->err();
    for (const qint64 pid : killed) apitest::removeChannel(preloaderChannelOf(pid));
    apitest::removeChannel(id);
}

// One client at a time: a second one is refused while the first lives and
// accepted once it is gone.
TEST(ProgramRemoteControl, ASecondClientIsRefusedWhileTheFirstLives) {
    Daemon daemon;
    const std::string probe = "<request objID=\"0\" command=\"openSubFrame\"/>";
    Child first(QStringLiteral(OSTREL_API_CLIENT),
                {q(daemon.id), q("send:" + probe), QStringLiteral("reply"), QStringLiteral("pause")});
    ASSERT_TRUE(eventually([&] { return first.out() == noObject; })) << first.out();
    {
        Child second(QStringLiteral(OSTREL_API_CLIENT), {q(daemon.id), QStringLiteral("reply")});
        ASSERT_TRUE(second.finish(10000)) << second.err();
        EXPECT_EQ(second.exitCode(), 1) << second.err();
        EXPECT_EQ(second.out(), "error YMessageQueue " + daemon.id + " already has a client (process " +
                                    std::to_string(first.pid()) +
                                    "); a channel serves one client at a time.\n");
    }
    ::kill(pid_t(first.pid()), SIGKILL);
    ASSERT_TRUE(first.finish()) << first.err();
    EXPECT_EQ(remote(daemon.id, probe), noObject);
}

// A second daemon on the id of a running one refuses to start, with one
// line and exit code 1, whether or not a client holds the channel then; the
// first daemon and its clients go on as before.
TEST(ProgramRemoteControl, ASecondDaemonOnTheSameIdRefusesToStart) {
    Daemon first;
    const std::string probe = "<request objID=\"0\" command=\"openSubFrame\"/>";
    const std::string refusal = "Remote control: cannot open the message queue " + first.id +
                                ": YMessageQueue " + first.id + " is served already by process " +
                                std::to_string(first.program.pid()) + ".\n";
    EXPECT_EQ(remote(first.id, probe), noObject);
    for (const bool clientHolds : {true, false}) {
        SCOPED_TRACE(clientHolds ? "a client holds the channel" : "no client");
        std::unique_ptr<Child> client;
        if (clientHolds) {
            client = std::make_unique<Child>(QStringLiteral(OSTREL_API_CLIENT),
                                             QStringList{q(first.id), q("send:" + probe),
                                                         QStringLiteral("reply"), QStringLiteral("pause")});
            ASSERT_TRUE(eventually([&] { return client->out() == noObject; })) << client->out();
        }
        Child second(
            QStringLiteral(OSTREL_PROGRAM),
            {"--daemon", q(first.id), "--parent-pid", QString::number(QCoreApplication::applicationPid())},
            offscreen());
        ASSERT_TRUE(second.finish()) << second.err();
        EXPECT_EQ(second.exitCode(), 1) << second.err();
        EXPECT_EQ(second.err(), refusal);
        if (client) {
            EXPECT_TRUE(client->running());
            ::kill(pid_t(client->pid()), SIGKILL);
            ASSERT_TRUE(client->finish()) << client->err();
        }
        EXPECT_EQ(remote(first.id, probe), noObject);
    }
    EXPECT_TRUE(first.program.running());
}

// Every ending removes what the run made: the daemon's channel and the
// channel its views open to their preloader, objects and lock files.
TEST(ProgramEndings, EveryEndingRemovesTheRunsChannels) {
    NEEDS_A_SCREEN();
    struct Case {
        const char* how;
        int signal;  // 0: the "quit" request
    };
    for (const Case& c :
         {Case{"quit", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.how);
        std::string id;
        qint64 pid = 0;
        {
            Daemon daemon(onScreen());
            id = daemon.id;
            pid = daemon.program.pid();
            // A window with a view: the views' channel to the preloader.
            const std::string window = remote(id, "<request objID=\"0\" command=\"openMainFrame\"/>");
            const auto start = window.find("value=\"") + 7;
            const std::string windowId = window.substr(start, window.find('"', start) - start);
            EXPECT_EQ(
                remote(id, "<request objID=\"" + windowId + "\" command=\"openSubFrame\"/>").find("error"),
                std::string::npos);
            ASSERT_TRUE(apitest::channelOpen(preloaderChannelOf(pid)));
            if (c.signal == 0) {
                EXPECT_EQ(remote(id, "<request objID=\"0\" command=\"quit\"/>"), emptyReply);
            } else {
                ::kill(pid_t(pid), c.signal);
            }
            ASSERT_TRUE(daemon.program.finish()) << daemon.program.err();
            // Ended as the signal ends a program, for its parent to see.
            EXPECT_EQ(daemon.program.exitCode(), c.signal == 0 ? 0 : -1) << daemon.program.err();
        }
        EXPECT_EQ(leftovers({id, preloaderChannelOf(pid)}), std::vector<std::string>{});
    }
}

// The interactive program with a file, ended by SIGTERM, and a daemon whose
// parent ends: nothing is left.
TEST(ProgramEndings, InteractiveAndWatchdogEndingsLeaveNothing) {
    NEEDS_A_SCREEN();
    const auto dir = apitest::Environment::root() / "endings";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "frame_00001.cbf").string();
    halvren::imglib::YImageWriter::write(
        ostrel::test::imageOf<std::int32_t>(8, 4, [](int x, int y) { return x + y; }), file);
    qint64 pid = 0;
    {
        Child program(QStringLiteral(OSTREL_PROGRAM), {q(file)}, onScreen());
        pid = program.pid();
        ASSERT_TRUE(apitest::channelOpen(preloaderChannelOf(pid)));
        ::kill(pid_t(pid), SIGTERM);
        ASSERT_TRUE(program.finish()) << program.err();
    }
    EXPECT_EQ(leftovers({preloaderChannelOf(pid)}), std::vector<std::string>{});

    const std::string id = apitest::uniqueId("orphan");
    {
        Child parent(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        Child program(QStringLiteral(OSTREL_PROGRAM),
                      {"--daemon", q(id), "--parent-pid", QString::number(parent.pid())}, offscreen());
        pid = program.pid();
        ASSERT_TRUE(apitest::channelOpen(id));
        ::kill(pid_t(parent.pid()), SIGKILL);
        ASSERT_TRUE(program.finish()) << program.err();
        EXPECT_EQ(program.exitCode(), 0) << program.err();
    }
    EXPECT_EQ(leftovers({id, preloaderChannelOf(pid)}), std::vector<std::string>{});
}

// The value of a reply "<reply><return value="..."/></reply>".
std::string valueOf(const std::string& reply) {
    const auto start = reply.find("value=\"") + 7;
    return reply.substr(start, reply.find('"', start) - start);
}

// A view opened in the daemon's main window, as the file it loads by
// "loadFile" and the reply.
std::function<std::string(const std::string&)> viewOf(const Daemon& daemon) {
    const std::string window = valueOf(remote(daemon.id, "<request objID=\"0\" command=\"openMainFrame\"/>"));
    const std::string view =
        valueOf(remote(daemon.id, "<request objID=\"" + window + "\" command=\"openSubFrame\"/>"));
    return [id = daemon.id, view](const std::string& path) {
        return remote(id, "<request objID=\"" + view + "\" command=\"loadFile\"><arg value=\"" + path +
                              "\"/></request>");
    };
}

// A damaged HDF5 master (link messages of /entry/data that libhdf5 fails to
// read) loaded into a view: an error in that view, never read again, and the
// view and program go on with the next file. The first, failed read of the
// links frees an uninitialised table inside libhdf5: a reader process makes
// it (under AddressSanitizer, which fills fresh memory with garbage, the
// reader is what the sanitizer ends).
TEST(ProgramFiles, ADamagedHdf5MasterIsAnErrorInItsView) {
    NEEDS_A_SCREEN();
    const auto dir = apitest::Environment::root() / "damaged_master";
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "frame_00001.cbf").string();
    halvren::imglib::YImageWriter::write(
        ostrel::test::imageOf<std::int32_t>(8, 4, [](int x, int y) { return x + y; }), good);
    Daemon daemon(onScreen());
    const auto load = viewOf(daemon);
    EXPECT_EQ(load(OSTREL_DAMAGED_MASTER), emptyReply);
    // One loader thread per view: the next file is read after the damaged one.
    EXPECT_EQ(load(good), emptyReply);
    EXPECT_TRUE(eventually([&] {
        return daemon.program.out().find("TIME LOADING IMAGE") != std::string::npos ||
               !daemon.program.running();
    }));
    ASSERT_TRUE(daemon.program.running()) << daemon.program.err();
    // Only the good file was opened as a series.
    const std::string out = daemon.program.out();
    EXPECT_EQ(out.find("TIME OPENING SERIES"), out.rfind("TIME OPENING SERIES")) << out;
    EXPECT_EQ(remote(daemon.id, "<request objID=\"0\" command=\"quit\"/>"), emptyReply);
    ASSERT_TRUE(daemon.program.finish()) << daemon.program.err();
    EXPECT_EQ(daemon.program.exitCode(), 0) << daemon.program.err();
}

// A daemon loads the OpenGL driver while it waits for its first requests:
// mapped before any view asks for a context.
TEST(ProgramDriver, ADaemonLoadsTheDriverBeforeItsFirstView) {
    NEEDS_A_SCREEN();
    Daemon daemon(onScreen());
    const auto driverMapped = [&] {
        std::ifstream maps("/proc/" + std::to_string(daemon.program.pid()) + "/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find("_dri.so") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(eventually(driverMapped));
    EXPECT_EQ(remote(daemon.id, "<request objID=\"0\" command=\"quit\"/>"), emptyReply);
    ASSERT_TRUE(daemon.program.finish()) << daemon.program.err();
    EXPECT_EQ(daemon.program.exitCode(), 0) << daemon.program.err();
}

// What a killed program left is removed by the next program that starts;
// a channel in use is left alone.
TEST(ProgramEndings, TheNextStartRemovesWhatAKilledProgramLeft) {
    std::string killedId;
    {
        Daemon killed;
        killed.keepLeftovers = true;
        killedId = killed.id;
        ::kill(pid_t(killed.program.pid()), SIGKILL);
        ASSERT_TRUE(killed.program.finish()) << killed.program.err();
    }
    ASSERT_FALSE(leftovers({killedId}).empty());
    Daemon live;
    Daemon next;
    EXPECT_EQ(leftovers({killedId}), std::vector<std::string>{});
    EXPECT_EQ(remote(live.id, "<request objID=\"0\" command=\"openSubFrame\"/>"), noObject);
}

// ---- files on the command line that cannot be read ----

// A directory of its own that every user may enter, removed at the end.
struct OpenDir {
    OpenDir() {
        char pattern[] = "/tmp/ostrel_files_XXXXXX";
        EXPECT_NE(::mkdtemp(pattern), nullptr);
        path = pattern;
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }
    ~OpenDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const char* name) const { return (path / name).string(); }
    std::filesystem::path path;
};

// Runs the program on the file until it has reported the failure on
// standard error (the same message as in its dialog), ends it with SIGTERM,
// and returns what it wrote there. With `wholeGroup` the signal reaches its
// reader helper and readers too, the helper first, as from timeout or a
// service manager that signals the program's process group.
std::string failureOf(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      bool wholeGroup = false) {
    Child child(program, args, env);
    const bool reported = eventually(
        [&] { return child.err().find("ostrel: ") != std::string::npos || !child.running(); }, 120000);
    if (wholeGroup) {
        const pid_t helper = ostrel::test::helperOf(pid_t(child.pid()));
        EXPECT_NE(helper, 0) << "no reader helper";
        if (helper != 0) {
            for (const pid_t reader : ostrel::test::readersOf(pid_t(child.pid()))) ::kill(reader, SIGTERM);
            ::kill(helper, SIGTERM);
        }
    }
    ::kill(pid_t(child.pid()), SIGTERM);
    EXPECT_TRUE(child.finish()) << child.err();
    EXPECT_TRUE(reported) << "the program reported nothing";
    return child.err();
}

// The message names the system's reason (no such file) or what the path
// names instead of a file (a directory); for an HDF5 file too.
TEST(ProgramFileErrors, AMissingFileAndADirectoryAreToldApart) {
    NEEDS_A_SCREEN();
    const OpenDir dir;
    std::filesystem::create_directory(dir.file("folder.cbf"));
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("missing.cbf"),
         "Error accessing " + dir.file("missing.cbf") + ": No such file or directory\n"},
        {dir.file("folder.cbf"), "Not a regular file (a directory): " + dir.file("folder.cbf") + "\n"},
        {dir.file("missing.h5"),
         "Failed to open " + dir.file("missing.h5") + ": No such file or directory\n"},
    };
    for (const auto& [path, message] : cases) {
        const std::string err = failureOf(QStringLiteral(OSTREL_PROGRAM), {q(path)}, onScreen());
        EXPECT_NE(err.find("ostrel: " + message), std::string::npos) << err;
    }
}

// A series whose open runs past the reader's time limit is an error of its
// view, told once on standard error as in its dialog: named on the command
// line (read ahead at the start, then by its view, which reports) and loaded
// by a daemon's view. The open reads each of the series' 400 data files (some
// 10 ms for 200 here): far longer than the limit of a millisecond. The
// reader it stopped costs nothing of the helper: no warning of a helper
// ended, nor when the program is ended by a SIGTERM to its whole group.
TEST(ProgramFileErrors, AReadPastTheTimeLimitIsToldOnce) {
    NEEDS_A_SCREEN();
    const OpenDir dir;
    const halvren::imglib::YImage frame =
        ostrel::test::imageOf<std::int32_t>(8, 4, [](int x, int y) { return x + y; });
    {
        halvren::imglib::YHdf5Writer writer(dir.file("slow.h5"), 1,
                                            halvren::imglib::YImage::OptionalData().neXus());
        for (int n = 0; n < 400; ++n) writer.write(frame);
        writer.close();
    }
    const std::string master = dir.file("slow_master.h5"), good = dir.file("good_00001.cbf");
    halvren::imglib::YImageWriter::write(frame, good);
    auto env = onScreen();
    env.insert(QStringLiteral("OSTREL_READER_TIME_LIMIT"), QStringLiteral("0.001"));
    const std::string told =
        "ostrel: Cannot open " + master + ": opening the series took more than 0.001 s in the reader process";
    const auto timesTold = [&told](const std::string& err) {
        std::size_t times = 0;
        for (std::size_t at = err.find(told); at != std::string::npos; at = err.find(told, at + 1)) ++times;
        return times;
    };
    const std::string helperWarning = "WARNING: The reader helper";
    // The view's task reports after the read ahead has ended.
    for (const bool wholeGroup : {false, true}) {
        const std::string atStart = failureOf(QStringLiteral(OSTREL_PROGRAM), {q(master)}, env, wholeGroup);
        EXPECT_EQ(timesTold(atStart), 1u) << atStart;
        EXPECT_EQ(atStart.find(helperWarning), std::string::npos) << wholeGroup << "\n" << atStart;
    }

    Daemon daemon(env);
    const auto load = viewOf(daemon);
    EXPECT_EQ(load(master), emptyReply);
    EXPECT_TRUE(eventually(
        [&] { return daemon.program.err().find(told) != std::string::npos || !daemon.program.running(); }));
    // One loader thread per view: once the next file has loaded, nothing of
    // the failed load is left to come.
    EXPECT_EQ(load(good), emptyReply);
    EXPECT_TRUE(eventually([&] {
        return daemon.program.out().find("TIME LOADING IMAGE") != std::string::npos ||
               !daemon.program.running();
    }));
    ASSERT_TRUE(daemon.program.running()) << daemon.program.err();
    EXPECT_EQ(remote(daemon.id, "<request objID=\"0\" command=\"quit\"/>"), emptyReply);
    ASSERT_TRUE(daemon.program.finish()) << daemon.program.err();
    EXPECT_EQ(timesTold(daemon.program.err()), 1u) << daemon.program.err();
    EXPECT_EQ(daemon.program.err().find(helperWarning), std::string::npos) << daemon.program.err();
}

// A file its user may not read. Root reads every file: as root the program
// runs as the user nobody (setpriv), with a home and run directory of its
// own.
TEST(ProgramFileErrors, AnUnreadableFileIsToldAsSuch) {
    NEEDS_A_SCREEN();
    const OpenDir dir;
    const std::string locked = dir.file("locked.cbf");
    halvren::imglib::YImageWriter::write(
        ostrel::test::imageOf<std::int32_t>(8, 4, [](int x, int y) { return x + y; }), locked);
    auto env = onScreen();
    QString program = QStringLiteral(OSTREL_PROGRAM);
    QStringList args{q(locked)};
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    } else {
        const uid_t nobody = 65534;
        if (!std::filesystem::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "as root, the denial needs setpriv (util-linux) to run as another user";
        ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
        const std::string home = dir.file("home");
        std::filesystem::create_directories(home + "/run");
        for (const std::string& own : {home, home + "/run"}) {
            ASSERT_EQ(::chown(own.c_str(), nobody, nobody), 0);
            ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
        }
        env.insert(QStringLiteral("HOME"), q(home));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), q(home));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), q(home));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), q(home + "/run"));
        const QStringList asNobody{"--reuid=65534", "--regid=65534", "--clear-groups", "--", program};
        program = QStringLiteral("/usr/bin/setpriv");
        // A build tree under a directory closed to other users cannot be run.
        Child version(program, asNobody + QStringList{"--version"}, env);
        ASSERT_TRUE(version.finish()) << version.err();
        if (version.exitCode() != 0)
            GTEST_SKIP() << "the user nobody cannot run " OSTREL_PROGRAM ": " << version.err();
        args = asNobody + args;
    }
    const std::string err = failureOf(program, args, env);
    EXPECT_NE(err.find("ostrel: Error accessing " + locked + ": Permission denied\n"), std::string::npos)
        << err;
}

// Without a display: help, version and a bad command line are answered as
// with one; the real modes end with one line and exit status 1.
TEST(Program, WithoutADisplay) {
    auto env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    const std::string noDisplay = "ostrel: cannot connect to a display (DISPLAY is not set)\n";
    expectRuns(
        {
            {{"--help"}, 0, usage, ""},
            {{"--version"}, 0, version, ""},
            {{"--daemon"}, 1, "", "ostrel: --daemon needs a value\n" + usage},
            {{"--bogus"}, 1, "", "ostrel: unknown option --bogus\n" + usage},
            {{"--daemon", "nodisplay"}, 1, "", noDisplay},
            {{"frame.cbf"}, 1, "", noDisplay},
        },
        env);
    EXPECT_EQ(leftovers({"nodisplay"}), std::vector<std::string>{});
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new apitest::Environment);
    return RUN_ALL_TESTS();
}
