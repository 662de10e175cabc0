#pragma once
// The image series of an HDF5 master file: its metadata tree, read once, and
// its images in three-dimensional data sets ([image, height, width]), either
// linked from data files as the HDF5 writer lays them out or, in the older
// layout, kept in the file itself. Image numbers count from 1 over the
// whole series.

#include <string>

#include <halvren/YNeXusTree.h>
#include <yimage/YAbstractImageIterator.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YHdf5Iterator : public YAbstractImageIterator {
public:
    // Opens the master file read-only and reads its metadata tree (NXdata
    // groups and data sets left out) and, in the same read, its table of
    // images; a table that cannot be read fails the first call that needs
    // it, not the constructor. Links that HDF5 fails to read in a file that
    // stays as it was are not read again: every later call that needs the
    // table throws the same YImageCorruptedException.
    //
    // A series that another process still writes is followed: the table
    // counts the frames the files say are written (up to a data set's
    // "image_nr_high", no more than it holds; a data file begun and not
    // yet counted is left out), and every update opens the master again, so
    // that the links and frames added since in place, or a whole master
    // renamed over it, are seen. The open, every update and every frame
    // read follow hdf5::YH5Reread's rule over every file they read: a read
    // that met a change, or a file in question that a writer holds, is read
    // again for about 1.8 s, then fails with YRuntimeException naming the
    // file ("... was written while it was read, <n> times", or
    // YH5File::lockedMessage while a writer holds it); a read that fails on
    // a file that stayed as it was fails as it is (a damaged chunk: a
    // YImageCorruptedException). A data file its writer holds while it is
    // in question ends the table before it: the frames before it are read,
    // those from it on (and the whole series when it is the first) are
    // refused as locked, never as out of range. A data file in question
    // that fails to open or to be read is read again alike (a writer making
    // it anew), never passed over, then fails as it failed.
    //
    // Between calls the series holds no file that a writer may still add
    // to (with file locking on, a writer cannot open a file a reader has
    // open): the master is closed once the table is read. The data file read last stays
    // open for the next read of it when it is complete (a later data file
    // holds frames), else only when it was not written for two seconds,
    // and always without a lock; it is opened again when it changed
    // meanwhile. Frames are read from their data files by name, found where
    // libhdf5 finds the file a link names.
    explicit YHdf5Iterator(const std::string& fileName);
    ~YHdf5Iterator() override;
    YHdf5Iterator(const YHdf5Iterator&) = delete;
    YHdf5Iterator& operator=(const YHdf5Iterator&) = delete;

    bool blocking() const override;
    void setBlocking(bool blocking, int timeout) override;
    YImage front() const override;
    void popFront() override;
    // Throws YRuntimeException "Cannot push back image to hdf5 container".
    void pushBack(const YImage& image) override;
    std::uint32_t size() const override;
    std::uint64_t first() const override;
    std::uint64_t last() const override;
    // Reads one image; a number outside the known range rebuilds the table
    // first (the series may have grown).
    YImage operator[](std::uint64_t number) const override;
    bool empty() const override;
    // Rebuilds the table of images from the master file, opened again. A
    // master renamed over the open one that cannot be opened leaves the
    // series on the old one; the failure is thrown.
    void update() override;

    const std::string& fileName() const;
    nexus::YNeXusTree neXus() const;
    // The file that frame `number` is read from as the table read last
    // counts it (a data file, or the master itself), empty when the table
    // does not count it; reads nothing.
    std::string dataFile(std::uint64_t number) const;

    class YHdf5IteratorPrivate;

private:
    YHdf5IteratorPrivate* _d;
};

}  // namespace halvren::imglib
