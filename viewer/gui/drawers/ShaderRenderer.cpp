/*
 * Colours a frame on the graphics card with shader programs, tile by tile, as quads for the flat
 * image or as a line grid for the surface. takeFrame comes first, because whether the frame is
 * read in place decides which program the later steps bind. setContrast loads the colour ramps and
 * leaves the levels in that program, start and followWithWhole upload pixels that are not read in
 * place, and drawTiles binds the program again and draws. These steps share the ramp textures and
 * the uniform locations of the program bound last, and they need the context to be current.
 */
#include "drawers/ShaderRenderer.h"

#include <QFile>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QVector4D>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <yimage/YColorTable.h>

namespace ostrel {

using halvren::imglib::YColorTable;

namespace shader_renderer {

// selectRegionMatrix shrinks the unit quad to the visible part of a tile. The shrunken point
// serves both as texture coordinate and as input of the position, so picture and outline stay in
// step without new vertices.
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

// The grid of the height surface, shared by every drawer.
struct MeshGrid {
    // Pairs of x and y, row by row: point (i, j) has the index i + 128 * j, which the line indices
    // rely on.
    std::vector<float> vertices;
    // Two indices per line: 128 rows and 128 columns of 127 lines each give 2 * 128 * 127 * 2 =
    // 65024 entries, the size reserved below.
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

// Built at the first call and then kept for the life of the program; each renderer copies it into
// buffers of its own context.
const MeshGrid& meshGrid() {
    static const MeshGrid grid;
    return grid;
}

// Does not return, so callers go on without a check of their own after it.
[[noreturn]] void internalError(const std::string& what) {
    std::cerr << "Internal error: " << what << std::endl;
    std::abort();
}

// A colour word 0xAARRGGBB made opaque, as the shaders take it.
QVector4D opaque(std::uint32_t argb) {
    return QVector4D(float((argb >> 16) & 255) / 255.0f, float((argb >> 8) & 255) / 255.0f,
                     float(argb & 255) / 255.0f, 1.0f);
}

// How the shaders read the frame: from the 2-D textures of its tiles, or
// from buffer textures over the frame where it lies (the texel a 2-D texture
// of the frame's size samples at c with the nearest filter, clamped to its
// edge, counted row by row).
const char* const kTileReads =
    "#define MASK_SAMPLER usampler2D\n"
    "#define VALUE_AT(c) texture(textureImg, c).r\n"
    "#define MASK_AT(c) texture(textureMask, c).r\n";
// texelAt turns a coordinate from 0 to 1 into a position in the buffer. In a frame of 100 by 50, c
// = (0.5, 0.5) gives the texel (50, 25) and the index 25 * 100 + 50 = 2550; c.x = 1 would give
// column 100, the start of the next row, and is clamped to 99.
const char* const kInPlaceReads =
    "#extension GL_EXT_gpu_shader4 : require\n"
    "#define FRAME_IN_PLACE 1\n"
    "#define MASK_SAMPLER usamplerBuffer\n"
    "#define VALUE_AT(c) texelFetchBuffer(textureImg, texelAt(c, frameSize)).r\n"
    "#define MASK_AT(c) texelFetchBuffer(textureMask, texelAt(c, maskSize)).r\n"
    "int texelAt(vec2 c, ivec2 size) {\n"
    "    ivec2 p = clamp(ivec2(floor(c * vec2(size))), ivec2(0), size - ivec2(1));\n"
    "    return p.y * size.x + p.x;\n"
    "}\n";

// What goes right after each shader's #version line: how it reads the frame
// (first: an #extension line comes before anything else) and the kind's
// definitions.
QByteArray shaderDefinitions(const PixelKindRow& kind, bool inPlace) {
    QByteArray text = inPlace ? kInPlaceReads : kTileReads;
    const QByteArray sampler = QByteArray(kind.samplerPrefix) + (inPlace ? "samplerBuffer" : "sampler2D");
    // In place, the sampler's definition goes after the first line, so that the #extension line
    // stays in front; the tile reads have no such line and take it at the start.
    text.insert(inPlace ? text.indexOf('\n') + 1 : 0, "#define PIXEL_SAMPLER " + sampler + "\n");
    return text + kind.shaderDefinitions;
}

// A shader is written once for the three pixel kinds and both ways of
// reading the frame: the definitions go right after its #version line.
QByteArray shaderSource(const QString& s, const QByteArray& definitions) {
    QByteArray text;
    // A string that begins with ":/" is the path of a Qt resource; any other is the shader's
    // source itself, as kVertex2d is.
    if (!s.startsWith(QLatin1String(":/"))) {
        text = s.toLatin1();
    } else {
        QFile file(s);
        // An unreadable resource gives an empty source.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QByteArray();
        text = file.readAll();
    }
    // GLSL wants #version ahead of the definitions, so they go in after the first line break. A
    // text without a line break comes back as it is.
    const qsizetype line = text.indexOf('\n');
    return line < 0 ? text : text.insert(line + 1, definitions);
}

// Builds one program from a vertex and a fragment shader, both with the same definitions, so that
// they agree on the pixel kind and the way of reading. A shader that does not compile ends the
// process, after its log has been printed; name only serves that message.
std::unique_ptr<QOpenGLShaderProgram> buildProgram(const char* name, const QString& vertex,
                                                   const QString& fragment, const QByteArray& definitions) {
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, shaderSource(vertex, definitions))) {
        std::cerr << program->log().toStdString() << std::endl;
        internalError(std::string(name) + "->addShader(&vshader)");
    }
    if (!program->addShaderFromSourceCode(QOpenGLShader::Fragment, shaderSource(fragment, definitions))) {
        std::cerr << program->log().toStdString() << std::endl;
        internalError(std::string(name) + "->addShader(&fshader)");
    }
    program->link();
    return program;
}

}  // namespace shader_renderer

