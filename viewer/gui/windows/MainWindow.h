#pragma once
// The viewer's top-level window: the grid of image sub-windows (MdiArea), the
// control bar selecting a group of the ribbon, the Keys/Tools tool bar, and
// the side-bar panel on the right showing the side bars of the active
// sub-window. It makes every sub-window together with its view model, which it
// takes from the registry and gives back when the sub-window is gone.
//
// All of it runs in the main thread; the remote-control server reaches the
// slots tagged API_CALLABLE through blocking queued calls.

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <set>

#include "model/ApiCallable.h"
#include "subwindow/SubWindowHost.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QScrollArea;
class QShortcut;
class QStackedWidget;
class QToolBar;

namespace ostrel {

class AbstractSubWindow;
class BrenkWidget;
class ContainerSideBar;
class MainWindowEventControl;
class MdiArea;
class MdiSplitter;
class OstrelCore;
class OstrelService;
class PopupButton;
class RibbonInterface;
class SideBar;
class ViewTeardown;
class SubWindow;

class MainWindow : public QMainWindow, public SubWindowHost {
    Q_OBJECT

public:
    // What the window keeps of each of its sub-windows; ordered by the
    // sub-window's address, at most one record per sub-window.
    struct SubFrame {
        OstrelService* service = nullptr;
        SubWindow* subWindow = nullptr;
        ContainerSideBar* sideBar = nullptr;  // root of the sub-window's side-bar tree
        // The sub-window's address as an object, taken while it is whole: the
        // key also when only its destroyed() signal names it.
        const QObject* key = nullptr;
    };
    struct SubFrameOrder {
        using is_transparent = void;
        bool operator()(const SubFrame& a, const SubFrame& b) const { return less(a.key, b.key); }
        bool operator()(const SubFrame& a, const QObject* b) const { return less(a.key, b); }
        bool operator()(const QObject* a, const SubFrame& b) const { return less(a, b.key); }
        std::less<const QObject*> less;
    };
    using SubFrames = std::set<SubFrame, SubFrameOrder>;

    // Builds the window (neither resized nor shown). useShaders is handed to
    // every sub-window; quitOnClose makes closing the window end the
    // application, otherwise a closed window is hidden and deleted.
    MainWindow(OstrelCore& core, bool useShaders, bool quitOnClose);
    // Emits aboutToTerminate(this) first, then removes every sub-window and
    // gives its view model back to the registry.
    ~MainWindow() override;

    // The window's identifier as the remote-control server writes it.
    QString windowId() const;
    // The side-bar visibility class of one kind of side bar (0 the outer
    // container, 1 the view bar ... 8 the raw-header info bar).
    unsigned long long sideBarClass(int kind) const;

    MdiArea* mdiArea() const { return _mdiArea; }
    // The active sub-window, or null.
    SubWindow* activeSubWindow() const;
    // The sub-windows in the area's order.
    QList<SubWindow*> subWindows() const;
    const SubFrames& subFrameRecords() const { return _subFrames; }

    void enableAllSubWindows();
    void enableNonActiveSubWindows(bool enable);

    // Start directory of the open dialog: the stored "ImageDirectory" (or its
    // file's directory), else the current directory.
    QString openDirectory() const;
    // Remembers the directory of path (a directory, or a file's directory);
    // a path naming nothing is not stored.
    void setOpenDirectory(const QString& path) override;

    bool keyboardShortcutMode() const { return _keyboardShortcutMode; }
    // Mirror the active sub-window's state into the actions, with their
    // signals blocked (no mode is switched).
    void enableMovieModeAction(bool enable) override;
    void setMovieModeAction(bool checked) override;
    void enableWatchSeriesModeAction(bool enable) override;
    void setWatchSeriesModeAction(bool checked) override;
    void setBrenkMonitorMode(bool checked) override;
    void setBrenkMonitorHost(QString host, int port, double minPause) override;
    void enableSideBar(bool enable);

