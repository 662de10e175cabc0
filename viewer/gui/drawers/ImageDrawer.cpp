#include "drawers/ImageDrawer.h"

#include <QBackingStore>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <memory>

#include <halvren/YBlockPool.h>
#include <yimage/YColorTable.h>
#include <yimage/YPixelMask.h>

#include "drawers/ColourWorker.h"
#include "drawers/DrawerWindowPool.h"

// The shaders and icons are resources of this static library: registered on
// first use, since the linker may drop the library's own registration object.
static void initDrawerResources() { Q_INIT_RESOURCE(drawers); }

namespace ostrel {

using halvren::imglib::YColorTable;
using halvren::imglib::YImage;
using halvren::imglib::YRect;

ImageDrawer::ImageDrawer(OstrelService* service, bool glsl, QWidget* parent)
    : QWidget(parent),
      _service(service),
      _viewportData(service->viewportData()),
      _kind(&pixelKindRow(PixelKind::Signed)),
      _contrastData(service->contrastData()),
      _backgroundColor(Qt::darkGray),
      _glslEnabled(glsl) {
    initDrawerResources();
    const DrawerWindowPool::Window window = DrawerWindowPool::take(this, this);
    _window = window.window;
    _container = window.container;
    _container->setGeometry(rect());
    _bandTimer = new QTimer(this);
    _bandTimer->setSingleShot(true);
    _bandTimer->setInterval(0);
    connect(_bandTimer, &QTimer::timeout, this, &ImageDrawer::_drawNextBand);
    _wheelTimer.start();
    setMouseTracking(true);
    setAutoFillBackground(false);
    // The window covers the widget: nothing of it is painted under it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(service, &OstrelService::newImageSignal, this, &ImageDrawer::newImageSlot);
    connect(service, &OstrelService::headerChangedSignal, this, &ImageDrawer::_changedHeaderSlot);
    connect(service, &OstrelService::newContrastSignal, this, &ImageDrawer::setContrastSlot);
    connect(service, &OstrelService::newViewportSignal, this, &ImageDrawer::setViewportSlot);
    connect(service, &OstrelService::resolutionRingsSignal, this, &ImageDrawer::_resolutionRingsSlot);
    connect(service, &OstrelService::defectiveSignal, this, &ImageDrawer::_defectiveSlot);
    connect(service, &OstrelService::saturatedSignal, this, &ImageDrawer::_saturatedSlot);
}

ImageDrawer::~ImageDrawer() {
    // The GL objects go while the context is there (no colouring runs on
    // once the renderer goes), then the context, before the window it drew
    // in.
    _contextDestroyed();
    DrawerWindowPool::give({_container, _window});
    _container = nullptr;
    _window = nullptr;
    // The view's frame may have its last holder here.
    _image = YImage();
    _mask = YImage();
    halvren::image::releaseKeptBlocks();
}

// Frees every GL object while the context is still there.
void ImageDrawer::_contextDestroyed() {
    if (!_renderer) return;
    makeCurrent();
    _bandTimer->stop();
    _layers.release();
    _textures.release();
    _renderer->release();
    _renderer.reset();
    _frame.apply(FrameEvent::Dropped);
    _imageChanged();
    _image = YImage();
    _mask = YImage();
    _layers.useContext(nullptr);
    _textures.useContext(nullptr);
    useGlFunctionsOf(nullptr);
}

void ImageDrawer::update() {
    if (_window) _window->requestPaint();
}

void ImageDrawer::makeCurrent() {
    if (_window) _window->makeCurrent();
}

void ImageDrawer::doneCurrent() {
    if (_window) _window->doneCurrent();
}

void ImageDrawer::setCursor(const QCursor& cursor) {
    QWidget::setCursor(cursor);
    if (_window) _window->setCursor(cursor);
}

void ImageDrawer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_container) _container->setGeometry(rect());
}

// The window system shows the native window over the widget, so a paint
// into the window's backing store has nothing to draw; a rendering of the
// widget into a picture of its own (QWidget::grab or render of a window that
// holds the view) gets the view's pixels.
void ImageDrawer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QBackingStore* store = backingStore();
    const QPaintDevice* target = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    if (!target || (store && target == store->paintDevice())) return;
    const QImage picture = grab();
    if (!picture.isNull()) painter.drawImage(rect(), picture);
}

