#pragma once
// How an image view turns its frame's values into the colours on the screen:
// by shaders on the card (ShaderRenderer) or on the processor into colour
// textures (ProcessorRenderer). The drawer keeps one for its context, hands
// it the frame and its contrast, reports the events of the frame's way to
// the screen (FrameState) that it makes, and has it draw the frame's tiles.

#include <QColor>
#include <QRect>
#include <QRectF>

#include <optional>

#include <yimage/YImage.h>

#include "drawers/FrameState.h"
#include "drawers/PixelKinds.h"
#include "records/ViewData.h"

class QPainter;

namespace ostrel {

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
    virtual ~FrameRenderer() = default;

    // Frees what it holds on the card (the context current).
    virtual void release() = 0;
    // A frame is being taken: what was made for the previous one goes.
    virtual void takeFrame() = 0;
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
    // set by the drawer).
    virtual void drawTiles(const FrameInput& in, const TileView& view) = 0;
    // The frame cleared and painted by the painter in place of the tiles:
    // the part coloured first (part), or the whole frame on old OpenGL;
    // false (nothing done) where this renderer paints nothing so.
    virtual bool paint(QPainter& painter, const FrameInput& in, const TileView& view, bool part) = 0;
};

}  // namespace ostrel
