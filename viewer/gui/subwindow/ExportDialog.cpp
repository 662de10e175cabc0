#include "ExportDialog.h"

#include "SubWindow.h"

namespace ostrel {

using halvren::imglib::YRect;

ExportDialog::ExportDialog(SubWindow* subWindow, const QString& fileName, const QString& format)
    : _subWindow(subWindow), _fileName(fileName), _format(format) {}

YRect ExportDialog::entireImageLegend(int, int) { return YRect(); }

YRect ExportDialog::currentViewLegend(int) { return YRect(); }

void ExportDialog::setCurrentView(bool on) { _currentView = on; }

void ExportDialog::setColorBar(bool on) { _colorBar = on; }

void ExportDialog::exportToFile() {}

void ExportDialog::closeEvent(QCloseEvent*) { reject(); }

}  // namespace ostrel
