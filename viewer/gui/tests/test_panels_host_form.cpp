// The detector host form: every field change is validated, a valid address
// is reported with newHost and drawn black, an invalid one drawn red and kept
// as typed; setHost shows values without touching fields that already hold them.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "panels/BrenkWidget.h"

using ostrel::BrenkWidget;

namespace {

// Finds the fields by their order among the form's children: 0 is the host, 1 the port, 2 the
// pause. A line edit added before them would shift these indices in all tests.
QLineEdit* field(BrenkWidget& form, int i) { return form.findChildren<QLineEdit*>().at(i); }

QColor textColour(QLineEdit* edit) { return edit->palette().color(QPalette::Text); }

}  // namespace

class TestPanelsHostForm : public QObject {
    Q_OBJECT

private slots:
    void fieldsAreValidatedAsTyped_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("pause");
        QTest::addColumn<bool>("valid");
        // In valid rows this is the pause expected in the signal; in invalid ones it is merely
        // passed to setHost.
        QTest::addColumn<double>("sentPause");
        QTest::newRow("name and port") << "detector"
                                       << "8080"
                                       << "0.5" << true << 0.5;
        QTest::newRow("with scheme") << "http://10.0.0.7"
                                     << "80"
                                     << "2" << true << 2.0;
        QTest::newRow("port not an integer") << "detector"
                                             << "80a"
                                             << "0.5" << false << 0.0;
        QTest::newRow("port empty") << "detector"
                                    << ""
                                    << "0.5" << false << 0.0;
        // 70000 is a readable integer but above 65535, the highest port.
        QTest::newRow("port out of range") << "detector"
                                           << "70000"
                                           << "0.5" << false << 0.0;
        // The pause does not decide whether the address is valid: one that cannot be read is sent
        // as 0.
        QTest::newRow("pause unreadable") << "detector"
                                          << "80"
                                          << "soon" << true << 0.0;
    }
    void fieldsAreValidatedAsTyped() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, pause);
        QFETCH(bool, valid);
        QFETCH(double, sentPause);
        BrenkWidget form;
        QSignalSpy sent(&form, &BrenkWidget::newHost);
        // Pause and host are filled first, so the port change below is the only one counted and
        // validates the complete form.
        QTest::keyClicks(field(form, 2), pause);
        QTest::keyClicks(field(form, 0), host);
        // A line edit signals only real changes. Starting from "1" makes even the empty port a
        // change, and the invalid rows have to turn a valid form red.
        field(form, 1)->setText(QStringLiteral("1"));
        sent.clear();
        field(form, 1)->setText(port);

        QCOMPARE(field(form, 1)->text(), port);  // kept as typed
        // Host and port share one colour, so a bad port turns the host red too.
        const QColor expected = valid ? QColor(Qt::black) : QColor(Qt::red);
        QCOMPARE(textColour(field(form, 0)), expected);
        QCOMPARE(textColour(field(form, 1)), expected);
        if (!valid) {
            QCOMPARE(int(sent.count()), 0);
            bool integer = false;
            port.toInt(&integer);
            // True for "80a" and the empty text, not for "70000", which reads as an integer and so
            // not as -1.
            if (!integer) {
                // The port reads as -1: showing port -1 leaves the field as typed.
                form.setHost(host, -1, sentPause);
                QCOMPARE(field(form, 1)->text(), port);
            }
            return;
        }
        QCOMPARE(int(sent.count()), 1);
        const QList<QVariant> last = sent.last();
        // The host goes out as typed, with its scheme if it has one.
        QCOMPARE(last.at(0).toString(), host);
        QCOMPARE(last.at(1).toInt(), port.toInt());
        QCOMPARE(last.at(2).toDouble(), sentPause);
    }

    // Every key stroke in the pause field is reported while the address holds.
    void pauseChangesAreReportedOneByOne() {
        BrenkWidget form;
        // Makes the address valid, without which no key stroke would be reported.
        form.setHost("det", 80, 0.0);
        QSignalSpy sent(&form, &BrenkWidget::newHost);
        field(form, 2)->clear();
        // Drops the signals from setHost and from clearing the field, leaving one for each of the
        // four keys: "1", "1.", "1.2" and "1.25".
        sent.clear();
        QTest::keyClicks(field(form, 2), "1.25");
        QCOMPARE(int(sent.count()), 4);
        QCOMPARE(sent.at(0).at(2).toDouble(), 1.0);
        QCOMPARE(sent.at(1).at(2).toDouble(), 1.0);  // "1." reads as 1
        QCOMPARE(sent.at(3).at(2).toDouble(), 1.25);
    }

    void setHostShowsOnlyWhatChanged() {
        BrenkWidget form;
        QSignalSpy sent(&form, &BrenkWidget::newHost);
        form.setHost("det", 8080, 0.25);
        QCOMPARE(field(form, 0)->text(), QString("det"));
        QCOMPARE(field(form, 1)->text(), QString("8080"));
        QCOMPARE(field(form, 2)->text(), QString("0.25"));
        // setHost may signal once for each field it fills, so the count is left open and only the
        // last signal must carry the final pause.
        QVERIFY(!sent.isEmpty());
        QCOMPARE(sent.last().at(2).toDouble(), 0.25);
        QCOMPARE(textColour(field(form, 0)), QColor(Qt::black));

        sent.clear();
        form.setHost("det", 8080, 0.25);
        // Equal values must not signal again, or a caller that answers newHost with setHost could
        // go round in circles.
        QCOMPARE(int(sent.count()), 0);

        // A pause that is not a number changes nothing.
        form.setHost("det", 8080, std::nan(""));
        // NaN compares unequal to every number, so a plain test for a difference would take it for
        // a new pause.
        QCOMPARE(field(form, 2)->text(), QString("0.25"));
        QCOMPARE(int(sent.count()), 0);

        form.setHost("det", 8080, 1e-7);
        // Small pauses must not be rounded to 0 in the field.
        QCOMPARE(field(form, 2)->text(), QString("1e-07"));
    }
};

// Supplies a main with a QApplication, which the widgets need.
QTEST_MAIN(TestPanelsHostForm)
#include "test_panels_host_form.moc"
