/*
 * check() is the gate that callers pass before opening a file: it looks up the file's version
 * among those that passed and otherwise has probeOnce run a child. ProbeChild starts this same
 * program with the probe option, and probeMain is what then runs in that child. The verdict comes
 * back by two ways, the exit status and an error text through a pipe, which probeOnce turns into a
 * return or an exception. The time limit and the passed versions are shared by all threads under
 * one mutex, which is not held while a child runs.
 */
#include "probe/Hdf5Probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <set>
#include <tuple>

#include <yimage/YImage.h>
#include <yimage/YImageSeries.h>
#include <yimage/YImageUtils.h>

extern char** environ;

namespace ostrel {

namespace {

// A version of a file: device, inode, size, modification time (seconds,
// nanoseconds).
using FileVersion = std::tuple<dev_t, ino_t, off_t, time_t, long>;

// The mutex guards limit and passed; started is atomic and is read and counted without it.
struct ProbeState {
    std::mutex lock;
    std::chrono::milliseconds limit{0};  // zero: probing is off
    std::set<FileVersion> passed;
    std::atomic<std::uint64_t> started{0};
};

ProbeState& probeState() {
    static ProbeState* const state = new ProbeState;  // never destroyed: a loader may ask during the end
    return *state;
}

// A file replaced by a rename shows a new inode even when size and time agree, and the nanoseconds
// tell apart two writes within one second where the file system records them.
FileVersion versionOf(const struct stat& st) {
    return FileVersion(st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// The process of one probe run, killed and reaped when it is left early.
class ProbeChild {
public:
    // The read end goes to the caller, who closes it. The write end is closed here after the
    // spawn, since the pipe reports its end only when no process holds a write end any more.
    ProbeChild(const std::string& path, int& readEnd) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw halvren::YNoFileAccessException("Cannot check " + path +
                                                  " before reading it: no pipe: " + std::strerror(errno));
        readEnd = fds[0];
        if (fds[1] == Hdf5Probe::RESULT_DESCRIPTOR) {
            // A dup2 onto itself would leave it closed on exec.
            const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
            ::close(fds[1]);
            fds[1] = moved;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Its standard output and error are the viewer's (the library's
        // messages); the result goes to its descriptor 3.
        posix_spawn_file_actions_adddup2(&actions, fds[1], Hdf5Probe::RESULT_DESCRIPTOR);
        // The child compares this number with its own parent's, which shows it whether the viewer
        // ended before it got going. With it the argument count is four, as probeMain demands.
        const std::string parent = std::to_string(::getpid());
        std::string name = "ostrel", option = Hdf5Probe::MODE_OPTION, target = path;
        char* argv[] = {name.data(), option.data(), const_cast<char*>(parent.c_str()), target.data(),
                        nullptr};
        // Nothing else of the viewer's (channels, lock files) goes with it,
        // and it starts with every signal at its default, none blocked.
        posix_spawn_file_actions_addclosefrom_np(&actions, Hdf5Probe::RESULT_DESCRIPTOR + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Ignored signals and the blocked mask would otherwise be inherited through the exec.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // /proc/self/exe names the running program even if its file was moved or replaced since
        // the start. posix_spawn returns its error number, so the message below is made from that
        // and not from errno.
        const int error = ::posix_spawn(&_pid, "/proc/self/exe", &actions, &attributes, argv, environ);
        if (error == 0) ++probeState().started;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (error != 0) {
            ::close(fds[0]);
            // The constructor's exception leaves the caller's Descriptor to be destroyed; with the
            // old number it would close the descriptor a second time, perhaps after another thread
            // had been given it.
            readEnd = -1;
            _pid = -1;
            throw halvren::YNoFileAccessException(
                "Cannot check " + path +
                " before reading it: the check process cannot start: " + std::strerror(error));
        }
    }
    // Covers an exception that leaves probeOnce while the child runs. After a reap _pid is -1 and
    // nothing is done.
    ~ProbeChild() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            reap(true);
        }
    }
    ProbeChild(const ProbeChild&) = delete;
    ProbeChild& operator=(const ProbeChild&) = delete;

    void kill() const {
        if (_pid > 0) ::kill(_pid, SIGKILL);
    }
    // Whether the child has been reaped; its status then in status().
    bool reap(bool block) {
        // Calling it again after the child was collected is harmless: the status stays as it was.
        if (_pid <= 0) return true;
        for (;;) {
            const pid_t got = ::waitpid(_pid, &_status, block ? 0 : WNOHANG);
            if (got == _pid) {
                // Forgotten at once, because the kernel may give the number of a reaped process to
                // another one, which a later kill would hit.
                _pid = -1;
                return true;
            }
            if (got == 0) return false;
            if (errno != EINTR) {  // not our child any more: nothing to wait for
                _pid = -1;
                // A mark for a child whose status was lost, for instance because SIGCHLD is
                // ignored in this process; probeOnce tests for it before it decodes the status.
                _status = -1;
                return true;
            }
        }
    }
    int status() const { return _status; }

private:
    pid_t _pid = -1;
    int _status = 0;
};

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string limitText(std::chrono::milliseconds limit) {
    // In the C locale whatever the program's: seconds with up to three
    // decimals, no trailing zeros.
    char text[32];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, double(limit.count()) / 1000.0, std::chars_format::fixed, 3);
    std::string result = error == std::errc() ? std::string(text, end) : std::to_string(limit.count() / 1000);
    // Only decimals may lose their zeros: 2500 ms gives "2.500" and then "2.5", 10000 ms gives
    // "10.000", "10." and then "10". Without the test for a point, a plain "10" would become "1".
    if (result.find('.') != std::string::npos) {
        while (result.back() == '0') result.pop_back();
        if (result.back() == '.') result.pop_back();
    }
    return result;
}

// One run of the probe: returns when it read the file, throws otherwise.
void probeOnce(const std::string& path, std::chrono::milliseconds limit, const std::atomic<bool>* cancel) {
    using Clock = std::chrono::steady_clock;
    // A steady clock, so setting the system time neither shortens nor stretches the limit. It is
    // read before the spawn, whose duration counts too.
    const Clock::time_point deadline = Clock::now() + limit;
    // Declared before the child, so on leaving the child is killed and reaped first and the pipe
    // is closed after it.
    Descriptor output;
    ProbeChild child(path, output.fd);
    std::string text;
    bool timedOut = false, cancelled = false;
    // The child's output until it closes it (at its end), then its end.
    bool open = true;
    // Two phases under the same deadline: while the pipe is open its text is collected, and after
    // that the child's exit is polled for. The text has to be read first, since a child with more
    // to write than the pipe holds would wait and never exit.
    for (;;) {
        if (cancel && cancel->load()) {
            cancelled = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The remainder is cut to whole milliseconds, so less than one left already counts as
        // timed out.
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // At most 50 ms per wait, so that a cancel is noticed soon even when the child writes
        // nothing.
        const int slice = int(std::min<std::int64_t>(left.count(), 50));
        if (open) {
            struct pollfd p = {output.fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, slice);
            if (ready < 0 && errno != EINTR) open = false;
            // A closed pipe also makes poll return a positive count; the read then gives 0, which
            // ends this phase.
            if (ready > 0) {
                char buffer[4096];
                const ssize_t n = ::read(output.fd, buffer, sizeof buffer);
                // Keeps the first 4096 bytes and reads on without storing the rest, so the child
                // is never held up: with 4000 bytes kept, a read of 200 adds 96.
                if (n > 0 && text.size() < 4096)
                    text.append(buffer, std::size_t(std::min<ssize_t>(n, ssize_t(4096 - text.size()))));
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) open = false;
            }
        } else {
            // The end of the pipe comes slightly before the end of the process, hence the short
            // waits of at most 5 ms.
            if (child.reap(false)) break;
            ::poll(nullptr, 0, std::min(slice, 5));
        }
    }
    // The child is collected before the exception is thrown, so no zombie is left. The loop tests
    // cancel before the deadline, so a cancel wins when both have come.
    if (timedOut || cancelled) {
        child.kill();
        child.reap(true);
        if (cancelled) throw Hdf5ProbeCancelled("The check of " + path + " was cancelled");
        throw halvren::YImageCorruptedException(
            "Cannot open " + path + ": reading its metadata and first image took more than " +
            limitText(limit) +
            " s in a separate check process, which was stopped; the file is damaged or too large to read "
            "(time limit: OSTREL_PROBE_TIME_LIMIT)");
    }
    const int status = child.status();
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == Hdf5Probe::READ_FAILED) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        // The file is named exactly once: the path is put in front only when the child's text does
        // not hold it. An empty text, as when the child could not write it, leaves just "Cannot
        // open" and the path.
        if (text.find(path) == std::string::npos)
            text = "Cannot open " + path + (text.empty() ? "" : ": ") + text;
        throw halvren::YImageCorruptedException(text);
    }
    std::string how;
    if (status == -1) {
        how = "ended without a status";
    } else if (WIFSIGNALED(status)) {
        // Signal 11 reads "was ended by signal 11 (SIGSEGV)" followed by the crash remark; a
        // number without an abbreviation gives a null name and is shown alone. SIGKILL gets no
        // such remark because it is sent from outside, for instance by the kernel when memory runs
        // out.
        const int sig = WTERMSIG(status);
        const char* name = ::sigabbrev_np(sig);
        how = "was ended by signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : "") +
              (sig == SIGKILL ? "" : ": reading it crashes the HDF5 library");
    } else {
        how = "ended with exit status " + std::to_string(WEXITSTATUS(status));
    }
    throw halvren::YImageCorruptedException("Cannot open " + path +
                                            ": a separate process that read it first " + how +
                                            "; the file is damaged and is not opened");
}

}  // namespace

