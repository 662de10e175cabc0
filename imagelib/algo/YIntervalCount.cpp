/*
 * Counts the pixels below, inside and above a closed interval, for a limit type and a pixel type
 * that vary independently. The limits are first reduced to one untyped record, so the kernel is
 * typed over the image's element type alone and not over every pair of types. Shape and buffer
 * checks come before the dispatch, because the kernel reads pixels without checking again.
 */
#include <yimage/YIntervalCount.h>

#include <type_traits>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include "YIntervalCount_p.h"

namespace halvren::imglib {

using image::YHeapImage;

namespace {

// Fills both forms of the limits, since the pixel type is still unknown: floating pixels use the
// long double values even when T is an integer.
template <class T>
detail::YIntervalLimits limitsOf(T lowerLimit, T upperLimit) noexcept {
    using S = datatypes::YStorage<T>;
    using R = detail::YIntervalLimits;
    const S lo = static_cast<S>(lowerLimit), hi = static_cast<S>(upperLimit);
    R limits{R::FLOATING, static_cast<long double>(lo), static_cast<long double>(hi), 0, 0};
    if constexpr (!std::is_floating_point_v<T>) {
        limits.rank = std::is_same_v<T, unsigned long long> ? R::UINT64
                      : std::is_same_v<T, long long>        ? R::INT64
                      : std::is_same_v<T, unsigned int>     ? R::UINT32
                                                            : R::SMALL;
        // Negative limits sign-extend, and the kernel keeps the low bits its compare type needs:
        // -1 becomes 64 one bits, which a 32-bit unsigned compare reads as 4294967295.
        limits.lowerBits = static_cast<std::uint64_t>(lo);
        limits.upperBits = static_cast<std::uint64_t>(hi);
    }
    return limits;
}

// The mask's shape first, then the mask as selection rows (image type checked
// first, then the mask's), then one dispatch over the image's element type.
detail::YCounts countIn(const YHeapImage& image, const detail::YIntervalLimits& limits, const YRect* rect,
                        const YHeapImage* mask) {
    if (mask && !detail::sameShape(image, *mask)) throw YRuntimeException("Mask has the wrong shape");
    detail::requireRawPixels(image);
    detail::requireRawPixels(mask);
    detail::NPixInInt fn{limits, rect, {}};
    // Without a mask the rows stay absent and every pixel in the region counts.
    if (mask) fn.mask = detail::maskRowsFor(image, *mask);
    return datatypes::UnaryDispatcher<detail::NPixInInt, const YHeapImage, detail::YCounts,
                                      datatypes::AllElementTypes>::Go(image, fn);
}

}  // namespace

template <class T>
std::tuple<int, int, int> countInInterval(const YHeapImage& image, T lowerLimit, T upperLimit,
                                          const YRect* rect, const YHeapImage* mask) {
    return countIn(image, limitsOf<T>(lowerLimit, upperLimit), rect, mask);
}

#define Y_INST(T)                                                                                \
    template YIMAGE_EXPORT std::tuple<int, int, int> countInInterval<T>(const YHeapImage&, T, T, \
                                                                        const YRect*, const YHeapImage*);
Y_ALL_TYPES(Y_INST)
#undef Y_INST

}  // namespace halvren::imglib
