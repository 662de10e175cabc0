#pragma once
// The "View" side bar of an image sub-window: the thumbnail with the visible
// section, the histogram, the colour mode selector and the switches for the
// three-dimensional plot, resolution rings and highlighted pixels.

#include "bars/SideBar.h"

class QCheckBox;

namespace ostrel {

class ImageDrawerThumbnail;
class OstrelService;
class SubWindow;

class ViewBar : public SideBar {
    Q_OBJECT

public:
    ViewBar(unsigned long long syncClass, SubWindow* subWindow);

private slots:
    // "Plot 3D" is offered exactly when the thumbnail has its shader path.
    void initializedSlot();
    void toggle3dMode(bool on);

private:
    OstrelService* _service;
    QCheckBox* _plotBox;
    ImageDrawerThumbnail* _thumbnail;
};

}  // namespace ostrel
