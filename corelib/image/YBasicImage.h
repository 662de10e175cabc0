#pragma once
// The typed n-dimensional image: a run-time pixel type, a shape whose first
// index varies fastest, a compression state and a copy-on-write byte buffer.

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <vector>

#include <boost/container/vector.hpp>

#include <halvren/YBasicImageData.h>
#include <halvren/YCompression.h>
#include <halvren/YDataTypes.h>
#include <halvren/YExport.h>
#include <halvren/YIndexView.h>

namespace halvren::image {

namespace detail {
// Writes to the error stream that a block could not be given back and stays
// with its segment.
HALVREN_EXPORT void reportBlockLeft(const char* what) noexcept;

// An allocator whose deallocate never throws: a block that cannot be given
// back (the segment's allocator lock was not had in time, a process having
// died holding it) is left to the segment and the failure reported, so that
// destroying a container over it never throws.
template <class A>
struct YQuietFreeAllocator : A {
    using A::A;
    YQuietFreeAllocator(const A& a) noexcept : A(a) {}
    template <class U>
    struct rebind {
        using other = YQuietFreeAllocator<typename std::allocator_traits<A>::template rebind_alloc<U>>;
    };
    void deallocate(const typename std::allocator_traits<A>::pointer& p,
                    typename std::allocator_traits<A>::size_type n) noexcept {
        try {
            A::deallocate(p, n);
        } catch (const std::exception& e) {
            reportBlockLeft(e.what());
        }
    }
};
}  // namespace detail

// The shape vector of an allocator form: std::vector on the heap, a Boost
// container vector over the segment allocator in shared memory (whose
// freeing never throws).
template <class Alloc>
struct YShapeOf {
    using type = boost::container::vector<
        unsigned,
        detail::YQuietFreeAllocator<typename std::allocator_traits<Alloc>::template rebind_alloc<unsigned>>>;
};
template <>
struct YShapeOf<std::allocator<char>> {
    using type = std::vector<unsigned>;
};

namespace detail {
// typeBits x product of the extents, in 64 bits. Throws YOutOfRangeException
// when the pixel data would reach 2^32 bits, before anything is allocated.
HALVREN_EXPORT std::uint64_t checkedBitCount(YIndexView shape, std::uint32_t typeBits);
// Converts n pixels from one element type to another (throws for pairs without
// element type, source first; with n = 0 it only checks the pairs).
HALVREN_EXPORT void convertPixels(datatypes::Type srcType, std::uint32_t srcBits, const void* src,
                                  datatypes::Type dstType, std::uint32_t dstBits, void* dst, std::uint64_t n);
// Copies a contiguous block of srcExtents into a larger image of dstExtents.
HALVREN_EXPORT void basicFill(char* dst, const unsigned* dstExtents, const char* src,
                              const unsigned* srcExtents, std::size_t dims, std::uint64_t elementSize);
}  // namespace detail

template <class Alloc>
class YBasicImage {
    template <class>
    friend class YBasicImage;

public:
    using allocator_type = Alloc;
    using Shape = typename YShapeOf<Alloc>::type;
    using Data = YBasicImageData<Alloc>;
    using Type = datatypes::Type;

    YBasicImage(YIndexView shape, const Alloc& alloc, Type type, std::uint32_t typeBits);
    YBasicImage(const Alloc& alloc, Type type, std::uint32_t typeBits);
    YBasicImage(std::uint32_t width, std::uint32_t height, const Alloc& alloc, Type type,
                std::uint32_t typeBits);
    // The same with bytes the caller writes, every one, before anything reads
    // them: they may hold the pixels of a released image (see YUnfilled).
    YBasicImage(YIndexView shape, YUnfilled, const Alloc& alloc, Type type, std::uint32_t typeBits);
    YBasicImage(std::uint32_t width, std::uint32_t height, YUnfilled, const Alloc& alloc, Type type,
                std::uint32_t typeBits);
    // The same with every byte zero (see YZeroed).
    YBasicImage(YIndexView shape, YZeroed, const Alloc& alloc, Type type, std::uint32_t typeBits);
    YBasicImage(std::uint32_t width, std::uint32_t height, YZeroed, const Alloc& alloc, Type type,
                std::uint32_t typeBits);

