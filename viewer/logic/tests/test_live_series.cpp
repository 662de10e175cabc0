// An HDF5 series that another process writes while a view follows it, every
// read made in the view's reader process: h5py in a process of its own adds
// data files and their links to the master, in place or by renaming a new
// master over the old one, or appends frames to the data file it holds open;
// watch-series mode shows each newest frame and a step past the last frame
// reaches the frames added, each equal to what h5py reads. CTest runs the
// program with file locking on and off (HDF5_USE_FILE_LOCKING), for the
// writer and the readers alike. With locking on no writer opens a master in
// place while a reader has it open (HDF5's locks, h5py's as ours): a writer
// that holds its master open is refused at once, with why, until it closes
// it.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <yimage/YHdf5Writer.h>
#include <yimage/YImage.h>

#include "PythonOracle.h"
#include "ReaderTestKit.h"
#include "RoiTestImages.h"
#include "model/AutoLoader.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "reader/ReaderHost.h"
#include "test_ostrel_core_support.h"

using halvren::imglib::YImage;
using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Frame n: pixel i is n * 100000 + i, 48 x 32 signed 32-bit. Each step
// writes a data file of two frames and then links it: into the master in
// place (opened, the link added, closed), or into a new master renamed over
// the old one. It prints the number of frames written and waits for a line.
const char* const WRITER = R"(
import os, sys, h5py, numpy
base, how = sys.argv[1], sys.argv[2]
name = os.path.basename(base)
def frame(n):
    return (n * 100000 + numpy.arange(48 * 32, dtype=numpy.int32)).reshape(32, 48)
def master(path, files):
    with h5py.File(path, "w") as m:
        m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
        data = m.create_group("entry/data")
        data.attrs["NX_class"] = numpy.bytes_("NXdata")
        for j in range(1, files + 1):
            data["data_%06d" % j] = h5py.ExternalLink("%s_data_%06d.h5" % (name, j), "/entry/data/data")
for k in range(1, 5):
    with h5py.File("%s_data_%06d.h5" % (base, k), "w") as d:
        d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
        ds = d.create_dataset("entry/data/data", data=numpy.stack([frame(2 * k - 1), frame(2 * k)]),
                              chunks=(1, 32, 48))
        ds.attrs["image_nr_low"] = numpy.int32(2 * k - 1)
        ds.attrs["image_nr_high"] = numpy.int32(2 * k)
    if how == "in place" and k > 1:
        with h5py.File(base + "_master.h5", "r+") as m:
            m["entry/data/data_%06d" % k] = h5py.ExternalLink("%s_data_%06d.h5" % (name, k), "/entry/data/data")
    else:
        master(base + "_master.h5.part", k)
        os.replace(base + "_master.h5.part", base + "_master.h5")
    print(2 * k, flush=True)
    sys.stdin.readline()
)";

// Whether each frame file holds frame n as h5py reads it from the master.
const char* const H5PY_COMPARE = R"(
import sys, h5py, numpy
with h5py.File(sys.argv[1], "r") as f:
    group = f["/entry/data"]
    stack = numpy.concatenate([group[k][()] for k in sorted(group.keys())])
pairs = sys.argv[2:]
print(" ".join(str(int(numpy.array_equal(numpy.fromfile(p, dtype=numpy.int32).reshape(32, 48), stack[int(n) - 1])))
               for n, p in zip(pairs[0::2], pairs[1::2])))
)";

// The frames of the same steps appended to one data file that its writer
// holds open (h5py's mode "w"): the frames first, then "image_nr_high", each
// flushed; the master, made once, links the one data file.
const char* const APPENDING_WRITER = R"(
import os, sys, h5py, numpy
base = sys.argv[1]
name = os.path.basename(base)
def frame(n):
    return (n * 100000 + numpy.arange(48 * 32, dtype=numpy.int32)).reshape(32, 48)
with h5py.File("%s_data_000001.h5" % base, "w") as d:
    d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
    ds = d.create_dataset("entry/data/data", data=numpy.stack([frame(1), frame(2)]), maxshape=(None, 32, 48),
                          chunks=(1, 32, 48))
    ds.attrs["image_nr_low"] = numpy.int32(1)
    ds.attrs["image_nr_high"] = numpy.int32(2)
    d.flush()
    with h5py.File(base + "_master.h5.part", "w") as m:
        m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
        data = m.create_group("entry/data")
        data.attrs["NX_class"] = numpy.bytes_("NXdata")
        data["data_000001"] = h5py.ExternalLink("%s_data_000001.h5" % name, "/entry/data/data")
    os.replace(base + "_master.h5.part", base + "_master.h5")
    for k in range(1, 5):
        if k > 1:
            ds.resize(2 * k, axis=0)
            ds[2 * k - 2] = frame(2 * k - 1)
            ds[2 * k - 1] = frame(2 * k)
            d.flush()
            ds.attrs.modify("image_nr_high", numpy.int32(2 * k))
            d.flush()
        print(2 * k, flush=True)
        sys.stdin.readline()
)";

