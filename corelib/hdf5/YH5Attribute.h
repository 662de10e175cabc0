#pragma once
// Value handle on one HDF5 attribute of a group or a data set, read and
// written whole.

#include <string>
#include <vector>

#include <halvren/YBasicImage.h>
#include <halvren/YExport.h>
#include <halvren/YH5Tools.h>
#include <halvren/YShmImage.h>

namespace halvren::hdf5 {

class HALVREN_EXPORT YH5Attribute {
public:
    YH5Attribute();
    // A new handle on the library attribute object (H5::Attribute) that attribute points to.
    explicit YH5Attribute(void* attribute);
    YH5Attribute(const YH5Attribute& other);
    // Takes other's object; other is left closed. Allocates and locks nothing.
    YH5Attribute(YH5Attribute&& other) noexcept;
    ~YH5Attribute();
    YH5Attribute& operator=(YH5Attribute other);
    void swap(YH5Attribute& other) noexcept;

    bool isOpen() const noexcept;
    void close();

    // owner points to the library group or data set object (H5::H5Object).
    // dims in HDF5 order: empty for a scalar, a negative entry is extensible.
    static YH5Attribute createDataset(void* owner, const std::string& name, const DataType& kind,
                                      unsigned bytes, const std::vector<int>& dims);
    static YH5Attribute openDataset(void* owner, const std::string& name);

    // The whole attribute; a value or string is the first of its elements.
#define HALVREN_H5_ATTRIBUTE_IO(T) \
    void read(T& first) const;     \
    void write(const T& first);
    HALVREN_H5_ATTRIBUTE_IO(signed char)
    HALVREN_H5_ATTRIBUTE_IO(short)
    HALVREN_H5_ATTRIBUTE_IO(int)
    HALVREN_H5_ATTRIBUTE_IO(long long)
    HALVREN_H5_ATTRIBUTE_IO(unsigned char)
    HALVREN_H5_ATTRIBUTE_IO(unsigned short)
    HALVREN_H5_ATTRIBUTE_IO(unsigned int)
    HALVREN_H5_ATTRIBUTE_IO(unsigned long long)
    HALVREN_H5_ATTRIBUTE_IO(float)
    HALVREN_H5_ATTRIBUTE_IO(double)
    HALVREN_H5_ATTRIBUTE_IO(std::string)
#undef HALVREN_H5_ATTRIBUTE_IO
    // In the stored type, native byte order.
    void read(void* buffer) const;
    void write(const void* buffer);
    void write(const void* buffer, DataType kind, unsigned bytes);
    // Type, bits and shape from the file (shape = extents reversed).
    void read(image::YHeapImage& image) const;
    void read(image::YShmImage& image) const;
    // As read(image), refusing with YOutOfRangeException, before anything is
    // allocated, a value that would take more than maxBytes.
    void read(image::YHeapImage& image, std::uint64_t maxBytes) const;

    std::vector<unsigned> dim() const;
    unsigned numberOfElements() const;
    DataType dataType() const;
    unsigned dataSize() const;

    class YH5AttributePrivate;

private:
    YH5AttributePrivate* _d;
};

}  // namespace halvren::hdf5
