#pragma once
// The viewer reads HDF5 files in reader processes, never in its own: libhdf5
// can crash on a damaged file (wild frees, reads from NULL) or loop for good,
// and a reader that does so costs its view an error, never the program.
//
// The reader helper (its side is reader/ReaderHelper.h) is a small process
// forked at the very start of main, while the program has a single thread
// and neither Qt nor libhdf5 has done anything: a copy of the program's
// clean state, from which it forks one reader process per series on request
// (no exec, so no program start per file). The viewer talks to the helper
// over a socket, each call answered on a socket of its own, so that no view
// waits for another's call; the helper hands the viewer its end of each
// reader's socket, kills and reaps readers (never waiting for one: a reader
// that does not end after SIGKILL is left to the kernel and counted) and
// removes the segments they leave. It ends, after its readers, when the
// viewer's end of its socket closes (the viewer ended, however, or stopped
// it) or when its parent has gone; a SIGTERM sent to the viewer's whole
// process group is the viewer's to take, as a quit from the terminal is.
//
// A helper that has ended or does not answer within its limit is killed,
// with its readers, and replaced: the viewer has threads by then, so the new
// one is the program started again (/proc/self/exe) in the helper's mode,
// which start() takes up before anything else; the views' next calls start
// their readers from it. A thread of the host waits for the helper's end
// (its pidfd), so a helper killed or crashed is reaped and replaced as it
// ends, while nothing is asked (one that exits with a failure status, as one
// that cannot start, is reaped then and replaced by the next call, never
// over and over); one that does not answer is replaced by the call that
// waited for it. Whoever replaced the old one reaps it, waiting
// 2 s for its end at most and holding no lock meanwhile; one that has not
// ended by then is left to the kernel, counted and named in a warning.
// While none can start, HDF5 files are refused, saying why.
//
// Without the helper (not started, or a time limit of zero) files are read
// in the viewer's process, as the libraries and the tests that start no
// program read them.

#include <sys/types.h>

#include <chrono>
#include <cstdint>

namespace ostrel {

namespace test {
class ReaderHostPeer;
}

class ReaderHost {
public:
    // The time limit of one call of a reader when none is set.
    static constexpr std::chrono::milliseconds DEFAULT_TIME_LIMIT{10000};

    // Forks the helper; the program's first step, while it has one thread
    // (with more it does not start: forking a threaded process copies locks
    // other threads hold). Returns whether the helper runs; when not, a
    // warning said why and files are read in this process. A second call
    // does nothing. In a program started as a replacing helper (its
    // environment says so), it serves as the helper and never returns.
    static bool start(std::chrono::milliseconds timeLimit);
    // Ends the watch of the helper's end, then the helper and, before it,
    // every reader process; waits a few seconds for it at most (then it is
    // killed). Reads are made in this process afterwards.
    static void stop() noexcept;

    // The time limit of OSTREL_READER_TIME_LIMIT (seconds, a decimal number
    // in the C locale, 0 turns the reader processes off; any other value is
    // at least one millisecond), or of OSTREL_PROBE_TIME_LIMIT, its older
    // name, when it is not set; the default when neither is; a value that
    // is not a number of seconds from 0 to 3600 gives the default with a
    // warning.
    static std::chrono::milliseconds timeLimitFromEnvironment();
    // The limit of one call of a reader: one open, one frame, one re-read.
    static std::chrono::milliseconds timeLimit() noexcept;
    // Zero (or less) reads files in this process from then on; the helper
    // keeps running.
    static void setTimeLimit(std::chrono::milliseconds limit) noexcept;

    // Whether a helper runs (one was started, and it or its replacement
    // has not gone).
    static bool running() noexcept;
    // Whether files are read in reader processes: the helper was started
    // and the time limit is not zero. A helper that has gone since (killed,
    // or stopped at the program's end) leaves it so: the reads fail, saying
    // so, or come from a replacement, rather than come into this process.
    static bool active() noexcept;

    // A new reader process: the viewer's end of its socket (close-on-exec,
    // the caller's to close), its pid, the generation of the helper it came
    // from (one more for each helper started) and where it has the word
    // reader::mayReadMemoryOf reads. A helper that has gone or
    // does not answer is replaced first. Throws YRuntimeException when no
    // helper can start (saying why) or it cannot fork.
    struct Reader {
        int socket = -1;
        pid_t pid = 0;
        std::uint64_t generation = 0;
        std::uint64_t probe = 0;
    };
    static Reader startReader();
    // Ends the reader (killed unless it ended already). With `status`, waits
    // for the helper's answer (bounded) and gives the reader's wait status:
    // -1 when the helper knows no such reader, the reader did not end or
    // went with its helper; without, returns -1 at once.
    static int endReader(const Reader& reader, bool status) noexcept;
    // Whether the reader's helper is the one running now (not replaced).
    static bool current(const Reader& reader) noexcept;

private:
    friend class test::ReaderHostPeer;
    // Calls waiting for a helper's answer now.
    static int _callsWaiting() noexcept;
    // The program a replacing helper is started from (the one running by
    // default); with the lock of the helper's link.
    static void _setHelperProgram(const char* path) noexcept;
};

}  // namespace ostrel
