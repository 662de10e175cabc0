// The movie mode of a main window's sub-window over an HDF5 series of 100
// frames, read in a reader process (the program's default) and in the
// program's own process (a time limit of 0), the two alternating, in one
// run: how long the movie takes from its first frame to its last, and so
// how many frames it shows a second. The frames are 18-megapixel
// detector-like frames (4150 x 4371, INT 32, noise, rings, spots) written by
// our writer with bitshuffle and LZ4, 25 to a data file. Runs under an X
// server with OpenGL:
//
//   flock /work/.bench.lock taskset -c 13,14 viewer/with-xvfb.sh
//       build/bench/timing_viewer_gui_movie [rounds [frames [--disableGLSL]]]
// (one command line)
//
// Prints one line per round and side, "<side> <frames shown> <ms>", then one
// line of the medians ending in the cost per frame, "cost +N ms (+P %)".
// viewer_hdf5_first_paint.py runs it beside its own cases.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <halvren/YCompression.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImage.h>

#include "BenchFrame.h"
#include "bin/HugePageBlocks.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "reader/ReaderHost.h"
#include "subwindow/SubWindow.h"
#include "windows/MainWindow.h"

namespace {

// Runs the event loop for ms milliseconds, or until done() holds.
bool spin(int ms, const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    // As the program ostrel starts: its large blocks, then the reader helper
    // while the process has one thread.
    ostrel::setUpLargeBlocks();
    ostrel::ReaderHost::start(ostrel::ReaderHost::DEFAULT_TIME_LIMIT);
    const auto readerLimit = ostrel::ReaderHost::timeLimit();
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 2);
    const int frames = std::max(2, argc > 2 ? std::atoi(argv[2]) : 100);
    const bool glsl = !(argc > 3 && std::strcmp(argv[3], "--disableGLSL") == 0);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    if (!ostrel::ReaderHost::running()) {
        std::cerr << "the reader helper did not start\n";
        return 1;
    }

    QTemporaryDir dir;
    const std::string base = QFile::encodeName(dir.filePath(QStringLiteral("movie.h5"))).toStdString();
    {
        halvren::imglib::YHdf5Writer writer(base, 25, halvren::imglib::YImage::OptionalData().neXus(),
                                            halvren::image::YCompression::BS4LZ4);
        for (int i = 0; i < frames; ++i) writer.write(bench::detectorFrame(12345u + 7u * std::uint32_t(i)));
    }
    const QString master = dir.filePath(QStringLiteral("movie_master.h5"));

    ostrel::OstrelCore core;
    core.setDefaultColorTable(QStringLiteral("Grey Scale"));
    ostrel::MainWindow window(core, glsl, false);
    window.resize(1920, 1150);
    window.show();
    spin(60000, [&] { return window.isVisible(); });
    ostrel::SubWindow* sub = window.newSubWindow();
    ostrel::OstrelService* service = sub->service();
    int shown = 0;
    QObject::connect(service, &ostrel::OstrelService::newImageSignal, [&] { ++shown; });

    // One movie from the first frame to the last; its time in ms, or a
    // negative number when it did not end.
    const auto movie = [&](bool inReader) {
        ostrel::ReaderHost::setTimeLimit(inReader ? readerLimit : std::chrono::milliseconds(0));
        shown = 0;
        sub->loadFile(master);  // opened anew, in a reader or here
        if (!spin(120000, [&] { return shown > 0 && service->imageIndex() == 1; })) return -1.0;
        spin(1000, [] { return false; });
        shown = 0;
        QElapsedTimer clock;
        clock.start();
        service->setMovieMode(true);
        const bool ended = spin(600000, [&] { return service->imageIndex() == frames; });
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        service->setMovieMode(false);
        return ended ? ms : -1.0;
    };

    std::vector<double> reader, here;
    for (int round = 0; round < rounds; ++round) {
        for (const bool inReader : {true, false}) {
            const double ms = movie(inReader);
            if (ms < 0) {
                std::cerr << "the movie did not reach its last frame\n";
                return 1;
            }
            std::printf("%s %d %.0f\n", inReader ? "reader" : "viewer", shown, ms);
            std::fflush(stdout);
            (inReader ? reader : here).push_back(ms / double(frames - 1));
        }
    }
    const double r = bench::median(reader), v = bench::median(here);
    std::printf(
        "movie mode over %d HDF5 frames (18 Mpx, bs4lz4), per frame   reader process: %.1f ms (%.2f frames/s)"
        "   in the viewer: %.1f ms (%.2f frames/s)   cost %+.0f ms (%+.1f %%)\n",
        frames, r, 1000.0 / r, v, 1000.0 / v, r - v, 100.0 * (r - v) / v);
    return 0;
}
