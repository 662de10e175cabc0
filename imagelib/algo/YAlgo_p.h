#pragma once
// Geometry shared by the pixel algorithms of libYImage: the region of a
// rectangle inside an image, the extents of a two-dimensional pixel store,
// and masks read row by row as selection bytes.

#include <algorithm>
#include <cstdint>
#include <string>

#include <halvren/YBasicImage.h>
#include <halvren/YCompression.h>
#include <halvren/YException.h>
#include <halvren/YSimd.h>
#include <yimage/YRect.h>
#include "YPixelRules_p.h"

namespace halvren::imglib::detail {

using image::YHeapImage;

// First extent (the width) and second extent (the height) of a store that
// holds pixels; an extent the store lacks counts as 1, so a one-dimensional
// store is one row. Only the first width x height pixels are ever visited.
inline std::int64_t widthOf(const YHeapImage& image) noexcept {
    if (image.empty()) return 0;
    return image.shape().empty() ? 1 : image.shape()[0];
}
inline std::int64_t heightOf(const YHeapImage& image) noexcept {
    if (image.empty()) return 0;
    return image.shape().size() < 2 ? 1 : image.shape()[1];
}

// A store whose pixels the kernels may read: raw (not compressed) and with a
// buffer that holds every pixel its shape names. Otherwise a YException says
// what is wrong; a store without pixels passes.
inline void requireRawPixels(const YHeapImage& image) {
    if (image.empty()) return;
    if (image.filter() != image::YCompression::NONE)
        throw YRuntimeException("The image holds compressed pixels; decompress it first");
    std::uint64_t bits;
    if (__builtin_mul_overflow(image.size(), std::uint64_t(image.typeBits()), &bits) ||
        bits > image.usedBytes() * 8)
        throw YOutOfRangeException("Image buffer holds " + std::to_string(image.usedBytes()) +
                                   " bytes, fewer than its shape needs");
}
inline void requireRawPixels(const YHeapImage* image) {
    if (image) requireRawPixels(*image);
}

// The same number of extents, every extent equal.
inline bool sameShape(const YHeapImage& a, const YHeapImage& b) noexcept {
    return a.shape().size() == b.shape().size() &&
           std::equal(a.shape().begin(), a.shape().end(), b.shape().begin());
}

// A rectangle of pixels: left and top inclusive, right and bottom exclusive.
struct YRegion {
    std::int64_t left, top, right, bottom;
    std::int64_t width() const noexcept { return right - left; }
    std::int64_t height() const noexcept { return bottom - top; }
    bool empty() const noexcept { return right <= left || bottom <= top; }
};

// The whole width x height image, or its intersection with rect. A rectangle
// that misses the image, only touches it, or has a width or height of zero or
// less gives an empty region; the region never reaches outside the image.
inline YRegion regionOf(std::int64_t width, std::int64_t height, const YRect* rect) noexcept {
    YRegion r{0, 0, width, height};
    if (rect) {
        r.left = std::max<std::int64_t>(0, rect->left());
        r.top = std::max<std::int64_t>(0, rect->top());
        r.right = std::min<std::int64_t>(width, std::int64_t(rect->left()) + rect->width());
        r.bottom = std::min<std::int64_t>(height, std::int64_t(rect->top()) + rect->height());
    }
    if (r.empty()) return YRegion{0, 0, 0, 0};
    return r;
}

// A mask seen by the typed code of an image: absent (no pixel data: nothing is
// masked) or rows of selection bytes, 1 where a pixel takes part.
struct YMaskRows {
    const char* data = nullptr;
    std::int64_t width = 0;
    std::uint32_t elementBytes = 0;
    void (*select)(const char*, std::int64_t, std::uint8_t*) noexcept = nullptr;

    bool present() const noexcept { return data != nullptr; }
    // Selection bytes of the n pixels starting at (x, y).
    void row(std::int64_t y, std::int64_t x, std::int64_t n, std::uint8_t* out) const noexcept {
        select(data + (y * width + x) * elementBytes, n, out);
    }
};

// The mask of an image as selection rows, made once before the image's own
// dispatch so that the typed code depends on the image's element type alone.
// The image's element type is checked first, then the mask's (a mask without
// pixel data has one too); either outside the twelve throws
// YNotImplementedException. A mask without pixel data gives absent rows.
YMaskRows maskRowsFor(const YHeapImage& image, const YHeapImage& mask);

// Walks a row segment of n pixels in chunks with their selection bytes, on the
// stack: fn(offset, length, selection).
inline constexpr std::int64_t kSelectChunk = 2048;
template <class Fn>
inline void forSelectedChunks(const YMaskRows& mask, std::int64_t y, std::int64_t x, std::int64_t n,
                              Fn&& fn) {
    std::uint8_t sel[kSelectChunk];
    for (std::int64_t off = 0; off < n; off += kSelectChunk) {
        const std::int64_t len = std::min(kSelectChunk, n - off);
        mask.row(y, x + off, len, sel);
        fn(off, len, static_cast<const std::uint8_t*>(sel));
    }
}

// Runs f with its loops compiled for AVX2 when the processor has it: f is
// inlined into a caller built for AVX2, where the vectoriser takes 32-byte
// vectors. Results do not depend on the path (no fused or reordered
// floating-point arithmetic either way).
inline bool cpuHasAvx2() noexcept {
    static const bool has = simdUsable(SimdSet::Avx2);
    return has;
}
template <class F>
__attribute__((target("avx2"), flatten)) void runWithAvx2(const F& f) {
    f();
}
template <class F>
__attribute__((flatten)) void runPlain(const F& f) {
    f();
}
template <class F>
void runFastest(const F& f) {
    if (cpuHasAvx2())
        runWithAvx2(f);
    else
        runPlain(f);
}

template <class T>
inline const YStorage<T>* pixelsOf(const YHeapImage& image) noexcept {
    return reinterpret_cast<const YStorage<T>*>(image.data());
}
template <class T>
inline YStorage<T>* pixelsOf(YHeapImage& image) {
    return reinterpret_cast<YStorage<T>*>(image.data());
}

// Rows of a mask whose element type is known at run time: the one dispatch
// over the mask type, made before the typed code of the image runs, so that
// code is typed over the image element type alone. Rows are width elements
// long; data null gives an absent mask (its type is checked all the same). A
// type none of the twelve throws YNotImplementedException.
YMaskRows selectionRowsOf(datatypes::Type type, std::uint32_t bits, const char* data, std::int64_t width);
inline YMaskRows selectionRowsOf(const YHeapImage& mask, std::int64_t width) {
    return selectionRowsOf(static_cast<datatypes::Type>(mask.type()), mask.typeBits(),
                           mask.empty() ? nullptr : mask.data(), width);
}

}  // namespace halvren::imglib::detail
