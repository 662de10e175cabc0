// Timing of the view model's file work on one frame, for
// viewer_service_vs_peers.py: saving as CBF and as HDF5, exporting the whole
// frame with the export dialog's legend as PNG, and opening a CBF file of the
// frame until the view shows it.
//
// Usage: timing_viewer_service FRAME WIDTH HEIGHT REPEATS DIR
//   FRAME: raw UINT 32 pixels, row-major. The files go to DIR: save.cbf,
//   save.h5 (save_master.h5, save_data_000001.h5), export.png, and open.cbf
//   (written once with our writer, then opened REPEATS times).
// Prints "<saveAs cbf ms> <saveAs h5 ms> <export png ms> <open ms>", each the
// best of REPEATS.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <yimage/YColorTable.h>
#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>
#include <yimage/YRect.h>

#include "BenchFrame.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"

using halvren::imglib::YImage;
namespace dt = halvren::datatypes;

namespace {

using bench::bestOf;

// Runs the event loop until the view shows its next image (at most 60 s).
template <class Request>
bool openAndWait(ostrel::OstrelService* view, Request request) {
    QEventLoop loop;
    bool shown = false;
    const auto done = QObject::connect(view, &ostrel::OstrelService::newImageSignal, &loop, [&] {
        shown = true;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    request();
    if (!shown) loop.exec();
    QObject::disconnect(done);
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: timing_viewer_service FRAME WIDTH HEIGHT REPEATS DIR\n";
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), repeats = std::atoi(argv[4]);
    const std::string dir = argv[5];
    YImage image(w, h, dt::UINT, 4);
    if (!bench::readFrame(argv[1], image)) return 1;

    // The loader's timing lines stay out of the answer.
    std::ostringstream discard;
    std::streambuf* const saved = std::cout.rdbuf(discard.rdbuf());

    ostrel::OstrelCore core;
    core.setDefaultColorTable("High Dynamic Range");
    ostrel::OstrelService* view = core.newService("1");
    if (!openAndWait(view, [&] { view->openImage(image); })) return 1;
    view->setContrastData(ostrel::ContrastData(2000, 0, &halvren::imglib::YColorTable::hdr(), false));

    const QString base = QString::fromStdString(dir) + "/";
    const double cbfMs = bestOf(repeats, [&] { view->saveAs(base + "save.cbf", "cbf"); });
    const double h5Ms = bestOf(repeats, [&] { view->saveAs(base + "save.h5", "h5"); });
    const halvren::imglib::YRect legend(w, 0, std::max(w / 10, 150), std::max(h / 2, 400));
    const double pngMs = bestOf(repeats, [&] { view->exportImage(base + "export.png", "png", legend); });

    const std::string openPath = dir + "/open.cbf";
    halvren::imglib::YImageWriter::write(image, openPath, halvren::imglib::YImageWriter::CBF);
    bool opened = true;
    const double openMs = bestOf(
        repeats, [&] { opened = opened && openAndWait(view, [&] { view->openImage(openPath.c_str()); }); });
    std::cout.rdbuf(saved);
    if (!opened) return 1;
    std::printf("%.3f %.3f %.3f %.3f\n", cbfMs, h5Ms, pngMs, openMs);
    return 0;
}
