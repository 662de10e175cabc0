#pragma once
// The detector family, module list and default pixel mask of an image, from
// its size alone: Gantrex images are mosaics of 487 x 195 modules (gaps 7 and
// 17 pixels), Brenk images of 1030 x 514 modules (gaps 10 and 37).

#include <vector>

#include <yimage/YBasicImageModule.h>
#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YDetector {
public:
    static bool isGantrex(int width, int height);
    static bool isGantrex(const YImage& image);
    static bool isBrenk(int width, int height);
    static bool isBrenk(const YImage& image);

    // The modules of a size, row by row (Brenk sizes in half-modules); empty
    // for a size of neither family.
    static std::vector<YImageModule> modules(int width, int height);

    // UINT 32 mask of the image's size: 1 in the gaps between modules, 2 for a
    // module pixel of value -2 (as a 32-bit integer) unless some pixel is below
    // -2, 0 elsewhere; all 0 for a size of neither family. A mask without any
    // 2 shares its pixels (copy-on-write) with the other masks of its size.
    static YImage mask(const YImage& image);
};

}  // namespace halvren::imglib
