// The loader, the read at the program's start and the preloader read HDF5
// series in reader processes: a frame whose reader dies or hangs is an error
// of that load only and the next load reads again; a stopped loader or
// preloader gives its reader up at once; the damaged files of
// ../shared/hostile-files (some crash libhdf5 itself), and a series whose
// later data file is one of them, leave this process and its loader
// working. A reader is made to die or hang from outside (a signal, a stop).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImage.h>

#include "ImageLoaderTestKit.h"
#include "PrivateRunDirectory.h"
#include "ReaderTestKit.h"
#include "RoiTestImages.h"
#include "loader/ImageLoader.h"
#include "loader/ReadAhead.h"
#include "preloader/Preloader.h"
#include "preloader/PreloaderCache.h"
#include "reader/ReaderHost.h"

using halvren::imglib::YImage;
using namespace ostrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateRunDirectory("ostrel_reads"));

// ../shared/hostile-files beside the repository, or HALVREN_HOSTILE_FILES.
fs::path hostileFiles() {
    if (const char* dir = std::getenv("HALVREN_HOSTILE_FILES")) return dir;
    return fs::path(HALVREN_SOURCE_DIR) / ".." / "shared" / "hostile-files";
}

std::vector<fs::path> hostileMasters() {
    std::vector<fs::path> masters;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(hostileFiles(), ignored))
        if (entry.path().filename().string().rfind("h5series-", 0) == 0 &&
            fs::exists(entry.path() / "fz_master.h5"))
            masters.push_back(entry.path() / "fz_master.h5");
    std::sort(masters.begin(), masters.end());
    return masters;
}

using Relay = test::LoaderRelay;

using test::newReader;
using test::samePixels;

YImage frame(int n) { return test::numberedFrame(40, 30, n); }

template <class Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Standard error into a file while it lives, read as it grows.
class StandardError {
public:
    explicit StandardError(const fs::path& file) : _file(file) {
        std::fflush(stderr);
        _saved = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StandardError() {
        std::fflush(stderr);
        ::dup2(_saved, 2);
        ::close(_saved);
    }
    std::string text() const {
        std::ifstream in(_file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    fs::path _file;
    int _saved = -1;
};

// scan_master.h5: six frames, two per data file.
class ReaderLoads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = PrivateRunDirectory::root / "reader_loads";
        fs::create_directories(dir);
        YImage::OptionalData metadata;
        metadata.set_pixel_mask(YImage(frame(1), 0u));
        halvren::imglib::YHdf5Writer writer((dir / "scan.h5").string(), 2, metadata.neXus());
        for (int n = 1; n <= 6; ++n) writer.write(frame(n));
        writer.close();
        master = (dir / "scan_master.h5").string();
    }
    void TearDown() override { ReaderHost::setTimeLimit(ReaderHost::DEFAULT_TIME_LIMIT); }

    // Loads in the loader; the error text, or empty when it loaded. Fails
    // the test when neither came within limit.
    static std::string load(ImageLoader& loader, ImageLoader::Task task, const std::string& path, int index,
                            ImageLoader::Data* loaded = nullptr, std::chrono::milliseconds limit = 120s) {
        Relay relay(loader);
        QSignalSpy images(&relay, &Relay::newImage);
        QSignalSpy errors(&relay, &Relay::loadError);
        ImageLoader::Data data;
        data.path = path;
        data.index = index;
        loader.open(task, data, true);
        if (!pollUntil([&] { return images.count() + errors.count() > 0; }, limit)) {
            ADD_FAILURE() << "neither an image nor an error for " << path << " " << index;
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

TEST_F(ReaderLoads, AFrameWhoseReaderDiesOrHangsFailsAloneAndTheNextLoads) {
    ImageLoader loader;
    ImageLoader::Data loaded;
    std::vector<pid_t> before = test::readersOf();
    EXPECT_EQ(load(loader, ImageLoader::OPEN_PATH, master, 0, &loaded), "");
    EXPECT_TRUE(samePixels(loaded.image, frame(1)));
    EXPECT_EQ(loaded.path, master);
    EXPECT_EQ(loader.lastIndex(), 6);
    pid_t pid = newReader(before);
    ASSERT_NE(pid, 0);

    ::kill(pid, SIGABRT);
    ASSERT_TRUE(test::waitUntil([pid] { return test::ended(pid); }, 30s));
    std::string error = load(loader, ImageLoader::OPEN_INDEX, "", 3);
    EXPECT_NE(error.find("Cannot read " + master + ": the reader process (process " + std::to_string(pid) +
                         ") was ended by signal 6 (SIGABRT) while reading frame 3"),
              std::string::npos)
        << error;
    before = test::readersOf();
    EXPECT_EQ(load(loader, ImageLoader::OPEN_INDEX, "", 3, &loaded), "");
    EXPECT_TRUE(samePixels(loaded.image, frame(3)));
    pid = newReader(before);

    ReaderHost::setTimeLimit(500ms);
    ASSERT_TRUE(test::stopProcess(pid));
    error = load(loader, ImageLoader::OPEN_INDEX, "", 4);
    EXPECT_NE(
        error.find("Cannot read " + master + ": reading frame 4 took more than 0.5 s in the reader process"),
        std::string::npos)
        << error;
    ReaderHost::setTimeLimit(1h);
    EXPECT_EQ(load(loader, ImageLoader::OPEN_INDEX, "", 4, &loaded), "");
    EXPECT_TRUE(samePixels(loaded.image, frame(4)));
}

TEST_F(ReaderLoads, AStoppedLoaderGivesItsReaderUpAtOnceAndReportsNothing) {
    ReaderHost::setTimeLimit(1h);
    ImageLoader loader;
    const std::vector<pid_t> before = test::readersOf();
    ASSERT_EQ(load(loader, ImageLoader::OPEN_PATH, master, 0), "");
    const pid_t pid = newReader(before);
    ASSERT_TRUE(test::stopProcess(pid));
    Relay relay(loader);
    QSignalSpy errors(&relay, &Relay::loadError);
    std::atomic<bool> started{false};
    QObject::connect(
        &loader, &ImageLoader::taskStarted, &loader, [&] { started = true; }, Qt::DirectConnection);
    ImageLoader::Data data;
    data.index = 2;
    loader.open(ImageLoader::OPEN_INDEX, data, true);
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }, 60s));
    QElapsedTimer taken;
    taken.start();
    loader.emptyTaskQueue();
    EXPECT_LT(taken.elapsed(), 600000);  // not the hour of the limit
    EXPECT_TRUE(test::waitUntil([pid] { return test::ended(pid); }, 30s));
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.count(), 0);
}

