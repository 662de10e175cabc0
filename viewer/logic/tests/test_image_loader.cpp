// The per-view image loader and its load task under a QCoreApplication: CBF
// series from our writer, an HDF5 master file, a series that a fabio process
// extends while the loader follows it, the in-memory stack, the throttled
// re-read, failures, and the values a load publishes against the functions
// that make them and against numpy.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/optional.hpp>

#include <halvren/YException.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImageWriter.h>

#include "ImageLoaderTestKit.h"
#include "PrivateRunDirectory.h"
#include "PythonOracle.h"
#include "RoiTestImages.h"
#include "loader/ImageLoader.h"
#include "loader/ReadAhead.h"
#include "statistics/ImageStatistics.h"
#include "statistics/Thumbnail.h"

using halvren::imglib::YImage;
using namespace ostrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Relay = test::LoaderRelay;

// Waits until spy has counted at least n signals, at most limit.
bool waitFor(QSignalSpy& spy, int n, std::chrono::milliseconds limit = 20s) {
    QElapsedTimer timer;
    timer.start();
    while (spy.count() < n) {
        const qint64 left = limit.count() - timer.elapsed();
        if (left <= 0) return false;
        spy.wait(int(left));
    }
    return true;
}

using test::numberedFrame;
using test::samePixels;

using Environment = PrivateRunDirectory;
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateRunDirectory("ostrel_loader"));

std::string frameName(const fs::path& dir, const char* stem, int number) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%05d.cbf", stem, number);
    return (dir / name).string();
}

// A detector-like frame: small counts, zeros, and the marker -1 here and there.
YImage detectorFrame(int width, int height, int number) {
    return test::imageOf<std::int32_t>(width, height, [number](int x, int y) {
        if ((x + 3 * y + number) % 97 == 0) return -1;
        return (x * 7 + y * 13 + number) % 50;
    });
}

template <class T>
std::vector<T> pixelsOf(const YImage& image) {
    const T* p = reinterpret_cast<const T*>(image.cdata());
    return std::vector<T>(p, p + image.size());
}

// Equal doubles, NaN equal to NaN.
bool sameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// What a load publishes, against the functions that make it, run here on the
// published image and mask.
void expectPublishedValues(const ImageLoader::Data& d) {
    ASSERT_FALSE(d.image.empty());
    ASSERT_TRUE(d.statistics);
    const auto ownMask = d.image.optionalData().pixel_mask();
    ASSERT_TRUE(ownMask);
    EXPECT_TRUE(samePixels(*ownMask, d.mask));

    ImageStatistics expected;
    computeImageStatistics(expected, d.image, d.mask);
    const ImageStatistics& s = *d.statistics;
    EXPECT_TRUE(sameValue(s.min, expected.min));
    EXPECT_TRUE(sameValue(s.max, expected.max));
    EXPECT_TRUE(sameValue(s.mean, expected.mean));
    EXPECT_TRUE(sameValue(s.sigma, expected.sigma));
    EXPECT_TRUE(sameValue(s.sum, expected.sum));
    EXPECT_EQ(s.numberOfZeros, expected.numberOfZeros);
    EXPECT_EQ(s.numberOfDefective, expected.numberOfDefective);
    EXPECT_EQ(s.numberOfSaturated, expected.numberOfSaturated);
    EXPECT_EQ(s.hasNegativeValues, expected.hasNegativeValues);
    EXPECT_EQ(s.foreground, expected.foreground);
    EXPECT_EQ(s.background, expected.background);
    for (double x : {expected.min - 1, expected.mean, expected.max})
        EXPECT_EQ(s.histogram.value(x), expected.histogram.value(x)) << x;

    YImage thumbnail, thumbnailMask;
    createThumbnailMask(d.mask, thumbnailMask);
    createThumbnail(d.image, thumbnail, expected.hasNegativeValues);
    EXPECT_TRUE(samePixels(d.thumbnail, thumbnail));
    EXPECT_TRUE(samePixels(d.thumbnailMask, thumbnailMask));
    const auto thumbnailOwnMask = d.thumbnail.optionalData().pixel_mask();
    ASSERT_TRUE(thumbnailOwnMask);
    EXPECT_TRUE(samePixels(*thumbnailOwnMask, thumbnailMask));

    const RoiStatistics roi = test::computeRoi(d.statisticsData, d.image, d.mask);
    EXPECT_TRUE(sameValue(d.roiStatistics.integral, roi.integral));
    EXPECT_TRUE(sameValue(d.roiStatistics.mean, roi.mean));
    EXPECT_TRUE(sameValue(d.roiStatistics.sigma, roi.sigma));
    EXPECT_TRUE(sameValue(d.roiStatistics.min, roi.min));
    EXPECT_TRUE(sameValue(d.roiStatistics.max, roi.max));
    EXPECT_EQ(d.roiStatistics.plot1, roi.plot1);
    EXPECT_EQ(d.roiStatistics.plot2, roi.plot2);
    EXPECT_EQ(d.roiStatistics.plot1Labels, roi.plot1Labels);
}

StatisticsData drawnBox(int x0, int y0, int x1, int y1) {
    StatisticsData shape = test::boxShape(x0, y0, x1, y1);
    shape.regionDrawn = true;
    return shape;
}

// Holds the loader's pool thread at the start of its next task once armed,
// until let go (at most 30 s): what is queued meanwhile waits. Counts the
// tasks that start.
struct TaskHold {
    std::atomic<bool> armed{false};
    std::atomic<int> started{0};
    QSemaphore entered, gate;
};

