// The image sub-window on a real X server, with shaders and on the processor
// path: the remote-callable slots, the F and B drags and the zoom keys through
// real key and mouse events, dropped files, title, step selector, export of
// the current view and the export and save-as commands with their dialogs.

#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

#include <yimage/YColorTable.h>

#include "DrawerFixture.h"
#include "ErrorDialog.h"
#include "ExportDialog.h"
#include "ImageStatistics.h"
#include "MainWindow.h"
#include "MainWindowEventControl.h"
#include "SaveFileDialog.h"
#include "SubWindow.h"
#include "SubWindowEventControl.h"

using namespace ostrel;
using namespace ostrel::test;
using halvren::imglib::YRect;

namespace {

// Does what the main window's event filter does for one sub-window: records
// held keys, and hands key presses and the mouse events of the window to the
// window's gesture control, whose answer decides whether they are consumed.
class GestureFilter : public QObject {
public:
    SubWindow* window = nullptr;
    int consumed = 0;

    bool eventFilter(QObject* watched, QEvent* event) override {
        bool result = false;
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                auto* key = static_cast<QKeyEvent*>(event);
                if (!key->isAutoRepeat()) setKeyPressed(key->key(), event->type() == QEvent::KeyPress);
                if (event->type() == QEvent::KeyPress && window)
                    result = window->subWindowEventControl()->event(event);
                break;
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseMove:
            case QEvent::Wheel: {
                auto* widget = qobject_cast<QWidget*>(watched);
                if (window && widget && (widget == window || window->isAncestorOf(widget)))
                    result = window->subWindowEventControl()->event(event);
                break;
            }
            default:
                break;
        }
        if (result) ++consumed;
        return result;
    }
};

// A ramp from 20 up: the image minimum is 20.
YImage ramp(int width = 64, int height = 48) {
    return intImage(width, height, [](int x, int y) { return 20 + x + y; });
}

// Runs f on the first modal dialog of type T that shows up (polled, bounded).
template <class T>
void onDialog(std::function<void(T*)> f) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, f] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            f(dialog);
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        }
    });
    timer->start(20);
}

// Drops mime data on the middle of the widget the way the platform does: a
// drag enters the widget's window, then the drop follows there. Returns
// whether the drop was accepted.
bool drop(QWidget* widget, const QMimeData& data) {
    QWindow* window = widget->window()->windowHandle();
    const QPoint at = widget->mapTo(widget->window(), widget->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &dropped);
    return dropped.isAccepted();
}

