#include <yimage/YColorMap.h>

#include <cmath>

#include <yimage/YScale.h>
#include "ImagePlanes_p.h"
#include "Rgb_p.h"

namespace halvren::imglib {

YImage YColorMap::rgb(const YImage& img, double foreground, double background, double logForeground,
                      const YColorTable& colorTable, const std::string& format, const YImage* mask,
                      const YRect* viewport, int cutoff, bool highlightDefective, bool highlightSaturated) {
    const YImage chosen = detail::chooseMask(img, mask);
    // Pixel types first: an unsupported type is reported before the format.
    if (!datatypes::hasElementType(img.type(), img.typeBits()))
        datatypes::throwMissingImplementation(img.type(), img.typeBits());
    if (!datatypes::hasElementType(chosen.type(), chosen.typeBits()))
        datatypes::throwMissingImplementation(chosen.type(), chosen.typeBits());

    detail::Rgb rule(foreground, background, logForeground, colorTable, format, cutoff, highlightDefective,
                     highlightSaturated);

    const detail::PixelPlane image = detail::planeOf(img);
    YRect area(0, 0, static_cast<int>(image.width), static_cast<int>(image.height));
    // Only pixels inside the image are read: the viewport is clipped to it.
    if (viewport)
        area = viewport->width() > 0 && viewport->height() > 0 ? viewport->intersection(area) : YRect();
    YImage out(area.width(), area.height(), datatypes::UINT, 4, image::unfilled);  // fire sets every pixel
    if (out.empty()) return out;
    rule.setOutput(detail::RgbArea{std::uint64_t(area.left()), std::uint64_t(area.top()),
                                   std::uint64_t(area.width()), std::uint64_t(area.height())},
                   reinterpret_cast<std::uint32_t*>(out.data()));
    detail::mapColours(rule, image, detail::planeOf(chosen));
    return out;
}

void YColorMap::legend(YImage& image, std::map<int, double>& ticks, double foreground, double background,
                       double logForeground, const YColorTable& colorTable, const std::string& format) {
    const int W = std::max(image.width(), 0), H = std::max(image.height(), 0);

    // Rows: a linear half and a logarithmic half, or all linear.
    int linRows = H, logRows = 0;
    double l = 0, h = 0;
    if (colorTable.logDataSize() > 0 && logForeground > foreground && foreground > background) {
        linRows = H / 2;
        logRows = H / 2;
        if (logRows > 1) {
            l = (logRows - 1) / std::log((logForeground - background) / (foreground - background));
            h = -l * std::log(foreground - background);
        }
    }
    const double linStep =
        foreground > background && linRows > 1 ? (foreground - background) / (linRows - 1) : 0.0;

    YImage levels(W, H, 0.0f);
    float* px = W > 0 && H > 0 ? reinterpret_cast<float*>(levels.data()) : nullptr;
    const auto fillRow = [&](int row, double level) {
        for (int x = 0; x < W; ++x) px[std::size_t(row) * W + x] = static_cast<float>(level);
    };
    if (px) {
        for (int r = 0; r < linRows; ++r) {
            if (linStep > 0)
                fillRow(r, background + r * linStep);
            else if (r < linRows / 2)
                fillRow(r, background - 100 * r / linRows);
            else
                fillRow(r, foreground + 100 * r / linRows);
        }
        for (int k = 0; k < logRows; ++k)
            fillRow(linRows + k, l > 0 ? background + std::exp((k - h) / l) : foreground);
    }
    image = rgb(levels, foreground, background, logForeground, colorTable, format);

    if (linRows <= 0) return;
    if (linStep > 0) {
        // The first interval count from 5 on whose scale has more than four
        // whole steps inside the range, else 14.
        double t0 = 0, t1 = 0, s = 0;
        for (int n = 5; n <= 14; ++n) {
            scale_463_2(background, foreground, n, t0, t1, s);
            if (s > 0 && std::floor((foreground + 1e-8 - t0) / s) - std::ceil((background - t0) / s) > 4)
                break;
        }
        if (s > 0 && std::isfinite(t0) && std::isfinite(t1)) {
            for (int i = 0; i < 1000; ++i) {
                const double v = t0 + i * s;
                if (!(v < t1)) break;
                const int row = round((v - background) * (1 / linStep));
                if (row >= 0 && row <= linRows) ticks[row] = v;
            }
        }
    } else {
        ticks[0] = background - 100;
        ticks[linRows - 1] = background + 100;
    }

    if (logRows > 0) {
        double t0 = 0, t1 = 0, q = 0;
        scale_463_3(foreground, logForeground, 7, t0, t1, q);
        if (q > 1 && t0 > 0 && std::isfinite(t1)) {
            double v = t0;
            for (int i = 0; i < 1000 && v < t1; ++i, v *= q) {
                const int row = round(linRows + h + l * std::log(v - background));
                if (row < linRows || row > linRows + logRows) continue;
                // Keep labels apart: nothing set within 10 rows above or 9 below.
                const auto near = ticks.lower_bound(row - 10);
                if (near != ticks.end() && near->first <= row + 9) continue;
                ticks[row] = v;
            }
        }
    }
}

}  // namespace halvren::imglib
