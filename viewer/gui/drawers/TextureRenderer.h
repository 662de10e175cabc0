#pragma once
// The drawing path of OpenGL 2 without shaders: the processor's colours of
// the frame (ProcessorRenderer) go into the tiles' colour textures
// (FrameTextures), which the fixed-function pipeline draws; the view keeps
// its image layer where the context has the framebuffers for it.

#include "drawers/ProcessorRenderer.h"

namespace ostrel {

class TextureRenderer : public ProcessorRenderer {
public:
    // context is current; framebuffers: whether it has those of OpenGL 3
    // (the image layer is kept then).
    TextureRenderer(QOpenGLContext* context, FrameTextures& textures, bool framebuffers, RendererHost& host);

    void takeFrame(const FrameInput& in) override;
    bool hasPixelSource() const override { return _textures.hasPixels() && !_colours.empty(); }
    void drawTiles(const FrameInput& in, const TileView& view) override;
    void paintWhole(QPainter&, const FrameInput&, const TileView&) override {}

protected:
    void coloursMade(bool partial, int left, int top) override;
    void wholeAsked() override;
};

}  // namespace ostrel
