#pragma once
// A file-save dialog (Qt's own, not the platform's) whose name filters are
// plain file extensions, "tif ( *.tif)"; choosing a filter sets the default
// suffix and gives a typed name that extension. On acceptance the typed name
// and the chosen extension agree: a name that ends in another offered
// extension chooses that one, and a name that ends in none of them gets the
// chosen one appended.

#include <QFileDialog>
#include <QMap>
#include <QString>
#include <QStringList>

namespace ostrel {

class SaveFileDialog : public QFileDialog {
    Q_OBJECT

public:
    SaveFileDialog(QWidget* parent, const QStringList& extensions, const QString& caption,
                   const QString& directory);

    // The name filter of an extension: lower case, "tif ( *.tif)".
    static QString nameFilterOf(const QString& extension);

    // The extension of the selected name filter; empty when that filter is
    // not one of the dialog's.
    QString extension() const;
    // Selects the extension's filter and makes it the default suffix.
    void setExtension(const QString& extension);

protected:
    void accept() override;

private slots:
    void _applyFilterSlot(QString filter);

private:
    QMap<QString, QString> _extensionToFilter;
    QMap<QString, QString> _filterToExtension;
};

}  // namespace ostrel