    // The bars and actions, for whoever shows or drives them.
    QToolBar* controlBar() const { return _controlBar; }
    QToolBar* rightToolBar() const { return _rightToolBar; }
    RibbonInterface* ribbon() const { return _ribbon; }
    QScrollArea* sideBarScrollArea() const { return _sideBarScrollArea; }
    QStackedWidget* sideBarStack() const { return _sideBarStack; }
    MdiSplitter* splitter() const { return _splitter; }
    QAction* newWindowAction() const { return _newWindowAction; }
    QAction* openAction() const { return _openAction; }
    QAction* exportAction() const { return _exportAction; }
    QAction* saveAsAction() const { return _saveAsAction; }
    QAction* movieModeAction() const { return _movieModeAction; }
    QAction* watchSeriesAction() const { return _watchSeriesAction; }
    QAction* documentationAction() const { return _documentationAction; }
    QAction* aboutAction() const { return _aboutAction; }
    QAction* keysAction() const { return _keysAction; }
    QAction* toolsAction() const { return _toolsAction; }
    QCheckBox* synchronizeViewportBox() const { return _synchronizeViewportBox; }
    QCheckBox* synchronizeContrastBox() const { return _synchronizeContrastBox; }
    QCheckBox* synchronizeStatisticsBox() const { return _synchronizeStatisticsBox; }
    PopupButton* brenkMonitorButton() const { return _brenkMonitorButton; }
    BrenkWidget* brenkMonitorHostWidget() const { return _brenkMonitorHostWidget; }
    const QList<QShortcut*>& windowShortcuts() const { return _windowShortcuts; }
    bool closeDisabled() const { return _closeDisabled; }

    // The documentation address: index.html in the folder "../ostrel_doc"
    // beside the program, as a local-file URL.
    static QString helpAddress();
    // The open dialog's name filters, the "Halvren images" one first.
    static QStringList openNameFilters();

signals:
    void aboutToTerminate(QObject* object);
    void newSubWindowSignal(ostrel::SubWindow* subWindow);

public slots:
    API_CALLABLE void showToolBar();
    API_CALLABLE void hideToolBar();
    API_CALLABLE void enableKeyboardShortcuts();
    API_CALLABLE void disableKeyboardShortcuts();

    // Makes a sub-window with its own view model and side bars, adds it to
    // the area (where it becomes active) and returns it; stores it at
    // subWindow too when that is not null.
    ostrel::SubWindow* newSubWindow(ostrel::SubWindow** subWindow);
    ostrel::SubWindow* newSubWindow() override;

    void toggleSideBar(bool show);

    API_CALLABLE void disableClose();
    API_CALLABLE void enableClose();
    // Clears close disabled, then closes as QWidget::close does.
    void close();
    // One line per sub-window, in the area's order: its identifier and "\n".
    API_CALLABLE void subFrames(QString* returnList);
    API_CALLABLE void synchronizeViewport(int val);
    API_CALLABLE void synchronizeContrast(int val);
    API_CALLABLE void synchronizeStatistics(int val);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void _about();
    void _open();
    void _openHelpBrowser();
    void _toggleMovieMode(bool on);
    void _toggleWatchSeriesMode(bool on);
    void _toggleBrenkMonitorMode(bool on);
    void _setBrenkMonitorHost(QString host, int port, double minPause);
    void _handleCloseEvent(QObject* object);
    void _subWindowActivated(ostrel::AbstractSubWindow* subWindow);
    void _setSideBarVisibleSlot(ostrel::SideBar* bar);
    void _setKeyboardShortcutMode(bool on);
    void _openExportDialog();
    void _openSaveAsDialog();

private:
    void _createActions();
    void _createMenus();
    void _setAction(QAction* action, bool enabled);
    void _setAction(QAction* action, bool enabled, bool checked);

    OstrelCore& _core;
    MdiArea* _mdiArea = nullptr;
    MdiSplitter* _splitter = nullptr;
    QScrollArea* _sideBarScrollArea = nullptr;
    QStackedWidget* _sideBarStack = nullptr;
    std::unique_ptr<ViewTeardown> _teardown;
    QAction* _newWindowAction = nullptr;
    QAction* _openAction = nullptr;
    QCheckBox* _synchronizeViewportBox = nullptr;
    QCheckBox* _synchronizeContrastBox = nullptr;
    QCheckBox* _synchronizeStatisticsBox = nullptr;
    QAction* _movieModeAction = nullptr;
    QAction* _watchSeriesAction = nullptr;
    PopupButton* _brenkMonitorButton = nullptr;
    BrenkWidget* _brenkMonitorHostWidget = nullptr;
    QAction* _documentationAction = nullptr;
    QAction* _aboutAction = nullptr;
    bool _keyboardShortcutMode = false;
    QAction* _keysAction = nullptr;
    QAction* _exportAction = nullptr;
    QAction* _saveAsAction = nullptr;
    QAction* _toolsAction = nullptr;
    QToolBar* _controlBar = nullptr;
    QToolBar* _rightToolBar = nullptr;
    RibbonInterface* _ribbon = nullptr;
    QList<QShortcut*> _windowShortcuts;
    bool _useShaders;
    bool _quitOnClose;
    bool _closeDisabled = false;
    SubFrames _subFrames;
    MainWindowEventControl* _eventControl = nullptr;
    // The registry, as long as it exists (a window may outlive it at exit).
    QPointer<OstrelCore> _coreGuard;
};

}  // namespace ostrel
