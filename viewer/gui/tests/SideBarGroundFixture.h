#pragma once
// A widget of the side bars shown as the panel shows it: alone in a window on
// the side bars' colour, from its edges, at a fixed size.

#include <QCoreApplication>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#include "style/GlobalStyle.h"

namespace ostrel::test {

// window on the side bars' colour with widget in it, shown at width x height.
inline void showOnSideBarGround(QWidget& window, QWidget* widget, int width, int height) {
    window.setAutoFillBackground(true);
    QPalette p = window.palette();
    p.setColor(QPalette::Window, GLOBALSTYLE::sidebarColor);
    window.setPalette(p);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget);
    window.setFixedSize(width, height);
    window.show();
}

}  // namespace ostrel::test
