#pragma once
// The histogram record, the functors of its two dispatches and the private
// part of IntegratedHistogram.

#include <cstdint>
#include <memory>

#include <halvren/YBasicImage.h>
#include <halvren/YDataTypes.h>

#include "statistics/IntegratedHistogram.h"

namespace halvren::imglib {
class YImage;
}

namespace ostrel::histogram {

using Tail = halvren::image::YHeapImage;

struct HistogramData {
    double lower = 0;
    double upper = 0;
    std::unique_ptr<std::int32_t[]> bins;
    std::uint32_t binCount = 0;
    double scale = 0;
    Tail lowerTail{std::allocator<char>(), halvren::datatypes::INT, 32};
    Tail upperTail{std::allocator<char>(), halvren::datatypes::INT, 32};

    halvren::datatypes::Type type() const noexcept { return lowerTail.type(); }
    std::uint32_t typeBits() const noexcept { return lowerTail.typeBits(); }

    // The cumulative count at or below v, for the element type of the tails.
    template <class T>
    int value(T v) const;
};

// The query: x converted to the record's element type.
struct HistogramValue {
    double x;
    template <class T>
    int fire(const HistogramData& data) const;
};

// The computation of the record from an image and its mask.
struct HistogramCompute {
    HistogramData* record;
    double centre;
    template <class T1, class T2>
    void fire(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask) const;
};

}  // namespace ostrel::histogram

namespace ostrel {

class IntegratedHistogram::IntergrateHistogramPrivate {
public:
    int value(double x) const;
    void compute(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask, double centre);

    histogram::HistogramData data;
};

}  // namespace ostrel
