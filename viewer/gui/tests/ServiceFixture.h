#pragma once
// A view model for widget tests: images go in through openImage and the
// fixture returns once the model has announced the new image.

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <yimage/YImage.h>

#include "model/OstrelService.h"

#include "model/OstrelCore.h"

// The registry's settings go to a private directory, set before it is built.
struct PrivateSettings {
    PrivateSettings() {
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    }
};

struct ServiceFixture {
    PrivateSettings settings;
    ostrel::OstrelCore core;
    ostrel::OstrelService* service = nullptr;

    ServiceFixture() {
        core.setDefaultColorTable(QStringLiteral("High Dynamic Range"));
        service = core.newService(QStringLiteral("1"));
    }

    bool load(const halvren::imglib::YImage& image) {
        QSignalSpy spy(service, &ostrel::OstrelService::newImageSignal);
        service->openImage(image);
        return spy.count() > 0 || spy.wait(20000);
    }

    // Waits for the view's background work (region statistics, a peak search
    // that runs) and delivers the results, so that the widgets show them.
    void settle() {
        service->roiStatistics();
        if (service->peakData().peaks != 0) service->imagePeaks();
        QCoreApplication::processEvents();
    }
};