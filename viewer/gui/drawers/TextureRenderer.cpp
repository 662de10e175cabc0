#include "drawers/TextureRenderer.h"

namespace ostrel {

TextureRenderer::TextureRenderer(QOpenGLContext* context, FrameTextures& textures, bool framebuffers,
                                 RendererHost& host)
    : ProcessorRenderer(pathTraits(DrawingPath::Textures, framebuffers), context, textures, host) {}

void TextureRenderer::takeFrame(const FrameInput& in) {
    ProcessorRenderer::takeFrame(in);
    _textures.layOut(in.image.width(), in.image.height());
}

// The colour textures of a frame of a new shape are made while its colours
// are being made.
void TextureRenderer::wholeAsked() {
    _host.makeCurrent();
    _textures.reserveColours();
}

void TextureRenderer::coloursMade(bool partial, int left, int top) {
    _host.makeCurrent();
    _textures.uploadColours(_colours, partial, left, top);
}

// The colour textures of the tiles on the fixed-function path: the visible
// part of each tile as a textured quad over its place in rect, which shows
// range of the image.
void TextureRenderer::drawTiles(const FrameInput&, const TileView& view) {
    const QRect& rect = view.rect;
    const QRectF& range = view.range;
    glUseProgram(0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, view.width, view.height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
    // Image coordinates to widget pixels: range onto rect (its last pixel
    // included).
    const double sx = range.width() > 0 ? (rect.right() + 1 - rect.left()) / range.width() : 0;
    const double sy = range.height() > 0 ? (rect.bottom() + 1 - rect.top()) / range.height() : 0;
    auto screenX = [&](double x) { return float(rect.left() + (x - range.x()) * sx); };
    auto screenY = [&](double y) { return float(rect.top() + (y - range.y()) * sy); };
    for (const FrameTextures::Tile& tile : _textures.tiles()) {
        const QRectF part = QRectF(tile.rect) & range;
        if (part.isEmpty() || tile.pixels.id == 0) continue;
        const double tx = tile.rect.x(), ty = tile.rect.y(), tw = tile.rect.width(), th = tile.rect.height();
        const float uLeft = float((part.x() - tx) / tw), uRight = float((part.x() + part.width() - tx) / tw);
        const float vTop = float((part.y() - ty) / th), vBottom = float((part.y() + part.height() - ty) / th);
        const float x0 = screenX(part.x()), x1 = screenX(part.x() + part.width());
        const float y0 = screenY(part.y()), y1 = screenY(part.y() + part.height());
        glBindTexture(GL_TEXTURE_2D, tile.pixels.id);
        glBegin(GL_QUADS);
        glTexCoord2f(uLeft, vTop);
        glVertex3f(x0, y0, 0);
        glTexCoord2f(uRight, vTop);
        glVertex3f(x1, y0, 0);
        glTexCoord2f(uRight, vBottom);
        glVertex3f(x1, y1, 0);
        glTexCoord2f(uLeft, vBottom);
        glVertex3f(x0, y1, 0);
        glEnd();
    }
    glDisable(GL_TEXTURE_2D);
}

}  // namespace ostrel
