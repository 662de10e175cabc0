#pragma once
// Thumbnails of an image and of its pixel mask: at most 200 pixels on the
// longer side and at least 1 x 1, each pixel made from one block of source
// pixels (the same blocks for image and mask).

namespace halvren::imglib {
class YImage;
}

namespace ostrel {

// An image of the thumbnail size of image, of its pixel type.
halvren::imglib::YImage emptyThumbnail(const halvren::imglib::YImage& image);

// Block means of image. With averageNegatives false, the first negative (or,
// for floating types, not non-negative) pixel of a block of a signed or
// floating image stands for the block.
void createThumbnail(const halvren::imglib::YImage& image, halvren::imglib::YImage& thumbnail,
                     bool averageNegatives);

// The first non-zero value of each block of mask.
void createThumbnailMask(const halvren::imglib::YImage& mask, halvren::imglib::YImage& thumbnailMask);

}  // namespace ostrel
