#pragma once
// The viewer's end of one reader process (reader/ReaderHost.h): the series
// of one path, opened, read and re-read in that process, its frames made
// images of the viewer's own with nothing decoded again: the metadata taken
// from the reader's shared-memory segment (checked before anything in it is
// read), the pixels copied once from where the reader decoded them
// (process_vm_readv, their extents, type and length checked first; piece by
// piece, the reader giving back what was copied, into a block not yet in
// memory; into the segment too where this process may not read the
// reader's memory).
//
// Each call waits for its answer at most the reader time limit, and no
// longer once the caller's cancel flag is raised. A reader that dies (a
// signal, its own end), outlives the limit (it is killed then) or whose
// caller gives up is ended and the call fails with a YImageCorruptedException
// that says what happened and during what ("... was ended by signal 11
// (SIGSEGV) while reading frame 4 ..."), or ReadCancelled; the next call
// starts a new reader, which opens the path again first. A reader that
// went with its helper (killed or replaced, reader/ReaderHost.h) costs no
// error: the call is made once more, of a new reader from the new helper,
// and told only when that one goes with a helper too. Failures of the
// library in the reader come back as the same exception, its text naming
// the file ("Cannot read <path>: " before it where it does not).
//
// One thread at a time (the loader's pool thread, the preloader's filling
// thread); not copied.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <halvren/YException.h>
#include <yimage/YImage.h>

namespace ostrel {

namespace test {
class ReaderProcessPeer;
}
namespace reader {
struct ReaderReply;
}

// A call of a reader was given up because its caller was asked to stop.
class ReadCancelled : public halvren::YRuntimeException {
public:
    using halvren::YRuntimeException::YRuntimeException;
};

class ReaderProcess {
public:
    ReaderProcess();
    // Ends the reader.
    ~ReaderProcess();
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    // Opens the series of path in a new reader and returns the index of the
    // image the path names. On failure the process and series open before
    // (if any) stay; on success the reader before is ended.
    int open(const std::string& path, const std::atomic<bool>* cancel = nullptr);
    // Image index of the open series, with its metadata and pixel mask.
    halvren::imglib::YImage at(unsigned index, const std::atomic<bool>* cancel = nullptr);
    // Re-reads the series for images added since.
    void update(const std::atomic<bool>* cancel = nullptr);
    // Whether a call since the last time this was asked found the series to
    // be another run under the same names (reader/SeriesRun.h); clears it.
    bool takeNewRun() noexcept { return std::exchange(_newRun, false); }

    // Whether a series is open (a path opened once; its reader may have to
    // be started again).
    bool isOpen() const noexcept { return !_path.empty(); }
    // The series as the last answer left it.
    int first() const noexcept { return _first; }
    int last() const noexcept { return _last; }
    bool empty() const noexcept { return _empty; }
    // The path the series gives for its images (the master file's).
    const std::string& imagePath() const noexcept { return _imagePath; }
    // The path opened.
    const std::string& path() const noexcept { return _path; }

    class Connection;

private:
    friend class test::ReaderProcessPeer;

    void _ensureStarted(const std::atomic<bool>* cancel);
    // Takes what an answer says of the series; throws the failure it tells.
    void _noteSeries(const reader::ReaderReply& reply, const std::string& text);

    // Readers started from now on put the pixels of their frames into
    // their segments, as where this process may not read their memory.
    static std::atomic<bool> _pixelsInSegment;

    std::unique_ptr<Connection> _connection;
    std::string _path;
    std::string _imagePath;
    int _first = -1;
    int _last = -1;
    bool _empty = true;
    bool _newRun = false;
};

}  // namespace ostrel
