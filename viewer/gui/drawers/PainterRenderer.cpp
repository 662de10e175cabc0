#include "drawers/PainterRenderer.h"

namespace ostrel {

using halvren::imglib::YImage;

PainterRenderer::PainterRenderer(QOpenGLContext* context, FrameTextures& textures, RendererHost& host)
    : ProcessorRenderer(pathTraits(DrawingPath::Painter, false), context, textures, host) {}

// The frame's colours, once they are there and of the frame's size.
void PainterRenderer::paintWhole(QPainter& painter, const FrameInput& in, const TileView& view) {
    const bool whole = _colours.width() == in.image.width() && _colours.height() == in.image.height();
    paintColours(painter, view, whole ? _colours : YImage(), QPointF(0, 0));
}

}  // namespace ostrel