QAbstractButton* buttonNamed(QWidget* parent, const QString& text) {
    for (QAbstractButton* button : parent->findChildren<QAbstractButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

// A directory the process cannot create files in, also as root.
QString unwritableDirectory(const QTemporaryDir& dir) {
    if (::geteuid() == 0) return QStringLiteral("/proc/%1").arg(::getpid());
    const QString path = QDir(dir.path()).filePath(QStringLiteral("locked"));
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return path;
}

struct Window {
    explicit Window(bool shaders) {
        QSettings().clear();
        core.setDefaultColorTable(QStringLiteral("High Dynamic Range"));
        mainWindow = std::make_unique<MainWindow>(core, shaders, false);
        service = core.newService(mainWindow->windowId());
        window = std::make_unique<SubWindow>(*mainWindow, service, shaders);
        window->resize(400, 300);
        window->show();
        filter.window = window.get();
        qApp->installEventFilter(&filter);
    }
    ~Window() {
        qApp->removeEventFilter(&filter);
        window.reset();
        mainWindow.reset();
    }

    bool ready() {
        if (!QTest::qWaitForWindowExposed(window.get())) return false;
        for (int i = 0; i < 100 && window->mainDrawer()->glMajorVersion() == 0; ++i) QTest::qWait(50);
        return window->mainDrawer()->glMajorVersion() > 0;
    }

    QString writeCbf(const YImage& image, const QString& name) {
        const QString path = dir.filePath(name);
        YImageWriter::write(image, QFile::encodeName(path).toStdString(), YImageWriter::CBF);
        return path;
    }

    // Runs open and waits (bounded) for the model's new image.
    template <class F>
    bool waitForImage(F&& open) {
        QSignalSpy shown(service, &OstrelService::newImageSignal);
        open();
        return shown.count() > 0 || shown.wait(20000);
    }

    bool load(const YImage& image, const QString& name = QStringLiteral("ramp.cbf")) {
        const QString path = writeCbf(image, name);
        return waitForImage([&] { window->loadFile(path); });
    }

    QTemporaryDir dir;
    OstrelCore core;
    std::unique_ptr<MainWindow> mainWindow;
    OstrelService* service = nullptr;
    std::unique_ptr<SubWindow> window;
    GestureFilter filter;
};

QString tableName(const ContrastData& contrast) {
    return contrast.colorTable ? QString::fromStdString(contrast.colorTable->identifier()) : QString();
}

}  // namespace

class TestSubWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() {
        QTest::addColumn<bool>("shaders");
        QTest::newRow("shaders") << true;
        QTest::newRow("processor") << false;
    }

    void viewportSlots() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        QVERIFY(w.load(ramp()));
        w.window->setZoomPower(10);
        QCOMPARE(w.service->viewportData().zoomPower, 6);
        QVERIFY(w.service->viewportData().defined);
        w.window->setViewport(1.5, 2.5, -9);
        QCOMPARE(w.service->viewportData().zoomPower, -2);
        QCOMPARE(w.service->viewportData().offsetX, 1.5);
        QCOMPARE(w.service->viewportData().offsetY, 2.5);
        w.window->setOffsetX(3.5);
        QCOMPARE(w.service->viewportData().offsetX, 3.5);
        QCOMPARE(w.service->viewportData().offsetY, 2.5);
    }

    void colorModeByName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");  // empty: unchanged
        QTest::newRow("short") << "GS"
                               << "Grey Scale";
        QTest::newRow("full") << "Grey Scale"
                              << "Grey Scale";
        QTest::newRow("heat") << "H"
                              << "Heat";
        QTest::newRow("lower-case short") << "gs"
                                          << "";
        QTest::newRow("unknown") << "Sepia"
                                 << "";
    }
    void colorModeByName() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        Window w(shaders);
        QVERIFY(w.ready());
        QVERIFY(w.load(ramp()));
        w.window->setContrast(900, 30);
        const ContrastData before = w.service->contrastData();
        w.window->setColorMode(name);
        const ContrastData after = w.service->contrastData();
        if (expected.isEmpty()) {
            QVERIFY(after == before);
        } else {
            QCOMPARE(tableName(after), expected);
            QCOMPARE(QString::fromStdString(w.service->defaultColorTable()->identifier()), expected);
            QCOMPARE(after.foreground, 900.0);
            QCOMPARE(after.background, 30.0);
        }
    }

    void contrastSlots() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        QVERIFY(w.load(ramp()));
        w.window->setColorMode(QStringLiteral("Heat"));
        w.window->setContrast(800, 25);
        w.window->setForeground(500);
        ContrastData c = w.service->contrastData();
        QCOMPARE(c.foreground, 500.0);
        QCOMPARE(c.background, 25.0);
        QCOMPARE(tableName(c), QStringLiteral("Heat"));
        QVERIFY(c.defined);
        QVERIFY(!c.fastUpdate);
        w.window->setBackground(40);
        c = w.service->contrastData();
        QCOMPARE(c.foreground, 500.0);
        QCOMPARE(c.background, 40.0);
        QCOMPARE(tableName(c), QStringLiteral("Heat"));
    }

    void drags_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("foreground");
        QTest::addColumn<double>("background");
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<double>("expectedForeground");
        QTest::addColumn<double>("expectedBackground");
        QTest::addColumn<bool>("consumed");
        const double up = std::sinh(std::asinh(1000.0) + 1.0);  // about 2718
        QTest::newRow("F one move") << int(Qt::Key_F) << 1000.0 << 30.0 << QList<int>{50} << up << 30.0
                                    << true;
        QTest::newRow("F three moves")
            << int(Qt::Key_F) << 1000.0 << 30.0 << QList<int>{10, 20, 20} << up << 30.0 << true;
        QTest::newRow("F below background")
            << int(Qt::Key_F) << 100.0 << 90.0 << QList<int>{-200} << 90.001 << 90.0 << true;
        QTest::newRow("B one move") << int(Qt::Key_B) << 1000.0 << 10.0 << QList<int>{100} << 1000.0 << 74.0
                                    << true;
        QTest::newRow("B stops at the minimum")
            << int(Qt::Key_B) << 1000.0 << 30.0 << QList<int>{-100} << 1000.0 << 20.0 << true;
        QTest::newRow("B above foreground")
            << int(Qt::Key_B) << 40.0 << 30.0 << QList<int>{300} << 40.0 << 39.999 << true;
        QTest::newRow("B limited to int")
            << int(Qt::Key_B) << 1e19 << 10.0 << QList<int>{5000} << 1e19 << 2147483647.0 << true;
        QTest::newRow("no key") << 0 << 1000.0 << 30.0 << QList<int>{50} << 1000.0 << 30.0 << false;
    }
    void drags() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(int, key);
        QFETCH(double, foreground);
        QFETCH(double, background);
        QFETCH(QList<int>, moves);
        QFETCH(double, expectedForeground);
        QFETCH(double, expectedBackground);
        QFETCH(bool, consumed);
        Window w(shaders);
        QVERIFY(w.ready());
        QVERIFY(w.load(ramp()));
        QTRY_VERIFY_WITH_TIMEOUT(w.service->statistics() != nullptr, 10000);
        QCOMPARE(w.service->statistics()->min, 20.0);
        w.window->setContrast(foreground, background);

        QWidget* drawer = w.window->mainDrawer();
        QPoint at(100, 100);
        if (key) QTest::keyPress(drawer, Qt::Key(key));
        QTest::mousePress(drawer, Qt::LeftButton, Qt::NoModifier, at);
        w.filter.consumed = 0;
        for (int dx : moves) {
            at += QPoint(dx, 0);
            QTest::mouseMove(drawer, at);
        }
        QCOMPARE(w.filter.consumed, consumed ? int(moves.size()) : 0);
        QTest::mouseRelease(drawer, Qt::LeftButton, Qt::NoModifier, at);
        if (key) QTest::keyRelease(drawer, Qt::Key(key));

        const ContrastData c = w.service->contrastData();
        QVERIFY2(std::abs(c.foreground - expectedForeground) < 1e-6 * std::max(1.0, expectedForeground),
                 qPrintable(QString::number(c.foreground, 'g', 12)));
        QVERIFY2(std::abs(c.background - expectedBackground) < 1e-9,
                 qPrintable(QString::number(c.background, 'g', 12)));
        // The release ends the drag with a full update.
        QVERIFY(!c.fastUpdate);
    }

    void zoomKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("change");
        const bool us = QGuiApplication::inputMethod()->locale().territory() == QLocale::UnitedStates;
        QTest::newRow("plus") << int(Qt::Key_Plus) << 0 << 1;
        QTest::newRow("minus") << int(Qt::Key_Minus) << 0 << -1;
        QTest::newRow("equals") << int(Qt::Key_Equal) << 0 << (us ? 1 : 0);
        QTest::newRow("control plus") << int(Qt::Key_Plus) << int(Qt::ControlModifier) << 0;
        QTest::newRow("control minus") << int(Qt::Key_Minus) << int(Qt::ControlModifier) << 0;
    }
    void zoomKeys() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, change);
        Window w(shaders);
        QVERIFY(w.ready());
        QVERIFY(w.load(ramp()));
        w.window->setZoomPower(1);
        w.filter.consumed = 0;
        QTest::keyClick(w.window->mainDrawer(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(w.service->viewportData().zoomPower, 1 + change);
        QCOMPARE(w.filter.consumed, change ? 1 : 0);
    }

    void gesturesWithoutImage() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        const ContrastData before = w.service->contrastData();
        QTest::keyPress(w.window->mainDrawer(), Qt::Key_F);
        QTest::mousePress(w.window->mainDrawer(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QTest::mouseMove(w.window->mainDrawer(), QPoint(150, 50));
        QTest::mouseRelease(w.window->mainDrawer(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 50));
        QTest::keyRelease(w.window->mainDrawer(), Qt::Key_F);
        QTest::keyClick(w.window->mainDrawer(), Qt::Key_Plus);
        QCOMPARE(w.filter.consumed, 0);
        QVERIFY(w.service->contrastData() == before);
    }

    void dropOpensLocalFiles() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        const QString path = w.writeCbf(ramp(), QStringLiteral("dropped.cbf"));

        // Web addresses alone open nothing.
        {
            QMimeData data;
            data.setUrls({QUrl(QStringLiteral("http://example.invalid/frame.cbf"))});
            QSignalSpy shown(w.service, &OstrelService::newImageSignal);
            QSignalSpy failed(w.service, &OstrelService::imageLoadErrorSignal);
            QVERIFY(drop(w.window->mainDrawer(), data));
            QVERIFY(!shown.wait(300));
            QCOMPARE(failed.count(), 0);
            QVERIFY(!w.service->imageLoaded());
        }

        QMimeData data;
        data.setUrls({QUrl(QStringLiteral("http://example.invalid/frame.cbf")), QUrl::fromLocalFile(path)});
        bool accepted = false;
        QVERIFY(w.waitForImage([&] { accepted = drop(w.window->mainDrawer(), data); }));
        QVERIFY(accepted);
        QCOMPARE(QFileInfo(w.service->imagePath()).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
        QCOMPARE(w.service->imageSize(), QSize(64, 48));
        QCOMPARE(w.window->windowTitle(), w.service->imageDescription());
    }

    void titleFollowsImageUntilSet() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        QVERIFY(w.load(ramp(), QStringLiteral("first.cbf")));
        QCOMPARE(w.window->windowTitle(), w.service->imageDescription());
        w.window->setTitle(QStringLiteral("Mine"));
        QVERIFY(w.load(ramp(), QStringLiteral("second.cbf")));
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Mine"));
        w.window->unsetTitle();
        QCOMPARE(w.window->windowTitle(), w.service->imagePath());
        QVERIFY(w.load(ramp(), QStringLiteral("third.cbf")));
        QCOMPARE(w.window->windowTitle(), w.service->imageDescription());
    }

    void stepSelector() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        auto* selector = w.window->findChild<QComboBox*>();
        QVERIFY(selector);
        QCOMPARE(selector->count(), 6);
        QCOMPARE(w.window->step(), 1);
        selector->setCurrentIndex(selector->findText(QStringLiteral("10")));
        QCOMPARE(w.window->step(), 10);
        QCOMPARE(w.service->movieModeStep(), 10);
    }

    // Stepping through a series: P and N by one image, the title-bar actions
    // by the step selector's choice; the actions follow activation.
    void navigation() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        QString first;
        for (int i = 1; i <= 12; ++i) {
            const QString path = w.writeCbf(intImage(16, 16, [i](int, int) { return i; }),
                                            QStringLiteral("series_%1.cbf").arg(i, 5, 10, QLatin1Char('0')));
            if (i == 1) first = path;
        }
        // Active without image: every navigation action is disabled.
        w.window->setActivated(true);
        const QList<QAction*> actions = w.window->titleBar()->titleActions();
        QCOMPARE(actions.size(), 4);
        QAction* next = actions[1];
        QCOMPARE(next->text(), QStringLiteral("Next"));
        for (QAction* action : actions) QVERIFY(!action->isEnabled());

        QVERIFY(w.waitForImage([&] { w.window->loadFile(first); }));
        const auto number = [&] {
            return QFileInfo(w.service->imagePath()).completeBaseName().right(5).toInt();
        };
        QCOMPARE(number(), 1);
        for (QAction* action : actions) QVERIFY(action->isEnabled());

        QVERIFY(w.waitForImage([&] { QTest::keyClick(w.window->mainDrawer(), Qt::Key_N); }));
        QCOMPARE(number(), 2);
        QVERIFY(w.waitForImage([&] { QTest::keyClick(w.window->mainDrawer(), Qt::Key_P); }));
        QCOMPARE(number(), 1);

        auto* selector = w.window->findChild<QComboBox*>();
        selector->setCurrentIndex(selector->findText(QStringLiteral("10")));
        QVERIFY(w.waitForImage([&] { next->trigger(); }));
        QCOMPARE(number(), 11);
        // The keys still step by one.
        QVERIFY(w.waitForImage([&] { QTest::keyClick(w.window->mainDrawer(), Qt::Key_N); }));
        QCOMPARE(number(), 12);
        QVERIFY(w.waitForImage([&] { actions[0]->trigger(); }));
        QCOMPARE(number(), 2);
    }

    void exportCurrentView_data() {
        QTest::addColumn<QRect>("legend");
        QTest::addColumn<QPoint>("viewAt");
        QTest::addColumn<QPoint>("legendAt");
        QTest::newRow("no legend") << QRect() << QPoint(0, 0) << QPoint();
        QTest::newRow("legend right") << QRect(-1, 0, 150, 400) << QPoint(0, 0) << QPoint(-1, 0);
        QTest::newRow("legend left") << QRect(-200, 0, 150, 400) << QPoint(200, 0) << QPoint(0, 0);
    }
    void exportCurrentView() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(QRect, legend);
        QFETCH(QPoint, viewAt);
        QFETCH(QPoint, legendAt);
        Window w(shaders);
        QVERIFY(w.ready());
        QVERIFY(w.load(ramp()));
        w.window->setContrast(120, 20);
        const QImage view = w.window->mainDrawer()->grab().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(view.size(), w.window->displaySize());
        const int vw = view.width(), vh = view.height();
        // A left of -1 stands for "right beside the view".
        if (legend.isValid() && legend.left() == -1) legend.moveLeft(vw);
        if (legendAt.x() == -1) legendAt.setX(vw);

        const QString path = w.dir.filePath(QStringLiteral("view.png"));
        if (legend.isValid())
            w.window->exportToFile(path, QStringLiteral("png"),
                                   YRect(legend.left(), legend.top(), legend.width(), legend.height()));
        else
            w.window->exportToFile(path, QStringLiteral("png"));
        const QImage file = QImage(path).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!file.isNull());

        if (!legend.isValid()) {
            QCOMPARE(file.size(), view.size());
            QVERIFY(file == view);
            return;
        }
        const int width = std::max(legend.left() + legend.width(), vw) + viewAt.x();
        const int height = std::max(legend.top() + legend.height(), vh) + viewAt.y();
        QCOMPARE(file.size(), QSize(width, height));
        QVERIFY(file.copy(QRect(viewAt, view.size())) == view);
        const QImage bar =
            w.service->colorLegend(legend.width(), legend.height()).convertToFormat(QImage::Format_RGB32);
        QVERIFY(file.copy(QRect(legendAt, bar.size())) == bar);
        // White where neither lies: below the view, left of the legend strip.
        QCOMPARE(file.pixel(viewAt.x() + 5, vh + 5), qRgb(255, 255, 255));
    }

    // The whole export command: file dialog, export dialog, the error dialog
    // on a failed write and the stored directory on success.
    void exportCommand_data() {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("currentView");
        QTest::newRow("current view") << true << true;
        QTest::newRow("entire image") << true << false;
        QTest::newRow("current view, unwritable") << false << true;
        QTest::newRow("entire image, unwritable") << false << false;
    }
    void exportCommand() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(bool, writable);
        QFETCH(bool, currentView);
        Window w(shaders);
        QVERIFY(w.ready());
        QVERIFY(w.load(ramp()));
        const QString directory = writable ? w.dir.path() : unwritableDirectory(w.dir);
        QString chosen, caption, extension;
        QStringList errors;
        const auto previous = ErrorDialog::setShownHook([&](ErrorDialog* dialog, const QString& message) {
            errors.append(message);
            dialog->accept();
        });
        onDialog<SaveFileDialog>([&](SaveFileDialog* dialog) {
            caption = dialog->windowTitle();
            extension = dialog->extension();
            dialog->selectFile(QDir(directory).filePath(QStringLiteral("export.png")));
            chosen = dialog->selectedFiles().value(0);
            onDialog<ExportDialog>([&](ExportDialog* exportDialog) {
                if (currentView) buttonNamed(exportDialog, QStringLiteral("Current View"))->click();
                buttonNamed(exportDialog, QStringLiteral("Export"))->click();
            });
            static_cast<QDialog*>(dialog)->accept();
        });
        w.window->openExportDialog();
        ErrorDialog::setShownHook(previous);

        QCOMPARE(caption, QStringLiteral("Export"));
        QCOMPARE(extension, QStringLiteral("png"));
        QVERIFY(!chosen.isEmpty());
        const QVariant stored = QSettings().value(QStringLiteral("ExportDirectory"));
        if (writable) {
            QCOMPARE(errors, QStringList());
            const QImage file(chosen);
            QVERIFY(!file.isNull());
            if (currentView)
                QCOMPARE(file.size(), QSize(w.window->displaySize().width() + 150,
                                            std::max(400, w.window->displaySize().height())));
            else
                QCOMPARE(file.size(), QSize(64 + 150, 400));
            QCOMPARE(stored.toString(), QFileInfo(chosen).absolutePath());
        } else {
            QCOMPARE(errors, QStringList{QStringLiteral("Cannot write to ") + chosen});
            QVERIFY(!QFileInfo::exists(chosen));
            QVERIFY(!stored.isValid());
        }
    }

    void saveAsCommand_data() {
        QTest::addColumn<bool>("writable");
        QTest::newRow("written") << true;
        QTest::newRow("unwritable") << false;
    }
    void saveAsCommand() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(bool, writable);
        Window w(shaders);
        QVERIFY(w.ready());
        QVERIFY(w.load(ramp()));
        const QString directory = writable ? w.dir.path() : unwritableDirectory(w.dir);
        QString chosen, caption, extension;
        QStringList filters, errors;
        const auto previous = ErrorDialog::setShownHook([&](ErrorDialog* dialog, const QString& message) {
            errors.append(message);
            dialog->accept();
        });
        onDialog<SaveFileDialog>([&](SaveFileDialog* dialog) {
            caption = dialog->windowTitle();
            filters = dialog->nameFilters();
            extension = dialog->extension();
            dialog->selectFile(QDir(directory).filePath(QStringLiteral("saved.cbf")));
            chosen = dialog->selectedFiles().value(0);
            static_cast<QDialog*>(dialog)->accept();
        });
        w.window->openSaveAsDialog();
        ErrorDialog::setShownHook(previous);

        QCOMPARE(caption, QStringLiteral("Save As"));
        QCOMPARE(filters, (QStringList{QStringLiteral("cbf ( *.cbf)"), QStringLiteral("tif ( *.tif)"),
                                       QStringLiteral("h5 ( *.h5)")}));
        QCOMPARE(extension, QStringLiteral("cbf"));
        const QVariant stored = QSettings().value(QStringLiteral("SaveAsDirectory"));
        if (writable) {
            QCOMPARE(errors, QStringList());
            QVERIFY(QFileInfo::exists(chosen));
            QCOMPARE(stored.toString(), QFileInfo(chosen).absolutePath());
            // What was saved opens again as the same image.
            QVERIFY(w.waitForImage([&] { w.window->loadFile(chosen); }));
            QCOMPARE(w.service->imageSize(), QSize(64, 48));
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY(!stored.isValid());
        }
    }
};

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("HALVREN"));
    QCoreApplication::setApplicationName(QStringLiteral("OSTREL"));
    TestSubWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gl_subwin_window.moc"
