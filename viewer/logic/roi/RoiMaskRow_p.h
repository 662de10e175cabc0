#pragma once
// The pixel mask as the region kernels read it, its element type erased, so
// that their typed code depends on the image element type alone and each mask
// type costs one small set of functions (RoiMaskRow.cpp).
//
// openPixels turns a run of mask elements into open flags, one byte per
// pixel: 1 when the element leaves its pixel in (maskTest false; a BOOL
// element is a byte, any non-zero byte masks), 0 when it masks.

#include <cstdint>

#include "roi/RoiPixels_p.h"

namespace ostrel::roi {

template <class TMask>
void openPixels(const void* mask, std::int64_t n, unsigned char* open);

using OpenPixelsFn = void (*)(const void* mask, std::int64_t n, unsigned char* open);

// The flags of a mask element: MASK_OPEN when it leaves its pixel in (maskTest
// false), MASK_ZERO when it passes the zero test (maskZero).
inline constexpr unsigned char MASK_OPEN = 1;
inline constexpr unsigned char MASK_ZERO = 2;

// A mask element as read: its value as a double (pixelValue) and its flags.
struct MaskElement {
    double value;
    unsigned char flags;
};

// Reads of a mask by the rules of PixelReader<TMask>: in place when its store
// allows it, else through YImage::pixel, which reports a store it cannot read
// at the first read inside the mask. Outside the mask an element is the mask
// default 1 (masked, not zero).
struct MaskReader {
    // For a mask whose element type is TMask (the dispatch chose TMask from
    // it). The mask must outlive the reader.
    template <class TMask>
    static MaskReader of(const halvren::imglib::YImage& mask);

    std::int64_t width() const noexcept { return store.width; }
    std::int64_t height() const noexcept { return store.height; }
    bool inside(std::int64_t x, std::int64_t y) const noexcept {
        return x >= 0 && y >= 0 && x < store.width && y < store.height;
    }

    MaskElement at(std::int64_t x, std::int64_t y) const {
        if (!inside(x, y)) return MaskElement{1.0, 0};
        return _at(*this, x, y);
    }
    // The flags of n elements from (x, y) on, each step elements after the
    // one before (1 along a row, width() down a column), all inside the mask.
    void flags(std::int64_t x, std::int64_t y, std::int64_t n, std::int64_t step, unsigned char* out) const {
        if (n > 0) _flags(*this, x, y, n, step, out);
    }

    ImageStore store;
    MaskElement (*_at)(const MaskReader&, std::int64_t, std::int64_t);
    void (*_flags)(const MaskReader&, std::int64_t, std::int64_t, std::int64_t, std::int64_t, unsigned char*);
};

}  // namespace ostrel::roi