// A check already under way keeps the limit it copied; the new one holds for those that begin
// later.
void Hdf5Probe::setUp(std::chrono::milliseconds timeLimit) {
    const std::lock_guard<std::mutex> guard(probeState().lock);
    probeState().limit = std::max(timeLimit, std::chrono::milliseconds(0));
}

std::chrono::milliseconds Hdf5Probe::timeLimitFromEnvironment() {
    const char* text = std::getenv("OSTREL_PROBE_TIME_LIMIT");
    if (!text) return DEFAULT_TIME_LIMIT;
    const char* end = text + std::strlen(text);
    double seconds = -1;
    const auto [rest, error] = std::from_chars(text, end, seconds);
    // The whole text must be the number, so "5s" and "5 " are refused. The range is written as a
    // negated test because from_chars accepts "nan", for which each comparison is false.
    if (error != std::errc() || rest != end || !(seconds >= 0 && seconds <= 3600)) {
        std::cerr << "WARNING: OSTREL_PROBE_TIME_LIMIT \"" << text
                  << "\" is not a number of seconds from 0 to 3600; the limit stays "
                  << limitText(DEFAULT_TIME_LIMIT) << " s" << std::endl;
        return DEFAULT_TIME_LIMIT;
    }
    // Rounded to the nearest millisecond: 2.5 gives 2500, while 0.0004 gives 0 and so turns
    // probing off.
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0 + 0.5));
}

