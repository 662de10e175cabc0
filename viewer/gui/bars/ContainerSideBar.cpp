/*
 * Stacks child bars in one vertical layout, where a header precedes its bar and a stretching
 * filler closes the column. A click on a header goes to the child's toggleVisible, and the header
 * then redraws its triangle from the child's visibility. Levels run down the tree of nested
 * containers and become the indent of the headers. A container can be wrapped in a scroll area,
 * whose vertical bar is registered in a map shared by all containers; ensureVisible climbs the
 * parents to find such an area.
 */
#include "bars/ContainerSideBar.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include "style/GlobalStyle.h"

namespace ostrel {

// Vertical scroll bars by sync class. An entry is made with its first bar and removed with its
// last, so no empty set stays behind.
std::map<unsigned long long, std::set<QScrollBar*>> ContainerSideBar::_syncMap;

namespace {

// A vertical gradient from grey 60 to black, from grey 80 while hovered or
// pressed; built once.
const QString& titleStyleSheet() {
    // An arg call fills every occurrence of the lowest marker left: 60 goes to %1, 0 to each %2,
    // then 80 to %3 and 80 to %4. The order of the calls therefore matters.
    static const QString sheet =
        QStringLiteral(
            "QWidget{background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 "
            "rgb(%1,%1,%1),stop: 1 "
            "rgb(%2,%2,%2)); }QWidget::disabled {background-color: grey}QWidget::hover{background-color: "
            "qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 rgb(%3,%3,%3),stop: 1 rgb(%2,%2,%2)); "
            "}QWidget::pressed{background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 "
            "rgb(%4,%4,%4),stop: 1 rgb(%2,%2,%2)); }")
            .arg(60)
            .arg(0)
            .arg(80)
            .arg(80);
    return sheet;
}

const QFont& titleFont() {
    // Built on the first call rather than during static initialisation; the painter and the text
    // metrics must share it for the title to fit its rectangle.
    static const QFont font(GLOBALSTYLE::fontFamily, 11);
    return font;
}

// The scroll bars of the side-bar panels: dark handles on a grey groove.
const QString scrollBarStyleSheet = QStringLiteral(
    "QScrollBar:horizontal {border: 1px solid black;background: rgba(100,100,100,255);height: 15px;margin: "
    "0px "
    "10px 0px 10px;}QScrollBar::handle:horizontal {border: 1px solid rgba(100,100,100,255);background: "
    "rgba(10,10,10,255);min-width: 20px;}QScrollBar::add-line:horizontal {border: 1px solid "
    "black;background: "
    "rgba(100,100,100,255);width: 10px;subcontrol-position: right;subcontrol-origin: "
    "margin;}QScrollBar::sub-line:horizontal {border: 1px solid black;background: "
    "rgba(100,100,100,255);width: "
    "10px;subcontrol-position: left;subcontrol-origin: margin;}QScrollBar:left-arrow:horizontal {image: "
    "url(:icons/left.png);width: 8px;height: 8px;background: "
    "rgba(100,100,100,255);}QScrollBar:right-arrow:horizontal "
    "{image: url(:icons/right.png);width: 8px;height: 8px;background: "
    "rgba(100,100,100,255);}QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal {background: "
    "none;}QScrollBar:vertical {border: 1px solid black;background: rgba(100,100,100,255);width: "
    "15px;margin: 10px "
    "0px 10px 0px;}QScrollBar::handle:vertical {border: 1px solid rgba(100,100,100,255);background: "
    "rgba(10,10,10,255);min-height: 20px;}QScrollBar::add-line:vertical {border: 1px solid black;background: "
    "rgba(100,100,100,255);height: 10px;subcontrol-position: bottom;subcontrol-origin: "
    "margin;}QScrollBar::sub-line:vertical {border: 1px solid black;background: "
    "rgba(100,100,100,255);height: "
    "10px;subcontrol-position: top;subcontrol-origin: margin;}QScrollBar:up-arrow:vertical {image: "
    "url(:icons/up.png);width: 8px;height: 8px;background: "
    "rgba(100,100,100,255);}QScrollBar:down-arrow:vertical "
    "{image: url(:icons/down.png);width: 8px;height: 8px;background: "
    "rgba(100,100,100,255);}QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {background: "
    "none;}");

}  // namespace

// --- Header ------------------------------------------------------------------

ContainerSideBar::TitleWidget::TitleWidget(SideBar& sideBar) : QWidget(nullptr), _sideBar(&sideBar) {
    setStyleSheet(titleStyleSheet());
    // Makes Qt repaint the header when the mouse enters or leaves, which the hover gradient needs.
    setAttribute(Qt::WA_Hover);
    if (!sideBar.infoText().isEmpty()) setToolTip(sideBar.infoText());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// As wide as the parent at the time of the call, or 0 while there is none. The fixed size policy
// makes this hint the actual size.
QSize ContainerSideBar::TitleWidget::sizeHint() const {
    const QWidget* parent = parentWidget();
    return QSize(parent ? parent->width() : 0, _sideBar->titleHeight());
}

QSize ContainerSideBar::TitleWidget::minimumSizeHint() const { return sizeHint(); }

void ContainerSideBar::TitleWidget::mousePressEvent(QMouseEvent*) {
    // The child must change before the repaint, because paintEvent chooses the triangle from
    // isVisible().
    _sideBar->toggleVisible(!_sideBar->isVisible());
    repaint();
}

void ContainerSideBar::TitleWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::white, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(QBrush(Qt::white, Qt::SolidPattern));
    // A QWidget subclass with its own paintEvent gets no style sheet background by itself; drawing
    // PE_Widget paints the gradient. It comes first so that the line, triangle and title lie on
    // top.
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);

    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    // The indent is 10 pixels per level, so level 2 puts the triangle at x = 20 and the title at x
    // = 40. A title height of 30 gives top = 10, which centres a triangle 10 pixels high.
    const int left = 10 * static_cast<int>(_sideBar->level());
    const int top = (_sideBar->titleHeight() - 10) / 2;
    QPainterPath triangle;
    triangle.setFillRule(Qt::OddEvenFill);
    // Pointing down for an unfolded child, to the right for a folded one.
    if (_sideBar->isVisible()) {
        triangle.moveTo(left, top);
        triangle.lineTo(left + 10, top);
        triangle.lineTo(left + 5, top + 8);
    } else {
        triangle.moveTo(left, top);
        triangle.lineTo(left + 8, top + 5);
        triangle.lineTo(left, top + 10);
    }
    triangle.closeSubpath();
    painter.fillPath(triangle, QBrush(Qt::white));

