#pragma once
// The one class through which image series are used: an in-memory stack, a
// numbered file series or an HDF5 master file, chosen by what is opened.

#include <cstdint>
#include <string>

#include <halvren/YNeXusTree.h>
#include <yimage/YAbstractImageIterator.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YImageSeries {
public:
    // A series over a new image stack of that capacity (0: no limit by count).
    explicit YImageSeries(unsigned listsize = 0);
    // A series opened on a file, as open(fileName).
    explicit YImageSeries(const std::string& fileName);
    ~YImageSeries();
    YImageSeries(const YImageSeries&) = delete;
    YImageSeries& operator=(const YImageSeries&) = delete;

    // Replaces the iterator by a new image stack.
    void open(int listsize = 0);
    // ".h5" and ".hdf5" (any case) open an HDF5 master file and return its first
    // number; other names open a numbered file series (kept when the name belongs
    // to the file series already open) and return the name's number. A file
    // that fails to open (its table of images included) leaves the series as
    // it was: what failed is not kept, so it is never read again.
    int open(const std::string& fileName);
    // Exchanges what the two series have open (a series opened and read
    // elsewhere taken over as it is).
    void swap(YImageSeries& other) noexcept;

    bool blocking() const;
    void setBlocking(bool blocking, int timeout = 0);
    YImage front() const;
    void popFront();
    void pushBack(const YImage& image);
    std::uint32_t size() const;
    bool empty() const;
    // Looks at the source again: a file series or an HDF5 series that has
    // grown since (another process still writing it) shows its new images.
    void update();
    int first() const;
    int last() const;
    YImage operator[](unsigned number) const;
    YImage at(unsigned number) const;

    // The metadata tree of an HDF5 series; other series throw
    // YRuntimeException "Invalid operation".
    nexus::YNeXusTree neXus() const;
    // The file of an image: its path in a file series, the master file in an
    // HDF5 series; a stack throws YRuntimeException "Invalid operation".
    std::string pathToImage(unsigned number) const;

    const YAbstractImageIterator& iterator() const { return *_iterator; }

private:
    void _replace(YAbstractImageIterator* iterator);

    YAbstractImageIterator* _iterator;
};

}  // namespace halvren::imglib
