// The OpenGL driver loaded ahead on a thread of its own: on an X display the
// driver is mapped once the warm-up has ended, a context made afterwards
// draws, also once the warm-up's own connection is closed; elsewhere nothing
// happens.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bin/GlDriverWarmUp.h"

namespace {

// Whether a Mesa driver (".../dri/*_dri.so") is mapped into the process.
bool driverMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("_dri.so") != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(GlDriverWarmUp, LoadsTheDriverAheadAndAContextMadeAfterItDraws) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under viewer/with-xvfb.sh)";
    int argc = 1;
    char name[] = "test_gl_driver_warm_up";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    ASSERT_FALSE(driverMapped()) << "nothing has loaded the driver yet";

    auto warmUp = std::make_unique<ostrel::GlDriverWarmUp>();
    warmUp->wait();
    EXPECT_TRUE(driverMapped());

    // What the window does: its context after the wait, then the warm-up's
    // connection closes while the context lives.
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    ASSERT_TRUE(context.create());
    warmUp.reset();
    ASSERT_TRUE(context.makeCurrent(&surface));
    QOpenGLFunctions* gl = context.functions();
    EXPECT_NE(gl->glGetString(GL_VERSION), nullptr);
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glFinish();
    EXPECT_EQ(gl->glGetError(), GLenum(GL_NO_ERROR));
    context.doneCurrent();
}

TEST(GlDriverWarmUp, DoesNothingOnAPlatformWithoutGlx) {
    int argc = 1;
    char name[] = "test_gl_driver_warm_up";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool before = driverMapped();
    ostrel::GlDriverWarmUp warmUp;
    warmUp.wait();
    EXPECT_EQ(driverMapped(), before);
}
