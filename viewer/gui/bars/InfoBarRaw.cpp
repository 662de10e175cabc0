#include "InfoBarRaw.h"

namespace ostrel {

InfoBarRaw::InfoBarRaw(int syncClass, SubWindow* subWindow) : InfoBar(syncClass, subWindow) {}
void InfoBarRaw::setText() {}

}  // namespace ostrel