QImage ImageDrawer::grabFramebuffer() {
    if (!_renderer) return QImage();
    const FrameStage before = _frame.stage();
    _completeFrame();
    const QImage image = _window->grabFramebuffer(widgetWidth(), widgetHeight(), devicePixelRatioF());
    // The grab may have taken the frame further than the window's last
    // picture (its colours completed, its layer drawn whole while its bands
    // were due, so that no band is left to ask for the repaint): the window
    // is drawn again, else it kept the older picture until the next change.
    if (_frame.stage() != before) update();
    return image;
}

QImage ImageDrawer::grab() {
    // A view shown but not yet exposed (a hidden sub-window) is drawn too.
    if (!_renderer && isVisible()) _window->makeContext();
    if (!_renderer) return QImage();
    return grabFramebuffer();
}

int ImageDrawer::widgetWidth() const { return static_cast<int>(std::lround(width() * devicePixelRatioF())); }
int ImageDrawer::widgetHeight() const {
    return static_cast<int>(std::lround(height() * devicePixelRatioF()));
}

// --- Coordinates ------------------------------------------------------------

ViewGeometry ImageDrawer::viewGeometry() const {
    return ViewGeometry{effectiveViewportData(), imageScaleFactor(), widgetWidth(), widgetHeight()};
}

double ImageDrawer::imgX(int sx) const { return viewGeometry().imgX(sx); }
double ImageDrawer::imgY(int sy) const { return viewGeometry().imgY(sy); }
int ImageDrawer::screenX(double x) const { return viewGeometry().screenX(x); }
int ImageDrawer::screenY(double y) const { return viewGeometry().screenY(y); }

QRectF ImageDrawer::windowToImage() const {
    if (!_service->imageLoaded()) return QRectF(0, 0, 0, 0);
    return viewGeometry().windowToImage();
}

QRectF ImageDrawer::visibleRange() const {
    if (!_service->imageLoaded()) return QRectF(0, 0, 0, 0);
    return viewGeometry().visibleRange(baseImage().width(), baseImage().height());
}

QRect ImageDrawer::imageBoundary(const ViewportData& v) const {
    if (_image.empty()) return QRect(0, 0, 0, 0);
    return ostrel::imageBoundary(v, _image.width(), _image.height(), widgetWidth(), widgetHeight());
}

QRect ImageDrawer::imageBoundary() const {
    if (_image.empty()) return QRect(0, 0, 0, 0);
    return imageBoundary(effectiveViewportData());
}

// --- Viewport, mouse and wheel -----------------------------------------------

void ImageDrawer::setViewportSlot(const ViewportData& viewport) {
    _viewportData = correctViewport(viewport, _viewportData);
    // No repaint comes while the colours are on their way: a view moved
    // beyond the part coloured first asks for the whole frame's now.
    if (_coloursPending()) _checkPartInView();
    repaintSoon();
}

void ImageDrawer::resizeGL(int, int) { setViewportSlot(_viewportData); }

void ImageDrawer::mousePressEvent(QMouseEvent* event) {
    _lastX = _cursorX = event->position().toPoint().x();
    _lastY = _cursorY = event->position().toPoint().y();
    virtualMousePressEvent(event);
}

void ImageDrawer::mouseReleaseEvent(QMouseEvent* event) { virtualMouseReleaseEvent(event); }

void ImageDrawer::mouseMoveEvent(QMouseEvent* event) {
    _cursorX = event->position().toPoint().x();
    _cursorY = event->position().toPoint().y();
    virtualMouseMoveEvent(event);
    if (_service->imageLoaded()) {
        emit newCursorCoordinates(imgX(_cursorX), imgY(_cursorY));
        if (_moveImage && (event->buttons() & Qt::LeftButton)) {
            const int dx = _cursorX - _lastX, dy = _cursorY - _lastY;
            _lastX = _cursorX;
            _lastY = _cursorY;
            const ViewportData vp = effectiveViewportData();
            const double step = imageScaleFactor() * vp.zoom();
            ViewportData next(_viewportData.offsetX - moveDirection() * dx / step,
                              _viewportData.offsetY - moveDirection() * dy / step, _viewportData.zoomPower,
                              _viewportData.elevation, _viewportData.azimuth);
            _service->setViewportData(next);
        }
    }
    repaintSoon();
}

void ImageDrawer::wheelEvent(QWheelEvent* event) {
    const qint64 since = _wheelTimer.restart();
    if (since > 19) {
        virtualWheelEvent(event);
        update();
    }
}

// The pointer comes over the view (also when the view appears under it):
// where it is counts before it first moves.
void ImageDrawer::enterEvent(QEnterEvent* event) {
    _cursorX = event->position().toPoint().x();
    _cursorY = event->position().toPoint().y();
    if (_service->imageLoaded()) emit newCursorCoordinates(imgX(_cursorX), imgY(_cursorY));
    repaintSoon();
}

