#include "ViewBar.h"

namespace ostrel {

ViewBar::ViewBar(unsigned long long syncClass, SubWindow*)
    : SideBar(syncClass), _service(nullptr), _plotBox(nullptr), _thumbnail(nullptr) {}
void ViewBar::initializedSlot() {}
void ViewBar::toggle3dMode(bool) {}

}  // namespace ostrel
