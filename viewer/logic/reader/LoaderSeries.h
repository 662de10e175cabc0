#pragma once
// The image series of a view's loader, of the read at the program's start
// and of the preloader's filling thread: a YImageSeries of this process, or,
// for an HDF5 file while the reader helper runs (ReaderHost::active()), the
// series of a reader process (ReaderProcess), whose frames come back decoded.
// The calls are those of YImageSeries that these users make; the reading
// ones take the caller's cancel flag, which a reader process's wait obeys.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <yimage/YImage.h>
#include <yimage/YImageSeries.h>

#include "reader/SeriesRun.h"

namespace ostrel {

class ReaderProcess;

class LoaderSeries {
public:
    // An in-memory stack of that capacity.
    explicit LoaderSeries(unsigned capacity = 0);
    ~LoaderSeries();
    LoaderSeries(const LoaderSeries&) = delete;
    LoaderSeries& operator=(const LoaderSeries&) = delete;
    void swap(LoaderSeries& other) noexcept;

    // Whether the series of path is read in a reader process.
    static bool readsInReader(const std::string& path);

    // As YImageSeries::open: the series of the path, and the index of the
    // image it names; a series that fails to open leaves the one before.
    int open(const std::string& path, const std::atomic<bool>* cancel = nullptr);
    // A new in-memory stack of that capacity.
    void open(int capacity);
    halvren::imglib::YImage at(unsigned index, const std::atomic<bool>* cancel = nullptr);
    // YRuntimeException for a stack, which has no paths.
    std::string pathToImage(unsigned index) const;
    // YRuntimeException unless the series is a stack.
    void pushBack(const halvren::imglib::YImage& image);
    void update(const std::atomic<bool>* cancel = nullptr);
    int first() const;
    int last() const;
    bool empty() const;

    // Whether the series is a reader process's.
    bool inReader() const noexcept { return bool(_reader); }
    // Counts the times a re-read or a read found the series open to be
    // another run under the same names (reader/SeriesRun.h): what was read
    // of it before is gone from disk. Kept across opens, so that a frame
    // read before any later change is told from one read after it.
    std::uint64_t run() const noexcept { return _run; }

private:
    // Counts a new run that the last call found.
    void _noteRun();

    halvren::imglib::YImageSeries _local;
    std::unique_ptr<ReaderProcess> _reader;
    SeriesRun _localRun;
    std::uint64_t _run = 0;
};

}  // namespace ostrel
