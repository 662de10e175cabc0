#include "SubWindow.h"

namespace ostrel {

SubWindow::SubWindow(MainWindow& mainWindow, OstrelService* service, bool)
    : _mainWindow(mainWindow), _service(service), _windowState() {}

SubWindow::~SubWindow() { emit aboutToTerminate(this); }

void SubWindow::zoom(int) {}
QRectF SubWindow::visibileRange() const { return QRectF(); }
QSize SubWindow::displaySize() const { return QSize(); }

void SubWindow::loadFile(QString) {}
void SubWindow::loadImage(const halvren::imglib::YImage*) {}
void SubWindow::addToPaintList(const halvren::imglib::YDrawingList<>*) {}
void SubWindow::setPaintList(const halvren::imglib::YDrawingList<>*) {}
void SubWindow::clearPaintList() {}
void SubWindow::goTo(int) {}
void SubWindow::setOffsetX(double) {}
void SubWindow::setOffsetY(double) {}
void SubWindow::setZoomPower(int) {}
void SubWindow::setViewport(double, double, int) {}
void SubWindow::setForeground(double) {}
void SubWindow::setBackground(double) {}
void SubWindow::setContrast(double, double) {}
void SubWindow::setTitle(QString) {}
void SubWindow::unsetTitle() {}
void SubWindow::setColorMode(QString) {}
void SubWindow::showResolutionRings() {}
void SubWindow::hideResolutionRings() {}
void SubWindow::openExportDialog() {}
void SubWindow::openSaveAsDialog() {}
void SubWindow::exportToFile(QString, QString, halvren::imglib::YRect) {}
void SubWindow::exportToFile(QString fileName, QString format) {
    exportToFile(fileName, format, halvren::imglib::YRect());
}

void SubWindow::dragEnterEvent(QDragEnterEvent*) {}
void SubWindow::dragMoveEvent(QDragMoveEvent*) {}
void SubWindow::dragLeaveEvent(QDragLeaveEvent*) {}
void SubWindow::dropEvent(QDropEvent*) {}

void SubWindow::_newImageSlot() {}
void SubWindow::_errorSlot(const QString&) {}
void SubWindow::_activate(Qt::WindowStates, Qt::WindowStates) {}
void SubWindow::_passiveAutoLoadSlot(bool) {}
void SubWindow::_passiveWatchSeriesModeSlot(bool) {}
void SubWindow::_passiveBrenkMonitorModeSlot(bool) {}
void SubWindow::_passiveBrenkMonitorHostSlot(QString, int, double) {}
void SubWindow::_setFileIncreaseNumber(int) {}
void SubWindow::_loadPreviousFileSlot() {}
void SubWindow::_loadNextFileSlot() {}
void SubWindow::_autoLoadSlot() {}
void SubWindow::_createTitleBarActions() {}
void SubWindow::_setActions() {}
void SubWindow::_loadNextFile(int) {}

}  // namespace ostrel
