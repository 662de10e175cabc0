#pragma once
// Reads of files that a writer in another process may change while they are
// read: what a file is taken to be (a snapshot), whether a writer holds it
// (the machine's table of locks) and the one rule by which such a read is
// read again. Every read of an HDF5 series goes through YH5Reread::run.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YExport.h>

namespace halvren::hdf5 {

// Which file a name led to and how it stood: its device and inode, its size
// and its times of writing (modification, status change) to the
// nanosecond. Two equal snapshots of a file are taken for one version of
// its contents; a writer that takes no lock and rewrites a file within the
// grain of the file system's times, keeping its size, is not told apart.
struct HALVREN_EXPORT YFileSnapshot {
    bool seen = false;  // the name led to a file
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0, changed = 0;  // nanoseconds since the epoch

    // The file by that name now; not seen when there is none.
    static YFileSnapshot of(const std::string& path);
    // The open file fd now.
    static YFileSnapshot ofOpen(int fd);
    bool sameFile(const YFileSnapshot& other) const {
        return seen && other.seen && device == other.device && inode == other.inode;
    }
    // Whether it was written (either time) less than seconds before now,
    // or before `now` (nanoseconds since the epoch) when given.
    bool writtenWithin(int seconds, std::int64_t now = 0) const;
    bool operator==(const YFileSnapshot& other) const;
    bool operator!=(const YFileSnapshot& other) const { return !(*this == other); }
};

// Whether libhdf5 locks the files it opens: its default, off with
// HDF5_USE_FILE_LOCKING=FALSE or 0, which it reads at each open.
HALVREN_EXPORT bool fileLockingOn();
// Whether libhdf5 locks every file it opens, whatever a program asks:
// HDF5_USE_FILE_LOCKING=TRUE, 1 or BEST_EFFORT. A file open to read then
// holds libhdf5's shared lock, which refuses a writer's open.
HALVREN_EXPORT bool fileLockingForced();

// The writers' locks on files, from the kernel's table of locks, which is
// read once (asked in pieces of 64 KiB) when first asked and kept: one
// object serves one look at the machine. The kernel walks its table by
// place, a page a read: a lock let go by another process between two reads
// may make a line be passed over. A table that took several reads is read
// once more before a file counts as not held in it (a machine with a few
// dozen locks or fewer has its table read in one). A writer holds a file when another
// process has an exclusive flock of it (libhdf5's writers) or a write lock
// (POSIX or open file description) of the whole file, from byte 0 to its
// end; a lock of part of a file is no writer's. Where the kernel keeps no
// table of a file's locks (NFS, whose server keeps a writer's flock as a
// lock of the whole file) the file is asked by a test that takes no lock.
// No file is held with file locking off in this process, nor one that this
// process has open to write (its own writer), nor a path to no regular file.
class HALVREN_EXPORT YWriterLocks {
public:
    bool holds(const std::string& path);

private:
    struct Held {
        std::uint64_t device, inode;
        bool operator<(const Held& o) const {
            return device != o.device ? device < o.device : inode < o.inode;
        }
    };
    bool readTable();
    bool _read = false, _table = false, _readAgain = false;
    int _pieces = 0;          // the most reads of the table one look took
    std::vector<Held> _held;  // sorted
};

// One operation on files that a writer may change (an open, a table, a
// frame) and the rule it is read by. Each try records the files it reads,
// each as it stands just before it reads it (touch). A try whose files
// stayed as they were, and were as the series knew them from its last read
// of them, stands: nothing more is looked up. A file that changed during
// the try, or changed since the series knew it, or that the series meets
// for the first time less than two seconds after it was written, is in
// question: a try that read it is read again when it changed during the
// try, or when a writer holds it (one look at the lock table for the try,
// whatever number of its files are in question); a file in question that
// no writer holds and that stayed as it was during the try is the file's
// new version. A try that failed is read again when one of its files
// changed during it or a writer holds one, or when the caller found a file
// in question unreadable (failedInQuestion: a writer's moment, such as a
// file emptied and written anew); otherwise its failure stands as it is
// (the file is damaged, not being written).
// The tries go on with growing pauses for about 1.8 s in all (and end at
// 3.2 s after the first however long each try takes), longer than a
// writer holds a data file for a frame or a master while it renames it;
// then the operation fails with one message naming the file, or, for a
// file only found unreadable while in question, with the last try's failure.
class HALVREN_EXPORT YH5Reread {
public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;
    // The pauses between tries: the first, the longest, and the sum from which
    // no pause begins (5, 10, ..., 250, 250: the last takes it to 1,815 ms).
    static constexpr std::chrono::milliseconds firstPause{5}, longestPause{250}, window{1600};
    // A file first met that was written less than this many seconds ago is
    // in question.
    static constexpr int recentSeconds = 2;

    // failed begins the message of an operation that fails for a writer:
    // "Failed to read image 3 of m.h5: ". sleep pauses between tries (by
    // default this thread sleeps).
    explicit YH5Reread(std::string failed, Sleep sleep = {});
    // What the message of a failure for a writer begins with from now on:
    // for an operation of several steps, the step it is at.
    void setFailed(std::string failed) { _failed = std::move(failed); }

