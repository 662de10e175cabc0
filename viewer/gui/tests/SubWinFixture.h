#pragma once
// What the image sub-window tests share: a main window and one sub-window on
// a view model, shown at 400 x 300 with shaders or on the processor path; a
// filter that hands key and mouse events to the sub-window's gestures as the
// main window's filter does; images written as CBF by our writer; modal
// dialogs driven by a bounded poll.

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
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <cmath>
#include <functional>
#include <memory>

#include <yimage/YColorTable.h>

#include "DrawerFixture.h"
#include "statistics/ImageStatistics.h"
#include "subwindow/ExportDialog.h"
#include "subwindow/SaveFileDialog.h"
#include "subwindow/SubWindow.h"
#include "subwindow/SubWindowEventControl.h"
#include "widgets/ErrorDialog.h"
#include "windows/MainWindow.h"
#include "windows/MainWindowEventControl.h"

namespace ostrel::test {

using halvren::imglib::YRect;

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
inline YImage ramp(int width = 64, int height = 48) {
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
inline bool drop(QWidget* widget, const QMimeData& data) {
    QWindow* window = widget->window()->windowHandle();
    const QPoint at = widget->mapTo(widget->window(), widget->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &dropped);
    return dropped.isAccepted();
}

// Chooses path in a file dialog as a typed name would. The dialog's name
// field ignores selectFile while it has the focus, so the focus leaves it.
inline void chooseFile(QFileDialog* dialog, const QString& path) {
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    dialog->selectFile(path);
}

inline QAbstractButton* buttonNamed(QWidget* parent, const QString& text) {
    for (QAbstractButton* button : parent->findChildren<QAbstractButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

// A directory the process cannot create files in, also as root.
inline QString unwritableDirectory(const QTemporaryDir& dir) {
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
        for (int i = 0; i < 100 && !ImageDrawerPeer(window->mainDrawer()).initialised(); ++i)
            QTest::qWait(50);
        return ImageDrawerPeer(window->mainDrawer()).initialised();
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

    // A file name not used before by this window: "<n>_<name>".
    QString fresh(const QString& name) { return QStringLiteral("%1_%2").arg(++names).arg(name); }

    QTemporaryDir dir;
    int names = 0;
    OstrelCore core;
    std::unique_ptr<MainWindow> mainWindow;
    OstrelService* service = nullptr;
    std::unique_ptr<SubWindow> window;
    GestureFilter filter;
};

// One loaded window for the rows of a test function that need no fresh one
// (each row sets what it checks); a new one when the OpenGL path changes.
class SharedWindow {
public:
    Window* get(bool shaders) {
        if (!_window || _shaders != shaders) {
            _window.reset();
            auto window = std::make_unique<Window>(shaders);
            if (!window->ready() || !window->load(ramp())) return nullptr;
            _window = std::move(window);
            _shaders = shaders;
        }
        QSettings().clear();
        return _window.get();
    }
    void reset() { _window.reset(); }

private:
    std::unique_ptr<Window> _window;
    bool _shaders = false;
};

inline QString tableName(const ContrastData& contrast) {
    return contrast.colorTable ? QString::fromStdString(contrast.colorTable->identifier()) : QString();
}

}  // namespace ostrel::test
