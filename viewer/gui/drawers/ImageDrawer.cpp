#include "drawers/ImageDrawer.h"

#include <QApplication>
#include <QBackingStore>
#include <QContextMenuEvent>
#include <QExposeEvent>
#include <QFile>
#include <QFontMetrics>
#include <QMatrix4x4>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QResizeEvent>
#include <QTextOption>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <mutex>

#include <halvren/YBlockPool.h>
#include <halvren/YDispatch.h>
#include <yimage/YColorMap.h>
#include <yimage/YColorTable.h>

#include "model/NewestJobRunner.h"
#include "style/GlobalStyle.h"

// The shaders are resources of this static library: registered on first use,
// since the linker may drop the library's own registration object.
static void initDrawerResources() { Q_INIT_RESOURCE(drawers); }

namespace ostrel {

using halvren::imglib::YColorMap;
using halvren::imglib::YColorTable;
using halvren::imglib::YImage;
using halvren::imglib::YRect;
namespace dt = halvren::datatypes;

namespace {

// The grid of the height surface, shared by every drawer.
struct MeshGrid {
    std::vector<float> vertices;
    std::vector<std::uint32_t> lineIndices;
    MeshGrid() {
        vertices.reserve(128 * 128 * 2);
        for (int j = 0; j < 128; ++j)
            for (int i = 0; i < 128; ++i) {
                vertices.push_back(float(i) / 128.0f);
                vertices.push_back(float(j) / 128.0f);
            }
        lineIndices.reserve(65024);
        for (std::uint32_t j = 0; j < 128; ++j)
            for (std::uint32_t i = 0; i < 127; ++i) {
                lineIndices.push_back(i + 128 * j);
                lineIndices.push_back(i + 1 + 128 * j);
            }
        for (std::uint32_t i = 0; i < 128; ++i)
            for (std::uint32_t j = 0; j < 127; ++j) {
                lineIndices.push_back(i + 128 * j);
                lineIndices.push_back(i + 128 * (j + 1));
            }
    }
};

const MeshGrid& meshGrid() {
    static const MeshGrid grid;
    return grid;
}

// The pixel kinds of the shaders (see shaders/fragment2d.glsl): the value
// type and sampler, the type of the count cut-off, how far a value lies above
// the background as a float (unsigned values subtract before converting, so
// nothing wraps or loses precision), and the saturation test (a cut-off of 0
// or less marks every unsigned value, as the processor path does).
const char* const kIntPixels =
    "#define PIXEL int\n#define PIXEL_SAMPLER isampler2D\n#define CUTOFF int\n"
    "#define ABOVE(v, b) (float(v) - float(b))\n#define SATURATED(v) ((v) >= countCutoff)\n";
const char* const kUIntPixels =
    "#define PIXEL uint\n#define PIXEL_SAMPLER usampler2D\n#define CUTOFF int\n"
    "#define ABOVE(v, b) float((v) - (b))\n"
    "#define SATURATED(v) (countCutoff <= 0 || (v) >= uint(countCutoff))\n";
const char* const kFloatPixels =
    "#define PIXEL float\n#define PIXEL_SAMPLER sampler2D\n#define CUTOFF float\n"
    "#define ABOVE(v, b) ((v) - (b))\n#define SATURATED(v) ((v) >= countCutoff)\n";

const char* const kVertex2d =
    "#version 130\n"
    "in vec2 coord2d;\n"
    "out vec2 f_texcoord;\n"
    "uniform mat4 transformationMatrix;\n"
    "uniform mat4 selectRegionMatrix;\n"
    "void main() {\n"
    "    vec4 c = selectRegionMatrix * vec4(coord2d, 0.0, 1.0);\n"
    "    f_texcoord = c.xy;\n"
    "    gl_Position = transformationMatrix * c;\n"
    "}\n";

[[noreturn]] void internalError(const char* what) {
    std::cerr << "Internal error: " << what << std::endl;
    std::abort();
}

// Saturating conversions: NaN to 0 for integer targets.
template <class D, class S>
D saturate(S v) {
    if constexpr (std::is_same_v<D, float>) {
        if constexpr (std::is_floating_point_v<S>) {
            if (std::isnan(v)) return static_cast<float>(v);
            if (v > static_cast<S>(std::numeric_limits<float>::max()))
                return std::numeric_limits<float>::max();
            if (v < static_cast<S>(std::numeric_limits<float>::lowest()))
                return std::numeric_limits<float>::lowest();
        }
        return static_cast<float>(v);
    } else if constexpr (std::is_floating_point_v<S>) {
        if (std::isnan(v)) return 0;
        if (v <= static_cast<S>(std::numeric_limits<D>::lowest())) return std::numeric_limits<D>::lowest();
        if (v >= static_cast<S>(std::numeric_limits<D>::max())) return std::numeric_limits<D>::max();
        return static_cast<D>(v);
    } else if constexpr (std::is_same_v<S, bool>) {
        return v ? 1 : 0;
    } else {
        // char is compared as the int it promotes to.
        using P = std::conditional_t<std::is_same_v<S, char>, int, S>;
        const P p = v;
        if (std::cmp_less(p, std::numeric_limits<D>::lowest())) return std::numeric_limits<D>::lowest();
        if (std::cmp_greater(p, std::numeric_limits<D>::max())) return std::numeric_limits<D>::max();
        return static_cast<D>(p);
    }
}

// Pixels of element type S read as the values they stand for (a BOOL byte
// as 0 or 1, CHAR as signed).
template <class S>
auto pixelValue(dt::YStorage<S> v) {
    if constexpr (std::is_same_v<S, bool>)
        return v != 0;
    else
        return v;
}

template <class D, class S>
void convertPixels(const YImage& in, YImage& out) {
    const auto* src = reinterpret_cast<const dt::YStorage<S>*>(in.cdata());
    auto* dst = reinterpret_cast<D*>(out.data());
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) dst[i] = saturate<D>(pixelValue<S>(src[i]));
}

template <class S>
void convertMaskWords(const YImage& in, YImage& out) {
    const auto* src = reinterpret_cast<const dt::YStorage<S>*>(in.cdata());
    auto* dst = reinterpret_cast<std::uint32_t*>(out.data());
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = pixelValue<S>(src[i]);
        if constexpr (std::is_floating_point_v<S>) {
            if (std::isnan(v) || v == 0)
                dst[i] = 0;
            else if (v >= 0 && v < 4294967296.0 && std::trunc(v) == v)
                dst[i] = static_cast<std::uint32_t>(v);
            else
                dst[i] = 1;
        } else if constexpr (std::is_same_v<S, bool>) {
            dst[i] = v ? 1u : 0u;
        } else {
            // The low 32 bits (modular for signed types).
            dst[i] = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<decltype(v)>>(v));
        }
    }
}

bool is32Bit(const YImage& image, dt::Type type) { return image.type() == type && image.typeBits() == 32; }

// Saves the six unpack parameters, sets a tight layout of rowLength pixels.
struct UnpackState {
    explicit UnpackState(QOpenGLFunctions_3_0* gl, int rowLength) : gl(gl) {
        const GLenum names[6] = {GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,   GL_UNPACK_ROW_LENGTH,
                                 GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS, GL_UNPACK_ALIGNMENT};
        for (int i = 0; i < 6; ++i) gl->glGetIntegerv(names[i], &saved[i]);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        gl->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    }
    ~UnpackState() {
        const GLenum names[6] = {GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,   GL_UNPACK_ROW_LENGTH,
                                 GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS, GL_UNPACK_ALIGNMENT};
        for (int i = 0; i < 6; ++i) gl->glPixelStorei(names[i], saved[i]);
    }
    QOpenGLFunctions_3_0* gl;
    GLint saved[6] = {};
};

void bindTexture1d(QOpenGLFunctions_3_0* gl, GLuint texture, int size, const void* data) {
    gl->glBindTexture(GL_TEXTURE_1D, texture);
    gl->glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    UnpackState unpack(gl, size);
    gl->glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA, size, 0, GL_BGRA, GL_UNSIGNED_BYTE, data);
}

// A colour word 0xAARRGGBB made opaque, as the shaders take it.
QVector4D opaque(std::uint32_t argb) {
    return QVector4D(float((argb >> 16) & 255) / 255.0f, float((argb >> 8) & 255) / 255.0f,
                     float(argb & 255) / 255.0f, 1.0f);
}

// trunc(v) as int, saturating; NaN gives 0.
int truncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

bool isUInt(const YImage& image) { return image.type() == dt::UINT; }
bool isFloat(const YImage& image) { return image.type() == dt::FLOAT; }

struct AlignedFree {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};

// What a colouring on the processor needs, taken on the GUI thread: the
// frame and mask (sharing their pixels), the levels, a copy of the table and
// the highlights.
struct ColourJob {
    YImage image;
    YImage mask;
    double foreground = 0;
    double background = 0;
    double logForeground = 0;
    std::shared_ptr<const YColorTable> table;
    int cutoff = 0;
    bool highlightDefective = false;
    bool highlightSaturated = false;

    ColourJob(const YImage& image, const YImage& mask, const ContrastData& c,
              std::shared_ptr<const YColorTable> table, bool saturated, bool defective)
        : image(image),
          mask(mask),
          foreground(c.foreground),
          background(c.background),
          logForeground(c.logForeground()),
          table(std::move(table)),
          highlightDefective(defective) {
        const auto saturation = image.optionalData().saturation_value();
        highlightSaturated = saturated && saturation.has_value();
        cutoff = highlightSaturated ? *saturation : 2147483647;
    }

    YImage colours(const YRect& rect) const {
        return YColorMap::rgb(image, foreground, background, logForeground, *table, "ARGB",
                              mask.empty() ? nullptr : &mask, &rect, cutoff, highlightDefective,
                              highlightSaturated);
    }
};

}  // namespace

