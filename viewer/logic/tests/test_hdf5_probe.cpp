// HDF5 files read first by a child process before the loader and the
// preloader open them in their own: the damaged files of
// ../shared/hostile-files (some crash libhdf5 itself) and stand-ins named
// after their fault, which this program's probe mode turns into a crash or an
// endless wait (copies of a good master file, which the loader itself would
// read). The probe is this test program, as it is ostrel in the viewer.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <list>
#include <string>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImage.h>

#include "PrivateRunDirectory.h"
#include "RoiTestImages.h"
#include "loader/ImageLoader.h"
#include "preloader/Preloader.h"
#include "preloader/PreloaderCache.h"
#include "probe/Hdf5Probe.h"

using halvren::imglib::YImage;
using namespace ostrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateRunDirectory("ostrel_probe"));

// ../shared/hostile-files beside the repository, or HALVREN_HOSTILE_FILES.
fs::path hostileFiles() {
    if (const char* dir = std::getenv("HALVREN_HOSTILE_FILES")) return dir;
    return fs::path(HALVREN_SOURCE_DIR) / ".." / "shared" / "hostile-files";
}

class ProbeRelay : public QObject {
    Q_OBJECT
public:
    explicit ProbeRelay(ImageLoader& loader) {
        connect(&loader, &ImageLoader::newImage, this, &ProbeRelay::newImage);
        connect(&loader, &ImageLoader::loadError, this, &ProbeRelay::loadError);
    }
signals:
    void newImage();
    void loadError(const QString& message);
};

bool waitForSignals(QSignalSpy& a, QSignalSpy& b, int n, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (a.count() + b.count() < n) {
        const qint64 left = limit.count() - timer.elapsed();
        if (left <= 0) return false;
        a.wait(int(std::min<qint64>(left, 100)));
    }
    return true;
}

bool samePixelsOf(const YImage& a, const YImage& b) {
    return a.width() == b.width() && a.height() == b.height() && a.type() == b.type() &&
           a.typeBits() == b.typeBits() &&
           std::memcmp(a.cdata(), b.cdata(), std::size_t(a.size()) * a.dataSize()) == 0;
}

template <class Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(20000);
    }
    return true;
}

// A good series (scan_master.h5 with three frames in two data files) and
// copies of its master named after the fault the probe mode plays.
class ProbedFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = PrivateRunDirectory::root / "probe_files";
        fs::create_directories(dir);
        {
            YImage::OptionalData metadata;
            metadata.set_pixel_mask(YImage(frame(1), 0u));
            halvren::imglib::YHdf5Writer writer((dir / "scan.h5").string(), 2, metadata.neXus());
            for (int n = 1; n <= 3; ++n) writer.write(frame(n));
        }
        master = (dir / "scan_master.h5").string();
        for (const char* fault : {"crash", "hang"}) {
            const fs::path copy = dir / (std::string("scan_") + fault + "_master.h5");
            fs::copy_file(master, copy, fs::copy_options::overwrite_existing);
        }
    }
    void SetUp() override { Hdf5Probe::forgetPassed(); }
    void TearDown() override { Hdf5Probe::setUp(Hdf5Probe::DEFAULT_TIME_LIMIT); }

    static YImage frame(int n) {
        return test::imageOf<std::int32_t>(40, 30, [n](int x, int y) { return n * 1000 + y * 40 + x; });
    }
    static std::string faulty(const char* fault) {
        return (dir / (std::string("scan_") + fault + "_master.h5")).string();
    }

    // Opens path in the loader; the error text, or empty when it loaded.
    // Fails the test when neither came within limit.
    static std::string openIn(ImageLoader& loader, const std::string& path, std::chrono::milliseconds limit,
                              ImageLoader::Data* loaded = nullptr) {
        ProbeRelay relay(loader);
        QSignalSpy images(&relay, &ProbeRelay::newImage);
        QSignalSpy errors(&relay, &ProbeRelay::loadError);
        ImageLoader::Data data;
        data.path = path;
        loader.open(ImageLoader::OPEN_PATH, data, true);
        if (!waitForSignals(errors, images, 1, limit)) {
            ADD_FAILURE() << "neither an image nor an error for " << path;
            return "(nothing)";
        }
        std::list<ImageLoader::Data> results;
        loader.results(results);
        if (loaded && !results.empty()) *loaded = results.back();
        return errors.isEmpty() ? std::string() : errors.first().first().toString().toStdString();
    }

    inline static fs::path dir;
    inline static std::string master;
};

