#pragma once
// The block geometry of the thumbnails and the two typed reductions, reached
// through the pixel-type dispatch of createThumbnail and createThumbnailMask.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace halvren::imglib {
class YImage;
}

namespace ostrel::thumbnail {

// Blocks of thumbnail pixels: one length for both axes, taken from the widths.
struct Blocks {
    std::int64_t imageWidth;
    std::int64_t imageHeight;
    double averageLength;

    static std::int64_t nearest(double v) { return std::int64_t(std::floor(v + 0.5)); }
    // Source columns [first, end) of thumbnail column x; likewise rows.
    std::int64_t columnBegin(std::int64_t x) const {
        return std::min(nearest(averageLength * double(x)), imageWidth);
    }
    std::int64_t columnEnd(std::int64_t x) const {
        return std::min(nearest(averageLength * double(x + 1)), imageWidth);
    }
    std::int64_t rowBegin(std::int64_t y) const {
        return std::min(nearest(averageLength * double(y)), imageHeight);
    }
    std::int64_t rowEnd(std::int64_t y) const {
        return std::min(nearest(averageLength * double(y + 1)), imageHeight);
    }
};

// Each writes every pixel of out, an image of the thumbnail size and of the
// source's pixel type.
struct ReduceImage {
    Blocks blocks;
    bool averageNegatives;
    halvren::imglib::YImage* out;
    template <class T>
    void fire(const halvren::imglib::YImage& image) const;
};

struct ReduceMask {
    Blocks blocks;
    halvren::imglib::YImage* out;
    template <class T>
    void fire(const halvren::imglib::YImage& mask) const;
};

}  // namespace ostrel::thumbnail
