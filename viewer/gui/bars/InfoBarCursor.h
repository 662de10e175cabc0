#pragma once
// "Cursor Info": position, intensity, distance and resolution under the mouse.

#include "bars/InfoBar.h"
#include "model/CursorInfo.h"

namespace ostrel {

class InfoBarCursor : public InfoBar {
    Q_OBJECT

public:
    InfoBarCursor(int syncClass, SubWindow* subWindow);

    void setText() override;

private slots:
    void _setCursorPos(ostrel::CursorInfo cursorInfo);

private:
    CursorInfo _cursorInfo;
};

}  // namespace ostrel
