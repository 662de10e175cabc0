#pragma once
// The common part of the info bars of a sub-window's "Info" container: a side
// bar whose body is one FieldEdit, refilled from the sub-window's view model
// whenever a new image is shown or its header changes, with an optional row
// of "Reset", "Apply" and "Write To All" buttons.

#include <QSize>
#include <QSizeF>
#include <QString>

#include <type_traits>

#include "bars/SideBar.h"

class QEvent;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class FieldEdit;
class OstrelService;
class SubWindow;

class InfoBar : public SideBar {
    Q_OBJECT

public:
    // syncClass is widened to 64 bits with its sign.
    InfoBar(int syncClass, SubWindow* subWindow);

    OstrelService* ostrelService() const;
    SubWindow* subWindow() const;

    // Width of the parent widget, the bar's minimum height.
    QSize sizeHint() const override;

    // Fills the text area from the view model.
    virtual void setText() = 0;

    static constexpr int _buttonAreaHeight = 20;
    static constexpr int _additionalHeight = 20;

signals:
    void clickedApply();
    void clickedReset();
    void clickedWriteToAll();
    void changedHeader();

protected:
    void addHeader(const QString& text);
    int addEditLine(const QString& line);
    void addEditLine(const QString& line, int& first, int& second);
    void addEmptyLine();
    void addText(const QString& text);
    // "label: value" with the value printed by the C format (numbers in the C
    // locale, at most 255 bytes); the value alone when the label is empty.
    template <class T>
    void addLine(const char* format, const QString& label, T value) {
        static_assert(std::is_same_v<T, const char*> || std::is_same_v<T, double> ||
                      std::is_same_v<T, float> || std::is_same_v<T, int>);
        if constexpr (std::is_same_v<T, float>)
            _addFormattedLine(label, _format(format, static_cast<double>(value)));
        else
            _addFormattedLine(label, _format(format, value));
    }
    void addLine(const QString& label, const QString& value);
    bool getValue(int field, double& value) const;
    void addButtons();
    void enableResetButton(bool enable);
    void enableApplyButton(bool enable);
    void enableWriteToAllButton(bool enable);
    void clearText();

    // Text colour by enabled state; then the text is rebuilt.
    void changeEvent(QEvent* event) override;

    FieldEdit* fieldEdit() const { return _fieldEdit; }

private slots:
    void _resizeTextEdit(const QSizeF& size);
    void _newImageSlot();

private:
    static QString _format(const char* format, const char* value);
    static QString _format(const char* format, double value);
    static QString _format(const char* format, int value);
    void _addFormattedLine(const QString& label, const QString& text);

    SubWindow* _subWindow;
    OstrelService* _service;
    bool _hasButtons = false;
    QPushButton* _resetButton = nullptr;
    QPushButton* _applyButton = nullptr;
    QPushButton* _writeToAllButton = nullptr;
    FieldEdit* _fieldEdit;
    QVBoxLayout* _layout;
};

}  // namespace ostrel
