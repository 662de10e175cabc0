// The settings of a test of whole main windows: the program's organisation
// and application names, in INI files of a private folder (the user's and
// the system's), made once per test program.
#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

inline void useWindowSettingsOfTheirOwn() {
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::SystemScope, config.filePath(QStringLiteral("system")));
    QCoreApplication::setOrganizationName(QStringLiteral("HALVREN"));
    QCoreApplication::setApplicationName(QStringLiteral("OSTREL"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
}