TEST_F(ProbedFiles, AFileWhoseReadCrashesOrNeverEndsIsRefusedAndTheNextLoads) {
    const auto limit = 2s;
    Hdf5Probe::setUp(limit);
    ImageLoader loader;

    std::string error = openIn(loader, faulty("crash"), 60s);
    EXPECT_NE(error.find("Cannot open " + faulty("crash")), std::string::npos) << error;
    EXPECT_NE(error.find("signal " + std::to_string(SIGABRT) + " (SIGABRT)"), std::string::npos) << error;

    QElapsedTimer taken;
    taken.start();
    error = openIn(loader, faulty("hang"), limit + 60s);
    EXPECT_GE(taken.elapsed(), 2000);
    EXPECT_NE(error.find("took more than 2 s"), std::string::npos) << error;

    // A limit no busy machine reaches for the good file.
    Hdf5Probe::setUp(120s);
    ImageLoader::Data loaded;
    const std::uint64_t before = Hdf5Probe::probesStarted();
    EXPECT_EQ(openIn(loader, master, 180s, &loaded), "");
    EXPECT_EQ(Hdf5Probe::probesStarted(), before + 1);
    EXPECT_EQ(loaded.index, 1);
    EXPECT_EQ(loaded.image.width(), 40);

    // Passed once: read in this process from then on, until it changes.
    EXPECT_EQ(openIn(loader, master, 60s), "");
    EXPECT_EQ(Hdf5Probe::probesStarted(), before + 1);
    fs::last_write_time(master, fs::last_write_time(master) + 1s);
    EXPECT_EQ(openIn(loader, master, 180s), "");
    EXPECT_EQ(Hdf5Probe::probesStarted(), before + 2);

    // Off: a limit of zero reads the file in this process.
    Hdf5Probe::setUp(0ms);
    Hdf5Probe::forgetPassed();
    EXPECT_EQ(openIn(loader, master, 60s), "");
    EXPECT_EQ(Hdf5Probe::probesStarted(), before + 2);
}

TEST_F(ProbedFiles, AStoppedLoaderKillsItsProbeAtOnceAndReportsNothing) {
    Hdf5Probe::setUp(3600s);
    ImageLoader loader;
    ProbeRelay relay(loader);
    QSignalSpy errors(&relay, &ProbeRelay::loadError);
    const std::uint64_t before = Hdf5Probe::probesStarted();
    ImageLoader::Data data;
    data.path = faulty("hang");
    loader.open(ImageLoader::OPEN_PATH, data, true);
    ASSERT_TRUE(pollUntil([&] { return Hdf5Probe::probesStarted() > before; }, 60s));
    QElapsedTimer taken;
    taken.start();
    loader.emptyTaskQueue();
    EXPECT_LT(taken.elapsed(), 600000);  // not the hour of the limit
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.count(), 0);
}

TEST_F(ProbedFiles, ThePreloaderGoesOnAfterAFileThatCrashesTheReader) {
    Hdf5Probe::setUp(60s);
    PreloaderCache cache;
    Preloader preloader(cache);
    const std::uint64_t before = Hdf5Probe::probesStarted();
    preloader.run({faulty("crash"), 1});
    ASSERT_TRUE(pollUntil([&] { return Hdf5Probe::probesStarted() > before; }, 60s));
    preloader.run({master, 1});
    // count() is the filling thread's: the locked look-up from here.
    const auto cached = [&cache](const std::string& path, std::uint32_t index) {
        try {
            return !cache[{path, index}].empty();
        } catch (const halvren::YOutOfRangeException&) {
            return false;
        }
    };
    EXPECT_TRUE(pollUntil([&] { return cached(master, 2) && cached(master, 3); }, 60s));
    EXPECT_FALSE(cached(faulty("crash"), 2));
    EXPECT_TRUE(samePixelsOf(cache[{master, 3}], frame(3)));
}

// Every damaged series of the shared folder through the loader: this process
// lives on (without the probe h5series-2 and -8 end it by SIGSEGV), each is
// refused with an error that names it or reads as far as it can, and a good
// series loads after them in the same loader.
TEST_F(ProbedFiles, EveryHostileSeriesLeavesTheLoaderWorking) {
    const fs::path hostile = hostileFiles();
    if (!fs::is_directory(hostile)) GTEST_SKIP() << "no hostile files at " << hostile.string();
    Hdf5Probe::setUp(5s);
    ImageLoader loader;
    std::vector<fs::path> masters;
    for (const auto& entry : fs::directory_iterator(hostile))
        if (entry.path().filename().string().rfind("h5series-", 0) == 0 &&
            fs::exists(entry.path() / "fz_master.h5"))
            masters.push_back(entry.path() / "fz_master.h5");
    ASSERT_FALSE(masters.empty());
    for (const fs::path& path : masters) {
        QElapsedTimer taken;
        taken.start();
        const std::string error = openIn(loader, path.string(), 5s + 60s);
        std::cout << path.parent_path().filename().string() << ": " << taken.elapsed() << " ms, "
                  << (error.empty() ? "read" : error.substr(0, 200)) << std::endl;
        if (!error.empty()) {
            EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        }
        const std::string name = path.parent_path().filename().string();
        // A signal in a plain build, the sanitizer's exit status in one.
        if (name == "h5series-2" || name == "h5series-8") {
            EXPECT_NE(error.find(": a separate process that read it first "), std::string::npos) << error;
        }
    }
    Hdf5Probe::setUp(120s);
    ImageLoader::Data loaded;
    EXPECT_EQ(openIn(loader, master, 180s, &loaded), "");
    EXPECT_EQ(loaded.index, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // The probe mode of this program, with the stand-ins' faults.
    if (argc > 1 && std::strcmp(argv[1], Hdf5Probe::MODE_OPTION) == 0) {
        const std::string path = argc == 4 ? argv[3] : "";
        if (path.find("_crash_") != std::string::npos) std::abort();
        if (path.find("_hang_") != std::string::npos) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;) ::pause();
        }
        Hdf5Probe::probeMain(argc, argv);
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "test_hdf5_probe.moc"
