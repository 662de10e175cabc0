#pragma once
// What the tests of the remote control and of the program share: a private
// directory for the channels' lock files (XDG_RUNTIME_DIR, inherited by the
// child processes), unique channel ids, removal of a channel's objects, and
// child processes killed by their pid.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

namespace apitest {

namespace fs = std::filesystem;

class Environment : public ::testing::Environment {
public:
    static fs::path& root() {
        static fs::path path;
        return path;
    }
    void SetUp() override {
        char pattern[] = "/tmp/ostrel_api_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root() = pattern;
        fs::create_directory(root() / "run");
        fs::permissions(root() / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (root() / "run").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root(), ignored);
    }
};

inline std::string uniqueId(const char* what) {
    static int count = 0;
    return std::string("ostrel_") + what + "_" + std::to_string(::getpid()) + "_" + std::to_string(++count);
}

// Removes the shared objects and lock files of the channel and checks that
// none is left.
inline void removeChannel(const std::string& id) {
    for (const char* prefix :
         {"__HALVREN_OSTREL_MSQ_ADMIN_", "__HALVREN_OSTREL_MSQ_DATA_1", "__HALVREN_OSTREL_MSQ_DATA_2",
          "__HALVREN_OSTREL_MSQ_1_", "__HALVREN_OSTREL_MSQ_2_"})
        ::shm_unlink(("/" + std::string(prefix) + id).c_str());
    for (const char* prefix : {"__HALVREN_OSTREL_FLK_MAIN_", "__HALVREN_OSTREL_FLK_SUB_"}) {
        std::error_code ignored;
        fs::remove(Environment::root() / "run" / (std::string(prefix) + id), ignored);
    }
    for (const auto& entry : fs::directory_iterator("/dev/shm"))
        EXPECT_EQ(entry.path().filename().string().find(id), std::string::npos) << entry.path();
}

template <class F>
bool eventually(F condition, int limitMs = 20000);

// Waits until a process has opened the channel as its main side (the first
// to open a channel creates its shared objects; a client started after that
// is the sub side).
inline bool channelOpen(const std::string& id) {
    return eventually([&] { return fs::exists("/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + id); });
}

// Turns the event loop of this thread until the condition holds, at most
// limitMs milliseconds.
template <class F>
bool eventually(F condition, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ::usleep(1000);
    }
    return true;
}

// A child process, killed by its pid when the test ends.
class Child {
public:
    Child(const QString& program, const QStringList& args,
          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        _process.setProcessEnvironment(env);
        _process.start(program, args);
        EXPECT_TRUE(_process.waitForStarted(20000)) << program.toStdString();
    }
    ~Child() {
        const qint64 pid = _process.processId();
        if (pid > 0 && _process.state() != QProcess::NotRunning) ::kill(pid_t(pid), SIGKILL);
        _process.waitForFinished(20000);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits (turning this thread's event loop) until the child has ended.
    bool finish(int limitMs = 20000) {
        return eventually(
            [&] {
                _process.waitForFinished(1);
                return _process.state() == QProcess::NotRunning;
            },
            limitMs);
    }
    bool running() const { return _process.state() != QProcess::NotRunning; }
    qint64 pid() const { return _process.processId(); }
    int exitCode() const { return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1; }
    std::string out() { return _out += _process.readAllStandardOutput().toStdString(); }
    std::string err() { return _err += _process.readAllStandardError().toStdString(); }

private:
    QProcess _process;
    std::string _out, _err;
};

}  // namespace apitest