void ImageDrawer::leaveEvent(QEvent*) { emit newCursorCoordinates(-1, -1); }

// --- The frame's way ------------------------------------------------------------

FrameInput ImageDrawer::_input() const {
    return FrameInput{_image,
                      _mask,
                      *_kind,
                      _contrastData,
                      _service->highlightSaturated(),
                      _service->highlightDefective(),
                      _plottingMode == PLOT_SURFACE};
}

TileView ImageDrawer::_tileView(int width, int height) const {
    return TileView{imageBoundary(), visibleRange(),          width,
                    height,          effectiveViewportData(), _backgroundColor};
}

void ImageDrawer::_act(FrameAction action) {
    switch (action) {
        case FrameAction::None:
            break;
        case FrameAction::Repaint:
            update();
            break;
        case FrameAction::DrawBands:
            _startBands();
            break;
        case FrameAction::FollowWithWhole:
            // After this turn: the swap that showed the part returns first,
            // and the whole frame's textures (whose fresh storage the driver
            // clears when it makes it, for an 18-megapixel frame tens to
            // hundreds of milliseconds) come after the part is on the screen.
            QTimer::singleShot(0, this, [this] {
                if (_frame.is(FrameStage::PartShown)) _followWithWhole();
            });
            break;
    }
}

// Where the colours are made on the worker, a frame that goes part first
// waits for its whole frame's colours too.
bool ImageDrawer::_coloursPending() const {
    return _frame.colouring() || (_frame.partFirst() && _renderer && _renderer->traits().coloursOnWorker);
}

QRect ImageDrawer::_viewPart() const {
    if (!_renderer || !_renderer->traits().showsPartFirst || _plottingMode != PLOT_IMAGE) return QRect();
    const int W = _image.width(), H = _image.height();
    const int limit = _textures.maxTextureSize();
    if (limit > 0 && std::max(W, H) > limit) return QRect();
    return partInView(visibleRange(), W, H);
}

QRect ImageDrawer::_partToShowFirst() const {
    if (!_renderer || _textures.holdFrame(_image.width(), _image.height(), _renderer->tileFormat(*_kind)))
        return QRect();
    return _viewPart();
}

bool ImageDrawer::_partCovers() const {
    return _frame.partFirst() && _renderer && _renderer->partCovers(_viewPart());
}

// A view that moved beyond the part shown first (or zoomed out to half the
// frame or more) takes the whole frame at once.
void ImageDrawer::_checkPartInView() {
    if (_frame.partFirst() && !_partCovers()) _followWithWhole();
}

void ImageDrawer::_followWithWhole() {
    if (!_renderer) return;
    makeCurrent();
    if (const auto event = _renderer->followWithWhole(_input())) {
        _imageChanged();
        _act(_frame.apply(*event));
    }
}

// A grab shows the frame from its textures, its colours whole: what is on
// its way is made ready at once.
void ImageDrawer::_completeFrame() {
    if (!_coloursPending() && !_frame.partFirst()) return;
    makeCurrent();
    if (_renderer->completeNow(_input())) {
        _imageChanged();
        _act(_frame.apply(FrameEvent::WholeReady));
    }
}

void ImageDrawer::coloursTaken(FrameEvent event) {
    _imageChanged();
    _act(_frame.apply(event));
    if (event == FrameEvent::PartReady) _checkPartInView();
}

bool ImageDrawer::readyToPaint() const { return !_coloursPending() || _partCovers(); }

// The part in view is on the screen: now the whole frame's colours, or
// pixels (after this turn), drawn into the layer anew. A picture drawn
// before the frame or its contrast changed does not count: the repaint
// asked for meanwhile follows.
void ImageDrawer::pictureShown(const DrawerWindow::Picture& picture) {
    // The card is done with what it drew before: frames it read in place
    // and no longer reads go.
    if (_renderer) _textures.dropFinished();
    if (picture.part && picture.generation == _generation) _act(_frame.apply(FrameEvent::PartSwapped));
    emit frameSwapped();
}