// A writer that holds its master open from the first data file to the last
// (h5py's mode "w"); it closes it when told.
const char* const HOLDING_WRITER = R"(
import os, sys, h5py, numpy
base = sys.argv[1]
name = os.path.basename(base)
with h5py.File(base + "_master.h5", "w") as m:
    m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
    data = m.create_group("entry/data")
    data.attrs["NX_class"] = numpy.bytes_("NXdata")
    for k in (1, 2):
        with h5py.File("%s_data_%06d.h5" % (base, k), "w") as d:
            d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
            frames = numpy.stack([(n * 100000 + numpy.arange(48 * 32, dtype=numpy.int32)).reshape(32, 48)
                                  for n in (2 * k - 1, 2 * k)])
            ds = d.create_dataset("entry/data/data", data=frames, chunks=(1, 32, 48))
            ds.attrs["image_nr_low"] = numpy.int32(2 * k - 1)
            ds.attrs["image_nr_high"] = numpy.int32(2 * k)
        data["data_%06d" % k] = h5py.ExternalLink("%s_data_%06d.h5" % (name, k), "/entry/data/data")
    m.flush()
    print(4, flush=True)
    sys.stdin.readline()
print(4, flush=True)
sys.stdin.readline()
)";

bool lockingOn() {
    const char* locking = std::getenv("HDF5_USE_FILE_LOCKING");
    return !locking || (std::string(locking) != "FALSE" && std::string(locking) != "0");
}

class Writer {
public:
    Writer(const std::string& base, const char* how, const char* script = WRITER) {
        _process.start("/usr/bin/python3", {"-c", script, QString::fromStdString(base), how});
        EXPECT_TRUE(_process.waitForStarted(30000));
    }
    ~Writer() {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(30000)) _process.kill();
    }
    // The frames written once the next step is done; 0 when it failed.
    int written() {
        while (!_process.canReadLine())
            if (!_process.waitForReadyRead(60000)) {
                ADD_FAILURE() << "the writer did not answer: "
                              << _process.readAllStandardError().toStdString();
                return 0;
            }
        return _process.readLine().trimmed().toInt();
    }
    void next() { _process.write("go\n"); }

private:
    QProcess _process;
};

class LiveView : public ::testing::Test {
protected:
    void SetUp() override {
        core = std::make_unique<OstrelCore>();
        core->setDefaultColorTable("Grey Scale");
        view = core->newService("1");
        ASSERT_TRUE(ReaderHost::active());
    }
    void TearDown() override {
        if (!core) return;
        core->deleteService(view);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core.reset();
    }

    // Each frame shown, with its index, compared with h5py's.
    void expectAsH5pyReads(const std::string& master, const std::vector<std::pair<int, YImage>>& shown) {
        test::PythonOracle oracle;
        std::vector<std::string> args{master};
        for (const auto& [n, image] : shown) {
            args.push_back(std::to_string(n));
            args.push_back(oracle.write("frame_" + std::to_string(args.size()), image));
        }
        EXPECT_EQ(oracle.run(H5PY_COMPARE, args), std::vector<std::string>(shown.size(), "1"));
    }

    std::unique_ptr<OstrelCore> core;
    OstrelService* view = nullptr;
};

class LiveSeries : public LiveView, public ::testing::WithParamInterface<const char*> {
protected:
    static const char* script() { return GetParam() == std::string("appending") ? APPENDING_WRITER : WRITER; }
    void SetUp() override {
        if (lockingOn() && GetParam() == std::string("in place"))
            GTEST_SKIP() << "with file locking on no writer adds to a master a reader has open";
        if (lockingOn() && GetParam() == std::string("appending"))
            GTEST_SKIP() << "with file locking on a data file being written is locked";
        LiveView::SetUp();
    }
};

