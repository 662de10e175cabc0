#pragma once
// "Raw Header": the image file's header text as stored, shown as plain text.

#include "bars/InfoBar.h"

namespace ostrel {

class InfoBarRaw : public InfoBar {
    Q_OBJECT

public:
    InfoBarRaw(int syncClass, SubWindow* subWindow);

    void setText() override;
};

}  // namespace ostrel
