#pragma once
// The drawing path of OpenGL 1: the processor's colours of the whole frame
// (ProcessorRenderer) are painted by the painter, which takes them at any
// size; no textures, no kept layer, no part shown first.

#include "drawers/ProcessorRenderer.h"

namespace ostrel {

class PainterRenderer : public ProcessorRenderer {
public:
    // context is current.
    PainterRenderer(QOpenGLContext* context, FrameTextures& textures, RendererHost& host);

    bool hasPixelSource() const override { return !_colours.empty(); }
    void drawTiles(const FrameInput&, const TileView&) override {}
    void paintWhole(QPainter& painter, const FrameInput& in, const TileView& view) override;

protected:
    void coloursMade(bool, int, int) override {}
};

}  // namespace ostrel
