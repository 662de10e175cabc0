/*
 * Hands a new GotoWidget to PopupButton as the menu's content and hides the menu when that widget
 * reports a load or a cancel.
 */
#include "widgets/GotoButton.h"

#include "widgets/GotoWidget.h"

namespace ostrel {

GotoButton::GotoButton(OstrelService* service, QWidget* parent)
    : PopupButton(new GotoWidget(service, nullptr), parent) {
    // Replaces the DelayedPopup mode set by the base constructor.
    setPopupMode(QToolButton::InstantPopup);
    setArrowType(Qt::NoArrow);
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    // The cast holds because popup() returns the widget passed to the base above.
    auto* widget = static_cast<GotoWidget*>(popup());
    connect(widget, &GotoWidget::loadFile, this, &PopupButton::hideMenu);
    connect(widget, &GotoWidget::cancel, this, &PopupButton::hideMenu);
}

GotoButton::~GotoButton() = default;

}  // namespace ostrel
