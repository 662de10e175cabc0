#include "InfoBarCursor.h"

namespace ostrel {

InfoBarCursor::InfoBarCursor(int syncClass, SubWindow* subWindow) : InfoBar(syncClass, subWindow) {}
void InfoBarCursor::setText() {}
void InfoBarCursor::_setCursorPos(ostrel::CursorInfo cursorInfo) { _cursorInfo = cursorInfo; }

}  // namespace ostrel
