/*
 * Builds and runs the viewer's main window: a control bar whose selectors switch the ribbon, an
 * area of sub-windows, and a side-bar panel at the right. Sub-windows come from newSubWindow,
 * which also makes the view model and side-bar tree and records the three together in _subFrames;
 * activation, closing and the Tools action look that record up. Mode actions are passed to the
 * active sub-window's service, while the setters that show a mode in the bars block signals so
 * that it does not return as a command. The constructor makes the widgets before _createMenus
 * fills them.
 */
#include "windows/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMetaType>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdint>
#include <iostream>

#include "bars/ContainerSideBar.h"
#include "bars/InfoBarCursor.h"
#include "bars/InfoBarImage.h"
#include "bars/InfoBarRaw.h"
#include "bars/SideBar.h"
#include "bars/ViewBar.h"
#include "detector/BrenkMonitor.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "model/PathText.h"
#include "panels/BrenkWidget.h"
#include "panels/PeakFinderBar.h"
#include "panels/RoiSideBar.h"
#include "style/GlobalStyle.h"
#include "subwindow/SubWindow.h"
#include "widgets/About.h"
#include "widgets/PopupButton.h"
#include "widgets/RibbonInterface.h"
#include "widgets/SvgWidget.h"
#include "windows/MainWindowEventControl.h"
#include "windows/MdiArea.h"
#include "windows/MdiSplitter.h"
#include "windows/ViewTeardown.h"

// Q_INIT_RESOURCE declares the resource's function where it is used, so it has to stand outside
// every namespace. Used inside ostrel, it would refer to a function of that namespace and fail to
// link.
static void initMainWindowResources() { Q_INIT_RESOURCE(windows); }

