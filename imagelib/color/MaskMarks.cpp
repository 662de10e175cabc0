#include "MaskMarks_p.h"

#include <type_traits>

#include <halvren/YDispatch.h>
#include "YAlgo_p.h"

namespace halvren::imglib::detail {

namespace {

template <class M>
inline std::uint8_t marksOf(datatypes::YStorage<M> m) noexcept {
    using MS = datatypes::YStorage<M>;
    if constexpr (std::is_same_v<M, bool> || std::is_floating_point_v<MS>) {
        return m != 0 ? kGapBit : 0u;
    } else if constexpr (std::is_signed_v<MS>) {
        using U = std::make_unsigned_t<MS>;
        const U u = static_cast<U>(m);
        return static_cast<std::uint8_t>((m < 0 ? static_cast<U>(U(0) - u) : u) & 0x1fu);
    } else {
        return static_cast<std::uint8_t>(m & 0x1fu);
    }
}

// Compiled vectorised (see sources.cmake), with AVX2 where the processor has
// it: the marks of a row are made a chunk at a time in the colour map's loop.
template <class M>
void runOf(const char* data, std::uint64_t first, std::uint64_t n, std::uint8_t* out) noexcept {
    const auto* m = reinterpret_cast<const datatypes::YStorage<M>*>(data) + first;
    runFastest([m, n, out] {
        const auto* __restrict src = m;
        std::uint8_t* __restrict dst = out;
        const std::uint64_t count = n;
        for (std::uint64_t i = 0; i < count; ++i) dst[i] = marksOf<M>(src[i]);
    });
}

template <class M>
void gatherOf(const char* data, const std::uint32_t* index, int n, std::uint8_t* out) noexcept {
    const auto* m = reinterpret_cast<const datatypes::YStorage<M>*>(data);
    for (int i = 0; i < n; ++i) out[i] = marksOf<M>(m[index[i]]);
}

struct MakeMarks {
    template <class M>
    MaskMarks fire(const PixelPlane& mask) const {
        MaskMarks marks;
        marks.data = static_cast<const char*>(mask.pixels);
        marks.elementBytes = sizeof(datatypes::YStorage<M>);
        marks.floating = std::is_floating_point_v<datatypes::YStorage<M>>;
        marks.run = &runOf<M>;
        marks.gather = &gatherOf<M>;
        return marks;
    }
};

}  // namespace

MaskMarks maskMarksOf(const PixelPlane& mask) {
    return datatypes::UnaryDispatcher<MakeMarks, const PixelPlane, MaskMarks, datatypes::AllElementTypes>::Go(
        mask, MakeMarks{});
}

void requireElementType(const PixelPlane& image) {
    if (!datatypes::hasElementType(image.type(), image.typeBits()))
        datatypes::throwMissingImplementation(image.type(), image.typeBits());
}

}  // namespace halvren::imglib::detail