struct ImageDrawer::ColourHandOver {
    std::mutex mutex;
    quint64 request = 0;
    YImage colours;
    // The newest request whose part in view was coloured first, and those
    // colours.
    quint64 previewRequest = 0;
    YImage preview;
    QRect previewRect;
};

int intersectCircleWithLine(int cx, int cy, int r, int x1, int y1, int x2, int y2, QPoint points[2]) {
    const double dx = double(x2) - x1, dy = double(y2) - y1;
    const double q = dx * dx + dy * dy;
    if (q == 0) return 0;
    const double b = dx * (double(x1) - cx) + dy * (double(y1) - cy);
    const double cross = dx * (double(y1) - cy) - dy * (double(x1) - cx);
    const double k = q * double(r) * r - cross * cross;
    if (k < 0) return 0;
    const double t[2] = {(-b - std::sqrt(k)) / q, (-b + std::sqrt(k)) / q};
    int count = 0;
    for (double ti : t)
        if (ti >= 0 && ti <= 1)
            // (1 - t) P1 + t P2, formed as P1 + t (P2 - P1): exact along an
            // axis-parallel edge.
            points[count++] = QPoint(truncToInt(x1 + ti * dx), truncToInt(y1 + ti * dy));
    return count;
}

// The native window the view draws in. It draws when it is exposed and
// when a repaint is asked for while it is exposed (a repaint asked for while
// it is not waits for the next exposure), and hands its input to the view
// widget, whose handlers take it as if it had arrived there.
class ImageDrawer::Surface : public QWindow {
public:
    explicit Surface(ImageDrawer* drawer) : _drawer(drawer) { setSurfaceType(QSurface::OpenGLSurface); }

    void requestPaint() {
        _dirty = true;
        if (isExposed()) requestUpdate();
    }
    // A frame went to the window system (or was dropped): a repaint asked for
    // while it was being drawn follows now.
    void frameDone() {
        if (_dirty && isExposed()) requestUpdate();
    }

protected:
    void exposeEvent(QExposeEvent*) override {
        if (!isExposed()) return;
        _dirty = true;
        _paint();
    }

    bool event(QEvent* event) override {
        switch (event->type()) {
            case QEvent::UpdateRequest:
                // While the frame's colours are on their way, the frame shown
                // stays; their arrival asks for the repaint (first of the
                // part in view when that is coloured first).
                if (_dirty && isExposed() && (!_drawer->_colourPending || _drawer->_previewCovers()))
                    _paint();
                return true;
            case QEvent::PlatformSurface:
                // The native window goes: the context leaves it first.
                if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                        QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed &&
                    _drawer->_context && QOpenGLContext::currentContext() == _drawer->_context &&
                    _drawer->_context->surface() == this)
                    _drawer->_context->doneCurrent();
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Enter:
            case QEvent::Leave:
            case QEvent::ContextMenu:
                _forward(event);
                return true;
            default:
                break;
        }
        return QWindow::event(event);
    }

private:
    // One frame at a time: while the renderer draws one, the next waits for
    // its swap.
    void _paint() {
        if (_drawer->_frameFence) return;
        _dirty = false;
        _drawer->_renderToWindow();
    }

    // The window fills the widget from its top-left corner: the event's
    // local position is the widget's. A right press also asks the widget
    // for its context menu, as a press on a widget does.
    void _forward(QEvent* event) {
        if (event->type() == QEvent::MouseButtonPress &&
            (_drawer->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus)
            _drawer->setFocus(Qt::MouseFocusReason);
        QApplication::sendEvent(_drawer, event);
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::RightButton && _drawer->contextMenuPolicy() != Qt::NoContextMenu) {
                QContextMenuEvent menu(QContextMenuEvent::Mouse, mouse->position().toPoint(),
                                       mouse->globalPosition().toPoint(), mouse->modifiers());
                QApplication::sendEvent(_drawer, &menu);
            }
        }
    }

    ImageDrawer* _drawer;
    bool _dirty = true;
};

ImageDrawer::ImageDrawer(OstrelService* service, bool glsl, QWidget* parent)
    : QWidget(parent),
      _service(service),
      _viewportData(service->viewportData()),
      _contrastData(service->contrastData()),
      _backgroundColor(Qt::darkGray),
      _glslEnabled(glsl) {
    initDrawerResources();
    // No version requested: on Mesa this gives the compatibility profile the
    // fixed-function calls need (any version from 3.0 gives a core profile).
    QSurfaceFormat format;
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    _colourRunner = std::make_unique<NewestJobRunner>();
    _colourHandOver = std::make_shared<ColourHandOver>();
    _surface = new Surface(this);
    _surface->setFormat(format);
    _container = QWidget::createWindowContainer(_surface, this);
    _container->setFocusPolicy(Qt::NoFocus);
    _container->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The container is a native window of its own, and with it every
    // ancestor and their siblings (Qt makes them native): the view's window
    // then lies inside its container's and is stacked and clipped with the
    // widget tree. As a direct child of the top-level window it was covered
    // by any widget that became native later (a side bar, a dialog's
    // parent), and stayed black.
    _container->setAttribute(Qt::WA_NativeWindow);
    _container->setGeometry(rect());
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
    // No colouring runs on once the view goes.
    _colourRunner.reset();
    // Free the GL objects while the context is there, then the context,
    // before the window it drew in.
    if (_context) {
        if (_initialized) _contextDestroyed();
        _context->doneCurrent();
        delete _context;
        _context = nullptr;
    }
    delete _offscreen;
    _offscreen = nullptr;
    // The window (the container owns it) goes while this object is whole:
    // its last events still find the view.
    delete _container;
    _container = nullptr;
    _surface = nullptr;
    // The view's frame may have its last holder here.
    _image = YImage();
    _mask = YImage();
    _colorImage = YImage();
    _maskOnCard = YImage();
    halvren::image::releaseKeptBlocks();
}

// Frees every GL object while the context is still there.
void ImageDrawer::_contextDestroyed() {
    if (!_initialized) return;
    makeCurrent();
    _dropFrameFence();
    _deleteTextures();
    _glslProgram2d.reset();
    _glslProgram2dUInt.reset();
    _glslProgram2dFloat.reset();
    _glslProgram3d.reset();
    _glslProgram3dUInt.reset();
    _glslProgram3dFloat.reset();
    _quadVertexBuffer.destroy();
    _quadIndexBuffer.destroy();
    _meshVertexBuffer.destroy();
    _meshLineIndexBuffer.destroy();
    _image = YImage();
    _mask = YImage();
    _colorImage = YImage();
    _initialized = false;
    useGlFunctionsOf(nullptr);
}

int ImageDrawer::_glVersionLimit = 0;

void ImageDrawer::setGlVersionLimit(int major) { _glVersionLimit = major; }

QWindow* ImageDrawer::surfaceWindow() const { return _surface; }

void ImageDrawer::update() {
    if (_surface) _surface->requestPaint();
}

void ImageDrawer::makeCurrent() {
    if (!_context) return;
    if (_surface->handle()) {
        _context->makeCurrent(_surface);
        return;
    }
    // No native window (not yet made, or gone with a former top-level): the
    // objects of the context are reached through an off-screen surface.
    if (!_offscreen) {
        _offscreen = new QOffscreenSurface();
        _offscreen->setFormat(_context->format());
        _offscreen->create();
    }
    _context->makeCurrent(_offscreen);
}

void ImageDrawer::doneCurrent() {
    if (_context) _context->doneCurrent();
}

void ImageDrawer::setCursor(const QCursor& cursor) {
    QWidget::setCursor(cursor);
    if (_surface) _surface->setCursor(cursor);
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

// The context, made on the first exposure of the window: initializeGL runs
// in it once.
bool ImageDrawer::_ensureContext() {
    if (_context) return true;
    if (!_surface->handle()) return false;
    auto* context = new QOpenGLContext();
    context->setFormat(_surface->requestedFormat());
    if (!context->create() || !context->makeCurrent(_surface)) {
        delete context;
        std::cerr << "ImageDrawer: no OpenGL context for the view" << std::endl;
        return false;
    }
    _context = context;
    _targetFramebuffer = _context->defaultFramebufferObject();
    initializeGL();
    return true;
}

// The view drawn into framebuffer at width x height device pixels, the
// context current; resizeGL first when the size changed.
void ImageDrawer::_paintInto(GLuint framebuffer, int width, int height) {
    if (width != _drawnWidth || height != _drawnHeight) {
        _drawnWidth = width;
        _drawnHeight = height;
        resizeGL(width, height);
    }
    const GLuint previous = _targetFramebuffer;
    _targetFramebuffer = framebuffer;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    paintGL();
    _targetFramebuffer = previous;
}

void ImageDrawer::_renderToWindow() {
    if (!_ensureContext()) return;
    if (!_context->makeCurrent(_surface)) return;
    const qreal ratio = _surface->devicePixelRatio();
    const int width = static_cast<int>(std::lround(_surface->width() * ratio));
    const int height = static_cast<int>(std::lround(_surface->height() * ratio));
    if (width <= 0 || height <= 0) return;
    _paintInto(_context->defaultFramebufferObject(), width, height);
    // What this frame shows, for its swap (a newer frame may come meanwhile).
    _paintedPart = framePartFirst();
    _paintedGeneration = _generation;
    // The renderer draws the frame while the event loop runs on (a software
    // renderer takes tens of milliseconds for a large view); the frame is
    // swapped once it is drawn. Without sync objects the swap waits for it.
    if (hasGlSync()) _frameFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!_frameFence) {
        _swap();
        return;
    }
    glFlush();
    _frameClock.start();
    if (!_swapTimer) {
        _swapTimer = new QTimer(this);
        _swapTimer->setTimerType(Qt::PreciseTimer);
        _swapTimer->setInterval(1);
        connect(_swapTimer, &QTimer::timeout, this, &ImageDrawer::_swapWhenDrawn);
    }
    _swapTimer->start();
}