// The context must be current, since the buffers are created here. Their contents do not depend on
// a frame: drawTiles fits the same quad and grid to each tile through matrices.
ShaderRenderer::ShaderRenderer(QOpenGLContext* context, FrameTextures& textures, bool framebuffers,
                               GLint inPlaceTexels)
    : FrameRenderer(pathTraits(DrawingPath::Shaders, framebuffers)), _textures(textures) {
    useGlFunctionsOf(context);
    _textures.allowInPlace(inPlaceTexels);
    // The programs are built when a frame first needs them (_bind): each
    // costs the driver time and memory.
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
    const shader_renderer::MeshGrid& grid = shader_renderer::meshGrid();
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

ShaderRenderer::~ShaderRenderer() = default;

// Read where it lies when it can be, else laid out in tiles for the card.
void ShaderRenderer::takeFrame(const FrameInput& in) {
    if (!_textures.readInPlace(in.image, in.mask, in.kind))
        _textures.layOut(in.image.width(), in.image.height());
}

// Frees what lives in the context, which must still be current. The ramps are plain texture ids
// that the destructor does not delete, so this call has to come before it.
void ShaderRenderer::release() {
    _deleteRamps();
    for (auto& kinds : _programs)
        for (auto& programs : kinds)
            for (auto& program : programs) program.reset();
    _quadVertexBuffer.destroy();
    _quadIndexBuffer.destroy();
    _meshVertexBuffer.destroy();
    _meshLineIndexBuffer.destroy();
    // Last, because deleting the ramps still needs the context's functions.
    useGlFunctionsOf(nullptr);
}

// An id of 0 stands for no texture. Resetting the ids makes _uploadRamps load both ramps again,
// even when it is asked to keep them.
void ShaderRenderer::_deleteRamps() {
    for (GLuint& t : _ramps)
        if (t != 0) {
            glDeleteTextures(1, &t);
            t = 0;
        }
}

// Fills _loc for program p. OpenGL answers -1 for a name that the linked program does not use, so
// the checks below also catch a uniform that the driver dropped. full is set for the flat image,
// whose program must have the mask, ramp and contrast uniforms too.
void ShaderRenderer::_lookUpLocations(QOpenGLShaderProgram& p, bool full, bool inPlace) {
    _loc.coord2d = p.attributeLocation("coord2d");
    _loc.transformationMatrix = p.uniformLocation("transformationMatrix");
    _loc.selectRegionMatrix = p.uniformLocation("selectRegionMatrix");
    _loc.textureImg = p.uniformLocation("textureImg");
    _loc.textureMask = p.uniformLocation("textureMask");
    _loc.linData = p.uniformLocation("linData");
    _loc.logData = p.uniformLocation("logData");
    _loc.logDataSize = p.uniformLocation("logDataSize");
    _loc.saturatedColor = p.uniformLocation("saturatedColor");
    _loc.defectiveColor = p.uniformLocation("defectiveColor");
    _loc.countCutoff = p.uniformLocation("countCutoff");
    _loc.highlightDefective = p.uniformLocation("highlightDefective");
    _loc.highlightSaturated = p.uniformLocation("highlightSaturated");
    _loc.logForeground = p.uniformLocation("logForeground");
    _loc.foreground = p.uniformLocation("foreground");
    _loc.background = p.uniformLocation("background");
    _loc.slope = p.uniformLocation("slope");
    _loc.logSlope = p.uniformLocation("logSlope");
    _loc.logOffset = p.uniformLocation("logOffset");
    _loc.frameSize = p.uniformLocation("frameSize");
    _loc.maskSize = p.uniformLocation("maskSize");
// Ends the process and names the missing member, rather than letting a uniform go unset in
// silence.
#define REQUIRE(member) \
    if (_loc.member == -1) shader_renderer::internalError("_glsl_" #member " != -1")
    REQUIRE(coord2d);
    REQUIRE(transformationMatrix);
    REQUIRE(selectRegionMatrix);
    REQUIRE(textureImg);
    REQUIRE(foreground);
    REQUIRE(background);
    // The tile programs sample by coordinate and need no sizes; only texelAt needs them to count
    // texels. The surface is not required to read the mask, hence maskSize is demanded of the flat
    // program alone.
    if (inPlace) REQUIRE(frameSize);
    if (full && inPlace) REQUIRE(maskSize);
    if (full) {
        REQUIRE(textureMask);
        REQUIRE(linData);
        REQUIRE(logData);
        REQUIRE(logDataSize);
        REQUIRE(saturatedColor);
        REQUIRE(defectiveColor);
        REQUIRE(countCutoff);
        REQUIRE(highlightDefective);
        REQUIRE(highlightSaturated);
        REQUIRE(logForeground);
        REQUIRE(slope);
        REQUIRE(logSlope);
        REQUIRE(logOffset);
    }
#undef REQUIRE
}

// The kind's program for the flat image or the height surface, reading the
// frame as it is held now, bound.
QOpenGLShaderProgram& ShaderRenderer::_bind(bool surface, const PixelKindRow& kind) {
    const bool inPlace = _textures.inPlace();
    // The three indices match what goes into the program's source: flat or surface, pixel kind,
    // tiles or in place. A change of one of them leads to another program with its own uniform
    // values.
    auto& program = _programs[surface ? 1 : 0][static_cast<int>(kind.kind)][inPlace ? 1 : 0];
    if (!program) {
        const QByteArray definitions = shader_renderer::shaderDefinitions(kind, inPlace);
        if (surface)
            program = shader_renderer::buildProgram("_glslProgram3d", QStringLiteral(":/vertex3d.glsl"),
                                                    QStringLiteral(":/fragment3d.glsl"), definitions);
        else
            program = shader_renderer::buildProgram("_glslProgram2d",
                                                    QString::fromLatin1(shader_renderer::kVertex2d),
                                                    QStringLiteral(":/fragment2d.glsl"), definitions);
    }
    program->bind();
    // _loc is shared by the programs and locations differ between them, so they are looked up at
    // each bind. A location taken before this call may belong to another program.
    _lookUpLocations(*program, !surface, inPlace);
    return *program;
}

// The program must be bound, because glUniform1ui sets the uniform of the current program. The
// value's type has to match the uniform's declared type, or OpenGL rejects the call.
void ShaderRenderer::_setUniform(QOpenGLShaderProgram& program, int location, const UniformValue& value) {
    switch (value.type) {
        case UniformType::Float:
            program.setUniformValue(location, GLfloat(value.f));
            break;
        case UniformType::Int:
            program.setUniformValue(location, GLint(value.i));
            break;
        case UniformType::UInt:
            if (location != -1) glUniform1ui(location, value.u);
            break;
    }
}

namespace shader_renderer {

// Loads size colours into the texture and leaves it bound to the active unit.
void bindTexture1d(QOpenGLFunctions_3_0* gl, GLuint texture, int size, const void* data) {
    gl->glBindTexture(GL_TEXTURE_1D, texture);
    // The nearest filter keeps neighbouring ramp colours from blending. The default minifying
    // filter would also expect mipmaps, and without them the texture would be incomplete.
    gl->glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    UnpackRows unpack(gl, size);
    // A word 0xAARRGGBB lies in memory as B, G, R, A on a little-endian machine, which is the
    // order GL_BGRA reads.
    gl->glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA, size, 0, GL_BGRA, GL_UNSIGNED_BYTE, data);
}

}  // namespace shader_renderer

// The colour table's two ramps as 1-D textures; keep: those on the card stay.
void ShaderRenderer::_uploadRamps(const YColorTable& table, bool keep) {
    // Keeping needs both ramps: before the first upload, or after _deleteRamps, they are loaded
    // whatever the caller asks.
    if (keep && _ramps[0] != 0 && _ramps[1] != 0) return;
    // The old textures go first, as glGenTextures overwrites their ids.
    for (GLuint& t : _ramps)
        if (t != 0) glDeleteTextures(1, &t);
    glGenTextures(2, _ramps);
    glActiveTexture(GL_TEXTURE2);
    shader_renderer::bindTexture1d(gl(), _ramps[0], table.linDataSize(), table.linData());
    glActiveTexture(GL_TEXTURE3);
    // A table without logarithmic part still gets a one-texel ramp, so that
    // the sampler is complete.
    const std::uint32_t none = table.linDataSize() > 0 ? table.linData()[table.linDataSize() - 1] : 0;
    if (table.logDataSize() > 0)
        shader_renderer::bindTexture1d(gl(), _ramps[1], table.logDataSize(), table.logData());
    else
        shader_renderer::bindTexture1d(gl(), _ramps[1], 1, &none);
    // Unit 0 becomes active again, since the ramps hold units 2 and 3 while the pixels and the
    // mask use 0 and 1.
    glActiveTexture(GL_TEXTURE0);
}

// The ramps, the highlights, and the levels of the contrast in the pixel
// kind of the texture with the ramps' slopes and offset, as the shaders'
// uniforms.
bool ShaderRenderer::setContrast(const FrameInput& in, const QRect&) {
    const YColorTable& table = *in.contrast.colorTable;
    _uploadRamps(table, in.contrast.fastUpdate);
    // Uniform values stay with the program object after it is released, so drawTiles finds them
    // when it binds the same program. Another pixel kind, the surface instead of the flat image,
    // or another way of reading needs its own call of setContrast before it is drawn.
    QOpenGLShaderProgram& program = _bind(in.surface, in.kind);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_1D, _ramps[0]);
    // A sampler uniform takes the number of the texture unit, not the texture's id.
    program.setUniformValue(_loc.linData, 2);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_1D, _ramps[1]);
    program.setUniformValue(_loc.logData, 3);
    glActiveTexture(GL_TEXTURE0);
    program.setUniformValue(_loc.logDataSize, table.logDataSize());
    program.setUniformValue(_loc.saturatedColor, shader_renderer::opaque(table.saturatedColor()));
    program.setUniformValue(_loc.defectiveColor, shader_renderer::opaque(table.defectiveColor()));
    const auto saturation = in.image.optionalData().saturation_value();
    // Without a saturation value there is no cutoff to compare with, so the highlight is switched
    // off even when it was asked for.
    if (in.highlightSaturated && saturation) {
        _setUniform(program, _loc.countCutoff, kindCutoff(in.kind, *saturation));
        program.setUniformValue(_loc.highlightSaturated, GLint(1));
    } else {
        program.setUniformValue(_loc.highlightSaturated, GLint(0));
    }
    program.setUniformValue(_loc.highlightDefective, GLint(in.highlightDefective ? 1 : 0));
    // The ramp sizes go in with the levels, because slopes and offset map a pixel value to a place
    // in a ramp; a new table therefore needs them worked out again.
    const ShaderLevels levels =
        shaderLevels(in.kind, in.contrast.foreground, in.contrast.background, in.contrast.logForeground(),
                     table.linDataSize(), table.logDataSize());
    _setUniform(program, _loc.background, levels.background);
    _setUniform(program, _loc.foreground, levels.foreground);
    _setUniform(program, _loc.logForeground, levels.logForeground);
    program.setUniformValue(_loc.slope, GLfloat(levels.slope));
    program.setUniformValue(_loc.logOffset, GLfloat(levels.logOffset));
    program.setUniformValue(_loc.logSlope, GLfloat(levels.logSlope));
    program.release();
    return false;
}

