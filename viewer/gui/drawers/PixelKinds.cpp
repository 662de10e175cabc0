/*
 * Turns frames and masks into the 32-bit pixels the card samples, and contrast levels into
 * uniforms of the matching type. A frame's element type picks a row of the kind table, and the
 * same row must then serve the pixel conversion and the levels, or the shaders would compare
 * values of different types. Frame values and levels are limited to the target's range rather than
 * wrapped, while integer masks keep their low bits. Images already in the wanted form are handed
 * back without conversion, and nothing is kept between calls but the constant table.
 */
#include "drawers/PixelKinds.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include <halvren/YBlockPool.h>
#include <halvren/YDispatch.h>

#include "drawers/ToInteger.h"

namespace ostrel {

using halvren::imglib::YImage;
namespace dt = halvren::datatypes;

namespace pixel_kinds {

// The shaders' definitions of each kind (see shaders/fragment2d.glsl):
// unsigned values subtract before converting, so that nothing wraps or loses
// precision, and a cut-off of 0 or less marks every unsigned value, as the
// processor path does.
const PixelKindRow kRows[kPixelKindCount] = {
    {PixelKind::Signed, "signed", dt::INT, GL_R32I, GL_RED_INTEGER, GL_INT,
     "#define PIXEL int\n#define CUTOFF int\n"
     "#define ABOVE(v, b) (float(v) - float(b))\n#define SATURATED(v) ((v) >= countCutoff)\n",
     "i", UniformType::Int, UniformType::Int},
    {PixelKind::Unsigned, "unsigned", dt::UINT, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT,
     "#define PIXEL uint\n#define CUTOFF int\n"
     "#define ABOVE(v, b) float((v) - (b))\n"
     "#define SATURATED(v) (countCutoff <= 0 || (v) >= uint(countCutoff))\n",
     "u", UniformType::UInt, UniformType::Int},
    {PixelKind::Float, "float", dt::FLOAT, GL_R32F, GL_RED, GL_FLOAT,
     "#define PIXEL float\n#define CUTOFF float\n"
     "#define ABOVE(v, b) ((v) - (b))\n#define SATURATED(v) ((v) >= countCutoff)\n",
     "", UniformType::Float, UniformType::Float},
};

// A floating value as a float, limited to float's finite range (NaN stays
// NaN).
template <class F>
float limitedToFloat(F v) {
    // NaN leaves before the clamp, which needs values that can be ordered. The clamp turns
    // infinities into the largest finite float, and a double of 1e300 becomes about 3.4e38.
    if (std::isnan(v)) return static_cast<float>(v);
    constexpr F top = static_cast<F>(std::numeric_limits<float>::max());
    return static_cast<float>(std::clamp<F>(v, -top, top));
}

// An integer pixel as D (32 bits), limited to D's range; a BOOL byte reads
// as 0 or 1, CHAR as the int it promotes to.
template <class D, class S>
D limitedInteger(dt::YStorage<S> stored) {
    if constexpr (std::is_same_v<S, bool>) {
        return stored != 0 ? 1 : 0;
    } else {
        using P = std::conditional_t<std::is_same_v<S, char>, int, S>;
        // std::cmp_less takes neither char nor bool, hence the promotion and the separate bool
        // case. It compares by mathematical value across signedness: for an unsigned target -1 is
        // below 0 and gives 0, where a plain comparison could convert it to a huge number; for a
        // signed target 3000000000 gives 2147483647.
        const P p = stored;
        if (std::cmp_less(p, std::numeric_limits<D>::lowest())) return std::numeric_limits<D>::lowest();
        if (std::cmp_greater(p, std::numeric_limits<D>::max())) return std::numeric_limits<D>::max();
        return static_cast<D>(p);
    }
}

// Writes one 32-bit element of out for each pixel of in, so out must have the size of in and the
// element type of row, and row must belong to the type of in. S has to match how the pixels are
// stored, since the bytes are reinterpreted unchecked.
template <class S>
void convertPixels(const PixelKindRow& row, const YImage& in, YImage& out) {
    const auto* src = reinterpret_cast<const dt::YStorage<S>*>(in.cdata());
    const std::size_t n = in.size();
    if constexpr (std::is_floating_point_v<S>) {
        // Every floating type is of the float kind: nothing becomes an integer.
        auto* dst = reinterpret_cast<float*>(out.data());
        for (std::size_t i = 0; i < n; ++i) dst[i] = limitedToFloat(src[i]);
    } else if (row.kind == PixelKind::Unsigned) {
        auto* dst = reinterpret_cast<std::uint32_t*>(out.data());
        for (std::size_t i = 0; i < n; ++i) dst[i] = limitedInteger<std::uint32_t, S>(src[i]);
    } else {
        auto* dst = reinterpret_cast<std::int32_t*>(out.data());
        for (std::size_t i = 0; i < n; ++i) dst[i] = limitedInteger<std::int32_t, S>(src[i]);
    }
}

// A whole float such as 7.0 keeps its value, while 2.5, -3 or infinity give 1, so that a fraction
// is not truncated to 0 and lost from the mask. Integers narrower than 32 bits are extended with
// zeros, not with their sign: a 16-bit -1 becomes 65535.
template <class S>
void convertMaskWords(const YImage& in, YImage& out) {
    const auto* src = reinterpret_cast<const dt::YStorage<S>*>(in.cdata());
    auto* dst = reinterpret_cast<std::uint32_t*>(out.data());
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = src[i];
        if constexpr (std::is_floating_point_v<S>) {
            if (std::isnan(v) || v == 0)
                dst[i] = 0;
            else if (v >= 0 && v < 4294967296.0 && std::trunc(v) == v)
                dst[i] = dt::floatToInteger<unsigned int>(static_cast<double>(v));
            else
                dst[i] = 1;
        } else if constexpr (std::is_same_v<S, bool>) {
            dst[i] = v != 0 ? 1u : 0u;
        } else {
            // The low 32 bits (modular for signed types).
            dst[i] = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<decltype(v)>>(v));
        }
    }
}

