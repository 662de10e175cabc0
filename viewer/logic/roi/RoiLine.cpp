// The line family's pixel-type dispatch and its type-independent parts.
#include "roi/RoiLine_p.h"

#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "roi/RoiFamilies_p.h"

namespace ostrel {

RoiStatistics computeLine(const RoiComputer& computer, const YImage& image, const YImage& mask) {
    using halvren::datatypes::AllElementTypes;
    const ComputeLineStatistics functor{computer};
    return halvren::datatypes::BinaryDispatcher<ComputeLineStatistics, const YImage, const YImage,
                                                RoiStatistics, AllElementTypes, AllElementTypes>::Go(image,
                                                                                                     mask,
                                                                                                     functor);
}

namespace roi {

namespace {

// U+212B ANGSTROM SIGN.
const char* const kAngstrom = "\xE2\x84\xAB";

// Coordinates widen to 64 bits before the subtraction, so two distant int positions cannot
// overflow it; spots (1, 2) and (4, 6) give 5.
double pixelDistance(RoiSpot a, RoiSpot b) {
    const std::int64_t dx = std::int64_t(a[0]) - b[0];
    const std::int64_t dy = std::int64_t(a[1]) - b[1];
    return std::sqrt(double(dx * dx + dy * dy));
}

}  // namespace

// Bounds |dx| + |dy|, not the Euclidean length, because walkOblique sizes its plot as 2 * (nx + ny
// + 1) points: a line from (0, 0) to (3, -4) spans 7 and reserves 16. lineStatistics calls this
// before either walk allocates. A span equal to the limit passes.
void requireLineSpan(int x1, int y1, int x2, int y2) {
    const std::int64_t span = std::llabs(std::int64_t(x2) - x1) + std::llabs(std::int64_t(y2) - y1);
    if (span > kMaxLineSpan) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << "Line from (" << x1 << ", " << y1 << ") to (" << x2 << ", " << y2 << ") spans " << span
             << " pixels; at most " << kMaxLineSpan << " are supported";
        throw halvren::YBadParameterException(text.str());
    }
}

double latticeDistance(const YImage& image, int x1, int y1, int x2, int y2) {
    const auto& data = image.optionalData();
    const auto bx = data.beam_center_x();
    const auto by = data.beam_center_y();
    const auto w = data.detector_distance();
    const auto sx = data.x_pixel_size();
    const auto sy = data.y_pixel_size();
    const auto lambda = data.wavelength();
    if (!bx || !by || !w || !sx || !sy || !lambda) return -1;
    if (x1 == x2 && y1 == y2) return -1;  // one ray: no spacing
    const double u1 = double(*sx) * (double(x1) - double(*bx));
    const double v1 = double(*sy) * (double(y1) - double(*by));
    const double u2 = double(*sx) * (double(x2) - double(*bx));
    const double v2 = double(*sy) * (double(y2) - double(*by));
    const double w2 = double(*w) * double(*w);
    const double c =
        (w2 + u1 * u2 + v1 * v2) / std::sqrt((u1 * u1 + v1 * v1 + w2) * (u2 * u2 + v2 * v2 + w2));
    const double s = std::sqrt(2 * (1 - c));
    // Nearly parallel rays can round c to 1, or just past it, which makes s zero or NaN.
    if (s == 0 || std::isnan(s)) return -1;
    return double(*lambda) / s;
}

// Three significant digits, not three decimals: 1.3066 becomes 1.31 and 2.0 becomes 2. The classic
// locale keeps the decimal point whatever the global locale is.
std::string formatSpacing(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(3);
    text << value;
    return text.str();
}

void writeSpotRows(RoiStatistics& result, const YImage& image, const std::vector<RoiSpot>& spots,
                   RoiSpot start) {
    result.lineSpots.reserve(spots.size());
    result.lineSpotsDistance.reserve(spots.size());
    for (std::size_t i = 0; i < spots.size(); ++i) {
        result.lineSpots.push_back(spots[i]);
        result.lineSpotsDistance.push_back(pixelDistance(spots[i], start));
        // The last spot has no successor, so n spots give n distances from start but n - 1
        // strings, string i belonging to spots i and i + 1.
        if (i + 1 == spots.size()) break;
        const RoiSpot& a = spots[i];
        const RoiSpot& b = spots[i + 1];
        const double d = latticeDistance(image, a[0], a[1], b[0], b[1]);
        if (d < 0)
            result.lineSpotsString.push_back(formatSpacing(pixelDistance(a, b)) + " px");
        else
            result.lineSpotsString.push_back(formatSpacing(d) + " " + kAngstrom);
    }
}

}  // namespace roi
}  // namespace ostrel
