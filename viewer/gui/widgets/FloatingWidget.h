#pragma once
// Holds one child in place inside a layout and can pop it out into a window
// of its own (a FloatingContainer) and take it back. Out: a left-button drag
// from inside across the holder's edge, or releaseChild. Back: closing the
// window, dropping it over the holder, or catchChild. Every change emits
// released(bool) with the new state.

#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>

namespace ostrel {

class FloatingContainer;

class FloatingWidget : public QWidget {
    Q_OBJECT

public:
    // title and color go to the pop-out window.
    FloatingWidget(QWidget* child, const QString& title, const QColor& color, QWidget* parent);
    // Schedules the container's deletion, in either state.
    ~FloatingWidget() override;

    // False while there is no container, else whether the child is embedded.
    bool childIsCatched() const;
    QWidget* child() const;

    bool eventFilter(QObject* watched, QEvent* event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // true after popping out, false after taking back.
    void released(bool released);

public slots:
    // Pops the child out at pos (screen coordinates); (0, 0) places the
    // window at the top-right corner of the holder's window.
    void releaseChild(QPoint pos = QPoint());
    // releaseChild(pos) when enabled, else catchChild().
    void releaseChild(bool enabled, QPoint pos = QPoint());
    void catchChild();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void _catchDropped();

private:
    bool _leftButtonHeld = false;
    int _lastGlobalX = 0;
    int _lastGlobalY = 0;
    QWidget* _child;
    FloatingContainer* _container = nullptr;
    bool _catched = false;
};

}  // namespace ostrel
