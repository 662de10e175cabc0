/*
 * Shrinks an image or its mask to at most 200 pixels a side. The source is checked first, since
 * the block reductions read its pixel store in place with no checks of their own. An empty image
 * of the target size is then made, the block length is taken from the two widths, and the dispatch
 * runs the reduction for the pixel type, which fills it.
 */
#include "statistics/Thumbnail.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <halvren/YDataTypes.h>
#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "statistics/StatisticsPixels_p.h"
#include "statistics/Thumbnail_p.h"

namespace ostrel {

using halvren::imglib::YImage;
namespace dt = halvren::datatypes;

namespace {

constexpr int MAX_SIDE = 200;

// The source must be a supported, uncompressed image of at least one pixel
// whose pixels fill its width and height.
void checkSource(const YImage& image, const char* what) {
    stats::requireElementType(image);
    const std::int64_t w = image.width(), h = image.height();
    if (w <= 0 || h <= 0 || image.size() != std::uint64_t(w) * std::uint64_t(h))
        throw halvren::YBadParameterException(std::string("Thumbnail of ") + what + " of " +
                                              std::to_string(w) + " x " + std::to_string(h) + " pixels (" +
                                              std::to_string(image.size()) + " in all): nothing to reduce");
    // Comes after the size test: with size equal to w * h, enough stored bytes means that each row
    // and column index stays inside the store.
    stats::requireReadable(image, std::string("Thumbnail: the ") + what);
}

thumbnail::Blocks blocksOf(const YImage& image, const YImage& out) {
    // Uses the truncated output width, so 333 x 1000 reduced to 66 x 200 gives 5.045 rather than
    // 5; Blocks clips ends past the image.
    const double averageLength = 1.0 / (double(out.width()) / double(image.width()));
    return thumbnail::Blocks{image.width(), image.height(), averageLength};
}

}  // namespace

YImage emptyThumbnail(const YImage& image) {
    checkSource(image, "an image");
    const int w = image.width(), h = image.height();
    int tw, th;
    if (w < h) {
        th = std::min(h, MAX_SIDE);
        // Truncates: 333 * (200 / 1000) = 66.6 becomes 66.
        tw = int(double(w) * (double(th) / double(h)));
    } else {
        tw = std::min(w, MAX_SIDE);
        th = int(double(h) * (double(tw) / double(w)));
    }
    // A very long and narrow image still gets one pixel across.
    return YImage(std::max(tw, 1), std::max(th, 1), image.type(), image.typeBits() / 8);
}

void createThumbnail(const YImage& image, YImage& thumbnail, bool averageNegatives) {
    // Filled apart from the caller's thumbnail, which stays unchanged if a check throws and may be
    // the source itself.
    YImage out = emptyThumbnail(image);
    using Dispatch = dt::UnaryDispatcher<thumbnail::ReduceImage, const YImage, void, dt::AllElementTypes>;
    Dispatch::Go(image, thumbnail::ReduceImage{blocksOf(image, out), averageNegatives, &out});
    thumbnail = std::move(out);
}

void createThumbnailMask(const YImage& mask, YImage& thumbnailMask) {
    // emptyThumbnail checks again, but would call the mask "an image" in its error.
    checkSource(mask, "a mask");
    YImage out = emptyThumbnail(mask);
    using Dispatch = dt::UnaryDispatcher<thumbnail::ReduceMask, const YImage, void, dt::AllElementTypes>;
    Dispatch::Go(mask, thumbnail::ReduceMask{blocksOf(mask, out), &out});
    thumbnailMask = std::move(out);
}

}  // namespace ostrel