std::shared_ptr<TaskHold> holdTasks(ImageLoader& loader) {
    auto hold = std::make_shared<TaskHold>();
    QObject::connect(
        &loader, &ImageLoader::taskStarted, &loader,
        [hold] {
            ++hold->started;
            if (!hold->armed.exchange(false)) return;
            hold->entered.release();
            hold->gate.tryAcquire(1, 30000);
        },
        Qt::DirectConnection);
    return hold;
}

class Loader : public ::testing::Test {
protected:
    Loader()
        : dir(Environment::root / ("case_" + std::to_string(++serial))),
          loader(std::make_unique<ImageLoader>()),
          relay(*loader),
          images(&relay, &Relay::newImage),
          errors(&relay, &Relay::loadError),
          changes(&relay, &Relay::containerChanged),
          drained(&relay, &Relay::queueDrained) {
        fs::create_directories(dir);
    }

    ImageLoader::Data request(const std::string& path = std::string()) {
        ImageLoader::Data data;
        data.path = path;
        return data;
    }

    // Queues one task and waits for its result, which it collects.
    ImageLoader::Data load(ImageLoader::Task task, ImageLoader::Data data) {
        const int before = images.count();
        const int errorsBefore = errors.count();
        loader->open(task, std::move(data), true);
        EXPECT_TRUE(waitFor(images, before + 1)) << "no result";
        std::list<ImageLoader::Data> results;
        loader->results(results);
        EXPECT_EQ(results.size(), 1u);
        EXPECT_EQ(errors.count(), errorsBefore)
            << (errors.isEmpty() ? "" : errors.last().at(0).toString().toStdString());
        return results.empty() ? ImageLoader::Data() : results.back();
    }
    ImageLoader::Data openIndex(int index) {
        ImageLoader::Data data;
        data.index = index;
        return load(ImageLoader::OPEN_INDEX, data);
    }
    ImageLoader::Data take(const YImage& image) {
        ImageLoader::Data data;
        data.image = image;
        return load(ImageLoader::TAKE_IMAGE, data);
    }

    // Queues a failing task and returns the error text.
    std::string failure(ImageLoader::Task task, ImageLoader::Data data) {
        const int before = errors.count();
        loader->open(task, std::move(data), true);
        if (!waitFor(errors, before + 1)) {
            ADD_FAILURE() << "no load error";
            return std::string();
        }
        return errors.last().at(0).toString().toStdString();
    }

    static inline int serial = 0;
    fs::path dir;
    std::unique_ptr<ImageLoader> loader;
    Relay relay;
    QSignalSpy images, errors, changes, drained;
};

}  // namespace

TEST_F(Loader, StartsEmptyAndLeavesAnUncollectedListAlone) {
    EXPECT_EQ(loader->firstIndex(), -1);
    EXPECT_EQ(loader->lastIndex(), -1);
    std::list<ImageLoader::Data> list(1);
    list.front().path = "kept";
    loader->results(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().path, "kept");
}

TEST_F(Loader, OpensACbfSeriesByPathAndByIndex) {
    for (int n = 1; n <= 3; ++n)
        halvren::imglib::YImageWriter::write(detectorFrame(1030, 514, n), frameName(dir, "series", n));

    ImageLoader::Data data = request(frameName(dir, "series", 2));
    data.statisticsData = drawnBox(10, 20, 300, 200);
    data.contrastData = ContrastData(12.0, 3.0, nullptr, false);
    data.peakData.peaks = 7;
    const ImageLoader::Data second = load(ImageLoader::OPEN_PATH, data);
    EXPECT_EQ(second.index, 2);
    EXPECT_EQ(second.path, frameName(dir, "series", 2));
    EXPECT_TRUE(samePixels(second.image, detectorFrame(1030, 514, 2)));
    // The view's records come back as they went.
    EXPECT_EQ(second.contrastData, data.contrastData);
    EXPECT_EQ(second.statisticsData, data.statisticsData);
    EXPECT_EQ(second.peakData, data.peakData);
    EXPECT_EQ(second.thumbnail.width(), 200);
    EXPECT_EQ(second.thumbnail.height(), 99);
    EXPECT_GT(second.roiStatistics.area, 0);
    expectPublishedValues(second);
    EXPECT_EQ(loader->firstIndex(), 1);
    EXPECT_EQ(loader->lastIndex(), 3);

    const ImageLoader::Data third = openIndex(3);
    EXPECT_EQ(third.index, 3);
    EXPECT_EQ(third.path, frameName(dir, "series", 3));
    EXPECT_TRUE(samePixels(third.image, detectorFrame(1030, 514, 3)));
    expectPublishedValues(third);
    // Each load makes its own statistics.
    EXPECT_NE(third.statistics.data(), second.statistics.data());

    // A path of the series already open is found in it.
    const ImageLoader::Data first = load(ImageLoader::OPEN_PATH, request(frameName(dir, "series", 1)));
    EXPECT_EQ(first.index, 1);
    EXPECT_TRUE(samePixels(first.image, detectorFrame(1030, 514, 1)));
    EXPECT_EQ(loader->lastIndex(), 3);
}

