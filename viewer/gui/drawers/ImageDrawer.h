#pragma once
// The OpenGL view of one image of a view model: the image in a pixel type the
// card samples (32-bit float, unsigned or signed; the loader's own pixels when
// they already have it, else a converted copy), uploaded with its mask as
// textures and coloured by shaders over the colour table's ramps, or coloured
// on the processor (YColorMap::rgb) into colour textures. A frame larger than
// the card's texture limit goes up in tiles of at most that limit, each drawn
// as its own quad at full resolution. The transforms between widget pixels and image coordinates through
// the model's viewport; panning by drag; resolution rings. The main view and
// the thumbnail complete it. Main thread only.
//
// The drawing goes to a native OpenGL window (a QWindow in a window
// container that fills the widget), not into the top-level window's
// composition: a repaint of the view swaps its own window, and a repaint of
// any other widget no longer composes the whole top-level window through
// OpenGL. A repaint hands the frame's commands to the renderer and returns to
// the event loop; the window is swapped once the renderer has drawn the frame
// (one frame at a time: a repaint asked for meanwhile follows the swap). The
// window's input is handed to the widget's own handlers (same
// local coordinates); the OpenGL steps (initializeGL, paintGL, resizeGL) and
// the calls of QOpenGLWidget (update, makeCurrent, context, grabFramebuffer,
// ...) keep their names and meaning.

#include <QCursor>
#include <QElapsedTimer>
#include <QOpenGLBuffer>
#include <QOpenGLShaderProgram>
#include <QRect>
#include <QRectF>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include <yimage/YImage.h>

#include "drawers/ContextGlFunctions.h"
#include "model/OstrelService.h"
#include "records/ViewData.h"

class QPainter;
class QMouseEvent;
class QOffscreenSurface;
class QOpenGLContext;
class QWheelEvent;
class QWindow;

namespace ostrel {

class NewestJobRunner;

class ImageDrawer : public QWidget, protected ContextGlFunctions {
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
    bool glslEnabled() const { return _glslEnabled; }
    // The displayed colours (0xAARRGGBB) of a rectangle of the image, computed
    // on the processor.
    halvren::imglib::YImage rgbData(int x, int y, int width, int height) const;
    // The current frame; an empty image before OpenGL is initialised.
    QImage grab();

    // The view model; not owned.
    OstrelService* service() const { return _service; }
    // The pixel source in use (tests): the image in its upload type (the view
    // model's own buffer when its type is one the card takes) and the mask as
    // 32-bit words (empty when the image carries none of its shape).
    const halvren::imglib::YImage& uploadedImage() const { return _image; }
    const halvren::imglib::YImage& uploadedMask() const { return _mask; }
    // The ring count last asked of the view model (-1 before the first).
    int ringCount() const { return _ringCount; }
    int glMajorVersion() const { return _glMajorVersion; }

