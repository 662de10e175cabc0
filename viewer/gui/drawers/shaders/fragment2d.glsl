#version 130
// Colours one image pixel: mask, saturation and defective highlights, then the
// linear ramp from the background to the foreground and the logarithmic ramp
// from the foreground to the logarithmic foreground. Written once for the
// three pixel kinds and the two ways the frame is read (its tiles' 2-D
// textures, or buffer textures over the frame where it lies): the program's
// builder puts PIXEL, PIXEL_SAMPLER, MASK_SAMPLER, VALUE_AT(c) and MASK_AT(c)
// (the value and the mask word at texture coordinates c), CUTOFF, ABOVE(v, b)
// (how far v lies above b, as a float, never wrapping) and SATURATED(v) in
// front, and FRAME_IN_PLACE for the buffers (ShaderRenderer.cpp).
in vec2 f_texcoord;
out vec4 fragColor;
uniform PIXEL_SAMPLER textureImg;
uniform MASK_SAMPLER textureMask;
#ifdef FRAME_IN_PLACE
// The texels of the frame's values and of its mask (1 x 1 where it has none).
uniform ivec2 frameSize;
uniform ivec2 maskSize;
#endif
uniform sampler1D linData;
uniform sampler1D logData;
uniform int logDataSize;
uniform vec4 saturatedColor;
uniform vec4 defectiveColor;
uniform CUTOFF countCutoff;
uniform bool highlightSaturated;
uniform bool highlightDefective;
uniform PIXEL foreground;
uniform PIXEL background;
uniform PIXEL logForeground;
uniform float slope;
uniform float logSlope;
uniform float logOffset;

// Texel i of a ramp of n texels.
vec4 rampAt(sampler1D ramp, int n, float p) {
    // The index is the whole part of p; a hair of headroom keeps values that
    // land exactly on a texel edge from falling to the one below.
    int i = int(p + p * 4.0e-7);
    return texelFetch(ramp, clamp(i, 0, n - 1), 0);
}

void main() {
    PIXEL value = VALUE_AT(f_texcoord);
    uint m = MASK_AT(f_texcoord);
    int linSize = textureSize(linData, 0);
    if (highlightDefective && (m & 30u) != 0u) {
        fragColor = defectiveColor;
    } else if ((m & 1u) != 0u) {
        fragColor = vec4(0.0, 0.0, 0.0, 1.0);
    } else if (highlightSaturated && SATURATED(value)) {
        fragColor = saturatedColor;
    } else if (value >= foreground) {
        if (logDataSize == 0 || logForeground <= foreground) {
            fragColor = texelFetch(linData, linSize - 1, 0);
        } else if (value >= logForeground) {
            fragColor = texelFetch(logData, logDataSize - 1, 0);
        } else if (logSlope == 0.0) {
            fragColor = rampAt(logData, logDataSize, logOffset);
        } else {
            fragColor = rampAt(logData, logDataSize, max(0.0, logSlope * log(ABOVE(value, background)) + logOffset));
        }
    } else if (value > background) {
        fragColor = rampAt(linData, linSize, ABOVE(value, background) * slope);
    } else {
        fragColor = texelFetch(linData, 0, 0);
    }
}
