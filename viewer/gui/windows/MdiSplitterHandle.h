/*
 * Replaces the style's look of a splitter handle with a plain fill, while dragging and sizing stay
 * with the Qt base class.
 */
#pragma once
// A splitter handle painted black.

#include <QSplitterHandle>

namespace ostrel {

class MdiSplitterHandle : public QSplitterHandle {
    Q_OBJECT

public:
    MdiSplitterHandle(Qt::Orientation orientation, QSplitter* parent);
    ~MdiSplitterHandle() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace ostrel
