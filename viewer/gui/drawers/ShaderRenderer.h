#pragma once
// The shader path of an image view: the frame's values and mask are read by
// the card where the view model holds them, or (where the driver cannot, or
// the frame is too large for it) go onto the card as they are
// (FrameTextures), and shaders colour them there over the colour table's
// ramps, a program for each pixel kind, each way of reading the frame and
// for the flat image and the height surface, each built when a frame first
// needs it; a large frame of a new shape that goes onto the card goes part
// first as one tile of its own (a frame read in place is whole at once).

#include <QOpenGLBuffer>
#include <QOpenGLShaderProgram>

#include <memory>

#include "drawers/ContextGlFunctions.h"
#include "drawers/FrameRenderer.h"
#include "drawers/FrameTextures.h"

namespace ostrel {

class ShaderRenderer : public FrameRenderer, protected ContextGlFunctions {
public:
    // context is current; textures outlive the renderer; framebuffers:
    // whether the context has those of OpenGL 3 (the image layer is kept
    // then); inPlaceTexels: the most pixels of a frame read in place (0:
    // none is).
    ShaderRenderer(QOpenGLContext* context, FrameTextures& textures, bool framebuffers, GLint inPlaceTexels);
    ~ShaderRenderer() override;

    void release() override;
    void takeFrame(const FrameInput& in) override;
    bool setContrast(const FrameInput& in, const QRect& visible) override;
    FrameEvent start(const FrameInput& in, const QRect& part) override;
    std::optional<FrameEvent> followWithWhole(const FrameInput& in) override;
    bool completeNow(const FrameInput& in) override;
    bool partCovers(const QRect& part) const override;
    GLint tileFormat(const PixelKindRow& kind) const override { return kind.internalFormat; }
    bool hasPixelSource() const override { return _textures.hasPixels(); }
    void drawTiles(const FrameInput& in, const TileView& view) override;
    bool paintPart(QPainter&, const FrameInput&, const TileView&) override { return false; }
    void paintWhole(QPainter&, const FrameInput&, const TileView&) override {}

private:
    // The uniforms and attribute of the program bound last.
    struct Locations {
        int coord2d = -1;
        int transformationMatrix = -1;
        int selectRegionMatrix = -1;
        int textureImg = -1;
        int textureMask = -1;
        int linData = -1;
        int logData = -1;
        int logDataSize = -1;
        int saturatedColor = -1;
        int defectiveColor = -1;
        int countCutoff = -1;
        int highlightDefective = -1;
        int highlightSaturated = -1;
        int logForeground = -1;
        int foreground = -1;
        int background = -1;
        int slope = -1;
        int logSlope = -1;
        int logOffset = -1;
        int frameSize = -1;
        int maskSize = -1;
    };

    QOpenGLShaderProgram& _bind(bool surface, const PixelKindRow& kind);
    void _lookUpLocations(QOpenGLShaderProgram& program, bool full, bool inPlace);
    void _uploadRamps(const halvren::imglib::YColorTable& table, bool keep);
    void _setUniform(QOpenGLShaderProgram& program, int location, const UniformValue& value);
    void _deleteRamps();

    FrameTextures& _textures;
    // [surface][kind][frame read in place]
    std::unique_ptr<QOpenGLShaderProgram> _programs[2][kPixelKindCount][2];
    Locations _loc;
    // The linear and logarithmic ramps of the colour table.
    GLuint _ramps[2] = {0, 0};
    QOpenGLBuffer _quadVertexBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer _quadIndexBuffer{QOpenGLBuffer::IndexBuffer};
    QOpenGLBuffer _meshVertexBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer _meshLineIndexBuffer{QOpenGLBuffer::IndexBuffer};
};

}  // namespace ostrel
