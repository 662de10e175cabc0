#include "SubWindowEventControl.h"

#include "SubWindow.h"

namespace ostrel {

SubWindowEventControl::SubWindowEventControl(SubWindow* subWindow)
    : _subWindow(subWindow), _service(subWindow->service()) {
    setParent(subWindow);
}

bool SubWindowEventControl::event(QEvent*) { return false; }

bool SubWindowEventControl::_dragStep(int, int) { return false; }

}  // namespace ostrel