bool Hdf5Probe::readsAsHdf5(const std::string& fileName) {
    // As YImageSeries::open tells the HDF5 series from the others.
    std::string path = fileName;
    halvren::imglib::utils::normalizePath(path);
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory, as in "run.d/image", and is no
    // extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    // Letter case does not count, so "A.H5" is taken as HDF5. tolower is undefined for negative
    // values, hence the unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == "h5" || ext == "hdf5";
}

void Hdf5Probe::check(const std::string& path, const std::atomic<bool>* cancel) {
    std::chrono::milliseconds limit;
    {
        const std::lock_guard<std::mutex> guard(probeState().lock);
        limit = probeState().limit;
    }
    // A path with a NUL inside would be cut there by stat and in the child's arguments, so the
    // probe would look at another name than the caller's.
    if (limit.count() <= 0 || !readsAsHdf5(path) || path.find('\0') != std::string::npos) return;
    // A file changed while it was checked is checked again, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat before;
        if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return;  // the open says why
        const FileVersion version = versionOf(before);
        {
            const std::lock_guard<std::mutex> guard(probeState().lock);
            // The lock is released before the probe, so two threads may probe the same version at
            // once; the set then simply takes the same entry twice.
            if (probeState().passed.count(version)) return;
        }
        // Throws when the file is refused, so only passes are remembered and a refused file is
        // probed again at the next call.
        probeOnce(path, limit, cancel);
        struct stat after;
        // The version is recorded only if it is the same on both sides of the run; otherwise the
        // child may have read other contents than those now on disk.
        if (::stat(path.c_str(), &after) == 0 && versionOf(after) == version) {
            const std::lock_guard<std::mutex> guard(probeState().lock);
            probeState().passed.insert(version);
            return;
        }
    }
    // Reached after three passed probes, each with the full limit: with the default of 10 s this
    // can take about 30 s.
    throw halvren::YImageCorruptedException("Cannot open " + path +
                                            ": the file kept changing while it was checked; try again later");
}

