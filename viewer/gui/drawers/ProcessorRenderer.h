#pragma once
// What the two processor paths of an image view share: the colour map
// (YColorMap::rgb) makes the frame's colours on the view's colour worker, the
// newest request winning; the frame shown stays until the colours are there;
// an interactive contrast change (a fast update) recolours the visible part
// at once. Of a large frame of a new shape the part in view is coloured
// first and painted by the painter until the whole frame follows. Where the
// colours go is the path's: into the tiles' colour textures
// (TextureRenderer) or straight to the painter (PainterRenderer).

#include <QRect>

#include <yimage/YImage.h>

#include "drawers/ColourWorker.h"
#include "drawers/ContextGlFunctions.h"
#include "drawers/FrameRenderer.h"
#include "drawers/FrameTextures.h"

namespace ostrel {

class ProcessorRenderer : public FrameRenderer, protected ContextGlFunctions {
public:
    ~ProcessorRenderer() override;

    void release() override;
    void takeFrame(const FrameInput& in) override;
    bool setContrast(const FrameInput& in, const QRect& visible) override;
    FrameEvent start(const FrameInput& in, const QRect& part) override;
    std::optional<FrameEvent> followWithWhole(const FrameInput& in) override;
    bool completeNow(const FrameInput& in) override;
    bool partCovers(const QRect& part) const override;
    GLint tileFormat(const PixelKindRow&) const override { return GL_RGBA; }
    bool paintPart(QPainter& painter, const FrameInput& in, const TileView& view) override;

    // How many colourings made on the worker were taken (one that a newer
    // request overtook is dropped, not taken).
    int colouringsTaken() const { return _taken; }

protected:
    // context is current; textures and host outlive the renderer.
    ProcessorRenderer(const PathTraits& traits, QOpenGLContext* context, FrameTextures& textures,
                      RendererHost& host);

    // Colours taken: the whole frame's, or (partial) those of the visible
    // part whose first pixel is image pixel (left, top).
    virtual void coloursMade(bool partial, int left, int top) = 0;
    // The colours of a new frame's whole are asked for: what they go into
    // may be made meanwhile.
    virtual void wholeAsked() {}
    // The frame cleared to the background and colours (of the image
    // rectangle from (left, top)) painted where the frame's tiles would show
    // them; nothing more without colours.
    void paintColours(QPainter& painter, const TileView& view, const halvren::imglib::YImage& colours,
                      const QPointF& origin);

    FrameTextures& _textures;
    RendererHost& _host;
    // The frame's colours (on a fast update those of the visible part).
    halvren::imglib::YImage _colours;

private:
    void _postWhole();
    void _partArrived(quint64 request);
    void _wholeArrived(quint64 request);
    bool _takeWhole();

    ColourWorker _worker;
    // The colours of the part in view made first, of image rectangle _partRect.
    halvren::imglib::YImage _part;
    QRect _partRect;
    // The request whose colours were taken last (colours of a newer one are
    // on their way).
    quint64 _takenRequest = 0;
    int _taken = 0;
};

}  // namespace ostrel
