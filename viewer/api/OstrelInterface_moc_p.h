#pragma once
// Seen only by the meta-object code of OstrelInterface: the server passes
// sub-window pointers on without knowing their class.
#include <QMetaType>

namespace ostrel {
class SubWindow;
}  // namespace ostrel

Q_DECLARE_OPAQUE_POINTER(ostrel::SubWindow*)
