#pragma once
// Images to packed 32-bit colours through a colour table, and colour legends.

#include <map>
#include <string>

#include <yimage/YColorTable.h>
#include <yimage/YImage.h>
#include <yimage/YImageExport.h>
#include <yimage/YRect.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YColorMap {
public:
    // The colour image (UINT 32, empty metadata) of img, or of the part of it
    // that viewport covers; a viewport is clipped to the image, so the result
    // has the size of the clipped rectangle. Levels from background to
    // foreground run through the linear part of the table, from foreground to
    // logForeground through its logarithmic part. format is "ARGB" or "RGBA"
    // in any letter case (else YRuntimeException). The mask is mask, else the
    // image's metadata pixel mask; one of another size is ignored. Mask bit 0
    // draws black, bits 1 to 4 the defective colour when highlightDefective is
    // set; values at or above cutoff take the saturated colour when
    // highlightSaturated is set. A pixel type that is none of the twelve
    // throws YNotImplementedException, the image examined before the mask.
    static YImage rgb(const YImage& img, double foreground, double background, double logForeground,
                      const YColorTable& colorTable, const std::string& format = "RGBA",
                      const YImage* mask = nullptr, const YRect* viewport = nullptr, int cutoff = 0,
                      bool highlightDefective = false, bool highlightSaturated = false);

    // Draws a vertical colour bar of image's width and height into image (row 0
    // the background level) and adds the rows of its tick labels to ticks
    // (row -> level): a linear half and, when the table has a logarithmic
    // part and background < foreground < logForeground, a logarithmic half.
    static void legend(YImage& image, std::map<int, double>& ticks, double foreground, double background,
                       double logForeground, const YColorTable& colorTable,
                       const std::string& format = "RGBA");
};

}  // namespace halvren::imglib
