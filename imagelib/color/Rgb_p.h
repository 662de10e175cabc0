#pragma once
// The colour rule of one YColorMap::rgb call, and its typed kernel
// Rgb::fire<T> over the image element type T; the mask reaches it as marks.
// Private to libYImage: fire is declared here and defined in Rgb_impl.h,
// which only the instantiation files include.

#include <cstdint>
#include <string>
#include <vector>

#include <yimage/YColorTable.h>
#include "MaskMarks_p.h"
#include "PixelPlane_p.h"

namespace halvren::imglib::detail {

// The rectangle of the image that is mapped; inside the image.
struct RgbArea {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

class Rgb {
public:
    // Checks the format ("ARGB" or "RGBA", any letter case; else
    // YRuntimeException naming the format as given) and the table (it needs a
    // linear part), then derives the palette in output order and the scales.
    Rgb(double foreground, double background, double logForeground, const YColorTable& colorTable,
        const std::string& format, int cutoff, bool highlightDefective, bool highlightSaturated);

    // Where fire writes: area.width x area.height words, row after row.
    void setOutput(const RgbArea& area, std::uint32_t* out) noexcept {
        _area = area;
        _out = out;
    }

    // The colour image of the area of image, masked by the marks of mask
    // (absent, or the image's extents).
    template <class T>
    void fire(const PixelPlane& image, const MaskMarks& mask) const;

    // The colour of one value of element type T (no mask), as fire gives it.
    template <class T>
    std::uint32_t colourOf(T value) const;

    std::uint32_t black() const noexcept { return _black; }
    std::uint32_t defective() const noexcept { return _defective; }
    std::uint32_t saturated() const noexcept { return _saturated; }

private:
    template <class T, class S>
    std::uint32_t _colour(S v) const;
    std::uint32_t _linAt(double p) const noexcept;
    std::uint32_t _logAt(double p) const noexcept;

    double _foreground;
    double _background;
    double _logForeground;
    int _cutoff;
    bool _highlightDefective;
    bool _highlightSaturated;

    std::vector<std::uint32_t> _lin;  // in output byte order
    std::vector<std::uint32_t> _log;
    std::uint32_t _defective = 0;
    std::uint32_t _saturated = 0;
    std::uint32_t _black = 0;
    double _slope = 0;
    double _logSlope = 0;
    double _logOffset = 0;
    bool _logInUse = false;

    RgbArea _area;
    std::uint32_t* _out = nullptr;
};

// Runs the kernel of the image type over the marks of the mask; an element
// type that is none of the twelve throws YNotImplementedException, the image
// examined first. A floating mask marks nothing.
void mapColours(const Rgb& rgb, const PixelPlane& image, const PixelPlane& mask);

}  // namespace halvren::imglib::detail