// Of a large frame of a new shape the part in view goes onto the card
// first; the whole frame once that part is on the screen.
FrameEvent ShaderRenderer::start(const FrameInput& in, const QRect& part) {
    // A frame read in place needs no upload and is whole at once, whatever part is asked for.
    // Otherwise an empty part means the whole frame, and a part that is not empty must be followed
    // by followWithWhole or completeNow.
    if (_textures.inPlace()) return FrameEvent::WholeReady;
    if (part.isEmpty()) {
        _textures.uploadFrame(in.image, in.mask, in.kind);
        return FrameEvent::WholeReady;
    }
    _textures.uploadPart(in.image, in.mask, in.kind, part);
    return FrameEvent::PartReady;
}

// Completes a start that answered PartReady, by uploading the whole frame.
std::optional<FrameEvent> ShaderRenderer::followWithWhole(const FrameInput& in) {
    if (!_textures.inPlace()) _textures.uploadFrame(in.image, in.mask, in.kind);
    return FrameEvent::WholeReady;
}

bool ShaderRenderer::completeNow(const FrameInput& in) {
    if (!_textures.inPlace()) _textures.uploadFrame(in.image, in.mask, in.kind);
    return true;
}

// True when a single tile holds the whole of part, be it the tile of a partial upload or a frame
// that fits in one. An empty part is never covered.
bool ShaderRenderer::partCovers(const QRect& part) const {
    const auto& tiles = _textures.tiles();
    return tiles.size() == 1 && !part.isEmpty() && tiles.front().rect.contains(part);
}

