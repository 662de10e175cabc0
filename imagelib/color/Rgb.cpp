#include <cctype>
#include <cmath>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include "Rgb_p.h"

namespace halvren::imglib::detail {

namespace {
std::uint32_t rotateLeft8(std::uint32_t c) noexcept { return (c << 8) | (c >> 24); }
}  // namespace

Rgb::Rgb(double foreground, double background, double logForeground, const YColorTable& colorTable,
         const std::string& format, int cutoff, bool highlightDefective, bool highlightSaturated)
    : _foreground(foreground),
      _background(background),
      _logForeground(logForeground),
      _cutoff(cutoff),
      _highlightDefective(highlightDefective),
      _highlightSaturated(highlightSaturated) {
    std::string upper = format;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    bool rotate;
    if (upper == "ARGB")
        rotate = false;
    else if (upper == "RGBA")
        rotate = true;
    else
        throw YRuntimeException("Format string \"" + format + "\" unsupported");

    const int linSize = colorTable.linDataSize();
    const int logSize = colorTable.logDataSize() > 0 && colorTable.logData() ? colorTable.logDataSize() : 0;
    if (linSize <= 0 || !colorTable.linData())
        throw YRuntimeException("Colour table \"" + colorTable.identifier() + "\" has no linear part");

    _lin.assign(colorTable.linData(), colorTable.linData() + linSize);
    if (logSize > 0) _log.assign(colorTable.logData(), colorTable.logData() + logSize);
    _defective = colorTable.defectiveColor();
    _saturated = colorTable.saturatedColor();
    _black = 0xff000000u;
    if (rotate) {
        for (auto& c : _lin) c = rotateLeft8(c);
        for (auto& c : _log) c = rotateLeft8(c);
        _defective = rotateLeft8(_defective);
        _saturated = rotateLeft8(_saturated);
        _black = rotateLeft8(_black);
    }

    // Scale of the linear part; 0 when the two levels are equal or unordered.
    const double span = foreground - background;
    _slope = (span == 0 || std::isnan(span)) ? 0.0 : linSize / span;
    if (logForeground > background && logSize > 0 && foreground > background) {
        _logSlope = (logSize - 1) / std::log((logForeground - background) / span);
        _logOffset = -_logSlope * std::log(span);
    }
    _logInUse = logSize > 0 && foreground < logForeground;
}

namespace {
struct RgbKernel {
    const Rgb& rgb;
    const MaskMarks& marks;
    template <class T>
    void fire(const PixelPlane& image) const {
        rgb.fire<T>(image, marks);
    }
};
}  // namespace

void mapColours(const Rgb& rgb, const PixelPlane& image, const PixelPlane& mask) {
    requireElementType(image);
    MaskMarks marks = maskMarksOf(mask);
    // Floating masks mark nothing here and are not read.
    if (marks.floating) marks.data = nullptr;
    datatypes::UnaryDispatcher<RgbKernel, const PixelPlane, void, datatypes::AllElementTypes>::Go(
        image, RgbKernel{rgb, marks});
}

}  // namespace halvren::imglib::detail