// The frame under way swapped once the renderer has drawn it, or after
// FRAME_WAIT_MS (the swap then waits for the rest); dropped when the native
// window went or is hidden (its next exposure draws it anew).
void ImageDrawer::_swapWhenDrawn() {
    constexpr qint64 FRAME_WAIT_MS = 2000;
    if (!_frameFence || !_context) {
        _swapTimer->stop();
        return;
    }
    const bool shown = _surface && _surface->handle() && _surface->isExposed();
    if (shown) {
        if (QOpenGLContext::currentContext() != _context || _context->surface() != _surface)
            _context->makeCurrent(_surface);
        if (glClientWaitSync(_frameFence, 0, 0) == GL_TIMEOUT_EXPIRED &&
            _frameClock.elapsed() < FRAME_WAIT_MS)
            return;
    } else {
        makeCurrent();
    }
    _dropFrameFence();
    if (shown)
        _swap();
    else if (_surface)
        _surface->frameDone();
}

void ImageDrawer::_dropFrameFence() {
    if (_swapTimer) _swapTimer->stop();
    if (!_frameFence) return;
    glDeleteSync(_frameFence);
    _frameFence = nullptr;
}

void ImageDrawer::_swap() {
    _context->swapBuffers(_surface);
    // The part in view is on the screen: now the whole frame's colours, or
    // pixels (after this turn), drawn into the layer anew. A frame drawn
    // before the image or its contrast changed does not count: the repaint
    // asked for meanwhile follows.
    _partOnScreen = _paintedPart && _paintedGeneration == _generation;
    if (_partOnScreen) {
        if (_colourPending && !_previewColours.empty()) _postWholeColours();
        if (_frameUploadPending) QTimer::singleShot(0, this, &ImageDrawer::_wholeFrameOnCard);
    }
    emit frameSwapped();
    _surface->frameDone();
}

QImage ImageDrawer::grabFramebuffer() {
    if (!_initialized) return QImage();
    const int width = widgetWidth(), height = widgetHeight();
    if (width <= 0 || height <= 0) return QImage();
    makeCurrent();
    QOpenGLFramebufferObject target(width, height, QOpenGLFramebufferObject::CombinedDepthStencil,
                                    GL_TEXTURE_2D, GL_RGBA8);
    if (!target.isValid()) return QImage();
    // A grab shows the frame from its textures, its colours whole.
    struct Grabbing {
        bool& on;
        ~Grabbing() { on = false; }
    } grabbing{_grabbing = true};
    _paintInto(target.handle(), width, height);
    // Rows bottom-up as OpenGL gives them, made opaque (the view's format
    // has no alpha).
    QImage image(width, height, QImage::Format_RGBA8888);
    glBindFramebuffer(GL_FRAMEBUFFER, target.handle());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl()->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    glBindFramebuffer(GL_FRAMEBUFFER, _targetFramebuffer);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) row[4 * x + 3] = 255;
    }
    image.reinterpretAsFormat(QImage::Format_RGBX8888);
    image = image.mirrored();
    image.setDevicePixelRatio(devicePixelRatioF());
    return image;
}

int ImageDrawer::widgetWidth() const { return static_cast<int>(std::lround(width() * devicePixelRatioF())); }
int ImageDrawer::widgetHeight() const {
    return static_cast<int>(std::lround(height() * devicePixelRatioF()));
}

// --- Coordinates ------------------------------------------------------------

double ImageDrawer::imgX(int sx) const {
    const ViewportData vp = effectiveViewportData();
    return (sx / vp.zoom() + vp.offsetX) / imageScaleFactor();
}

double ImageDrawer::imgY(int sy) const {
    const ViewportData vp = effectiveViewportData();
    return (sy / vp.zoom() + vp.offsetY) / imageScaleFactor();
}

int ImageDrawer::screenX(double x) const {
    const ViewportData vp = effectiveViewportData();
    return truncToInt(vp.zoom() * (x * imageScaleFactor() - vp.offsetX));
}

int ImageDrawer::screenY(double y) const {
    const ViewportData vp = effectiveViewportData();
    return truncToInt(vp.zoom() * (y * imageScaleFactor() - vp.offsetY));
}

QRectF ImageDrawer::windowToImage() const {
    if (!_service->imageLoaded()) return QRectF(0, 0, 0, 0);
    const ViewportData vp = effectiveViewportData();
    return QRectF(vp.offsetX, vp.offsetY, widgetWidth() / vp.zoom(), widgetHeight() / vp.zoom());
}

QRectF ImageDrawer::visibleRange() const {
    if (!_service->imageLoaded()) return QRectF(0, 0, 0, 0);
    const ViewportData vp = effectiveViewportData();
    const double w = baseImage().width(), h = baseImage().height();
    const double x0 = vp.offsetX, x1 = x0 + widgetWidth() / vp.zoom();
    const double y0 = vp.offsetY, y1 = y0 + widgetHeight() / vp.zoom();
    if (x0 > w || x1 < 0 || y0 > h || y1 < 0) return QRectF(0, 0, 0, 0);
    const double left = std::max(x0, 0.0), top = std::max(y0, 0.0);
    return QRectF(left, top, std::min(x1, w) - left, std::min(y1, h) - top);
}

QRect ImageDrawer::imageBoundary(const ViewportData& v) const {
    if (_image.empty()) return QRect(0, 0, 0, 0);
    const double zoom = v.zoom();
    const double w = _image.width(), h = _image.height();
    int left, width, top, height;
    if (v.offsetX >= 0) {
        left = 0;
        width = std::max(truncToInt((w - v.offsetX) * zoom), 0);
    } else {
        left = truncToInt(-v.offsetX * zoom);
        width = truncToInt(w * zoom);
    }
    if (v.offsetY >= 0) {
        top = 0;
        height = std::max(truncToInt((h - v.offsetY) * zoom), 0);
    } else {
        top = truncToInt(-v.offsetY * zoom);
        height = truncToInt(h * zoom);
    }
    const int right =
        static_cast<int>(std::min<long long>(static_cast<long long>(left) + width, widgetWidth()) - 1);
    const int bottom =
        static_cast<int>(std::min<long long>(static_cast<long long>(top) + height, widgetHeight()) - 1);
    QRect r;
    r.setCoords(left, top, right, bottom);
    return r;
}

QRect ImageDrawer::imageBoundary() const {
    if (_image.empty()) return QRect(0, 0, 0, 0);
    return imageBoundary(effectiveViewportData());
}

// --- Viewport, mouse and wheel -----------------------------------------------

void ImageDrawer::setViewportSlot(const ViewportData& viewport) {
    _viewportData = correctViewport(viewport, _viewportData);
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

// --- Images and textures -------------------------------------------------------

YImage ImageDrawer::convertForUpload(const YImage& image) {
    if (image.empty()) return YImage();
    const dt::Type type = image.type() == dt::FLOAT  ? dt::FLOAT
                          : image.type() == dt::UINT ? dt::UINT
                                                     : dt::INT;
    // The card takes these pixels as they are: no copy.
    if (is32Bit(image, type)) return image;
    YImage out(image.width(), image.height(), type, 4, halvren::image::unfilled);
    dt::visitElementType(image.type(), image.typeBits(), [&]<class S>() {
        if (type == dt::FLOAT)
            convertPixels<float, S>(image, out);
        else if (type == dt::UINT)
            convertPixels<std::uint32_t, S>(image, out);
        else
            convertPixels<std::int32_t, S>(image, out);
    });
    out.optionalData() = image.optionalData();
    return out;
}

YImage ImageDrawer::convertMask(const YImage& mask) {
    if (mask.empty()) return YImage();
    if (is32Bit(mask, dt::UINT)) return mask;
    YImage out(mask.width(), mask.height(), dt::UINT, 4, halvren::image::unfilled);
    dt::visitElementType(mask.type(), mask.typeBits(), [&]<class S>() { convertMaskWords<S>(mask, out); });
    return out;
}

void ImageDrawer::_deleteTexture(Texture& texture) {
    if (texture.id != 0) glDeleteTextures(1, &texture.id);
    texture = Texture();
}

void ImageDrawer::_deleteTextures() {
    _deleteLayers();
    _frameUploadPending = false;
    _imageChanged();
    for (Tile& tile : _tiles) {
        _deleteTexture(tile.pixels);
        _deleteTexture(tile.mask);
    }
    _tiles.clear();
    _maskOnCard = YImage();
    for (GLuint& t : _ramps)
        if (t != 0) {
            glDeleteTextures(1, &t);
            t = 0;
        }
}

// The frame in pieces of at most the texture limit, row by row; the textures
// of the previous frame stay when the pieces are the same.
void ImageDrawer::_layOutTiles() {
    const int W = _image.width(), H = _image.height();
    const int side = _maxTextureSize > 0 ? _maxTextureSize : std::max(W, H);
    std::vector<QRect> rects;
    for (int y = 0; y < H; y += side)
        for (int x = 0; x < W; x += side)
            rects.emplace_back(x, y, std::min(side, W - x), std::min(side, H - y));
    bool same = rects.size() == _tiles.size();
    for (std::size_t i = 0; same && i < rects.size(); ++i) same = rects[i] == _tiles[i].rect;
    if (same) return;
    for (Tile& tile : _tiles) {
        _deleteTexture(tile.pixels);
        _deleteTexture(tile.mask);
    }
    _maskOnCard = YImage();
    _tiles.assign(rects.size(), Tile());
    for (std::size_t i = 0; i < rects.size(); ++i) _tiles[i].rect = rects[i];
}

// Loads the part of a frame whose first pixel is origin (rows of rowLength
// pixels of pixelBytes each) into texture: into its storage when that has the
// part's size and format already (no fresh memory for the card's copy), else
// into new storage.
void ImageDrawer::_upload(Texture& texture, GLint minFilter, GLint internalFormat, const QRect& part,
                          GLenum format, GLenum type, const char* origin, int rowLength, int pixelBytes) {
    const char* first = origin + (static_cast<std::size_t>(part.y()) * static_cast<std::size_t>(rowLength) +
                                  static_cast<std::size_t>(part.x())) *
                                     static_cast<std::size_t>(pixelBytes);
    const bool reuse = texture.id != 0 && texture.width == part.width() && texture.height == part.height() &&
                       texture.internalFormat == internalFormat;
    if (!reuse) {
        _deleteTexture(texture);
        glGenTextures(1, &texture.id);
        texture.width = part.width();
        texture.height = part.height();
        texture.internalFormat = internalFormat;
    }
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    // Tiles meet edge to edge: no sample from the far side of a tile.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    UnpackState unpack(gl(), rowLength);
    if (reuse)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, part.width(), part.height(), format, type, first);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, part.width(), part.height(), 0, format, type, first);
}