TEST_P(LiveSeries, WatchSeriesShowsEachNewestFrameAsH5pyReadsIt) {
    QTemporaryDir dir;
    const std::string base = dir.filePath("live").toStdString(), master = base + "_master.h5";
    Writer writer(base, GetParam(), script());
    ASSERT_EQ(writer.written(), 2);
    QSignalSpy shownSpy(view, &OstrelService::newImageSignal);
    view->openImage(master.c_str());
    ASSERT_TRUE(test::waitUntil([&] { return shownSpy.count() > 0; }, 60000));
    EXPECT_EQ(view->imageIndex(), 1);
    EXPECT_FALSE(test::readersOf().empty());
    std::vector<std::pair<int, YImage>> shown{{1, view->image()}};
    // However the watch learns of the growth, the series is re-read at most
    // once per 100 ms.
    QSignalSpy rereads(view, &OstrelService::imageContainerChangedSignal);
    QElapsedTimer watching;
    watching.start();
    view->setWatchSeriesMode(true);
    for (int reported = 2; reported <= 8;) {
        ASSERT_TRUE(test::waitUntil([&] { return view->imageIndex() == reported; }, 60000))
            << GetParam() << ": frame " << reported << " not shown, at " << view->imageIndex();
        shown.emplace_back(reported, view->image());
        if (reported == 8) break;
        writer.next();
        reported = writer.written();
        ASSERT_GT(reported, 0);
    }
    view->setWatchSeriesMode(false);
    EXPECT_LE(rereads.count(), watching.elapsed() / 100 + 1);
    expectAsH5pyReads(master, shown);
}

TEST_P(LiveSeries, AStepPastTheLastFrameReachesTheFramesAdded) {
    QTemporaryDir dir;
    const std::string base = dir.filePath("step").toStdString(), master = base + "_master.h5";
    Writer writer(base, GetParam(), script());
    ASSERT_EQ(writer.written(), 2);
    QSignalSpy shownSpy(view, &OstrelService::newImageSignal);
    view->openImage(master.c_str());
    ASSERT_TRUE(test::waitUntil([&] { return shownSpy.count() > 0; }, 60000));
    std::vector<std::pair<int, YImage>> shown;
    for (int reported = 2; reported < 8;) {
        writer.next();
        reported = writer.written();
        ASSERT_GT(reported, 0);
        // The index the view has not seen yet: the series is read again.
        const int before = int(shownSpy.count());
        view->openImage(reported);
        ASSERT_TRUE(test::waitUntil([&] { return shownSpy.count() > before; }, 60000)) << reported;
        EXPECT_EQ(view->imageIndex(), reported);
        EXPECT_EQ(view->lastIndex(), reported);
        shown.emplace_back(reported, view->image());
    }
    expectAsH5pyReads(master, shown);
}

TEST_F(LiveView, AMasterItsWriterHoldsIsRefusedAtOnceUntilItIsClosed) {
    if (!lockingOn()) GTEST_SKIP() << "with file locking on";
    QTemporaryDir dir;
    const std::string base = dir.filePath("held").toStdString(), master = base + "_master.h5";
    Writer writer(base, "", HOLDING_WRITER);
    ASSERT_EQ(writer.written(), 4);
    QSignalSpy shownSpy(view, &OstrelService::newImageSignal);
    QSignalSpy errors(view, &OstrelService::imageLoadErrorSignal);
    view->openImage(master.c_str());
    ASSERT_TRUE(test::waitUntil([&] { return shownSpy.count() + errors.count() > 0; }, 60000));
    ASSERT_EQ(errors.count(), 1);
    const std::string error = errors.first().first().toString().toStdString();
    EXPECT_NE(error.find(master), std::string::npos) << error;
    EXPECT_NE(error.find("holds it locked"), std::string::npos) << error;
    writer.next();
    ASSERT_EQ(writer.written(), 4);  // closed
    view->openImage(master.c_str());
    ASSERT_TRUE(test::waitUntil([&] { return shownSpy.count() > 0; }, 60000)) << errors.count();
    view->openImage(4);
    ASSERT_TRUE(test::waitUntil([&] { return view->imageIndex() == 4; }, 60000));
    expectAsH5pyReads(master, {{4, view->image()}});
}

