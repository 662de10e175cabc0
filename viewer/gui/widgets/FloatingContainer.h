#pragma once
// The window of a FloatingWidget's child: embedded in the holder while the
// child is caught, a top-level window of its own while it is released. While
// it is a window, a left-button drag anywhere in it moves it; releasing the
// button reports dropped(), closing it reports closed() and does not close.

#include <QWidget>

namespace ostrel {

class FloatingContainer : public QWidget {
    Q_OBJECT

public:
    FloatingContainer(QWidget* child, QWidget* parent);
    ~FloatingContainer() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void closed();
    void dropped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    int _pressOffsetX = 0;
    int _pressOffsetY = 0;
    QWidget* _child;
};

}  // namespace ostrel
