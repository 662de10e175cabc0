#include "GotoButton.h"

#include "GotoWidget.h"

namespace ostrel {

GotoButton::GotoButton(OstrelService* service, QWidget* parent)
    : PopupButton(new GotoWidget(service, nullptr), parent) {}

GotoButton::~GotoButton() = default;

}  // namespace ostrel
