#pragma once
// Shared by the registry's and the automatic loader's tests: a CBF series in a
// private temporary folder, bounded waiting in the event loop, the thread
// count of the process, the programs' main().

#include <gtest/gtest.h>
#include <unistd.h>

#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::test {

// Runs the event loop until done() holds or ms have passed; whether it holds.
inline bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Runs the event loop for ms (to see that nothing more happens).
inline void spin(int ms) {
    waitUntil([] { return false; }, ms);
}

// Threads of this process whose name holds part.
inline int threadsNamed(const std::string& part) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.find(part) != std::string::npos) ++n;
    }
    return n;
}

// Pixel i of image n of a test series: i + 1000 n (32-bit signed).
inline halvren::imglib::YImage seriesImage(int width, int height, int n) {
    halvren::imglib::YImage image(width, height, 0);
    auto* pixels = reinterpret_cast<std::int32_t*>(image.data());
    for (int i = 0; i < width * height; ++i) pixels[i] = i + 1000 * n;
    return image;
}

inline std::int32_t pixelAt(const halvren::imglib::YImage& image, int i) {
    std::int32_t value;
    std::memcpy(&value, image.data() + std::size_t(i) * 4, 4);
    return value;
}

// Whether image is seriesImage(width, height, n), pixel for pixel.
inline bool isSeriesImage(const halvren::imglib::YImage& image, int width, int height, int n) {
    if (image.width() != width || image.height() != height || image.dataSize() != 4) return false;
    for (int i = 0; i < width * height; ++i)
        if (pixelAt(image, i) != i + 1000 * n) return false;
    return true;
}

// A numbered CBF series scan_NNNNN.cbf in a temporary folder of its own, or
// in a folder inside it whose name is the bytes of folder.
class CbfSeries {
public:
    explicit CbfSeries(int width = 48, int height = 32, const std::string& folder = {})
        : _width(width), _height(height) {
        EXPECT_TRUE(_dir.isValid());
        _folder = QFile::encodeName(_dir.path()).toStdString();
        if (!folder.empty()) {
            _folder += "/" + folder;
            EXPECT_TRUE(std::filesystem::create_directory(_folder));
        }
    }
    // The bytes of the name of image n.
    std::string path(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "scan_%05d.cbf", n);
        return _folder + "/" + name;
    }
    // The folder of the series (its name given as text: UTF-8 names only).
    QString dir() const { return QFile::decodeName(QByteArray::fromStdString(_folder)); }
    // Writes image n beside the series and renames it into place, so that a
    // watcher never sees a half-written file.
    void write(int n) const {
        const std::string target = path(n);
        const std::string staged = _folder + "/.staged.cbf";
        halvren::imglib::YImageWriter::write(seriesImage(_width, _height, n), staged,
                                             halvren::imglib::YImageWriter::CBF);
        std::filesystem::rename(staged, target);
    }
    int width() const { return _width; }
    int height() const { return _height; }

private:
    QTemporaryDir _dir;
    std::string _folder;
    int _width, _height;
};

// main(): settings in a private directory, an application of type App. A
// death test's child (this program started again by GoogleTest) keeps the
// directory of the run that started it: it dies without removing one.
template <class App = QCoreApplication>
int runWithPrivateSettings(int argc, char** argv) {
    const bool deathTestChild = std::any_of(argv, argv + argc, [](const char* arg) {
        return std::string_view(arg).rfind("--gtest_internal_run_death_test", 0) == 0;
    });
    std::optional<QTemporaryDir> config;
    if (!deathTestChild) {
        config.emplace();
        qputenv("XDG_CONFIG_HOME", config->path().toLocal8Bit());
    }
    App app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace ostrel::test