namespace ostrel {

namespace {

// Keys in the application's QSettings. A value saved under one of them is no longer found if its
// text changes; the window then starts with shortcut mode off, or opens files from the working
// directory.
const char* const KEYBOARD_SHORTCUT_MODE = "KeyboardShortcutMode";
const char* const IMAGE_DIRECTORY = "ImageDirectory";

// The offsets of the side-bar classes from the window identifier, one per
// kind of side bar.
enum SideBarKind : int {
    // sideBarClass adds these to the window's number, so they must stay distinct: two kinds with
    // the same value would get the same class number within a window.
    OUTER_CONTAINER = 0,
    VIEW_BAR = 1,
    STATISTICS_CONTAINER = 2,
    ROI_BAR = 3,
    PEAK_FINDER_BAR = 4,
    INFO_CONTAINER = 5,
    CURSOR_INFO_BAR = 6,
    IMAGE_INFO_BAR = 7,
    RAW_INFO_BAR = 8,
};

// The width of the side-bar panel's vertical scroll bar (its style below).
constexpr int SCROLL_BAR_WIDTH = 15;

// The vertical bar takes its 15px width from this text, while the scroll area's room for it is
// computed from SCROLL_BAR_WIDTH, so the two must change together.
const char* const SCROLL_BAR_STYLE =
    "QScrollBar:horizontal {border: 1px solid black;background: rgba(100,100,100,255);height: 15px;"
    "margin: 0px 10px 0px 10px;}"
    "QScrollBar::handle:horizontal {border: 1px solid rgba(100,100,100,255);background: rgba(10,10,10,255);"
    "min-width: 20px;}"
    "QScrollBar::add-line:horizontal {border: 1px solid black;background: rgba(100,100,100,255);width: 10px;"
    "subcontrol-position: right;subcontrol-origin: margin;}"
    "QScrollBar::sub-line:horizontal {border: 1px solid black;background: rgba(100,100,100,255);width: 10px;"
    "subcontrol-position: left;subcontrol-origin: margin;}"
    "QScrollBar:left-arrow:horizontal {image: url(:icons/left.png);width: 8px;height: 8px;"
    "background: rgba(100,100,100,255);}"
    "QScrollBar:right-arrow:horizontal {image: url(:icons/right.png);width: 8px;height: 8px;"
    "background: rgba(100,100,100,255);}"
    "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal {background: none;}"
    "QScrollBar:vertical {border: 1px solid black;background: rgba(100,100,100,255);width: 15px;"
    "margin: 10px 0px 10px 0px;}"
    "QScrollBar::handle:vertical {border: 1px solid rgba(100,100,100,255);background: rgba(10,10,10,255);"
    "min-height: 20px;}"
    "QScrollBar::add-line:vertical {border: 1px solid black;background: rgba(100,100,100,255);height: 10px;"
    "subcontrol-position: bottom;subcontrol-origin: margin;}"
    "QScrollBar::sub-line:vertical {border: 1px solid black;background: rgba(100,100,100,255);height: 10px;"
    "subcontrol-position: top;subcontrol-origin: margin;}"
    "QScrollBar:up-arrow:vertical {image: url(:icons/up.png);width: 8px;height: 8px;"
    "background: rgba(100,100,100,255);}"
    "QScrollBar:down-arrow:vertical {image: url(:icons/down.png);width: 8px;height: 8px;"
    "background: rgba(100,100,100,255);}"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {background: none;}";

// The style of the control bar, the ribbon and the right tool bar: built on
// first use, kept for the life of the process.
const QString& barStyleSheet() {
    // The arguments fill %1 to %8 in order: font size 12, the font family, then grey levels, so
    // that rgb(%4,%4,%4) becomes rgb(60,60,60). One arg call replaces them all in a single pass,
    // so a percent sign in the font name is not taken for a placeholder. The font family is read
    // on the first call only; a later change to it does not reach the bars.
    static const QString style =
        QStringLiteral(
            "QToolBar { color: white; background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 "
            "rgb(%4,%4,%4),stop: 1 rgb(%8,%8,%8)); spacing: 0px; border: none; min-height: 30px; max-height "
            "30px;}QToolBar::separator {margin-left: 5px; margin-right: 5px; width: 5px;background: "
            "qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 rgb(%4,%4,%4),stop: 1 rgb(%8,%8,%8)); "
            "spacing: "
            "0px; border: none; min-height: 30px; max-height 30px;}QToolButton {border: 1px; border-color: "
            "rgb(255,100,100); border-radius: 0px;color: rgb(%3,%3,%3); font-size: %1pt; font-family: "
            "%2;background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 rgb(%4,%4,%4), stop: 1 "
            "rgb(%8,%8,%8));min-height: 30px; max-height: 30px; min-width: 15px;}QToolButton:hover "
            "{background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 rgb(%5,%5,%5), stop: 1 "
            "rgb(%8,%8,%8));}QToolButton:pressed { background-color: qlineargradient(x1: 0, y1: 0, x2: 0, "
            "y2: "
            "1,stop: 0 rgb(%6,%6,%6), stop: 1 rgb(%8,%8,%8));}QToolButton:checked { font-weight: bold; "
            "color:white;background-color: rgb(%7,%7,%7);}QCheckBox{background-color: transparent; color: "
            "rgb(%3,%3,%3); font-size: %1pt; font-family: %2;border-right: 0px; margin-left: 10px; "
            "margin-right: 10px;}QCheckBox::indicator {width: 10px;height: 10px;background-color: "
            "rgba(220,220,220,255); border-style: solid; border-width: 1px; margin "
            "1px;}QCheckBox::indicator::disabled {width: 10px; height: 10px; background-color: "
            "rgba(100,100,100,255); border-style: solid; border-width: 1px; margin "
            "1px;}QCheckBox::indicator::checked {image: url(:icons/checkedWhiteBackground.svg); "
            "background-color: rgba(220,220,220,255);}QMenu {background-color: rgb(%8,%8,%8); color: "
            "rgb(%3,%3,%3); font-size: %1pt; font-family: %2; }QMenu::item:selected { background-color: "
            "rgb(%7,%7,%7,100);}")
            .arg(QString::number(12), GLOBALSTYLE::fontFamily, QString::number(232), QString::number(60),
                 QString::number(80), QString::number(80), QString::number(70), QString::number(0));
    return style;
}

// Every entry followed by its upper-case form.
QStringList doubleUpper(const QStringList& list) {
    // {".cbf", ".tif"} becomes .cbf, .CBF, .tif, .TIF. An entry without lower-case letters would
    // appear twice.
    QStringList doubled;
    for (const QString& entry : list) doubled << entry << entry.toUpper();
    return doubled;
}

// "name(*ext1 *ext2 )".
QString filter(const QString& name, const QStringList& extensions) {
    // The name "X" with .h5 and .H5 gives "X(*.h5 *.H5 )". The file dialog takes its patterns from
    // between the brackets, parted by the spaces.
    QString text = name + QLatin1Char('(');
    for (const QString& extension : extensions) text += QLatin1Char('*') + extension + QLatin1Char(' ');
    return text + QLatin1Char(')');
}

// A plain widget that takes the free room of a tool bar.
QWidget* spacerWidget(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical) {
    // Made without a parent: QToolBar::addWidget takes ownership, so a caller has to hand the
    // spacer to a bar.
    auto* spacer = new QWidget;
    spacer->setSizePolicy(horizontal, vertical);
    return spacer;
}

// The remote-control server names sub-windows in its calls without their
// namespace; both spellings name the same types.
void registerSubWindowTypes() {
    // The initialiser of the static runs once per process, so further main windows skip the
    // registration.
    static const bool registered = [] {
        qRegisterMetaType<SubWindow*>("SubWindow*");
        qRegisterMetaType<SubWindow**>("SubWindow**");
        qRegisterMetaType<AbstractSubWindow*>("AbstractSubWindow*");
        return true;
    }();
    (void)registered;
}

}  // namespace

// Widgets made here without a parent get one when a layout, the splitter or setCentralWidget takes
// them, and are then deleted with the window. The core is used through the reference, and is also
// held by _coreGuard, which the destructor tests before it hands view models back.
MainWindow::MainWindow(OstrelCore& core, bool useShaders, bool quitOnClose)
    : QMainWindow(nullptr),
      _core(core),
      _useShaders(useShaders),
      _quitOnClose(quitOnClose),
      _coreGuard(&core) {
    // Done first, so that whatever the resource holds can be found while the widgets below are
    // built.
    initMainWindowResources();
    registerSubWindowTypes();

    // 1. Title, black background, drops.
    setWindowTitle(QStringLiteral("OSTREL"));
    setAutoFillBackground(true);
    setPalette(QPalette(QColor(Qt::black)));
    setAcceptDrops(true);

    // 2. The keyboard shortcut mode of the last run.
    _keyboardShortcutMode = QSettings().value(QLatin1String(KEYBOARD_SHORTCUT_MODE), false).toBool();

    // 3. The held-key filter of this window.
    _eventControl = new MainWindowEventControl(this);

    // 4. Ribbon, right tool bar, sub-window area.
    _ribbon = new RibbonInterface(nullptr);
    _rightToolBar = new QToolBar;
    _mdiArea = new MdiArea(nullptr);

    // 5. The side-bar stack.
    _sideBarStack = new QStackedWidget;
    // The stack and the scroll area around it both start hidden; toggleSideBar shows and hides
    // them together.
    _sideBarStack->hide();
    _sideBarStack->setStyleSheet(
        QStringLiteral("background-color: %1;").arg(GLOBALSTYLE::sidebarColor.name()));
    // The panel's full width. The same 360 stands in both scroll area widths below, where the
    // scroll bar's 15 brings it to 375, so the three must change together.
    _sideBarStack->setMaximumWidth(360);
    if (_sideBarStack->layout()) _sideBarStack->layout()->setSizeConstraint(QLayout::SetMinAndMaxSize);
    // What a closed view leaves in Qt's caches goes with it (its side bars
    // are styled by the stack's style sheet).
    _teardown = std::make_unique<ViewTeardown>(_sideBarStack);

    // 6. Its scroll area.
    _sideBarScrollArea = new QScrollArea;
    _sideBarScrollArea->hide();
    _sideBarScrollArea->setFrameShape(QFrame::NoFrame);
    // Room for the panel's full width beside the vertical scroll bar, so
    // that the panel never scrolls sideways (which cut off its left edge),
    // also in a small window: the splitter cannot make it narrower.
    _sideBarScrollArea->setMaximumWidth(360 + SCROLL_BAR_WIDTH);
    _sideBarScrollArea->setMinimumWidth(360 + SCROLL_BAR_WIDTH);
    // Lets the scroll area stretch the stack to its viewport instead of leaving it at its size
    // hint. Side bars that need more height than that still scroll.
    _sideBarScrollArea->setWidgetResizable(true);
    _sideBarScrollArea->setWidget(_sideBarStack);
    _sideBarScrollArea->setStyleSheet(QString::fromLatin1(SCROLL_BAR_STYLE));

    // 7. Area on the left, side-bar panel on the right.
    _splitter = new MdiSplitter(nullptr);
    // The order of adding fixes the indexes: 0 is the sub-window area, 1 the panel. The stretch
    // factors below and the sizes set in toggleSideBar depend on it.
    _splitter->addWidget(_mdiArea);
    _splitter->addWidget(_sideBarScrollArea);
    // A window made smaller or larger changes the sub-windows' area only.
    _splitter->setStretchFactor(0, 1);
    _splitter->setStretchFactor(1, 0);

    // 8. The work area.
    auto* workArea = new QWidget;
    workArea->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    auto* workLayout = new QVBoxLayout(workArea);
    workLayout->setContentsMargins(0, 0, 0, 0);
    workLayout->addWidget(_splitter);

    // 9. Ribbon and right tool bar above the work area.
    auto* central = new QWidget;
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    auto* barLayout = new QHBoxLayout;
    barLayout->setSpacing(0);
    barLayout->addWidget(_ribbon, 0);
    barLayout->addWidget(_rightToolBar, 0);
    centralLayout->addLayout(barLayout);
    centralLayout->addWidget(workArea);
    setCentralWidget(central);

    // 10.
    _createActions();
    // Has to follow _createActions, since it places the actions, check boxes and monitor button
    // made there.
    _createMenus();
}

// Announces the end first, while the sub-windows and view models still exist. Then the frames are
// dismantled one by one, each record leaving _subFrames before its sub-window leaves the area, so
// that a lookup made meanwhile does not find a frame that is half gone. The remaining widgets go
// afterwards as children of the window.
MainWindow::~MainWindow() {
    emit aboutToTerminate(this);
    // No event reaches this window's filter while it is taken apart.
    delete _eventControl;
    _eventControl = nullptr;
    while (!_subFrames.empty()) {
        // A copy, because erasing the element would leave a reference to it dangling.
        const SubFrame frame = *_subFrames.begin();
        _subFrames.erase(_subFrames.begin());
        // The side-bar tree goes with the stack; the sub-window is deleted
        // by the event loop, and its view model after it: a window that is
        // closed leaves no view behind in the registry.
        disconnect(frame.subWindow, nullptr, this, nullptr);
        // With its connections to this window cut, the sub-window's later destroyed signal does
        // not start _handleCloseEvent on a window that is being taken apart.
        _mdiArea->removeSubWindow(frame.subWindow);
        // The core may have gone before the window; the view model is handed back only while the
        // guard still points to it.
        if (_coreGuard) _coreGuard->deleteService(frame.service);
    }
}

QString MainWindow::windowId() const { return remoteObjectId(this); }

// For a window numbered 5000, ROI_BAR gives 5003, and its side bars together use 5000 to 5008.
unsigned long long MainWindow::sideBarClass(int kind) const {
    return remoteObjectNumber(this) + std::uint64_t(kind);
}

// Null when no sub-window is active and also when the active one is not a SubWindow, so callers
// have to test the result.
SubWindow* MainWindow::activeSubWindow() const {
    return qobject_cast<SubWindow*>(_mdiArea->activeSubWindow());
}

// The cast is unchecked. It holds as long as nothing but SubWindow objects enters the area, which
// is what newSubWindow puts there.
QList<SubWindow*> MainWindow::subWindows() const {
    QList<SubWindow*> list;
    for (AbstractSubWindow* w : _mdiArea->subWindowList()) list.append(static_cast<SubWindow*>(w));
    return list;
}

void MainWindow::enableAllSubWindows() {
    for (AbstractSubWindow* w : _mdiArea->subWindowList()) w->setEnabled(true);
}

// The active sub-window keeps its state. Without an active one the pointer is null, equals no
// entry, and the setting reaches them all.
void MainWindow::enableNonActiveSubWindows(bool enable) {
    AbstractSubWindow* active = _mdiArea->activeSubWindow();
    for (AbstractSubWindow* w : _mdiArea->subWindowList())
        if (w != active) w->setEnabled(enable);
}

QString MainWindow::openDirectory() const {
    const QSettings settings;
    if (settings.contains(QLatin1String(IMAGE_DIRECTORY))) {
        const QFileInfo info(settings.value(QLatin1String(IMAGE_DIRECTORY)).toString());
        // A stored folder is returned as it is, and a stored file yields the folder around it. A
        // path that no longer exists passes both tests by and ends at the working directory.
        if (info.isDir()) return info.absoluteFilePath();
        if (info.exists()) return info.absolutePath();
    }
    return QDir::currentPath();
}

// An empty or missing path leaves the stored folder as it was. A file is reduced to its folder:
// /data/run/a.cbf is stored as /data/run.
void MainWindow::setOpenDirectory(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) return;
    QSettings settings;
    settings.setValue(QLatin1String(IMAGE_DIRECTORY),
                      info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

void MainWindow::enableMovieModeAction(bool enable) { _setAction(_movieModeAction, enable); }

void MainWindow::setMovieModeAction(bool checked) {
    // Passing the current enabled state back in leaves it unchanged, so only the check mark moves.
    _setAction(_movieModeAction, _movieModeAction->isEnabled(), checked);
}

void MainWindow::enableWatchSeriesModeAction(bool enable) { _setAction(_watchSeriesAction, enable); }

void MainWindow::setWatchSeriesModeAction(bool checked) {
    _setAction(_watchSeriesAction, _watchSeriesAction->isEnabled(), checked);
}

// Shows the mode without switching it. Were the signals not blocked, toggled would run
// _toggleBrenkMonitorMode, which commands the active service or, when there is none and the mode
// goes on, opens a new sub-window.
void MainWindow::setBrenkMonitorMode(bool checked) {
    const QSignalBlocker blocker(_brenkMonitorButton);
    _brenkMonitorButton->setChecked(checked);
}

// Fills in the form only: while its signals are blocked, newHost cannot reach _setBrenkMonitorHost
// and set a target or the defaults.
void MainWindow::setBrenkMonitorHost(QString host, int port, double minPause) {
    const QSignalBlocker blocker(_brenkMonitorHostWidget);
    _brenkMonitorHostWidget->setHost(host, port, minPause);
}

void MainWindow::enableSideBar(bool enable) { _setAction(_toolsAction, enable); }

// The documentation is expected beside the folder of the executable: for /opt/x/bin it is
// /opt/x/ostrel_doc. canonicalFilePath resolves the ".." and symbolic links.
QString MainWindow::helpAddress() {
    const QString folder =
        QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../ostrel_doc"))
            .canonicalFilePath();
    return QUrl::fromLocalFile(folder + QStringLiteral("/index.html")).toString();
}

// The four regular extensions become 8 patterns with their upper-case forms, and the two HDF5 ones
// become 4, so each filter lists 12. They differ in the HDF5 part: the first takes only names such
// as run_master.h5, the second any .h5 or .hdf5 file. The dialog offers the first by default.
QStringList MainWindow::openNameFilters() {
    const QStringList regular = doubleUpper(
        {QStringLiteral(".cbf"), QStringLiteral(".tif"), QStringLiteral(".tiff"), QStringLiteral(".edf")});
    const QStringList hdf5 = doubleUpper({QStringLiteral(".h5"), QStringLiteral(".hdf5")});
    QStringList master;
    for (const QString& extension : hdf5) master << QStringLiteral("_master") + extension;
    return {filter(QStringLiteral("Halvren images"), regular + master),
            filter(QStringLiteral("Image files"), regular + hdf5)};
}

void MainWindow::showToolBar() {
    for (QShortcut* shortcut : std::as_const(_windowShortcuts)) shortcut->blockSignals(false);
    _controlBar->show();
    _ribbon->show();
}

// Hides the control bar and the ribbon but not the right tool bar. A shortcut with blocked signals
// emits no activated, so Ctrl+N and the others in _windowShortcuts do nothing until showToolBar.
// Escape belongs to _keysAction, which is not in that list.
void MainWindow::hideToolBar() {
    for (QShortcut* shortcut : std::as_const(_windowShortcuts)) shortcut->blockSignals(true);
    _controlBar->hide();
    _ribbon->hide();
}

// Going through the action lets toggled run _setKeyboardShortcutMode, which keeps the flag, the
// stored setting and the check mark in step. If the mode is already on, nothing is emitted.
void MainWindow::enableKeyboardShortcuts() { _keysAction->setChecked(true); }

void MainWindow::disableKeyboardShortcuts() { _keysAction->setChecked(false); }

// Makes a view model, its sub-window and its side bars, records them, and then places them. The
// side bars must be in the stack before _subWindowActivated turns it to them. That call is made
// directly because gotActivated is connected only after the area has taken the sub-window in. If
// made is not null, it receives the returned pointer before newSubWindowSignal goes out.
SubWindow* MainWindow::newSubWindow(SubWindow** made) {
    // 1., 2. The view model, named for this window, and its sub-window.
    OstrelService* service = _core.newService(windowId());
    auto* subWindow = new SubWindow(*this, service, _useShaders);

    // 3. The side-bar tree.
    auto* outer = new ContainerSideBar(sideBarClass(OUTER_CONTAINER));
    SideBar::setDefaultVisibility(sideBarClass(VIEW_BAR), true);
    auto* viewBar = new ViewBar(sideBarClass(VIEW_BAR), subWindow);
    auto* statistics = new ContainerSideBar(sideBarClass(STATISTICS_CONTAINER));
    statistics->setTitle(QStringLiteral("Statistics"));
    auto* roiBar = new RoiSideBar(sideBarClass(ROI_BAR), subWindow);
    auto* peakBar = new PeakFinderBar(sideBarClass(PEAK_FINDER_BAR), subWindow);
    auto* info = new ContainerSideBar(sideBarClass(INFO_CONTAINER));
    info->setTitle(QStringLiteral("Info"));
    auto* cursorBar = new InfoBarCursor(int(sideBarClass(CURSOR_INFO_BAR)), subWindow);
    auto* imageBar = new InfoBarImage(int(sideBarClass(IMAGE_INFO_BAR)), subWindow);
    auto* rawBar = new InfoBarRaw(int(sideBarClass(RAW_INFO_BAR)), subWindow);
    // These eight bars report when they are shown, and the panel then scrolls to them. The outer
    // container is left out, as it is the whole page and not a section to scroll to.
    for (SideBar* bar : std::initializer_list<SideBar*>{viewBar, statistics, roiBar, peakBar, info, cursorBar,
                                                        imageBar, rawBar})
        connect(bar, &SideBar::gotVisbile, this, &MainWindow::_setSideBarVisibleSlot);
    outer->addSideBar(viewBar);
    statistics->addSideBar(roiBar);
    statistics->addSideBar(peakBar);
    outer->addSideBar(statistics);
    info->addSideBar(cursorBar);
    info->addSideBar(imageBar);
    info->addSideBar(rawBar);
    outer->addSideBar(info);

    // 4. The record.
    _subFrames.insert(SubFrame{service, subWindow, outer, static_cast<const QObject*>(subWindow)});

    // 5., 6. Into the grid (tiled and active) and its side bars into the stack.
    _mdiArea->addSubWindow(subWindow);
    subWindow->show();
    _sideBarStack->addWidget(outer);

    // 7. Tools is usable while a sub-window exists.
    {
        const QSignalBlocker blocker(_toolsAction);
        _toolsAction->setEnabled(true);
    }

    // 8.
    connect(subWindow, &AbstractSubWindow::gotActivated, this, &MainWindow::_subWindowActivated);
    _teardown->opened(subWindow);
    // Closing is followed in two steps. At aboutToTerminate the object is still treated as a
    // SubWindow; at destroyed only its QObject part is left, so _handleCloseEvent works with the
    // address alone.
    connect(subWindow, &SubWindow::aboutToTerminate, this,
            [this](QObject* going) { _teardown->frameGoing(static_cast<SubWindow*>(going)); });
    connect(subWindow, &QObject::destroyed, this, &MainWindow::_handleCloseEvent);

    // 9.
    _subWindowActivated(subWindow);
    if (made) *made = subWindow;
    emit newSubWindowSignal(subWindow);
    return subWindow;
}

SubWindow* MainWindow::newSubWindow() { return newSubWindow(nullptr); }

void MainWindow::toggleSideBar(bool show) {
    // Without an active sub-window the key is null and matches no record: the panel is then shown
    // or hidden with whatever page the stack already has, and the splitter's sizes are not set.
    const auto it = _subFrames.find(static_cast<const QObject*>(_mdiArea->activeSubWindow()));
    if (show && it != _subFrames.end()) _sideBarStack->setCurrentWidget(it->sideBar);
    // The keys stay with the active view: a panel that goes while one of
    // its widgets has the focus (a check box clicked) would hand the focus to
    // the next widget of the chain, another sub-window perhaps, which the
    // focus makes the active one.
    QWidget* focus = QApplication::focusWidget();
    if (!show && focus && _sideBarScrollArea->isAncestorOf(focus)) {
        if (AbstractSubWindow* active = _mdiArea->activeSubWindow()) active->setFocus(Qt::OtherFocusReason);
    }
    _sideBarScrollArea->setVisible(show);
    _sideBarStack->setVisible(show);
    // The panel opens at its full width; the splitter keeps no size for a
    // hidden widget, so the sizes follow the showing.
    if (show && it != _subFrames.end()) {
        const int panel = _sideBarScrollArea->maximumWidth();
        // In a splitter 1200 wide, the panel's 375 leaves 825 for the sub-windows. QSplitter
        // itself spreads the small difference that its handle makes.
        _splitter->setSizes({_splitter->width() - panel, panel});
    }
}

void MainWindow::disableClose() { _closeDisabled = true; }

void MainWindow::enableClose() { _closeDisabled = false; }

// Lifts the lock of disableClose first, so this call closes a window whose title-bar button is
// being ignored. QWidget::close is not virtual: a call through a base class pointer does not come
// here and still meets the lock.
void MainWindow::close() {
    _closeDisabled = false;
    QMainWindow::close();
}

// Writes one identifier per line, each ended by a newline, so no sub-windows give an empty string.
// Earlier content of the string is discarded.
void MainWindow::subFrames(QString* returnList) {
    if (!returnList) return;
    returnList->clear();
    for (AbstractSubWindow* w : _mdiArea->subWindowList())
        *returnList += remoteObjectId(w) + QLatin1Char('\n');
}

// Any value but 0 switches the box on. Signals are left unblocked on purpose here: toggled is what
// carries the change to the core.
void MainWindow::synchronizeViewport(int val) { _synchronizeViewportBox->setChecked(val != 0); }

void MainWindow::synchronizeContrast(int val) { _synchronizeContrastBox->setChecked(val != 0); }

void MainWindow::synchronizeStatistics(int val) { _synchronizeStatisticsBox->setChecked(val != 0); }

// A locked window refuses to close. With _quitOnClose the application's event loop is told to end.
// Otherwise the event is refused too, but the window is hidden and deleted later, so that the
// destructor runs from the event loop and not inside this handler.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (_closeDisabled) {
        event->ignore();
        return;
    }
    if (_quitOnClose) {
        QCoreApplication::quit();
        event->accept();
        return;
    }
    event->ignore();
    hide();
    deleteLater();
}

