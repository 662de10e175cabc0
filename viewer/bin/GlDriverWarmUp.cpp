#include "bin/GlDriverWarmUp.h"

#include <QGuiApplication>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>

// After Qt's headers: Xlib defines names (None, Bool, Status) that Qt uses.
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace ostrel {

namespace {

// Qt draws with GLX on this platform unless told to take another integration.
bool drawsWithGlx() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    const char* integration = std::getenv("QT_XCB_GL_INTEGRATION");
    return !integration || !*integration || std::strcmp(integration, "xcb_glx") == 0;
}

}  // namespace

GlDriverWarmUp::GlDriverWarmUp() {
    if (!drawsWithGlx()) return;
    try {
        _thread = std::thread([this] {
            // Xlib is thread-safe here: the platform plugin has called
            // XInitThreads before its own connection.
            Display* display = XOpenDisplay(nullptr);
            if (!display) return;
            // The first query of the display's configurations loads the
            // driver and sets up its screen.
            int count = 0;
            if (GLXFBConfig* configs = glXGetFBConfigs(display, DefaultScreen(display), &count))
                XFree(configs);
            _display = display;
        });
    } catch (const std::system_error& e) {
        // No thread: the window's context loads the driver itself.
        std::cerr << "WARNING: The OpenGL driver is not loaded ahead: " << e.what() << std::endl;
    }
}

GlDriverWarmUp::~GlDriverWarmUp() {
    wait();
    if (_display) XCloseDisplay(static_cast<Display*>(_display));
}

void GlDriverWarmUp::wait() {
    if (_thread.joinable()) _thread.join();
}

}  // namespace ostrel
