/*
 * Picks the renderer for a view's context and supplies the fixed traits of each drawing path. The
 * choice works from the facts gathered when the context was made, so it queries nothing from the
 * driver here. The version, lowered by the process-wide limit if one is set, goes through tests
 * from the most demanding path to the least, and the last needs nothing, so a renderer always
 * results. Two statics shared by all views steer the choice and are read only while it is made.
 */
#include "drawers/FrameRenderer.h"

#include <QOpenGLContext>

#include <iostream>

#include "drawers/DrawerWindow.h"
#include "drawers/PainterRenderer.h"
#include "drawers/ShaderRenderer.h"
#include "drawers/TextureRenderer.h"

namespace ostrel {

int FrameRenderer::_glVersionLimit = 0;
bool FrameRenderer::_framesInPlace = true;

PathTraits pathTraits(DrawingPath path, bool framebuffers) {
    // clang-format off
    static constexpr PathTraits rows[] = {
        // path                  draws tiles  keeps layer  part first  colours on the worker
        {DrawingPath::Shaders,   true,        true,        true,       false},
        {DrawingPath::Textures,  true,        true,        true,       true},
        {DrawingPath::Painter,   false,       false,       false,      true},
    };
    // clang-format on
    static_assert(rows[0].path == DrawingPath::Shaders && rows[1].path == DrawingPath::Textures &&
                      rows[2].path == DrawingPath::Painter,
                  "a row per drawing path, in the order of DrawingPath");
    // The enum's value is the index, so a path added to DrawingPath needs its row at the same
    // position.
    PathTraits traits = rows[static_cast<int>(path)];
    // Framebuffers can only take the layer away: Textures on a 2.1 context loses it, Painter never
    // has it.
    traits.keepsLayer = traits.keepsLayer && framebuffers;
    return traits;
}

std::unique_ptr<FrameRenderer> FrameRenderer::choose(QOpenGLContext* context, const ContextFacts& facts,
                                                     bool shadersAsked, FrameTextures& textures,
                                                     RendererHost& host) {
    // Copies, so that the limit leaves the context's facts as they are. A limit of 2 on a 4.5
    // context gives 2.0, which rules out shaders; the version string printed below still shows the
    // driver's own.
    int major = facts.major, minor = facts.minor;
    if (_glVersionLimit > 0 && major > _glVersionLimit) {
        major = _glVersionLimit;
        minor = 0;
    }
    const GLint* bits = facts.bits;
    std::cout << "\nOpenGL info:\n"
              << "OpenGL version: " << major << "." << minor << "\n"
              << "OpenGL version string: " << facts.version << "\n"
              << "Number of bits in color buffer (r,g,b,a): " << bits[0] << " " << bits[1] << " " << bits[2]
              << " " << bits[3] << "\n"
              << "Number of bits in depth buffer " << bits[4] << "\n"
              << "Number of bits in stencil buffer " << bits[5] << "\n"
              << "Number of bits in accumulation buffer (r,g,b,a): " << bits[6] << " " << bits[7] << " "
              << bits[8] << " " << bits[9] << "\n";
    if (facts.textureRg) std::cout << "GL_ARB_texture_rg extension supported \n";
    std::cout << std::endl;
    // The image layer is drawn into framebuffers of its own and copied by a
    // blit: OpenGL 3 of the context itself, whatever the limit.
    const bool framebuffers = context->format().majorVersion() >= 3;
    // A frame read where it lies: the process's memory the store of buffer
    // textures that the shaders read.
    const bool bufferTextures = facts.bufferTextureCalls || major > 3 || (major == 3 && minor >= 1);
    // One missing condition gives 0, the same value as for a context without buffer textures. A
    // version limited to 3.0 then depends on the extension for the calls.
    const GLint inPlaceTexels =
        _framesInPlace && facts.pinnedMemory && facts.shaderBufferTextures && bufferTextures
            ? facts.maxBufferTexels
            : 0;
    if (shadersAsked && facts.textureRg && major > 2)
        return std::make_unique<ShaderRenderer>(context, textures, framebuffers, inPlaceTexels);
    // Also taken by OpenGL 3 and later when shaders were not asked for or texture_rg is missing.
    // The host goes to this path and the painter's, whose colours are made on the worker.
    if (major > 1) return std::make_unique<TextureRenderer>(context, textures, framebuffers, host);
    return std::make_unique<PainterRenderer>(context, textures, host);
}

}  // namespace ostrel
