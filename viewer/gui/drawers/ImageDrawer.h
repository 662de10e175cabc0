#pragma once
// The OpenGL view of one image of a view model: it takes the model's frame in
// a pixel kind the card samples (PixelKinds: the loader's own pixels when
// they already have it, else a converted copy) and leads it to the screen,
// one stage at a time (FrameState), through its textures (FrameTextures),
// the renderer of its drawing path (FrameRenderer: what the path keeps and
// shows first and how it paints), the kept image layer (ImageLayerCache) and
// the native window it draws in (DrawerWindow, from DrawerWindowPool: a
// closed view's window and context are kept for the next view). The transforms between widget pixels and
// image coordinates through the model's viewport (ViewGeometry); panning by drag; resolution rings. The main
// view and the thumbnail complete it. Main thread only.
//
// The OpenGL steps (initializeGL, paintGL, resizeGL) and the calls of
// QOpenGLWidget (update, makeCurrent, context, grabFramebuffer, ...) keep
// their names and meaning.

#include <QColor>
#include <QCursor>
#include <QElapsedTimer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include <yimage/YImage.h>

#include "drawers/ContextGlFunctions.h"
#include "drawers/DrawerWindow.h"
#include "drawers/FrameRenderer.h"
#include "drawers/FrameState.h"
#include "drawers/FrameTextures.h"
#include "drawers/ImageLayerCache.h"
#include "drawers/ResolutionRings.h"
#include "drawers/ViewGeometry.h"
#include "model/OstrelService.h"
#include "records/ViewData.h"

class QPainter;
class QMouseEvent;
class QOpenGLContext;
class QTimer;
class QWheelEvent;

