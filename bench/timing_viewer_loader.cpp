// Timing of a whole load through the viewer's ImageLoader: a CBF file opened
// by path, read, its mask settled, thumbnails, whole-image statistics with
// histogram and display levels, until newImage() reaches the main thread; for
// viewer_loader_vs_fabio.py.
//
// Usage: timing_viewer_loader FRAME WIDTH HEIGHT CBF_OUT REPEATS MASK_OUT
//   FRAME: raw INT 32 pixels, row-major; written as a CBF file to CBF_OUT
//   (byte offset, Content-MD5) by our writer. The mask that the load gives
//   the image is written to MASK_OUT (raw, its own pixel type).
// Prints "<best ms> <median ms> <bits of the mask> min max mean sigma sum" on
// standard output and the load task's stage lines of the last load on
// standard error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>
#include "BenchFrame.h"

#include "loader/ImageLoader.h"

using halvren::imglib::YImage;
namespace dt = halvren::datatypes;

int main(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: timing_viewer_loader FRAME WIDTH HEIGHT CBF_OUT REPEATS MASK_OUT\n";
        return 2;
    }
    QCoreApplication app(argc, argv);
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), repeats = std::atoi(argv[5]);
    const std::string path = argv[4];
    {
        YImage frame(w, h, dt::INT, 4);
        if (!bench::readFrame(argv[1], frame)) return 1;
        halvren::imglib::YImageWriter::write(frame, path);
    }

    // The load task's timing lines are kept out of the answer.
    std::ostringstream stages;
    std::streambuf* const saved = std::cout.rdbuf(stages.rdbuf());
    std::vector<double> times;
    ostrel::ImageLoader::Data last;
    bool failed = false;
    {
        ostrel::ImageLoader loader;
        QEventLoop loop;
        QObject::connect(&loader, &ostrel::ImageLoader::newImage, &loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
        QObject::connect(&loader, &ostrel::ImageLoader::loadError, &loop, [&](const QString& message) {
            std::cerr << "load error: " << message.toStdString() << "\n";
            failed = true;
            loop.quit();
        });
        for (int k = 0; k < repeats && !failed; ++k) {
            stages.str(std::string());
            ostrel::ImageLoader::Data data;
            data.path = path;
            QElapsedTimer timer;
            timer.start();
            loader.open(ostrel::ImageLoader::OPEN_PATH, data, true);
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            loop.exec();
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            std::list<ostrel::ImageLoader::Data> results;
            loader.results(results);
            if (results.empty()) {
                if (!failed) std::cerr << "no result\n";
                failed = true;
                break;
            }
            times.push_back(ms);
            last = results.back();
        }
    }
    std::cout.rdbuf(saved);
    if (failed) return 1;
    std::cerr << stages.str();

    bench::writeFrame(last.mask, argv[6]);
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const ostrel::ImageStatistics& s = *last.statistics;
    std::printf("%.3f %.3f %u %.17g %.17g %.17g %.17g %.17g\n", sorted.front(), sorted[sorted.size() / 2],
                last.mask.typeBits(), s.min, s.max, s.mean, s.sigma, s.sum);
    return 0;
}