// The pixels and the mask of every tile, read where the view model holds
// them. A mask already on the card (the same buffer as the last frame's, as
// frames of one detector share theirs) is not loaded again; a frame without
// a mask of its shape gets one zero word per tile.
void ImageDrawer::_uploadPixels() {
    const int W = _image.width();
    const bool sameMask = !_mask.empty() && _mask.cdata() == _maskOnCard.cdata() &&
                          _mask.width() == _maskOnCard.width() && _mask.height() == _maskOnCard.height();
    // The shaders read bits 0 (masked) to 4 (defective) of a mask word: the
    // card gets the low byte of each, a quarter of the words' memory. The
    // bytes are an aligned block, which the program puts on huge pages when
    // it is large (fresh 4 KiB pages would cost a fault each).
    std::unique_ptr<std::uint8_t[], AlignedFree> maskBytes;
    if (!_mask.empty() && !sameMask) {
        const std::size_t n = _mask.size();
        void* block = nullptr;
        if (posix_memalign(&block, 64, n) != 0) throw std::bad_alloc();
        maskBytes.reset(static_cast<std::uint8_t*>(block));
        const auto* words = reinterpret_cast<const std::uint32_t*>(_mask.cdata());
        for (std::size_t i = 0; i < n; ++i) maskBytes[i] = static_cast<std::uint8_t>(words[i]);
    }
    static const std::uint8_t noMask = 0;
    for (Tile& tile : _tiles) {
        _uploadTileValues(tile);
        glActiveTexture(GL_TEXTURE1);
        if (_mask.empty())
            _upload(tile.mask, GL_NEAREST, GL_R8UI, QRect(0, 0, 1, 1), GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                    reinterpret_cast<const char*>(&noMask), 1, 1);
        else if (maskBytes)
            _upload(tile.mask, GL_NEAREST, GL_R8UI, tile.rect, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                    reinterpret_cast<const char*>(maskBytes.get()), W, 1);
    }
    glActiveTexture(GL_TEXTURE0);
    _maskOnCard = _mask;
}

// The tile's rectangle of the frame's pixels into its value texture.
void ImageDrawer::_uploadTileValues(Tile& tile) {
    const char* pixels = _image.cdata();
    const int W = _image.width();
    glActiveTexture(GL_TEXTURE0);
    if (isFloat(_image))
        _upload(tile.pixels, GL_NEAREST, GL_R32F, tile.rect, GL_RED, GL_FLOAT, pixels, W, 4);
    else if (isUInt(_image))
        _upload(tile.pixels, GL_NEAREST, GL_R32UI, tile.rect, GL_RED_INTEGER, GL_UNSIGNED_INT, pixels, W, 4);
    else
        _upload(tile.pixels, GL_NEAREST, GL_R32I, tile.rect, GL_RED_INTEGER, GL_INT, pixels, W, 4);
}

bool ImageDrawer::_hasPixelSource() const {
    if (_glMajorVersion <= 1) return !_colorImage.empty();
    const bool onCard = !_tiles.empty() && _tiles.front().pixels.id != 0;
    if (_glslEnabled) return onCard;
    return onCard && !_colorImage.empty();
}

void ImageDrawer::newImageSlot() {
    if (!_initialized || !_service->imageLoaded()) return;
    _imageChanged();
    _image = convertForUpload(baseImage());
    // The loader gives every frame a mask of its shape; anything else is
    // shown unmasked rather than rebuilt here.
    const auto pixelMask = _image.optionalData().pixel_mask();
    if (pixelMask && pixelMask->width() == _image.width() && pixelMask->height() == _image.height())
        _mask = convertMask(*pixelMask);
    else
        _mask = YImage();
    _colorImage = YImage();
    // The repaints the contrast and the viewport ask for wait for the layer.
    struct Hold {
        bool& held;
        ~Hold() { held = false; }
    } hold{_holdRepaint = true};
    // The colours are asked for once the frame's viewport is set.
    Hold holdColours{_holdColours = true};
    makeCurrent();
    _frameUploadPending = false;
    if (_glMajorVersion > 1) _layOutTiles();
    if (_service->contrastData().defined)
        setContrastSlot(_service->contrastData());
    else
        _service->setContrastData(defaultContrast());
    if (_service->viewportData().defined)
        setViewportSlot(_service->viewportData());
    else
        _service->setViewportData(defaultViewport());
    emit newCursorCoordinates(imgX(_cursorX), imgY(_cursorY));
    _holdColours = false;
    if (_glslEnabled) {
        // Of a large frame of a new shape the part in view goes onto the
        // card first; the whole frame once that part is on the screen.
        const QRect part = _previewPart();
        if (part.isEmpty())
            _uploadFrame();
        else
            _uploadPart(part);
    }
    if (_colourPending) _postColours();
    _startBands();
}

// The whole frame's pixels and mask onto the card, in tiles of at most the
// texture limit.
void ImageDrawer::_uploadFrame() {
    _frameUploadPending = false;
    _layOutTiles();
    QElapsedTimer timer;
    timer.start();
    _uploadPixels();
    std::cout << "TIME UPLOADING IMAGE AND MASK TO GPU:" << timer.elapsed() << std::endl;
}

