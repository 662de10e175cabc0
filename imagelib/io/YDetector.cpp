#include <yimage/YDetector.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <halvren/YBlockPool.h>
#include <halvren/YConversionRules.h>
#include <halvren/YDispatch.h>

#include "YDetector_p.h"

namespace halvren::imglib {

namespace {

struct Layout {
    int moduleWidth, moduleHeight, columnPitch, rowPitch;
};
constexpr Layout gantrex{487, 195, 494, 212};
constexpr Layout brenk{1030, 514, 1040, 551};

bool fits(const Layout& l, int width, int height) {
    // The remainders of C++ division, as the rule is written (a width below the
    // module width leaves a negative difference).
    return (std::int64_t(width) - l.moduleWidth) % l.columnPitch == 0 &&
           (std::int64_t(height) - l.moduleHeight) % l.rowPitch == 0;
}

#if defined(__SSE2__)
// Whether a pixel from k on is below bound, eight at a time; k is left at the
// first of the fewer than eight pixels not looked at.
inline bool anyBelow(const std::int32_t* px, int& k, int n, int bound) {
    const __m128i b = _mm_set1_epi32(bound);
    __m128i l = _mm_setzero_si128(), m = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8) {
        l = _mm_or_si128(l, _mm_cmplt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + k)), b));
        m = _mm_or_si128(m,
                         _mm_cmplt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + k + 4)), b));
    }
    return _mm_movemask_epi8(_mm_or_si128(l, m)) != 0;
}
#endif

// What the mask of an image reads of its pixels: whether a module pixel is -2
// and whether any pixel is below -2. Only reads, and stops at the first row
// with a pixel below -2 (no pixel then gets 2).
struct ScanFn {
    const Layout* layout;

    struct Seen {
        bool minusTwo = false, below = false;
    };

    template <class T>
    static void modulePixels(const datatypes::YStorage<T>* px, int n, unsigned& minusTwo, unsigned& below) {
        unsigned eq = 0, lt = 0;
        int k = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, int> && std::is_same_v<datatypes::YStorage<T>, std::int32_t>) {
            // Eight pixels at a time, first only whether any is -2 or below
            // (the common module holds none): the pixels are looked at
            // again only when one is.
            if (anyBelow(px, k, n, -1)) k = 0;
            // Four pixels at a time: the same comparisons, gathered in lanes.
            const __m128i two = _mm_set1_epi32(-2);
            __m128i e = _mm_setzero_si128(), l = _mm_setzero_si128();
            for (; k + 4 <= n; k += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + k));
                e = _mm_or_si128(e, _mm_cmpeq_epi32(v, two));
                l = _mm_or_si128(l, _mm_cmplt_epi32(v, two));
            }
            eq = _mm_movemask_epi8(e) ? 1u : 0u;
            lt = _mm_movemask_epi8(l) ? 1u : 0u;
        }
#endif
        for (; k < n; ++k) {
            const int v = datatypes::convertValue<T, int>(px[k]);
            eq |= v == -2 ? 1u : 0u;
            lt |= v < -2 ? 1u : 0u;
        }
        minusTwo |= eq;
        below |= lt;
    }
    template <class T>
    static void gapPixels(const datatypes::YStorage<T>* px, int n, unsigned& below) {
        unsigned lt = 0;
        int k = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, int> && std::is_same_v<datatypes::YStorage<T>, std::int32_t>) {
            lt = anyBelow(px, k, n, -2) ? 1u : 0u;
        }
#endif
        for (; k < n; ++k) lt |= datatypes::convertValue<T, int>(px[k]) < -2 ? 1u : 0u;
        below |= lt;
    }

    // Rows [y0, y1) of an image of the width, px at row y0.
    template <class T>
    static void rows(const Layout& layout, const datatypes::YStorage<T>* px, int width, int y0, int y1,
                     unsigned& minusTwo, unsigned& below) {
        const int gapWidth = layout.columnPitch - layout.moduleWidth;
        int row = y0 % layout.rowPitch;  // row within the row pitch
        for (int y = y0; y < y1 && !below; ++y, px += width) {
            if (row >= layout.moduleHeight) {
                gapPixels<T>(px, width, below);
            } else {
                for (int x = 0; x < width;) {
                    const int module = std::min(width - x, layout.moduleWidth);
                    modulePixels<T>(px + x, module, minusTwo, below);
                    x += module;
                    const int gap = std::min(width - x, gapWidth);
                    gapPixels<T>(px + x, gap, below);
                    x += gap;
                }
            }
            if (++row == layout.rowPitch) row = 0;
        }
    }

    template <class T>
    Seen fire(const YImage& image) const {
        unsigned minusTwo = 0, below = 0;
        rows<T>(*layout, reinterpret_cast<const datatypes::YStorage<T>*>(image.cdata()), image.width(), 0,
                image.height(), minusTwo, below);
        return {minusTwo != 0, below != 0};
    }
};

// The mask of an image with module pixels of -2 and none below -2: 1 in the
// gaps, 2 for those pixels, 0 elsewhere.
struct MaskFn {
    const Layout* layout;
    YImage* mask;

