#pragma once
// Keyboard and mouse gestures on the active image sub-window: dragging with
// F held moves the display foreground, with B held the background (on an
// asinh scale); P and N step through the series; plus, minus (and equals on
// a United States keyboard) zoom. The main window's event filter hands the
// events to event(); its answer tells whether the event is consumed.

#include <QObject>

#include "records/ViewData.h"

namespace ostrel {

class OstrelService;
class SubWindow;

class SubWindowEventControl : public QObject {
    Q_OBJECT

public:
    explicit SubWindowEventControl(SubWindow* subWindow);

    bool event(QEvent* event) override;

private:
    bool _dragStep(int globalX, int globalY);

    SubWindow* _subWindow;
    OstrelService* _service;
    int _lastX = 0;
    int _lastY = 0;
    ContrastData _workingRecord;
};

}  // namespace ostrel