// Only the part of the frame in view onto the card, as one tile of its own
// with the low bytes of its mask words.
void ImageDrawer::_uploadPart(const QRect& part) {
    for (Tile& tile : _tiles) {
        _deleteTexture(tile.pixels);
        _deleteTexture(tile.mask);
    }
    _tiles.assign(1, Tile());
    _maskOnCard = YImage();
    _frameUploadPending = true;
    Tile& tile = _tiles.front();
    tile.rect = part;
    _uploadTileValues(tile);
    glActiveTexture(GL_TEXTURE1);
    static const std::uint8_t noMask = 0;
    if (_mask.empty()) {
        _upload(tile.mask, GL_NEAREST, GL_R8UI, QRect(0, 0, 1, 1), GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                reinterpret_cast<const char*>(&noMask), 1, 1);
    } else {
        const int w = part.width(), h = part.height(), W = _mask.width();
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        const auto* words = reinterpret_cast<const std::uint32_t*>(_mask.cdata());
        for (int y = 0; y < h; ++y) {
            const std::uint32_t* row =
                words + static_cast<std::size_t>(part.y() + y) * static_cast<std::size_t>(W) + part.x();
            for (int x = 0; x < w; ++x)
                bytes[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(row[x]);
        }
        _upload(tile.mask, GL_NEAREST, GL_R8UI, QRect(0, 0, w, h), GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                reinterpret_cast<const char*>(bytes.data()), w, 1);
    }
    glActiveTexture(GL_TEXTURE0);
}

// Whether the part of the frame on the card covers what the view shows now.
bool ImageDrawer::_partCovers() const {
    if (!_frameUploadPending || _grabbing || _tiles.size() != 1) return false;
    const QRect part = _previewPart();
    return !part.isEmpty() && _tiles.front().rect.contains(part);
}

// The whole frame onto the card once its part in view was shown: the layer
// is drawn anew from it (in bands; the part stays on the screen meanwhile).
void ImageDrawer::_wholeFrameOnCard() {
    if (!_frameUploadPending) return;
    makeCurrent();
    _uploadFrame();
    _imageChanged();
    _startBands();
}

// Whether the tiles cover the whole frame with textures of their shape for
// its kind (kept from the previous frame of this shape): nothing is gained
// by loading a part of the frame first.
bool ImageDrawer::_tilesHoldFrame() const {
    if (_tiles.empty() || _tiles.front().rect.topLeft() != QPoint(0, 0) ||
        _tiles.back().rect.bottomRight() != QPoint(_image.width() - 1, _image.height() - 1))
        return false;
    const GLint format = !_glslEnabled     ? GL_RGBA
                         : isFloat(_image) ? GL_R32F
                         : isUInt(_image)  ? GL_R32UI
                                           : GL_R32I;
    for (const Tile& tile : _tiles)
        if (tile.pixels.id == 0 || tile.pixels.width != tile.rect.width() ||
            tile.pixels.height != tile.rect.height() || tile.pixels.internalFormat != format)
            return false;
    return true;
}

void ImageDrawer::setPlottingMode(PlottingMode mode) {
    _plottingMode = mode;
    _imageChanged();
    _backgroundColor = mode == PLOT_SURFACE ? QColor(Qt::black) : QColor(Qt::darkGray);
    if (_initialized) {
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

// --- OpenGL set-up and shaders --------------------------------------------------

QSharedPointer<QOpenGLShaderProgram> ImageDrawer::_buildProgram(const char* name, const QString& vertex,
                                                                const QString& fragment,
                                                                const char* pixelKind) {
    // A shader is written once for the three pixel kinds; the kind's
    // definitions go right after its #version line.
    auto source = [pixelKind](const QString& s) -> QByteArray {
        QByteArray text;
        if (!s.startsWith(QLatin1String(":/"))) {
            text = s.toLatin1();
        } else {
            QFile file(s);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QByteArray();
            text = file.readAll();
        }
        const qsizetype line = text.indexOf('\n');
        return line < 0 ? text : text.insert(line + 1, pixelKind);
    };
    QSharedPointer<QOpenGLShaderProgram> program(new QOpenGLShaderProgram(this));
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, source(vertex))) {
        std::cerr << program->log().toStdString() << std::endl;
        internalError((std::string(name) + "->addShader(&vshader)").c_str());
    }
    if (!program->addShaderFromSourceCode(QOpenGLShader::Fragment, source(fragment))) {
        std::cerr << program->log().toStdString() << std::endl;
        internalError((std::string(name) + "->addShader(&fshader)").c_str());
    }
    program->link();
    return program;
}

void ImageDrawer::initializeGL() {
    _initialized = true;
    useGlFunctionsOf(context());
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &ImageDrawer::_contextDestroyed,
            Qt::UniqueConnection);
    glClearColor(_backgroundColor.redF(), _backgroundColor.greenF(), _backgroundColor.blueF(),
                 _backgroundColor.alphaF());
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version || std::sscanf(version, "%d.%d", &_glMajorVersion, &_glMinorVersion) != 2)
        _glMajorVersion = _glMinorVersion = 0;
    if (_glVersionLimit > 0 && _glMajorVersion > _glVersionLimit) {
        _glMajorVersion = _glVersionLimit;
        _glMinorVersion = 0;
    }
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &_maxTextureSize);
    GLint bits[10] = {};
    const GLenum names[10] = {GL_RED_BITS,        GL_GREEN_BITS,      GL_BLUE_BITS,      GL_ALPHA_BITS,
                              GL_DEPTH_BITS,      GL_STENCIL_BITS,    GL_ACCUM_RED_BITS, GL_ACCUM_GREEN_BITS,
                              GL_ACCUM_BLUE_BITS, GL_ACCUM_ALPHA_BITS};
    for (int i = 0; i < 10; ++i) glGetIntegerv(names[i], &bits[i]);
    while (glGetError() != GL_NO_ERROR) {
    }
    std::cout << "\nOpenGL info:\n"
              << "OpenGL version: " << _glMajorVersion << "." << _glMinorVersion << "\n"
              << "OpenGL version string: " << (version ? version : "") << "\n"
              << "Number of bits in color buffer (r,g,b,a): " << bits[0] << " " << bits[1] << " " << bits[2]
              << " " << bits[3] << "\n"
              << "Number of bits in depth buffer " << bits[4] << "\n"
              << "Number of bits in stencil buffer " << bits[5] << "\n"
              << "Number of bits in accumulation buffer (r,g,b,a): " << bits[6] << " " << bits[7] << " "
              << bits[8] << " " << bits[9] << "\n";
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (extensions && std::strstr(extensions, "GL_ARB_texture_rg")) {
        std::cout << "GL_ARB_texture_rg extension supported \n";
        _glslEnabled = _glslEnabled && _glMajorVersion > 2;
    } else {
        _glslEnabled = false;
    }
    std::cout << std::endl;

    if (_glslEnabled) {
        // The programs are built when a frame first needs them (_bind2d,
        // _bind3d): each costs the driver time and memory.
        const std::uint32_t quadIndices[6] = {0, 1, 2, 2, 3, 0};
        const float quadVertices[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        _quadIndexBuffer.create();
        _quadIndexBuffer.bind();
        _quadIndexBuffer.allocate(quadIndices, sizeof quadIndices);
        _quadIndexBuffer.release();
        _quadVertexBuffer.create();
        _quadVertexBuffer.bind();
        _quadVertexBuffer.allocate(quadVertices, sizeof quadVertices);
        _quadVertexBuffer.release();
        const MeshGrid& grid = meshGrid();
        _meshVertexBuffer.create();
        _meshVertexBuffer.bind();
        _meshVertexBuffer.allocate(grid.vertices.data(), int(grid.vertices.size() * sizeof(float)));
        _meshVertexBuffer.release();
        _meshLineIndexBuffer.create();
        _meshLineIndexBuffer.bind();
        _meshLineIndexBuffer.allocate(grid.lineIndices.data(),
                                      int(grid.lineIndices.size() * sizeof(std::uint32_t)));
        _meshLineIndexBuffer.release();
    }
    emit initializedSignal();
}

void ImageDrawer::_lookUpLocations(QOpenGLShaderProgram& p, bool full) {
    _glslCoord2d = p.attributeLocation("coord2d");
    _glslTransformationMatrix = p.uniformLocation("transformationMatrix");
    _glslSelectRegionMatrix = p.uniformLocation("selectRegionMatrix");
    _glslTextureImg = p.uniformLocation("textureImg");
    _glslTextureMask = p.uniformLocation("textureMask");
    _glslLinData = p.uniformLocation("linData");
    _glslLogData = p.uniformLocation("logData");
    _glslLogDataSize = p.uniformLocation("logDataSize");
    _glslSaturatedColor = p.uniformLocation("saturatedColor");
    _glslDefectiveColor = p.uniformLocation("defectiveColor");
    _glslCountCutoff = p.uniformLocation("countCutoff");
    _glslHighlightDefective = p.uniformLocation("highlightDefective");
    _glslHighlightSaturated = p.uniformLocation("highlightSaturated");
    _glslLogForeground = p.uniformLocation("logForeground");
    _glslForeground = p.uniformLocation("foreground");
    _glslBackground = p.uniformLocation("background");
    _glslSlope = p.uniformLocation("slope");
    _glslLogSlope = p.uniformLocation("logSlope");
    _glslLogOffset = p.uniformLocation("logOffset");
#define REQUIRE(member) \
    if (member == -1) internalError(#member " != -1")
    REQUIRE(_glslCoord2d);
    REQUIRE(_glslTransformationMatrix);
    REQUIRE(_glslSelectRegionMatrix);
    REQUIRE(_glslTextureImg);
    REQUIRE(_glslForeground);
    REQUIRE(_glslBackground);
    if (full) {
        REQUIRE(_glslTextureMask);
        REQUIRE(_glslLinData);
        REQUIRE(_glslLogData);
        REQUIRE(_glslLogDataSize);
        REQUIRE(_glslSaturatedColor);
        REQUIRE(_glslDefectiveColor);
        REQUIRE(_glslCountCutoff);
        REQUIRE(_glslHighlightDefective);
        REQUIRE(_glslHighlightSaturated);
        REQUIRE(_glslLogForeground);
        REQUIRE(_glslSlope);
        REQUIRE(_glslLogSlope);
        REQUIRE(_glslLogOffset);
    }
#undef REQUIRE
}

QSharedPointer<QOpenGLShaderProgram> ImageDrawer::_bind2d() {
    auto& p = isFloat(_image) ? _glslProgram2dFloat : isUInt(_image) ? _glslProgram2dUInt : _glslProgram2d;
    if (!p)
        p = _buildProgram("_glslProgram2d", QString::fromLatin1(kVertex2d),
                          QStringLiteral(":/fragment2d.glsl"),
                          isFloat(_image)  ? kFloatPixels
                          : isUInt(_image) ? kUIntPixels
                                           : kIntPixels);
    p->bind();
    _lookUpLocations(*p, true);
    return p;
}

QSharedPointer<QOpenGLShaderProgram> ImageDrawer::_bind3d() {
    auto& p = isFloat(_image) ? _glslProgram3dFloat : isUInt(_image) ? _glslProgram3dUInt : _glslProgram3d;
    if (!p)
        p = _buildProgram("_glslProgram3d", QStringLiteral(":/vertex3d.glsl"),
                          QStringLiteral(":/fragment3d.glsl"),
                          isFloat(_image)  ? kFloatPixels
                          : isUInt(_image) ? kUIntPixels
                                           : kIntPixels);
    p->bind();
    _lookUpLocations(*p, false);
    return p;
}

// --- Contrast -----------------------------------------------------------------------

void ImageDrawer::setContrastSlot(const ContrastData& c) {
    if (!_service->imageLoaded() || !_initialized || _image.empty()) return;
    makeCurrent();
    _imageChanged();
    _contrastData = c;
    if (!_contrastData.colorTable) _contrastData.colorTable = _service->defaultColorTable();
    if (!_contrastData.colorTable) {
        // Nothing to colour with yet.
        repaintSoon();
        return;
    }
    if (_glslEnabled)
        _setShaderContrast(c);
    else
        _colourOnProcessor(c);
    repaintSoon();
}

// The colour table's two ramps as 1-D textures; keep: those on the card stay.
void ImageDrawer::_uploadRamps(bool keep) {
    if (keep && _ramps[0] != 0 && _ramps[1] != 0) return;
    const YColorTable* table = _contrastData.colorTable;
    for (GLuint& t : _ramps)
        if (t != 0) glDeleteTextures(1, &t);
    glGenTextures(2, _ramps);
    glActiveTexture(GL_TEXTURE2);
    bindTexture1d(gl(), _ramps[0], table->linDataSize(), table->linData());
    glActiveTexture(GL_TEXTURE3);
    // A table without logarithmic part still gets a one-texel ramp, so that
    // the sampler is complete.
    const std::uint32_t none = table->linDataSize() > 0 ? table->linData()[table->linDataSize() - 1] : 0;
    if (table->logDataSize() > 0)
        bindTexture1d(gl(), _ramps[1], table->logDataSize(), table->logData());
    else
        bindTexture1d(gl(), _ramps[1], 1, &none);
    glActiveTexture(GL_TEXTURE0);
}

// The levels of the contrast in the pixel kind of the texture, and the ramps'
// slopes and offset from them, as the shaders' uniforms.
void ImageDrawer::_setShaderContrast(const ContrastData& c) {
    const YColorTable* table = _contrastData.colorTable;
    _uploadRamps(c.fastUpdate);
    auto program = _plottingMode == PLOT_SURFACE ? _bind3d() : _bind2d();
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_1D, _ramps[0]);
    program->setUniformValue(_glslLinData, 2);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_1D, _ramps[1]);
    program->setUniformValue(_glslLogData, 3);
    glActiveTexture(GL_TEXTURE0);
    program->setUniformValue(_glslLogDataSize, table->logDataSize());
    program->setUniformValue(_glslSaturatedColor, opaque(table->saturatedColor()));
    program->setUniformValue(_glslDefectiveColor, opaque(table->defectiveColor()));
    const auto saturation = _image.optionalData().saturation_value();
    if (_service->highlightSaturated() && saturation) {
        if (isFloat(_image))
            program->setUniformValue(_glslCountCutoff, GLfloat(*saturation));
        else
            program->setUniformValue(_glslCountCutoff, GLint(*saturation));
        program->setUniformValue(_glslHighlightSaturated, GLint(1));
    } else {
        program->setUniformValue(_glslHighlightSaturated, GLint(0));
    }
    program->setUniformValue(_glslHighlightDefective, GLint(_service->highlightDefective() ? 1 : 0));

    _setShaderLevels(*program, c);
    program->release();
}