    template <class T>
    static void modulePixels(const datatypes::YStorage<T>* px, std::uint32_t* m, int n) {
        for (int k = 0; k < n; ++k) m[k] = datatypes::convertValue<T, int>(px[k]) == -2 ? 2u : 0u;
    }

    // Rows [y0, y1) of the mask of an image of the width, px and m at row
    // y0; without px, those of an image without a module pixel of -2.
    template <class T>
    static void rows(const Layout& layout, const datatypes::YStorage<T>* px, std::uint32_t* m, int width,
                     int y0, int y1) {
        const int gapWidth = layout.columnPitch - layout.moduleWidth;
        int row = y0 % layout.rowPitch;  // row within the row pitch
        for (int y = y0; y < y1; ++y, m += width) {
            if (row >= layout.moduleHeight) {
                std::fill(m, m + width, 1u);
            } else {
                for (int x = 0; x < width;) {
                    const int module = std::min(width - x, layout.moduleWidth);
                    if (px)
                        modulePixels<T>(px + x, m + x, module);
                    else
                        std::fill(m + x, m + x + module, 0u);
                    x += module;
                    const int gap = std::min(width - x, gapWidth);
                    std::fill(m + x, m + x + gap, 1u);
                    x += gap;
                }
            }
            if (px) px += width;
            if (++row == layout.rowPitch) row = 0;
        }
    }

    template <class T>
    bool fire(const YImage& image) const {
        rows<T>(*layout, reinterpret_cast<const datatypes::YStorage<T>*>(image.cdata()),
                reinterpret_cast<std::uint32_t*>(mask->data()), image.width(), 0, image.height());
        return true;
    }
};

// One mask of a kind kept and shared (copy-on-write): the last size asked
// for, as a series of frames, or the files of one detector, ask for the same
// size again and again. The block is only read, by any number of images and
// threads, until one of them writes to its own copy. Once no image holds it
// any more, image::releaseKeptBlocks() lets it go (a program that closed its
// frames keeps no mask of their size).
class SharedMask {
public:
    template <class Make>
    YImage of(int width, int height, Make make) {
        std::lock_guard guard(_lock);
        if (_mask.empty() || _mask.width() != width || _mask.height() != height) _mask = make();
        return _mask;
    }

    // Drops the mask unless an image holds it; only of() hands it out, under
    // the same lock, so nobody can take it meanwhile.
    void releaseUnused() noexcept {
        std::lock_guard guard(_lock);
        // The cache and the copy asked for hold it: nobody else.
        if (!_mask.empty() && _mask.imageData().imageData().refCount() <= 2) _mask = YImage();
    }

private:
    std::mutex _lock;
    YImage _mask;
};

// The caches of the masks, registered with the block pool when first made.
SharedMask& gapMasks() {
    static SharedMask* cache = [] {
        auto* made = new SharedMask;  // never destroyed: no exit handler frees it under a reader
        image::addKeptBlockHolder([]() noexcept { gapMasks().releaseUnused(); });
        return made;
    }();
    return *cache;
}

SharedMask& zeroMasks() {
    static SharedMask* cache = [] {
        auto* made = new SharedMask;  // never destroyed: no exit handler frees it under a reader
        image::addKeptBlockHolder([]() noexcept { zeroMasks().releaseUnused(); });
        return made;
    }();
    return *cache;
}

// The mask of a size without any module pixel of value -2: 1 in the gaps, 0
// in the modules.
YImage gapMask(const Layout& layout, int width, int height) {
    return gapMasks().of(width, height, [&] {
        YImage mask(width, height, datatypes::UINT, 4, image::unfilled);  // every pixel set below
        std::uint32_t* m = reinterpret_cast<std::uint32_t*>(mask.data());
        int row = 0;  // row within the row pitch
        for (int y = 0; y < height; ++y, m += width) {
            if (row >= layout.moduleHeight) {
                std::fill(m, m + width, 1u);
            } else {
                for (int x = 0; x < width; ++x) m[x] = x % layout.columnPitch >= layout.moduleWidth ? 1u : 0u;
            }
            if (++row == layout.rowPitch) row = 0;
        }
        return mask;
    });
}

}  // namespace

YImage detail::zeroMask(int width, int height) {
    return zeroMasks().of(width, height, [&] { return YImage(width, height, 0u); });
}

bool YDetector::isGantrex(int width, int height) { return fits(gantrex, width, height); }
bool YDetector::isGantrex(const YImage& image) { return isGantrex(image.width(), image.height()); }
bool YDetector::isBrenk(int width, int height) { return fits(brenk, width, height); }
bool YDetector::isBrenk(const YImage& image) { return isBrenk(image.width(), image.height()); }

