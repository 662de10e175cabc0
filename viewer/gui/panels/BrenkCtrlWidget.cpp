#include "BrenkCtrlWidget.h"

namespace ostrel {

BrenkCtrlWidget::TextEdit::TextEdit(const QString& toolTip, InfoField* infoField, const QString& text,
                                    QWidget* parent)
    : DelayedLineEdit(text, 2000, parent), _infoField(infoField) {
    setToolTip(toolTip);
}
void BrenkCtrlWidget::TextEdit::focusInEvent(QFocusEvent* event) { DelayedLineEdit::focusInEvent(event); }

void BrenkCtrlWidget::TextField::setText(const QString& text) {
    _text = text;
    QLabel::setText(text);
}
QSize BrenkCtrlWidget::TextField::sizeHint() const { return QLabel::sizeHint(); }

BrenkCtrlWidget::BrenkCtrlWidget(unsigned long long syncClass, BrenkClient* client)
    : SideBar(syncClass), _client(client) {}

void BrenkCtrlWidget::paintEvent(QPaintEvent* event) { SideBar::paintEvent(event); }
void BrenkCtrlWidget::_setFilePattern(QString) {}
void BrenkCtrlWidget::_updateConfig(bool) {}
void BrenkCtrlWidget::_updateState(bool) {}
void BrenkCtrlWidget::_updateFileName() {}
void BrenkCtrlWidget::_updateMode() {}
void BrenkCtrlWidget::_finished() {}
void BrenkCtrlWidget::_finishedInitialize(bool, QString) {}
void BrenkCtrlWidget::_finishedSeries(bool, QString) {}
void BrenkCtrlWidget::_finishedAbort(bool, QString) {}
bool BrenkCtrlWidget::_setHost() { return false; }
void BrenkCtrlWidget::_connect() {}
void BrenkCtrlWidget::_disconnect() {}
void BrenkCtrlWidget::_series() {}
void BrenkCtrlWidget::_error(QString) {}
void BrenkCtrlWidget::_setNImages(QString) {}
void BrenkCtrlWidget::_setFrameTime(QString) {}
void BrenkCtrlWidget::_setAdvancedMode(int) {}
void BrenkCtrlWidget::_setCountTime(QString) {}
void BrenkCtrlWidget::_setPhotonEnergy(QString) {}
void BrenkCtrlWidget::_setThresholdEnergy(QString) {}
void BrenkCtrlWidget::_setTriggerMode(QString) {}
void BrenkCtrlWidget::_setFlatfieldCorrectionApplied(bool) {}
void BrenkCtrlWidget::_setPixelMaskApplied(bool) {}
void BrenkCtrlWidget::_newFrame(halvren::imglib::YImage::ImageData, int, int) {}
void BrenkCtrlWidget::_setVisibleInUserMode(bool) {}
void BrenkCtrlWidget::_updatePermission() {}
void BrenkCtrlWidget::_showInfo(const QString&) {}

}  // namespace ostrel
