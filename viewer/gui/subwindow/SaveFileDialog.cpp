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

void SaveFileDialog::accept() {
    const QStringList selected = selectedFiles();
    const QFileInfo file(selected.value(0));
    if (!selected.isEmpty() && !file.fileName().isEmpty() && !file.isDir()) {
        // The name's ending, when it is one of the offered extensions (in
        // any case), chooses that one; the chosen one is appended to any
        // other ending (a name without one has it from the default suffix).
        const QString suffix = file.suffix();
        QString offered;
        for (auto it = _extensionToFilter.cbegin(); it != _extensionToFilter.cend() && offered.isEmpty();
             ++it)
            if (!it.value().isEmpty() && it.key().compare(suffix, Qt::CaseInsensitive) == 0)
                offered = it.key();
        if (!offered.isEmpty()) {
            // Qt gives the name the filter's ending on a change of filter:
            // the name stays as typed.
            if (offered != extension()) {
                setExtension(offered);
                selectFile(file.filePath());
            }
        } else if (const QString chosen = extension(); !chosen.isEmpty()) {
            selectFile(file.filePath() + QLatin1Char('.') + chosen);
        }
    }
    QFileDialog::accept();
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
