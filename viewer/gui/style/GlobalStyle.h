#pragma once
// Style constants shared by the viewer's widgets.

#include <QColor>
#include <QString>

namespace GLOBALSTYLE {

inline const QString fontFamily = QStringLiteral("Sans Serif");
inline const QColor sidebarColor = QColor(60, 60, 60, 255);

}  // namespace GLOBALSTYLE
