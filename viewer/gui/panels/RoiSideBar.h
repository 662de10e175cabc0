#pragma once
// The "Region of Interest" side bar of an image sub-window: the shape
// selector with its coordinate pages, a help line for the chosen shape, the
// buttons that save or copy the region report and float the plot, and the
// region plotter with its result tables. The report comes from the view model.

#include <QtGlobal>

#include "bars/SideBar.h"
#include "records/ViewData.h"

class QLabel;
class QPushButton;

namespace ostrel {

class OstrelService;
class SubWindow;

class RoiSideBar : public SideBar {
    Q_OBJECT

public:
    // The side bar of the sub-window's view model.
    RoiSideBar(quint64 syncClass, SubWindow* window);
    // The same for a view model given directly (a view without sub-window).
    RoiSideBar(quint64 syncClass, OstrelService* service);

private slots:
    void _writeToFileSlot();
    void _copySlot();
    void _popoutSlot(bool checked);
    void _setWriteButtonEnableState(const ostrel::StatisticsData& data);
    void _setHelpSlot(const ostrel::StatisticsData& data);

private:
    QPushButton* saveButton = nullptr;
    QPushButton* copyButton = nullptr;
    QPushButton* popOutButton = nullptr;
    OstrelService* service = nullptr;
    QLabel* helpLabel = nullptr;
};

}  // namespace ostrel