    // Conversions for the upload, each value kept without wrapping: FLOAT to
    // 32-bit float, UINT to 32-bit unsigned, any other type to 32-bit signed,
    // values beyond the target's range saturating; metadata kept. An image
    // already of the target type is returned as it is (sharing its pixels).
    static halvren::imglib::YImage convertForUpload(const halvren::imglib::YImage& image);
    // A mask as 32-bit unsigned words: integer masks keep their low 32 bits,
    // a bool mask gives 0 or 1, a float mask keeps whole numbers in [0, 2^32)
    // and gives 1 for any other non-zero value, 0 for NaN. A UINT 32 mask is
    // returned as it is (sharing its pixels).
    static halvren::imglib::YImage convertMask(const halvren::imglib::YImage& mask);
    // The largest texture side the card takes (GL_MAX_TEXTURE_SIZE); 0 before
    // initialisation. A larger frame is shown in tiles of at most this side.
    int maxTextureSize() const { return _maxTextureSize; }
    // The tiles of the current frame on the card (1 when it fits one texture;
    // 0 before an upload).
    int tileCount() const { return static_cast<int>(_tiles.size()); }
    // How often the image layer (the frame through the colour map at the
    // current viewport and size) was drawn from the frame's textures; a
    // repaint that changes only what lies over it copies the kept layer.
    int imageLayerRenders() const { return _layerRenders; }
    // Whether a new frame's image layer is under way: its colours being
    // made on the worker (processor path) or the layer being drawn in bands
    // between turns of the event loop (the widget is repainted once it is
    // whole; a repaint that cannot wait draws the rest at once).
    bool imageLayerPending() const { return _nextBand >= 0 || _bandsAfterColours; }
    // Processor path: whether the colours of the frame (or of a change of
    // its contrast or highlights) are being made on the view's worker; the
    // frame shown stays the previous one until they are on the card (a
    // grab or an exposure waits for them).
    bool coloursPending() const { return _colourPending; }
    // How many colourings made on the worker were taken (one that a newer
    // request overtook is dropped, not taken).
    int colouringsTaken() const { return _colouringsTaken; }
    // Whether a frame is with the renderer, not yet swapped (a repaint asked
    // for meanwhile follows its swap).
    bool frameUnderWay() const { return _frameFence != nullptr; }
    // Whether only the part in view of a large frame of a new shape is
    // coloured (processor path) or on the card (shaders) yet: the rest
    // follows once that part is on the screen.
    bool framePartFirst() const {
        return _frameUploadPending || (_colourPending && !_previewColours.empty());
    }
    // Whether the frame swapped last showed only that part, of the image and
    // contrast shown now.
    bool partOnScreen() const { return _partOnScreen; }
    // Drawers initialised from now on take the OpenGL major version as at
    // most major (0: as the context reports it); a limit of 1 selects the
    // painter path of old OpenGL, 2 the fixed-function path without shaders.
    static void setGlVersionLimit(int major);

    // The OpenGL surface, under QOpenGLWidget's names. update() repaints the
    // view (it hides QWidget::update, which repaints no OpenGL pixels);
    // makeCurrent() makes the view's context current (on its window, or on
    // an off-screen surface while the window has no native counterpart);
    // context() is null before initialisation; defaultFramebufferObject() is
    // the framebuffer a paint draws into; grabFramebuffer() draws the view
    // into a framebuffer of its own and reads it back (a null image before
    // initialisation).
    void update();
    void makeCurrent();
    void doneCurrent();
    QOpenGLContext* context() const { return _context; }
    GLuint defaultFramebufferObject() const { return _targetFramebuffer; }
    QImage grabFramebuffer();
    // The cursor, on the widget and on the native window the view draws in.
    void setCursor(const QCursor& cursor);
    // The native window the view draws in (tests).
    QWindow* surfaceWindow() const;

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

    virtual void initializeGL();
    virtual void paintGL();
    virtual void resizeGL(int w, int h);
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    // Asks for a repaint; while a new frame's layer is drawn in bands, the
    // repaint follows when it is whole.
    void repaintSoon();
    // The widget's size in device pixels.
    int widgetWidth() const;
    int widgetHeight() const;

    OstrelService* _service;
    halvren::imglib::YImage _image;
    halvren::imglib::YImage _mask;
    halvren::imglib::YImage _colorImage;
    ViewportData _viewportData;
    ContrastData _contrastData;

private:
    class Surface;
    friend class Surface;

    // One texture on the card and the shape of its storage, kept from frame
    // to frame while the shape stays.
    struct Texture {
        GLuint id = 0;
        int width = 0;
        int height = 0;
        GLint internalFormat = 0;
    };
    // A piece of the frame of at most the texture limit in each direction:
    // the image rectangle it covers, its pixels (or colours on the processor
    // path) and its mask.
    struct Tile {
        QRect rect;
        Texture pixels;
        Texture mask;
    };

    // What an image layer was drawn for: the count of changes of the frame's
    // textures and the shaders' levels, the widget's size and the viewport.
    struct LayerKey {
        quint64 generation = 0;
        int width = 0;
        int height = 0;
        double scale = 0;
        double offsetX = 0;
        double offsetY = 0;
        int zoomPower = 0;
        float elevation = 0;
        float azimuth = 0;
        bool operator==(const LayerKey&) const = default;
    };
    // An image layer kept on the card (2-D view, OpenGL 3 or later): a colour
    // texture of the widget's size in a framebuffer of its own.
    struct ImageLayer {
        GLuint framebuffer = 0;
        GLuint texture = 0;
        int width = 0;
        int height = 0;
        bool valid = false;
        LayerKey key;
    };

