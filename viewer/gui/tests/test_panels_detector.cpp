// The detector control panel against the detector simulator: connecting
// through the host pop-up, the state and connection labels, a series started
// and aborted by clicks (checked in the simulator's request log), detector
// texts shown escaped, and the access permission of the system-wide settings.
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <string>

#include <json/value.h>

#include "DetectorSim.h"
#include "detector/BrenkClient.h"
#include "detector/BrenkService.h"
#include "detector/GlobalSettings.h"
#include "panels/BrenkCtrlWidget.h"
#include "widgets/PopupButton.h"

using halvren::testing::DetectorSim;
using ostrel::BrenkClient;
using ostrel::BrenkCtrlWidget;
using ostrel::BrenkService;

namespace {

// Ends in a slash, so the tests append "config/..." or "command/..." directly. The result must
// equal the logged path in full, as logHas compares whole strings.
const std::string D = "/detector/api/1.0.0/";

// Set in the environment of this program started again as "nobody".
const char* const kChildSystemScope = "PANELS_DETECTOR_CHILD_SYSTEM_SCOPE";
// Read only when the variable above is set. It names the root below which the child keeps its user
// scope settings.
const char* const kChildSettingsRoot = "PANELS_DETECTOR_CHILD_SETTINGS_ROOT";

// Panel hands these to each service it makes, in the main run as in the unprivileged child.
BrenkService::Timing fastTiming() {
    BrenkService::Timing t;
    t.attemptTimeout = 0.5;
    t.pollIntervalMs = 10000;
    t.monitorMargin = 0.5;
    t.triggerMargin = 5.0;
    t.monitorFailurePause = 0.1;
    return t;
}

// Looks through the whole log, so a request made before the step under test counts as well. A test
// that must see a new request clears the log first or checks beforehand that the request is
// absent.
bool logHas(DetectorSim& sim, const std::string& method, const std::string& path) {
    for (const auto& r : sim.log(false))
        if (r.method == method && r.path == path) return true;
    return false;
}

// Settings of both scopes below a private directory.
void setSettingsRoot(const QString& root) {
    // QSettings keeps a path for each pair of format and scope, so all four are set. It applies
    // only to QSettings objects made afterwards, so this has to run before the first Panel or
    // GlobalSettings.
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, root + "/user");
        QSettings::setPath(format, QSettings::SystemScope, root + "/system");
    }
}

// A shown panel with its client and service. The members are built in this order and destroyed in
// reverse, so the panel, which gets a plain pointer to the client, goes before the client does.
struct Panel {
    // Kept here beside the client's own reference, so that a test can emit the service's signals
    // itself.
    std::shared_ptr<BrenkService> service = std::make_shared<BrenkService>(fastTiming());
    BrenkClient client{service};
    BrenkCtrlWidget panel{11, &client};

    Panel() {
        panel.resize(350, 500);
        // Without this isVisible() would be false for every child, and the visibility checks would
        // say nothing about the panel's choices.
        panel.show();
    }
    // Gives null when no child has both this type and this object name. The tests of the user mode
    // box use that to tell whether the box was made at all.
    template <class T>
    T* child(const char* name) {
        return panel.findChild<T*>(QLatin1String(name));
    }
    QString text(const char* label) { return child<QLabel>(label)->text(); }

    // Opens the host pop-up with a click, types the host and presses Return.
    void connectTo(const QString& host) {
        auto* button = child<ostrel::PopupButton>("connectButton");
        auto* hostEdit = button->popup()->findChild<QLineEdit*>("hostEdit");
        // A failing QVERIFY returns from this helper only. The calling test is marked as failed
        // but runs on.
        QVERIFY(hostEdit);
        // Set before the click, so the typing comes from the event loop once the pop-up is open,
        // even if the click does not return until it closes. The host is captured by value because
        // the caller's string may be a temporary.
        QTimer::singleShot(50, [hostEdit, host] {
            hostEdit->clear();
            QTest::keyClicks(hostEdit, host);
            QTest::keyClick(hostEdit, Qt::Key_Return);
        });
        QTest::mouseClick(child<QToolButton>("connectButton"), Qt::LeftButton);
    }
};

}  // namespace

