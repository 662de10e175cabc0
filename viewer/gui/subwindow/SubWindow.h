#pragma once
// The document window of one image view: a sub-window frame holding the main
// OpenGL drawer, with the series navigation (step selector, previous, next,
// movie mode, go-to button) and the fast contrast control in its title bar.
// Almost every request goes to the view's model (OstrelService), and the
// window follows the model's signals. The slots tagged API_CALLABLE are
// called by the remote-control server, by name, in the main thread.

#include <QRectF>
#include <QSize>
#include <QString>

#include <yimage/YDrawingList.h>
#include <yimage/YImage.h>
#include <yimage/YRect.h>

#include "model/ApiCallable.h"
#include "subwindow/AbstractSubWindow.h"
#include "subwindow/SubWindowHost.h"

class QAction;
class QComboBox;

namespace ostrel {

class FastContrastControl;
class GotoButton;
class ImageDrawerMain;
class OstrelService;
class SubWindowEventControl;

class SubWindow : public AbstractSubWindow {
    Q_OBJECT

public:
    // The model is not owned (the main window gives it back to the core);
    // useShaders goes unchanged to the main drawer. mainWindow is the window
    // that holds this one.
    SubWindow(SubWindowHost& mainWindow, OstrelService* service, bool useShaders);
    // Emits aboutToTerminate(this) first.
    ~SubWindow() override;

    OstrelService* service() const { return _service; }
    ImageDrawerMain* mainDrawer() const { return _mainDrawer; }

    // One zoom step of the main drawer (in for steps > 0).
    void zoom(int steps);
    QRectF visibileRange() const;
    // Width and height of the main drawer widget.
    QSize displaySize() const;
    SubWindowEventControl* subWindowEventControl() const { return _eventControl; }
    // The number of images that previous, next and the movie mode step by.
    int step() const { return _step; }

signals:
    void changedFile();
    void aboutToTerminate(QObject* window);

public slots:
    // fileName holds the bytes of the file's name, one character a byte (the
    // form of a request; model/PathText.h).
    API_CALLABLE void loadFile(QString fileName);
    API_CALLABLE void loadImage(const halvren::imglib::YImage* image);
    API_CALLABLE void addToPaintList(const halvren::imglib::YDrawingList<>* paintList);
    API_CALLABLE void setPaintList(const halvren::imglib::YDrawingList<>* paintList);
    API_CALLABLE void clearPaintList();
    API_CALLABLE void goTo(int imageNumber);
    API_CALLABLE void setOffsetX(double offsetX);
    API_CALLABLE void setOffsetY(double offsetY);
    API_CALLABLE void setZoomPower(int zoomPower);
    API_CALLABLE void setViewport(double offsetX, double offsetY, int zoomPower);
    API_CALLABLE void setForeground(double foreground);
    API_CALLABLE void setBackground(double background);
    API_CALLABLE void setContrast(double foreground, double background);
    API_CALLABLE void setTitle(QString windowTitle);
    API_CALLABLE void unsetTitle();
    API_CALLABLE void setColorMode(QString colormode);
    API_CALLABLE void showResolutionRings();
    API_CALLABLE void hideResolutionRings();

    void openExportDialog();
    void openSaveAsDialog();
    // The current view as shown, with the colour legend in colorLegendPos
    // unless it is the default rectangle; YNoFileAccessException
    // "Cannot write to <path>" when the file cannot be written.
    void exportToFile(QString fileName, QString format, halvren::imglib::YRect colorLegendPos);
    void exportToFile(QString fileName, QString format);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void _newImageSlot();
    void _errorSlot(const QString& message);
    void _activate(Qt::WindowStates oldState, Qt::WindowStates newState);
    void _passiveAutoLoadSlot(bool on);
    void _passiveWatchSeriesModeSlot(bool on);
    void _passiveBrenkMonitorModeSlot(bool on);
    void _passiveBrenkMonitorHostSlot(QString host, int port, double minPause);
    void _setFileIncreaseNumber(int index);
    void _loadPreviousFileSlot();
    void _loadNextFileSlot();
    void _autoLoadSlot();

private:
    void _createTitleBarActions();
    void _setActions();
    void _loadNextFile(int n);

    SubWindowHost& _mainWindow;
    OstrelService* _service;
    Qt::WindowStates _windowState;
    ImageDrawerMain* _mainDrawer = nullptr;
    int _step = 1;
    QAction* _nextAction = nullptr;
    QComboBox* _stepSelector = nullptr;
    QAction* _previousAction = nullptr;
    QAction* _movieAction = nullptr;
    GotoButton* _gotoButton = nullptr;
    FastContrastControl* _fastContrastControl = nullptr;
    SubWindowEventControl* _eventControl = nullptr;
    bool _titleSetByUser = false;
};

}  // namespace ostrel
