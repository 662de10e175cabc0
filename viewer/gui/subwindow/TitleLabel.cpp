#include "TitleLabel.h"

namespace ostrel {

TitleLabel::TitleLabel(QWidget* parent) : QLabel(parent) {}

void TitleLabel::setTitle(const QString& title) { _title = title; }

QSize TitleLabel::sizeHint() const { return QSize(0, 25); }

QSize TitleLabel::minimumSizeHint() const { return QSize(0, 25); }

void TitleLabel::resizeEvent(QResizeEvent*) {}

void TitleLabel::_showElided() {}

}  // namespace ostrel
