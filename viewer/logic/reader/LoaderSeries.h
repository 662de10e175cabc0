#pragma once
// The image series of a view's loader, of the read at the program's start
// and of the preloader's filling thread: a YImageSeries of this process, or,
// for an HDF5 file while the reader helper runs (ReaderHost::active()), the
// series of a reader process (ReaderProcess), whose frames come back decoded.
// The calls are those of YImageSeries that these users make; the reading
// ones take the caller's cancel flag, which a reader process's wait obeys.

#include <atomic>
#include <memory>
#include <string>

#include <yimage/YImage.h>
#include <yimage/YImageSeries.h>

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

private:
    halvren::imglib::YImageSeries _local;
    std::unique_ptr<ReaderProcess> _reader;
};

}  // namespace ostrel
