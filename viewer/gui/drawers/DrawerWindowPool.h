#pragma once
// Where a view's native window and its container come from and go to. A
// closed view's window is kept, context and all, and taken by the next view:
// the window system and the driver leave some small blocks behind for every
// window and context made (freed only when the process ends), which split
// the heap's free space a little more with every file opened and closed
// when every view made its own. The price is what the kept contexts hold of
// the driver's while no view uses them (their shader programs compiled to
// machine code, their buffers): with Mesa's software renderer about 40 MiB
// for the KEPT of them, a main view's and its thumbnail's, once a view of an
// 18-megapixel frame has closed (a daemon's memory then, with and without
// them: bench/viewer_memory_open_close.py). They are kept under a hidden
// holder that is never shown and go when the application quits. Main
// thread only.

#include <cstddef>

#include "drawers/DrawerWindow.h"

class QWidget;

namespace ostrel {

namespace test {
class ImageDrawerPeer;
}

class DrawerWindowPool {
public:
    // A native window and the container that puts it in a widget tree.
    struct Window {
        QWidget* container = nullptr;
        DrawerWindow* window = nullptr;
    };

    // A main view and its thumbnail close together; a view opened while
    // more were kept would not use them.
    static constexpr std::size_t KEPT = 2;

    // The window of a new view, its container a child of view filling it:
    // a kept one (adopted by client, its context new to it) or a new one.
    static Window take(DrawerWindow::Client* client, QWidget* view);
    // The window of a closing view, its objects of the context freed: kept
    // for a later view (released from its client) or destroyed with its
    // context and container.
    static void give(Window window);

private:
    friend class test::ImageDrawerPeer;

    static std::size_t _keptCount();
    // Destroys the kept windows (as when the application quits).
    static void _releaseKept();
};

}  // namespace ostrel
