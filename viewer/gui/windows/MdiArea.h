#pragma once
// The area of the main window in which the image sub-windows are shown. It
// never overlaps them: it tiles all of them in columns of nested splitters,
// re-tiles whenever one comes or goes, keeps track of the active one, and
// paints the application logo while it is empty. Main thread only.

#include <QList>
#include <QWidget>

namespace ostrel {

class AbstractSubWindow;
class MdiSplitter;

class MdiArea : public QWidget {
    Q_OBJECT

public:
    explicit MdiArea(QWidget* parent = nullptr);
    ~MdiArea() override;

    // Appends w, re-tiles and activates it; returns w.
    AbstractSubWindow* addSubWindow(AbstractSubWindow* w);
    // Removes w (nothing when it is not in the area): the first remaining
    // sub-window becomes active when w was, w is hidden, unparented and
    // deleted by the event loop, and the rest is re-tiled.
    void removeSubWindow(AbstractSubWindow* w);

    AbstractSubWindow* activeSubWindow() const { return _activeSubWindow; }
    // In the order of addition.
    QList<AbstractSubWindow*> subWindowList() const { return _subWindows; }
    // Its children are the columns (vertical splitters).
    MdiSplitter* mainSplitter() const { return _mainSplitter; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void _closeActiveSubwindow();
    void _processGotActivated(ostrel::AbstractSubWindow* w);

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void _removeSlot(ostrel::AbstractSubWindow* w);

private:
    void _rearrange();

    QList<AbstractSubWindow*> _subWindows;
    AbstractSubWindow* _activeSubWindow = nullptr;
    MdiSplitter* _mainSplitter = nullptr;
};

}  // namespace ostrel
