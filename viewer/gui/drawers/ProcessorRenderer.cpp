#include "drawers/ProcessorRenderer.h"

#include <QImage>
#include <QPainter>

#include <memory>

#include <yimage/YColorTable.h>

namespace ostrel {

using halvren::imglib::YColorTable;
using halvren::imglib::YImage;
using halvren::imglib::YRect;

ProcessorRenderer::ProcessorRenderer(QOpenGLContext* context, FrameTextures& textures, int glMajorVersion,
                                     Host& host)
    : _textures(textures), _glMajorVersion(glMajorVersion), _host(host) {
    useGlFunctionsOf(context);
    QObject::connect(&_worker, &ColourWorker::partArrived, &_worker,
                     [this](quint64 request) { _partArrived(request); });
    QObject::connect(&_worker, &ColourWorker::wholeArrived, &_worker,
                     [this](quint64 request) { _wholeArrived(request); });
}

ProcessorRenderer::~ProcessorRenderer() = default;

void ProcessorRenderer::release() { useGlFunctionsOf(nullptr); }

void ProcessorRenderer::takeFrame() {
    _colours = YImage();
    _part = YImage();
    _partRect = QRect();
}

// A fast update recolours the visible part at once; anything else (and a
// fast update while colours of the whole are still on their way) is coloured
// whole on the worker.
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
        if (_glMajorVersion > 1 && !_colours.empty()) {
            _host.makeCurrent();
            _textures.uploadColours(_colours, true, visible.x(), visible.y());
        }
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

// The colour textures of a frame of a new shape are made while its colours
// are being made.
void ProcessorRenderer::_postWhole() {
    const bool posting = _worker.unposted();
    _worker.postWhole();
    if (posting && _glMajorVersion > 1) {
        _host.makeCurrent();
        _textures.reserveColours();
    }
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

// The newest request's colours onto the card (whole tiles).
bool ProcessorRenderer::_takeWhole() {
    YImage colours;
    if (!_worker.takeWhole(colours)) return false;
    _takenRequest = _worker.newest();
    _part = YImage();
    _partRect = QRect();
    ++_taken;
    _colours = std::move(colours);
    if (_glMajorVersion > 1 && !_colours.empty()) {
        _host.makeCurrent();
        _textures.uploadColours(_colours, false, 0, 0);
    }
    return true;
}

bool ProcessorRenderer::hasPixelSource() const {
    if (_glMajorVersion <= 1) return !_colours.empty();
    return _textures.hasPixels() && !_colours.empty();
}

// The colour textures of the tiles on the fixed-function path: the visible
// part of each tile as a textured quad over its place in rect, which shows
// range of the image.
void ProcessorRenderer::drawTiles(const FrameInput&, const TileView& view) {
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

// The part's colours drawn by the painter where the frame's textures would
// show them; on old OpenGL the whole frame's colours, which the painter
// takes at any size.
bool ProcessorRenderer::paint(QPainter& painter, const FrameInput& in, const TileView& view, bool part) {
    painter.beginNativePainting();
    glClearColor(view.background.redF(), view.background.greenF(), view.background.blueF(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    painter.endNativePainting();
    const YImage& colours = part ? _part : _colours;
    if (colours.empty()) return true;
    if (!part && (colours.width() != in.image.width() || colours.height() != in.image.height())) return true;
    const QImage picture(reinterpret_cast<const uchar*>(colours.cdata()), colours.width(), colours.height(),
                         colours.width() * 4, QImage::Format_ARGB32_Premultiplied);
    const QRect& rect = view.rect;
    const QRectF target(rect.left(), rect.top(), rect.right() - rect.left() + 1,
                        rect.bottom() - rect.top() + 1);
    painter.drawImage(target, picture,
                      part ? view.range.translated(-_partRect.x(), -_partRect.y()) : view.range);
    return true;
}

}  // namespace ostrel