// Accepts a drag whatever it carries; the choice is left to dropEvent, which uses URLs of local
// files and passes over the rest.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void MainWindow::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void MainWindow::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (!url.isLocalFile()) continue;
            // A dropped file gets a sub-window of its own, so three files open three; the active
            // one is not reused, unlike in _open.
            newSubWindow()->loadFile(pathCharsOfName(url.toLocalFile()));
        }
    }
    event->accept();
}

void MainWindow::_about() { About about(this); }

void MainWindow::_open() {
    const QStringList filters = openNameFilters();
    QFileDialog dialog(nullptr, QString(), QStringLiteral("/"), QString());
    dialog.setDirectory(openDirectory());
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(filters);
    dialog.setViewMode(QFileDialog::List);
    dialog.setOptions(QFileDialog::DontResolveSymlinks | QFileDialog::DontConfirmOverwrite |
                      QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly |
                      QFileDialog::HideNameFilterDetails);

    // The application's focus changes would activate sub-windows while the
    // dialog takes and gives back the focus.
    QCoreApplication* app = QCoreApplication::instance();
    // The former state is kept and put back, so a block that was already in place outlasts the
    // dialog.
    const bool wasBlocked = app->blockSignals(true);
    const int result = dialog.exec();
    app->blockSignals(wasBlocked);

    QStringList files;
    if (result == QDialog::Accepted) {
        // The folder is remembered on acceptance only; a cancelled dialog leaves the stored one
        // alone and returns with the empty list.
        files = dialog.selectedFiles();
        setOpenDirectory(dialog.directory().absolutePath());
    }
    if (files.isEmpty()) return;
    // Loads into the active sub-window and makes a new one only when none is active.
    SubWindow* target = activeSubWindow();
    if (!target) target = newSubWindow();
    target->loadFile(pathCharsOfName(files.first()));
}

