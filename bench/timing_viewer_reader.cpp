// Reading an 18-megapixel HDF5 series (4150 x 4371, INT 32, bitshuffle and
// LZ4, our writer) in a reader process against reading it in this process,
// in one run: the open with the first frame, and each further frame, as the
// viewer's loader reads them (LoaderSeries).
//
//   flock /work/.bench.lock taskset -c 13,14 build/bench/timing_viewer_reader [rounds [frames]]
//
// Prints "<side> open+first <ms> next <median ms per frame>" per round, and
// the medians of both sides with the cost, "cost +N ms (+P %)".

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <halvren/YCompression.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImage.h>

#include "BenchFrame.h"
#include "bin/HugePageBlocks.h"
#include "reader/LoaderSeries.h"
#include "reader/ReaderHost.h"

int main(int argc, char** argv) {
    ostrel::setUpLargeBlocks();
    ostrel::ReaderHost::start(ostrel::ReaderHost::DEFAULT_TIME_LIMIT);
    const auto limit = ostrel::ReaderHost::timeLimit();
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
    const int frames = std::max(2, argc > 2 ? std::atoi(argv[2]) : 10);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string master = dir.filePath("series_master.h5").toStdString();
    {
        halvren::imglib::YHdf5Writer writer(dir.filePath("series.h5").toStdString(), frames,
                                            halvren::imglib::YImage::OptionalData().neXus(),
                                            halvren::image::YCompression::BS4LZ4);
        for (int i = 0; i < frames; ++i) writer.write(bench::detectorFrame(12345u + 7u * std::uint32_t(i)));
    }
    std::vector<double> first[2], next[2];
    for (int round = 0; round < rounds; ++round)
        for (int side = 0; side < 2; ++side) {
            ostrel::ReaderHost::setTimeLimit(side == 0 ? limit : std::chrono::milliseconds(0));
            QElapsedTimer clock;
            clock.start();
            ostrel::LoaderSeries series(0);
            const int index = series.open(master);
            halvren::imglib::YImage image = series.at(unsigned(index));
            first[side].push_back(double(clock.nsecsElapsed()) / 1e6);
            std::vector<double> each;
            for (int n = index + 1; n <= series.last(); ++n) {
                clock.restart();
                image = series.at(unsigned(n));
                each.push_back(double(clock.nsecsElapsed()) / 1e6);
            }
            next[side].push_back(bench::median(each));
            std::printf("%s open+first %.1f next %.1f\n", side == 0 ? "reader" : "viewer", first[side].back(),
                        next[side].back());
        }
    const double f0 = bench::median(first[0]), f1 = bench::median(first[1]), n0 = bench::median(next[0]),
                 n1 = bench::median(next[1]);
    std::printf(
        "18-Mpx HDF5 frame, open and first frame   reader process %.1f ms   in the viewer %.1f ms   "
        "cost %+.0f ms (%+.1f %%)\n",
        f0, f1, f0 - f1, 100.0 * (f0 - f1) / f1);
    std::printf(
        "18-Mpx HDF5 frame, each further frame     reader process %.1f ms   in the viewer %.1f ms   "
        "cost %+.0f ms (%+.1f %%)\n",
        n0, n1, n0 - n1, 100.0 * (n0 - n1) / n1);
    return 0;
}