TEST_F(Loader, PublishesWhatNumpyComputesFromTheFile) {
    const std::string path = frameName(dir, "oracle", 1);
    halvren::imglib::YImageWriter::write(detectorFrame(1030, 514, 5), path);
    ImageLoader::Data data = request(path);
    const ImageLoader::Data d = load(ImageLoader::OPEN_PATH, data);
    ASSERT_TRUE(d.statistics);

    // fabio reads the file; numpy computes the statistics over the unmasked
    // pixels and the thumbnail by the blocks of the viewer's reduction (block
    // length from the widths, halves rounded up; the first negative pixel of a
    // block stands for it unless the minimum lies below -2).
    const char* script = R"(
import sys, math
import numpy as np, fabio
d = fabio.open(sys.argv[1]).data.astype(np.int64)
mask = np.fromfile(sys.argv[2], dtype=np.uint32).reshape(d.shape)
v = d[(mask & 0x1F) == 0].astype(np.float64)
print(v.min(), v.max(), repr(v.mean()), repr(v.std()), repr(v.sum()), int((v == 0).sum()))
H, W = d.shape
if W < H:
    th = min(H, 200); tw = int(W * (th / H))
else:
    tw = min(W, 200); th = int(H * (tw / W))
al = 1.0 / (tw / W)
near = lambda x: int(math.floor(x + 0.5))
plain = v.min() < -2
out = []
for y in range(th):
    r0, r1 = near(al * y), min(near(al * (y + 1)), H)
    for x in range(tw):
        c0, c1 = near(al * x), min(near(al * (x + 1)), W)
        b = d[r0:r1, c0:c1].ravel() if r1 > r0 else np.zeros(0, np.int64)
        if b.size == 0:
            out.append(0); continue
        neg = np.nonzero(b < 0)[0]
        if not plain and neg.size:
            out.append(int(b[neg[0]])); continue
        out.append(int(math.trunc(b.sum() / b.size)))
print(tw, th, *out)
)";
    test::PythonOracle oracle;
    const std::vector<std::string> words = oracle.run(script, {path, oracle.write("mask.raw", d.mask)});
    ASSERT_GE(words.size(), 8u);
    const ImageStatistics& s = *d.statistics;
    EXPECT_EQ(s.min, std::stod(words[0]));
    EXPECT_EQ(s.max, std::stod(words[1]));
    EXPECT_NEAR(s.mean, std::stod(words[2]), 1e-9 * std::abs(std::stod(words[2])));
    EXPECT_NEAR(s.sigma, std::stod(words[3]), 1e-9 * std::stod(words[3]));
    EXPECT_EQ(s.sum, std::stod(words[4]));
    EXPECT_EQ(s.numberOfZeros, std::stoi(words[5]));
    EXPECT_EQ(d.thumbnail.width(), std::stoi(words[6]));
    EXPECT_EQ(d.thumbnail.height(), std::stoi(words[7]));
    ASSERT_EQ(words.size(), 8u + std::size_t(d.thumbnail.size()));
    const std::vector<std::int32_t> thumbnail = pixelsOf<std::int32_t>(d.thumbnail);
    int wrong = 0;
    for (std::size_t i = 0; i < thumbnail.size(); ++i) wrong += thumbnail[i] != std::stoi(words[8 + i]);
    EXPECT_EQ(wrong, 0);
}

TEST_F(Loader, OpensAnHdf5MasterFileWithItsMask) {
    const int width = 40, height = 30;
    YImage mask = test::imageOf<std::uint32_t>(width, height, [](int x, int y) {
        if (y == 7) return 1;           // a gap row: masked
        if (x == 5 && y < 3) return 8;  // defective
        return 0;
    });
    YImage::OptionalData metadata;
    metadata.set_pixel_mask(mask);
    metadata.set_saturation_value(boost::optional<int>(900));
    const auto frame = [&](int n) {
        return test::imageOf<std::uint32_t>(width, height,
                                            [n](int x, int y) { return (n * 100 + x * 3 + y) % 1000; });
    };
    {
        halvren::imglib::YHdf5Writer writer((dir / "scan.h5").string(), 2, metadata.neXus());
        for (int n = 1; n <= 3; ++n) writer.write(frame(n));
    }
    const std::string master = (dir / "scan_master.h5").string();

    ImageLoader::Data data = request(master);
    data.statisticsData = drawnBox(2, 2, 20, 20);
    const ImageLoader::Data first = load(ImageLoader::OPEN_PATH, data);
    EXPECT_EQ(first.index, 1);
    EXPECT_EQ(first.path, master);
    EXPECT_TRUE(samePixels(first.image, frame(1)));
    EXPECT_EQ(pixelsOf<std::uint32_t>(first.mask), pixelsOf<std::uint32_t>(mask));
    EXPECT_EQ(first.statistics->numberOfDefective, 3);
    expectPublishedValues(first);
    EXPECT_EQ(loader->firstIndex(), 1);
    EXPECT_EQ(loader->lastIndex(), 3);

    const ImageLoader::Data third = openIndex(3);
    EXPECT_EQ(third.index, 3);
    EXPECT_EQ(third.path, master);
    EXPECT_TRUE(samePixels(third.image, frame(3)));
    expectPublishedValues(third);
}

