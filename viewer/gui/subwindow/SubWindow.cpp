/*
 * Requests from the title bar, the dialogs, drops and remote calls end as calls on the model, and
 * the model's signals come back to the private slots, which update the title and the actions here
 * and in the main window. Viewport and contrast changes go out as whole records: the parts not
 * being set are taken from the model's current record. The window state kept by _activate decides
 * whether a new image refreshes the actions. A title given by setTitle stays until unsetTitle;
 * otherwise a new image replaces it. Export paints view and legend on one canvas and writes that,
 * while save-as leaves the writing to the model.
 */
#include "subwindow/SubWindow.h"

#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cstdint>

#include <halvren/YException.h>
#include <yimage/YColorTable.h>

#include "drawers/ImageDrawerMain.h"
#include "model/OstrelService.h"
#include "model/PathText.h"
#include "style/SharedIcons.h"
#include "subwindow/ExportDialog.h"
#include "subwindow/SaveFileDialog.h"
#include "subwindow/SubWindowEventControl.h"
#include "widgets/DropDownWidget.h"
#include "widgets/ErrorDialog.h"
#include "widgets/FastContrastControl.h"
#include "widgets/GotoButton.h"

namespace ostrel {

using halvren::YException;
using halvren::YNoFileAccessException;
using halvren::imglib::YColorTable;
using halvren::imglib::YDrawingList;
using halvren::imglib::YImage;
using halvren::imglib::YRect;

namespace {

// Separate settings keys, so that export and save-as each start in the directory last used for
// their own kind of file.
const char* const EXPORT_DIRECTORY = "ExportDirectory";
const char* const SAVE_AS_DIRECTORY = "SaveAsDirectory";

// Turns a short name from a request into the identifier that setColorMode looks for: "H" becomes
// "Heat". Other names pass unchanged, so a full identifier can be given as well. The comparison is
// case-sensitive: "gs" stays "gs".
QString colorTableName(const QString& name) {
    if (name == QLatin1String("HDR")) return QStringLiteral("High Dynamic Range");
    if (name == QLatin1String("GS")) return QStringLiteral("Grey Scale");
    if (name == QLatin1String("H")) return QStringLiteral("Heat");
    if (name == QLatin1String("RB")) return QStringLiteral("Rainbow");
    return name;
}

}  // namespace

// _service is set in the initialiser list because SubWindowEventControl asks this window for it
// while being built. The title bar comes before the connections, since the slots use its actions
// without a null test. _windowState starts empty, so a new image leaves the actions alone until
// windowStateChanged has reported the window active.
SubWindow::SubWindow(SubWindowHost& mainWindow, OstrelService* service, bool useShaders)
    : AbstractSubWindow(nullptr), _mainWindow(mainWindow), _service(service), _windowState() {
    // Closing the window deletes it, so whoever keeps a pointer to it must drop that pointer at
    // aboutToTerminate.
    setAttribute(Qt::WA_DeleteOnClose);
    _mainDrawer = new ImageDrawerMain(service, useShaders);
    setWidget(_mainDrawer);
    _createTitleBarActions();
    _eventControl = new SubWindowEventControl(this);
    setAcceptDrops(true);

    connect(service, &OstrelService::newImageSignal, this, &SubWindow::_newImageSlot);
    connect(service, &OstrelService::imageLoadErrorSignal, this, &SubWindow::_errorSlot);
    connect(this, &AbstractSubWindow::windowStateChanged, this, &SubWindow::_activate);
    connect(service, &OstrelService::movieModeSignal, this, &SubWindow::_passiveAutoLoadSlot);
    connect(service, &OstrelService::watchSeriesModeSignal, this, &SubWindow::_passiveWatchSeriesModeSlot);
    connect(service, &OstrelService::brenkMonitorModeSignal, this, &SubWindow::_passiveBrenkMonitorModeSlot);
    connect(service, &OstrelService::brenkMonitorHostSignal, this, &SubWindow::_passiveBrenkMonitorHostSlot);
}

// Emitted from the destructor's body, while the members and child widgets still exist; a directly
// connected receiver can still ask the window for its model or drawer.
SubWindow::~SubWindow() { emit aboutToTerminate(this); }

void SubWindow::zoom(int steps) { _mainDrawer->zoom(steps); }

QRectF SubWindow::visibileRange() const { return _mainDrawer->visibleRange(); }

QSize SubWindow::displaySize() const { return _mainDrawer->size(); }

// --- Remote-callable slots ----------------------------------------------------

// The name comes one character a byte (a request's text, model/PathText.h):
// its bytes are the file's name.
void SubWindow::loadFile(QString fileName) {
    const QByteArray bytes = pathBytes(fileName);
    _service->openImage(bytes.constData());
    // The main window gets a real file name, decoded from the bytes. The request's text would be
    // wrong here: a letter that takes two bytes in UTF-8 is two characters in it.
    _mainWindow.setOpenDirectory(QFile::decodeName(bytes));
}

void SubWindow::loadImage(const YImage* image) { _service->openImage(*image); }

void SubWindow::addToPaintList(const YDrawingList<>* paintList) { _service->addToPaintList(*paintList); }

void SubWindow::setPaintList(const YDrawingList<>* paintList) { _service->setPaintList(*paintList); }

void SubWindow::clearPaintList() { _service->clearPaintList(); }

void SubWindow::goTo(int imageNumber) { _service->openImage(imageNumber); }

// Changes a copy of the model's viewport and sets it as a whole, so the vertical offset and the
// zoom stay as they are. setOffsetY and setZoomPower work the same way.
void SubWindow::setOffsetX(double offsetX) {
    ViewportData viewport = _service->viewportData();
    viewport.offsetX = offsetX;
    viewport.defined = true;
    _service->setViewportData(viewport);
}

void SubWindow::setOffsetY(double offsetY) {
    ViewportData viewport = _service->viewportData();
    viewport.offsetY = offsetY;
    viewport.defined = true;
    _service->setViewportData(viewport);
}

void SubWindow::setZoomPower(int zoomPower) {
    ViewportData viewport = _service->viewportData();
    viewport.setZoomPower(zoomPower);
    viewport.defined = true;
    _service->setViewportData(viewport);
}

// Puts all three values into one record, so the model gets a single change and no half-moved view
// in between, as three separate setter calls would give.
void SubWindow::setViewport(double offsetX, double offsetY, int zoomPower) {
    ViewportData viewport = _service->viewportData();
    viewport.offsetX = offsetX;
    viewport.offsetY = offsetY;
    viewport.setZoomPower(zoomPower);
    viewport.defined = true;
    _service->setViewportData(viewport);
}

// The new record is complete before setContrastData runs, so nothing is read through the reference
// once the model starts to change its own record.
void SubWindow::setForeground(double foreground) {
    const ContrastData& current = _service->contrastData();
    _service->setContrastData(ContrastData(foreground, current.background, current.colorTable, false));
}

void SubWindow::setBackground(double background) {
    const ContrastData& current = _service->contrastData();
    _service->setContrastData(ContrastData(current.foreground, background, current.colorTable, false));
}

void SubWindow::setContrast(double foreground, double background) {
    _service->setContrastData(
        ContrastData(foreground, background, _service->contrastData().colorTable, false));
}

void SubWindow::setTitle(QString windowTitle) {
    setWindowTitle(windowTitle);
    _titleSetByUser = true;
}

// The path becomes the title at once; with the flag cleared, the next new image replaces it with
// the model's image description.
void SubWindow::unsetTitle() {
    setWindowTitle(_service->imagePath());
    _titleSetByUser = false;
}

// Takes the first table whose identifier matches, skipping null entries, and makes it the default
// table too. The levels are kept. A name without a match changes nothing and raises no error.
void SubWindow::setColorMode(QString colormode) {
    const std::string name = colorTableName(colormode).toStdString();
    for (const YColorTable* table : _service->colorTables()) {
        if (table && table->identifier() == name) {
            ContrastData contrast = _service->contrastData();
            contrast.colorTable = table;
            _service->setContrastData(contrast);
            _service->setDefaultColorTable(table);
            return;
        }
    }
}

void SubWindow::showResolutionRings() { _service->toggleShowResolutionRings(true); }

void SubWindow::hideResolutionRings() { _service->toggleShowResolutionRings(false); }

// --- Export and save ----------------------------------------------------------

void SubWindow::openExportDialog() {
    QSettings settings;
    // Empty as long as no export has been accepted, since a missing setting reads as an empty
    // string.
    const QString start = settings.value(QLatin1String(EXPORT_DIRECTORY)).toString();
    QStringList formats;
    // The choice is what Qt's image plugins can write on this installation, so it can differ from
    // one machine to the next.
    for (const QByteArray& format : QImageWriter::supportedImageFormats())
        formats.append(QString::fromLatin1(format.constData()));
    SaveFileDialog dialog(this, formats, QStringLiteral("Export"), start);
    dialog.setExtension(QStringLiteral("png"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString fileName = dialog.selectedFiles().first();
    ExportDialog exportDialog(this, fileName, dialog.extension());
    // The directory is stored only after both dialogs are accepted; cancelling either one keeps
    // the earlier directory.
    if (exportDialog.exec() == QDialog::Accepted)
        settings.setValue(QLatin1String(EXPORT_DIRECTORY), QFileInfo(fileName).absolutePath());
}

void SubWindow::openSaveAsDialog() {
    QSettings settings;
    const QString start = settings.value(QLatin1String(SAVE_AS_DIRECTORY)).toString();
    SaveFileDialog dialog(this, {QStringLiteral("cbf"), QStringLiteral("tif"), QStringLiteral("h5")},
                          QStringLiteral("Save As"), start);
    dialog.setExtension(QStringLiteral("cbf"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString fileName = dialog.selectedFiles().first();
    // A failed save is shown to the user and ends here, before the directory is stored, so the
    // next dialog still starts where the last successful save went.
    try {
        _service->saveAs(fileName, dialog.extension());
    } catch (const YException& e) {
        ErrorDialog::showMessage(e.what());
        return;
    }
    settings.setValue(QLatin1String(SAVE_AS_DIRECTORY), QFileInfo(fileName).absolutePath());
}

// Works in the view's coordinates: colorLegendPos may lie partly or wholly outside the view, and
// the canvas grows to hold both.
void SubWindow::exportToFile(QString fileName, QString format, YRect colorLegendPos) {
    const QImage picture = _mainDrawer->grab();
    const bool withLegend = colorLegendPos != YRect();
    // Sizes in 64 bits: a legend far outside the view must not wrap around.
    std::int64_t dx = 0, dy = 0, width = picture.width(), height = picture.height();
    QImage legend;
    if (withLegend) {
        legend = _service->colorLegend(colorLegendPos.width(), colorLegendPos.height());
        const std::int64_t left = colorLegendPos.left(), top = colorLegendPos.top();
        // A legend that begins left of or above the view shifts everything right or down, so that
        // nothing is painted at a negative position. For a view of 800 x 600 and a legend at left
        // -50, top 20, 200 wide and 700 high, dx is 50 and dy 0; the canvas is max(150, 800) + 50
        // = 850 wide and max(720, 600) + 0 = 720 high. The view is painted at (50, 0) and the
        // legend at (0, 20).
        dx = std::max<std::int64_t>(0, -left);
        dy = std::max<std::int64_t>(0, -top);
        width = std::max<std::int64_t>(left + colorLegendPos.width(), width) + dx;
        height = std::max<std::int64_t>(top + colorLegendPos.height(), height) + dy;
    }
    QImage canvas;
    // Beyond the range of int the canvas stays null, just like one that Qt cannot allocate; both
    // cases end in the exception below.
    if (width <= INT_MAX && height <= INT_MAX) {
        canvas = QImage(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
        if (!canvas.isNull()) {
            // White is what remains where neither the view nor the legend reaches.
            canvas.fill(Qt::white);
            // The painter lives only in this block, so painting has ended before the canvas is
            // saved.
            QPainter painter(&canvas);
            painter.drawImage(int(dx), int(dy), picture);
            // Painted after the view, so the legend covers it where the two overlap.
            if (withLegend)
                painter.drawImage(int(colorLegendPos.left() + dx), int(colorLegendPos.top() + dy), legend);
        }
    }
    // The file is replaced only by a complete picture.
    QSaveFile file(fileName);
    // Each step runs only if the one before succeeded. A null canvas does not even open the file,
    // and commit, which puts the new file in place of the old one, comes last.
    bool written = !canvas.isNull() && file.open(QIODevice::WriteOnly);
    written = written && canvas.save(&file, format.toLatin1().constData());
    written = written && file.commit();
    if (!written) {
        // Drops what was written so far; a file that already had this name keeps its content.
        file.cancelWriting();
        throw YNoFileAccessException("Cannot write to " + QFile::encodeName(fileName).toStdString());
    }
}

void SubWindow::exportToFile(QString fileName, QString format) { exportToFile(fileName, format, YRect()); }

// --- Drag and drop --------------------------------------------------------------

void SubWindow::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

// Whatever is dragged over the window is accepted; dropEvent sorts out what can be opened.
void SubWindow::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void SubWindow::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

// The first local file opens in this window, each further one in a new sub-window. Web links and
// empty paths are passed over without using up the first place: a web link, a.cbf and b.cbf open
// a.cbf here and b.cbf in a new window. If newSubWindow gives null, just that file is skipped.
void SubWindow::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data && data->hasUrls()) {
        bool first = true;
        for (const QUrl& url : data->urls()) {
            if (!url.isLocalFile()) continue;
            // loadFile takes one character a byte, so the Unicode text from toLocalFile has to be
            // converted first.
            const QString path = pathCharsOfName(url.toLocalFile());
            if (path.isEmpty()) continue;
            if (first) {
                loadFile(path);
                first = false;
            } else if (SubWindow* other = _mainWindow.newSubWindow()) {
                other->loadFile(path);
            }
        }
    }
    event->accept();
}

// --- Following the model ----------------------------------------------------------

// What a new frame changes repaints itself (the image view once its layer is
// drawn, the title, the controls): a repaint of the whole sub-window would
// paint it all again and make the image view draw the new frame at once.
void SubWindow::_newImageSlot() {
    if (!_titleSetByUser) setWindowTitle(_service->imageDescription());
    if (_windowState & Qt::WindowActive) _setActions();
}

// The message goes on as text: a file name in it keeps its characters.
// The message holds one character a byte: the dialog gets its bytes.
void SubWindow::_errorSlot(const QString& message) {
    ErrorDialog::showMessage(pathBytes(message).constData());
}

// Keeps the state for _newImageSlot and _setActions. On activation the main window's actions are
// set again, because they may still show the modes of another sub-window.
void SubWindow::_activate(Qt::WindowStates, Qt::WindowStates newState) {
    _windowState = newState;
    if (_windowState & Qt::WindowActive) _setActions();
}

// The icon follows the model and not the click: _autoLoadSlot only flips the model's mode, and the
// icon is set here when movieModeSignal arrives, whoever changed the mode.
void SubWindow::_passiveAutoLoadSlot(bool on) {
    {
        const QSignalBlocker blocker(_movieAction);
        _movieAction->setChecked(on);
        _movieAction->setIcon(sharedIcon(on ? QStringLiteral(":/icons/interrupt.svg")
                                            : QStringLiteral(":/icons/continue.svg")));
    }
    if (isActiveWindow()) _mainWindow.setMovieModeAction(on);
}

void SubWindow::_passiveWatchSeriesModeSlot(bool on) {
    if (isActiveWindow()) _mainWindow.setWatchSeriesModeAction(on);
}

void SubWindow::_passiveBrenkMonitorModeSlot(bool on) {
    if (isActiveWindow()) _mainWindow.setBrenkMonitorMode(on);
}

void SubWindow::_passiveBrenkMonitorHostSlot(QString host, int port, double minPause) {
    if (isActiveWindow()) _mainWindow.setBrenkMonitorHost(host, port, minPause);
}

// The step is the data of the entry, not its index: index 2 gives 10. The buttons use _step and
// the movie mode uses the model's value, so both are set together.
void SubWindow::_setFileIncreaseNumber(int index) {
    _step = _stepSelector->itemData(index).toInt();
    _service->setMovieModeStep(_step);
}

// A negative count goes back: with a step of 10 the model is asked for -10.
void SubWindow::_loadPreviousFileSlot() { _service->nextImage(-_step, true); }

void SubWindow::_loadNextFileSlot() { _service->nextImage(_step, true); }

void SubWindow::_autoLoadSlot() { _service->setMovieMode(!_service->movieMode()); }

void SubWindow::_createTitleBarActions() {
    _step = 1;

    _stepSelector = new QComboBox;
    for (int step : {1, 5, 10, 20, 50, 100}) _stepSelector->addItem(QString::number(step), step);
    _stepSelector->setToolTip(
        QStringLiteral("Set the number of images to step forward or back. This also affects the movie mode"));
    _stepSelector->setCurrentIndex(0);
    addTitleBarWidget(_stepSelector);
    // Connected only after the list is filled: adding the first entry already changes the current
    // index, which would set the model's movie step while the window is being built.
    connect(_stepSelector, &QComboBox::currentIndexChanged, this, &SubWindow::_setFileIncreaseNumber);

    _previousAction = new QAction(tr("Previous"), this);
    _previousAction->setIcon(sharedIcon(QStringLiteral(":/icons/previous.svg")));
    _previousAction->setToolTip(tr("Go back within the present image series"));
    // Disabled until _setActions finds an image loaded, as are the next, movie and go-to controls
    // below.
    _previousAction->setEnabled(false);
    addTitleBarAction(_previousAction);
    connect(_previousAction, &QAction::triggered, this, &SubWindow::_loadPreviousFileSlot);

    _nextAction = new QAction(tr("Next"), this);
    _nextAction->setIcon(sharedIcon(QStringLiteral(":/icons/next.svg")));
    _nextAction->setToolTip(tr("Go forward within the present image series"));
    _nextAction->setEnabled(false);
    addTitleBarAction(_nextAction);
    connect(_nextAction, &QAction::triggered, this, &SubWindow::_loadNextFileSlot);

    _movieAction = new QAction(this);
    _movieAction->setIcon(sharedIcon(QStringLiteral(":/icons/continue.svg")));
    _movieAction->setToolTip(QStringLiteral("Start/Stop Movie Mode"));
    _movieAction->setEnabled(false);
    _movieAction->setCheckable(false);
    addTitleBarAction(_movieAction);
    connect(_movieAction, &QAction::triggered, this, &SubWindow::_autoLoadSlot);

    addTitleBarSpacing(10);

    _gotoButton = new GotoButton(_service, nullptr);
    _gotoButton->setIcon(sharedIcon(QStringLiteral(":/icons/goto.svg")));
    _gotoButton->setToolTip(QStringLiteral("Go to image: Load image by entering its file number"));
    _gotoButton->setEnabled(false);
    addTitleBarWidget(_gotoButton);

    _fastContrastControl = new FastContrastControl(this, _service);
    addTitleBarAction(_fastContrastControl->action());
}

// Without an image, movie and watch mode are shown as off whatever the model holds, while the
// Brenk monitor's mode and host are passed on in either case.
void SubWindow::_setActions() {
    if (!(_windowState & Qt::WindowActive)) return;
    const bool loaded = _service->imageLoaded();
    _nextAction->setEnabled(loaded);
    _previousAction->setEnabled(loaded);
    _movieAction->setEnabled(loaded);
    _gotoButton->setEnabled(loaded);
    _fastContrastControl->action()->setEnabled(loaded);

    _mainWindow.enableMovieModeAction(loaded);
    _mainWindow.setMovieModeAction(loaded ? _service->movieMode() : false);
    _mainWindow.enableWatchSeriesModeAction(loaded);
    _mainWindow.setWatchSeriesModeAction(loaded ? _service->watchSeriesMode() : false);
    _mainWindow.setBrenkMonitorMode(_service->brenkMonitorMode());
    _mainWindow.setBrenkMonitorHost(QString::fromStdString(_service->brenkMonitorHost()),
                                    _service->brenkMonitorPort(), _service->brenkMonitorMinPause());
}

void SubWindow::_loadNextFile(int n) { _service->nextImage(n, true); }

}  // namespace ostrel
