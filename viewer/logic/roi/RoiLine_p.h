#pragma once
// The parts of the line profile that do not depend on the pixel types: the
// span limit, the lattice distance of two spots and the spot rows of the
// result (positions, distances from the line start, pair texts).

#include <cstdint>
#include <string>
#include <vector>

#include "roi/RoiComputer.h"

namespace halvren::imglib {
class YImage;
}

namespace ostrel::roi {

// The longest line measured: |dx| + |dy| pixels. Its profile holds up to
// 2 (|dx| + |dy| + 1) points; longer lines lie far outside any detector and
// are refused (YBadParameterException) instead of allocating gigabytes.
inline constexpr std::int64_t kMaxLineSpan = std::int64_t(1) << 20;

// Throws YBadParameterException when the line from (x1, y1) to (x2, y2)
// spans more than kMaxLineSpan pixels.
void requireLineSpan(int x1, int y1, int x2, int y2);

// The real-space lattice spacing of the reflections at two pixels, in the
// unit of the image's wavelength, from its beam centre, detector distance,
// pixel sizes and wavelength; -1 when one of them is missing or the two rays
// coincide.
double latticeDistance(const halvren::imglib::YImage& image, int x1, int y1, int x2, int y2);

// value with three significant digits (the %g form), in the C locale.
std::string formatSpacing(double value);

// Fills lineSpots, lineSpotsDistance (from the first line pixel `start`) and
// one text per pair of consecutive spots: the lattice distance and "Å", or
// the pixel distance and "px" where no lattice distance exists.
void writeSpotRows(RoiStatistics& result, const halvren::imglib::YImage& image,
                   const std::vector<RoiSpot>& spots, RoiSpot start);

}  // namespace ostrel::roi
