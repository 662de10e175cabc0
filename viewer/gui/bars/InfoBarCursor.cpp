/*
 * Shows the last cursor record received as five labelled lines. The record is kept as a member, so
 * that a rebuild started by the base class, as for a new image, can show it again.
 */
#include "bars/InfoBarCursor.h"

#include "model/OstrelService.h"

namespace ostrel {

InfoBarCursor::InfoBarCursor(int syncClass, SubWindow* subWindow) : InfoBar(syncClass, subWindow) {
    setTitle(tr("Cursor Info"));
    connect(ostrelService(), &OstrelService::cursorInfoSignal, this, &InfoBarCursor::_setCursorPos);
}

void InfoBarCursor::_setCursorPos(ostrel::CursorInfo cursorInfo) {
    _cursorInfo = cursorInfo;
    setText();
}

void InfoBarCursor::setText() {
    // _setCursorPos calls this without clearing first.
    clearText();
    addLine(_cursorInfo.imgXKey(), _cursorInfo.imgX());
    addLine(_cursorInfo.imgYKey(), _cursorInfo.imgY());
    addLine(_cursorInfo.intensityKey(), _cursorInfo.intensity());
    addLine(_cursorInfo.distanceKey(), _cursorInfo.distance());
    addLine(_cursorInfo.resolutionKey(), _cursorInfo.resolution());
}

}  // namespace ostrel
