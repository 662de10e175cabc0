#include "drawers/DrawerWindowPool.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWidget>

#include <vector>

namespace ostrel {

namespace {

struct Kept {
    QWidget* holder = nullptr;
    std::vector<DrawerWindowPool::Window> windows;
    // Once the application quits, windows are no longer kept.
    bool quit = false;

    void clear() {
        windows.clear();
        delete holder;  // the containers with it, and their windows
        holder = nullptr;
    }
};

Kept& kept() {
    static Kept windows;
    return windows;
}

bool usable(const DrawerWindow* window) { return window->context() && window->context()->isValid(); }

}  // namespace

DrawerWindowPool::Window DrawerWindowPool::take(DrawerWindow::Client* client, QWidget* view) {
    Kept& pool = kept();
    while (!pool.windows.empty()) {
        const Window taken = pool.windows.back();
        pool.windows.pop_back();
        // A window whose context was lost on the way is of no use.
        if (!usable(taken.window)) {
            delete taken.container;
            continue;
        }
        taken.window->adopt(client, view);
        taken.container->setParent(view);
        taken.container->show();
        return taken;
    }
    // No version requested: on Mesa this gives the compatibility profile the
    // fixed-function calls need (any version from 3.0 gives a core profile).
    QSurfaceFormat format;
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    Window made;
    made.window = new DrawerWindow(client, view);
    made.window->setFormat(format);
    made.container = QWidget::createWindowContainer(made.window, view);
    made.container->setFocusPolicy(Qt::NoFocus);
    made.container->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The container is a native window of its own, and with it every
    // ancestor and their siblings (Qt makes them native): the view's window
    // then lies inside its container's and is stacked and clipped with the
    // widget tree. As a direct child of the top-level window it was covered
    // by any widget that became native later (a side bar, a dialog's
    // parent), and stayed black.
    made.container->setAttribute(Qt::WA_NativeWindow);
    return made;
}

void DrawerWindowPool::give(Window window) {
    Kept& pool = kept();
    QCoreApplication* application = QCoreApplication::instance();
    const bool keep = application && !pool.quit && !QCoreApplication::closingDown() &&
                      pool.windows.size() < KEPT && usable(window.window) && window.window->handle();
    if (!keep) {
        window.window->releaseContext();
        // The window (the container owns it) goes while its view is whole:
        // its last events still find the view.
        delete window.container;
        return;
    }
    if (!pool.holder) {
        pool.holder = new QWidget();
        pool.holder->setAttribute(Qt::WA_DontShowOnScreen);
        pool.holder->setObjectName(QStringLiteral("ostrelKeptViewWindows"));
        // Native, so that a kept window is always inside a window of ours.
        pool.holder->winId();
        QObject::connect(application, &QCoreApplication::aboutToQuit, [] {
            kept().quit = true;
            kept().clear();
        });
    }
    window.window->releaseClient();
    window.container->hide();
    window.container->setParent(pool.holder);
    pool.windows.push_back(window);
}

std::size_t DrawerWindowPool::_keptCount() { return kept().windows.size(); }

void DrawerWindowPool::_releaseKept() { kept().clear(); }

}  // namespace ostrel
