/*
 * Collects two choices, the extent of the export and the colour bar, and runs the export when
 * confirmed. The widgets write each choice into a flag that exportToFile reads. The current view
 * is exported by the sub-window, the entire image by its service. The dialog ends accepted only if
 * the export threw nothing.
 */
#include "subwindow/ExportDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include <halvren/YException.h>

#include "model/OstrelService.h"
#include "subwindow/SubWindow.h"
#include "widgets/ErrorDialog.h"

namespace ostrel {

using halvren::imglib::YRect;

ExportDialog::ExportDialog(SubWindow* subWindow, const QString& fileName, const QString& format)
    : QDialog(nullptr), _subWindow(subWindow), _fileName(fileName), _format(format) {
    setWindowTitle(QStringLiteral("Export"));
    auto* layout = new QVBoxLayout;
    layout->addWidget(new QLabel(QStringLiteral("Export")));

    auto* currentView = new QRadioButton(QStringLiteral("Current View"));
    auto* entireImage = new QRadioButton(QStringLiteral("Entire Image"));
    currentView->setChecked(false);
    entireImage->setChecked(true);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(currentView);
    group->addButton(entireImage);
    layout->addWidget(currentView);
    layout->addWidget(entireImage);

    auto* colorBar = new QCheckBox(QStringLiteral("Color Bar"));
    colorBar->setChecked(true);
    layout->addWidget(colorBar);

    auto* buttons = new QHBoxLayout;
    auto* exportButton = new QPushButton(QStringLiteral("Export"));
    exportButton->setDefault(true);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"));
    buttons->addWidget(exportButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    setLayout(layout);

    // Connected after the initial setChecked calls, so the member defaults must agree with those
    // states. One radio button is enough: the group is exclusive, so choosing the entire image
    // toggles this one off.
    connect(currentView, &QRadioButton::toggled, this, &ExportDialog::setCurrentView);
    connect(colorBar, &QCheckBox::toggled, this, &ExportDialog::setColorBar);
    connect(exportButton, &QPushButton::clicked, this, &ExportDialog::exportToFile);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The strip starts at x = width, just past the last column. An image of 1000 x 600 gets the
// minimum, 150 x 400; one of 4000 x 3000 gets 400 x 1500.
YRect ExportDialog::entireImageLegend(int width, int height) {
    return YRect(width, 0, std::max(150, width / 10), std::max(400, height / 2));
}

YRect ExportDialog::currentViewLegend(int displayWidth) { return YRect(displayWidth, 0, 150, 400); }

void ExportDialog::setCurrentView(bool on) { _currentView = on; }

void ExportDialog::setColorBar(bool on) { _colorBar = on; }

void ExportDialog::exportToFile() {
    // Not undone on either way out, as both close the dialog.
    setEnabled(false);
    // Stays default-constructed when the colour bar is off and is passed on like that.
    YRect legend;
    try {
        if (_currentView) {
            if (_colorBar) legend = currentViewLegend(_subWindow->displaySize().width());
            _subWindow->exportToFile(_fileName, _format, legend);
        } else {
            const QSize size = _subWindow->service()->imageSize();
            if (_colorBar) legend = entireImageLegend(size.width(), size.height());
            _subWindow->service()->exportImage(_fileName, _format, legend);
        }
    } catch (const halvren::YException& e) {
        ErrorDialog::showMessage(e.what());
        // A failed export closes the dialog as Cancel does, after the message, so the caller sees
        // Rejected.
        reject();
        return;
    }
    accept();
}

void ExportDialog::closeEvent(QCloseEvent*) { reject(); }

}  // namespace ostrel
