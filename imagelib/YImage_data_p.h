#pragma once
// Functors of the pixel reads and writes of YImage: one pixel, a strided
// grid, a mask from a value range. Values of any element type pass as a
// YScalar, so each loop is typed over the pixel type alone. fire is declared here and instantiated per
// pixel type in generated files.

#include <cstdint>

#include <halvren/YBasicImage.h>
#include <halvren/YDataTypes.h>
#include "YPixelRules_p.h"
#include "YScalar_p.h"

namespace halvren::imglib::detail {

// Reads element index, to be converted to the caller's type.
struct PixelRead {
    std::uint64_t index;
    template <class P>
    YScalar fire(const image::YHeapImage& img) const;
};

// Writes the value at element index.
struct SetPixel {
    YScalar value;
    std::uint64_t index;
    template <class P>
    void fire(image::YHeapImage& img) const;
};

// Writes the value at (x0 + i dx, y0 + j dy), skipping positions outside
// width x height.
struct SliceFill {
    YScalar value;
    std::int64_t x0, dx, nx, y0, dy, ny, width, height;
    template <class P>
    void fire(image::YHeapImage& img) const;
};

// UINT 32 image of the first two extents: 1 where the pixel lies outside
// [lower, upper], or inside with inverse.
struct CreateMask {
    YScalar lower, upper;
    bool inverse;
    std::uint32_t width, height;
    template <class P>
    image::YHeapImage fire(const image::YHeapImage& img) const;
};

}  // namespace halvren::imglib::detail
