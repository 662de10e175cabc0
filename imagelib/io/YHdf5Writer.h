#pragma once
// Writes an image series as HDF5 files laid out as NeXus: a master file with
// the series' metadata tree and external links to numbered data files of a
// fixed number of images each (or, with 0 images per file, one file holding
// everything). Each image is one chunk of a three-dimensional data set;
// images already compressed with the writer's filter are stored as they are.
//
// A writer is a handle: copies refer to one writer, so images written through
// any of them go into the same files, and closing through one closes it for
// all. The files are closed once, by close() or flush() on any handle or when
// the last handle goes. Calls on the handles of one writer may come from
// different threads; they run one at a time.

#include <memory>
#include <string>

#include <halvren/YBasicImage.h>
#include <halvren/YCompression.h>
#include <halvren/YNeXusTree.h>
#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::hdf5 {
class YH5File;
}

namespace halvren::imglib {

class YIMAGE_EXPORT YHdf5Writer {
public:
    YHdf5Writer();
    // As open.
    YHdf5Writer(const std::string& fileName, int numImagesPerFile, const nexus::YNeXusTree& neXus,
                image::YCompression::FILTER filter = image::YCompression::NONE);
    // Releases this handle; the last handle of a writer closes it. Errors are
    // logged, never thrown.
    ~YHdf5Writer();
    // Another handle on the same writer.
    YHdf5Writer(const YHdf5Writer& other);
    // Releases this handle's writer (closing it when this was its last handle)
    // and refers to the writer of other.
    YHdf5Writer& operator=(const YHdf5Writer& other);

    // Closes an open writer, then creates the master file (base + "_master")
    // or, with numImagesPerFile 0, the single file, and copies the tree into it.
    // The file is made complete beside an existing one of the name and only
    // then put in its place: a writer that cannot write it (a full disk, a
    // file the caller may not write) throws and leaves the old series whole.
    // A name that holds no regular file (a FIFO, a device) is refused at
    // once, never opened: YNoFileAccessException "Not a regular file
    // (<kind>): <path>".
    void open(const std::string& fileName, int numImagesPerFile, const nexus::YNeXusTree& neXus,
              image::YCompression::FILTER filter = image::YCompression::NONE);
    // Appends one image. The first image of a data set fixes its pixel type and
    // size; a later image of another type or size throws YBadParameterException.
    // An image is written when the call returns: its pixels are in its data
    // set, the data set's "image_nr_high" counts it (rewritten with every
    // image, so that a series being written, or left by a writer that died,
    // tells how far it goes) and a new data file is linked from the master,
    // each flushed to the system in that order. From then on another process
    // reads it (our series as h5py), and so it stays whenever the writing
    // process is killed or crashes afterwards; a power cut may still lose
    // what the system had not yet put on the disk. An image whose call has
    // not returned may be missing, never counted without its pixels. The
    // room for it is reserved first (a full disk throws YRuntimeException
    // before anything is written, leaving the images written before
    // readable).
    // A data file to be made where a FIFO or a device is throws
    // YNoFileAccessException "Not a regular file (<kind>): <path>".
    // A closed writer throws YRuntimeException "YHdfWriter not open".
    void write(const YImage& image);
    void write(const image::YHeapImage& image);
    // Finishes the current data set and releases every file; harmless when closed.
    void close();
    // The same as close.
    void flush();

    int numImagesPerFile() const;
    std::string fileName() const;
    bool isOpen() const;

    class YHdf5WriterPrivate;
    class YHdf5WriterShared;

private:
    std::shared_ptr<YHdf5WriterShared> _s;
};

// Copies a NeXus tree into an open HDF5 file: groups, data sets (contiguous,
// uncompressed) and attributes; values that are empty or have no HDF5 type are
// left out.
YIMAGE_EXPORT void neXusToH5(const nexus::YNeXusTree& tree, hdf5::YH5File& file);

}  // namespace halvren::imglib
