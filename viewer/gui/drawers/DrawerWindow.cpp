#include "drawers/DrawerWindow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QExposeEvent>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QPlatformSurfaceEvent>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

namespace ostrel {

namespace {

ContextFacts askContextFacts(QOpenGLFunctions_3_0& gl) {
    ContextFacts facts;
    const char* version = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
    if (version) facts.version = version;
    if (!version || std::sscanf(version, "%d.%d", &facts.major, &facts.minor) != 2)
        facts.major = facts.minor = 0;
    const GLenum names[10] = {GL_RED_BITS,        GL_GREEN_BITS,      GL_BLUE_BITS,      GL_ALPHA_BITS,
                              GL_DEPTH_BITS,      GL_STENCIL_BITS,    GL_ACCUM_RED_BITS, GL_ACCUM_GREEN_BITS,
                              GL_ACCUM_BLUE_BITS, GL_ACCUM_ALPHA_BITS};
    for (int i = 0; i < 10; ++i) gl.glGetIntegerv(names[i], &facts.bits[i]);
    const char* extensions = reinterpret_cast<const char*>(gl.glGetString(GL_EXTENSIONS));
    auto has = [extensions](const char* name) {
        // A whole name of the list, not the start of a longer one.
        const std::size_t n = std::strlen(name);
        for (const char* at = extensions; at && (at = std::strstr(at, name)); at += n)
            if ((at == extensions || at[-1] == ' ') && (at[n] == ' ' || at[n] == '\0')) return true;
        return false;
    };
    facts.textureRg = has("GL_ARB_texture_rg");
    facts.pinnedMemory = has("GL_AMD_pinned_memory");
    facts.bufferTextureCalls = has("GL_ARB_texture_buffer_object");
    facts.shaderBufferTextures = has("GL_EXT_gpu_shader4");
    // Asked of every context (an error where it has no buffer textures).
    gl.glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &facts.maxBufferTexels);
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    return facts;
}

std::function<void()>& firstContextWait() {
    static std::function<void()> wait;
    return wait;
}

}  // namespace

void DrawerWindow::beforeFirstContext(std::function<void()> wait) { firstContextWait() = std::move(wait); }

DrawerWindow::DrawerWindow(Client* client, QWidget* view) : _client(client), _view(view) {
    setSurfaceType(QSurface::OpenGLSurface);
    _swapTimer.setTimerType(Qt::PreciseTimer);
    _swapTimer.setInterval(1);
    QObject::connect(&_swapTimer, &QTimer::timeout, this, [this] { _swapWhenDrawn(); });
}

DrawerWindow::~DrawerWindow() { releaseContext(); }

void DrawerWindow::releaseClient() {
    _endFrame();
    _client = nullptr;
    _view = nullptr;
    _clientSetUp = false;
    _drawnWidth = _drawnHeight = -1;
    _dirty = true;
    _picture = Picture();
    unsetCursor();
}

void DrawerWindow::adopt(Client* client, QWidget* view) {
    _client = client;
    _view = view;
    _clientSetUp = false;
    _dirty = true;
}

void DrawerWindow::requestPaint() {
    _dirty = true;
    if (isExposed()) requestUpdate();
}

bool DrawerWindow::makeContext() {
    if (!_client) return false;
    if (_context) {
        if (!_clientSetUp) {
            makeCurrent();
            _clientSetUp = true;
            _client->initializeGL();
        }
        return true;
    }
    if (!handle()) return false;
    if (std::function<void()> wait = std::exchange(firstContextWait(), nullptr)) wait();
    auto* context = new QOpenGLContext();
    context->setFormat(requestedFormat());
    if (!context->create() || !context->makeCurrent(this)) {
        delete context;
        std::cerr << "ImageDrawer: no OpenGL context for the view" << std::endl;
        return false;
    }
    _context = context;
    _target = _context->defaultFramebufferObject();
    useGlFunctionsOf(_context);
    _facts = askContextFacts(*gl());
    _clientSetUp = true;
    _client->initializeGL();
    return true;
}

void DrawerWindow::makeCurrent() {
    if (!_context) return;
    if (handle()) {
        _context->makeCurrent(this);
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

void DrawerWindow::doneCurrent() {
    if (_context) _context->doneCurrent();
}

// No frame under way any more, and the context current nowhere.
void DrawerWindow::_endFrame() {
    _swapTimer.stop();
    if (!_context) return;
    makeCurrent();
    _dropFence();
    _context->doneCurrent();
}

void DrawerWindow::releaseContext() {
    _endFrame();
    if (_context) {
        // Its aboutToBeDestroyed comes while the pointer is still set, so that
        // a view freeing its objects then can make it current.
        delete _context;
        _context = nullptr;
    }
    _facts = ContextFacts();
    _clientSetUp = false;
    useGlFunctionsOf(nullptr);
    delete _offscreen;
    _offscreen = nullptr;
}

void DrawerWindow::exposeEvent(QExposeEvent*) {
    if (!isExposed() || !_client) return;
    _dirty = true;
    _paint();
}

bool DrawerWindow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::UpdateRequest:
            if (_client && _dirty && isExposed() && _client->readyToPaint()) _paint();
            return true;
        case QEvent::PlatformSurface:
            // The native window goes: the context leaves it first.
            if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                    QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed &&
                _context && QOpenGLContext::currentContext() == _context && _context->surface() == this)
                _context->doneCurrent();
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
            if (_view) _forward(event);
            return true;
        default:
            break;
    }
    return QWindow::event(event);
}