// A re-read signals a change only when it found one: a poll of a series
// that stays as it was tells the view nothing.
TEST_F(Loader, AReReadThatFindsNothingNewSignalsNothing) {
    for (int n = 1; n <= 2; ++n)
        halvren::imglib::YImageWriter::write(numberedFrame(20, 10, n), frameName(dir, "same", n));
    load(ImageLoader::OPEN_PATH, request(frameName(dir, "same", 1)));
    ASSERT_EQ(loader->lastIndex(), 2);
    const int before = changes.count();
    for (int i = 0; i < 3; ++i) {
        const int runs = drained.count();
        loader->update();
        ASSERT_TRUE(waitFor(drained, runs + 1, 2s));
    }
    EXPECT_EQ(changes.count(), before);
    halvren::imglib::YImageWriter::write(numberedFrame(20, 10, 3), frameName(dir, "same", 3));
    // The next allowed re-read finds the new file.
    QElapsedTimer timer;
    timer.start();
    while (changes.count() == before && timer.elapsed() < 20000) {
        loader->update();
        changes.wait(200);
    }
    EXPECT_GT(changes.count(), before);
    EXPECT_EQ(loader->lastIndex(), 3);
}

TEST_F(Loader, FollowsASeriesThatAnotherProcessExtends) {
    const int width = 64, height = 48;
    for (int n = 1; n <= 2; ++n)
        halvren::imglib::YImageWriter::write(numberedFrame(width, height, n), frameName(dir, "grow", n));
    EXPECT_TRUE(samePixels(load(ImageLoader::OPEN_PATH, request(frameName(dir, "grow", 1))).image,
                           numberedFrame(width, height, 1)));
    EXPECT_EQ(loader->lastIndex(), 2);

    // fabio writes frames 3 to 6, one every 150 ms, each under a temporary
    // name first, while the loader re-reads the series and loads every new
    // last image.
    const char* script = R"(
import sys, os, time
import numpy as np, fabio
d, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for n in range(3, 7):
    time.sleep(0.15)
    a = (n * 1000 + np.arange(w * h, dtype=np.int64)).astype(np.int32).reshape(h, w)
    name = os.path.join(d, 'grow_%05d.cbf' % n)
    fabio.cbfimage.CbfImage(data=a).write(name + '.part')
    os.rename(name + '.part', name)
)";
    const fs::path scriptPath = dir / "grow.py";
    std::ofstream(scriptPath) << script;
    QProcess writer;
    writer.start("/usr/bin/python3",
                 {QString::fromStdString(scriptPath.string()), QString::fromStdString(dir.string()),
                  QString::number(width), QString::number(height)});
    ASSERT_TRUE(writer.waitForStarted(10000));

    std::vector<int> seen;
    QElapsedTimer timer;
    timer.start();
    while (loader->lastIndex() < 6 && timer.elapsed() < 20000) {
        // The re-read has run once the pool has drained (it signals a change
        // only when it found one).
        const int before = drained.count();
        loader->update();
        EXPECT_TRUE(waitFor(drained, before + 1, 1s));
        const int last = loader->lastIndex();
        if (seen.empty() ? last > 2 : last > seen.back()) {
            const ImageLoader::Data d = openIndex(last);
            EXPECT_EQ(d.index, last);
            EXPECT_EQ(d.path, frameName(dir, "grow", last));
            EXPECT_TRUE(samePixels(d.image, numberedFrame(width, height, last))) << last;
            seen.push_back(last);
        }
    }
    if (writer.state() != QProcess::NotRunning) {
        EXPECT_TRUE(writer.waitForFinished(20000));
    }
    EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    EXPECT_EQ(loader->lastIndex(), 6);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 6);
    EXPECT_EQ(loader->firstIndex(), 1);
}

TEST_F(Loader, TakesGivenImagesOntoAStackOfTwentyFive) {
    // Onto a file series: the series becomes a stack holding only that image.
    halvren::imglib::YImageWriter::write(numberedFrame(8, 6, 1), frameName(dir, "few", 1));
    load(ImageLoader::OPEN_PATH, request(frameName(dir, "few", 1)));
    const ImageLoader::Data taken = take(numberedFrame(8, 6, 0));
    EXPECT_EQ(taken.index, 0);
    EXPECT_TRUE(taken.path.empty());
    EXPECT_EQ(loader->firstIndex(), 0);
    EXPECT_EQ(loader->lastIndex(), 0);

    // 26 more, queued at once: the newest is shown (an older one may have been
    // replaced before its turn), and every one goes onto the stack, whose
    // oldest image leaves it.
    ImageLoader::Data data;
    for (int n = 1; n <= 26; ++n) {
        data.image = numberedFrame(8, 6, n);
        loader->open(ImageLoader::TAKE_IMAGE, data, true);
    }
    std::list<ImageLoader::Data> results;
    QElapsedTimer timer;
    timer.start();
    while ((results.empty() || pixelsOf<std::int32_t>(results.back().image).front() != 26000) &&
           timer.elapsed() < 20000) {
        images.wait(50);
        loader->results(results);
    }
    ASSERT_FALSE(results.empty());
    // Each result's signal is in before the next load counts signals.
    ASSERT_TRUE(waitFor(images, 2 + int(results.size())));
    int previous = 0;
    for (const ImageLoader::Data& d : results) {
        const int n = pixelsOf<std::int32_t>(d.image).front() / 1000;
        EXPECT_GT(n, previous);
        EXPECT_EQ(d.index, std::min(n, 24)) << n;
        previous = n;
    }
    EXPECT_EQ(previous, 26);
    EXPECT_EQ(loader->firstIndex(), 0);
    EXPECT_EQ(loader->lastIndex(), 24);
    EXPECT_EQ(pixelsOf<std::int32_t>(openIndex(0).image).front(), 2000);
    EXPECT_EQ(pixelsOf<std::int32_t>(openIndex(24).image).front(), 26000);
    EXPECT_EQ(errors.count(), 0);
}

