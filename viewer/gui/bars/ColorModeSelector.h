#pragma once
// One radio button per colour table the view offers, two per row, and an
// "Invert Color" box: shows the table of the view's contrast record and sets
// a new record when the user picks a table or inverts it.

#include <QMap>
#include <QWidget>

#include "records/ViewData.h"

class QAbstractButton;
class QButtonGroup;

namespace halvren::imglib {
class YColorTable;
}

namespace ostrel {

class OstrelService;

class ColorModeSelector : public QWidget {
    Q_OBJECT

public:
    // Disabled until the view has an image.
    explicit ColorModeSelector(OstrelService* service);

private slots:
    void _setContrastSlot(ostrel::ContrastData contrast);
    void _buttonClickedSlot(QAbstractButton* button);
    void _toggleInverse(bool on);
    void _newImageSlot();

private:
    QAbstractButton* _buttonOf(const halvren::imglib::YColorTable* table) const;

    OstrelService* _service;
    QMap<const halvren::imglib::YColorTable*, QAbstractButton*> _tableToButton;
    QMap<QAbstractButton*, const halvren::imglib::YColorTable*> _buttonToTable;
    QButtonGroup* _buttonGroup;
    QAbstractButton* _invertBox;
};

}  // namespace ostrel
