#pragma once
// The OpenGL driver of the X display, loaded while the window is built. The
// program's first context loads the driver (with Mesa's software renderer
// also LLVM, the largest library the program maps) and sets up its screen:
// a few hundred milliseconds before the first frame can be drawn. A thread
// of its own does that on a second connection to the display while the GUI
// thread builds the window; the window's context then finds the driver
// loaded. Only on the xcb platform with its GLX integration; elsewhere this
// does nothing.

#include <thread>

namespace ostrel {

class GlDriverWarmUp {
public:
    // Starts the thread (a QGuiApplication exists).
    GlDriverWarmUp();
    // Waits for the thread and closes its connection.
    ~GlDriverWarmUp();
    GlDriverWarmUp(const GlDriverWarmUp&) = delete;
    GlDriverWarmUp& operator=(const GlDriverWarmUp&) = delete;

    // Waits until the thread has loaded the driver or given up: called
    // before the first window is shown, so that the two set-ups never run
    // at once.
    void wait();

private:
    std::thread _thread;
    void* _display = nullptr;  // the thread's connection, once it has ended
};

}  // namespace ostrel