// Requests that come while the first one runs (held at its start): of those
// waiting only the newest is shown. The given images it replaced still go
// onto the stack, in order, and no more of them wait than the stack holds; a
// replaced index is dropped unrun (its failure unreported), and so is a
// replaced path when a later path follows; a replaced path is still opened
// when an index follows it, which then means an image of that series.
TEST_F(Loader, TheNewestRequestReplacesTheOneWaiting) {
    const std::shared_ptr<TaskHold> hold = holdTasks(*loader);
    hold->armed = true;
    ImageLoader::Data data;
    data.image = numberedFrame(8, 6, 0);
    loader->open(ImageLoader::TAKE_IMAGE, data, true);
    ASSERT_TRUE(hold->entered.tryAcquire(1, 20000));
    for (int n = 1; n <= 30; ++n) {
        data.image = numberedFrame(8, 6, n);
        loader->open(ImageLoader::TAKE_IMAGE, data, true);
    }
    hold->gate.release();
    // The newest is the last in line: once it is out, nothing else runs.
    ASSERT_TRUE(waitFor(images, 2));
    std::list<ImageLoader::Data> results;
    loader->results(results);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(pixelsOf<std::int32_t>(results.front().image).front(), 0);
    EXPECT_EQ(results.front().index, 0);
    EXPECT_EQ(pixelsOf<std::int32_t>(results.back().image).front(), 30000);
    EXPECT_EQ(results.back().index, 24);
    // The first, the 24 given images before the newest that the stack keeps,
    // the newest; images 1 to 5 (pushed out by those after them) never ran.
    EXPECT_EQ(hold->started.load(), 26);
    EXPECT_EQ(loader->lastIndex(), 24);
    for (int k = 0; k <= 24; ++k)
        EXPECT_EQ(pixelsOf<std::int32_t>(openIndex(k).image).front(), (k + 6) * 1000) << k;
    EXPECT_EQ(errors.count(), 0);

    for (const char* stem : {"burst", "other"})
        for (int n = 1; n <= 3; ++n)
            halvren::imglib::YImageWriter::write(numberedFrame(40, 30, n + (stem[0] == 'o' ? 10 : 0)),
                                                 frameName(dir, stem, n));
    const int before = hold->started.load();
    hold->armed = true;
    loader->open(ImageLoader::OPEN_PATH, request(frameName(dir, "burst", 1)), true);
    ASSERT_TRUE(hold->entered.tryAcquire(1, 20000));
    data = ImageLoader::Data();
    data.index = 99;  // beyond the series: fails when run
    loader->open(ImageLoader::OPEN_INDEX, data, true);
    loader->open(ImageLoader::OPEN_PATH, request((dir / "missing_00001.cbf").string()), true);
    loader->open(ImageLoader::OPEN_PATH, request(frameName(dir, "other", 1)), true);
    data.index = 3;
    loader->open(ImageLoader::OPEN_INDEX, data, true);
    hold->gate.release();
    ASSERT_TRUE(waitFor(images, 2 + 25 + 2));
    results.clear();
    loader->results(results);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results.front().path, frameName(dir, "burst", 1));
    EXPECT_TRUE(samePixels(results.front().image, numberedFrame(40, 30, 1)));
    EXPECT_EQ(results.back().path, frameName(dir, "other", 3));
    EXPECT_EQ(results.back().index, 3);
    EXPECT_TRUE(samePixels(results.back().image, numberedFrame(40, 30, 13)));
    // The first, the other series opened, the index shown.
    EXPECT_EQ(hold->started.load() - before, 3);
    EXPECT_EQ(errors.count(), 0);
}

TEST_F(Loader, SettlesThePixelMask) {
    struct Case {
        const char* what;
        boost::optional<YImage> mask;
        bool warned;
    };
    const YImage image = test::imageOf<float>(200, 100, [](int x, int y) { return x + 0.5f * y; });
    const YImage ownMask =
        test::imageOf<std::uint32_t>(200, 100, [](int x, int) { return x % 3 == 0 ? 1 : 0; });
    const std::vector<Case> cases = {
        {"no mask", boost::none, true},
        {"a mask of 100 x 100", YImage(100, 100, 1u), true},
        {"a mask of its size", ownMask, false},
    };
    for (const Case& c : cases) {
        YImage given = image;
        given.optionalData().set_pixel_mask(c.mask);
        testing::internal::CaptureStderr();
        const ImageLoader::Data d = take(given);
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_EQ(
            warning.find("WARNING: Size of pixel mask does not match size of image\n") != std::string::npos,
            c.warned)
            << c.what << ": " << warning;
        ASSERT_EQ(d.mask.width(), 200) << c.what;
        ASSERT_EQ(d.mask.height(), 100) << c.what;
        if (c.warned) {
            EXPECT_EQ(d.mask.type(), halvren::datatypes::UINT) << c.what;
            EXPECT_EQ(d.mask.typeBits(), 32u) << c.what;
            EXPECT_EQ(pixelsOf<std::uint32_t>(d.mask), std::vector<std::uint32_t>(200 * 100, 0u)) << c.what;
        } else {
            EXPECT_TRUE(samePixels(d.mask, ownMask)) << c.what;
        }
        expectPublishedValues(d);
    }
}

