#pragma once
// The splitter of the sub-window grid and of the main window's split between
// the grid and the side-bar panel: 2-pixel handles drawn as black lines.

#include <QSplitter>

namespace ostrel {

class MdiSplitter : public QSplitter {
    Q_OBJECT

public:
    // Horizontal; children cannot be collapsed; minimum-expanding both ways.
    explicit MdiSplitter(QWidget* parent);
    // The given orientation; nothing else changed.
    MdiSplitter(Qt::Orientation orientation, QWidget* parent);
    ~MdiSplitter() override;

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace ostrel
