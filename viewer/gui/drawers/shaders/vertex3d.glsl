#version 130
// The height surface: each grid point of the visible range is lifted by the
// image value above the background, linearly up to the foreground and
// logarithmically beyond. Written once for the three pixel kinds and the
// two ways the frame is read (see fragment2d.glsl).
in vec2 coord2d;
out float height;
out float foregroundHeight;
out float logForegroundHeight;
uniform mat4 transformationMatrix;
uniform mat4 selectRegionMatrix;
uniform PIXEL_SAMPLER textureImg;
#ifdef FRAME_IN_PLACE
uniform ivec2 frameSize;
#endif
uniform PIXEL foreground;
uniform PIXEL background;
uniform PIXEL logForeground;
uniform float globalScale = 0.5;

void main() {
    vec4 c = selectRegionMatrix * vec4(coord2d, 0.0, 1.0);
    PIXEL value = VALUE_AT(c.xy);
    float d = value > background ? ABOVE(value, background) : 0.0;
    float fg = float(foreground) - float(background);
    float lfg = float(logForeground) - float(background);
    float g = globalScale;
    float linearSlope = g / max(1.0, fg);
    float x = max(1.0, lfg) / max(1.0, log(max(1.0, fg)));
    float logarithmicSlope = g / log(max(1.0001, x));
    float logarithmicOffset = -logarithmicSlope * log(max(1.0, fg));
    float h = d * linearSlope;
    if (d > float(foreground)) h = logarithmicSlope * log(d) + logarithmicOffset + g;
    height = h;
    foregroundHeight = g;
    logForegroundHeight = 2.0 * g;
    gl_Position = transformationMatrix * vec4(c.x, c.y, h, 1.0);
}