std::uint64_t Hdf5Probe::probesStarted() { return probeState().started.load(); }

void Hdf5Probe::forgetPassed() {
    const std::lock_guard<std::mutex> guard(probeState().lock);
    probeState().passed.clear();
}

void Hdf5Probe::probeMain(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ostrel %s <parent pid> <path>\n", MODE_OPTION);
        std::_Exit(2);
    }
    // Ends with the viewer that started it.
    const char* pidText = argv[2];
    int parent = 0;
    const auto [rest, error] = std::from_chars(pidText, pidText + std::strlen(pidText), parent);
    // The text must be a positive number to its last character; the terminating NUL is where
    // from_chars has to stop.
    if (error != std::errc() || *rest != '\0' || parent <= 0) std::_Exit(2);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Must follow the prctl: a parent that ended before it sends no signal, but getppid then names
    // another process. The signal is tied to the thread that made the spawn, and that thread stays
    // in probeOnce until the child has ended.
    if (::getppid() != parent) std::_Exit(2);

    const std::string path = argv[3];
    // The result's descriptor, or standard output when run by hand.
    const int result = ::fcntl(RESULT_DESCRIPTOR, F_GETFD) != -1 ? RESULT_DESCRIPTOR : 1;
    std::string message;
    int code = 0;
    try {
        // What the loader does with a path: open, indices, the image the path
        // names and its path.
        halvren::imglib::YImageSeries series(0u);
        const int index = series.open(path);
        if (!series.empty()) {
            (void)series.first();
            (void)series.last();
        }
        const halvren::imglib::YImage image = series.at(static_cast<unsigned>(index));
        (void)series.pathToImage(static_cast<unsigned>(index));
        (void)image;
    } catch (const std::exception& e) {
        message = e.what();
        // Set before the text is written, so the viewer learns of the failure even if the text is
        // lost.
        code = READ_FAILED;
    } catch (...) {
        message = "Cannot read " + path + ": unknown failure";
        code = READ_FAILED;
    }
    // _Exit does not flush the stdio buffers, so what the library printed would be lost.
    std::fflush(stdout);
    // A write may take only part of the text, so it goes on from where the last one stopped; an
    // error other than an interruption gives the text up.
    for (std::size_t done = 0; done < message.size();) {
        const ssize_t n = ::write(result, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    // No destructors and no leak report of the library's caches: the result
    // is the exit status.
    std::_Exit(code);
}

}  // namespace ostrel
