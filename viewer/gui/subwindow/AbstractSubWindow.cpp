/*
 * Keeps a title bar above one content widget and matches the bar's colour to an active flag.
 * Activation comes from a focus change into the window or from setActivated(true), and both end in
 * _becomeActive, which sets the flag, restyles the bar and then emits. Losing focus does not
 * deactivate the window; that takes setActivated(false) or disabling it. The exit button runs
 * through QWidget::close to closeEvent, which refuses the close and passes the request on as
 * terminated.
 */
#include "subwindow/AbstractSubWindow.h"

#include <QActionEvent>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "style/GlobalStyle.h"
#include "style/SharedIcons.h"
#include "subwindow/TitleLabel.h"

// The resources of a static library are registered by hand, outside any namespace.
static void initSubWindowResources() { Q_INIT_RESOURCE(subwindow); }

namespace ostrel {

namespace {

constexpr int BAR_HEIGHT = 25;

// Clamps before narrowing: 300 becomes 255, where a bare cast to uchar would wrap it to 44, and -5
// becomes 0 instead of 251.
uchar clampComponent(int value) { return uchar(std::clamp(value, 0, 255)); }

// _styleSheet fills the placeholders in order: %1 the font family, %2 the point size of labels, %3
// the background of a combo box's list.
const char* const CONTROLS_STYLE =
    "QPushButton {border: 1px; border-color: rgb(255,100,100); border-radius: 0px;"
    "background-color: rgba(0,0,0,0);min-height: 25px; max-height: 25px; min-width: 25px;}"
    "QPushButton:hover {background-color: rgba(255,255,255,50);}"
    "QPushButton:pressed {background-color: rgba(255,255,255,50);}"
    "QToolButton {border: none; border-color: rgb(255,100,100); border-radius: 0px;"
    "background-color: rgba(0,0,0,0);min-height: 25px; max-height: 25px; min-width: 25px;}"
    "QToolButton:hover {background-color: rgba(255,255,255,50);}"
    "QToolButton:pressed {background-color: rgba(255,255,255,50);}"
    "QComboBox{margin: 0px; border: 1px solid black;min-height: 20px; max-height: 20 px; min-width: 30px;"
    "background-color: transparent;}"
    "QComboBox::drop-down{border:none; }"
    "QComboBox::down-arrow{image: url(:icons/down.svg); width: 8px;}"
    "QComboBox QAbstractItemView { border: none; background-color: %3;}"
    "QLabel {font-family: %1; font-weight: bold; font-size: %2pt;}";

}  // namespace

// --- Title bar ----------------------------------------------------------------

AbstractSubWindow::TitleBar::TitleBar() : _activeColor(20, 100, 220, 255), _nonActiveColor(70, 70, 70, 255) {
    // Has to run before the close mark is drawn, since its SVG is read from these resources.
    initSubWindowResources();
    _titleLabel = new TitleLabel;
    _titleLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    _exitButton = new QPushButton;
    // The lambda captures nothing, so it converts to the plain function pointer sharedIcon takes.
    // It runs for the first bar only; later bars get the kept icon.
    _exitButton->setIcon(sharedIcon(QStringLiteral("sub-window close mark"), [] {
        QPixmap icon(10, 10);
        icon.fill(QColor(255, 255, 255, 0));
        {
            // The inner scope ends the painter before the pixmap is handed to the icon.
            QPainter painter(&icon);
            QSvgRenderer(QStringLiteral(":/icons/checked.svg")).render(&painter);
        }
        return QIcon(icon);
    }));

    setMinimumHeight(BAR_HEIGHT);
    setMaximumHeight(BAR_HEIGHT);

    _toolLayout = new QHBoxLayout;
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(10);
    layout->addLayout(_toolLayout, 0);
    layout->addWidget(_titleLabel, 0);
    layout->addSpacing(10);
    layout->addWidget(_exitButton, 0);
    setLayout(layout);

    _activeSheet = _styleSheet(_activeColor);
    _nonActiveSheet = _styleSheet(_nonActiveColor);
    setStyleSheet(_nonActiveSheet);
}

void AbstractSubWindow::TitleBar::setTitle(const QString& title) { _titleLabel->setTitle(title); }

QPushButton* AbstractSubWindow::TitleBar::exitButton() const { return _exitButton; }

// _count is the next free index of the tool layout and is shared with addSpacing and actionEvent.
// A widget, a spacing and an action take 0, 1 and 2; the spacing is missing from _widgets, so
// positions there are not layout indices.
void AbstractSubWindow::TitleBar::addWidget(QWidget* widget) {
    _toolLayout->insertWidget(_count++, widget, 0, Qt::AlignVCenter);
    _widgets.append(widget);
}

void AbstractSubWindow::TitleBar::addSpacing(int size) { _toolLayout->insertSpacing(_count++, size); }

void AbstractSubWindow::TitleBar::showExitButton() { _exitButton->show(); }

void AbstractSubWindow::TitleBar::hideExitButton() { _exitButton->hide(); }

// Holds the buttons made in actionEvent as well as the widgets added directly, so hiding or
// showing this list covers both.
QList<QWidget*> AbstractSubWindow::TitleBar::titleWidgets() const { return _widgets; }

QList<QAction*> AbstractSubWindow::TitleBar::titleActions() const { return _actions; }

void AbstractSubWindow::TitleBar::setActiveColor(uchar red, uchar green, uchar blue) {
    _activeColor = QColor(red, green, blue, 255);
    _activeSheet = _styleSheet(_activeColor);
}

void AbstractSubWindow::TitleBar::setNonActiveColor(uchar red, uchar green, uchar blue) {
    _nonActiveColor = QColor(red, green, blue, 255);
    _nonActiveSheet = _styleSheet(_nonActiveColor);
}

void AbstractSubWindow::TitleBar::setActivated(bool activated) {
    _active = activated;
    const QString& sheet = activated ? _activeSheet : _nonActiveSheet;
    if (styleSheet() != sheet) setStyleSheet(sheet);
}

// A width of 0 lets the frame's layout squeeze the bar below what its title and tools ask for, so
// they do not set the window's least width.
QSize AbstractSubWindow::TitleBar::minimumSizeHint() const {
    return QSize(0, QWidget::minimumSizeHint().height());
}

// Qt calls this from within addAction, so the button exists when addTitleBarAction returns.
void AbstractSubWindow::TitleBar::actionEvent(QActionEvent* event) {
    // Only added actions get a button; the button of a removed action stays.
    if (event->type() != QEvent::ActionAdded) return;
    QAction* action = event->action();
    auto* button = new QToolButton;
    button->setDefaultAction(action);
    button->setIconSize(QSize(25, 15));
    _toolLayout->insertWidget(_count++, button, 0, Qt::AlignVCenter);
    _actions.append(action);
    _widgets.append(button);
}

// The gradient runs from a lighter tone at the top, 60 more per component and capped at 255, down
// to the colour itself. The default active colour (20, 100, 220) gives (80, 160, 255), that is
// #50a0ff above #1464dc.
QString AbstractSubWindow::TitleBar::_styleSheet(const QColor& color) {
    const QColor light(std::min(color.red() + 60, 255), std::min(color.green() + 60, 255),
                       std::min(color.blue() + 60, 255), 255);
    const QString gradient = QStringLiteral(
                                 "QWidget {background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,"
                                 "stop: 0 %1, stop: 1 %2);}")
                                 .arg(light.name(), color.name());
    const QString controls =
        QString::fromLatin1(CONTROLS_STYLE).arg(GLOBALSTYLE::fontFamily).arg(10).arg(color.name());
    // The order matters: the QWidget rule also matches buttons and combo boxes with equal
    // specificity, and the later rule wins, so their transparent backgrounds must follow the
    // gradient.
    return gradient + controls;
}

// --- Frame --------------------------------------------------------------------

AbstractSubWindow::AbstractSubWindow(QWidget* parent) : QWidget(parent) {
    _titleBar = new TitleBar;
    _titleBar->setActivated(false);
    _titleBar->setTitle(QString());
    connect(_titleBar->exitButton(), &QPushButton::clicked, this, &QWidget::close);
    _layout = new QVBoxLayout;
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _layout->addWidget(_titleBar, 0);
    setLayout(_layout);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    connect(qApp, &QApplication::focusChanged, this, &AbstractSubWindow::_processFocusChanged);
}

AbstractSubWindow::~AbstractSubWindow() = default;

// Taking the old widget out of the layout alone would leave it a child of the frame, destroyed
// along with it, hence setParent(nullptr). Index 1 is the place below the title bar; a null widget
// leaves the bar alone.
void AbstractSubWindow::setWidget(QWidget* widget) {
    if (_widget) {
        _layout->removeWidget(_widget);
        _widget->setParent(nullptr);
    }
    _widget = widget;
    if (widget) _layout->insertWidget(1, widget, 0);
}

void AbstractSubWindow::addTitleBarWidget(QWidget* widget) { _titleBar->addWidget(widget); }

void AbstractSubWindow::addTitleBarAction(QAction* action) { _titleBar->addAction(action); }

void AbstractSubWindow::addTitleBarSpacing(int size) { _titleBar->addSpacing(size); }

bool AbstractSubWindow::active() const { return _active; }

void AbstractSubWindow::setActivated(bool activated) {
    // Without a change of state nothing is emitted, so repeated calls are silent.
    if (activated == _active) return;
    if (activated)
        _becomeActive();
    else
        _becomeInactive();
}

void AbstractSubWindow::hideToolButtons() {
    for (QWidget* widget : _titleBar->titleWidgets()) widget->hide();
    _titleBar->hideExitButton();
}

void AbstractSubWindow::showToolButtons() {
    for (QWidget* widget : _titleBar->titleWidgets()) widget->show();
    _titleBar->showExitButton();
}

void AbstractSubWindow::setActiveColor(int red, int green, int blue) {
    _titleBar->setActiveColor(clampComponent(red), clampComponent(green), clampComponent(blue));
    // The bar shows a new colour at once when it is the one in use.
    if (_titleBar->activated()) _titleBar->setActivated(true);
    update();
}

void AbstractSubWindow::setNonActiveColor(int red, int green, int blue) {
    _titleBar->setNonActiveColor(clampComponent(red), clampComponent(green), clampComponent(blue));
    if (!_titleBar->activated()) _titleBar->setActivated(false);
    update();
}

void AbstractSubWindow::closeEvent(QCloseEvent* event) {
    // The receiver of terminated decides the window's end.
    event->ignore();
    emit terminated(this);
}

void AbstractSubWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // Enabling the window again does not bring the active state back; that waits for the next
        // focus change into it or for setActivated(true).
        if (!isEnabled() && _active) _becomeInactive();
    } else if (event->type() == QEvent::WindowTitleChange) {
        _titleBar->setTitle(windowTitle());
    }
    QWidget::changeEvent(event);
}

void AbstractSubWindow::_processFocusChanged(QWidget*, QWidget* now) {
    // now is null when the application loses focus, and the window then stays active. The test
    // against this is needed because isAncestorOf is false for the widget itself.
    if (now && !_active && (now == this || isAncestorOf(now))) _becomeActive();
}

void AbstractSubWindow::_becomeActive() {
    // Set before setFocus, whose focusChanged signal re-enters _processFocusChanged; with the flag
    // still false, activation would run a second time from there.
    _active = true;
    _titleBar->setActivated(true);
    if (!hasFocus()) setFocus(Qt::OtherFocusReason);
    emit gotActivated(this);
    emit windowStateChanged(Qt::WindowNoState, Qt::WindowActive);
}

void AbstractSubWindow::_becomeInactive() {
    _active = false;
    _titleBar->setActivated(false);
    emit windowStateChanged(Qt::WindowActive, Qt::WindowNoState);
}

}  // namespace ostrel