// A slope or offset as a float: an infinity (of a ramp of no extent) as it
// is, a finite value beyond float's range at its nearest end.
float uniformFloat(double v) { return std::isinf(v) ? static_cast<float>(v) : limitedToFloat(v); }

}  // namespace pixel_kinds

// The kind's number is the index, so the table's rows must stand in the order of the enum.
const PixelKindRow& pixelKindRow(PixelKind kind) { return pixel_kinds::kRows[static_cast<int>(kind)]; }

const PixelKindRow& pixelKindOf(dt::Type type) {
    return pixelKindRow(type == dt::FLOAT  ? PixelKind::Float
                        : type == dt::UINT ? PixelKind::Unsigned
                                           : PixelKind::Signed);
}

YImage convertForUpload(const YImage& image) {
    if (image.empty()) return YImage();
    const PixelKindRow& row = pixelKindOf(image.type());
    // The card takes these pixels as they are: no copy.
    if (image.type() == row.element && image.typeBits() == 32) return image;
    // The conversion writes each pixel, so the image can start unfilled; it touches pixels only,
    // which is why the metadata is copied separately afterwards.
    YImage out(image.width(), image.height(), row.element, 4, halvren::image::unfilled);
    dt::visitElementType(image.type(), image.typeBits(),
                         [&]<class S>() { pixel_kinds::convertPixels<S>(row, image, out); });
    out.optionalData() = image.optionalData();
    return out;
}

YImage convertMask(const YImage& mask) {
    if (mask.empty()) return YImage();
    if (mask.type() == dt::UINT && mask.typeBits() == 32) return mask;
    YImage out(mask.width(), mask.height(), dt::UINT, 4, halvren::image::unfilled);
    dt::visitElementType(mask.type(), mask.typeBits(),
                         [&]<class S>() { pixel_kinds::convertMaskWords<S>(mask, out); });
    return out;
}

// Memory from posix_memalign must go back through free; the default delete[] of unique_ptr would
// be undefined behaviour.
void FreeBlock::operator()(std::uint8_t* p) const noexcept { std::free(p); }

