#pragma once
// Asks what to export (the current view as shown, or the entire image through
// the view's contrast) and whether a colour legend is added, then writes the
// file chosen before.

#include <QDialog>
#include <QString>

#include <yimage/YRect.h>

namespace ostrel {

class SubWindow;

class ExportDialog : public QDialog {
    Q_OBJECT

public:
    ExportDialog(SubWindow* subWindow, const QString& fileName, const QString& format);

    // The legend strip right of an entire image of width x height.
    static halvren::imglib::YRect entireImageLegend(int width, int height);
    // The legend strip right of the current view of the given width.
    static halvren::imglib::YRect currentViewLegend(int displayWidth);

private slots:
    void setCurrentView(bool on);
    void setColorBar(bool on);
    void exportToFile();
    void closeEvent(QCloseEvent* event) override;

private:
    SubWindow* _subWindow;
    bool _currentView = false;
    bool _colorBar = true;
    QString _fileName;
    QString _format;
};

}  // namespace ostrel
