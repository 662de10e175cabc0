#pragma once
// What the image-view tests share: a registry with one view, a main view on
// the shader or the processor path shown at a fixed size, images written as
// CBF by our writer and opened through the view model, and colour checks on
// the grabbed frame.

#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <yimage/YColorTable.h>
#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>

#include "DrawerPeer.h"
#include "drawers/ImageDrawerMain.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"

namespace ostrel::test {

using halvren::imglib::YColorTable;
using halvren::imglib::YImage;
using halvren::imglib::YImageWriter;

// An INT 32 image of width x height with the pixels from f(x, y).
template <class F>
YImage intImage(int width, int height, F f) {
    YImage image(width, height, halvren::datatypes::INT, 4);
    auto* p = reinterpret_cast<std::int32_t*>(image.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p[std::size_t(y) * width + x] = f(x, y);
    return image;
}

// A colour word 0xAARRGGBB as the frame shows it (opaque).
inline QRgb shown(std::uint32_t argb) { return QRgb(argb | 0xff000000u); }

// Where a view on the shader path reads its frames: where the view model
// holds them (as this driver allows), or from textures on the card (as where
// the driver cannot).
enum class FrameSource { InPlace, OnTheCard };

struct DrawerFixture {
    explicit DrawerFixture(bool shaders, int width = 128, int height = 128,
                           FrameSource source = FrameSource::InPlace) {
        core.setDefaultColorTable("Grey Scale");
        view = core.newService("1");
        drawer = std::make_unique<ImageDrawerMain>(view, shaders);
        drawer->resize(width, height);
        ImageDrawerPeer::readFramesInPlace(source == FrameSource::InPlace);
        drawer->show();
        const bool exposed = QTest::qWaitForWindowExposed(drawer.get());
        const bool initialised =
            QTest::qWaitFor([this] { return ImageDrawerPeer(drawer.get()).initialised(); }, 10000);
        ImageDrawerPeer::readFramesInPlace(true);
        QVERIFY(exposed);
        QVERIFY(initialised);
    }
    ~DrawerFixture() {
        drawer.reset();
        view = nullptr;
    }

    // Writes image as CBF with our writer and opens it in the view.
    bool openCbf(const YImage& image) {
        const QString path = dir.filePath(QString("frame_%1.cbf").arg(++files));
        YImageWriter::write(image, QFile::encodeName(path).toStdString(), YImageWriter::CBF);
        return waitFor([&] { view->openImage(QFile::encodeName(path).constData()); });
    }

    // Hands an image to the view model from memory (keeps its mask and header).
    bool openMemory(const YImage& image) {
        return waitFor([&] { view->openImage(image); });
    }

    template <class F>
    bool waitFor(F&& open) {
        QSignalSpy shown(view, &OstrelService::newImageSignal);
        QSignalSpy failed(view, &OstrelService::imageLoadErrorSignal);
        open();
        for (int i = 0; i < 200 && shown.isEmpty() && failed.isEmpty(); ++i) shown.wait(100);
        if (!failed.isEmpty()) qWarning() << failed.first().first().toString();
        return !shown.isEmpty();
    }

    void setContrast(double foreground, double background, const YColorTable& table = YColorTable::grey()) {
        view->setContrastData(ContrastData(foreground, background, &table, false));
    }

    void setViewport(double x, double y, int zoomPower) {
        view->setViewportData(ViewportData(x, y, zoomPower, 0, 0));
    }

    QImage frame() { return drawer->grab().convertToFormat(QImage::Format_RGB32); }

    // Waits for the view's background work (region statistics, a peak search
    // that runs) and delivers the results to the drawer.
    void settle() {
        view->roiStatistics();
        if (view->peakData().peaks != 0) view->imagePeaks();
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    int files = 0;
    OstrelCore core;
    OstrelService* view = nullptr;
    std::unique_ptr<ImageDrawerMain> drawer;
};

// Runs f with the file descriptor target (1 standard output, 2 standard
// error) going to a file; what it wrote there.
template <class F>
std::string captureFd(int target, F&& f) {
    std::fflush(stdout);
    std::fflush(stderr);
    char name[] = "/tmp/ostrel-gl-output.XXXXXX";
    const int fd = ::mkstemp(name);
    const int saved = ::dup(target);
    ::dup2(fd, target);
    f();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved, target);
    ::close(saved);
    std::string out;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(got));
    ::close(fd);
    ::unlink(name);
    return out;
}

template <class F>
std::string captureStdout(F&& f) {
    return captureFd(1, std::forward<F>(f));
}

}  // namespace ostrel::test
