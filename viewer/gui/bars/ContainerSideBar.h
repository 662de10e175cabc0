#pragma once
// A side bar that stacks further side bars, each under a painted header that
// folds or unfolds the bar below it when clicked. The children and their
// headers are QObject children of the container and end with it.

#include <QSize>

#include <map>
#include <set>
#include <vector>

#include "bars/SideBar.h"

class QMouseEvent;
class QPaintEvent;
class QScrollArea;
class QScrollBar;
class QVBoxLayout;

namespace ostrel {

class ContainerSideBar : public SideBar {
    Q_OBJECT

public:
    // The header of one child: a grey gradient with a fold triangle and the
    // child's title; a click toggles the child (and its class).
    class TitleWidget : public QWidget {
    public:
        explicit TitleWidget(SideBar& sideBar);

        QSize sizeHint() const override;
        QSize minimumSizeHint() const override;

    protected:
        void mousePressEvent(QMouseEvent* event) override;
        void paintEvent(QPaintEvent* event) override;

    private:
        SideBar* _sideBar;
    };

    using iterator = std::vector<SideBar*>::iterator;
    using const_iterator = std::vector<SideBar*>::const_iterator;

    explicit ContainerSideBar(unsigned long long syncClass);

    // Appends a child under a new header; its level becomes this one's plus 1.
    void addSideBar(SideBar* sideBar);

    // Sets this level and passes level + 1 on to every child.
    void setLevel(unsigned int level) override;

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    // The container's own scroll area, made on the first call.
    QScrollArea* scrollArea();
    // Scrolls the nearest enclosing scroll area so that sideBar is in view.
    using SideBar::ensureVisible;
    void ensureVisible(SideBar* sideBar);

public slots:
    // The base behaviour, then every child's header is shown.
    void toggleVisible(bool visible) override;

private:
    std::vector<SideBar*> _sideBars;
    QVBoxLayout* _layout;
    std::vector<TitleWidget*> _titleWidgets;
    QScrollArea* _scrollArea = nullptr;

    static std::map<unsigned long long, std::set<QScrollBar*>> _syncMap;
};

}  // namespace ostrel
