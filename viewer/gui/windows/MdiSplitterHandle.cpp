/*
 * Draws the splitter handle as a flat black bar and repaints it when the mouse leaves; resizing is
 * handed on to QSplitterHandle.
 */
#include "windows/MdiSplitterHandle.h"

#include <QPaintEvent>
#include <QPainter>

namespace ostrel {

MdiSplitterHandle::MdiSplitterHandle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent) {}

MdiSplitterHandle::~MdiSplitterHandle() = default;

void MdiSplitterHandle::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The base paintEvent() is not called, so the style draws nothing here.
    painter.fillRect(event->rect(), Qt::black);
}

void MdiSplitterHandle::leaveEvent(QEvent* event) {
    update();
    QSplitterHandle::leaveEvent(event);
}

void MdiSplitterHandle::resizeEvent(QResizeEvent* event) { QSplitterHandle::resizeEvent(event); }

}  // namespace ostrel