// The slots share _root, which holds the settings of both scopes and the data files and is removed
// with the test object.
class TestPanelsDetector : public QObject {
    Q_OBJECT

    QTemporaryDir _root;

private slots:
    // Qt Test runs this once before the other slots. The two names decide the settings file,
    // HALVREN/OSTREL.conf below the scope's path, and the permission test writes a file of just
    // that name.
    void initTestCase() {
        QCoreApplication::setOrganizationName("HALVREN");
        QCoreApplication::setApplicationName("OSTREL");
        QVERIFY(_root.isValid());
        // Set in the process environment, so the child started by the permission test inherits
        // both variables too.
        qputenv("XDG_CONFIG_HOME", (_root.path() + "/config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (_root.path() + "/data").toLocal8Bit());
        setSettingsRoot(_root.path());
    }

    // No simulator runs here: these are the panel's states before any connection, with connecting
    // as the one action on offer.
    void startsDisconnected() {
        Panel p;
        QCOMPARE(p.text("connectionLabel"), QString("Disconnected"));
        QCOMPARE(p.text("stateLabel"), QString("Not Available"));
        QVERIFY(!p.child<QPushButton>("seriesButton")->isEnabled());
        QVERIFY(!p.child<QLineEdit>("nImagesEdit")->isEnabled());
        QVERIFY(p.child<QToolButton>("connectButton")->isEnabled());
        // isHidden() is true only for a widget that is itself hidden, whatever its parents are. In
        // a shown panel this means the field was left out on purpose.
        QVERIFY(p.child<QLabel>("infoField")->isHidden());
    }

    void connectsStartsAndAbortsASeriesByClicks() {
        DetectorSim sim;
        // The simulator is made idle before the panel connects, and the panel shows that state as
        // "Ready".
        sim.command(R"({"cmd": "state", "value": "idle", "state": "normal"})");
        Panel p;
        p.connectTo(QString::fromStdString(sim.host()) + ":" + QString::number(sim.port()));
        // The request is awaited before the labels, so a failure tells a connection that never
        // came about from a label that did not follow.
        QVERIFY(QTest::qWaitFor([&] { return logHas(sim, "GET", D + "config/description"); }, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(p.text("stateLabel"), QString("Ready"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(p.text("connectionLabel"),
                                  QString("Connected: Simulated detector SIM-0001"), 5000);
        QVERIFY(p.child<QPushButton>("disconnectButton")->isVisible());
        QVERIFY(p.child<QLineEdit>("nImagesEdit")->isEnabled());

        // A series of ten seconds, set through the client; the fields follow.
        p.client.setNImages(200);
        // 200 images of 0.05 s make 10 s, long enough for the series to be running still when
        // Abort is clicked. Both values go in through the client, so the fields can only show them
        // by following it.
        p.client.setFrameTime(0.05);
        QTRY_COMPARE_WITH_TIMEOUT(p.child<QLineEdit>("nImagesEdit")->text(), QString("200"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(p.child<QLineEdit>("frameTimeEdit")->text(), QString("0.05"), 5000);
        // Keeps what the series may write inside the temporary directory.
        p.client.setFileNamePattern(_root.path() + "/data/panel_series");

        // One button starts and aborts, and its text tells which a click will do.
        auto* series = p.child<QPushButton>("seriesButton");
        QCOMPARE(series->text(), QString("Start"));
        QTest::mouseClick(series, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return logHas(sim, "PUT", D + "command/trigger"); }, 10000));
        // Both conditions are awaited because a disabled button ignores clicks, and a click while
        // it still reads "Start" would not be an abort.
        QTRY_VERIFY_WITH_TIMEOUT(series->isEnabled() && series->text() == "Abort", 5000);
        QCOMPARE(p.text("stateLabel"), QString("Acquiring"));
        // Frame k of the series shows k + 1 of its 200 images.
        std::vector<std::int32_t> pixels(4, 0);
        // Emitted straight from the service, so the progress does not depend on images from the
        // simulator. The index 6 gives 6 + 1 = 7, and the bar is read at once, without a wait.
        emit p.service->newFrame(halvren::imglib::YImage::ImageData(pixels.data(), 2, 2), 1, 6);
        QCOMPARE(p.child<QProgressBar>("progressBar")->text(), QString("7/200"));
        // Shows that no abort was sent before the click, so the one found below comes from it.
        QVERIFY(!logHas(sim, "PUT", D + "command/abort"));

        // What the panel shows when the series ends (its slot runs first).
        QStringList shown;
        // Qt calls directly connected slots in the order of connection, so the label already holds
        // its last text when it is copied here.
        connect(&p.client, &BrenkClient::finishedSeries, this, [&] { shown << p.text("infoField"); });
        QTest::mouseClick(series, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return logHas(sim, "PUT", D + "command/abort"); }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 8000));
        // Comparing the whole list also checks that the signal has come just once by now.
        QCOMPARE(shown, QStringList{"Starting detector: Operation aborted"});
        QTRY_COMPARE_WITH_TIMEOUT(series->text(), QString("Start"), 5000);

        QTest::mouseClick(p.child<QPushButton>("disconnectButton"), Qt::LeftButton);
        // Compared without waiting: the panel must show the disconnection before the click
        // returns.
        QCOMPARE(p.text("connectionLabel"), QString("Disconnected"));
        QVERIFY(p.child<QToolButton>("connectButton")->isVisible());
    }

    // A field sends what it reads when editing ends; unreadable text sends
    // nothing (checked against a request sent after it).
    void fieldsSendWhatTheyRead_data() {
        // An empty request column means that nothing may be sent. Otherwise it holds the
        // configuration key, the part of the path after "config/".
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("request");
        QTest::newRow("number of images") << "nImagesEdit"
                                          << "12"
                                          << "nimages";
        QTest::newRow("number of images unreadable") << "nImagesEdit"
                                                     << "12x"
                                                     << "";
        QTest::newRow("frame time") << "frameTimeEdit"
                                    << "0.2"
                                    << "frame_time";
        QTest::newRow("photon energy") << "photonEnergyEdit"
                                       << "9000"
                                       << "photon_energy";
        // The energy field sends one of two keys, chosen by its text: "9000" goes out as
        // photon_energy, "Ag" as element, and "Agx" is neither, so it sends nothing.
        QTest::newRow("element of two letters") << "photonEnergyEdit"
                                                << "Ag"
                                                << "element";
        QTest::newRow("three letters") << "photonEnergyEdit"
                                       << "Agx"
                                       << "";
    }
    // To show that nothing was sent without waiting a fixed time, the test sends trigger_mode
    // after the edit. Once that is in the log, a request from the field would be there before it.
    void fieldsSendWhatTheyRead() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, request);
        DetectorSim sim;
        sim.command(R"({"cmd": "state", "value": "idle", "state": "normal"})");
        Panel p;
        p.connectTo(QString::fromStdString(sim.host()) + ":" + QString::number(sim.port()));
        auto* edit = p.child<QLineEdit>(field.toLatin1().constData());
        // The field is filled when the configuration has been read. Typing earlier would meet a
        // disabled field, or text that the first refresh then replaces.
        QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled() && !edit->text().isEmpty(), 10000);
        // Drops the requests made while connecting, which would otherwise count as sent by the
        // field.
        sim.clearLog();
        edit->clear();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        p.client.setTriggerMode("ints");
        QVERIFY(QTest::qWaitFor([&] { return logHas(sim, "PUT", D + "config/trigger_mode"); }, 5000));
        QStringList sets;
        // Only the "config/" prefix is cut, so nimages stays as a bare key while a PUT to a
        // command keeps its full path and fails the empty comparison too.
        for (const auto& r : sim.log(false))
            if (r.method == "PUT" && r.path != D + "config/trigger_mode")
                sets << QString::fromStdString(r.path).remove(QString::fromStdString(D + "config/"));
        if (request.isEmpty())
            QCOMPARE(sets, QStringList());
        else
            QVERIFY2(sets.contains(request), qPrintable(sets.join(' ')));  // automatic mode may set more
    }

    // A refresh keeps a field's text while it reads as the cached value.
    void aRefreshKeepsTheUsersFormatting() {
        DetectorSim sim;
        sim.command(R"({"cmd": "state", "value": "idle", "state": "normal"})");
        Panel p;
        p.connectTo(QString::fromStdString(sim.host()) + ":" + QString::number(sim.port()));
        auto* images = p.child<QLineEdit>("nImagesEdit");
        auto* frameTime = p.child<QLineEdit>("frameTimeEdit");
        QTRY_COMPARE_WITH_TIMEOUT(images->text(), QString("1"), 10000);
        // Read without a wait of its own: the refresh that fills the first field must have filled
        // this one.
        QCOMPARE(frameTime->text(), QString("0.5"));
        // setText does not end an edit, so the fields now differ from the cache without anything
        // being sent. "1.0000000001" still reads as the cached 1 and must stay; 0.7 does not read
        // as 0.5 and must be replaced.
        images->setText("1.0000000001");
        frameTime->setText("0.7");
        // The spy exists before the change, so the signal cannot be missed. Count time is neither
        // of the two fields, so their cached values stay 1 and 0.5 over the refresh.
        QSignalSpy config(&p.client, &BrenkClient::configChanged);
        p.client.setCountTime(0.25);
        QVERIFY(config.wait(5000));
        QCOMPARE(images->text(), QString("1.0000000001"));
        QCOMPARE(frameTime->text(), QString("0.5"));
    }

    void detectorTextsAreShownEscaped() {
        DetectorSim sim;
        sim.command(R"({"cmd": "state", "value": "idle", "state": "normal"})");
        // Set before the panel connects, since the description is read on connecting.
        sim.command(R"({"cmd": "config", "key": "description",
                        "record": {"value": "<b>Sim</b>", "value_type": "string", "access_mode": "r"}})");
        Panel p;
        p.connectTo(QString::fromStdString(sim.host()) + ":" + QString::number(sim.port()));
        QTRY_COMPARE_WITH_TIMEOUT(p.text("stateLabel"), QString("Ready"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(p.text("connectionLabel"),
                                  QString("Connected: &lt;b&gt;Sim&lt;/b&gt; SIM-0001"), 5000);

        // The detector refuses a value with a text of its own.
        sim.reply("PUT", D + "config/nimages", 400, "<b>too many</b>", "text/plain", 1);
        p.client.setNImages(5);
        auto* info = p.child<QLabel>("infoField");
        QTRY_VERIFY_WITH_TIMEOUT(info->isVisible(), 5000);
        // The outer italics are the panel's own markup and must stay as tags, while those inside
        // the detector's text must arrive as entities.
        QVERIFY2(info->text().startsWith("<i>") && info->text().endsWith("</i>") &&
                     info->text().contains("&lt;b&gt;too many&lt;/b&gt;") && !info->text().contains("<b>"),
                 qPrintable(info->text()));
        // In rich text the entities are drawn as plain characters; in plain text the user would
        // read "&lt;" literally.
        QCOMPARE(info->textFormat(), Qt::RichText);
    }

    // Whoever can write the system-wide settings gets the check box, which
    // stores the flag and follows the service.
    void userModeBoxForThoseWhoCanWriteTheSystemScope() {
        // A precondition of the test: the system scope lies below _root, which this user owns.
        QVERIFY(ostrel::GlobalSettings().isWritable());
        Panel p;
        auto* box = p.child<QCheckBox>("userModeBox");
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Show in user mode"));
        QVERIFY(box->isChecked());
        box->click();
        // Read through another GlobalSettings object, so the flag must have reached the settings
        // and not just the box. The next step goes the other way, from the client to the box.
        QCOMPARE(ostrel::GlobalSettings().value("BrenkAccessibleInUserMode").toBool(), false);
        p.client.setUserPermission(true);
        QVERIFY(box->isChecked());
        QVERIFY(p.child<QToolButton>("connectButton")->isEnabled());  // the writer may always
    }

    // A user who may neither write the system-wide settings nor use the
    // detector (flag false): no check box, and the changing controls are
    // disabled. Root runs this as "nobody" in a program of its own (this one,
    // started again: a child forked from a process with threads may hang on
    // a lock one of them held), waited for a bounded time.
    void withoutPermissionTheControlsAreDisabled() {
        // Builds a system scope that can be read but not written, starts this program on it and
        // takes the child's exit code as the result.
        QTemporaryDir sandbox;
        const QString system = sandbox.path() + "/system";
        QVERIFY(QDir().mkpath(system + "/HALVREN"));
        {
            // The block closes the file, and so flushes it, before its permissions change and the
            // child reads it. QSettings looks for keys without a group under [General].
            QFile conf(system + "/HALVREN/OSTREL.conf");
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write("[General]\nBrenkAccessibleInUserMode=false\n");
        }
        QFile::setPermissions(system + "/HALVREN/OSTREL.conf",
                              QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        // Reading and entering for everybody, writing for nobody. The sandbox itself needs this as
        // well, because QTemporaryDir makes directories that only their owner can enter.
        const auto readOnlyDir = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                 QFile::ReadOther | QFile::ExeOther;
        for (const QString& dir : {system + "/HALVREN", system, sandbox.path()})
            QFile::setPermissions(dir, readOnlyDir);

        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildSystemScope, system);
        env.insert(kChildSettingsRoot, _root.path());
        child.setProcessEnvironment(env);
        // The child's messages appear in this program's output, where they explain a failing exit
        // code.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start();
        const bool ended = child.waitForStarted(30000) && child.waitForFinished(120000);
        // Deleting an entry needs write permission on its directory, so it is given back for
        // QTemporaryDir to clean up. This comes before the checks because a failing one returns
        // from the test at once.
        const auto writable = readOnlyDir | QFile::WriteOwner;
        for (const QString& dir : {sandbox.path(), system, system + "/HALVREN"})
            QFile::setPermissions(dir, writable);
        QVERIFY2(ended, "the unprivileged check did not end in time");  // ~QProcess kills it
        // Checked first, as the exit code means nothing after a crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

namespace {

// The unprivileged half of withoutPermissionTheControlsAreDisabled; its exit
// code has one bit per check that failed.
int checkWithoutPermission(int argc, char** argv, const QString& system, const QString& settingsRoot) {
    // Groups go before the user, since a process that has given up root may no longer change them.
    // All this precedes QApplication, so what Qt opens is opened without privileges. 64 lies
    // outside the bits used below. Started by an ordinary user, the process stays as it is, and
    // the directory modes alone forbid writing.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 64;
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("HALVREN");
    QCoreApplication::setApplicationName("OSTREL");
    setSettingsRoot(settingsRoot);
    // Must follow setSettingsRoot, which has just set the system scope below settingsRoot. In the
    // other order the read-only directory would not be used.
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::SystemScope, system);
    // The bits add up: 5, for example, means that the permission check (1) and the connect button
    // check (4) both failed.
    int code = 0;
    Panel p;
    if (ostrel::GlobalSettings().isWritable() || p.client.permission()) code |= 1;
    // The box must not exist at all; being hidden or disabled is not enough.
    if (p.child<QCheckBox>("userModeBox")) code |= 2;
    if (p.child<QToolButton>("connectButton")->isEnabled()) code |= 4;
    if (p.child<QPushButton>("seriesButton")->isEnabled()) code |= 8;
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Decided before any QApplication exists, because the child drops its privileges first and
    // then makes its own, and a process can have just one. The value is both the sign of a child
    // and the path of its system scope.
    const QByteArray system = qgetenv(kChildSystemScope);
    if (!system.isEmpty())
        return checkWithoutPermission(argc, argv, QString::fromLocal8Bit(system),
                                      QString::fromLocal8Bit(qgetenv(kChildSettingsRoot)));
    QApplication app(argc, argv);
    // Fixes the font resolution at 96 dpi, so the layout does not vary with the screen.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestPanelsDetector test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_panels_detector.moc"
