// How long the GUI thread's event loop stands still (the longest lateness of
// a 1 ms timer on it) while a main window works on 18-megapixel CBF frames
// (4150 x 4371, INT 32, written by our writer):
//   movie        the sub-window's movie mode steps through the series;
//   movie+peaks  the same with ten peaks shown (a peak search per frame);
//   box, circle, line  a region of that shape is drawn with the right mouse
//                button across the frame (mouse moves posted every 16 ms,
//                as a hand's drag arrives).
// Runs under an X server with OpenGL:
//
//   viewer/with-xvfb.sh flock /work/.bench-lock taskset -c 6,7
//       build/bench/timing_viewer_gui_stalls <glsl|cpu> [seconds per phase [phase]]
// (one command line)
//
// Prints one line per phase: "<phase> <longest lateness ms> <median of the
// per-second longest ms> <frames shown or region results taken>".

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <vector>

#include "BenchFrame.h"
#include "bin/HugePageBlocks.h"
#include "drawers/ImageDrawerMain.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "subwindow/SubWindow.h"
#include "windows/MainWindow.h"

using ostrel::StatisticsData;

namespace {

constexpr int FRAMES = 6;

// A 1 ms timer on the GUI thread: the longest time between two of its ticks
// beyond the millisecond, overall and per second of a phase.
class Probe {
public:
    Probe() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this] { _tick(); });
        _clock.start();
        _timer.start();
    }
    // Between pause and resume nothing is counted (the bench's own steps).
    void pause() { _paused = true; }
    void resume() {
        _paused = false;
        _last = 0;
    }
    void reset() {
        _paused = false;
        _seconds.clear();
        _worst = 0;
        _last = 0;
        _secondStart = _clock.nsecsElapsed();
    }
    // Longest and the median of each second's longest, in ms.
    std::pair<double, double> result() {
        std::vector<qint64> s = _seconds;
        s.push_back(_worst);
        std::sort(s.begin(), s.end());
        return {double(s.back()) / 1e6, double(s[s.size() / 2]) / 1e6};
    }

private:
    void _tick() {
        const qint64 now = _clock.nsecsElapsed();
        if (_paused) return;
        if (_last != 0) _worst = std::max(_worst, now - _last - 1000000);
        _last = now;
        if (now - _secondStart >= 1000000000) {
            _seconds.push_back(_worst);
            _worst = 0;
            _secondStart = now;
        }
    }

    QTimer _timer;
    QElapsedTimer _clock;
    bool _paused = false;
    qint64 _last = 0;
    qint64 _worst = 0;
    qint64 _secondStart = 0;
    std::vector<qint64> _seconds;
};

// Runs the event loop for ms milliseconds, or until done() holds when given.
bool spin(int ms, const std::function<bool()>& done = nullptr) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (done && done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return !done;
}

void post(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QCoreApplication::postEvent(
        w, new QMouseEvent(type, pos, QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier));
}

// Right-button drags from one point to another in 16 ms steps for ms
// milliseconds, back and forth.
void drag(QWidget* w, QPointF from, QPointF to, int ms) {
    post(w, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    post(w, QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    timer.setInterval(16);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const double t = double(clock.elapsed() % 2000) / 1000.0;  // 0 .. 2: out and back
        const double f = t <= 1 ? t : 2 - t;
        post(w, QEvent::MouseMove, from + (to - from) * f, Qt::NoButton, Qt::RightButton);
    });
    timer.start();
    spin(ms);
    timer.stop();
    post(w, QEvent::MouseButtonRelease, to, Qt::RightButton, Qt::NoButton);
    spin(200);
}

}  // namespace

