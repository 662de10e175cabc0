#pragma once
// The sub-window's go-to button: opens, on press, a GotoWidget over the view
// and closes it after a load or a cancel. The owner sets icon and tool tip.

#include "widgets/PopupButton.h"

namespace ostrel {

class OstrelService;

class GotoButton : public PopupButton {
    Q_OBJECT

public:
    GotoButton(OstrelService* service, QWidget* parent);
    ~GotoButton() override;
};

}  // namespace ostrel