namespace ostrel {

namespace test {
class ImageDrawerPeer;
}

class ImageDrawer : public QWidget,
                    protected ContextGlFunctions,
                    private DrawerWindow::Client,
                    private RendererHost {
    Q_OBJECT

public:
    ImageDrawer(OstrelService* service, bool glsl, QWidget* parent = nullptr);
    ~ImageDrawer() override;

    PlottingMode plottingMode() const { return _plottingMode; }
    int cursorX() const { return _cursorX; }
    int cursorY() const { return _cursorY; }
    double imgX() const { return imgX(_cursorX); }
    double imgY() const { return imgY(_cursorY); }
    double imgX(int sx) const;
    double imgY(int sy) const;
    int screenX(double x) const;
    int screenY(double y) const;
    // The part of the base image visible in the widget; all zero without image.
    QRectF visibleRange() const;
    // The widget's extent in base-image units; all zero without image.
    QRectF windowToImage() const;
    // The widget rectangle the image covers; a null rectangle without image.
    QRect imageBoundary(const ViewportData& v) const;
    QRect imageBoundary() const;
    bool moveImage() const { return _moveImage; }
    void setMoveImage(bool on) { _moveImage = on; }
    // Whether the view colours by shaders: as asked, and once its context is
    // there, as the context allows.
    bool glslEnabled() const { return _glslEnabled; }
    // The displayed colours (0xAARRGGBB) of a rectangle of the image, computed
    // on the processor.
    halvren::imglib::YImage rgbData(int x, int y, int width, int height) const;
    // The current frame; an empty image before OpenGL is initialised.
    QImage grab();

    // The view model; not owned.
    OstrelService* service() const { return _service; }
    // The OpenGL surface, under QOpenGLWidget's names. update() repaints the
    // view (it hides QWidget::update, which repaints no OpenGL pixels);
    // makeCurrent() makes the view's context current (on its window, or on
    // an off-screen surface while the window has no native counterpart);
    // context() is null before initialisation; defaultFramebufferObject() is
    // the framebuffer a paint draws into; grabFramebuffer() draws the view
    // into a framebuffer of its own and reads it back (a null image before
    // initialisation).
    void update();
    void makeCurrent() override;
    void doneCurrent();
    QOpenGLContext* context() const { return _window ? _window->context() : nullptr; }
    GLuint defaultFramebufferObject() const { return _window ? _window->targetFramebuffer() : 0; }
    QImage grabFramebuffer();
    // The cursor, on the widget and on the native window the view draws in.
    void setCursor(const QCursor& cursor);

signals:
    void newCursorCoordinates(double x, double y);
    void initializedSignal();
    // A frame of the view was handed to the window system (after the
    // renderer had drawn it).
    void frameSwapped();

public slots:
    void setPlottingMode(ostrel::PlottingMode mode);

protected slots:
    virtual void newImageSlot();
    virtual void setContrastSlot(const ostrel::ContrastData& contrast);
    virtual void setViewportSlot(const ostrel::ViewportData& viewport);

private slots:
    void _resolutionRingsSlot(bool on);
    void _defectiveSlot(bool on);
    void _saturatedSlot(bool on);
    void _changedHeaderSlot();
    void _contextDestroyed();

protected:
    virtual const halvren::imglib::YImage& baseImage() const = 0;
    virtual ContrastData defaultContrast() const = 0;
    virtual ViewportData correctViewport(const ViewportData& requested,
                                         const ViewportData& current) const = 0;
    virtual ViewportData defaultViewport() const = 0;
    virtual ViewportData effectiveViewportData() const = 0;
    virtual double imageScaleFactor() const = 0;
    virtual int moveDirection() const = 0;
    virtual void paint(QPainter*) {}
    virtual void virtualMousePressEvent(QMouseEvent*) {}
    virtual void virtualMouseReleaseEvent(QMouseEvent*) {}
    virtual void virtualMouseMoveEvent(QMouseEvent*) {}
    virtual void virtualWheelEvent(QWheelEvent*) {}

    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    // Asks for a repaint; while a new frame's layer is drawn in bands, or
    // the frame's colours are on their way, the repaint follows them.
    void repaintSoon();
    // The widget's size in device pixels.
    int widgetWidth() const;
    int widgetHeight() const;
    // The view's coordinates as they stand.
    ViewGeometry viewGeometry() const;

    OstrelService* _service;
    ViewportData _viewportData;

private:
    friend class test::ImageDrawerPeer;

    // DrawerWindow::Client
    bool readyToPaint() const override;
    DrawerWindow::Picture paintedPicture() const override { return {_generation, _paintedPart}; }
    void pictureShown(const DrawerWindow::Picture& picture) override;
    // RendererHost
    void coloursTaken(FrameEvent event) override;

    FrameInput _input() const;
    TileView _tileView(int width, int height) const;
    void _act(FrameAction action);
    void _imageChanged() { ++_generation; }
    // The frame's colours are being made and the view waits for them: its
    // repaints with it (the picture shown stays, or its part in view).
    bool _coloursPending() const;
    // The image rectangle in view that a frame's part must cover; empty
    // where the view shows no part first (the surface, old OpenGL, a frame
    // beyond the texture limit, a view of half the frame or more).
    QRect _viewPart() const;
    // The part a frame taken now goes first with: none when its tiles are on
    // the card already.
    QRect _partToShowFirst() const;
    bool _partCovers() const;
    void _checkPartInView();
    void _followWithWhole();
    void _completeFrame();
    void _renderScene(QPainter& painter);
    void _drawImage(const FrameInput& in, const TileView& view, bool part);
    bool _layerUsable() const;
    ImageLayerCache::Key _layerKey(int width, int height) const;
    void _startBands();
    void _drawNextBand();
    void _clearFrame(QPainter& painter);

    // The frame in its upload form, its kind and its mask as 32-bit words
    // (empty when the image carries none of its shape).
    halvren::imglib::YImage _image;
    const PixelKindRow* _kind;
    halvren::imglib::YImage _mask;
    ContrastData _contrastData;
    DrawerWindow* _window = nullptr;
    QWidget* _container = nullptr;
    FrameTextures _textures;
    ImageLayerCache _layers;
    // Made with the context (of the path it allows), gone with it.
    std::unique_ptr<FrameRenderer> _renderer;
    FrameState _frame;
    // The count of changes of the frame's textures, colours and levels.
    quint64 _generation = 0;
    // Whether the paint under way showed only the frame's part in view.
    bool _paintedPart = false;
    QTimer* _bandTimer = nullptr;
    QColor _backgroundColor;
    PlottingMode _plottingMode = PLOT_IMAGE;
    int _cursorX = 0;
    int _cursorY = 0;
    int _lastX = 0;
    int _lastY = 0;
    ResolutionRings _rings;
    QElapsedTimer _wheelTimer;
    bool _moveImage = true;
    bool _glslEnabled;
};

}  // namespace ostrel
