// Timing of the main window on an 18-megapixel CBF (4150 x 4371, INT 32,
// written by our writer): opening the file in a new sub-window
// (MainWindow::newSubWindow, SubWindow::loadFile) to the first frame the
// sub-window's view paints with the image, and re-tiling the grid between 9
// and 10 such sub-windows (every view resized and repainted). Runs under an X
// server with OpenGL:
//
//   viewer/with-xvfb.sh flock /tmp/bench.lock taskset -c 4,5
//       build/bench/timing_viewer_gui_mainwin <glsl|cpu> <repeats>
// (one command line)
//
// Prints "open <ms>" and "retile <ms>" (median of the repeats) and the best.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "BenchFrame.h"
#include "drawers/ImageDrawerMain.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "subwindow/SubWindow.h"
#include "windows/MainWindow.h"
#include "windows/MdiArea.h"

namespace {

// Runs the event loop until done() holds or about 60 s have passed.
template <class F>
bool spin(F done) {
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Opens the file in a new sub-window; the milliseconds from the call to the
// first frame painted with the image.
double openInNewSubWindow(ostrel::MainWindow& window, const QString& path, ostrel::SubWindow** made) {
    QElapsedTimer clock;
    clock.start();
    ostrel::SubWindow* s = window.newSubWindow();
    bool arrived = false, painted = false;
    double elapsed = 0;
    QObject::connect(s->service(), &ostrel::OstrelService::newImageSignal, s, [&] { arrived = true; });
    QObject::connect(s->mainDrawer(), &ostrel::ImageDrawer::frameSwapped, s, [&] {
        if (arrived && !painted) {
            painted = true;
            elapsed = double(clock.nsecsElapsed()) / 1e6;
        }
    });
    s->loadFile(path);
    if (!spin([&] { return painted; })) return -1;
    QObject::disconnect(s->service(), nullptr, s, nullptr);
    QObject::disconnect(s->mainDrawer(), nullptr, s, nullptr);
    *made = s;
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: timing_viewer_gui_mainwin <glsl|cpu> <repeats>\n";
        return 2;
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    const bool glsl = std::strcmp(argv[1], "glsl") == 0;
    const int repeats = std::max(1, std::atoi(argv[2]));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("frame_18mp.cbf"));
    bench::writeDetectorFrame(QFile::encodeName(path).toStdString());

    ostrel::OstrelCore core;
    core.setDefaultColorTable(QStringLiteral("Grey Scale"));
    ostrel::MainWindow window(core, glsl, false);
    window.resize(1920, 1150);
    window.show();
    spin([&] { return window.isVisible(); });
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // Opening: each repeat in a fresh sub-window, closed again afterwards.
    std::vector<double> open;
    for (int r = 0; r < repeats; ++r) {
        ostrel::SubWindow* s = nullptr;
        const double ms = openInNewSubWindow(window, path, &s);
        if (ms < 0) {
            std::cerr << "the frame was not painted\n";
            return 1;
        }
        open.push_back(ms);
        window.mdiArea()->removeSubWindow(s);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Ten sub-windows of the frame.
    std::vector<ostrel::SubWindow*> shown;
    for (int i = 0; i < 10; ++i) {
        ostrel::SubWindow* s = nullptr;
        if (openInNewSubWindow(window, path, &s) < 0) return 1;
        shown.push_back(s);
    }

    // Re-tiling: the last sub-window leaves (10 -> 9: columns 3, 3, 3) and a
    // new one comes (9 -> 10: columns 3, 3, 2, 2); each time until every
    // remaining view has painted at its new size.
    std::vector<double> retile;
    for (int r = 0; r < repeats; ++r) {
        for (int step = 0; step < 2; ++step) {
            std::vector<ostrel::SubWindow*> views(shown.begin(), shown.end() - 1);
            std::vector<bool> repainted(views.size(), false);
            std::vector<QMetaObject::Connection> connections;
            for (std::size_t i = 0; i < views.size(); ++i)
                connections.push_back(QObject::connect(views[i]->mainDrawer(),
                                                       &ostrel::ImageDrawer::frameSwapped,
                                                       [&repainted, i] { repainted[i] = true; }));
            QElapsedTimer clock;
            clock.start();
            if (step == 0) {
                window.mdiArea()->removeSubWindow(shown.back());
            } else {
                shown.back() = window.newSubWindow();
            }
            if (!spin([&] {
                    return std::all_of(repainted.begin(), repainted.end(), [](bool b) { return b; });
                }))
                return 1;
            retile.push_back(double(clock.nsecsElapsed()) / 1e6);
            for (const auto& c : connections) QObject::disconnect(c);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    std::printf("open %.1f (best %.1f)\n", bench::median(open), *std::min_element(open.begin(), open.end()));
    std::printf("retile %.1f (best %.1f)\n", bench::median(retile),
                *std::min_element(retile.begin(), retile.end()));
    return 0;
}
