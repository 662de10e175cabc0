#include "style/SharedIcons.h"

#include <QHash>

namespace ostrel {

namespace {

// Never freed: the icons are asked for until the last widget goes, and a
// picture must not outlive the application object.
QHash<QString, QIcon>& icons() {
    static auto* kept = new QHash<QString, QIcon>;
    return *kept;
}

}  // namespace

const QIcon& sharedIcon(const QString& resource) {
    auto it = icons().find(resource);
    if (it == icons().end()) it = icons().insert(resource, QIcon(resource));
    return *it;
}

const QIcon& sharedIcon(const QString& name, QIcon (*make)()) {
    auto it = icons().find(name);
    if (it == icons().end()) it = icons().insert(name, make());
    return *it;
}

}  // namespace ostrel
