#pragma once
// The OpenGL 3.0 functions of a widget's current context (and its sync
// objects where it has them, and its buffer textures), under their own names,
// for a class that calls them as its members. The table belongs to the
// context: Qt makes it once per context and frees it with the context. A
// widget that Qt gives a new context (moved to another window) takes the new
// context's table in its initializeGL instead of keeping the first one's,
// whose table would then outlive its context and never be freed.

#include <QColor>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFunctions_3_0>
#include <QOpenGLVersionFunctionsFactory>

namespace ostrel {

class ContextGlFunctions {
protected:
    // Takes the table of context, which is current; nullptr forgets the
    // table (its context is going).
    void useGlFunctionsOf(QOpenGLContext* context) {
        _gl = context ? QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_0>(context) : nullptr;
        if (_gl) _gl->initializeOpenGLFunctions();
        // Sync objects: OpenGL 3.2, or the extension before it.
        _sync = context && (context->format().version() >= qMakePair(3, 2) ||
                            context->hasExtension(QByteArrayLiteral("GL_ARB_sync")))
                    ? context->extraFunctions()
                    : nullptr;
        _extra = context ? context->extraFunctions() : nullptr;
    }
    // The table in use; nullptr before the first context and after its end.
    QOpenGLFunctions_3_0* gl() const { return _gl; }
    // Whether the context has sync objects (glFenceSync and the calls after it).
    bool hasGlSync() const { return _sync != nullptr; }

