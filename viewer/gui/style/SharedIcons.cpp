#include "style/SharedIcons.h"

#include <QHash>

namespace ostrel {

namespace {

// Never freed: the icons are asked for until the last widget goes, and a
// picture must not outlive the application object.
template <class Make>
const QIcon& kept(const QString& name, Make make) {
    static auto* icons = new QHash<QString, QIcon>;
    auto it = icons->find(name);
    if (it == icons->end()) it = icons->insert(name, make());
    return *it;
}

}  // namespace

const QIcon& sharedIcon(const QString& resource) {
    return kept(resource, [&resource] { return QIcon(resource); });
}

const QIcon& sharedIcon(const QString& name, QIcon (*make)()) { return kept(name, make); }

}  // namespace ostrel
