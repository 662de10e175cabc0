#pragma once
// The contrast strip of a sub-window's title bar: each column shows the colour
// of the level it stands for under the view's contrast, and a horizontal drag
// moves the view's foreground level (an asinh scale, 22 units across the
// width, starting at the background).

#include "widgets/DropDownWidget.h"

#include "records/ViewData.h"

namespace ostrel {

class OstrelService;

class FastContrastControl : public DropDownWidget {
    Q_OBJECT

public:
    FastContrastControl(QWidget* parent, OstrelService* service);
    ~FastContrastControl() override;

    // 200 x 30.
    QSize sizeHint() const override;

protected slots:
    // Takes the view's contrast and the strip's scale, then opens.
    void exec() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void _setThresholdValues();
    void _finished();

private:
    OstrelService* _service;
    int _sliderX = 0;
    double _scale = 0;
    double _invScale = 0;
    double _offset = 0;
    double _asinhBackground = 0;
    int _lastMouseX = 0;
    ContrastData _contrast;
};

}  // namespace ostrel