    // The functions the drawer calls, each passed on to the table in use.
#define OSTREL_CONTEXT_GL_CALL_ON(table, name) \
    template <typename... Args>                \
    auto name(Args... args) const {            \
        return table->name(args...);           \
    }
#define OSTREL_CONTEXT_GL_CALL(name) OSTREL_CONTEXT_GL_CALL_ON(_gl, name)
    OSTREL_CONTEXT_GL_CALL(glActiveTexture)
    OSTREL_CONTEXT_GL_CALL(glBegin)
    OSTREL_CONTEXT_GL_CALL(glBindBuffer)
    OSTREL_CONTEXT_GL_CALL(glBindFramebuffer)
    OSTREL_CONTEXT_GL_CALL(glBindTexture)
    OSTREL_CONTEXT_GL_CALL(glBlendFunc)
    OSTREL_CONTEXT_GL_CALL(glBlitFramebuffer)
    OSTREL_CONTEXT_GL_CALL(glBufferData)
    OSTREL_CONTEXT_GL_CALL(glCheckFramebufferStatus)
    OSTREL_CONTEXT_GL_CALL(glClear)
    OSTREL_CONTEXT_GL_CALL(glClearColor)
    OSTREL_CONTEXT_GL_CALL(glClearDepth)
    OSTREL_CONTEXT_GL_CALL(glColor4f)
    OSTREL_CONTEXT_GL_CALL(glDeleteBuffers)
    OSTREL_CONTEXT_GL_CALL(glDeleteFramebuffers)
    OSTREL_CONTEXT_GL_CALL(glDeleteTextures)
    OSTREL_CONTEXT_GL_CALL(glDepthFunc)
    OSTREL_CONTEXT_GL_CALL(glDisable)
    OSTREL_CONTEXT_GL_CALL(glDrawElements)
    OSTREL_CONTEXT_GL_CALL(glEnable)
    OSTREL_CONTEXT_GL_CALL(glEnd)
    OSTREL_CONTEXT_GL_CALL(glFinish)
    OSTREL_CONTEXT_GL_CALL(glFlush)
    OSTREL_CONTEXT_GL_CALL(glFramebufferTexture2D)
    OSTREL_CONTEXT_GL_CALL(glGenBuffers)
    OSTREL_CONTEXT_GL_CALL(glGenFramebuffers)
    OSTREL_CONTEXT_GL_CALL(glGenTextures)
    OSTREL_CONTEXT_GL_CALL(glGetError)
    OSTREL_CONTEXT_GL_CALL(glGetIntegerv)
    OSTREL_CONTEXT_GL_CALL(glGetString)
    OSTREL_CONTEXT_GL_CALL(glLoadIdentity)
    OSTREL_CONTEXT_GL_CALL(glMatrixMode)
    OSTREL_CONTEXT_GL_CALL(glOrtho)
    OSTREL_CONTEXT_GL_CALL(glPixelStorei)
    OSTREL_CONTEXT_GL_CALL(glPopAttrib)
    OSTREL_CONTEXT_GL_CALL(glPopMatrix)
    OSTREL_CONTEXT_GL_CALL(glPushAttrib)
    OSTREL_CONTEXT_GL_CALL(glPushMatrix)
    OSTREL_CONTEXT_GL_CALL(glScissor)
    OSTREL_CONTEXT_GL_CALL(glShadeModel)
    OSTREL_CONTEXT_GL_CALL(glTexCoord2f)
    OSTREL_CONTEXT_GL_CALL(glTexEnvi)
    OSTREL_CONTEXT_GL_CALL(glTexImage1D)
    OSTREL_CONTEXT_GL_CALL(glTexImage2D)
    OSTREL_CONTEXT_GL_CALL(glTexParameteri)
    OSTREL_CONTEXT_GL_CALL(glTexSubImage2D)
    OSTREL_CONTEXT_GL_CALL(glUniform1ui)
    OSTREL_CONTEXT_GL_CALL(glUniform2i)
    OSTREL_CONTEXT_GL_CALL(glUseProgram)
    OSTREL_CONTEXT_GL_CALL(glVertex3f)
    OSTREL_CONTEXT_GL_CALL(glViewport)
    // Sync objects (only where hasGlSync()).
    OSTREL_CONTEXT_GL_CALL_ON(_sync, glClientWaitSync)
    OSTREL_CONTEXT_GL_CALL_ON(_sync, glDeleteSync)
    OSTREL_CONTEXT_GL_CALL_ON(_sync, glFenceSync)
    // Buffer textures (OpenGL 3.1, or the extension before it).
    OSTREL_CONTEXT_GL_CALL_ON(_extra, glTexBuffer)
#undef OSTREL_CONTEXT_GL_CALL
#undef OSTREL_CONTEXT_GL_CALL_ON

private:
    QOpenGLFunctions_3_0* _gl = nullptr;
    QOpenGLExtraFunctions* _sync = nullptr;
    QOpenGLExtraFunctions* _extra = nullptr;
};

// While it lives, pixels are read from memory tightly, rows of rowLength
// pixels; the six unpack parameters it changes are saved and put back.
class UnpackRows {
public:
    UnpackRows(QOpenGLFunctions_3_0* gl, int rowLength) : _gl(gl) {
        for (int i = 0; i < 6; ++i) _gl->glGetIntegerv(kNames[i], &_saved[i]);
        _gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        _gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        _gl->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        _gl->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        _gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    }
    ~UnpackRows() {
        for (int i = 0; i < 6; ++i) _gl->glPixelStorei(kNames[i], _saved[i]);
    }
    UnpackRows(const UnpackRows&) = delete;
    UnpackRows& operator=(const UnpackRows&) = delete;

private:
    static constexpr GLenum kNames[6] = {GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,   GL_UNPACK_ROW_LENGTH,
                                         GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS, GL_UNPACK_ALIGNMENT};
    QOpenGLFunctions_3_0* _gl;
    GLint _saved[6] = {};
};

// While it lives, the OpenGL state an image view's frame is drawn in (a
// viewport of width x height, identity matrices, blending and smoothing, the
// depth test, clearing to background); the state before is put back.
class SceneState {
public:
    SceneState(QOpenGLFunctions_3_0* gl, int width, int height, const QColor& background) : _gl(gl) {
        _gl->glPushAttrib(GL_ALL_ATTRIB_BITS);
        _gl->glMatrixMode(GL_PROJECTION);
        _gl->glPushMatrix();
        _gl->glLoadIdentity();
        _gl->glMatrixMode(GL_MODELVIEW);
        _gl->glPushMatrix();
        _gl->glLoadIdentity();
        _gl->glViewport(0, 0, width, height);
        _gl->glClearColor(background.redF(), background.greenF(), background.blueF(), 1.0f);
        _gl->glDisable(GL_SCISSOR_TEST);
        _gl->glDisable(GL_STENCIL_TEST);
        _gl->glEnable(GL_BLEND);
        _gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        _gl->glEnable(GL_POINT_SMOOTH);
        _gl->glEnable(GL_LINE_SMOOTH);
        _gl->glEnable(GL_DEPTH_TEST);
        _gl->glDepthFunc(GL_LEQUAL);
    }
    ~SceneState() {
        _gl->glMatrixMode(GL_PROJECTION);
        _gl->glPopMatrix();
        _gl->glMatrixMode(GL_MODELVIEW);
        _gl->glPopMatrix();
        _gl->glPopAttrib();
        _gl->glShadeModel(GL_FLAT);
        _gl->glDisable(GL_BLEND);
        _gl->glDisable(GL_POINT_SMOOTH);
        _gl->glDisable(GL_LINE_SMOOTH);
        _gl->glDisable(GL_DEPTH_TEST);
    }
    SceneState(const SceneState&) = delete;
    SceneState& operator=(const SceneState&) = delete;

private:
    QOpenGLFunctions_3_0* _gl;
};

}  // namespace ostrel
