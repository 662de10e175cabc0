// The program ostrel as a child process: the command line, the preloader
// mode served to the preloader's byte-protocol client, the daemon's remote
// control, and the parent watchdog.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include <yimage/YImageWriter.h>

#include "ApiTestKit.h"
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
        {{"-h", "--disableGLSL", "-Help"},
         CommandLine::RUN,
         CommandLine::INTERACTIVE,
         {},
         0,
         false,
         {"-h", "-Help"}},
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
        if (action != CommandLine::RUN) continue;
        EXPECT_EQ(line.mode, c.mode) << c.args.join(' ').toStdString();
        EXPECT_EQ(line.queueId, c.queue);
        EXPECT_EQ(line.parentPid, c.pid);
        EXPECT_EQ(line.useShaders, c.shaders);
        EXPECT_EQ(line.imageFiles, c.files);
    }
    // The usage text: 11 lines.
    EXPECT_EQ(QString::fromLatin1(CommandLine::usage()).count(QLatin1Char('\n')), 11);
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

TEST(Program, HelpVersionAndBadArgumentsEndAtOnce) {
    struct Case {
        QStringList args;
        int code;
        std::string out, err;
    };
    const Case cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"-help", "--daemon"}, 0, usage, ""},
        {{"frame.cbf", "--version"}, 0, version, ""},
        {{"-version"}, 0, version, ""},
        {{"--daemon"}, 1, usage, ""},
        {{"--parent-pid", "x1"}, 1, usage, ""},
    };
    for (const Case& c : cases) {
        Child program(QStringLiteral(OSTREL_PROGRAM), c.args, offscreen());
        ASSERT_TRUE(program.finish());
        EXPECT_EQ(program.exitCode(), c.code) << c.args.join(' ').toStdString();
        EXPECT_EQ(program.out(), c.out) << c.args.join(' ').toStdString();
        EXPECT_EQ(program.err(), c.err) << c.args.join(' ').toStdString();
    }
}

// A peer run on the channel; its lines.
std::string peer(const std::string& id, const QStringList& steps) {
    Child client(QStringLiteral(OSTREL_PRELOADER_PEER), QStringList{q(id)} + steps);
    EXPECT_TRUE(client.finish());
    return client.out();
}

std::string remote(const std::string& id, const std::string& request) {
    Child client(QStringLiteral(OSTREL_API_CLIENT), {q(id), q("send:" + request), QStringLiteral("reply")});
    EXPECT_TRUE(client.finish());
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
        EXPECT_EQ(remote(id, "<request objID=\"0\" command=\"quit\"/>"), noObject);
        ASSERT_TRUE(program.finish());
        EXPECT_EQ(program.exitCode(), 0);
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
        ASSERT_TRUE(program.finish());
        EXPECT_EQ(program.exitCode(), 1) << c.mode;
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
            ASSERT_TRUE(program.finish(5000)) << mode;
            const qint64 ms = timer.elapsed();
            EXPECT_EQ(program.exitCode(), 0) << mode << program.err();
            EXPECT_LT(ms, 2000) << mode;
            std::printf("%s ended %lld ms after its parent\n", mode, static_cast<long long>(ms));
        }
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
        ASSERT_TRUE(program.finish(5000));
        EXPECT_EQ(program.exitCode(), 0);
    }
    apitest::removeChannel(id2);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new apitest::Environment);
    return RUN_ALL_TESTS();
}
