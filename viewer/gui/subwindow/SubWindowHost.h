#pragma once
// What a sub-window asks of the main window that holds it: the open dialog's
// start directory, a new sub-window for a dropped file, and the mirroring of
// its modes into the window's actions. MainWindow implements it; the
// sub-window knows no more of its window than this.

#include <QString>

namespace ostrel {

class SubWindow;

class SubWindowHost {
public:
    // Remembers the directory of path for the next open dialog.
    virtual void setOpenDirectory(const QString& path) = 0;
    // A new, active sub-window with a view model of its own, or null.
    virtual SubWindow* newSubWindow() = 0;
    // Mirror the active sub-window's modes into the window's actions.
    virtual void enableMovieModeAction(bool enable) = 0;
    virtual void setMovieModeAction(bool checked) = 0;
    virtual void enableWatchSeriesModeAction(bool enable) = 0;
    virtual void setWatchSeriesModeAction(bool checked) = 0;
    virtual void setBrenkMonitorMode(bool checked) = 0;
    virtual void setBrenkMonitorHost(QString host, int port, double minPause) = 0;

protected:
    SubWindowHost() = default;
    SubWindowHost(const SubWindowHost&) = delete;
    SubWindowHost& operator=(const SubWindowHost&) = delete;
    ~SubWindowHost() = default;
};

}  // namespace ostrel
