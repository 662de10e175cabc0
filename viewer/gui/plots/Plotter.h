#pragma once
// A line plot of one series of points [x, y, mask flag] (flag 0: the point has
// a value) in a white frame with nice-number ticks, axis titles, labelled
// interval arrows along x, a "Log" box switching the y axis to an asinh scale
// and a read-out of the data under the mouse pointer. It paints no background
// of its own.

#include <QPoint>
#include <QPointF>
#include <QString>
#include <QVector>
#include <QWidget>

#include <array>
#include <map>
#include <vector>

class QCheckBox;
class QPainter;

namespace ostrel {

class Plotter : public QWidget {
    Q_OBJECT

public:
    using Series = std::vector<std::array<double, 3>>;

    // Minimum (and hinted) size, and the margin m: the plot area keeps m + 35
    // pixels on the left, m on the top and right, m + 20 at the bottom.
    Plotter(int minimumWidth, int minimumHeight, int margin);

    QSize sizeHint() const override;

    // Shows data; the largest valid y lies topSpace pixels below the top of
    // the plot area, the smallest bottomSpace pixels above its bottom.
    void setPlot(const Series& data, int topSpace, int bottomSpace, const QString& xLabel,
                 const QString& yLabel);
    // An interval arrow from fromX to toX with its label; rows alternate.
    void addLeftRightArrow(double fromX, double toX, const QString& text);
    // Back to the empty picture: frame, the "Log" box and its word.
    void clearPlot();

    // What the plot shows: tick pixel -> tick value, and the read-out.
    const std::map<int, double>& xTicks() const { return _xTicks; }
    const std::map<int, double>& yTicks() const { return _yTicks; }
    const QString& cursorText() const { return _cursorText; }
    bool cursorValid() const { return _cursorValid; }
    bool logarithmic() const { return _logarithmic; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void _setPlot(bool logarithmic);

private:
    struct _LeftRightArrow {
        double fromX = 0;
        double toX = 0;
        QString text;
        int row = 0;
    };

    void _prepare();
    void _drawArrow(QPainter& painter, const _LeftRightArrow& arrow) const;
    void _setCursorInfo();

    Series _series;
    QVector<QPointF> _graph;
    std::map<int, double> _xTicks;
    std::map<int, double> _yTicks;
    QString _xLabel;
    QString _yLabel;
    int _topSpace = 0;
    int _bottomSpace = 0;
    int _leftMargin;
    int _topMargin;
    int _rightMargin;
    int _bottomMargin;
    int _hintWidth;
    int _hintHeight;
    double _xScale = 0;
    double _xOffset = 0;
    bool _logarithmic = false;
    QCheckBox* _logCheckBox = nullptr;
    QVector<_LeftRightArrow> _arrows;
    QPoint _mousePos;
    double _cursorPos[2] = {0, 0};
    QString _cursorText;
    bool _cursorValid = false;
};

// The evenly spaced nice values between from and to (either order) for about
// n intervals, appended to ticks; a value within 1e-8 of zero is exactly 0.
// A range narrower than 1e-8 gives from alone, a range that is not finite
// gives nothing.
void plotAxisTicks(double from, double to, int n, std::vector<double>& ticks);

}  // namespace ostrel
