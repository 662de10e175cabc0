#include <yimage/YDetector.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

#include <halvren/YConversionRules.h>
#include <halvren/YDispatch.h>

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

struct MaskFn {
    const Layout* layout;
    YImage* mask;

    // One run of module pixels: 2 for -2, 0 otherwise; returns whether any is below -2.
    template <class T>
    static std::uint32_t modulePixels(const datatypes::YStorage<T>* px, std::uint32_t* m, int n) {
        std::uint32_t below = 0;
        for (int k = 0; k < n; ++k) {
            const int v = datatypes::convertValue<T, int>(px[k]);
            m[k] = v == -2 ? 2u : 0u;
            below |= v < -2 ? 1u : 0u;
        }
        return below;
    }
    // One run of gap pixels: 1; returns whether any is below -2.
    template <class T>
    static std::uint32_t gapPixels(const datatypes::YStorage<T>* px, std::uint32_t* m, int n) {
        std::uint32_t below = 0;
        for (int k = 0; k < n; ++k) {
            m[k] = 1u;
            below |= datatypes::convertValue<T, int>(px[k]) < -2 ? 1u : 0u;
        }
        return below;
    }

    template <class T>
    bool fire(const YImage& image) const {
        using S = datatypes::YStorage<T>;
        const int width = image.width(), height = image.height();
        const S* px = reinterpret_cast<const S*>(image.cdata());
        std::uint32_t* m = reinterpret_cast<std::uint32_t*>(mask->data());
        const int gapWidth = layout->columnPitch - layout->moduleWidth;
        std::uint32_t below = 0;
        int row = 0;  // row within the row pitch
        for (int y = 0; y < height; ++y, px += width, m += width) {
            if (row >= layout->moduleHeight) {
                below |= gapPixels<T>(px, m, width);
            } else {
                for (int x = 0; x < width;) {
                    const int module = std::min(width - x, layout->moduleWidth);
                    below |= modulePixels<T>(px + x, m + x, module);
                    x += module;
                    const int gap = std::min(width - x, gapWidth);
                    below |= gapPixels<T>(px + x, m + x, gap);
                    x += gap;
                }
            }
            if (++row == layout->rowPitch) row = 0;
        }
        return below != 0;
    }
};

// The least pixel as the mask reads it (converted to int). Stops early once a
// pixel below -2 is seen: the mask is then the gap mask whatever follows.
struct LowestFn {
    template <class T>
    int fire(const YImage& image) const {
        using S = datatypes::YStorage<T>;
        const S* px = reinterpret_cast<const S*>(image.cdata());
        const std::uint64_t n = image.size();
        constexpr std::uint64_t run = 4096;
        int lowest = std::numeric_limits<int>::max();
        for (std::uint64_t i = 0; i < n && lowest >= -2; i += run) {
            const std::uint64_t stop = std::min(n, i + run);
            for (std::uint64_t k = i; k < stop; ++k)
                lowest = std::min(lowest, datatypes::convertValue<T, int>(px[k]));
        }
        return lowest;
    }
};

// The mask of a size without any pixel of value -2: 1 in the gaps, 0 in the
// modules. The last size asked for is kept and shared (copy-on-write), as a
// series of frames asks for the same size again and again; the block is only
// read, by any number of images and threads, until one of them writes to its
// own copy.
YImage gapMask(const Layout& layout, int width, int height) {
    struct Cache {
        std::mutex lock;
        YImage mask;
    };
    static Cache* cache = new Cache;  // never destroyed: no exit handler frees it under a reader
    std::lock_guard guard(cache->lock);
    if (!cache->mask.empty() && cache->mask.width() == width && cache->mask.height() == height)
        return cache->mask;
    YImage mask(width, height, datatypes::UINT, 4);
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
    cache->mask = mask;
    return mask;
}

}  // namespace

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

YImage YDetector::mask(const YImage& image) {
    const int width = image.width(), height = image.height();
    const Layout* layout = isGantrex(width, height) ? &gantrex : isBrenk(width, height) ? &brenk : nullptr;
    if (layout && image.empty()) layout = nullptr;
    if (!layout) {
        if (!datatypes::hasElementType(image.type(), image.typeBits()))
            datatypes::throwMissingImplementation(image.type(), image.typeBits());
        return YImage(width, height, 0u);
    }
    // Without a pixel of -2, or with one below -2, no pixel gets 2.
    const int lowest =
        datatypes::UnaryDispatcher<LowestFn, const YImage, int, datatypes::AllElementTypes>::Go(image,
                                                                                                LowestFn{});
    if (lowest != -2) return gapMask(*layout, width, height);

    YImage result(width, height, datatypes::UINT, 4, image::unfilled);  // MaskFn sets every pixel
    const MaskFn fn{layout, &result};
    const bool below =
        datatypes::UnaryDispatcher<MaskFn, const YImage, bool, datatypes::AllElementTypes>::Go(image, fn);
    if (below) {
        std::uint32_t* m = reinterpret_cast<std::uint32_t*>(result.data());
        const std::uint64_t n = result.size();
        for (std::uint64_t i = 0; i < n; ++i)
            if (m[i] == 2u) m[i] = 0u;
    }
    return result;
}

}  // namespace halvren::imglib