// The read at the program's start is made in a reader, which the loader's
// series takes over with the frame: no second reader, no second read.
TEST_F(ReaderLoads, TheReadAtTheStartHandsItsReaderToTheLoader) {
    const std::vector<pid_t> before = test::readersOf();
    ReadAhead::start(master);
    ImageLoader loader;
    ImageLoader::Data loaded;
    EXPECT_EQ(load(loader, ImageLoader::OPEN_PATH, master, 0, &loaded), "");
    EXPECT_TRUE(samePixels(loaded.image, frame(1)));
    EXPECT_EQ(test::newReaders(before).size(), 1u);
    EXPECT_EQ(load(loader, ImageLoader::OPEN_INDEX, "", 6, &loaded), "");
    EXPECT_TRUE(samePixels(loaded.image, frame(6)));
    EXPECT_EQ(test::newReaders(before).size(), 1u);
}

TEST_F(ReaderLoads, WithoutTimeLimitTheLoaderReadsInThisProcess) {
    ReaderHost::setTimeLimit(0ms);
    ImageLoader loader;
    const std::vector<pid_t> before = test::readersOf();
    ImageLoader::Data loaded;
    EXPECT_EQ(load(loader, ImageLoader::OPEN_PATH, master, 0, &loaded), "");
    EXPECT_EQ(load(loader, ImageLoader::OPEN_INDEX, "", 5, &loaded), "");
    EXPECT_TRUE(samePixels(loaded.image, frame(5)));
    EXPECT_EQ(test::newReaders(before), std::vector<pid_t>());
}

TEST_F(ReaderLoads, ThePreloaderGoesOnAfterItsReaderDies) {
    PreloaderCache cache;
    Preloader preloader(cache);
    // count() is the filling thread's: the locked look-up from here.
    const auto cached = [&cache](const std::string& path, std::uint32_t index) {
        try {
            return !cache[{path, index}].empty();
        } catch (const halvren::YOutOfRangeException&) {
            return false;
        }
    };
    const std::vector<pid_t> before = test::readersOf();
    {
        // The read past the end that follows the kill fails, whether it is
        // the one of the first request (still under way) or of the next.
        const StandardError said(dir / "preloader_errors.txt");
        preloader.run({master, 1});
        ASSERT_TRUE(pollUntil([&] { return cached(master, 6); }, 60s));
        EXPECT_TRUE(samePixels(cache[{master, 3}], frame(3)));
        const pid_t pid = newReader(before);
        ASSERT_NE(pid, 0);
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(test::waitUntil([pid] { return test::ended(pid); }, 30s));
        preloader.run({master, 6});
        EXPECT_TRUE(
            pollUntil([&] { return said.text().find("while reading frame 7") != std::string::npos; }, 60s));
        const std::string text = said.text();
        EXPECT_NE(text.find("Preloader: Error opening " + master + ":7\n"), std::string::npos) << text;
        EXPECT_NE(text.find("was ended by signal 9 (SIGKILL) while reading frame 7"), std::string::npos)
            << text;
    }
    // A series asked for afterwards is read by a new reader.
    const std::string copy = (dir / "copy_master.h5").string();
    fs::copy_file(master, copy, fs::copy_options::overwrite_existing);
    preloader.run({copy, 1});
    EXPECT_TRUE(pollUntil([&] { return cached(copy, 2); }, 60s));
    EXPECT_TRUE(samePixels(cache[{copy, 2}], frame(2)));
}