// The contrast's levels as uniforms of the pixel kind (limited to its range)
// and the two ramps' slopes and offset, computed from the levels as the
// shader sees them.
void ImageDrawer::_setShaderLevels(QOpenGLShaderProgram& program, const ContrastData& c) {
    const YColorTable* table = _contrastData.colorTable;
    const double L = table->linDataSize(), N = table->logDataSize();
    double fg, bg, lfg;
    if (isFloat(_image)) {
        fg = std::min<double>(c.foreground, std::numeric_limits<float>::max());
        bg = std::max<double>(c.background, std::numeric_limits<float>::lowest());
        lfg = std::min<double>(c.logForeground(), std::numeric_limits<float>::max());
        program.setUniformValue(_glslBackground, GLfloat(bg));
        program.setUniformValue(_glslForeground, GLfloat(fg));
        program.setUniformValue(_glslLogForeground, GLfloat(lfg));
        fg = GLfloat(fg);
        bg = GLfloat(bg);
        lfg = GLfloat(lfg);
    } else if (isUInt(_image)) {
        auto level = [](double v) -> GLuint {
            if (!(v > 0)) return 0;
            if (v >= 4294967295.0) return 4294967295u;
            return static_cast<GLuint>(v);
        };
        const GLuint f = level(c.foreground), b = level(c.background), l = level(c.logForeground());
        if (_glslBackground != -1) glUniform1ui(_glslBackground, b);
        if (_glslForeground != -1) glUniform1ui(_glslForeground, f);
        if (_glslLogForeground != -1) glUniform1ui(_glslLogForeground, l);
        fg = f;
        bg = b;
        lfg = l;
    } else {
        const GLint f = truncToInt(c.foreground), b = truncToInt(c.background),
                    l = truncToInt(c.logForeground());
        program.setUniformValue(_glslBackground, b);
        program.setUniformValue(_glslForeground, f);
        program.setUniformValue(_glslLogForeground, l);
        fg = f;
        bg = b;
        lfg = l;
    }
    const double slope = bg < fg ? L / (fg - bg) : 0.0;
    double logSlope = 0, logOffset = 0;
    if (bg < lfg && N != 0) {
        if (bg < fg) {
            logSlope = (N - 1) / std::log((lfg - bg) / (fg - bg));
            logOffset = -std::log(fg - bg) * logSlope;
        } else {
            logOffset = N - 1;
        }
    }
    program.setUniformValue(_glslSlope, GLfloat(slope));
    program.setUniformValue(_glslLogOffset, GLfloat(logOffset));
    program.setUniformValue(_glslLogSlope, GLfloat(logSlope));
}

// The colours of the image (on a fast update only of its visible part) made
// on the processor and loaded into the tiles' colour textures.
void ImageDrawer::_colourOnProcessor(const ContrastData& c) {
    const int W = _image.width(), H = _image.height();
    // A fast update recolours the visible part at once; anything else (and a
    // fast update while colours of the whole are still on their way) is
    // coloured whole on the worker.
    if (!c.fastUpdate || _colourPending || _tiles.empty() || _tiles.front().pixels.id == 0) {
        _colourInBackground();
        return;
    }
    const QRectF r = visibleRange();
    long long left = static_cast<long long>(std::floor(r.x()));
    long long top = static_cast<long long>(std::floor(r.y()));
    long long width = static_cast<long long>(std::ceil(r.width()));
    long long height = static_cast<long long>(std::ceil(r.height()));
    left = std::clamp<long long>(left, 0, W);
    top = std::clamp<long long>(top, 0, H);
    width = std::clamp<long long>(width, 0, W - left);
    height = std::clamp<long long>(height, 0, H - top);
    if (width > 0 && height > 0) {
        _colorImage = rgbData(int(left), int(top), int(width), int(height));
        if (_glMajorVersion > 1 && !_colorImage.empty()) _uploadColorImage(true, int(left), int(top));
    }
}