void MainWindow::_openHelpBrowser() {
    const QString address = helpAddress();
    std::cout << address.toStdString() << std::endl;
    QDesktopServices::openUrl(QUrl(address));
}

void MainWindow::_toggleMovieMode(bool on) {
    if (SubWindow* active = activeSubWindow()) active->service()->setMovieMode(on);
}

void MainWindow::_toggleWatchSeriesMode(bool on) {
    if (SubWindow* active = activeSubWindow()) active->service()->setWatchSeriesMode(on);
}

// Switching the mode on without an active sub-window makes one to carry it. Switching it off then
// has no service to reach and does nothing.
void MainWindow::_toggleBrenkMonitorMode(bool on) {
    if (SubWindow* active = activeSubWindow()) {
        active->service()->setBrenkMonitorMode(on);
    } else if (on) {
        newSubWindow()->service()->setBrenkMonitorMode(true);
    }
}

// With an active sub-window the target goes to its service. Without one the values become
// BrenkMonitor's defaults, from which _createActions also fills the form of a main window made
// later.
void MainWindow::_setBrenkMonitorHost(QString host, int port, double minPause) {
    if (SubWindow* active = activeSubWindow()) {
        active->service()->setBrenkMonitorHost(host, port, minPause);
    } else {
        BrenkMonitor::setDefaultHost(host);
        BrenkMonitor::setDefaultPort(port);
        BrenkMonitor::setDefaultMinPause(minPause);
    }
}

