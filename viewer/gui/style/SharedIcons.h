#pragma once
// The icons of the widgets every view makes again (its tool buttons, its
// bar's close mark, the contrast control), one for each picture, kept for the
// process. Qt's pixmap cache keeps the pictures drawn of an icon under keys
// of that icon's own; emptied when a view closes, it still keeps the key of
// each picture dropped, until that key is asked for again (Qt 6.4). Icons
// made anew for every view left their keys behind every time; the keys of a
// shared icon are asked for again by the next view, which drops the old ones.

#include <QIcon>
#include <QString>

namespace ostrel {

// The icon of resource (an image file or resource), made on first use.
const QIcon& sharedIcon(const QString& resource);
// The icon under name, made by make on first use.
const QIcon& sharedIcon(const QString& name, QIcon (*make)());

}  // namespace ostrel
