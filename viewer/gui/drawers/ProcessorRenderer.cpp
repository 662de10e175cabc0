#include "drawers/ProcessorRenderer.h"

#include <QImage>
#include <QPainter>

#include <memory>

#include <yimage/YColorTable.h>

namespace ostrel {

using halvren::imglib::YColorTable;
using halvren::imglib::YImage;
using halvren::imglib::YRect;

ProcessorRenderer::ProcessorRenderer(const PathTraits& traits, QOpenGLContext* context,
                                     FrameTextures& textures, RendererHost& host)
    : FrameRenderer(traits), _textures(textures), _host(host) {
    useGlFunctionsOf(context);
    QObject::connect(&_worker, &ColourWorker::partArrived, &_worker,
                     [this](quint64 request) { _partArrived(request); });
    QObject::connect(&_worker, &ColourWorker::wholeArrived, &_worker,
                     [this](quint64 request) { _wholeArrived(request); });
}

ProcessorRenderer::~ProcessorRenderer() = default;

void ProcessorRenderer::release() { useGlFunctionsOf(nullptr); }

void ProcessorRenderer::takeFrame(const FrameInput&) {
    _colours = YImage();
    _part = YImage();
    _partRect = QRect();
}

// A fast update recolours the visible part at once; anything else (and a
// fast update while colours of the whole are still on their way, or before
// the frame's colours are on the card) is coloured whole on the worker.
bool ProcessorRenderer::setContrast(const FrameInput& in, const QRect& visible) {
    const bool onTheirWay = _worker.newest() != _takenRequest;
    if (!in.contrast.fastUpdate || onTheirWay || !_textures.hasPixels()) {
        _worker.request(ColourJob(in.image, in.mask, in.contrast,
                                  std::make_shared<const YColorTable>(*in.contrast.colorTable),
                                  in.highlightSaturated, in.highlightDefective));
        _part = YImage();
        _partRect = QRect();
        return true;
    }
    if (visible.width() > 0 && visible.height() > 0) {
        // The table is the view's own here: borrowed, not copied.
        const ColourJob job(
            in.image, in.mask, in.contrast,
            std::shared_ptr<const YColorTable>(in.contrast.colorTable, [](const YColorTable*) {}),
            in.highlightSaturated, in.highlightDefective);
        _colours = job.colours(YRect(visible.x(), visible.y(), visible.width(), visible.height()));
        if (!_colours.empty()) coloursMade(true, visible.x(), visible.y());
    }
    return false;
}

// The request made last onto the worker: the part in view first when there
// is one, else the whole frame.
FrameEvent ProcessorRenderer::start(const FrameInput&, const QRect& part) {
    if (!_worker.unposted()) return FrameEvent::WholeReady;
    if (part.isEmpty())
        _postWhole();
    else
        _worker.postPart(part);
    return FrameEvent::ColoursAsked;
}

void ProcessorRenderer::_postWhole() {
    const bool posting = _worker.unposted();
    _worker.postWhole();
    if (posting) wholeAsked();
}

std::optional<FrameEvent> ProcessorRenderer::followWithWhole(const FrameInput&) {
    _postWhole();
    return std::nullopt;
}

bool ProcessorRenderer::completeNow(const FrameInput&) {
    _postWhole();
    _worker.wait();
    return _takeWhole();
}

bool ProcessorRenderer::partCovers(const QRect& part) const {
    return !_part.empty() && !part.isEmpty() && _partRect.contains(part);
}

// The part's colours of the newest request, while its whole frame waits for
// them to be shown; one of an older request is dropped.
void ProcessorRenderer::_partArrived(quint64 request) {
    if (request != _worker.newest() || !_worker.unposted()) return;
    if (!_worker.takePart(_part, _partRect)) return;
    _host.coloursTaken(FrameEvent::PartReady);
}

void ProcessorRenderer::_wholeArrived(quint64 request) {
    if (request != _worker.newest()) return;
    if (_takeWhole()) _host.coloursTaken(FrameEvent::WholeReady);
}

// The newest request's colours taken whole.
bool ProcessorRenderer::_takeWhole() {
    YImage colours;
    if (!_worker.takeWhole(colours)) return false;
    _takenRequest = _worker.newest();
    _part = YImage();
    _partRect = QRect();
    ++_taken;
    _colours = std::move(colours);
    if (!_colours.empty()) coloursMade(false, 0, 0);
    return true;
}

// The part's colours drawn by the painter where the frame's textures would
// show them.
bool ProcessorRenderer::paintPart(QPainter& painter, const FrameInput&, const TileView& view) {
    paintColours(painter, view, _part, _partRect.topLeft());
    return true;
}

void ProcessorRenderer::paintColours(QPainter& painter, const TileView& view, const YImage& colours,
                                     const QPointF& origin) {
    painter.beginNativePainting();
    glClearColor(view.background.redF(), view.background.greenF(), view.background.blueF(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    painter.endNativePainting();
    if (colours.empty()) return;
    const QImage picture(reinterpret_cast<const uchar*>(colours.cdata()), colours.width(), colours.height(),
                         colours.width() * 4, QImage::Format_ARGB32_Premultiplied);
    const QRect& rect = view.rect;
    const QRectF target(rect.left(), rect.top(), rect.right() - rect.left() + 1,
                        rect.bottom() - rect.top() + 1);
    painter.drawImage(target, picture, view.range.translated(-origin));
}

}  // namespace ostrel
