#pragma once
// The all-zero pixel mask the readers give an image that brings none, and
// the detector mask of an image gathered while a reader writes its pixels.
// Private to libYImage.

#include <cstdint>

#include <yimage/YImage.h>

namespace halvren::imglib::detail {

// UINT 32 zeros of the size, shared (copy-on-write) with the other zero masks
// of that size: the last size asked for is kept.
YImage zeroMask(int width, int height);

// YDetector::mask of an INT 32 image, made band by band while a reader
// writes the pixels (each band while it is still in the cache), so that the
// mask needs no pass of its own over the image: the scan of what the mask
// depends on, and from the first band with a module pixel of -2 on (while no
// pixel below -2 is seen), the rows of the mask with its 2s. It holds that
// mask (the image's size, UINT 32) until it is destroyed.
class YMaskScan {
public:
    YMaskScan(int width, int height);
    // Rows [y0, y1) of the image, px at row y0; the bands follow each other
    // from row 0.
    void rows(const std::int32_t* px, int y0, int y1);
    // Rows [y0, y1) that the reader saw hold no pixel below -1: as rows()
    // of them, without reading them.
    void plainRows(int y0, int y1);
    // YDetector::mask(image), the image being the one scanned (its pixels
    // read again when the bands did not cover it).
    YImage mask(const YImage& image) const;

private:
    // Whether the band follows the last one; ends the scan when not.
    bool _follow(int y0, int y1);

    int _width, _height;
    int _next = 0;  // the first row not scanned; -1 after bands out of order
    unsigned _minusTwo = 0, _below = 0;
    YImage _mask;  // with a module pixel of -2 and none below -2: rows [0, _maskRows) of the mask
    int _maskRows = 0;
};

}  // namespace halvren::imglib::detail
