#pragma once
// Style constants shared by the viewer's widgets.

#include <QColor>
#include <QString>

namespace GLOBALSTYLE {

inline const QString fontFamily = QStringLiteral("Sans Serif");
inline const QColor sidebarColor = QColor(60, 60, 60, 255);
// The small check boxes that switch a plot's axis to a logarithmic scale.
inline const QString logBoxStyle = QStringLiteral(
    "QCheckBox{background-color: transparent; color: transparent; spacing: 5px; border-style: none; "
    "border-width: 0px; margin 0px;}QCheckBox::indicator {width: 8px;height: 8px;background-color: "
    "rgba(255,255,255,255); border-width: 0px; margin 0px;}QCheckBox::indicator::checked {image: "
    "url(:/icons/checked.png); background-color: rgba(255,255,255,255);}");

}  // namespace GLOBALSTYLE
