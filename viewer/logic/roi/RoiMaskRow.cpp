/*
 * Reduces mask elements of many types to flag bytes, so that callers need not know the element
 * type. MaskReader::of binds elementAt and flagsFrom for one TMask to a store taken once, and at()
 * and flags() call through those pointers. Neither function checks bounds: at() does so before its
 * call, while flags() leaves it to the caller. openPixels needs no reader and works on a plain run
 * of elements.
 */
#include "roi/RoiMaskRow_p.h"

#include <type_traits>

#include <halvren/YDataTypes.h>

namespace ostrel::roi {

template <class TMask>
void openPixels(const void* mask, std::int64_t n, unsigned char* open) {
    using S = halvren::datatypes::YStorage<TMask>;
    const S* m = static_cast<const S*>(mask);
    for (std::int64_t i = 0; i < n; ++i) {
        // The comparison with zero must come first for bool: a byte of 32 masks here, but the
        // low-five-bits test would leave it open.
        if constexpr (std::is_same_v<TMask, bool>)
            open[i] = !maskTest<bool>(m[i] != 0);
        else
            open[i] = !maskTest(m[i]);
    }
}

namespace {

template <class TMask>
unsigned char flagsOf(TMask m) noexcept {
    // The two flags are independent: an integer 0 gives 3, 32 gives MASK_OPEN alone (low five bits
    // clear, yet not zero) and 1 gives 0.
    return static_cast<unsigned char>((maskTest(m) ? 0 : MASK_OPEN) | (maskZero(m) ? MASK_ZERO : 0));
}

// The element at a linear index inside the mask, as PixelReader<TMask> reads it.
template <class TMask>
TMask load(const MaskReader& reader, std::uint64_t index) {
    return PixelReader<TMask>(reader.store).load(index);
}

template <class TMask>
MaskElement elementAt(const MaskReader& reader, std::int64_t x, std::int64_t y) {
    const TMask m = load<TMask>(reader, std::uint64_t(x) + std::uint64_t(y) * std::uint64_t(reader.width()));
    return MaskElement{pixelValue(m), flagsOf(m)};
}

template <class TMask>
void flagsFrom(const MaskReader& reader, std::int64_t x, std::int64_t y, std::int64_t n, std::int64_t step,
               unsigned char* out) {
    const std::uint64_t first = std::uint64_t(x) + std::uint64_t(y) * std::uint64_t(reader.width());
    if (reader.store.inPlace) {
        using S = halvren::datatypes::YStorage<TMask>;
        const S* m = reinterpret_cast<const S*>(reader.store.pixels) + first;
        auto flagsAt = [](S v) {
            if constexpr (std::is_same_v<TMask, bool>)
                return flagsOf<bool>(v != 0);
            else
                return flagsOf(v);
        };
        if (step == 1) {
            // A row: the loop the vectoriser takes.
            for (std::int64_t i = 0; i < n; ++i) out[i] = flagsAt(m[i]);
        } else {
            for (std::int64_t i = 0; i < n; ++i) out[i] = flagsAt(m[i * step]);
        }
        return;
    }
    // Not readable in place: load splits each linear index back into x and y for YImage::pixel.
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = flagsOf(load<TMask>(reader, first + std::uint64_t(i) * std::uint64_t(step)));
}

}  // namespace

template <class TMask>
MaskReader MaskReader::of(const halvren::imglib::YImage& mask) {
    return MaskReader{imageStore(mask), &elementAt<TMask>, &flagsFrom<TMask>};
}

#define Y_INST(T)                                                           \
    template void openPixels<T>(const void*, std::int64_t, unsigned char*); \
    template MaskReader MaskReader::of<T>(const halvren::imglib::YImage&);
Y_ALL_TYPES(Y_INST)
#undef Y_INST

}  // namespace ostrel::roi