    void _renderScene(QPainter& painter);
    bool _ensureContext();
    void _renderToWindow();
    void _swapWhenDrawn();
    void _dropFrameFence();
    void _swap();
    void _paintInto(GLuint framebuffer, int width, int height);
    void _drawImage(const QRect& rect, const QRectF& range, int width, int height);
    void _drawTiles(const QRect& rect, const QRectF& range, int width, int height);
    bool _layerUsable() const;
    LayerKey _layerKey(int width, int height) const;
    bool _prepareLayer(ImageLayer& layer, int width, int height);
    void _deleteLayers();
    void _imageChanged() { ++_generation; }
    void _startBands();
    void _drawNextBand();
    void _pushSceneState(int width, int height);
    void _popSceneState();
    void _clearFrame(QPainter& painter);
    void _beginNativeScene(QPainter& painter, int width, int height);
    void _endNativeScene(QPainter& painter);
    void _drawTilesWithShaders(const QRectF& range, int width, int height);
    void _drawColourTiles(const QRect& rect, const QRectF& range);
    void _paintColourImage(QPainter& painter, const QRect& rect, const QRectF& range);
    void _drawRings(QPainter& painter, const QRect& rect, const QRectF& range);
    void _deleteTextures();
    void _deleteTexture(Texture& texture);
    void _layOutTiles();
    void _uploadPixels();
    void _uploadTileValues(Tile& tile);
    void _uploadFrame();
    void _uploadPart(const QRect& part);
    bool _tilesHoldFrame() const;
    bool _partCovers() const;
    void _wholeFrameOnCard();
    void _upload(Texture& texture, GLint minFilter, GLint internalFormat, const QRect& part, GLenum format,
                 GLenum type, const char* origin, int rowLength, int pixelBytes);
    void _uploadColorImage(bool partial, int left, int top);
    void _reserveColourTiles();
    void _uploadRamps(bool keep);
    void _setShaderContrast(const ContrastData& c);
    void _setShaderLevels(QOpenGLShaderProgram& program, const ContrastData& c);
    void _colourOnProcessor(const ContrastData& c);
    void _colourInBackground();
    void _postColours();
    void _postWholeColours();
    QRect _previewPart() const;
    void _takePreview();
    bool _previewCovers() const;
    void _paintPreview(QPainter& painter, const QRect& rect, const QRectF& range);
    void _finishColouring();
    void _coloursArrived();
    QSharedPointer<QOpenGLShaderProgram> _bind2d();
    QSharedPointer<QOpenGLShaderProgram> _bind3d();
    void _lookUpLocations(QOpenGLShaderProgram& program, bool full);
    QSharedPointer<QOpenGLShaderProgram> _buildProgram(const char* name, const QString& vertex,
                                                       const QString& fragment, const char* pixelKind);
    bool _hasPixelSource() const;

    // What the worker hands back: the newest request it finished and its
    // colours (empty when colouring failed).
    struct ColourHandOver;

