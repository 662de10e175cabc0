#include "subwindow/SaveFileDialog.h"

#include <QDir>
#include <QFileInfo>

#include <iostream>

namespace ostrel {

SaveFileDialog::SaveFileDialog(QWidget* parent, const QStringList& extensions, const QString& caption,
                               const QString& directory)
    : QFileDialog(parent, caption, directory, QString()) {
    std::cout << "0 " << QFile::encodeName(this->directory().absolutePath()).constData() << std::endl;
    setFileMode(QFileDialog::AnyFile);
    setAcceptMode(QFileDialog::AcceptSave);
    setOption(QFileDialog::DontUseNativeDialog);
    connect(this, &QFileDialog::filterSelected, this, &SaveFileDialog::_applyFilterSlot);

    QStringList filters;
    for (const QString& extension : extensions) {
        const QString filter = nameFilterOf(extension);
        _extensionToFilter.insert(extension, filter);
        _filterToExtension.insert(filter, extension);
        filters.append(filter);
    }
    setNameFilters(filters);
    _applyFilterSlot(selectedNameFilter());
}

QString SaveFileDialog::nameFilterOf(const QString& extension) {
    const QString lower = extension.toLower();
    return lower + QStringLiteral(" ( *.") + lower + QStringLiteral(")");
}

QString SaveFileDialog::extension() const { return _filterToExtension.value(selectedNameFilter()); }

void SaveFileDialog::setExtension(const QString& extension) {
    selectNameFilter(_extensionToFilter[extension]);
    setDefaultSuffix(extension);
}

void SaveFileDialog::_applyFilterSlot(QString filter) {
    const QString extension = _filterToExtension[filter];
    setDefaultSuffix(extension);
    const QStringList selected = selectedFiles();
    if (selected.isEmpty()) return;
    const QFileInfo file(selected.first());
    if (file.isDir() || file.suffix() == extension) return;
    // Everything before the last dot stays: scan.001.tif becomes scan.001.cbf.
    selectFile(QDir(file.path()).filePath(file.completeBaseName() + QLatin1Char('.') + extension));
}

}  // namespace ostrel
