#include "InfoBar.h"

#include <QVBoxLayout>

#include "FieldEdit.h"

namespace ostrel {

InfoBar::InfoBar(int syncClass, SubWindow* subWindow)
    : SideBar(static_cast<unsigned long long>(static_cast<long long>(syncClass))),
      _subWindow(subWindow),
      _service(nullptr),
      _fieldEdit(new FieldEdit),
      _layout(new QVBoxLayout) {
    _layout->addWidget(_fieldEdit);
    setLayout(_layout);
}
OstrelService* InfoBar::ostrelService() const { return _service; }
SubWindow* InfoBar::subWindow() const { return _subWindow; }
QSize InfoBar::sizeHint() const { return QSize(); }
void InfoBar::addHeader(const QString&) {}
int InfoBar::addEditLine(const QString&) { return -1; }
void InfoBar::addEditLine(const QString&, int& first, int& second) { first = second = -1; }
void InfoBar::addEmptyLine() {}
void InfoBar::addText(const QString&) {}
void InfoBar::addLine(const QString&, const QString&) {}
bool InfoBar::getValue(int, double&) const { return false; }
void InfoBar::addButtons() {}
void InfoBar::enableResetButton(bool) {}
void InfoBar::enableApplyButton(bool) {}
void InfoBar::enableWriteToAllButton(bool) {}
void InfoBar::clearText() {}
void InfoBar::changeEvent(QEvent*) {}
void InfoBar::_resizeTextEdit(const QSizeF&) {}
void InfoBar::_newImageSlot() {}
QString InfoBar::_format(const char*, const char*) { return QString(); }
QString InfoBar::_format(const char*, double) { return QString(); }
QString InfoBar::_format(const char*, int) { return QString(); }
void InfoBar::_addFormattedLine(const QString&, const QString&) {}

}  // namespace ostrel
