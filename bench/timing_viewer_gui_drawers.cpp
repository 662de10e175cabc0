// Timing of the image drawer on a 4150 x 4371 UINT 32 frame: from the view
// model's new image to the first painted frame, and the repaint after a
// contrast change, on the shader path or the processor path. Runs under an
// X server with OpenGL (viewer/with-xvfb.sh); bench/viewer_drawers_vs_numpy.py
// calls it and times numpy's look-up-table mapping of the same frame.
//
// Usage: timing_viewer_gui_drawers <frame.raw> <glsl|cpu> <repeats>
// Prints "first <ms>" and "contrast <ms>" (best of the repeats).

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

#include <yimage/YColorTable.h>

#include "BenchFrame.h"
#include "drawers/ImageDrawerMain.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"

using halvren::imglib::YColorTable;
using halvren::imglib::YImage;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: timing_viewer_gui_drawers <frame.raw> <glsl|cpu> <repeats>\n";
        return 2;
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    const bool glsl = std::strcmp(argv[2], "glsl") == 0;
    const int repeats = std::max(1, std::atoi(argv[3]));

    YImage frame(4150, 4371, halvren::datatypes::UINT, 4);
    if (!bench::readFrame(argv[1], frame)) return 1;

    ostrel::OstrelCore core;
    core.setDefaultColorTable("Grey Scale");
    ostrel::OstrelService* view = core.newService("1");
    // Connected before the drawer's own slot, so it runs first: the clock
    // starts when the model announces the new image.
    QElapsedTimer sinceNewImage;
    QObject::connect(view, &ostrel::OstrelService::newImageSignal,
                     [&sinceNewImage] { sinceNewImage.start(); });
    ostrel::ImageDrawerMain drawer(view, glsl);
    drawer.resize(1024, 1024);
    drawer.show();
    for (int i = 0; i < 200 && !drawer.context(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (drawer.glslEnabled() != glsl) {
        std::cerr << "the requested path is not available\n";
        return 1;
    }

    double first = std::numeric_limits<double>::max(), contrast = first;
    for (int r = 0; r < repeats; ++r) {
        // From the model's new image (upload, colouring) to the painted frame.
        QSignalSpy shown(view, &ostrel::OstrelService::newImageSignal);
        view->openImage(frame);
        for (int i = 0; i < 600 && shown.isEmpty(); ++i) shown.wait(100);
        if (shown.isEmpty()) return 1;
        drawer.grab();
        first = std::min(first, double(sinceNewImage.nsecsElapsed()) / 1e6);

        // A contrast change and its repaint.
        QElapsedTimer levels;
        levels.start();
        view->setContrastData(ostrel::ContrastData(2000 + r, 10 + r, &YColorTable::grey(), false));
        drawer.grab();
        contrast = std::min(contrast, double(levels.nsecsElapsed()) / 1e6);
    }
    std::printf("first %.3f\ncontrast %.3f\n", first, contrast);
    return 0;
}