void MainWindow::_handleCloseEvent(QObject* object) {
    // The object is already past its SubWindow destructor here, so its address serves only as a
    // key. The record holds that address as a QObject pointer, taken when the sub-window was made,
    // and the pointer in frame.subWindow must not be followed any more.
    const auto it = _subFrames.find(static_cast<const QObject*>(object));
    if (it != _subFrames.end()) {
        const SubFrame frame = *it;
        _subFrames.erase(it);
        // The view model's deletion is passed on as a function, to be run at the right point of
        // the side bars' teardown. It refers to the local copy of the record, so it has to be
        // called before this block ends.
        _teardown->frameGone(frame.sideBar, [this, &frame] { _core.deleteService(frame.service); });
    }
    if (_mdiArea->subWindowList().isEmpty()) {
        // With the last sub-window gone the panel is hidden directly, because _setAction blocks
        // the toggled signal that would otherwise run toggleSideBar.
        _sideBarScrollArea->hide();
        _sideBarStack->hide();
        _setAction(_toolsAction, false, false);
        _setAction(_movieModeAction, false, false);
        _setAction(_watchSeriesAction, false, false);
        // The monitor button is unchecked but stays enabled, since switching it on is also a way
        // to open a sub-window. The blocker keeps the change from being taken for a click.
        const QSignalBlocker blocker(_brenkMonitorButton);
        _brenkMonitorButton->setChecked(false);
    }
}