// The visible part of each tile as a quad (or the surface's grid over it)
// coloured by the shaders. A tile's texture coordinates run from 0 to 1 over
// the tile; the tile's place in the frame is part of its transformation.
void ShaderRenderer::drawTiles(const FrameInput& in, const TileView& view) {
    const bool surface = in.surface;
    // Binding again also renews _loc, on which each uniform below depends. The ramps and sampler
    // units are set once more because other drawing may have changed the texture units since
    // setContrast.
    QOpenGLShaderProgram& program = _bind(surface, in.kind);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_1D, _ramps[0]);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_1D, _ramps[1]);
    program.setUniformValue(_loc.textureImg, 0);
    program.setUniformValue(_loc.textureMask, 1);
    program.setUniformValue(_loc.linData, 2);
    program.setUniformValue(_loc.logData, 3);

    const double w = in.image.width(), h = in.image.height();
    const int width = view.width, height = view.height;
    const ViewportData& vp = view.viewport;
    const double zoom = vp.zoom();
    // The view angle below has a half-angle of atan(1 / 128), so at distance d half the visible
    // height is d / 128 = 1 / zoom. At zoom 4, d is 32 and the view spans -0.25 to 0.25, a quarter
    // of the full -1 to 1.
    const float d = float(128.0 / zoom);
    QMatrix4x4 P;
    // The flat image lies at distance d, which must stay between the planes 0.01 and 1024: that
    // holds for zooms from 0.125 to 12800.
    P.perspective(float(2.0 * std::atan(1.0 / 128.0) * 180.0 / M_PI), 1.0f, 0.01f, 1024.0f);
    P.lookAt(QVector3D(0, 0, 0), QVector3D(0, 0, -1), QVector3D(0, 1, 0));
    if (surface) {
        // Moves the view's centre to the origin, turns there and moves back, so the surface turns
        // about the middle of the view and not about the eye. The last call acts on the points
        // first: azimuth, then elevation.
        P.translate(0, 0, -d);
        P.rotate(vp.elevation, 1, 0, 0);
        P.rotate(vp.azimuth, 0, 1, 0);
        P.translate(0, 0, d);
    }
    // Brings the visible part to the middle. At zoom 2 and offsetX 0 the shift is 0.5, which takes
    // the image's left edge from -1 to -0.5, the left border of the view at that zoom.
    P.translate(float(-(2.0 * vp.offsetX / width - 1.0 + 1.0 / zoom)),
                float(2.0 * vp.offsetY / height - 1.0 + 1.0 / zoom), -d);
    // Frame coordinates from 0 to 1 become -1 to 1 over the widget, with y turned over because
    // image rows run downwards. A frame 400 wide in a widget 800 wide ends at 2 * 400 / 800 - 1 =
    // 0, the middle. The values are given row by row.
    const QMatrix4x4 M(float(2.0 * w / width), 0, 0, -1, 0, float(-2.0 * h / height), 0, 1, 0, 0, 1, 0, 0, 0,
                       0, 1);
    QOpenGLBuffer& vertices = surface ? _meshVertexBuffer : _quadVertexBuffer;
    QOpenGLBuffer& indices = surface ? _meshLineIndexBuffer : _quadIndexBuffer;
    vertices.bind();
    // The attribute refers to the vertex buffer bound at this moment, so the bind has to come
    // first.
    program.setAttributeBuffer(_loc.coord2d, GL_FLOAT, 0, 2, 0);
    program.enableAttributeArray(_loc.coord2d);
    indices.bind();
    for (const FrameTextures::Tile& tile : _textures.tiles()) {
        // Only the overlap with the visible range is drawn; a tile out of view costs no draw call.
        const QRectF part = QRectF(tile.rect) & view.range;
        if (part.isEmpty()) continue;
        const double tx = tile.rect.x(), ty = tile.rect.y(), tw = tile.rect.width(), th = tile.rect.height();
        // Tile coordinates to frame coordinates, both from 0 to 1.
        const QMatrix4x4 T(float(tw / w), 0, 0, float(tx / w), 0, float(th / h), 0, float(ty / h), 0, 0, 1, 0,
                           0, 0, 0, 1);
        // The visible part in the tile's own coordinates. For a tile at x = 512 and 512 wide, a
        // part from 640 to 768 gives uLeft = 0.25 and uRight = 0.5.
        const float uLeft = float((part.x() - tx) / tw), uRight = float((part.x() + part.width() - tx) / tw);
        const float vTop = float((part.y() - ty) / th), vBottom = float((part.y() + part.height() - ty) / th);
        // Scale and shift that take the unit square to that part, so the surface's grid keeps its
        // number of lines however small the part is.
        const QMatrix4x4 S(uRight - uLeft, 0, 0, uLeft, 0, vBottom - vTop, 0, vTop, 0, 0, 1, 0, 0, 0, 0, 1);
        // A buffer texture's target where the frame is read in place.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(tile.pixels.buffer ? GL_TEXTURE_BUFFER : GL_TEXTURE_2D, tile.pixels.id);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(tile.mask.buffer ? GL_TEXTURE_BUFFER : GL_TEXTURE_2D, tile.mask.id);
        glActiveTexture(GL_TEXTURE0);
        // The sizes differ from tile to tile and exist only in the programs that read in place;
        // elsewhere the location is -1.
        if (_loc.frameSize != -1) glUniform2i(_loc.frameSize, tile.pixels.width, tile.pixels.height);
        if (_loc.maskSize != -1) glUniform2i(_loc.maskSize, tile.mask.width, tile.mask.height);
        // Read from the right: tile to frame, frame to the widget's -1 to 1, then shift, turn and
        // perspective.
        program.setUniformValue(_loc.transformationMatrix, P * M * T);
        program.setUniformValue(_loc.selectRegionMatrix, S);
        // size() is in bytes and an index takes four: 24 bytes give the quad's 6 indices. The null
        // pointer means the start of the bound index buffer, so that buffer must stay bound until
        // the loop ends.
        glDrawElements(surface ? GL_LINES : GL_TRIANGLES, indices.size() / 4, GL_UNSIGNED_INT, nullptr);
    }
    // Undoes the attribute, buffer and program bindings, so that later drawing in this context
    // does not pick them up; the textures stay bound.
    program.disableAttributeArray(_loc.coord2d);
    indices.release();
    vertices.release();
    program.release();
}

}  // namespace ostrel
