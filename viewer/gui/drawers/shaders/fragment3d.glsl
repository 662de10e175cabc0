#version 130
// Grey to white up to the foreground height, white to blue up to the
// logarithmic foreground height, blue above; back faces at half strength.
in float height;
in float foregroundHeight;
in float logForegroundHeight;
out vec4 fragColor;
uniform PIXEL_SAMPLER textureImg;
uniform MASK_SAMPLER textureMask;
uniform sampler1D linData;
uniform sampler1D logData;

void main() {
    vec4 grey = vec4(0.7, 0.7, 0.7, 1.0);
    vec4 white = vec4(1.0, 1.0, 1.0, 1.0);
    vec4 blue = vec4(0.0, 0.0, 1.0, 1.0);
    float g = foregroundHeight;
    vec4 colour;
    if (height <= g)
        colour = grey + (height / g) * (white - grey);
    else if (height <= logForegroundHeight)
        colour = white + ((height - g) / g) * (blue - white);
    else
        colour = blue;
    fragColor = gl_FrontFacing ? colour : colour * 0.5;
}