// The colour image, whose first pixel is image pixel (left, top), into the
// tiles it covers: on a partial update into the part of each tile it
// overlaps, else into whole tiles.
void ImageDrawer::_uploadColorImage(bool partial, int left, int top) {
    makeCurrent();
    glEnable(GL_TEXTURE_2D);
    glClearDepth(1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glActiveTexture(GL_TEXTURE0);
    const QRect coloured(left, top, _colorImage.width(), _colorImage.height());
    for (Tile& tile : _tiles) {
        const QRect part = tile.rect & coloured;
        if (part.isEmpty()) continue;
        const QRect source = part.translated(-left, -top);
        if (partial && tile.pixels.id != 0) {
            glBindTexture(GL_TEXTURE_2D, tile.pixels.id);
            UnpackState unpack(gl(), _colorImage.width());
            const char* first =
                _colorImage.cdata() + (static_cast<std::size_t>(source.y()) * _colorImage.width() +
                                       static_cast<std::size_t>(source.x())) *
                                          4;
            glTexSubImage2D(GL_TEXTURE_2D, 0, part.x() - tile.rect.x(), part.y() - tile.rect.y(),
                            part.width(), part.height(), GL_BGRA, GL_UNSIGNED_BYTE, first);
        } else {
            _upload(tile.pixels, GL_LINEAR, GL_RGBA, source, GL_BGRA, GL_UNSIGNED_BYTE, _colorImage.cdata(),
                    _colorImage.width(), 4);
        }
    }
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
}

// The whole frame's colours made on the worker; the newest request wins
// (a waiting one is replaced, a finished older one is dropped on arrival).
// Of a frame much larger than the view, the part in view is coloured first
// and painted; the whole frame's colours are made once that is on the
// screen (or at once when anything needs them).
void ImageDrawer::_colourInBackground() {
    if (_image.empty() || !_contrastData.colorTable) return;
    const ColourJob job(_image, _mask, _contrastData,
                        std::make_shared<const YColorTable>(*_contrastData.colorTable),
                        _service->highlightSaturated(), _service->highlightDefective());
    const quint64 request = ++_colourRequest;
    _colourPending = true;
    _colourFailed = false;
    _previewColours = YImage();
    _previewRect = QRect();
    _wholeColours = [this, request, job, handOver = _colourHandOver] {
        YImage colours;
        try {
            colours = job.colours(YRect(0, 0, job.image.width(), job.image.height()));
        } catch (const std::exception& e) {
            std::cerr << "Colouring the image: " << e.what() << std::endl;
        }
        {
            std::lock_guard<std::mutex> lock(handOver->mutex);
            if (request < handOver->request) return;
            handOver->request = request;
            handOver->colours = std::move(colours);
        }
        // The view outlives its worker's jobs (its destructor waits for them).
        QMetaObject::invokeMethod(
            this, [this] { _coloursArrived(); }, Qt::QueuedConnection);
    };
    _previewColoursJob = [this, request, job, handOver = _colourHandOver](QRect part) {
        _colourRunner->post([this, request, job, part, handOver] {
            YImage colours;
            try {
                colours = job.colours(YRect(part.x(), part.y(), part.width(), part.height()));
            } catch (const std::exception&) {
                // The whole frame's colouring reports it.
            }
            {
                std::lock_guard<std::mutex> lock(handOver->mutex);
                if (request < handOver->request || request < handOver->previewRequest) return;
                handOver->previewRequest = request;
                handOver->preview = std::move(colours);
                handOver->previewRect = part;
            }
            QMetaObject::invokeMethod(
                this,
                [this] {
                    _takePreview();
                    // The view moved on meanwhile: the whole frame's colours.
                    if (_previewCovers())
                        update();
                    else
                        _postWholeColours();
                },
                Qt::QueuedConnection);
        });
    };
    if (!_holdColours) _postColours();
}

// The request made last onto the worker: the part in view first when that
// is less than half of the frame, else the whole frame.
void ImageDrawer::_postColours() {
    if (!_wholeColours) return;
    const QRect part = _previewPart();
    if (part.isEmpty() || !_previewColoursJob) {
        _postWholeColours();
        return;
    }
    _previewColoursJob(part);
    _previewColoursJob = nullptr;
}

void ImageDrawer::_postWholeColours() {
    _previewColoursJob = nullptr;
    if (!_wholeColours) return;
    _colourRunner->post(std::exchange(_wholeColours, nullptr));
    _reserveColourTiles();
}

// The image rectangle in view with a margin of two pixels (what the painter
// samples at any zoom), or nothing when that is half the frame or more, the
// view shows a surface or is grabbed, the textures of the frame's shape are
// there already or the frame goes up in tiles.
QRect ImageDrawer::_previewPart() const {
    if (!_initialized || _glMajorVersion <= 1 || _grabbing || _plottingMode != PLOT_IMAGE ||
        _tilesHoldFrame())
        return QRect();
    const long long W = _image.width(), H = _image.height();
    if (_maxTextureSize > 0 && std::max(W, H) > _maxTextureSize) return QRect();
    const QRectF r = visibleRange();
    if (!(r.width() > 0 && r.height() > 0)) return QRect();
    const long long left = std::clamp<long long>(static_cast<long long>(std::floor(r.x())) - 2, 0, W);
    const long long top = std::clamp<long long>(static_cast<long long>(std::floor(r.y())) - 2, 0, H);
    const long long right =
        std::clamp<long long>(static_cast<long long>(std::ceil(r.x() + r.width())) + 2, left, W);
    const long long bottom =
        std::clamp<long long>(static_cast<long long>(std::ceil(r.y() + r.height())) + 2, top, H);
    if ((right - left) * (bottom - top) * 2 >= W * H) return QRect();
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

// The part's colours of the newest request, once they have arrived.
void ImageDrawer::_takePreview() {
    std::lock_guard<std::mutex> lock(_colourHandOver->mutex);
    if (!_colourPending || _colourHandOver->previewRequest != _colourRequest ||
        _colourHandOver->preview.empty())
        return;
    _previewColours = std::move(_colourHandOver->preview);
    _colourHandOver->preview = YImage();
    _previewRect = _colourHandOver->previewRect;
}

// Whether the part's colours cover what the view shows now.
bool ImageDrawer::_previewCovers() const {
    if (!_colourPending || _grabbing || _previewColours.empty() || _plottingMode != PLOT_IMAGE) return false;
    const QRect part = _previewPart();
    return !part.isEmpty() && _previewRect.contains(part);
}

// The part's colours drawn by the painter where the frame's textures would
// show them.
void ImageDrawer::_paintPreview(QPainter& painter, const QRect& rect, const QRectF& range) {
    _clearFrame(painter);
    const QImage colours(reinterpret_cast<const uchar*>(_previewColours.cdata()), _previewColours.width(),
                         _previewColours.height(), _previewColours.width() * 4,
                         QImage::Format_ARGB32_Premultiplied);
    painter.drawImage(
        QRectF(rect.left(), rect.top(), rect.right() - rect.left() + 1, rect.bottom() - rect.top() + 1),
        colours, range.translated(-_previewRect.x(), -_previewRect.y()));
}

// The colour textures of a frame of a new shape made while its colours are
// being made: the driver clears the fresh storage of a texture, a large
// frame's in tens of milliseconds, here beside the worker rather than after
// it; the colours then go into storage of their shape.
void ImageDrawer::_reserveColourTiles() {
    if (!_initialized || _glMajorVersion <= 1) return;
    makeCurrent();
    glActiveTexture(GL_TEXTURE0);
    for (Tile& tile : _tiles) {
        Texture& texture = tile.pixels;
        const int w = tile.rect.width(), h = tile.rect.height();
        if (texture.id != 0 && texture.width == w && texture.height == h && texture.internalFormat == GL_RGBA)
            continue;
        _deleteTexture(texture);
        glGenTextures(1, &texture.id);
        texture.width = w;
        texture.height = h;
        texture.internalFormat = GL_RGBA;
        glBindTexture(GL_TEXTURE_2D, texture.id);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    }
}

// Waits for the colours of the newest request and takes them; a paint of
// the screen waits only for the part in view when that is coloured first.
void ImageDrawer::_finishColouring() {
    if (!_colourPending) return;
    if (_wholeColours && !_grabbing) {
        if (_previewColoursJob) _postColours();
        _colourRunner->wait();
        _takePreview();
        if (_previewCovers()) return;
    }
    _postWholeColours();
    _colourRunner->wait();
    _coloursArrived();
}

// The newest request's colours onto the card (whole tiles), then the layer
// drawn anew (in bands for a new frame).
void ImageDrawer::_coloursArrived() {
    YImage colours;
    {
        std::lock_guard<std::mutex> lock(_colourHandOver->mutex);
        if (!_colourPending || _colourHandOver->request != _colourRequest) return;
        colours = std::move(_colourHandOver->colours);
        _colourHandOver->colours = YImage();
        _colourHandOver->preview = YImage();
    }
    _colourPending = false;
    _previewColours = YImage();
    _previewRect = QRect();
    ++_colouringsTaken;
    _colourFailed = colours.empty();
    _colorImage = std::move(colours);
    _imageChanged();
    if (_initialized && _glMajorVersion > 1 && !_colorImage.empty()) _uploadColorImage(false, 0, 0);
    if (_bandsAfterColours) {
        _bandsAfterColours = false;
        _startBands();
    } else {
        update();
    }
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

QImage ImageDrawer::grab() {
    // A view shown but not yet exposed (a hidden sub-window) is drawn too.
    if (!_initialized && isVisible()) _ensureContext();
    if (!_initialized) return QImage();
    return grabFramebuffer();
}

void ImageDrawer::paintGL() {
    // Nothing half-made is shown: colours still on their way are waited for
    // (those of the part in view when only that is shown yet), and the
    // frame's pixels are all on the card unless the part there covers the
    // view.
    _finishColouring();
    if (_frameUploadPending && !_partCovers()) {
        _uploadFrame();
        _imageChanged();
    }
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
    if (!_initialized) return;
    const int W = widgetWidth(), H = widgetHeight();
    if (!_service->imageLoaded()) {
        _clearFrame(painter);
        return;
    }
    // Of a frame coloured part first, the part in view while the rest is made.
    const bool preview = _previewCovers();
    if (!preview && (_image.empty() || !_hasPixelSource()) && !_colourFailed) newImageSlot();
    if (_image.empty()) return;

    const QRect rect = imageBoundary();
    const QRectF range = visibleRange();
    if (preview) {
        _paintPreview(painter, rect, range);
    } else if (_glMajorVersion > 1) {
        _beginNativeScene(painter, W, H);
        _drawImage(rect, range, W, H);
        _endNativeScene(painter);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    if (_glMajorVersion <= 1) _paintColourImage(painter, rect, range);
    if (_service->resolutionDefined() && _service->showResolutionRings()) _drawRings(painter, rect, range);
    paint(&painter);
}

// A part of a frame shown first is drawn straight into the widget: its
// layer would be drawn anew from the whole frame right after.
bool ImageDrawer::_layerUsable() const {
    QOpenGLContext* c = context();
    return _plottingMode == PLOT_IMAGE && _glMajorVersion > 1 && c && c->format().majorVersion() >= 3 &&
           !_frameUploadPending;
}

ImageDrawer::LayerKey ImageDrawer::_layerKey(int width, int height) const {
    const ViewportData vp = effectiveViewportData();
    return LayerKey{_generation, width,        height,       imageScaleFactor(), vp.offsetX,
                    vp.offsetY,  vp.zoomPower, vp.elevation, vp.azimuth};
}

void ImageDrawer::_deleteLayers() {
    for (ImageLayer& layer : _layers) {
        if (layer.framebuffer != 0) glDeleteFramebuffers(1, &layer.framebuffer);
        if (layer.texture != 0) glDeleteTextures(1, &layer.texture);
        layer = ImageLayer();
    }
    _nextBand = -1;
}

// The layer's framebuffer at width x height, bound for drawing; false (and
// the widget's own framebuffer bound) when the driver refuses it.
bool ImageDrawer::_prepareLayer(ImageLayer& layer, int width, int height) {
    if (layer.framebuffer == 0 || layer.width != width || layer.height != height) {
        if (layer.framebuffer != 0) glDeleteFramebuffers(1, &layer.framebuffer);
        if (layer.texture != 0) glDeleteTextures(1, &layer.texture);
        layer = ImageLayer();
        glGenTextures(1, &layer.texture);
        glBindTexture(GL_TEXTURE_2D, layer.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &layer.framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, layer.framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, layer.texture, 0);
        layer.width = width;
        layer.height = height;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, layer.framebuffer);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    _deleteLayers();
    return false;
}

void ImageDrawer::_drawTiles(const QRect& rect, const QRectF& range, int width, int height) {
    if (_glslEnabled)
        _drawTilesWithShaders(range, width, height);
    else
        _drawColourTiles(rect, range);
}

// The frame's tiles into the cleared frame: drawn into the front layer when
// the frame, its colours, the viewport or the size changed since it was
// last drawn (what bands of a new frame were drawn is left), then the layer
// copied into the widget's framebuffer pixel for pixel (the same pixels as
// drawing the tiles there).
void ImageDrawer::_drawImage(const QRect& rect, const QRectF& range, int width, int height) {
    if (!_layerUsable()) {
        _deleteLayers();
        _drawTiles(rect, range, width, height);
        return;
    }
    const LayerKey key = _layerKey(width, height);
    ImageLayer& front = _layers[_front];
    if (!front.valid || !(front.key == key)) {
        _nextBand = -1;
        front.valid = false;
        if (!_prepareLayer(front, width, height)) {
            _drawTiles(rect, range, width, height);
            return;
        }
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        _drawTiles(rect, range, width, height);
        front.valid = true;
        front.key = key;
        ++_layerRenders;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, front.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
}

void ImageDrawer::repaintSoon() {
    if (_holdRepaint || _nextBand >= 0 || _colourPending) return;
    update();
}

// A new frame's layer drawn into the back layer a band of rows per turn of
// the event loop, so that no turn samples the whole frame; the front layer
// (the previous frame) stays until the back one is whole.
void ImageDrawer::_startBands() {
    // The bands wait for the frame's colours.
    if (_colourPending) {
        _bandsAfterColours = true;
        return;
    }
    if (!_layerUsable()) {
        update();
        return;
    }
    _bandsKey = _layerKey(widgetWidth(), widgetHeight());
    _nextBand = 0;
    if (!_bandTimer) {
        _bandTimer = new QTimer(this);
        _bandTimer->setSingleShot(true);
        _bandTimer->setInterval(0);
        connect(_bandTimer, &QTimer::timeout, this, &ImageDrawer::_drawNextBand);
    }
    _bandTimer->start();
}

void ImageDrawer::_drawNextBand() {
    if (_nextBand < 0) return;
    const int W = widgetWidth(), H = widgetHeight();
    if (!_initialized || !_service->imageLoaded() || _image.empty() || !_hasPixelSource() ||
        !_layerUsable() || !(_layerKey(W, H) == _bandsKey) || W <= 0 || H <= 0) {
        // Changed under way: the repaint draws it whole.
        _nextBand = -1;
        update();
        return;
    }
    // Bands of about a quarter megapixel.
    const int rows = std::max(16, (1 << 18) / W);
    const int top = _nextBand * rows;
    makeCurrent();
    ImageLayer& back = _layers[1 - _front];
    if (_nextBand == 0) back.valid = false;
    if (!_prepareLayer(back, W, H)) {
        _nextBand = -1;
        update();
        return;
    }
    _pushSceneState(W, H);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, std::max(0, H - top - rows), W, std::min(rows, H - top));
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    _drawTiles(imageBoundary(), visibleRange(), W, H);
    _popSceneState();
    // The band is drawn now, in this turn, not when the frame is shown.
    glFinish();
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    if (top + rows < H) {
        ++_nextBand;
        _bandTimer->start();
        return;
    }
    back.valid = true;
    back.key = _bandsKey;
    _front = 1 - _front;
    ++_layerRenders;
    _nextBand = -1;
    update();
}

// Saves the painter's OpenGL state and clears the frame for the image.
void ImageDrawer::_beginNativeScene(QPainter& painter, int width, int height) {
    painter.beginNativePainting();
    _pushSceneState(width, height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void ImageDrawer::_endNativeScene(QPainter& painter) {
    _popSceneState();
    painter.endNativePainting();
}

// The OpenGL state the image is drawn in, the previous one saved.
void ImageDrawer::_pushSceneState(int width, int height) {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glViewport(0, 0, width, height);
    glClearColor(_backgroundColor.redF(), _backgroundColor.greenF(), _backgroundColor.blueF(), 1.0f);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
}

void ImageDrawer::_popSceneState() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    glShadeModel(GL_FLAT);
    glDisable(GL_BLEND);
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_DEPTH_TEST);
}

// The visible part of each tile as a quad (or the surface's grid over it)
// coloured by the shaders. A tile's texture coordinates run from 0 to 1 over
// the tile; the tile's place in the frame is part of its transformation.
void ImageDrawer::_drawTilesWithShaders(const QRectF& range, int width, int height) {
    const bool surface = _plottingMode == PLOT_SURFACE;
    auto program = surface ? _bind3d() : _bind2d();
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_1D, _ramps[0]);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_1D, _ramps[1]);
    program->setUniformValue(_glslTextureImg, 0);
    program->setUniformValue(_glslTextureMask, 1);
    program->setUniformValue(_glslLinData, 2);
    program->setUniformValue(_glslLogData, 3);

    const double w = _image.width(), h = _image.height();
    const ViewportData vp = effectiveViewportData();
    const double zoom = vp.zoom();
    const float d = float(128.0 / zoom);
    QMatrix4x4 P;
    P.perspective(float(2.0 * std::atan(1.0 / 128.0) * 180.0 / M_PI), 1.0f, 0.01f, 1024.0f);
    P.lookAt(QVector3D(0, 0, 0), QVector3D(0, 0, -1), QVector3D(0, 1, 0));
    if (surface) {
        P.translate(0, 0, -d);
        P.rotate(vp.elevation, 1, 0, 0);
        P.rotate(vp.azimuth, 0, 1, 0);
        P.translate(0, 0, d);
    }
    P.translate(float(-(2.0 * vp.offsetX / width - 1.0 + 1.0 / zoom)),
                float(2.0 * vp.offsetY / height - 1.0 + 1.0 / zoom), -d);
    const QMatrix4x4 M(float(2.0 * w / width), 0, 0, -1, 0, float(-2.0 * h / height), 0, 1, 0, 0, 1, 0, 0, 0,
                       0, 1);
    QOpenGLBuffer& vertices = surface ? _meshVertexBuffer : _quadVertexBuffer;
    QOpenGLBuffer& indices = surface ? _meshLineIndexBuffer : _quadIndexBuffer;
    vertices.bind();
    program->setAttributeBuffer(_glslCoord2d, GL_FLOAT, 0, 2, 0);
    program->enableAttributeArray(_glslCoord2d);
    indices.bind();
    for (const Tile& tile : _tiles) {
        const QRectF part = QRectF(tile.rect) & range;
        if (part.isEmpty()) continue;
        const double tx = tile.rect.x(), ty = tile.rect.y(), tw = tile.rect.width(), th = tile.rect.height();
        // Tile coordinates to frame coordinates, both from 0 to 1.
        const QMatrix4x4 T(float(tw / w), 0, 0, float(tx / w), 0, float(th / h), 0, float(ty / h), 0, 0, 1, 0,
                           0, 0, 0, 1);
        const float uLeft = float((part.x() - tx) / tw), uRight = float((part.x() + part.width() - tx) / tw);
        const float vTop = float((part.y() - ty) / th), vBottom = float((part.y() + part.height() - ty) / th);
        const QMatrix4x4 S(uRight - uLeft, 0, 0, uLeft, 0, vBottom - vTop, 0, vTop, 0, 0, 1, 0, 0, 0, 0, 1);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tile.pixels.id);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, tile.mask.id);
        glActiveTexture(GL_TEXTURE0);
        program->setUniformValue(_glslTransformationMatrix, P * M * T);
        program->setUniformValue(_glslSelectRegionMatrix, S);
        glDrawElements(surface ? GL_LINES : GL_TRIANGLES, indices.size() / 4, GL_UNSIGNED_INT, nullptr);
    }
    program->disableAttributeArray(_glslCoord2d);
    indices.release();
    vertices.release();
    program->release();
}