// The image shown and the stack's copy hold one mask: a given image without
// a mask of its size gets the stack's zero mask, which the images of its size
// share; one with a mask of its size keeps it, not copied. Of given images
// without a mask only those shown warn, not one replaced before its turn.
TEST_F(Loader, AGivenImageCarriesTheMaskTheStackGaveIt) {
    const YImage ownMask =
        test::imageOf<std::uint32_t>(200, 100, [](int x, int) { return x % 3 == 0 ? 1 : 0; });
    YImage withMask = numberedFrame(200, 100, 1), wrongMask = numberedFrame(200, 100, 2);
    withMask.optionalData().set_pixel_mask(ownMask);
    wrongMask.optionalData().set_pixel_mask(YImage(100, 200, 1u));
    const ImageLoader::Data none = take(numberedFrame(200, 100, 0));
    const ImageLoader::Data wrong = take(wrongMask);
    const ImageLoader::Data own = take(withMask);
    EXPECT_EQ(wrong.mask.cdata(), none.mask.cdata());
    EXPECT_EQ(own.mask.cdata(), ownMask.cdata());
    for (const ImageLoader::Data* d : {&none, &wrong, &own}) {
        EXPECT_EQ(openIndex(d->index).mask.cdata(), d->mask.cdata()) << d->index;
        expectPublishedValues(*d);
    }

    const std::shared_ptr<TaskHold> hold = holdTasks(*loader);
    hold->armed = true;
    const int before = images.count();
    testing::internal::CaptureStderr();
    ImageLoader::Data data;
    data.image = numberedFrame(200, 100, 3);
    loader->open(ImageLoader::TAKE_IMAGE, data, true);
    const bool held = hold->entered.tryAcquire(1, 20000);
    for (int n = 4; n <= 5; ++n) {
        data.image = numberedFrame(200, 100, n);
        loader->open(ImageLoader::TAKE_IMAGE, data, true);
    }
    hold->gate.release();
    const bool shown = waitFor(images, before + 2);
    const std::string warnings = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(held);
    ASSERT_TRUE(shown);
    std::list<ImageLoader::Data> results;
    loader->results(results);
    ASSERT_EQ(results.size(), 2u);
    for (const ImageLoader::Data& d : results) EXPECT_EQ(d.mask.cdata(), none.mask.cdata()) << d.index;
    EXPECT_EQ(loader->lastIndex(), 5);  // the replaced one too went onto the stack
    const std::string warning = "WARNING: Size of pixel mask does not match size of image\n";
    std::size_t count = 0;
    for (std::size_t at = warnings.find(warning); at != std::string::npos;
         at = warnings.find(warning, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << warnings;
}

TEST_F(Loader, ReportsFailuresAndStaysUsable) {
    for (int n = 1; n <= 3; ++n)
        halvren::imglib::YImageWriter::write(numberedFrame(300, 200, n), frameName(dir, "cut", n));
    // Frame 2 loses the second half of its bytes.
    const std::string cut = frameName(dir, "cut", 2);
    fs::resize_file(cut, fs::file_size(cut) / 2);
    load(ImageLoader::OPEN_PATH, request(frameName(dir, "cut", 1)));

    ImageLoader::Data data;
    data.index = 2;
    EXPECT_NE(failure(ImageLoader::OPEN_INDEX, data).find("cut_00002.cbf"), std::string::npos);
    data.index = 9;
    EXPECT_FALSE(failure(ImageLoader::OPEN_INDEX, data).empty());
    EXPECT_FALSE(failure(ImageLoader::OPEN_PATH, request((dir / "missing_00001.cbf").string())).empty());
    std::ofstream(dir / "junk_00001.cbf") << "not an image";
    EXPECT_FALSE(failure(ImageLoader::OPEN_PATH, request((dir / "junk_00001.cbf").string())).empty());
    // Without signalLoadError a failure is silent; the next task runs.
    const int errorsBefore = errors.count();
    data.index = 2;
    loader->open(ImageLoader::OPEN_INDEX, data, false);
    loader->open(ImageLoader::TAKE_IMAGE, ImageLoader::Data(), false);
    const ImageLoader::Data third = load(ImageLoader::OPEN_PATH, request(frameName(dir, "cut", 3)));
    EXPECT_EQ(third.index, 3);
    EXPECT_TRUE(samePixels(third.image, numberedFrame(300, 200, 3)));
    EXPECT_EQ(errors.count(), errorsBefore);
    EXPECT_EQ(failure(ImageLoader::TAKE_IMAGE, ImageLoader::Data()), "Try to load empty image");

    // No failure appended a result, and the lock is free again.
    std::list<ImageLoader::Data> results;
    loader->results(results);
    EXPECT_TRUE(results.empty());
    EXPECT_GE(loader->lastIndex(), 0);
}

// A path read ahead (at the program's start) and then opened gives the record
// a plain load gives, and the series goes on from it; the load task takes
// the read (nothing is left to claim), a read of another path waits for its
// own task, and a failed read leaves the task to report the failure itself.
TEST_F(Loader, APathReadAheadLoadsAsAPlainLoadDoes) {
    for (int n = 1; n <= 3; ++n)
        halvren::imglib::YImageWriter::write(detectorFrame(1030, 514, n), frameName(dir, "ahead", n));
    const std::string second = frameName(dir, "ahead", 2);
    const ImageLoader::Data plain = load(ImageLoader::OPEN_PATH, request(second));
    const ImageLoader::Data plainNext = openIndex(3);

    // A second view's loader, its path read ahead.
    ImageLoader ahead;
    Relay aheadRelay(ahead);
    QSignalSpy aheadImages(&aheadRelay, &Relay::newImage), aheadErrors(&aheadRelay, &Relay::loadError);
    ReadAhead::start(second);
    ahead.open(ImageLoader::OPEN_PATH, request(second), true);
    EXPECT_EQ(ReadAhead::claim(second), nullptr);  // the task has it
    // (A request queued before the first is shown would replace it.)
    ASSERT_TRUE(waitFor(aheadImages, 1));
    ImageLoader::Data next;
    next.index = 3;
    ahead.open(ImageLoader::OPEN_INDEX, next, true);
    ASSERT_TRUE(waitFor(aheadImages, 2));
    std::list<ImageLoader::Data> results;
    ahead.results(results);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& [early, expected] :
         {std::pair(results.front(), plain), std::pair(results.back(), plainNext)}) {
        SCOPED_TRACE(expected.index);
        EXPECT_EQ(early.index, expected.index);
        EXPECT_EQ(early.path, expected.path);
        EXPECT_TRUE(samePixels(early.image, expected.image));
        EXPECT_TRUE(samePixels(early.mask, expected.mask));
        EXPECT_TRUE(early.image.optionalData().rawHeader() == expected.image.optionalData().rawHeader());
        EXPECT_EQ(early.image.optionalData().neXusIndex(), expected.image.optionalData().neXusIndex());
        expectPublishedValues(early);
    }
    EXPECT_EQ(ahead.firstIndex(), 1);
    EXPECT_EQ(ahead.lastIndex(), 3);

    // Only the task of that path takes a read; one nobody claims is dropped.
    const std::string first = frameName(dir, "ahead", 1);
    ReadAhead::start(first);
    EXPECT_EQ(ReadAhead::claim(second), nullptr);
    ReadAhead::drop();
    EXPECT_EQ(ReadAhead::claim(first), nullptr);
    ReadAhead::start(first);
    const std::shared_ptr<ReadAhead> claimed = ReadAhead::claim(first);
    ASSERT_NE(claimed, nullptr);
    EXPECT_EQ(ReadAhead::claim(first), nullptr);
    EXPECT_TRUE(claimed->result().read);
    EXPECT_EQ(claimed->result().index, 1);
    EXPECT_TRUE(samePixels(claimed->result().image, detectorFrame(1030, 514, 1)));

    // A damaged file: the read fails, and the task reports what a plain load
    // reports.
    const std::string cut = frameName(dir, "ahead", 3);
    fs::resize_file(cut, fs::file_size(cut) / 2);
    const std::string plainError = failure(ImageLoader::OPEN_PATH, request(cut));
    EXPECT_NE(plainError.find("ahead_00003.cbf"), std::string::npos);
    ReadAhead::start(cut);
    const std::shared_ptr<ReadAhead> failed = ReadAhead::claim(cut);
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(failed->result().read);
    ReadAhead::start(cut);
    ahead.open(ImageLoader::OPEN_PATH, request(cut), true);
    ASSERT_TRUE(waitFor(aheadErrors, 1));
    EXPECT_EQ(aheadErrors.last().at(0).toString().toStdString(), plainError);
    EXPECT_EQ(aheadImages.count(), 2);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTREL_SANITIZED 1
#endif
#endif

TEST_F(Loader, RunningOutOfMemoryIsALoadError) {
#ifdef OSTREL_SANITIZED
    GTEST_SKIP() << "the sanitizer reserves the address space";
#else
    // A frame of 64 MiB, and an address space that leaves no room for the
    // copies the load makes.
    const YImage large(4096, 4096, 7u);
    take(YImage(8, 8, 1u));  // the pool thread exists before the limit
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
    std::ifstream status("/proc/self/status");
    std::uint64_t vmKiB = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) vmKiB = std::stoull(line.substr(7));
    ASSERT_GT(vmKiB, 0u);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(vmKiB * 1024 + (16u << 20));
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    const int before = errors.count();
    ImageLoader::Data data;
    data.image = large;
    loader->open(ImageLoader::TAKE_IMAGE, data, true);
    const bool reported = waitFor(errors, before + 1);
    ::setrlimit(RLIMIT_AS, &old);
    ASSERT_TRUE(reported);
    EXPECT_EQ(errors.last().at(0).toString().toStdString(), "Not enough memory to load the image");
    std::list<ImageLoader::Data> results;
    loader->results(results);
    EXPECT_TRUE(results.empty());
    // Usable again once memory is there.
    const ImageLoader::Data d = take(large);
    EXPECT_EQ(d.image.width(), 4096);
#endif
}

TEST_F(Loader, TenUpdatesWithinFiftyMillisecondsReReadOnce) {
    // Right after construction: no re-read at once, one deferred re-read
    // 100 ms after construction. The clock starts before the loader's own,
    // so every interval the loader keeps is at least as long on it; what
    // depends on this thread being prompt is checked only when it was.
    QElapsedTimer timer;
    timer.start();
    ImageLoader fresh;
    // Each re-read is a run of the pool of its own here (no task waits),
    // which ends with queueDrained; a re-read that finds the series as it
    // was signals no change.
    Relay relay(fresh);
    QSignalSpy rereads(&relay, &Relay::queueDrained);
    for (int i = 0; i < 10; ++i) fresh.update();
    const bool prompt = timer.elapsed() < 100;
    if (prompt) {
        EXPECT_EQ(rereads.count(), 0);
    }
    ASSERT_TRUE(waitFor(rereads, 1, 2s));
    EXPECT_GE(timer.elapsed(), 100);
    // A thread held past the interval re-read at once and then deferred the
    // rest: let that settle.
    if (!prompt)
        while (rereads.count() < 11 && rereads.wait(500)) {
        }
    // Nothing more without a call.
    const int settled = int(rereads.count());
    if (prompt) {
        EXPECT_EQ(settled, 1);
    }
    EXPECT_FALSE(rereads.wait(300));
    EXPECT_EQ(rereads.count(), settled);

    // Once 100 ms have passed, a call re-reads at once (on the pool thread,
    // the signal following in this one); one right after it waits for the
    // deferred re-read, which comes 100 ms after the first call at the
    // earliest.
    timer.restart();
    fresh.update();
    fresh.update();
    ASSERT_TRUE(waitFor(rereads, settled + 1, 2s));
    const bool promptAgain = timer.elapsed() < 100;
    ASSERT_TRUE(waitFor(rereads, settled + 2, 2s));
    EXPECT_GE(timer.elapsed(), 100);
    if (promptAgain) {
        EXPECT_FALSE(rereads.wait(300));
        EXPECT_EQ(rereads.count(), settled + 2);
    }
}

TEST_F(Loader, PrintsTheTimeOfEachStage) {
    for (int n = 1; n <= 2; ++n)
        halvren::imglib::YImageWriter::write(numberedFrame(50, 40, n), frameName(dir, "timed", n));
    const auto stages = [](const std::string& out) {
        std::vector<std::string> texts;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            const std::size_t digits = line.find_last_not_of("0123456789");
            texts.push_back(line.substr(0, digits == std::string::npos ? 0 : digits + 1));
        }
        return texts;
    };
    const std::string subtotal = "               SUBTOTAL TIME LOADING: ";
    // The task prints its last line after the result is out: it is waited
    // for before the output is read.
    testing::internal::CaptureStdout();
    load(ImageLoader::OPEN_PATH, request(frameName(dir, "timed", 1)));
    loader->emptyTaskQueue();
    EXPECT_EQ(stages(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{
                  "", "TIME OPENING SERIES: ", "TIME LOADING IMAGE: ", "TIME COMPUTING MASK: ", subtotal,
                  "TIME FOR COMPUTING STATISTICS: ", "TIME FOR COMPUTING HISTOGRAM: ",
                  "TIME FOR COMPUTING CONTRAST: ", subtotal, "TIME FOR ADDITIONAL COMPUTATION: ", subtotal}));
    testing::internal::CaptureStdout();
    openIndex(2);
    loader->emptyTaskQueue();
    EXPECT_EQ(
        stages(testing::internal::GetCapturedStdout()),
        (std::vector<std::string>{"", "TIME LOADING IMAGE FROM CACHE: ", "TIME LOADING IMAGE FROM SOURCE: ",
                                  "TIME COMPUTING MASK: ", subtotal, "TIME FOR COMPUTING STATISTICS: ",
                                  "TIME FOR COMPUTING HISTOGRAM: ", "TIME FOR COMPUTING CONTRAST: ", subtotal,
                                  "TIME FOR ADDITIONAL COMPUTATION: ", subtotal}));
}

