#pragma once
// What the view-model tests share: a GUI application on the offscreen
// platform with private settings, a registry with a view, images with a
// geometry header, files from our writers, and a python3 peer process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>

#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "test_ostrel_core_support.h"

namespace ostrel::test {

using halvren::imglib::YImage;

// An INT 32 image whose pixel (x, y) is base + x + 1000 y.
inline YImage rampImage(int width, int height, int base = 0) {
    YImage image(width, height, 0);
    auto* pixels = reinterpret_cast<std::int32_t*>(image.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[std::size_t(y) * width + x] = base + x + 1000 * y;
    return image;
}

// Beam centre (bx, by), 172 µm pixels, distance 0.1 m, wavelength 1 Å.
inline void setGeometry(YImage& image, float bx, float by) {
    auto& header = image.optionalData();
    header.set_beam_center_x(bx);
    header.set_beam_center_y(by);
    header.set_x_pixel_size(172e-6f);
    header.set_y_pixel_size(172e-6f);
    header.set_detector_distance(0.1f);
    header.set_wavelength(1.0f);
}

// A registry with the default colour table and one view of window "1".
struct ViewFixture {
    ViewFixture() {
        core.setDefaultColorTable("High Dynamic Range");
        view = core.newService("1");
    }
    OstrelCore core;
    OstrelService* view = nullptr;
};

// Opens path in view and waits (bounded) until the view has taken the image.
inline bool openAndWait(OstrelService* view, const QString& path) {
    QSignalSpy shown(view, &OstrelService::newImageSignal);
    QSignalSpy failed(view, &OstrelService::imageLoadErrorSignal);
    view->openImage(QFile::encodeName(path).constData());
    for (int i = 0; i < 200 && shown.isEmpty() && failed.isEmpty(); ++i) shown.wait(100);
    if (!failed.isEmpty()) ADD_FAILURE() << failed.first().first().toString().toStdString();
    return !shown.isEmpty();
}

inline bool takeAndWait(OstrelService* view, const YImage& image) {
    QSignalSpy shown(view, &OstrelService::newImageSignal);
    view->openImage(image);
    return shown.wait(20000);
}

inline bool openIndexAndWait(OstrelService* view, int index) {
    QSignalSpy shown(view, &OstrelService::newImageSignal);
    view->openImage(index);
    return shown.wait(20000);
}

// Runs /usr/bin/python3 on script with the arguments; its standard output.
// A failing script fails the test.
inline std::string python(const std::string& script, const QStringList& args = {}) {
    QTemporaryDir dir;
    const QString scriptPath = dir.filePath("peer.py");
    {
        QFile file(scriptPath);
        if (!file.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write " << scriptPath.toStdString();
            return {};
        }
        file.write(QByteArray::fromStdString(script));
    }
    std::string command = "/usr/bin/python3 '" + scriptPath.toStdString() + "'";
    for (const QString& a : args) command += " '" + a.toStdString() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string output;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << output;
    return output;
}

// main(): the offscreen platform, settings in a private directory, a GUI
// application (export paints text).
inline int runTests(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return runWithPrivateSettings<QGuiApplication>(argc, argv);
}

}  // namespace ostrel::test