// One frame at a time: while the renderer draws one, the next waits for its
// swap.
void DrawerWindow::_paint() {
    if (_fence) return;
    _dirty = false;
    _render();
}

void DrawerWindow::_render() {
    if (!makeContext()) return;
    if (!_context->makeCurrent(this)) return;
    const qreal ratio = devicePixelRatio();
    const int width = static_cast<int>(std::lround(this->width() * ratio));
    const int height = static_cast<int>(std::lround(this->height() * ratio));
    if (width <= 0 || height <= 0) return;
    _paintInto(_context->defaultFramebufferObject(), width, height);
    // What this frame shows, for its swap (a newer frame may come meanwhile).
    _picture = _client->paintedPicture();
    // The renderer draws the frame while the event loop runs on (a software
    // renderer takes tens of milliseconds for a large view); the frame is
    // swapped once it is drawn. Without sync objects the swap waits for it.
    if (hasGlSync()) _fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!_fence) {
        _swap();
        return;
    }
    glFlush();
    _frameClock.start();
    _swapTimer.start();
}

// The view drawn into framebuffer at width x height device pixels, the
// context current; resizeGL first when the size changed.
void DrawerWindow::_paintInto(GLuint framebuffer, int width, int height) {
    if (width != _drawnWidth || height != _drawnHeight) {
        _drawnWidth = width;
        _drawnHeight = height;
        _client->resizeGL(width, height);
    }
    const GLuint previous = _target;
    _target = framebuffer;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    _client->paintGL();
    _target = previous;
}

// The frame under way swapped once the renderer has drawn it, or after
// FRAME_WAIT_MS (the swap then waits for the rest); dropped when the native
// window went or is hidden (its next exposure draws it anew).
void DrawerWindow::_swapWhenDrawn() {
    constexpr qint64 FRAME_WAIT_MS = 2000;
    if (!_fence || !_context) {
        _swapTimer.stop();
        return;
    }
    const bool shown = handle() && isExposed();
    if (shown) {
        if (QOpenGLContext::currentContext() != _context || _context->surface() != this)
            _context->makeCurrent(this);
        if (glClientWaitSync(_fence, 0, 0) == GL_TIMEOUT_EXPIRED && _frameClock.elapsed() < FRAME_WAIT_MS)
            return;
    } else {
        makeCurrent();
    }
    _dropFence();
    if (shown)
        _swap();
    else
        _frameDone();
}

void DrawerWindow::_dropFence() {
    _swapTimer.stop();
    if (!_fence) return;
    glDeleteSync(_fence);
    _fence = nullptr;
}

void DrawerWindow::_swap() {
    _context->swapBuffers(this);
    if (_client) _client->pictureShown(_picture);
    _frameDone();
}

// A frame went to the window system (or was dropped): a repaint asked for
// while it was being drawn follows now.
void DrawerWindow::_frameDone() {
    if (_dirty && isExposed()) requestUpdate();
}

QImage DrawerWindow::grabFramebuffer(int width, int height, qreal devicePixelRatio) {
    if (!_context || !_client || width <= 0 || height <= 0) return QImage();
    makeCurrent();
    QOpenGLFramebufferObject target(width, height, QOpenGLFramebufferObject::CombinedDepthStencil,
                                    GL_TEXTURE_2D, GL_RGBA8);
    if (!target.isValid()) return QImage();
    _paintInto(target.handle(), width, height);
    // Rows bottom-up as OpenGL gives them, made opaque (the view's format
    // has no alpha).
    QImage image(width, height, QImage::Format_RGBA8888);
    glBindFramebuffer(GL_FRAMEBUFFER, target.handle());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl()->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    glBindFramebuffer(GL_FRAMEBUFFER, _target);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) row[4 * x + 3] = 255;
    }
    image.reinterpretAsFormat(QImage::Format_RGBX8888);
    image = image.mirrored();
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

// The window fills the widget from its top-left corner: the event's local
// position is the widget's. A right press also asks the widget for its
// context menu, as a press on a widget does.
void DrawerWindow::_forward(QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        (_view->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus)
        _view->setFocus(Qt::MouseFocusReason);
    QApplication::sendEvent(_view, event);
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton && _view->contextMenuPolicy() != Qt::NoContextMenu) {
            QContextMenuEvent menu(QContextMenuEvent::Mouse, mouse->position().toPoint(),
                                   mouse->globalPosition().toPoint(), mouse->modifiers());
            QApplication::sendEvent(_view, &menu);
        }
    }
}

}  // namespace ostrel
