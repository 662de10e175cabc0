#pragma once
// An HDF5 file is read by libhdf5, which a damaged file can crash (wild
// frees, reads from NULL) or hold in an endless loop. Before the viewer's own
// process opens an HDF5 series it has not read before, the program runs
// itself in its probe mode, as a child process without a display, which
// opens the series as the loader does (metadata walk, indices, first image);
// the file is refused with a clear error when the child dies by a signal or
// runs out of its time limit (it is killed then), or with the child's own
// error text when the read failed cleanly. A file that passed is remembered
// by device, inode, size and modification time, so a changed file is
// checked again.
//
// Probing is off until setUp() is called (libraries and tests that run no
// program of their own read files in their process, as before).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <halvren/YException.h>

namespace ostrel {

// The probe was given up because its caller was asked to stop.
class Hdf5ProbeCancelled : public halvren::YRuntimeException {
public:
    using halvren::YRuntimeException::YRuntimeException;
};

class Hdf5Probe {
public:
    // The probe mode's first argument: `<program> --probe-hdf5 <parent pid> <path>`.
    static constexpr const char* MODE_OPTION = "--probe-hdf5";
    // Exit status of the probe mode when the read failed cleanly (its error
    // text on standard output); 0 when it read the file.
    static constexpr int READ_FAILED = 3;
    // The child's descriptor that carries the error text to the viewer.
    static constexpr int RESULT_DESCRIPTOR = 3;
    // The time limit when none is given.
    static constexpr std::chrono::milliseconds DEFAULT_TIME_LIMIT{10000};

    // Turns probing on, with this program (/proc/self/exe) as the probe and
    // the given time limit; a limit of zero or less turns it off.
    static void setUp(std::chrono::milliseconds timeLimit);
    // The time limit of OSTREL_PROBE_TIME_LIMIT (seconds, a decimal number
    // in the C locale, 0 turns probing off), or the default when it is not
    // set; a value that is not a number in [0, 3600] gives the default with
    // a warning.
    static std::chrono::milliseconds timeLimitFromEnvironment();
    // Whether YImageSeries::open reads path as HDF5 (by its extension).
    static bool readsAsHdf5(const std::string& path);

    // Returns when path may be opened in this process: probing is off, the
    // path is not read as HDF5, it is not a regular file (the open reports
    // that), or the probe of this version of the file passed. Otherwise
    // throws YImageCorruptedException naming the file and what the probe
    // found, YNoFileAccessException when no probe could be started, or
    // Hdf5ProbeCancelled when cancel became true meanwhile (the child is
    // killed). Blocks at most about the time limit for each probe run.
    static void check(const std::string& path, const std::atomic<bool>* cancel = nullptr);

    // The probe mode: arguments as in MODE_OPTION (argv[1] is the option).
    // Never returns: ends the process with 0, READ_FAILED (the error text on
    // RESULT_DESCRIPTOR, or on standard output when that is not open) or 2
    // for a bad command line or a parent that is not the one named.
    [[noreturn]] static void probeMain(int argc, char** argv);

    // For tests: forgets the files that passed; the number of probe
    // processes started so far.
    static void forgetPassed();
    static std::uint64_t probesStarted();
};

}  // namespace ostrel