    // Typed forms, for the twelve element types only: pixel type from T, and the
    // pixels copied from p when p is not null.
    template <class T, class = std::enable_if_t<datatypes::isElementType<T>>>
    YBasicImage(const T* p, YIndexView shape, const Alloc& alloc = Alloc())
        : YBasicImage(alloc, datatypes::YElement<T>::type, datatypes::YElement<T>::bits) {
        resize(shape);
        _copyIn(p);
    }
    template <class T, class = std::enable_if_t<datatypes::isElementType<T>>>
    YBasicImage(const T* p, std::uint32_t n, const Alloc& alloc = Alloc())
        : YBasicImage(alloc, datatypes::YElement<T>::type, datatypes::YElement<T>::bits) {
        resize1D(n);
        _copyIn(p);
    }
    template <class T, class = std::enable_if_t<datatypes::isElementType<T>>>
    YBasicImage(const T* p, std::uint32_t width, std::uint32_t height, const Alloc& alloc = Alloc())
        : YBasicImage(alloc, datatypes::YElement<T>::type, datatypes::YElement<T>::bits) {
        resize2D(width, height);
        _copyIn(p);
    }
    template <class T, class = std::enable_if_t<datatypes::isElementType<T>>>
    explicit YBasicImage(const T*, const Alloc& alloc = Alloc())
        : YBasicImage(alloc, datatypes::YElement<T>::type, datatypes::YElement<T>::bits) {}

    YBasicImage(const YBasicImage& other);
    YBasicImage(const YBasicImage& other, const Alloc& alloc);
    YBasicImage(YBasicImage&& other) noexcept;
    YBasicImage(YBasicImage&& other, const Alloc& alloc);
    // From the other allocator form: shape and bytes are copied.
    template <class A2, class = std::enable_if_t<!std::is_same_v<A2, Alloc>>>
    YBasicImage(const YBasicImage<A2>& other, const Alloc& alloc)
        : _alloc(alloc),
          _type(other._type),
          _typeBits(other._typeBits),
          _shape(_shapeAlloc(alloc)),
          _filter(other._filter),
          _data(other._data, alloc) {
        _shape.assign(other._shape.begin(), other._shape.end());
    }
    ~YBasicImage();

    // Each image keeps its allocator: within one allocator (the heap, or one
    // segment) storage is shared or exchanged; between two segments the
    // contents are copied into each image's own segment, which may throw.
    YBasicImage& operator=(const YBasicImage& other);
    YBasicImage& operator=(YBasicImage&& other) noexcept(_allocatorsAlwaysEqual);
    void swap(YBasicImage& other) noexcept(_allocatorsAlwaysEqual);

    Type type() const noexcept { return _type; }
    std::uint32_t typeBits() const noexcept { return _typeBits; }
    const Shape& shape() const noexcept { return _shape; }
    YCompression::FILTER filter() const noexcept { return _filter; }
    Alloc allocator() const { return _alloc; }
    const Data& imageData() const noexcept { return _data; }

    // Pixels: 0 without bytes, 1 for a scalar, else the product of the extents.
    std::uint64_t size() const noexcept;
    std::uint64_t usedBytes() const noexcept { return _data.size(); }
    std::uint64_t capacity() const noexcept;
    bool empty() const noexcept { return _data.empty(); }
    bool ownData() const noexcept { return _data.ownData(); }

    char* data() { return _data.data(); }
    const char* data() const noexcept { return _data.cdata(); }
    const char* cdata() const noexcept { return _data.cdata(); }
    char* data(YIndexView position);
    const char* data(YIndexView position) const { return cdata(position); }
    const char* cdata(YIndexView position) const;
    std::uint64_t bitPosition(YIndexView position) const;

