#pragma once
// The functors of the region statistics. fire is declared here and defined in
// YRegionStatistics_impl.h, which only the instantiation files include.

#include <halvren/YBasicImage.h>
#include <yimage/YRect.h>
#include "YAlgo_p.h"
#include "YPixelRules_p.h"

namespace halvren::imglib::detail {

// The parameters of one region statistic, as the frame fills them; the mask
// comes as selection rows, so the kernels are typed over the image alone.
struct YStatisticsRecord {
    const YRect* rect;
    YMaskRows mask;
    double lowerCountLimit;
    double upperCountLimit;
    std::int64_t width;
    std::int64_t height;
};

struct Mean : YStatisticsRecord {
    template <class TImage>
    double fire(const image::YHeapImage& image) const;
};

struct Variance : YStatisticsRecord {
    template <class TImage>
    double fire(const image::YHeapImage& image) const;
};

// The median in the image's own arithmetic; the entry converts it.
struct Median : YStatisticsRecord {
    template <class TImage>
    YMedianValue fire(const image::YHeapImage& image) const;
};

}  // namespace halvren::imglib::detail