// Turns the stack to the side bars of the given sub-window even while the panel is hidden, and
// leaves its visibility alone. A null pointer keeps the present page.
void MainWindow::_subWindowActivated(AbstractSubWindow* subWindow) {
    if (!subWindow) return;
    const auto it = _subFrames.find(static_cast<const QObject*>(subWindow));
    if (it != _subFrames.end()) _sideBarStack->setCurrentWidget(it->sideBar);
}

void MainWindow::_setSideBarVisibleSlot(SideBar* bar) {
    // The bar has just been shown: its place in the panel is known once the
    // layouts have run, so the panel scrolls when control returns to the
    // event loop.
    QPointer<SideBar> shown(bar);
    // The window is the context of the queued call, so the call is dropped if the window is
    // deleted first.
    QMetaObject::invokeMethod(
        this,
        [this, shown] {
            // The bar may have been deleted or hidden again since the call was queued, so both are
            // checked. The zero margins scroll no further than is needed to bring it into view.
            if (shown && shown->isVisible()) _sideBarScrollArea->ensureWidgetVisible(shown, 0, 0);
        },
        Qt::QueuedConnection);
}

void MainWindow::_setKeyboardShortcutMode(bool on) {
    _keyboardShortcutMode = on;
    // Written at every change, so the constructor of the next window finds the latest mode.
    QSettings().setValue(QLatin1String(KEYBOARD_SHORTCUT_MODE), on);
}

void MainWindow::_openExportDialog() {
    if (SubWindow* active = activeSubWindow()) active->openExportDialog();
}

void MainWindow::_openSaveAsDialog() {
    if (SubWindow* active = activeSubWindow()) active->openSaveAsDialog();
}