void ImageDrawer::newImageSlot() {
    if (!_renderer || !_service->imageLoaded()) return;
    _imageChanged();
    _frame.apply(FrameEvent::TakeBegins);
    _image = convertForUpload(baseImage());
    _kind = &pixelKindOf(_image.type());
    // The frame's own pixel mask (the thumbnail's: the thumbnail mask), the
    // one its reader, series or stack gave it; none of its shape shows
    // unmasked.
    _mask = convertMask(halvren::imglib::ownPixelMask(_image));
    makeCurrent();
    _renderer->takeFrame(_input());
    // While the frame is taken the repaints the contrast and the viewport ask
    // for wait, and its colours are asked for once its viewport is set.
    if (_service->contrastData().defined)
        setContrastSlot(_service->contrastData());
    else
        _service->setContrastData(defaultContrast());
    if (_service->viewportData().defined)
        setViewportSlot(_service->viewportData());
    else
        _service->setViewportData(defaultViewport());
    emit newCursorCoordinates(imgX(_cursorX), imgY(_cursorY));
    // The model's signals may have made another view's context current.
    makeCurrent();
    // Of a large frame of a new shape the part in view goes first; the whole
    // frame once that part is on the screen.
    _act(_frame.apply(_renderer->start(_input(), _partToShowFirst())));
    _act(_frame.apply(FrameEvent::TakeEnds));
}

void ImageDrawer::setPlottingMode(PlottingMode mode) {
    _plottingMode = mode;
    _imageChanged();
    _backgroundColor = mode == PLOT_SURFACE ? QColor(Qt::black) : QColor(Qt::darkGray);
    if (_renderer) {
        makeCurrent();
        glClearColor(_backgroundColor.redF(), _backgroundColor.greenF(), _backgroundColor.blueF(),
                     _backgroundColor.alphaF());
    }
    setContrastSlot(_contrastData);
}

void ImageDrawer::_changedHeaderSlot() { update(); }
void ImageDrawer::_resolutionRingsSlot(bool) { update(); }
void ImageDrawer::_defectiveSlot(bool) { newImageSlot(); }
void ImageDrawer::_saturatedSlot(bool) { newImageSlot(); }

// --- OpenGL set-up ------------------------------------------------------------------

// The context is there (made on the window's first exposure, or for a
// grab): the renderer of the path the context allows, then the model's
// frame, before anything is painted.
void ImageDrawer::initializeGL() {
    QOpenGLContext* context = this->context();
    useGlFunctionsOf(context);
    connect(context, &QOpenGLContext::aboutToBeDestroyed, this, &ImageDrawer::_contextDestroyed,
            Qt::UniqueConnection);
    glClearColor(_backgroundColor.redF(), _backgroundColor.greenF(), _backgroundColor.blueF(),
                 _backgroundColor.alphaF());
    _textures.useContext(context);
    _layers.useContext(context);
    RendererHost& host = *this;
    _renderer = FrameRenderer::choose(context, _window->contextFacts(), _glslEnabled, _textures, host);
    _glslEnabled = _renderer->traits().path == DrawingPath::Shaders;
    emit initializedSignal();
    // A frame the model had before: taken now, not from inside a paint.
    if (_service->imageLoaded()) newImageSlot();
}

// --- Contrast -----------------------------------------------------------------------

void ImageDrawer::setContrastSlot(const ContrastData& c) {
    if (!_service->imageLoaded() || !_renderer || _image.empty()) return;
    makeCurrent();
    _imageChanged();
    _contrastData = c;
    if (!_contrastData.colorTable) _contrastData.colorTable = _service->defaultColorTable();
    if (!_contrastData.colorTable) {
        // Nothing to colour with yet.
        repaintSoon();
        return;
    }
    const bool colouring =
        _renderer->setContrast(_input(), visiblePixels(visibleRange(), _image.width(), _image.height()));
    // The colours of a frame being taken are asked for once its viewport is
    // set.
    if (colouring && !_frame.is(FrameStage::Taking))
        _act(_frame.apply(_renderer->start(_input(), _partToShowFirst())));
    repaintSoon();
}

YImage ImageDrawer::rgbData(int x, int y, int width, int height) const {
    if (_image.empty() || !_contrastData.colorTable) return YImage();
    // The table is the view's own here: borrowed, not copied.
    const ColourJob job(
        _image, _mask, _contrastData,
        std::shared_ptr<const YColorTable>(_contrastData.colorTable, [](const YColorTable*) {}),
        _service->highlightSaturated(), _service->highlightDefective());
    return job.colours(YRect(x, y, width, height));
}

// --- Frames ---------------------------------------------------------------------------

// Nothing waits here: colours on their way are not waited for (the picture
// shown stays, or the part in view when that is coloured first), and a frame
// whose part only is on the card goes up whole once the part no longer
// covers the view.
void ImageDrawer::paintGL() {
    _checkPartInView();
    QOpenGLPaintDevice device(widgetWidth(), widgetHeight());
    device.setDevicePixelRatio(devicePixelRatioF());
    QPainter painter(&device);
    _renderScene(painter);
}