    void resize(YIndexView shape);
    template <class It>
    void resize(It first, It last) {
        std::vector<unsigned> extents(first, last);
        resize(YIndexView(extents));
    }
    void resize1D(std::uint32_t n);
    void resize2D(std::uint32_t width, std::uint32_t height);
    void resizeScalar();
    void reserve(std::uint32_t bytes) { _data.reserve(bytes); }
    void clear() noexcept;
    void setType(Type type) noexcept { _type = type; }
    void setTypeBits(std::uint32_t bits) noexcept { _typeBits = bits; }
    void setRawData(Data data, Shape shape, Type type, std::uint32_t typeBits, YCompression::FILTER filter);
    // Converts the buffer in place between raw (NONE) and a compressed chunk
    // form; bound, when not 0, is the compressed buffer's capacity in pixels.
    void setFilter(YCompression::FILTER filter, std::uint32_t bound = 0);

    // The image converted to another pixel type; its own type gives a copy
    // that shares the buffer.
    YBasicImage asType(Type type, std::uint32_t typeBits) const;
    template <class T>
    YBasicImage asType() const {
        static_assert(datatypes::isElementType<T>, "asType needs one of the twelve element types");
        return asType(datatypes::YElement<T>::type, datatypes::YElement<T>::bits);
    }

    // Pastes image, converted to this image's pixel type, with its first pixel at position.
    void fill(YIndexView position, const YBasicImage& image);

    // Pixel arithmetic with an image of the same shape, or with a scalar of one
    // of the twelve element types (this image is always the left operand). The
    // result takes the higher-ranking pixel type (INT above UINT at any width;
    // integers wrap; division gives 0 where |divisor| <= 1e-16). A compound
    // operator replaces this image by a new result, which may change its
    // pixel type; copies sharing the former buffer keep their pixels.
    YBasicImage& operator+=(const YBasicImage& other);
    YBasicImage& operator-=(const YBasicImage& other);
    YBasicImage& operator*=(const YBasicImage& other);
    YBasicImage& operator/=(const YBasicImage& other);
    YBasicImage operator+(const YBasicImage& other) const;
    YBasicImage operator-(const YBasicImage& other) const;
    YBasicImage operator*(const YBasicImage& other) const;
    YBasicImage operator/(const YBasicImage& other) const;
    template <class S, class = std::enable_if_t<datatypes::isElementType<S>>>
    YBasicImage& operator+=(const S& scalar);
    template <class S, class = std::enable_if_t<datatypes::isElementType<S>>>
    YBasicImage& operator-=(const S& scalar);
    template <class S, class = std::enable_if_t<datatypes::isElementType<S>>>
    YBasicImage& operator*=(const S& scalar);
    template <class S, class = std::enable_if_t<datatypes::isElementType<S>>>
    YBasicImage& operator/=(const S& scalar);
    template <class S, class = std::enable_if_t<datatypes::isElementType<S>>>
    YBasicImage operator+(const S& scalar) const;
    template <class S, class = std::enable_if_t<datatypes::isElementType<S>>>
    YBasicImage operator-(const S& scalar) const;
    template <class S, class = std::enable_if_t<datatypes::isElementType<S>>>
    YBasicImage operator*(const S& scalar) const;
    template <class S, class = std::enable_if_t<datatypes::isElementType<S>>>
    YBasicImage operator/(const S& scalar) const;

private:
    static typename Shape::allocator_type _shapeAlloc(const Alloc& alloc) {
        return typename Shape::allocator_type(alloc);
    }
    void _copyIn(const void* p);
    void _swapSameAllocator(YBasicImage& other) noexcept;
    static constexpr bool _allocatorsAlwaysEqual = std::allocator_traits<Alloc>::is_always_equal::value;

    Alloc _alloc;
    Type _type;
    std::uint32_t _typeBits;
    Shape _shape;
    YCompression::FILTER _filter;
    Data _data;
};

extern template class YBasicImage<std::allocator<char>>;
using YHeapImage = YBasicImage<std::allocator<char>>;

}  // namespace halvren::image