ByteBlock maskLowBytes(const YImage& words, const QRect& part) {
    const std::size_t w = static_cast<std::size_t>(std::max(part.width(), 0));
    const std::size_t h = static_cast<std::size_t>(std::max(part.height(), 0));
    void* block = nullptr;
    // An empty part still asks for one byte, as the result for a size of 0 is left to the library.
    // Failure is reported by the return value, not by a null pointer.
    if (posix_memalign(&block, 64, std::max<std::size_t>(w * h, 1)) != 0) throw std::bad_alloc();
    ByteBlock bytes(static_cast<std::uint8_t*>(block));
    const auto* source = reinterpret_cast<const std::uint32_t*>(words.cdata());
    const std::size_t W = static_cast<std::size_t>(words.width());
    for (std::size_t y = 0; y < h; ++y) {
        // Rows of the mask lie W words apart, those of the block only w bytes: in a mask 100 wide,
        // a part at (10, 2) starts at word 210.
        const std::uint32_t* row = source + (static_cast<std::size_t>(part.y()) + y) * W + part.x();
        std::uint8_t* out = bytes.get() + y * w;
        for (std::size_t x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>(row[x]);
    }
    return bytes;
}

// A double holds the values of all three types exactly, so arithmetic on the result loses nothing
// against what the shader gets.
double UniformValue::value() const {
    switch (type) {
        case UniformType::Int:
            return i;
        case UniformType::UInt:
            return u;
        case UniformType::Float:
            break;
    }
    return f;
}

UniformValue kindLevel(const PixelKindRow& kind, double level) {
    UniformValue v;
    v.type = kind.levelUniform;
    switch (kind.levelUniform) {
        case UniformType::Float:
            v.f = pixel_kinds::limitedToFloat(level);
            break;
        case UniformType::Int:
            v.i = limitedToInteger<int>(level);
            break;
        case UniformType::UInt:
            v.u = limitedToInteger<unsigned int>(level);
            break;
    }
    return v;
}

// The unsigned kind takes its cut-off as an int too, so a negative one reaches its shader as it is
// instead of wrapping to a huge count.
UniformValue kindCutoff(const PixelKindRow& kind, int saturation) {
    UniformValue v;
    v.type = kind.cutoffUniform;
    if (kind.cutoffUniform == UniformType::Float)
        v.f = static_cast<float>(saturation);
    else
        v.i = saturation;
    return v;
}

// With foreground 1100, background 100, logForeground 10100, linSize 1000 and logSize 5, slope is
// 1000 / 1000 = 1, logSlope is 4 / ln 10, about 1.737, and logOffset is -ln 1000 * 1.737, about
// -12. For a distance d above the background, ln(d) * logSlope + logOffset then runs from 0 at the
// foreground to 4, the last logarithmic entry, at logForeground.
ShaderLevels shaderLevels(const PixelKindRow& kind, double foreground, double background,
                          double logForeground, int linSize, int logSize) {
    ShaderLevels s;
    s.foreground = kindLevel(kind, foreground);
    s.background = kindLevel(kind, background);
    s.logForeground = kindLevel(kind, logForeground);
    const double fg = s.foreground.value(), bg = s.background.value(), lfg = s.logForeground.value();
    const double L = linSize, N = logSize;
    const double slope = bg < fg ? L / (fg - bg) : 0.0;
    double logSlope = 0, logOffset = 0;
    // Without a logarithmic table, or with logForeground not above the background, both
    // logarithmic values stay 0. When only the linear ramp has no extent, ln(fg - bg) would have
    // no finite value, so a slope of 0 and an offset of N - 1 pick the last entry throughout.
    if (bg < lfg && N != 0) {
        if (bg < fg) {
            logSlope = (N - 1) / std::log((lfg - bg) / (fg - bg));
            logOffset = -std::log(fg - bg) * logSlope;
        } else {
            logOffset = N - 1;
        }
    }
    s.slope = pixel_kinds::uniformFloat(slope);
    s.logSlope = pixel_kinds::uniformFloat(logSlope);
    s.logOffset = pixel_kinds::uniformFloat(logOffset);
    return s;
}

}  // namespace ostrel
