#include "SaveFileDialog.h"

namespace ostrel {

SaveFileDialog::SaveFileDialog(QWidget* parent, const QStringList&, const QString& caption,
                               const QString& directory)
    : QFileDialog(parent, caption, directory) {}

QString SaveFileDialog::nameFilterOf(const QString& extension) { return extension; }

QString SaveFileDialog::extension() const { return QString(); }

void SaveFileDialog::setExtension(const QString&) {}

void SaveFileDialog::_applyFilterSlot(QString) {}

}  // namespace ostrel
