#pragma once
// The native window an image view draws in and its OpenGL context; it says
// when a frame of the view reached the screen. A native window of its own,
// not the top-level window's composition: a repaint of a view swaps only its
// window, and a repaint of any other widget is a plain raster flush (with a
// QOpenGLWidget in it, Qt composed the whole top-level window through OpenGL
// on every repaint, 25-60 ms for a full-HD window under Mesa's software
// renderer). The context is made on the window's first exposure and is
// current on the window (or on an off-screen surface while the window has no
// native counterpart). A repaint hands the frame's commands to the renderer
// and returns to the event loop: a fence marks the frame's end, a 1 ms timer
// looks for it and swaps the window then (after at most 2 s the swap waits
// for the rest), so that the GUI thread does not stand still while a software
// renderer draws (20-40 ms for a full-HD view with a large translucent
// region). One frame at a time: a repaint asked for meanwhile follows the
// swap. What stays on the GUI thread is issuing the commands and the window
// system's round trips (the driver asks the X server for the window's size
// after each swap and waits for the server to take the picture). The window
// is drawn when it is exposed and when a repaint is asked for while it is
// exposed (a repaint asked for while it is not waits for the next exposure);
// it hands its input to the view widget, whose handlers take it as if it had
// arrived there. A grab draws the view into a framebuffer of its own. A
// window whose view closed may be kept, context and all, and handed to the
// next view (release, then adopt; DrawerWindowPool): its client is then asked
// to set up as if the context were new. What the context says of itself is
// asked of the driver once, when it is made, and kept with it: asked again by
// every view of a kept context, it left some of the driver's memory behind
// each time.

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <string>

#include "drawers/ContextGlFunctions.h"

class QOffscreenSurface;
class QOpenGLContext;
class QWidget;

namespace ostrel {

// What a context says of itself: its version, the bits of its buffers,
// whether it has the extension the shaders need, and what the shaders need
// to read a frame where it lies in the process's memory.
struct ContextFacts {
    std::string version;  // GL_VERSION
    int major = 0;
    int minor = 0;
    GLint bits[10] = {};  // colour (r, g, b, a), depth, stencil, accumulation (r, g, b, a)
    bool textureRg = false;
    // The process's memory as a buffer's store, read where it lies
    // (GL_AMD_pinned_memory).
    bool pinnedMemory = false;
    // Buffer textures: in the calls (GL_ARB_texture_buffer_object; core
    // from OpenGL 3.1), in GLSL 1.30 shaders (GL_EXT_gpu_shader4), and the
    // most texels one holds (0 without them).
    bool bufferTextureCalls = false;
    bool shaderBufferTextures = false;
    GLint maxBufferTexels = 0;
};

class DrawerWindow : public QWindow, protected ContextGlFunctions {
public:
    // What a picture handed to the renderer showed, handed back at its swap.
    struct Picture {
        quint64 generation = 0;
        bool part = false;
    };

    // What the window asks of the view it draws.
    class Client {
    public:
        // The context was made and is current.
        virtual void initializeGL() = 0;
        // The size drawn at changed (device pixels), before the paint.
        virtual void resizeGL(int width, int height) = 0;
        // Draws the view into the framebuffer bound (its viewport set).
        virtual void paintGL() = 0;
        // Whether a repaint asked for may draw now (an exposure always does).
        virtual bool readyToPaint() const = 0;
        // What the paint just made shows.
        virtual Picture paintedPicture() const = 0;
        // A picture the window showed last was handed to the window system.
        virtual void pictureShown(const Picture& picture) = 0;

    protected:
        ~Client() = default;
    };

    // view takes the window's input; both must outlive the window's use.
    DrawerWindow(Client* client, QWidget* view);
    ~DrawerWindow() override;

    // The window leaves its view (the view's objects of the context freed
    // already): no frame under way, nothing drawn or handed on until a new
    // view adopts it.
    void releaseClient();
    // A new view takes the window; the context, if there is one, counts as
    // new to it (its initializeGL comes with the next makeContext).
    void adopt(Client* client, QWidget* view);

    // Draws the view now when the window is exposed and no frame is under
    // way, else once that frame is swapped or at the next exposure.
    void requestPaint();
    // Makes the context (the window's native counterpart must exist) and has
    // the view set up in it once; true when there is one.
    bool makeContext();
    // What runs once, right before the process's first context is made: the
    // end of a load of the driver under way on another connection, so that
    // the two never run at once. Nothing unless set (main thread).
    static void beforeFirstContext(std::function<void()> wait);
    // The context; null before it is made.
    QOpenGLContext* context() const { return _context; }
    // What the context says of itself; all zero before it is made.
    const ContextFacts& contextFacts() const { return _facts; }
    // Makes the context current (on the window, or on an off-screen surface
    // while the window has no native counterpart).
    void makeCurrent();
    void doneCurrent();
    // Frees the context (and the off-screen surface): its aboutToBeDestroyed
    // comes first.
    void releaseContext();
    // The framebuffer the current paint draws into: the window's, or a grab's.
    GLuint targetFramebuffer() const { return _target; }
    // The view drawn at width x height device pixels into a framebuffer of
    // its own and read back (opaque, top row first); a null image without a
    // context or a size.
    QImage grabFramebuffer(int width, int height, qreal devicePixelRatio);
    // Whether a frame is with the renderer, not yet swapped.
    bool frameUnderWay() const { return _fence != nullptr; }

protected:
    void exposeEvent(QExposeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void _paint();
    void _render();
    void _paintInto(GLuint framebuffer, int width, int height);
    void _swapWhenDrawn();
    void _dropFence();
    void _endFrame();
    void _swap();
    void _frameDone();
    void _forward(QEvent* event);

    Client* _client;
    QWidget* _view;
    QOpenGLContext* _context = nullptr;
    ContextFacts _facts;
    // Whether the view has set up in the context (initializeGL).
    bool _clientSetUp = false;
    QOffscreenSurface* _offscreen = nullptr;
    GLuint _target = 0;
    // The size the view was last drawn at (resizeGL follows a change).
    int _drawnWidth = -1;
    int _drawnHeight = -1;
    // Whether a repaint was asked for since the last paint.
    bool _dirty = true;
    // The frame with the renderer: its fence, what it shows, when it was
    // handed over, and the timer that looks for its end.
    GLsync _fence = nullptr;
    Picture _picture;
    QElapsedTimer _frameClock;
    QTimer _swapTimer;
};

}  // namespace ostrel
