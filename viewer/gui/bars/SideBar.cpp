/*
 * Gives the bars their common look and shows or hides the bars of one sync class together. A bar
 * enters itself in a static map when it is built and is connected both ways to the bars already
 * there; a toggle then travels by signal to its peers, while a static flag keeps them from passing
 * it on again. The class's state lives as long as the class has a bar and starts from a preset,
 * which therefore has to be set before the first bar is built. The static maps have no lock, so
 * bars belong to the GUI thread.
 */
#include "bars/SideBar.h"

#include "bars/ContainerSideBar.h"
#include "style/GlobalStyle.h"

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope.
static void initBarsResources() { Q_INIT_RESOURCE(bars); }

namespace ostrel {

// Holds the living bars by class without owning them; an empty set is removed with its class.
std::map<unsigned long long, std::set<SideBar*>> SideBar::_syncMap;
// The shared state of each class that has a bar, as returned by visible().
std::map<unsigned long long, bool> SideBar::_globalVisibleMap;
// Presets stay here when the bars are gone and serve again for a class that is built anew.
std::map<unsigned long long, bool> SideBar::_defaultVisibleMap;
// False only while a toggle is being passed to the peers.
bool SideBar::_emitSignal = true;

namespace {

// Light grey text in the viewer's font on the panel's dark background, white
// input fields; built once, on first use.
const QString& sideBarStyleSheet() {
    // Each arg call replaces every occurrence of the lowest marker left, so the order must stay
    // font family, point size, grey level: rgb(%3,%3,%3) becomes rgb(232,232,232). The resources
    // are registered first because the sheet names an icon by its resource path.
    static const QString sheet = [] {
        initBarsResources();
        return QStringLiteral(
                   "QWidget { background-color: transparent;  color: rgb(%3,%3,%3); font-family: %1; "
                   "font-size: "
                   "%2pt;}"
                   "QSpinBox { background-color: white; color: black; height: 25px; font-family: %1; "
                   "font-size: "
                   "%2pt;}"
                   "QDoubleSpinBox { background-color: white; color: black; height: 25px; font-family: %1; "
                   "font-size: %2pt;}"
                   "QCheckBox {background-color: transparent; font-family: %1; font-size: %2pt; color: "
                   "rgb(%3,%3,%3);}"
                   "QCheckBox::disabled{background-color: transparent; color: rgba(150,150,150,255);}"
                   "QCheckBox::indicator {width: 12px;height: 12px;background-color: rgba(255,255,255,255);}"
                   "QCheckBox::indicator::disabled {width: 12px;height: 12px;background-color: "
                   "rgba(150,150,150,255);}"
                   "QCheckBox::indicator::checked {image: url(:icons/checkedWhiteBackground.png); "
                   "background-color: rgba(255,255,255,255);}"
                   // The panel's transparent ground would leave a radio button's
                   // circle dark on dark: drawn white as the check boxes are, a dot
                   // when it is chosen.
                   "QRadioButton::indicator {width: 12px; height: 12px; border-radius: 6px; "
                   "background-color: rgba(255,255,255,255);}"
                   "QRadioButton::indicator::disabled {background-color: rgba(150,150,150,255);}"
                   "QRadioButton::indicator::checked {background-color: qradialgradient(cx: 0.5, cy: 0.5, "
                   "radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 black, stop: 0.4 black, stop: 0.5 white, stop: 1 "
                   "white);}"
                   "QRadioButton::indicator::checked::disabled {background-color: qradialgradient(cx: 0.5, "
                   "cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 rgb(70,70,70), stop: 0.4 rgb(70,70,70), "
                   "stop: 0.5 rgb(150,150,150), stop: 1 rgb(150,150,150));}"
                   "QLabel {background-color: transparent; color: rgb(%3,%3,%3);  font-family: %1; "
                   "font-size: "
                   "%2pt;}"
                   "QLineEdit{background-color: white; border: 0px; margin: 0px; color: black;  font-family: "
                   "%1; "
                   "font-size: %2pt;}"
                   "QLineEdit::disabled{background-color: rgba(150,150,150,255); border: 0px; margin: 0px; "
                   "color: "
                   "black;  font-family: %1; font-size: %2pt;}"
                   "QTextEdit{background-color: white; border: 1px solid rgba(10,10,10,255); margin: 1px "
                   "solid "
                   "rgba(10,10,10,255); color: black;  font-family: %1; font-size: %2pt;}"
                   "QPushButton {color: black; border: 1px solid rgba(10,10,10,255); border-radius: 6px; "
                   "background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(200,200,200), "
                   "stop: "
                   "1 rgb(50,50,50));}"
                   "QPushButton::disabled {border: 1px solid rgba(10,10,10,255); border-radius: 6px; color: "
                   "rgb(70,70,70);background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 "
                   "rgb(200,200,200), stop: 1 rgb(100,100,100));}"
                   "QPushButton::pressed {border: 1px solid rgba(10,10,10,255); border-radius: 6px; "
                   "background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 white, stop: 1 "
                   "rgb(100,100,100));}"
                   "QToolButton {color: black; border: 1px solid rgba(10,10,10,255); border-radius: 6px; "
                   "background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(200,200,200), "
                   "stop: "
                   "1 rgb(50,50,50));}"
                   "QToolButton::disabled {border: 1px solid rgba(10,10,10,255); border-radius: 6px; color: "
                   "rgb(70,70,70);background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 "
                   "rgb(200,200,200), stop: 1 rgb(100,100,100));}"
                   "QToolButton::pressed {border: 1px solid rgba(10,10,10,255); border-radius: 6px; "
                   "background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 white, stop: 1 "
                   "rgb(100,100,100));}"
                   "QToolTip { color: black; background-color: white; border: 1px solid black; }"
                   "QMenu {color: black; background-color: white; border: 1px solid black;}")
            .arg(GLOBALSTYLE::fontFamily)
            .arg(10)
            .arg(232);
    }();
    return sheet;
}

}  // namespace

SideBar::SideBar(unsigned long long syncClass) : QWidget(nullptr), _syncClass(syncClass) {
    setAutoFillBackground(false);
    setStyleSheet(sideBarStyleSheet());
    // A bar starts hidden even if its class is marked visible; the constructor does not apply the
    // stored state.
    setVisible(false);
    setMaximumWidth(maxSideBarWidth);

    // Every two bars of a class follow each other both ways.
    std::set<SideBar*>& peers = _syncMap[_syncClass];
    for (SideBar* peer : peers) {
        connect(this, &SideBar::toggledVisible, peer, &SideBar::toggleVisible);
        connect(peer, &SideBar::toggledVisible, this, &SideBar::toggleVisible);
    }
    // Inserted after the loop, so that a bar is not connected to itself. The third bar of a class
    // makes four connections, two with each peer.
    peers.insert(this);

    // Only the first bar of a class takes the preset, or hidden if there is none; later ones find
    // the state the class has by then.
    if (_globalVisibleMap.find(_syncClass) == _globalVisibleMap.end()) {
        const auto preset = _defaultVisibleMap.find(_syncClass);
        _globalVisibleMap[_syncClass] = preset != _defaultVisibleMap.end() && preset->second;
    }
}

SideBar::~SideBar() {
    const auto entry = _syncMap.find(_syncClass);
    if (entry == _syncMap.end()) return;
    entry->second.erase(this);
    // The last bar takes the class's state with it, so a bar built later starts from the preset
    // again.
    if (entry->second.empty()) {
        _globalVisibleMap.erase(_syncClass);
        _syncMap.erase(entry);
    }
}

void SideBar::setTitle(const QString& title) { _title = title; }

QString SideBar::title() const { return _title; }

void SideBar::setInfoText(const QString& infoText) { _infoText = infoText; }

QString SideBar::infoText() const { return _infoText; }

void SideBar::setLevel(unsigned int level) { _level = level; }

unsigned int SideBar::level() const { return _level; }

// Level 0 has no title and, by toggleVisible, cannot be toggled either; level 1 is a little taller
// than the deeper ones.
int SideBar::titleHeight() const {
    switch (_level) {
        case 0:
            return 0;
        case 1:
            return 30;
        default:
            return 25;
    }
}

unsigned long long SideBar::syncClass() const { return _syncClass; }

ContainerSideBar* SideBar::parentSideBar() { return _parentSideBar; }

const ContainerSideBar* SideBar::parentSideBar() const { return _parentSideBar; }

// Records the container only; the Qt parent, and with it ownership, is not changed here.
void SideBar::setParentSideBar(ContainerSideBar* parent) { _parentSideBar = parent; }

// The state stored for the class, not whether this widget is on screen. The entry exists from the
// constructor until the last bar of the class is destroyed, so at() finds it.
bool SideBar::visible() const { return _globalVisibleMap.at(_syncClass); }

// Has no effect on a class that already has a bar, since the preset is read when the first one is
// built.
void SideBar::setDefaultVisibility(unsigned long long syncClass, bool visible) {
    _defaultVisibleMap[syncClass] = visible;
}

void SideBar::ensureVisible() {
    if (_parentSideBar) _parentSideBar->ensureVisible(this);
}

// Acts only on a real change: a hidden bar asked to show has isHidden() equal to visible and goes
// on, while a bar already in the wanted state returns. As a slot it also receives the toggles of
// its peers.
void SideBar::toggleVisible(bool visible) {
    // The explicit hidden flag, not the effective visibility (which also
    // depends on the ancestors).
    if (_level == 0 || isHidden() != visible) return;
    setVisible(visible);
    // Sent by every bar that becomes visible, peers included, as it stands outside the flag's
    // block.
    if (visible) emit gotVisbile(this);
    // With three bars A, B and C, toggling A clears the flag, stores the state and signals; B and
    // C run this slot within that emit, change themselves and skip this block. This relies on
    // direct calls, the default within one thread: the flag is set again as soon as the emit
    // returns.
    if (_emitSignal) {
        _emitSignal = false;
        // Stored before the signal, so that a receiver calling visible() gets the new state.
        _globalVisibleMap[_syncClass] = visible;
        emit toggledVisible(visible);
        _emitSignal = true;
    }
}

}  // namespace ostrel
