// Where the tests keep what Qt and the viewer keep of a user, in a run of
// CTest: in the run's own folders (the build tree's CTestCustom.cmake makes
// them), never in the user's home, which a test run leaves as it found it.
// The places are those the tests wrote in the home before: the file dialogs'
// history, the settings of a program without an organisation name, the
// viewer's settings and the application data (the detector's series folder).
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

namespace {

// path lies in folder or is folder itself.
bool inside(const QString& path, const QString& folder) {
    const QString clean = QDir::cleanPath(path), root = QDir::cleanPath(folder);
    return clean == root || clean.startsWith(root + QLatin1Char('/'));
}

}  // namespace

class TestRunSettings : public QObject {
    Q_OBJECT

    QString _home;

private slots:
    void initTestCase() {
        _home = QDir::homePath();
        if (QDir::cleanPath(_home) == QStringLiteral("/"))
            QSKIP("the home is the root: every place lies in it");
    }

    void placesLieOutsideTheHome_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("the file dialogs' history")
            << QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
        QTest::newRow("settings without an organisation") << QSettings().fileName();
        QTest::newRow("the viewer's settings")
            << QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("HALVREN"),
                         QStringLiteral("OSTREL"))
                   .fileName();
        QTest::newRow("application data")
            << QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QTest::newRow("the runtime directory")
            << QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }

    void placesLieOutsideTheHome() {
        QFETCH(QString, path);
        QVERIFY(!path.isEmpty());
        QVERIFY2(!inside(path, _home),
                 qPrintable(path + " lies in the home " + _home + ": run this test by ctest"));
    }

    // A value written reaches its file there (never in the home, should this
    // run outside CTest); the runtime directory is this user's alone, as the
    // system's is (Qt and the channels' lock files take it only then).
    void theFoldersServe() {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("HALVREN"),
                           QStringLiteral("test_run_settings"));
        QVERIFY2(!inside(settings.fileName(), _home), qPrintable(settings.fileName()));
        settings.setValue(QStringLiteral("written"), 1);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
        QVERIFY(QFileInfo::exists(settings.fileName()));
        const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QVERIFY2(!runtimeDir.isEmpty() && !inside(runtimeDir, _home), qPrintable(runtimeDir));
        const QFileInfo runtime(runtimeDir);
        QVERIFY(runtime.isDir());
        QCOMPARE(runtime.ownerId(), uint(::getuid()));
        QCOMPARE(runtime.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

QTEST_MAIN(TestRunSettings)
#include "test_run_settings.moc"