    painter.setFont(titleFont());
    const QRect bounds = QFontMetrics(titleFont()).boundingRect(_sideBar->title());
    painter.setPen(QPen(QColor(232, 232, 232), 1));
    // The rectangle is 10 pixels wider than the measured text, since a default QTextOption wraps
    // at words when a line does not fit.
    painter.drawText(QRectF(left + 20, (_sideBar->titleHeight() - bounds.height()) / 2, bounds.width() + 10,
                            bounds.height()),
                     _sideBar->title(), QTextOption());
}

// --- Container ---------------------------------------------------------------

ContainerSideBar::ContainerSideBar(unsigned long long syncClass)
    : SideBar(syncClass), _layout(new QVBoxLayout) {
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    // With Maximum the height hint is also the upper limit, so a parent layout does not stretch
    // the container beyond its content.
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    // The filler stays last so that the stacked bars sit at the top.
    auto* filler = new QWidget;
    filler->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    _layout->addWidget(filler, 0);
    setLayout(_layout);
}

void ContainerSideBar::addSideBar(SideBar* sideBar) {
    _sideBars.push_back(sideBar);
    auto* title = new TitleWidget(*sideBar);
    _titleWidgets.push_back(title);

    sideBar->setParentSideBar(this);
    sideBar->setLevel(level() + 1);

    // count() - 1 is the filler's index. In an empty container the header goes to 0 and the bar to
    // 1, which leaves the filler at 2. The count is read anew for the second insertion, so the bar
    // lands below its header.
    _layout->insertWidget(_layout->count() - 1, title, 0);
    _layout->insertWidget(_layout->count() - 1, sideBar, 0);

    // The header is shown even for a folded child, as it is the place to click to unfold it.
    title->setVisible(true);
    if (sideBar->visible()) sideBar->setVisible(true);
}