int main(int argc, char** argv) {
    // Large blocks as the program ostrel has them (huge pages for the
    // driver's fresh textures).
    ostrel::setUpLargeBlocks();
    if (argc < 2) {
        std::cerr << "usage: timing_viewer_gui_stalls <glsl|cpu> [seconds per phase]\n";
        return 2;
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    const bool glsl = std::strcmp(argv[1], "glsl") == 0;
    const int phaseMs = 1000 * std::max(2, argc > 2 ? std::atoi(argv[2]) : 6);
    // A phase named on the command line runs alone (for a profile).
    auto wanted = [&](const char* phase) { return argc < 4 || std::strcmp(argv[3], phase) == 0; };

    QTemporaryDir dir;
    for (int i = 0; i < FRAMES; ++i)
        bench::writeDetectorFrame(
            QFile::encodeName(dir.filePath(QString("series_%1.cbf").arg(i + 1, 5, 10, QChar('0'))))
                .toStdString(),
            12345u + 7u * i);

    ostrel::OstrelCore core;
    core.setDefaultColorTable(QStringLiteral("Grey Scale"));
    ostrel::MainWindow window(core, glsl, false);
    const char* size = std::getenv("STALLS_WINDOW");  // e.g. "800x600"
    int ww0 = 1920, wh0 = 1150;
    if (size) std::sscanf(size, "%dx%d", &ww0, &wh0);
    window.resize(ww0, wh0);
    window.show();
    spin(60000, [&] { return window.isVisible(); });
    ostrel::SubWindow* sub = window.newSubWindow();
    ostrel::OstrelService* service = sub->service();
    int shown = 0, results = 0;
    QObject::connect(service, &ostrel::OstrelService::newImageSignal, [&] { ++shown; });
    QObject::connect(service, &ostrel::OstrelService::newStatisticsSignal, [&] {
        if (!service->roiStatisticsPending()) ++results;
    });
    sub->loadFile(dir.filePath(QStringLiteral("series_00001.cbf")));
    if (!spin(60000, [&] { return shown > 0; })) {
        std::cerr << "the first frame was not shown\n";
        return 1;
    }
    spin(1500);  // the start-up's work is left out

    Probe probe;
    auto report = [&](const char* phase, int count) {
        const auto [longest, median] = probe.result();
        std::printf("%s %.1f %.1f %d\n", phase, longest, median, count);
        std::fflush(stdout);
    };

    // The movie runs to the end of the series and starts again from the
    // first frame; stopping and restarting it (which waits for the load
    // under way) is left out.
    auto movie = [&] {
        int count = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < phaseMs) {
            shown = 0;
            service->setMovieMode(true);
            spin(int(std::max<qint64>(phaseMs - clock.elapsed(), 1)),
                 [&] { return service->imageIndex() == service->lastIndex(); });
            probe.pause();
            service->setMovieMode(false);
            count += shown;
            shown = 0;
            service->openImage(service->firstIndex());
            spin(20000, [&] { return shown > 0; });
            spin(300);
            probe.resume();
        }
        return count;
    };
    for (int peaks : {0, 10}) {
        if (!wanted(peaks ? "movie+peaks" : "movie")) continue;
        ostrel::PeakData p = service->peakData();
        p.peaks = peaks;
        service->setPeakData(p);
        spin(500);
        probe.reset();
        const int count = movie();
        report(peaks ? "movie+peaks" : "movie", count);
        spin(500);
    }
    ostrel::PeakData p = service->peakData();
    p.peaks = 0;
    service->setPeakData(p);

    QWidget* w = sub->mainDrawer();
    const double ww = w->width(), wh = w->height();
    const struct {
        const char* name;
        StatisticsData::Selection selection;
        QPointF from, to;
    } drags[] = {
        {"box", StatisticsData::Box, {0.1 * ww, 0.1 * wh}, {0.9 * ww, 0.9 * wh}},
        {"circle", StatisticsData::Circle, {0.5 * ww, 0.5 * wh}, {0.9 * ww, 0.9 * wh}},
        {"line", StatisticsData::Line, {0.05 * ww, 0.2 * wh}, {0.95 * ww, 0.8 * wh}},
    };
    for (const auto& d : drags) {
        if (!wanted(d.name)) continue;
        StatisticsData s = service->statisticsData();
        s.selection = d.selection;
        s.defined = false;
        s.regionDrawn = false;
        service->setStatisticsData(s);
        spin(300);
        results = 0;
        probe.reset();
        drag(w, d.from, d.to, phaseMs);
        report(d.name, results);
    }
    return 0;
}
