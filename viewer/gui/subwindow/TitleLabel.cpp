/*
 * Shows a title on one line, cut at the left when too long so that its end stays readable; the
 * tooltip has it in full. Its width is measured once in setTitle and compared again at each
 * resize.
 */
#include "subwindow/TitleLabel.h"

#include <QFontMetrics>

namespace ostrel {

TitleLabel::TitleLabel(QWidget* parent) : QLabel(parent) {}

void TitleLabel::setTitle(const QString& title) {
    _title = title;
    _titleWidth = QFontMetrics(font()).horizontalAdvance(title);
    setToolTip(title);
    _showElided();
}

// A width of 0 lets a layout shrink the label below its text.
QSize TitleLabel::sizeHint() const { return QSize(0, 25); }

QSize TitleLabel::minimumSizeHint() const { return QSize(0, 25); }

void TitleLabel::resizeEvent(QResizeEvent*) { _showElided(); }

void TitleLabel::_showElided() {
    if (width() < _titleWidth)
        setText(QFontMetrics(font()).elidedText(_title, Qt::ElideLeft, width()));
    else
        setText(_title);
}

}  // namespace ostrel