    // Records the file by that name as it stands now, before this try reads
    // it, with what the caller knew of it from an earlier read, and returns
    // the snapshot. A file touched twice in a try keeps its first record.
    YFileSnapshot touch(const std::string& path, const std::optional<YFileSnapshot>& known = std::nullopt);
    // Whether a writer holds the file (looked up at most once a try, see
    // YWriterLocks): for a read that failed, or met the file in question.
    bool held(const std::string& path);
    // Whether the touched file was in question (see above) and held by a
    // writer when it was touched (looked up then, before it was opened).
    bool heldInQuestion(const std::string& path);
    // Marks the file as one whose reading in this try cannot stand while a
    // writer holds it (held() said so): the try is read again.
    void heldBack(const std::string& path);
    // For a touched file that failed to open or to be read: when it was in
    // question, marks it as met at a writer's moment (a writer that empties
    // it and writes it anew has not written it whole yet, with or without a
    // lock) and returns true. The try is then to fail: it is read again
    // through the window, and after it the failure stands as it is.
    bool failedInQuestion(const std::string& path);
    // Leaves the touched file out of what decides whether the try stands:
    // the caller read what it could without it (a writer holds it).
    void leaveOut(const std::string& path);
    // Makes a try that stood without a file it left out for a writer (see
    // leaveOut) be read again, through the window, until the writer lets go
    // of it: for an operation that needs what that file holds (a frame past
    // the table's end). The last try stands as it is.
    void waitForLeftOut() { _waitForLeftOut = true; }
    // Whether a file of the try so far changed since it was touched, or is
    // held back: what failed may be a writer's work, not the file's form.
    bool metChange() const;

    // The files of the try that stood, each with its snapshot: what the
    // caller knows of them for the next operation.
    std::vector<std::pair<std::string, YFileSnapshot>> stood() const;
    // The files of the last try that were held back or left out for a
    // writer: what the caller knows of them is nothing (they stay in
    // question at the next operation).
    std::vector<std::string> heldFiles() const;

    // Runs read() by the rule above and returns what its try that stood
    // returned, or throws: the failure of a try that stands as it is, or at
    // the end YRuntimeException with lockedMessage(file) when a writer holds
    // the file, else "<failed><file> was written while it was read, <n>
    // times". lockedMessage is YH5File::lockedMessage; out of range errors
    // pass at once.
    // release() lets go of the files the caller keeps open after a try
    // before the table of locks is looked at (a file held open meanwhile,
    // with libhdf5's lock where the environment asks for it, would refuse
    // a writer).
    template <class Read, class Release>
    auto run(Read&& read, Release&& release) -> decltype(read()) {
        for (;;) {
            begin();
            std::string met;
            std::exception_ptr failure;
            try {
                auto result = read();
                met = standing();
                if (met.empty()) {
                    // A try that stood without a file a writer holds: read
                    // again while the window lasts when the caller needs it.
                    if (!_waitForLeftOut || !leftOutAny()) return result;
                    release();
                    if (!pause()) return result;
                    continue;
                }
            } catch (const YOutOfRangeException&) {
                if (!touchedAny()) throw;
                release();
                met = failing();
                if (met.empty()) throw;
                failure = std::current_exception();
            } catch (const YException&) {
                release();
                met = failing();
                if (met.empty()) throw;
                failure = std::current_exception();
            }
            release();
            if (!pause()) {
                if (failure && _failedOnly) std::rethrow_exception(failure);
                throw YRuntimeException(finalMessage(met));
            }
        }
    }
    template <class Read>
    auto run(Read&& read) -> decltype(read()) {
        return run(std::forward<Read>(read), [] {});
    }

    int tries() const { return _tries; }

private:
    struct Touched {
        std::string path;
        YFileSnapshot before;
        std::optional<YFileSnapshot> known;
        bool heldBack = false, leftOut = false;
        // In question when touched, and then held by a writer.
        bool heldAtTouch = false;
        // Found unreadable while in question (failedInQuestion).
        bool failedInQuestion = false;
        bool inQuestion(std::int64_t start) const;
    };
    Touched* find(const std::string& path);
    void begin();
    bool touchedAny() const { return !_touched.empty(); }
    bool leftOutAny() const {
        for (const Touched& t : _touched)
            if (t.leftOut) return true;
        return false;
    }
    // After a try that returned: the file for which it is read again, or "".
    std::string standing();
    // After a try that failed: the file for which it is read again, or "".
    std::string failing();
    bool pause();
    std::string finalMessage(const std::string& path);

    std::string _failed;
    Sleep _sleep;
    std::vector<Touched> _touched;
    std::optional<YWriterLocks> _locks;
    std::string _lastHeld;  // the last file of the try found held
    std::chrono::milliseconds _paused{0}, _next{0};
    // When the operation began: a file met first is in question when it
    // was written shortly before then, through all its tries; and the tries
    // end, however long each took, at twice the window after it.
    std::int64_t _start = 0;
    std::chrono::steady_clock::time_point _began;
    int _tries = 0;
    bool _waitForLeftOut = false;
    // Whether the last failed try is read again only for a file it found
    // unreadable while in question (none changed, none held).
    bool _failedOnly = false;
};

}  // namespace halvren::hdf5