// A re-read of the series that ends while a movie's step loads (as one asked
// for before the step can, the re-read being made by the reader) does not
// answer the step: no second step goes out from the same image, and each
// frame is shown once.
TEST_F(LiveView, AMovieStepWaitsForItsImageNotForAChangeOfTheSeries) {
    QTemporaryDir dir;
    {
        halvren::imglib::YHdf5Writer writer(dir.filePath("movie.h5").toStdString(), 2,
                                            YImage::OptionalData().neXus());
        for (int n = 1; n <= 4; ++n) writer.write(test::numberedFrame(48, 32, n));
    }
    const std::vector<pid_t> before = test::readersOf();
    QSignalSpy shownSpy(view, &OstrelService::newImageSignal);
    view->openImage(dir.filePath("movie_master.h5").toLocal8Bit().constData());
    ASSERT_TRUE(test::waitUntil([&] { return shownSpy.count() > 0; }, 60000));
    pid_t reader = 0;
    for (pid_t pid : test::readersOf())
        if (std::find(before.begin(), before.end(), pid) == before.end()) reader = pid;
    ASSERT_NE(reader, 0);
    auto* stepper = view->findChild<AutoLoader*>();
    ASSERT_NE(stepper, nullptr);
    std::atomic<int> requests{0};
    QObject context;
    QObject::connect(
        stepper, &AutoLoader::nextImageSignal, &context, [&](int, bool) { ++requests; },
        Qt::DirectConnection);
    std::vector<int> shown;
    QObject::connect(view, &OstrelService::newImageSignal, &context,
                     [&] { shown.push_back(view->imageIndex()); });

    ASSERT_TRUE(test::stopProcess(reader));
    view->setMovieMode(true);
    ASSERT_TRUE(test::waitUntil([&] { return requests.load() == 1; }, 60000));
    emit view->imageContainerChangedSignal();
    test::spin(700);  // three frame periods: time for a wrong second step
    EXPECT_EQ(requests.load(), 1);
    ::kill(reader, SIGCONT);
    ASSERT_TRUE(test::waitUntil([&] { return view->imageIndex() == 4; }, 60000));
    view->setMovieMode(false);
    EXPECT_EQ(shown, (std::vector<int>{2, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(Writers, LiveSeries, ::testing::Values("in place", "by rename", "appending"),
                         [](const auto& info) {
                             const std::string how = info.param;
                             return how == "in place"    ? "InPlace"
                                    : how == "by rename" ? "ByRename"
                                                         : "Appending";
                         });

}  // namespace

int main(int argc, char** argv) {
    // First, while this program has one thread.
    ostrel::ReaderHost::start(ostrel::ReaderHost::DEFAULT_TIME_LIMIT);
    const int code = ostrel::test::runWithPrivateSettings(argc, argv);
    ostrel::ReaderHost::stop();
    return code;
}

// A detector's next run written under the same names (our writer: the
// master made anew and renamed over, the data files truncated and written
// again), shorter and then longer than the one before: the watch shows each
// run's last frame; then a movie at the end of a run goes on from the next
// run's first frame, and once a frame of the new run has shown no frame of
// the run before shows again.
TEST_F(LiveView, ANextRunUnderTheSameNamesIsFollowedByTheWatchAndTheMovie) {
    QTemporaryDir dir;
    const std::string base = dir.filePath("runs.h5").toStdString();
    const std::string master = dir.filePath("runs_master.h5").toStdString();
    const auto frame = [](int run, int n) { return test::numberedFrame(48, 32, 100 * run + n); };
    const auto write = [&](int run, int frames) {
        halvren::imglib::YHdf5Writer writer(base, 2, YImage::OptionalData().neXus());
        for (int n = 1; n <= frames; ++n) writer.write(frame(run, n));
    };
    const auto shows = [&](int run, int n) {
        return test::waitUntil(
            [&] { return view->imageIndex() == n && test::samePixels(view->image(), frame(run, n)); }, 60000);
    };
    write(1, 5);
    QSignalSpy shownSpy(view, &OstrelService::newImageSignal);
    view->openImage(master.c_str());
    ASSERT_TRUE(test::waitUntil([&] { return shownSpy.count() > 0; }, 60000));

    view->setWatchSeriesMode(true);
    ASSERT_TRUE(shows(1, 5));
    write(2, 3);
    EXPECT_TRUE(shows(2, 3)) << "the shorter run's last frame; shown: " << view->imageIndex();
    write(3, 4);
    EXPECT_TRUE(shows(3, 4)) << "the longer run's last frame; shown: " << view->imageIndex();
    view->setWatchSeriesMode(false);

    // The run each image shown belongs to (its first pixel is 1000 (100 run
    // + n)).
    std::vector<int> runs;
    QObject context;
    QObject::connect(view, &OstrelService::newImageSignal, &context,
                     [&] { runs.push_back(test::pixelAt(view->image(), 0) / 100000); });
    view->setMovieMode(true);
    write(4, 2);
    EXPECT_TRUE(shows(4, 2)) << "the movie goes on to the next run's last frame; shown: "
                             << view->imageIndex();
    view->setMovieMode(false);
    const auto firstNew = std::find(runs.begin(), runs.end(), 4);
    ASSERT_NE(firstNew, runs.end());
    EXPECT_TRUE(std::all_of(firstNew, runs.end(), [](int run) { return run == 4; }));
}
