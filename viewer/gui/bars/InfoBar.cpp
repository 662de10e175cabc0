/*
 * Keeps one text area in step with the sub-window's service and gives subclasses the calls that
 * fill it. A new image or a changed header empties the text, then the subclass's setText appends
 * its lines again; the document size reported by the text area sets the minimum heights. Field
 * indices handed out while lines are added serve getValue until the next clear. Button clicks
 * leave as signals, for the subclass to act on.
 */
#include "bars/InfoBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "bars/FieldEdit.h"
#include "model/OstrelService.h"
#include "subwindow/SubWindow.h"

namespace ostrel {

namespace {

// Formatted lines are cut to what fits a 256-byte buffer with its zero.
constexpr int maxLineBytes = 255;

// The limit counts UTF-8 bytes, not characters. With 254 ASCII characters and a final two-byte
// one, the 256 bytes are cut to 255, the lone lead byte left at the end is dropped too, and 254
// remain.
QString cut(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxLineBytes) return text;
    bytes.truncate(maxLineBytes);
    // No half character at the cut.
    while (!bytes.isEmpty() && (static_cast<unsigned char>(bytes.back()) & 0xC0) == 0x80) bytes.chop(1);
    // With the continuation bytes gone, a last byte with its high bit set is a lead byte without
    // its tail.
    if (!bytes.isEmpty() && (static_cast<unsigned char>(bytes.back()) & 0x80)) bytes.chop(1);
    return QString::fromUtf8(bytes);
}

}  // namespace

InfoBar::InfoBar(int syncClass, SubWindow* subWindow)
    : SideBar(static_cast<unsigned long long>(static_cast<long long>(syncClass))),
      _subWindow(subWindow),
      _service(subWindow->service()),
      _fieldEdit(new FieldEdit),
      _layout(new QVBoxLayout) {
    // The decimal separator of the program's locale-aware conversions.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // The text area has no parent until setLayout, which makes the bar its owner.
    _layout->addWidget(_fieldEdit, 0);
    setLayout(_layout);
    _fieldEdit->clear();

    // Connected after the clear above, so the first resize comes with later text. setText is pure
    // virtual here and must not be called from this constructor; the slots reach it once a signal
    // arrives.
    connect(_fieldEdit, &FieldEdit::documentSizeChanged, this, &InfoBar::_resizeTextEdit);
    connect(_service, &OstrelService::newImageSignal, this, &InfoBar::_newImageSlot);
    connect(_service, &OstrelService::headerChangedSignal, this, &InfoBar::_newImageSlot);
}

OstrelService* InfoBar::ostrelService() const { return _service; }

SubWindow* InfoBar::subWindow() const { return _subWindow; }

QSize InfoBar::sizeHint() const {
    const QWidget* parent = parentWidget();
    return QSize(parent ? parent->width() : 0, minimumHeight());
}

void InfoBar::addHeader(const QString& text) { _fieldEdit->appendHeader(text); }

int InfoBar::addEditLine(const QString& line) { return _fieldEdit->appendEditLine(line); }

void InfoBar::addEditLine(const QString& line, int& first, int& second) {
    _fieldEdit->appendEditLine(line, first, second);
}

void InfoBar::addEmptyLine() { _fieldEdit->append(QString()); }

void InfoBar::addText(const QString& text) { _fieldEdit->append(text); }

// The value goes in as an argument of "%s", so a percent sign in it is not read as a format.
void InfoBar::addLine(const QString& label, const QString& value) {
    const QByteArray bytes = value.toUtf8();
    addLine("%s", label, bytes.constData());
}

bool InfoBar::getValue(int field, double& value) const { return _fieldEdit->getValue(field, value); }

// To be called once per bar: a second call would add another row and lose the pointers to the
// first.
void InfoBar::addButtons() {
    _hasButtons = true;
    _resetButton = new QPushButton(tr("Reset"));
    _resetButton->setToolTip(tr("Reset values to their current states"));
    _applyButton = new QPushButton(tr("Apply"));
    _applyButton->setToolTip(tr("Apply changes to current file"));
    _writeToAllButton = new QPushButton(tr("Write To All"));
    _writeToAllButton->setToolTip(
        tr("Write changes to all image headers. This may take some time...\nThis feature is only available "
           "for cbf "
           "files."));
    auto* row = new QHBoxLayout;
    for (QPushButton* button : {_resetButton, _applyButton, _writeToAllButton}) {
        button->setMaximumHeight(_buttonAreaHeight);
        row->addWidget(button);
    }
    connect(_resetButton, &QPushButton::clicked, this, &InfoBar::clickedReset);
    connect(_applyButton, &QPushButton::clicked, this, &InfoBar::clickedApply);
    connect(_writeToAllButton, &QPushButton::clicked, this, &InfoBar::clickedWriteToAll);
    _layout->addLayout(row);
    // Agrees with _resizeTextEdit: for a document 200 high the text area has 210, and 210 + 40 is
    // the same 250.
    setMinimumHeight(_fieldEdit->minimumHeight() + 2 * _additionalHeight);
}

// The button pointers stay null in a bar without the row, where the three enable calls do nothing.
void InfoBar::enableResetButton(bool enable) {
    if (_resetButton) _resetButton->setEnabled(enable);
}

void InfoBar::enableApplyButton(bool enable) {
    if (_applyButton) _applyButton->setEnabled(enable);
}

void InfoBar::enableWriteToAllButton(bool enable) {
    if (_writeToAllButton) _writeToAllButton->setEnabled(enable);
}

void InfoBar::clearText() { _fieldEdit->clear(); }

void InfoBar::changeEvent(QEvent* event) {
    if (event->type() != QEvent::EnabledChange) {
        SideBar::changeEvent(event);
        return;
    }
    // The colour applies to text inserted from now on, so the lines already shown are removed and
    // appended again. Edits not yet applied go with them.
    _fieldEdit->setTextColor(isEnabled() ? Qt::black : Qt::gray);
    _fieldEdit->clear();
    setText();
    repaint();
}

// A height of 200.7 counts as 200: the text area gets at least 210, the bar 230, or 250 with
// buttons.
void InfoBar::_resizeTextEdit(const QSizeF& size) {
    const int height = static_cast<int>(size.height());
    _fieldEdit->setMinimumHeight(height + 10);
    setMinimumHeight(height + 30 + (_hasButtons ? _buttonAreaHeight : 0));
}

void InfoBar::_newImageSlot() {
    // Must come before setText, which may only append, as InfoBarImage's does.
    _fieldEdit->clear();
    setText();
    repaint();
}

// The overloads keep the argument's type in step with the conversion: a string for %s, a double
// for %e or %g, an int for %d.
QString InfoBar::_format(const char* format, const char* value) { return QString::asprintf(format, value); }

QString InfoBar::_format(const char* format, double value) { return QString::asprintf(format, value); }

QString InfoBar::_format(const char* format, int value) { return QString::asprintf(format, value); }

void InfoBar::_addFormattedLine(const QString& label, const QString& text) {
    // Only the value is cut; label and separator come on top of the 255 bytes.
    const QString value = cut(text);
    _fieldEdit->append(label.isEmpty() ? value : label + QStringLiteral(": ") + value);
}

}  // namespace ostrel
