#include "MainWindow.h"

#include <QStringList>

#include <cstdint>

#include "MainWindowEventControl.h"
#include "MdiArea.h"

namespace ostrel {

MainWindow::MainWindow(OstrelCore& core, bool useShaders, bool quitOnClose)
    : _core(core), _useShaders(useShaders), _quitOnClose(quitOnClose) {
    setWindowTitle(QStringLiteral("OSTREL"));
    _eventControl = new MainWindowEventControl(this);
    _mdiArea = new MdiArea;
    setCentralWidget(_mdiArea);
}

MainWindow::~MainWindow() { emit aboutToTerminate(this); }

QString MainWindow::windowId() const {
    const auto address = std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<const QObject*>(this)));
    return QString::number(std::uint64_t(address));
}

unsigned long long MainWindow::sideBarClass(int kind) const {
    return std::uint64_t(std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<const QObject*>(this)))) +
           std::uint64_t(kind);
}

SubWindow* MainWindow::activeSubWindow() const { return nullptr; }
QList<SubWindow*> MainWindow::subWindows() const { return {}; }
void MainWindow::enableAllSubWindows() {}
void MainWindow::enableNonActiveSubWindows(bool) {}
QString MainWindow::openDirectory() const { return {}; }
void MainWindow::setOpenDirectory(const QString&) {}
void MainWindow::enableMovieModeAction(bool) {}
void MainWindow::setMovieModeAction(bool) {}
void MainWindow::enableWatchSeriesModeAction(bool) {}
void MainWindow::setWatchSeriesModeAction(bool) {}
void MainWindow::setBrenkMonitorMode(bool) {}
void MainWindow::setBrenkMonitorHost(QString, int, double) {}
void MainWindow::enableSideBar(bool) {}
QString MainWindow::helpAddress() { return {}; }
QStringList MainWindow::openNameFilters() { return {}; }
void MainWindow::showToolBar() {}
void MainWindow::hideToolBar() {}
void MainWindow::enableKeyboardShortcuts() {}
void MainWindow::disableKeyboardShortcuts() {}
SubWindow* MainWindow::newSubWindow(SubWindow** subWindow) {
    if (subWindow) *subWindow = nullptr;
    return nullptr;
}
SubWindow* MainWindow::newSubWindow() { return newSubWindow(nullptr); }
void MainWindow::toggleSideBar(bool) {}
void MainWindow::disableClose() { _closeDisabled = true; }
void MainWindow::enableClose() { _closeDisabled = false; }
void MainWindow::close() {
    _closeDisabled = false;
    QMainWindow::close();
}
void MainWindow::subFrames(QString* returnList) {
    if (returnList) returnList->clear();
}
void MainWindow::synchronizeViewport(int) {}
void MainWindow::synchronizeContrast(int) {}
void MainWindow::synchronizeStatistics(int) {}
void MainWindow::closeEvent(QCloseEvent* event) { QMainWindow::closeEvent(event); }
void MainWindow::dragEnterEvent(QDragEnterEvent* event) { QMainWindow::dragEnterEvent(event); }
void MainWindow::dragMoveEvent(QDragMoveEvent* event) { QMainWindow::dragMoveEvent(event); }
void MainWindow::dragLeaveEvent(QDragLeaveEvent* event) { QMainWindow::dragLeaveEvent(event); }
void MainWindow::dropEvent(QDropEvent* event) { QMainWindow::dropEvent(event); }
void MainWindow::_about() {}
void MainWindow::_open() {}
void MainWindow::_openHelpBrowser() {}
void MainWindow::_toggleMovieMode(bool) {}
void MainWindow::_toggleWatchSeriesMode(bool) {}
void MainWindow::_toggleBrenkMonitorMode(bool) {}
void MainWindow::_setBrenkMonitorHost(QString, int, double) {}
void MainWindow::_handleCloseEvent(QObject*) {}
void MainWindow::_subWindowActivated(AbstractSubWindow*) {}
void MainWindow::_setSideBarVisibleSlot(SideBar*) {}
void MainWindow::_setKeyboardShortcutMode(bool on) { _keyboardShortcutMode = on; }
void MainWindow::_openExportDialog() {}
void MainWindow::_openSaveAsDialog() {}
void MainWindow::_createActions() {}
void MainWindow::_createMenus() {}
void MainWindow::_setAction(QAction*, bool) {}
void MainWindow::_setAction(QAction*, bool, bool) {}

}  // namespace ostrel
