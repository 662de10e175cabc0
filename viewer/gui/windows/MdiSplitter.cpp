/*
 * QSplitter calls createHandle() for each widget it takes in, so every separator is an
 * MdiSplitterHandle, two pixels wide.
 */
#include "windows/MdiSplitter.h"

#include "windows/MdiSplitterHandle.h"

namespace ostrel {

MdiSplitter::MdiSplitter(QWidget* parent) : QSplitter(parent) {
    setHandleWidth(2);
    setChildrenCollapsible(false);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
}

MdiSplitter::MdiSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
    // Children stay collapsible here, QSplitter's default, and the size policy is QSplitter's own.
    setHandleWidth(2);
}

MdiSplitter::~MdiSplitter() = default;

QSplitterHandle* MdiSplitter::createHandle() { return new MdiSplitterHandle(orientation(), this); }

void MdiSplitter::resizeEvent(QResizeEvent* event) { QSplitter::resizeEvent(event); }

}  // namespace ostrel