// Every damaged series of the shared folder through the loader: this process
// lives on, each is refused with an error that names it (or reads as far as
// it can), and a good series loads after them in the same loader.
TEST_F(ReaderLoads, EveryHostileSeriesLeavesTheLoaderWorking) {
    const std::vector<fs::path> masters = hostileMasters();
    if (masters.empty()) GTEST_SKIP() << "no hostile files at " << hostileFiles().string();
    ReaderHost::setTimeLimit(5s);
    ImageLoader loader;
    for (const fs::path& path : masters) {
        QElapsedTimer taken;
        taken.start();
        const std::string error = load(loader, ImageLoader::OPEN_PATH, path.string(), 0, nullptr, 65s);
        const std::string name = path.parent_path().filename().string();
        std::cout << name << ": " << taken.elapsed() << " ms, "
                  << (error.empty() ? "read" : error.substr(0, 200)) << std::endl;
        if (!error.empty()) {
            EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        }
        // libhdf5 itself crashes on these: the reader's end is the error
        // (a signal in a plain build, the sanitizer's exit status in one).
        if (name == "h5series-2" || name == "h5series-8") {
            EXPECT_NE(error.find("Cannot open " + path.string() + ": the reader process (process "),
                      std::string::npos)
                << error;
        }
        // A group that links to itself: refused by the metadata walk, not
        // ended by the time limit.
        if (name == "h5series-24") {
            EXPECT_NE(error.find("Failed to read the metadata of " + path.string() + ": the group "),
                      std::string::npos)
                << error;
            EXPECT_NE(error.find("links back to a group that holds it"), std::string::npos) << error;
        }
    }
    ReaderHost::setTimeLimit(120s);
    ImageLoader::Data loaded;
    EXPECT_EQ(load(loader, ImageLoader::OPEN_PATH, master, 0, &loaded), "");
    EXPECT_EQ(loaded.index, 1);
}

// A series of three data files whose second one is the damaged master of
// h5series-2: its frames fail, and only they, and the other frames read
// before and after them.
TEST_F(ReaderLoads, ADamagedLaterDataFileFailsOnlyItsFrames) {
    const fs::path damaged = hostileFiles() / "h5series-2" / "fz_master.h5";
    if (!fs::exists(damaged)) GTEST_SKIP() << "no hostile files at " << hostileFiles().string();
    const fs::path base = dir / "later.h5";
    {
        halvren::imglib::YHdf5Writer writer(base.string(), 2, YImage::OptionalData().neXus());
        for (int n = 1; n <= 6; ++n) writer.write(frame(n));
    }
    fs::copy_file(damaged, dir / "later_data_000002.h5", fs::copy_options::overwrite_existing);
    const std::string later = (dir / "later_master.h5").string();
    ReaderHost::setTimeLimit(30s);
    ImageLoader loader;
    ImageLoader::Data loaded;
    ASSERT_EQ(load(loader, ImageLoader::OPEN_PATH, later, 0, &loaded), "");
    EXPECT_EQ(load(loader, ImageLoader::OPEN_INDEX, "", 5, &loaded), "");
    EXPECT_TRUE(samePixels(loaded.image, frame(5)));
    const std::string error = load(loader, ImageLoader::OPEN_INDEX, "", 3);
    EXPECT_NE(error.find("Cannot read " + later), std::string::npos) << error;
    std::cout << "frame 3: " << error << std::endl;
    EXPECT_EQ(load(loader, ImageLoader::OPEN_INDEX, "", 6, &loaded), "");
    EXPECT_TRUE(samePixels(loaded.image, frame(6)));
}

}  // namespace

int main(int argc, char** argv) {
    // First, while this program has one thread.
    ostrel::ReaderHost::start(ostrel::ReaderHost::DEFAULT_TIME_LIMIT);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    ostrel::ReaderHost::stop();
    return code;
}
