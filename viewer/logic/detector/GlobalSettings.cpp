/*
 * Turns fallbacks off before listing the keys, so the printout holds only this application's own
 * system-wide entries.
 */
#include "detector/GlobalSettings.h"

#include <iostream>

namespace ostrel {

GlobalSettings::GlobalSettings(QObject* parent)
    : QSettings(QSettings::SystemScope, QStringLiteral("HALVREN"), QStringLiteral("OSTREL"), parent) {
    setFallbacksEnabled(false);
    for (const QString& key : allKeys()) std::cout << key.toStdString() << std::endl;
}

}  // namespace ostrel
