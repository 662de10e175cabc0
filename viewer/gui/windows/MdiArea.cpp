#include "MdiArea.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

#include "AbstractSubWindow.h"
#include "MdiSplitter.h"

static void initWindowsResources() { Q_INIT_RESOURCE(windows); }

namespace ostrel {

namespace {

// The logo, loaded once and kept for the life of the process.
QSvgRenderer& logoRenderer() {
    static QSvgRenderer* renderer = [] {
        initWindowsResources();
        return new QSvgRenderer(QStringLiteral(":/icons/ostrel256.svg"));
    }();
    return *renderer;
}

// The number of columns for n sub-windows: the integer ceiling of the square
// root (at least 1).
int columnCount(qsizetype n) {
    if (n < 1) return 1;
    auto c = qsizetype(std::ceil(std::sqrt(double(n))));
    // Guard the floating-point root at exact squares.
    while (c > 1 && (c - 1) * (c - 1) >= n) --c;
    while (c * c < n) ++c;
    return int(c);
}

}  // namespace

MdiArea::MdiArea(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _mainSplitter = new MdiSplitter(Qt::Horizontal, nullptr);
    layout->addWidget(_mainSplitter);
    _mainSplitter->show();
}

MdiArea::~MdiArea() = default;

AbstractSubWindow* MdiArea::addSubWindow(AbstractSubWindow* w) {
    _subWindows.append(w);
    connect(w, &AbstractSubWindow::gotActivated, this, &MdiArea::_processGotActivated);
    connect(w, &AbstractSubWindow::terminated, this, &MdiArea::_removeSlot);
    _rearrange();
    w->setActivated(true);
    return w;
}

void MdiArea::removeSubWindow(AbstractSubWindow* w) {
    const qsizetype index = _subWindows.indexOf(w);
    if (index < 0) return;
    _subWindows.removeAt(index);
    disconnect(w, nullptr, this, nullptr);
    if (_subWindows.isEmpty()) {
        _activeSubWindow = nullptr;
    } else if (w == _activeSubWindow) {
        // The first remaining one becomes active through its gotActivated;
        // should it already count itself active, take it as active here.
        AbstractSubWindow* first = _subWindows.first();
        _activeSubWindow = nullptr;
        first->setActivated(true);
        if (!_activeSubWindow) _processGotActivated(first);
    }
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
    _rearrange();
    update();
}

QSize MdiArea::sizeHint() const { return QWidget::sizeHint(); }

QSize MdiArea::minimumSizeHint() const { return sizeHint(); }

void MdiArea::_closeActiveSubwindow() {
    if (_activeSubWindow) removeSubWindow(_activeSubWindow);
}

void MdiArea::_processGotActivated(AbstractSubWindow* w) {
    _activeSubWindow = w;
    for (AbstractSubWindow* other : std::as_const(_subWindows))
        if (other != w) other->setActivated(false);
}

void MdiArea::_removeSlot(AbstractSubWindow* w) { removeSubWindow(w); }

void MdiArea::_rearrange() {
    const qsizetype n = _subWindows.size();
    for (AbstractSubWindow* w : std::as_const(_subWindows)) w->setParent(nullptr);

    const int columns = columnCount(n);
    const qsizetype remainder = n < 1 ? 0 : n % columns;
    while (_mainSplitter->count() < columns) _mainSplitter->addWidget(new MdiSplitter(Qt::Vertical, nullptr));
    while (_mainSplitter->count() > columns) delete _mainSplitter->widget(0);
    if (n == 0) return;

    const qsizetype perColumn = n / columns;
    int column = 0;
    auto* current = static_cast<QSplitter*>(_mainSplitter->widget(column));
    for (AbstractSubWindow* w : std::as_const(_subWindows)) {
        current->addWidget(w);
        w->show();
        const qsizetype full = column < remainder ? perColumn + 1 : perColumn;
        if (current->count() >= full) {
            const int rows = current->count();
            current->setSizes(QList<int>(rows, std::max(1, height() / rows)));
            if (++column < columns) current = static_cast<QSplitter*>(_mainSplitter->widget(column));
        }
    }
    _mainSplitter->setSizes(QList<int>(columns, std::max(1, width() / columns)));
}

void MdiArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!_subWindows.isEmpty()) return;

    QSvgRenderer& logo = logoRenderer();
    const QRect area = contentsRect();
    const QSize svg = logo.defaultSize();
    if (area.isEmpty() || svg.isEmpty()) return;
    const double scale = std::min(double(area.height()) / svg.height(), double(area.width()) / svg.width());
    const int boxWidth = int(area.width() / scale);
    const int boxHeight = int(area.height() / scale);
    logo.setViewBox(QRect((svg.width() - boxWidth) / 2, (svg.height() - boxHeight) / 2, boxWidth, boxHeight));
    logo.render(&painter, area);
}

}  // namespace ostrel
