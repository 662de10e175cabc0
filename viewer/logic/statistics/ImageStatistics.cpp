#include "statistics/ImageStatistics.h"

#include <QElapsedTimer>

#include <cstdint>
#include <iostream>
#include <string>
#include <type_traits>

#include <halvren/YDataTypes.h>
#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YContrast.h>
#include <yimage/YImage.h>

#include "statistics/ImageStatistics_p.h"
#include "statistics/StatisticsPixels_p.h"

namespace ostrel {

using halvren::imglib::YImage;
namespace dt = halvren::datatypes;

namespace {

void printTime(const char* stage, const QElapsedTimer& timer) {
    std::cout << stage << timer.elapsed() << std::endl;
}

// The low bits that decide a mask element: of its magnitude for the signed
// types (two's-complement negation in the widened type, so the most negative
// value keeps its bits, a multiple of 32), of the element itself otherwise.
template <class T>
inline std::uint64_t maskBits(dt::YStorage<T> m) noexcept {
    if constexpr (std::is_signed_v<dt::YStorage<T>> && std::is_integral_v<dt::YStorage<T>>) {
        const std::uint64_t bits = std::uint64_t(std::int64_t(m));
        return std::int64_t(m) < 0 ? std::uint64_t(0) - bits : bits;
    } else {
        return std::uint64_t(m);
    }
}

}  // namespace

// A bool element masks when it is not zero, a floating one when it is a
// number other than zero (NaN does not mask); an integer element by its low
// bits, which also mark the pixel defective.
template <class TMask>
void stats::maskClasses(const void* mask, std::int64_t n, unsigned char* classes) {
    using M = dt::YStorage<TMask>;
    const M* const m = static_cast<const M*>(mask);
    for (std::int64_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<TMask, bool>) {
            classes[i] = m[i] != 0 ? stats::PIXEL_MASKED : 0;
        } else if constexpr (std::is_floating_point_v<M>) {
            classes[i] = (m[i] < 0 || m[i] > 0) ? stats::PIXEL_MASKED : 0;
        } else {
            const std::uint64_t bits = maskBits<TMask>(m[i]);
            classes[i] =
                static_cast<unsigned char>((bits & stats::MASKED_PIXEL_BITS ? stats::PIXEL_MASKED : 0) |
                                           (bits & stats::DEFECTIVE_PIXEL_BITS ? stats::PIXEL_DEFECTIVE : 0));
        }
    }
}

#define Y_INST(T) template void stats::maskClasses<T>(const void*, std::int64_t, unsigned char*);
Y_ALL_TYPES(Y_INST)
#undef Y_INST

void computeImageStatistics(ImageStatistics& statistics, const YImage& image, const YImage& mask) {
    // The image's pair is named before the mask's, as the dispatch would.
    stats::requireElementType(image);
    stats::requireElementType(mask);
    stats::requireReadable(image, "Statistics: the image");
    stats::requireReadable(mask, "Statistics: the mask");
    if (mask.size() < image.size())
        throw halvren::YBadParameterException("Statistics: the mask has " + std::to_string(mask.size()) +
                                              " pixels, fewer than the " + std::to_string(image.size()) +
                                              " of the image");

    std::int64_t saturation = 0;
    if (image.type() == dt::INT || image.type() == dt::UINT) {
        if (const auto s = image.optionalData().saturation_value()) saturation = *s;
    }

    QElapsedTimer timer;
    timer.start();
    using Dispatch = dt::BinaryDispatcher<stats::ComputeStatistics, const YImage, const YImage, void,
                                          dt::AllElementTypes, dt::AllElementTypes>;
    Dispatch::Go(image, mask, stats::ComputeStatistics{&statistics, saturation});
    printTime("TIME FOR COMPUTING STATISTICS: ", timer);

    timer.restart();
    statistics.histogram.compute(image, mask, statistics.mean);
    printTime("TIME FOR COMPUTING HISTOGRAM: ", timer);

    timer.restart();
    const halvren::imglib::YContrast contrast(6.0, 10000);
    contrast(statistics.foreground, statistics.background, image, &mask);
    printTime("TIME FOR COMPUTING CONTRAST: ", timer);
}

}  // namespace ostrel
