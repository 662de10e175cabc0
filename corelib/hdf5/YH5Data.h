#pragma once
// Value handle on one HDF5 data set: created fixed or extensible, optionally
// compressed with the LZ4 (32004) or bitshuffle (32008) filter; read and
// written whole, by hyperslab and by chunk, including chunks that are already
// compressed.

#include <string>
#include <vector>

#include <halvren/YBasicImage.h>
#include <halvren/YCompression.h>
#include <halvren/YExport.h>
#include <halvren/YH5Attribute.h>
#include <halvren/YH5Tools.h>
#include <halvren/YShmImage.h>

namespace halvren::hdf5 {

class HALVREN_EXPORT YH5Data {
public:
    YH5Data();
    // A new handle on the library data set object (H5::DataSet) that dataSet points to.
    explicit YH5Data(void* dataSet);
    YH5Data(const YH5Data& other);
    // Takes other's object; other is left closed. Allocates and locks nothing.
    YH5Data(YH5Data&& other) noexcept;
    ~YH5Data();
    YH5Data& operator=(YH5Data other);
    void swap(YH5Data& other) noexcept;

    bool isOpen() const noexcept;
    void close();

    // location points to the library file or group object (H5::Group). dims in
    // HDF5 order: empty for a scalar; a negative entry makes the dimension
    // extensible (current extent 1, chunk extent 1) and the data set chunked.
    static YH5Data createDataset(void* location, const std::string& name, const DataType& kind,
                                 unsigned bytes, const std::vector<int>& dims,
                                 image::YCompression::FILTER filter = image::YCompression::NONE);
    static YH5Data openDataset(void* location, const std::string& name);

    // Whole data set; the referenced element is the first of the caller's n.
#define HALVREN_H5_DATA_IO(T)                                            \
    void read(T& first) const;                                           \
    void write(const T& first);                                          \
    void readChunk(T& first, const std::vector<unsigned>& offset) const; \
    void writeChunk(const T& first, const std::vector<unsigned>& offset);
    HALVREN_H5_DATA_IO(signed char)
    HALVREN_H5_DATA_IO(short)
    HALVREN_H5_DATA_IO(int)
    HALVREN_H5_DATA_IO(long long)
    HALVREN_H5_DATA_IO(unsigned char)
    HALVREN_H5_DATA_IO(unsigned short)
    HALVREN_H5_DATA_IO(unsigned int)
    HALVREN_H5_DATA_IO(unsigned long long)
    HALVREN_H5_DATA_IO(float)
    HALVREN_H5_DATA_IO(double)
#undef HALVREN_H5_DATA_IO
    void read(std::string& first) const;
    void write(const std::string& first);
    // In the stored type, native byte order.
    void read(void* buffer) const;
    void write(const void* buffer);
    void write(const void* buffer, DataType kind, unsigned bytes);
    void read(image::YHeapImage& image) const;
    void read(image::YShmImage& image) const;
    // As read(image), refusing with YOutOfRangeException, before anything is
    // allocated, a value that would take more than maxBytes.
    void read(image::YHeapImage& image, std::uint64_t maxBytes) const;
    // False for a data set whose storage was never allocated (created, never
    // written): reading it would only give its fill value.
    bool isAllocated() const;

    // The hyperslab of count elements at offset (one entry per dimension),
    // last dimension fastest, in the native type of the stored kind and size.
    void readSlice(void* buffer, const std::vector<unsigned>& offset,
                   const std::vector<unsigned>& count) const;
    // The chunk-sized block at offset.
    void readChunk(void* buffer, const std::vector<unsigned>& offset) const;
    // Writes the chunk-sized block at offset, growing the data set to hold it.
    void writeChunk(const void* buffer, const std::vector<unsigned>& offset);
    void writeChunk(const void* buffer, DataType kind, unsigned bytes, const std::vector<unsigned>& offset);
    // Stores length bytes, already what the filter pipeline makes of a chunk,
    // as the chunk at offset, growing the data set.
    void writePrecompressedChunk(const void* bytes, unsigned length, const std::vector<unsigned>& offset);

    std::vector<unsigned> dim() const;
    unsigned numberOfElements() const;
    unsigned dataSize() const;
    DataType dataType() const;
    std::vector<unsigned> chunkSize() const;
    // The descriptor through which libhdf5 reads the file of the data set
    // when it has the file open read-only only (its default driver), -1
    // where it reads through another or has the file open for writing too
    // (a writer in this process): for the caller's own look at the file
    // (fstat) or lock on it (flock). It stays the library's: closed with
    // the file.
    int fileDescriptor() const;

    YH5Attribute addAttribute(const std::string& name, const DataType& kind, unsigned bytes,
                              const std::vector<int>& dims);
    YH5Attribute attribute(const std::string& name);
    YH5Attribute attribute(const std::string& name) const;
    void removeAttribute(const std::string& name);
    std::set<std::string> attributes() const;

    class YH5DataPrivate;

private:
    YH5DataPrivate* _d;
};

}  // namespace halvren::hdf5
