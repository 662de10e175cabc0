#pragma once
// Shared by the tests of the detector service and its clients: the
// application object, a private settings store (user and system-wide scope
// and the per-user data directory in a temporary directory), short time
// limits, and the simulator's request log as text lines.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "DetectorSim.h"
#include "detector/BrenkService.h"

namespace ostrel::test {

inline QCoreApplication* brenkApplication() {
    static int argc = 1;
    static char name[] = "test_viewer_brenk";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        auto* a = new QCoreApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("HALVREN"));
        QCoreApplication::setApplicationName(QStringLiteral("OSTREL"));
        return a;
    }();
    return app;
}

// User settings, system-wide settings and the per-user data directory (the
// default series pattern) below a temporary directory of this process.
class SettingsSandbox {
public:
    SettingsSandbox() {
        static std::atomic<int> serial{0};
        _root = std::filesystem::temp_directory_path() /
                ("ostrel_brenk_service_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::create_directories(_root);
        ::setenv("XDG_DATA_HOME", (_root / "data").c_str(), 1);
        setUserPath(path("user"));
        setSystemPath(path("system"));
    }
    ~SettingsSandbox() {
        std::error_code ignored;
        std::filesystem::remove_all(_root, ignored);
    }
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    std::string path(const std::string& name) const { return (_root / name).string(); }
    const std::filesystem::path& root() const { return _root; }

    static void setUserPath(const std::string& dir) {
        for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(dir));
    }
    static void setSystemPath(const std::string& dir) {
        for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::SystemScope, QString::fromStdString(dir));
    }

private:
    std::filesystem::path _root;
};

// Time limits short enough for tests; the retry count stays the product's.
inline BrenkService::Timing fastTiming() {
    BrenkService::Timing t;
    t.attemptTimeout = 0.5;
    t.maxRetries = 4;
    t.pollIntervalMs = 10000;
    t.monitorMargin = 0.5;
    t.triggerMargin = 5.0;
    t.monitorFailurePause = 0.1;
    return t;
}

inline QString hostOf(const halvren::testing::DetectorSim& sim) {
    return QString::fromStdString(sim.host()) + QLatin1Char(':') + QString::number(sim.port());
}

// "METHOD path" and, for a request with a body, " " and the body without its
// line end; version queries and monitor images are left out.
inline std::vector<std::string> requestLines(const std::vector<halvren::testing::DetectorSim::Request>& log) {
    std::vector<std::string> out;
    for (const auto& r : log) {
        if (r.path.find("/version/") != std::string::npos || r.path.find("/images/") != std::string::npos)
            continue;
        std::string line = r.method + " " + r.path;
        std::string body = r.body;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
        if (!body.empty()) line += " " + body;
        out.push_back(line);
    }
    return out;
}

inline bool logHas(halvren::testing::DetectorSim& sim, const std::string& method, const std::string& path) {
    for (const auto& r : sim.log(false))
        if (r.method == method && r.path == path) return true;
    return false;
}

inline int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// A service connected to the simulator, its cache filled by the
// initialisation.
inline std::shared_ptr<BrenkService> connectedService(halvren::testing::DetectorSim& sim,
                                                      const BrenkService::Timing& timing = fastTiming()) {
    auto service = std::make_shared<BrenkService>(timing);
    EXPECT_TRUE(service->setHost(hostOf(sim)));
    QSignalSpy init(service.get(), &BrenkService::finishedInitialize);
    service->setConnected(true);
    EXPECT_TRUE(init.wait(10000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return service->connected() && service->nImages(false) && service->state(false); }, 10000));
    return service;
}

}  // namespace ostrel::test
