#pragma once
// A probe of the GUI thread's responsiveness, on when the environment
// variable OSTREL_LOOP_LATENESS is set: a 1 ms timer on the thread's event
// loop, and once a second a line on standard output with how late its ticks
// came at most in that second (the longest time the loop did not run).

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace ostrel {

class LoopLateness : public QObject {
    Q_OBJECT

public:
    explicit LoopLateness(QObject* parent = nullptr);
    // A probe when the environment asks for one, else nothing.
    static void startIfAsked(QObject* parent);

private:
    void _tick();

    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _lastTick = 0;
    qint64 _windowStart = 0;
    qint64 _worst = 0;
};

}  // namespace ostrel
