#pragma once
// How an image view brings its frame to the screen, one renderer per drawing
// path: shaders colour the frame's values on the card (ShaderRenderer); on
// OpenGL 2 the processor colours them into textures that the fixed-function
// pipeline draws (TextureRenderer); on OpenGL 1 the painter paints the
// processor's colours (PainterRenderer). Which path a context takes is
// decided once, when the view's renderer is made (choose): the one place
// that reads the OpenGL version. What a path keeps and shows first and how it
// paints, the drawer asks of its renderer (traits), never of the context.
// The drawer hands the renderer the frame and its contrast, reports the
// events of the frame's way to the screen (FrameState) that it makes, and
// has it draw or paint the frame.

#include <QColor>
#include <QRect>
#include <QRectF>

#include <memory>
#include <optional>

#include <yimage/YImage.h>

#include "drawers/FrameState.h"
#include "drawers/PixelKinds.h"
#include "records/ViewData.h"

class QOpenGLContext;
class QPainter;

namespace ostrel {

struct ContextFacts;
class FrameTextures;

namespace test {
class ImageDrawerPeer;
}

enum class DrawingPath { Shaders, Textures, Painter };

// What a drawing path keeps and shows first, and how it paints; fixed when
// its renderer is made.
struct PathTraits {
    DrawingPath path;
    // How it paints: the frame's tiles drawn into the framebuffer by the
    // card (drawTiles), or the whole frame painted by the painter
    // (paintWhole).
    bool drawsTiles;
    // What it keeps: the 2-D view's image layer on the card (tiles drawn on
    // a context of OpenGL 3 or later, whose framebuffers the layer needs).
    bool keepsLayer;
    // What it shows first: of a large frame of a new shape, the part in
    // view, before the whole frame.
    bool showsPartFirst;
    // Whether its colours are made on the processor, on the view's worker:
    // the picture shown stays while they are made, and a frame shown part
    // first waits for its whole frame's colours.
    bool coloursOnWorker;
};

// The traits of path; framebuffers: whether the context has those of OpenGL
// 3 (a path that draws tiles keeps the image layer then).
PathTraits pathTraits(DrawingPath path, bool framebuffers);

// What a renderer asks of its view.
class RendererHost {
public:
    virtual void makeCurrent() = 0;
    // The newest request's part or whole colours were taken (colours on the
    // worker).
    virtual void coloursTaken(FrameEvent event) = 0;

protected:
    ~RendererHost() = default;
};

// The frame as the drawer holds it and how it is to be coloured.
struct FrameInput {
    // The frame in its upload form, its mask as 32-bit words (or empty) and
    // its pixel kind.
    const halvren::imglib::YImage& image;
    const halvren::imglib::YImage& mask;
    const PixelKindRow& kind;
    // The contrast (its colour table set) and the highlights asked for.
    const ContrastData& contrast;
    bool highlightSaturated;
    bool highlightDefective;
    // Whether the view shows the height surface rather than the flat image.
    bool surface;
};

// Where the frame is drawn: the widget rectangle the image covers and the
// range of the image it shows, the view's size (device pixels) and viewport.
struct TileView {
    QRect rect;
    QRectF range;
    int width = 0;
    int height = 0;
    ViewportData viewport;
    // What the frame is cleared to.
    QColor background;
};

class FrameRenderer {
public:
    // The renderer of the path the context allows (context current, facts
    // its own): shaders when asked for and the context has OpenGL 3 and the
    // texture_rg extension (reading frames in place where it has buffer
    // textures over the process's memory), else textures from OpenGL 2,
    // else the painter. Prints what the context says of itself. textures
    // and host outlive it.
    static std::unique_ptr<FrameRenderer> choose(QOpenGLContext* context, const ContextFacts& facts,
                                                 bool shadersAsked, FrameTextures& textures,
                                                 RendererHost& host);

    explicit FrameRenderer(const PathTraits& traits) : _traits(traits) {}
    virtual ~FrameRenderer() = default;
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    const PathTraits& traits() const { return _traits; }

    // Frees what it holds on the card (the context current).
    virtual void release() = 0;
    // A frame is being taken (the context current): what was made for the
    // previous one goes, and the frame's tiles are laid out.
    virtual void takeFrame(const FrameInput& in) = 0;
    // The frame's contrast, new or changed (the context current); visible:
    // the image pixels in view. True when its colours are to be made on the
    // worker (start asks for them).
    virtual bool setContrast(const FrameInput& in, const QRect& visible) = 0;
    // The frame taken (or recoloured) starts on its way: the part in view
    // first when part is not empty, else the whole frame. The event that
    // follows for the frame.
    virtual FrameEvent start(const FrameInput& in, const QRect& part) = 0;
    // The whole frame after its part; the event, when the whole frame is
    // ready at once (else its arrival reports it).
    virtual std::optional<FrameEvent> followWithWhole(const FrameInput& in) = 0;
    // A grab's frame: whatever is on its way made ready now (a wait for the
    // worker); true when that made the whole frame ready.
    virtual bool completeNow(const FrameInput& in) = 0;
    // Whether the part ready of the frame covers part (of the image).
    virtual bool partCovers(const QRect& part) const = 0;
    // The internal format of the textures a whole frame's tiles hold.
    virtual GLint tileFormat(const PixelKindRow& kind) const = 0;
    // Whether there is anything to draw the frame from.
    virtual bool hasPixelSource() const = 0;
    // The visible part of each tile into the framebuffer bound (its state
    // set by the drawer); where the path draws tiles.
    virtual void drawTiles(const FrameInput& in, const TileView& view) = 0;
    // The frame cleared and the part coloured first painted by the painter
    // in place of the tiles; false (nothing done) where the path shows a
    // part first as tiles.
    virtual bool paintPart(QPainter& painter, const FrameInput& in, const TileView& view) = 0;
    // The frame cleared and painted whole by the painter, over the tiles'
    // place; where the path does not draw tiles (else nothing is done).
    virtual void paintWhole(QPainter& painter, const FrameInput& in, const TileView& view) = 0;

private:
    friend class test::ImageDrawerPeer;

    // The OpenGL major version renderers made from now on take as at most
    // this (0: as the context says).
    static int _glVersionLimit;
    // Whether renderers made from now on may read frames in place.
    static bool _framesInPlace;
    const PathTraits _traits;
};

}  // namespace ostrel
