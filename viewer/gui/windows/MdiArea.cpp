#include "windows/MdiArea.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

#include "subwindow/AbstractSubWindow.h"
#include "windows/MdiSplitter.h"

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
    const int columns = columnCount(n);
    const qsizetype remainder = n < 1 ? 0 : n % columns;
    while (_mainSplitter->count() < columns) _mainSplitter->addWidget(new MdiSplitter(Qt::Vertical, nullptr));
    // The columns that stay are the last ones; those before them go once
    // they are empty.
    const int surplus = _mainSplitter->count() - columns;

    // Every sub-window goes straight into its column, left to right in list
    // order. It moves within this window and is never detached: an OpenGL
    // view that leaves its window loses its context and uploads its image
    // again.
    const qsizetype perColumn = n / columns;
    qsizetype next = 0;
    for (int c = 0; c < columns && n > 0; ++c) {
        auto* column = static_cast<QSplitter*>(_mainSplitter->widget(surplus + c));
        const qsizetype rows = c < remainder ? perColumn + 1 : perColumn;
        for (qsizetype r = 0; r < rows; ++r) {
            AbstractSubWindow* w = _subWindows[next++];
            column->insertWidget(int(r), w);
            w->show();
        }
    }
    // What is left below the filled rows of a column is not in the list any
    // more (removed sub-windows leave their column when they are removed).
    for (int i = 0; i < surplus; ++i) delete _mainSplitter->widget(0);
    if (n == 0) return;

    for (int c = 0; c < columns; ++c) {
        auto* column = static_cast<QSplitter*>(_mainSplitter->widget(c));
        const int rows = column->count();
        column->setSizes(QList<int>(rows, std::max(1, height() / rows)));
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
