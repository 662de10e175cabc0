#pragma once
// The kinds of pixel the card samples (32-bit signed, unsigned and float):
// one row each of how a frame's values go onto the card and are read there,
// the one function that gives a frame its kind, and what depends on the kind
// without the card: the frame and its mask in the form they are uploaded in,
// the mask's bytes for the card, and the contrast's levels as the kind's
// shaders take them. No OpenGL calls (the rows name OpenGL constants).

#include <qopengl.h>

#include <QRect>

#include <cstdint>
#include <memory>

#include <halvren/YDataTypes.h>
#include <yimage/YImage.h>

namespace ostrel {

enum class PixelKind { Signed = 0, Unsigned = 1, Float = 2 };
inline constexpr int kPixelKindCount = 3;

// How a value reaches a shader's uniform: as a float, an int or an unsigned int.
enum class UniformType { Float, Int, UInt };

struct PixelKindRow {
    PixelKind kind;
    const char* name;
    // The element type (of 32 bits) the card takes the frame's values in.
    halvren::datatypes::Type element;
    // The value texture: its internal format, and the format and type of
    // the values sent to it.
    GLint internalFormat;
    GLenum format;
    GLenum type;
    // The definitions that make the shaders the kind's variant (the value
    // type, the type of the count cut-off, how far a value lies above the
    // background as a float, the saturation test); they go right after each
    // shader's #version line.
    const char* shaderDefinitions;
    // What the kind's sampler types start with ("i" of isampler2D).
    const char* samplerPrefix;
    // How the levels and the saturation cut-off reach the shaders.
    UniformType levelUniform;
    UniformType cutoffUniform;
};

// The row of a kind.
const PixelKindRow& pixelKindRow(PixelKind kind);
// The kind a frame of element type `type` goes onto the card as: FLOAT
// (of any size) as float, UINT as unsigned, any other type as signed.
const PixelKindRow& pixelKindOf(halvren::datatypes::Type type);

// The frame in its kind's element type of 32 bits, each value kept without
// wrapping: values beyond the target's range saturate (NaN stays NaN);
// metadata kept. An image already of that type is returned as it is
// (sharing its pixels).
halvren::imglib::YImage convertForUpload(const halvren::imglib::YImage& image);
// A mask as 32-bit unsigned words: integer masks keep their low 32 bits, a
// bool mask gives 0 or 1, a float mask keeps whole numbers in [0, 2^32) and
// gives 1 for any other non-zero value, 0 for NaN. A UINT 32 mask is
// returned as it is (sharing its pixels).
halvren::imglib::YImage convertMask(const halvren::imglib::YImage& mask);

// A block of bytes from posix_memalign (which the program puts on huge
// pages when it is large).
struct FreeBlock {
    void operator()(std::uint8_t* p) const noexcept;
};
using ByteBlock = std::unique_ptr<std::uint8_t[], FreeBlock>;
// The low byte of each mask word of the rectangle part (inside the mask of
// 32-bit words), row after row: the bits the shaders read (0, masked, to
// 4, defective), a quarter of the words' memory.
ByteBlock maskLowBytes(const halvren::imglib::YImage& words, const QRect& part);

// A value for a shader's uniform in the type it is declared with there.
struct UniformValue {
    UniformType type = UniformType::Float;
    float f = 0;
    std::int32_t i = 0;
    std::uint32_t u = 0;
    // The value as the shader sees it.
    double value() const;
};
// A level of the contrast as the kind's shaders take it: limited to the
// kind's range and made a value of it.
UniformValue kindLevel(const PixelKindRow& kind, double level);
// The saturation cut-off (a count) for the kind's shaders.
UniformValue kindCutoff(const PixelKindRow& kind, int saturation);

// The contrast's levels as the kind's shaders take them, and the slopes and
// offset of the colour table's linear ramp (linSize entries) and
// logarithmic ramp (logSize entries), computed from the levels as the
// shaders see them.
struct ShaderLevels {
    UniformValue background;
    UniformValue foreground;
    UniformValue logForeground;
    float slope = 0;
    float logSlope = 0;
    float logOffset = 0;
};
ShaderLevels shaderLevels(const PixelKindRow& kind, double foreground, double background,
                          double logForeground, int linSize, int logSize);

}  // namespace ostrel
