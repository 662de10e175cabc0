#pragma once
// Functors of the window filters; fire is defined in YWindowFilters_impl.h
// and instantiated in one file per image element type.

#include <halvren/YBasicImage.h>
#include "YAlgo_p.h"

namespace halvren::imglib::detail {

// The mask comes as selection rows (absent: every pixel), so fire is typed
// over the image's element type alone.
#define Y_WINDOW_FILTER(Name)                                         \
    struct Name {                                                     \
        int m;                                                        \
        int n;                                                        \
        YMaskRows mask;                                               \
        template <class T>                                            \
        image::YHeapImage fire(const image::YHeapImage& image) const; \
    };
Y_WINDOW_FILTER(MeanFilter)
Y_WINDOW_FILTER(VarianceFilter)
Y_WINDOW_FILTER(MedianFilter)
#undef Y_WINDOW_FILTER

}  // namespace halvren::imglib::detail
