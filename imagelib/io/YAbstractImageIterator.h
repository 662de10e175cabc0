#pragma once
// An image series: a numbered sequence of images that can be walked from the
// front, indexed by image number and refreshed while it grows. Implemented by
// the in-memory stack, the numbered file series and the HDF5 master file.

#include <cstdint>

#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YAbstractImageIterator {
public:
    virtual ~YAbstractImageIterator();

    virtual bool blocking() const = 0;
    virtual void setBlocking(bool blocking, int timeout) = 0;
    // The image with the first number.
    virtual YImage front() const = 0;
    virtual void popFront() = 0;
    virtual void pushBack(const YImage& image) = 0;
    virtual std::uint32_t size() const = 0;
    virtual std::uint64_t first() const = 0;
    virtual std::uint64_t last() const = 0;
    virtual YImage operator[](std::uint64_t number) const = 0;
    virtual bool empty() const = 0;
    // Looks at the source again.
    virtual void update() = 0;
};

}  // namespace halvren::imglib
