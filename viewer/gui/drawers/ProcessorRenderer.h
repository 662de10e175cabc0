#pragma once
// The processor path of an image view: the colour map (YColorMap::rgb) makes
// the frame's colours on the view's colour worker, the newest request
// winning; they go into the tiles' colour textures (FrameTextures), drawn by
// the fixed-function pipeline, or on old OpenGL are painted whole by the
// painter. The frame shown stays until the colours are there; an
// interactive contrast change (a fast update) recolours the visible part at
// once. Of a large frame of a new shape the part in view is coloured first
// and painted by the painter until the whole frame follows.

#include <QRect>

#include <yimage/YImage.h>

#include "drawers/ColourWorker.h"
#include "drawers/ContextGlFunctions.h"
#include "drawers/FrameRenderer.h"
#include "drawers/FrameTextures.h"

namespace ostrel {

class ProcessorRenderer : public FrameRenderer, protected ContextGlFunctions {
public:
    // What the renderer asks of its view.
    class Host {
    public:
        virtual void makeCurrent() = 0;
        // The newest request's part or whole colours were taken.
        virtual void coloursTaken(FrameEvent event) = 0;

    protected:
        ~Host() = default;
    };

    // context is current; textures and host outlive the renderer; OpenGL of
    // major version 1 is painted by the painter (no tiles).
    ProcessorRenderer(QOpenGLContext* context, FrameTextures& textures, int glMajorVersion, Host& host);
    ~ProcessorRenderer() override;

    void release() override;
    void takeFrame() override;
    bool setContrast(const FrameInput& in, const QRect& visible) override;
    FrameEvent start(const FrameInput& in, const QRect& part) override;
    std::optional<FrameEvent> followWithWhole(const FrameInput& in) override;
    bool completeNow(const FrameInput& in) override;
    bool partCovers(const QRect& part) const override;
    GLint tileFormat(const PixelKindRow&) const override { return GL_RGBA; }
    bool hasPixelSource() const override;
    void drawTiles(const FrameInput& in, const TileView& view) override;
    bool paint(QPainter& painter, const FrameInput& in, const TileView& view, bool part) override;

    // How many colourings made on the worker were taken (one that a newer
    // request overtook is dropped, not taken).
    int colouringsTaken() const { return _taken; }

private:
    void _postWhole();
    void _partArrived(quint64 request);
    void _wholeArrived(quint64 request);
    bool _takeWhole();

    FrameTextures& _textures;
    int _glMajorVersion;
    Host& _host;
    ColourWorker _worker;
    // The frame's colours (on a fast update those of the visible part).
    halvren::imglib::YImage _colours;
    // The colours of the part in view made first, of image rectangle _partRect.
    halvren::imglib::YImage _part;
    QRect _partRect;
    // The request whose colours were taken last (colours of a newer one are
    // on their way).
    quint64 _takenRequest = 0;
    int _taken = 0;
};

}  // namespace ostrel
