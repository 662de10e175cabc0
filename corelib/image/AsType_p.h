#pragma once
// The per-pixel conversion functor behind YBasicImage::asType. fire is
// declared here and instantiated in one file per source element type.

#include <cstdint>

#include <halvren/YDataTypes.h>

namespace halvren::image {

// A typed view of a pixel run, as the dispatch sees it.
struct YPixelRun {
    datatypes::Type code;
    std::uint32_t bits;
    void* pixels;
    datatypes::Type type() const noexcept { return code; }
    std::uint32_t typeBits() const noexcept { return bits; }
};

struct AsType {
    std::uint64_t n;
    template <class TS, class TD>
    void fire(const YPixelRun& src, YPixelRun& dst) const;
};

}  // namespace halvren::image