// The colour textures of the tiles on the fixed-function path: the visible
// part of each tile as a textured quad over its place in rect, which shows
// range of the image.
void ImageDrawer::_drawColourTiles(const QRect& rect, const QRectF& range) {
    glUseProgram(0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, widgetWidth(), widgetHeight(), 0, -1, 1);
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
    for (const Tile& tile : _tiles) {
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

// The painter path of old OpenGL: the whole colour image drawn by the
// painter, which takes any size.
void ImageDrawer::_paintColourImage(QPainter& painter, const QRect& rect, const QRectF& range) {
    _clearFrame(painter);
    if (_colorImage.empty() || _colorImage.width() != _image.width() ||
        _colorImage.height() != _image.height())
        return;
    const QImage colours(reinterpret_cast<const uchar*>(_colorImage.cdata()), _colorImage.width(),
                         _colorImage.height(), _colorImage.width() * 4, QImage::Format_ARGB32_Premultiplied);
    painter.drawImage(
        QRectF(rect.left(), rect.top(), rect.right() - rect.left() + 1, rect.bottom() - rect.top() + 1),
        colours, range);
}

void ImageDrawer::_drawRings(QPainter& painter, const QRect& rect, const QRectF& range) {
    const int n = range.width() > 0 ? truncToInt(3.0 * _image.width() / range.width()) : 0;
    if (n != _ringCount) {
        _ringCount = n;
        _service->recommendResolutionRadius(n, _beamCentreX, _beamCentreY, _ringRadii, _ringLabels);
    }
    const int W = widgetWidth(), H = widgetHeight();
    painter.save();
    painter.setPen(QColor(Qt::blue));
    const QFont font(GLOBALSTYLE::fontFamily, 12);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    painter.setClipRect(rect);
    const int x1 = rect.left(), y1 = rect.top(), x2 = rect.right(), y2 = rect.bottom();
    for (std::size_t i = 0; i < _ringRadii.size(); ++i) {
        const double rho = _ringRadii[i];
        const int left = screenX(_beamCentreX - rho), right = screenX(_beamCentreX + rho);
        const int top = screenY(_beamCentreY - rho), bottom = screenY(_beamCentreY + rho);
        const int cx = screenX(_beamCentreX), cy = screenY(_beamCentreY);
        const int r = (right - left) / 2;
        const double nx = std::clamp<double>(cx, 0, W) - cx, ny = std::clamp<double>(cy, 0, H) - cy;
        const double fx = std::max<double>(std::abs(cx - 0.0), std::abs(double(W) - cx));
        const double fy = std::max<double>(std::abs(cy - 0.0), std::abs(double(H) - cy));
        const double r2 = double(r) * r;
        if (r2 < nx * nx + ny * ny || r2 > fx * fx + fy * fy) continue;
        painter.drawArc(QRect(left, top, right - left, bottom - top), 0, 5760);
        QPoint anchor;
        bool found = false;
        QPoint points[2];
        if (x1 <= cx && cx <= x2 && y1 <= cy - r && cy - r <= y2) {
            anchor = QPoint(cx, cy - r);
            found = true;
        } else if (intersectCircleWithLine(cx, cy, r, x1, y1, x2, y1, points) > 0) {
            anchor = points[0];
            found = true;
        } else if (intersectCircleWithLine(cx, cy, r, x1, y1, x1, y2, points) > 0) {
            anchor = points[0];
            found = true;
        } else if (intersectCircleWithLine(cx, cy, r, x2, y1, x2, y2, points) > 0) {
            anchor = points[0];
            found = true;
        } else if (x1 <= cx - r && cx - r <= x2 && y1 <= cy && cy <= y2) {
            anchor = QPoint(cx - r, cy);
            found = true;
        }
        if (!found || i >= _ringLabels.size()) continue;
        const QString& label = _ringLabels[i];
        const int tw = metrics.horizontalAdvance(label), th = metrics.height();
        const int lx = std::max(x1, std::min(anchor.x(), x2 - x1 - tw - 4));
        const int ly = std::max(y1, std::min(anchor.y(), y2 - y1 - th - 4));
        painter.fillRect(QRect(lx, ly, tw + 10, th + 10), Qt::white);
        painter.drawText(QRectF(lx + 5, ly + 5, tw, th), label, QTextOption());
    }
    painter.setClipping(false);
    painter.restore();
}

}  // namespace ostrel
