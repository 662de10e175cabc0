#include "SvgWidget.h"

namespace ostrel {

SvgWidget::SvgWidget(const QString& fileName)
    : _fileName(fileName),
      _renderer(fileName),
      _width(_renderer.defaultSize().width()),
      _height(_renderer.defaultSize().height()) {}

SvgWidget::~SvgWidget() = default;

void SvgWidget::setWidth(int width) { _width = width; }
void SvgWidget::setHeight(int height) { _height = height; }
QSize SvgWidget::defaultSize() const { return _renderer.defaultSize(); }
QSize SvgWidget::sizeHint() const { return QSize(_width, _height); }
void SvgWidget::paintEvent(QPaintEvent*) {}

}  // namespace ostrel