void ContainerSideBar::setLevel(unsigned int level) {
    SideBar::setLevel(level);
    // A child that is itself a container passes the level on in turn, so a subtree filled before
    // it is attached is renumbered as a whole.
    for (SideBar* child : _sideBars) child->setLevel(level + 1);
}

// Iteration follows the order of addSideBar calls. Adding a bar may reallocate the vector and
// invalidate iterators, so do not add while iterating.
ContainerSideBar::iterator ContainerSideBar::begin() { return _sideBars.begin(); }

ContainerSideBar::iterator ContainerSideBar::end() { return _sideBars.end(); }

ContainerSideBar::const_iterator ContainerSideBar::begin() const { return _sideBars.begin(); }

ContainerSideBar::const_iterator ContainerSideBar::end() const { return _sideBars.end(); }

QScrollArea* ContainerSideBar::scrollArea() {
    if (_scrollArea) return _scrollArea;
    // Holds the container at its layout's size hint, so that folding or unfolding a child changes
    // its height and with it the scroll range.
    _layout->setSizeConstraint(QLayout::SetFixedSize);
    _scrollArea = new QScrollArea;
    QScrollBar* bar = _scrollArea->verticalScrollBar();
    _syncMap[syncClass()].insert(bar);
    // The set forgets the scroll bar when it goes.
    const unsigned long long syncClass = this->syncClass();
    // The lambda captures values instead of this, so it does not depend on the container still
    // existing. By the time destroyed is emitted the QScrollBar part of the object is gone: bar
    // serves as a key here and must not be dereferenced.
    connect(bar, &QObject::destroyed, [syncClass, bar] {
        const auto entry = _syncMap.find(syncClass);
        if (entry == _syncMap.end()) return;
        entry->second.erase(bar);
        if (entry->second.empty()) _syncMap.erase(entry);
    });
    _scrollArea->setStyleSheet(QStringLiteral("QWidget { background-color: transparent;}") +
                               scrollBarStyleSheet);
    _scrollArea->setFrameShape(QFrame::NoFrame);
    _scrollArea->setMaximumWidth(maxSideBarWidth);
    _scrollArea->setWidgetResizable(true);
    // The area becomes the container's parent and deletes it with itself. The area has no parent
    // of its own yet, so the caller has to place it.
    _scrollArea->setWidget(this);
    return _scrollArea;
}

void ContainerSideBar::ensureVisible(SideBar* sideBar) {
    // sideBar must be a direct child, as its position is relative to this container. Each step up
    // adds the container's own offset: a bar at 40 in a container at 100 lies at 140 in the
    // parent. If that parent has the scroll area and the bar is 60 high, the point scrolled to is
    // y = 200, the bar's lower edge. Without an area on the way up nothing happens.
    int y = sideBar->pos().y();
    for (ContainerSideBar* container = this; container; container = container->parentSideBar()) {
        if (container->_scrollArea) {
            container->_scrollArea->ensureVisible(0, y + sideBar->height(), 0, 0);
            return;
        }
        y += container->pos().y();
    }
}

void ContainerSideBar::toggleVisible(bool visible) {
    SideBar::toggleVisible(visible);
    // Runs whatever the argument is. While the container is hidden, Qt keeps the headers off the
    // screen and shows them again along with it.
    for (TitleWidget* title : _titleWidgets) title->setVisible(true);
}

}  // namespace ostrel