    static int _glVersionLimit;
    std::unique_ptr<NewestJobRunner> _colourRunner;
    std::shared_ptr<ColourHandOver> _colourHandOver;
    quint64 _colourRequest = 0;
    bool _colourPending = false;
    bool _colourFailed = false;
    bool _bandsAfterColours = false;
    int _colouringsTaken = 0;
    // Processor path, a large frame: the colours of the part in view made
    // first and painted (by the painter, from _previewColours of the image
    // rectangle _previewRect) while the whole frame's wait to be made
    // (_wholeColours) until that frame is on the screen. _holdColours: the
    // request is posted once the new frame's viewport is set.
    std::function<void()> _wholeColours;
    std::function<void(QRect)> _previewColoursJob;
    halvren::imglib::YImage _previewColours;
    QRect _previewRect;
    bool _holdColours = false;
    bool _grabbing = false;
    // Shader path, a large frame of a new shape: only the part in view is on
    // the card (one tile) until that is on the screen.
    bool _frameUploadPending = false;
    Surface* _surface = nullptr;
    QWidget* _container = nullptr;
    // The frame handed to the renderer and not yet swapped: its fence, when
    // it was handed over, and the timer that looks for its end.
    GLsync _frameFence = nullptr;
    QElapsedTimer _frameClock;
    QTimer* _swapTimer = nullptr;
    QOpenGLContext* _context = nullptr;
    QOffscreenSurface* _offscreen = nullptr;
    // The framebuffer the current paint draws into: the window's, or a
    // grab's own.
    GLuint _targetFramebuffer = 0;
    // The size the view was last drawn at (resizeGL follows a change).
    int _drawnWidth = -1;
    int _drawnHeight = -1;
    bool _initialized = false;
    std::vector<Tile> _tiles;
    // The layer shown (front) and the one a new frame is drawn into in bands.
    ImageLayer _layers[2];
    int _front = 0;
    quint64 _generation = 0;
    // What the frame with the renderer shows, and whether the one swapped
    // last showed the part in view only (see framePartFirst).
    bool _paintedPart = false;
    quint64 _paintedGeneration = 0;
    bool _partOnScreen = false;
    int _layerRenders = 0;
    // The next band of the back layer (-1: none under way), what the bands
    // are drawn for, and whether a repaint waits for them.
    int _nextBand = -1;
    LayerKey _bandsKey;
    bool _holdRepaint = false;
    QTimer* _bandTimer = nullptr;
    // The linear and logarithmic ramps of the colour table (shader path).
    GLuint _ramps[2] = {0, 0};
    // The mask whose words the tiles' mask textures hold: held so that its
    // buffer cannot go while it is compared with the next frame's.
    halvren::imglib::YImage _maskOnCard;
    int _glMajorVersion = 0;
    int _glMinorVersion = 0;
    int _maxTextureSize = 0;
    QOpenGLBuffer _quadVertexBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer _quadIndexBuffer{QOpenGLBuffer::IndexBuffer};
    QOpenGLBuffer _meshVertexBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer _meshLineIndexBuffer{QOpenGLBuffer::IndexBuffer};
    QColor _backgroundColor;
    PlottingMode _plottingMode = PLOT_IMAGE;
    int _cursorX = 0;
    int _cursorY = 0;
    int _lastX = 0;
    int _lastY = 0;
    int _ringCount = -1;
    double _beamCentreX = 0;
    double _beamCentreY = 0;
    std::vector<double> _ringRadii;
    std::vector<QString> _ringLabels;
    QElapsedTimer _wheelTimer;
    bool _moveImage = true;
    bool _glslEnabled;

    QSharedPointer<QOpenGLShaderProgram> _glslProgram2d, _glslProgram2dUInt, _glslProgram2dFloat;
    QSharedPointer<QOpenGLShaderProgram> _glslProgram3d, _glslProgram3dUInt, _glslProgram3dFloat;
    int _glslCoord2d = -1;
    int _glslTransformationMatrix = -1;
    int _glslSelectRegionMatrix = -1;
    int _glslTextureImg = -1;
    int _glslTextureMask = -1;
    int _glslLinData = -1;
    int _glslLogData = -1;
    int _glslLogDataSize = -1;
    int _glslSaturatedColor = -1;
    int _glslDefectiveColor = -1;
    int _glslCountCutoff = -1;
    int _glslHighlightDefective = -1;
    int _glslHighlightSaturated = -1;
    int _glslLogForeground = -1;
    int _glslForeground = -1;
    int _glslBackground = -1;
    int _glslSlope = -1;
    int _glslLogSlope = -1;
    int _glslLogOffset = -1;
};

// Points where the segment (x1, y1)-(x2, y2) meets the circle about (cx, cy)
// of radius r: the count (0 to 2) and the points, truncated to integers.
int intersectCircleWithLine(int cx, int cy, int r, int x1, int y1, int x2, int y2, QPoint points[2]);

}  // namespace ostrel