void MainWindow::_createActions() {
    // Makes a shortcut separate from the action of the same command, which lets hideToolBar
    // silence the keys as a group. The key must not be set on the action as well: Qt would find it
    // ambiguous and trigger neither. The slot may be a lambda or a member function.
    auto windowShortcut = [this](const QKeySequence& keys, auto slot) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
        _windowShortcuts.append(shortcut);
    };

    _newWindowAction = new QAction(QStringLiteral("New Window"), this);
    _newWindowAction->setToolTip(QStringLiteral("Open new window (Ctrl N)"));
    // newSubWindow is overloaded, so a lambda names the version without arguments.
    connect(_newWindowAction, &QAction::triggered, this, [this] { newSubWindow(); });
    windowShortcut(QKeySequence(QKeySequence::New), [this] { newSubWindow(); });

    _openAction = new QAction(tr("Open"), this);
    _openAction->setToolTip(QStringLiteral("Open Image File (Ctrl O)"));
    connect(_openAction, &QAction::triggered, this, &MainWindow::_open);
    windowShortcut(QKeySequence(QKeySequence::Open), &MainWindow::_open);

    _exportAction = new QAction(tr("Export"), this);
    _exportAction->setToolTip(QStringLiteral("Export to image format like png, jpg,.. (Ctrl P)"));
    connect(_exportAction, &QAction::triggered, this, &MainWindow::_openExportDialog);
    windowShortcut(QKeySequence(tr("Ctrl+P")), &MainWindow::_openExportDialog);

    _saveAsAction = new QAction(tr("Save As"), this);
    _saveAsAction->setToolTip(
        QStringLiteral("Save image as cbf, tif or h5. Some header data may be lost. (Ctrl S)"));
    connect(_saveAsAction, &QAction::triggered, this, &MainWindow::_openSaveAsDialog);
    windowShortcut(QKeySequence(tr("Ctrl+S")), &MainWindow::_openSaveAsDialog);

    _synchronizeViewportBox = new QCheckBox(QStringLiteral("Synchronize Viewport"), this);
    // The box takes over the core's state before it is connected, so this first value is not sent
    // back. From then on the two are linked both ways; the circle ends because setChecked emits
    // toggled only when the state really changes.
    _synchronizeViewportBox->setChecked(_core.synchronizeViewport());
    connect(_synchronizeViewportBox, &QCheckBox::toggled, &_core, &OstrelCore::synchronizeViewportSlot);
    connect(&_core, &OstrelCore::synchronizeViewportSignal, _synchronizeViewportBox, &QCheckBox::setChecked);

    _synchronizeContrastBox = new QCheckBox(QStringLiteral("Synchronize Contrast"), this);
    _synchronizeContrastBox->setChecked(_core.synchronizeContrast());
    connect(_synchronizeContrastBox, &QCheckBox::toggled, &_core, &OstrelCore::synchronizeContrastSlot);
    connect(&_core, &OstrelCore::synchronizeContrastSignal, _synchronizeContrastBox, &QCheckBox::setChecked);

    _synchronizeStatisticsBox = new QCheckBox(QStringLiteral("Synchronize Statistics"), this);
    _synchronizeStatisticsBox->setChecked(_core.synchronizeStatistics());
    // This one box drives two settings of the core, statistics and peaks, and follows the signals
    // of both. A change of either therefore moves the box, whose toggled signal brings the other
    // into line.
    connect(_synchronizeStatisticsBox, &QCheckBox::toggled, &_core, &OstrelCore::synchronizeStatisticsSlot);
    connect(_synchronizeStatisticsBox, &QCheckBox::toggled, &_core, &OstrelCore::synchronizePeaksSlot);
    connect(&_core, &OstrelCore::synchronizeStatisticsSignal, _synchronizeStatisticsBox,
            &QCheckBox::setChecked);
    connect(&_core, &OstrelCore::synchronizePeaksSignal, _synchronizeStatisticsBox, &QCheckBox::setChecked);

    _movieModeAction = new QAction(QStringLiteral("Movie Mode"), this);
    _movieModeAction->setToolTip(QStringLiteral(
        "Successively load all images of the current series. \nLoad image to enable this mode."));
    _movieModeAction->setCheckable(true);
    _movieModeAction->setEnabled(false);
    // triggered is emitted for a user's click but not by setChecked, so showing a mode from code
    // does not command the service. The watch action is connected the same way.
    connect(_movieModeAction, &QAction::triggered, this, &MainWindow::_toggleMovieMode);

    _watchSeriesAction = new QAction(QStringLiteral("Watch Series"), this);
    _watchSeriesAction->setToolTip(
        QStringLiteral("Watch currently opened series. \nLoad image to enable this mode."));
    _watchSeriesAction->setCheckable(true);
    _watchSeriesAction->setEnabled(false);
    connect(_watchSeriesAction, &QAction::triggered, this, &MainWindow::_toggleWatchSeriesMode);

    // The host form gets the defaults before it is connected, so they do not
    // come back as a new target.
    _brenkMonitorHostWidget = new BrenkWidget(this);
    _brenkMonitorHostWidget->setHost(BrenkMonitor::defaultHost(), BrenkMonitor::defaultPort(),
                                     BrenkMonitor::defaultMinPause());
    connect(_brenkMonitorHostWidget, &BrenkWidget::newHost, this, &MainWindow::_setBrenkMonitorHost);
    _brenkMonitorButton = new PopupButton(_brenkMonitorHostWidget, this);
    _brenkMonitorButton->setText(QStringLiteral("BRENK Monitor"));
    // Replaces the delayed mode set by the button's constructor: a click on the button toggles the
    // mode, while the arrow beside it opens the host form.
    _brenkMonitorButton->setPopupMode(QToolButton::MenuButtonPopup);
    _brenkMonitorButton->setToolTip(QStringLiteral(
        "Click to switch on/off BRENK Monitor Mode, click right arrow to setup BRENK Monitor Mode"));
    _brenkMonitorButton->setCheckable(true);
    _brenkMonitorButton->setChecked(false);
    // toggled fires for setChecked too, so code that only shows the state has to block the
    // button's signals, as setBrenkMonitorMode and _handleCloseEvent do.
    connect(_brenkMonitorButton, &QToolButton::toggled, this, &MainWindow::_toggleBrenkMonitorMode);

    _documentationAction = new QAction(QStringLiteral("Documentation"), this);
    _documentationAction->setToolTip(QStringLiteral("Open OSTREL help in default browser"));
    connect(_documentationAction, &QAction::triggered, this, &MainWindow::_openHelpBrowser);

    _aboutAction = new QAction(QStringLiteral("About"), this);
    _aboutAction->setToolTip(QStringLiteral("About OSTREL"));
    connect(_aboutAction, &QAction::triggered, this, &MainWindow::_about);

    _keysAction = new QAction(QStringLiteral("Keys"), this);
    _keysAction->setToolTip(QStringLiteral(
        "Enable/disable keyboard shortcut mode (Esc)\n\nIn shortcut mode the following shortcuts "
        "are available:\nF: Set foreground by mouse dragging \nB: Set background by mouse "
        "dragging \nN: Next image\nP: Previous image\n+: Zoom in\n-: Zoom out"));
    _keysAction->setShortcut(QKeySequence(Qt::Key_Escape));
    _keysAction->setCheckable(true);
    // Set before the connection below, so that restoring the mode does not write it to the
    // settings again.
    _keysAction->setChecked(_keyboardShortcutMode);
    connect(_keysAction, &QAction::toggled, this, &MainWindow::_setKeyboardShortcutMode);

    _toolsAction = new QAction(QStringLiteral("Tools"), this);
    _toolsAction->setToolTip(QStringLiteral("Show/hide toolbar of active window"));
    _toolsAction->setCheckable(true);
    _toolsAction->setChecked(false);
    // Usable only while there are side bars to show: newSubWindow enables it, and
    // _handleCloseEvent disables it after the last sub-window.
    _toolsAction->setEnabled(false);
    connect(_toolsAction, &QAction::toggled, this, &MainWindow::toggleSideBar);
}