std::vector<YImageModule> YDetector::modules(int width, int height) {
    std::vector<YImageModule> list;
    if (isGantrex(width, height)) {
        const int columns = width / 494 + 1, rows = height / 212 + 1;
        std::vector<YRect> chips;
        for (int i = 0; i < 8; ++i) chips.emplace_back(61 * i, 0, 60, 97);
        for (int i = 0; i < 8; ++i) chips.emplace_back(61 * i, 98, 60, 97);
        list.reserve(std::size_t(columns) * rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                list.emplace_back(YRect(c * 494, r * 212, 487, 195), chips, r + c * rows);
    } else if (isBrenk(width, height)) {
        const int columns = width / 1040 + 1, halfRows = (height / 551) * 2 + 2;
        std::vector<YRect> upper, lower;
        for (int i = 0; i < 4; ++i) {
            upper.emplace_back(258 * i, 0, 256, 256);
            lower.emplace_back(258 * i, 1, 256, 256);
        }
        list.reserve(std::size_t(columns) * halfRows);
        for (int f = 0; f < halfRows; ++f) {
            const int top = (f / 2) * 551 + (f % 2 ? 257 : 0);
            for (int c = 0; c < columns; ++c)
                list.emplace_back(YRect(c * 1040, top, 1030, 257), f % 2 ? lower : upper, f + c * halfRows);
        }
    }
    return list;
}

namespace {

const Layout* layoutOf(int width, int height) {
    return YDetector::isGantrex(width, height) ? &gantrex
           : YDetector::isBrenk(width, height) ? &brenk
                                               : nullptr;
}

// The mask of an image of a family with what the scan of its pixels saw.
YImage maskAfterScan(const Layout& layout, const YImage& image, ScanFn::Seen seen) {
    // Without a module pixel of -2 (the gaps may hold any value), or with a
    // pixel below -2, no pixel gets 2: the shared gap mask.
    if (!seen.minusTwo || seen.below) return gapMask(layout, image.width(), image.height());

    YImage result(image.width(), image.height(), datatypes::UINT, 4,
                  image::unfilled);  // MaskFn sets every pixel
    datatypes::UnaryDispatcher<MaskFn, const YImage, bool, datatypes::AllElementTypes>::Go(
        image, MaskFn{&layout, &result});
    return result;
}

}  // namespace

YImage YDetector::mask(const YImage& image) {
    const int width = image.width(), height = image.height();
    const Layout* layout = image.empty() ? nullptr : layoutOf(width, height);
    if (!layout) {
        if (!datatypes::hasElementType(image.type(), image.typeBits()))
            datatypes::throwMissingImplementation(image.type(), image.typeBits());
        return detail::zeroMask(width, height);
    }
    return maskAfterScan(
        *layout, image,
        datatypes::UnaryDispatcher<ScanFn, const YImage, ScanFn::Seen, datatypes::AllElementTypes>::Go(
            image, ScanFn{layout}));
}

detail::YMaskScan::YMaskScan(int width, int height) : _width(width), _height(height) {}

void detail::YMaskScan::rows(const std::int32_t* px, int y0, int y1) {
    if (!_follow(y0, y1)) return;
    const Layout* layout = layoutOf(_width, _height);
    if (!layout || _below) return;
    ScanFn::rows<int>(*layout, px, _width, y0, y1, _minusTwo, _below);
    if (_below) {
        _mask = YImage();  // no pixel gets 2: the gap mask
        return;
    }
    if (!_minusTwo) return;
    // The mask with its 2s, from the first band with a module pixel of -2
    // on: the rows before it hold none.
    if (_mask.empty()) {
        _mask = YImage(_width, _height, datatypes::UINT, 4, image::unfilled);  // every row set as it comes
        _maskRows = 0;
    }
    std::uint32_t* m = reinterpret_cast<std::uint32_t*>(_mask.data());
    MaskFn::rows<int>(*layout, nullptr, m + std::uint64_t(_maskRows) * _width, _width, _maskRows, y0);
    MaskFn::rows<int>(*layout, px, m + std::uint64_t(y0) * _width, _width, y0, y1);
    _maskRows = y1;
}

void detail::YMaskScan::plainRows(int y0, int y1) {
    // Neither a pixel of -2 nor one below it: the rows of the gap mask.
    if (!_follow(y0, y1) || _mask.empty()) return;
    const Layout* layout = layoutOf(_width, _height);
    std::uint32_t* m = reinterpret_cast<std::uint32_t*>(_mask.data());
    MaskFn::rows<int>(*layout, nullptr, m + std::uint64_t(_maskRows) * _width, _width, _maskRows, y1);
    _maskRows = y1;
}

bool detail::YMaskScan::_follow(int y0, int y1) {
    if (_next < 0) return false;
    if (y0 != _next || y1 < y0 || y1 > _height) {
        _next = -1;  // out of order: the mask reads the image again
        _mask = YImage();
        return false;
    }
    _next = y1;
    return true;
}

YImage detail::YMaskScan::mask(const YImage& image) const {
    const Layout* layout = image.empty() ? nullptr : layoutOf(image.width(), image.height());
    if (!layout || _next != _height || image.width() != _width || image.height() != _height ||
        image.type() != datatypes::INT || image.typeBits() != 32)
        return YDetector::mask(image);
    if (!_minusTwo || _below) return gapMask(*layout, _width, _height);
    return _mask;  // every row written: the bands covered the image
}

}  // namespace halvren::imglib