void ImageDrawer::_clearFrame(QPainter& painter) {
    painter.beginNativePainting();
    glClearColor(_backgroundColor.redF(), _backgroundColor.greenF(), _backgroundColor.blueF(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    painter.endNativePainting();
}

void ImageDrawer::_renderScene(QPainter& painter) {
    _paintedPart = false;
    if (!_renderer) return;
    const int W = widgetWidth(), H = widgetHeight();
    if (!_service->imageLoaded() || _image.empty()) {
        _clearFrame(painter);
        return;
    }
    const FrameInput in = _input();
    const TileView view = _tileView(W, H);
    // Of a frame that goes part first, the part in view while the rest is
    // made.
    const bool part = _partCovers();
    if (part && _renderer->paintPart(painter, in, view)) {
        _paintedPart = true;
    } else if (_renderer->traits().drawsTiles) {
        painter.beginNativePainting();
        {
            const SceneState scene(gl(), W, H, _backgroundColor);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            _drawImage(in, view, part);
        }
        painter.endNativePainting();
        _paintedPart = part;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    if (!_renderer->traits().drawsTiles) _renderer->paintWhole(painter, in, view);
    if (_service->resolutionDefined() && _service->showResolutionRings())
        _rings.draw(painter, *_service, viewGeometry(), view.rect, view.range, _image.width());
    paint(&painter);
}

bool ImageDrawer::_layerUsable() const {
    return _plottingMode == PLOT_IMAGE && _renderer && _renderer->traits().keepsLayer;
}

ImageLayerCache::Key ImageDrawer::_layerKey(int width, int height) const {
    const ViewportData vp = effectiveViewportData();
    return ImageLayerCache::Key{_generation, width,        height,       imageScaleFactor(), vp.offsetX,
                                vp.offsetY,  vp.zoomPower, vp.elevation, vp.azimuth};
}

// The frame's tiles into the cleared frame, through the kept layer where the
// view keeps one. A part of a frame shown first is drawn straight into the
// widget: its layer would be drawn anew from the whole frame right after.
// While the frame's colours are made the picture shown stays.
void ImageDrawer::_drawImage(const FrameInput& in, const TileView& view, bool part) {
    const GLuint target = defaultFramebufferObject();
    if (_coloursPending() && !part) {
        if (_layerUsable()) _layers.showAsItIs(view.width, view.height, target);
        return;
    }
    auto draw = [&] { _renderer->drawTiles(in, view); };
    if (part || !_layerUsable()) {
        _layers.release();
        draw();
    } else {
        const auto shown = _layers.show(_layerKey(view.width, view.height), target, draw);
        if (shown == ImageLayerCache::Shown::Kept) return;
        if (shown == ImageLayerCache::Shown::Refused) draw();
    }
    // The whole frame drawn in this repaint: the bands under way end.
    if (!part) _frame.apply(FrameEvent::LayerDrawn);
}

void ImageDrawer::repaintSoon() {
    if (_frame.is(FrameStage::Taking) || _frame.is(FrameStage::Bands) || _coloursPending()) return;
    update();
}

// A new frame's layer drawn into the back layer a band of rows per turn of
// the event loop, so that no turn samples the whole frame; the front layer
// (the previous frame) stays until the back one is whole.
void ImageDrawer::_startBands() {
    if (!_layerUsable()) {
        _act(_frame.apply(FrameEvent::BandsEnded));
        return;
    }
    _layers.beginBands(_layerKey(widgetWidth(), widgetHeight()));
    _bandTimer->start();
}

void ImageDrawer::_drawNextBand() {
    if (!_frame.is(FrameStage::Bands)) return;
    const int W = widgetWidth(), H = widgetHeight();
    if (!_renderer || !_service->imageLoaded() || _image.empty() || !_renderer->hasPixelSource() ||
        !_layerUsable()) {
        // Changed under way: the repaint draws it whole.
        _act(_frame.apply(FrameEvent::BandsEnded));
        return;
    }
    makeCurrent();
    const FrameInput in = _input();
    const TileView view = _tileView(W, H);
    const auto band = _layers.drawBand(_layerKey(W, H), defaultFramebufferObject(), [&](int top, int rows) {
        const SceneState scene(gl(), W, H, _backgroundColor);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, std::max(0, H - top - rows), W, std::min(rows, H - top));
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        _renderer->drawTiles(in, view);
    });
    if (band == ImageLayerCache::Band::More)
        _bandTimer->start();
    else
        _act(_frame.apply(FrameEvent::BandsEnded));
}

}  // namespace ostrel
