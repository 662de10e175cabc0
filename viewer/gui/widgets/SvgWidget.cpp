/*
 * Renders an SVG at a size derived from one chosen dimension and centres it in the widget.
 */
#include "widgets/SvgWidget.h"

#include <QPainter>

namespace ostrel {

namespace {

// other * given / along, in 64 bits and truncated toward zero; 0 for an SVG
// without size.
int follow(int other, int given, int along) {
    // For a 200 x 50 SVG, setHeight(15) gives a width of 200 * 15 / 50 = 60.
    if (along <= 0) return 0;
    return int(double(qint64(other) * given) / along);
}

}  // namespace

// _renderer must stay declared before _width and _height, which are initialised from it.
SvgWidget::SvgWidget(const QString& fileName)
    : _fileName(fileName),
      _renderer(fileName),
      _width(_renderer.defaultSize().width()),
      _height(_renderer.defaultSize().height()) {}

SvgWidget::~SvgWidget() = default;

void SvgWidget::setWidth(int width) {
    const QSize size = defaultSize();
    _width = width;
    _height = follow(size.height(), width, size.width());
    updateGeometry();
    update();
}

void SvgWidget::setHeight(int height) {
    const QSize size = defaultSize();
    _height = height;
    _width = follow(size.width(), height, size.height());
    updateGeometry();
    update();
}

QSize SvgWidget::defaultSize() const { return _renderer.defaultSize(); }

QSize SvgWidget::sizeHint() const { return QSize(_width, _height); }

void SvgWidget::paintEvent(QPaintEvent*) {
    // A 60 wide image in a 100 wide widget starts at 20; a wider image starts at 0 and is cut off
    // at the right.
    const int x = _width >= width() ? 0 : (width() - _width) / 2;
    const int y = _height >= height() ? 0 : (height() - _height) / 2;
    QPainter painter(this);
    _renderer.render(&painter, QRectF(x, y, _width, _height));
}

}  // namespace ostrel
