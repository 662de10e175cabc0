/*
 * Takes the time between successive ticks of a 1 ms timer and prints the worst excess about once a
 * second. The tick handler runs on the event loop it measures, so a blocked loop shows up as one
 * long gap.
 */
#include "bin/LoopLateness.h"

#include <cstdio>

namespace ostrel {

LoopLateness::LoopLateness(QObject* parent) : QObject(parent), _timer(this) {
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(1);
    connect(&_timer, &QTimer::timeout, this, &LoopLateness::_tick);
    _clock.start();
    _timer.start();
}

void LoopLateness::startIfAsked(QObject* parent) {
    if (qEnvironmentVariableIsSet("OSTREL_LOOP_LATENESS")) new LoopLateness(parent);
}

void LoopLateness::_tick() {
    const qint64 now = _clock.nsecsElapsed();
    // Lateness beyond the timer's own millisecond.
    const qint64 late = now - _lastTick - 1000000;
    // The first tick has no predecessor to measure from. Ticks 5 ms apart count as 4 ms late.
    if (_lastTick != 0 && late > _worst) _worst = late;
    _lastTick = now;
    if (now - _windowStart >= 1000000000) {
        std::printf("EVENT LOOP LATENESS: %.1f ms\n", double(_worst) / 1e6);
        std::fflush(stdout);
        _worst = 0;
        _windowStart = now;
    }
}

}  // namespace ostrel