void MainWindow::_createMenus() {
    const QString& style = barStyleSheet();
    // A second call would add another control bar and repeat the groups, so it ends here.
    if (_controlBar) return;

    // This is QMainWindow's addToolBar, which returns a new bar owned by the window. The ribbon's
    // method of the same name, used below, returns a selector action instead.
    _controlBar = addToolBar(tr("Control Bar"));
    _controlBar->setStyleSheet(style);
    _controlBar->setFloatable(false);
    _controlBar->setMovable(false);
    _ribbon->setStyleSheet(style);
    _rightToolBar->setStyleSheet(style);

    const QString file = QStringLiteral("File");
    // The group must exist before its entries are added, since the ribbon ignores unknown names.
    // File is added first and is therefore the page shown at the start.
    _controlBar->addAction(_ribbon->addToolBar(file));
    _ribbon->addAction(file, _newWindowAction);
    _ribbon->addAction(file, _openAction);
    _ribbon->addAction(file, _saveAsAction);
    _ribbon->addAction(file, _exportAction);
    _ribbon->addSeparator(file);

    const QString synchronize = QStringLiteral("Synchronize");
    _controlBar->addAction(_ribbon->addToolBar(synchronize));
    // Check boxes go in as widgets, and the tool bar takes ownership of them, so they live no
    // longer than this group's bar. The same holds for the monitor button below.
    _ribbon->addWidget(synchronize, _synchronizeViewportBox);
    _ribbon->addWidget(synchronize, _synchronizeContrastBox);
    _ribbon->addWidget(synchronize, _synchronizeStatisticsBox);

    const QString autoLoad = QStringLiteral("Auto Load");
    _controlBar->addAction(_ribbon->addToolBar(autoLoad));
    _ribbon->addAction(autoLoad, _movieModeAction);
    _ribbon->addAction(autoLoad, _watchSeriesAction);
    _ribbon->addWidget(autoLoad, _brenkMonitorButton);

    const QString help = QStringLiteral("Help");
    _controlBar->addAction(_ribbon->addToolBar(help));
    _ribbon->addAction(help, _documentationAction);
    _ribbon->addAction(help, _aboutAction);

    _controlBar->addSeparator();
    // This spacer takes the free width and so pushes the logo to the right; the one after the logo
    // keeps at least 10 pixels from the edge.
    _controlBar->addWidget(spacerWidget(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred));
    auto* logo = new SvgWidget(QStringLiteral(":/icons/halvren_logo.svg"));
    logo->setHeight(15);
    _controlBar->addWidget(logo);
    QWidget* end = spacerWidget(QSizePolicy::Preferred, QSizePolicy::Preferred);
    end->setMinimumWidth(10);
    _controlBar->addWidget(end);

    // The same arrangement as in the control bar: the free room comes first, which keeps Keys and
    // Tools at the right end.
    _rightToolBar->addWidget(spacerWidget(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred));
    _rightToolBar->addAction(_keysAction);
    _rightToolBar->addAction(_toolsAction);
    QWidget* rightEnd = spacerWidget(QSizePolicy::Preferred, QSizePolicy::Preferred);
    rightEnd->setMinimumWidth(10);
    _rightToolBar->addWidget(rightEnd);
}

// Changes the action without running the slots connected to it. Buttons that show it still follow,
// because Qt informs an action's widgets by event, which blocked signals do not stop.
void MainWindow::_setAction(QAction* action, bool enabled) {
    const QSignalBlocker blocker(action);
    action->setEnabled(enabled);
}

// Sets the check mark under the same blocker. For Tools this means that toggleSideBar does not
// run, so a caller that changes its mark must show or hide the panel itself.
void MainWindow::_setAction(QAction* action, bool enabled, bool checked) {
    const QSignalBlocker blocker(action);
    action->setEnabled(enabled);
    action->setChecked(checked);
}

}  // namespace ostrel