TEST_F(Loader, EmptyingTheQueueFinishesTheRunningTaskOnly) {
    // A large frame without a mask: the task warns about the mask early in its
    // run, which tells that it is running, and then works on for a while.
    YImage large(4096, 4096, 0.0f);
    float* p = reinterpret_cast<float*>(large.data());
    for (std::int64_t i = 0; i < std::int64_t(large.size()); ++i) p[i] = float(i % 4099) * 0.25f;

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::cerr.flush();
    const int savedStderr = ::dup(2);
    ::dup2(fds[1], 2);
    ImageLoader::Data data;
    data.image = large;
    loader->open(ImageLoader::TAKE_IMAGE, data, true);
    std::string seen;
    QElapsedTimer timer;
    timer.start();
    while (seen.find("WARNING: Size of pixel mask") == std::string::npos && timer.elapsed() < 20000) {
        pollfd readable{fds[0], POLLIN, 0};
        if (::poll(&readable, 1, 100) == 1) {
            char buffer[256];
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got > 0) seen.append(buffer, std::size_t(got));
        }
    }
    const bool running = seen.find("WARNING: Size of pixel mask") != std::string::npos;
    if (running) {
        data.image = numberedFrame(8, 6, 1);
        loader->open(ImageLoader::TAKE_IMAGE, data, true);
        loader->open(ImageLoader::TAKE_IMAGE, data, true);
        loader->emptyTaskQueue();
    }
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(running);

    // The running task completed and signalled; the queued ones never ran.
    ASSERT_TRUE(waitFor(images, 1));
    EXPECT_FALSE(images.wait(200));
    EXPECT_EQ(images.count(), 1);
    EXPECT_EQ(errors.count(), 0);
    std::list<ImageLoader::Data> results;
    loader->results(results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.front().image.width(), 4096);
    EXPECT_EQ(loader->lastIndex(), 0);
    // Open works again.
    EXPECT_EQ(take(numberedFrame(8, 6, 2)).index, 1);
}

TEST_F(Loader, DestructionEndsQueuedTasksUnrun) {
    ImageLoader::Data data;
    data.image = YImage(2048, 2048, 3.0f);
    for (int i = 0; i < 20; ++i) loader->open(ImageLoader::TAKE_IMAGE, data, true);
    loader.reset();
    // The running task finished; the queued ones ended unrun.
    QCoreApplication::processEvents();
    EXPECT_LE(images.count(), 2);
    EXPECT_EQ(errors.count(), 0);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
