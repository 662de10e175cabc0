/*
 * Builds the panel's controls around one sub-window's service and keeps both in step. The rings
 * and highlight boxes start from the service's present values, send their changes to its slots and
 * follow its signals back; the circle ends because a QCheckBox sends toggled only when its state
 * really changes. The 3D box is wired one way, to setPlottingMode, and the thumbnail decides
 * whether it is enabled.
 */
#include "bars/ViewBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "bars/ColorModeSelector.h"
#include "drawers/ImageDrawerThumbnail.h"
#include "model/OstrelService.h"
#include "plots/Histogram.h"
#include "subwindow/SubWindow.h"

namespace ostrel {

// subWindow is dereferenced at once and its service queried below, so both must exist before the
// bar is made.
ViewBar::ViewBar(unsigned long long syncClass, SubWindow* subWindow)
    : SideBar(syncClass), _service(subWindow->service()), _plotBox(nullptr), _thumbnail(nullptr) {
    setTitle(tr("View"));
    setInfoText(tr("View settings e.g. image section, fore- and background settings"));

    _thumbnail = new ImageDrawerThumbnail(subWindow->mainDrawer());

    auto* layout = new QVBoxLayout;
    layout->setAlignment(Qt::AlignLeft);

    auto* thumbnailRow = new QHBoxLayout;
    thumbnailRow->addStretch();
    thumbnailRow->addWidget(_thumbnail);
    thumbnailRow->addStretch();
    layout->addLayout(thumbnailRow);

    auto* histogramRow = new QHBoxLayout;
    histogramRow->addWidget(new Histogram(_service));
    layout->addLayout(histogramRow);

    auto* selectorRow = new QHBoxLayout;
    selectorRow->addWidget(new ColorModeSelector(_service));
    layout->addLayout(selectorRow);

    _plotBox = new QCheckBox(tr("Plot 3D"));
    _plotBox->setEnabled(_thumbnail->glslEnabled());
    _plotBox->setCheckable(true);
    _plotBox->setChecked(false);
    _plotBox->setToolTip(tr("Show 3d profile of the image. Needs OpenGL 3.0"));
    connect(_plotBox, &QCheckBox::toggled, this, &ViewBar::toggle3dMode);
    layout->addWidget(_plotBox);

    auto* ringsBox = new QCheckBox(tr("Show Resolution Rings"));
    ringsBox->setEnabled(_service->resolutionDefined());
    // Set before the connections below, so the starting state is not sent back to the service as a
    // change.
    ringsBox->setChecked(_service->showResolutionRings());
    connect(ringsBox, &QCheckBox::toggled, _service, &OstrelService::toggleShowResolutionRings);
    // Losing the resolution only greys the box out; its check mark is left to
    // resolutionRingsSignal.
    connect(_service, &OstrelService::resolutionDefinedSignal, ringsBox, &QCheckBox::setEnabled);
    connect(_service, &OstrelService::resolutionRingsSignal, ringsBox, &QCheckBox::setChecked);
    layout->addWidget(ringsBox);

    auto* defectiveBox = new QCheckBox(tr("Highlight Defective Pixels"));
    defectiveBox->setChecked(_service->highlightDefective());
    connect(defectiveBox, &QCheckBox::toggled, _service, &OstrelService::toggleHighlightDefective);
    connect(_service, &OstrelService::defectiveSignal, defectiveBox, &QCheckBox::setChecked);
    layout->addWidget(defectiveBox);

    auto* saturatedBox = new QCheckBox(tr("Highlight Saturated Pixels"));
    saturatedBox->setChecked(_service->highlightSaturated());
    connect(saturatedBox, &QCheckBox::toggled, _service, &OstrelService::toggleHighlightSaturated);
    connect(_service, &OstrelService::saturatedSignal, saturatedBox, &QCheckBox::setChecked);
    layout->addWidget(saturatedBox);

    // Installing the layout makes this bar the parent of the widgets in the nested rows too.
    setLayout(layout);
    // The shader path is known only once the thumbnail's OpenGL is set up.
    connect(_thumbnail, &ImageDrawer::initializedSignal, this, &ViewBar::initializedSlot);
}

void ViewBar::initializedSlot() { _plotBox->setEnabled(_thumbnail->glslEnabled()); }

// Unchecking goes back to PLOT_IMAGE whatever mode was set before the box was checked.
void ViewBar::toggle3dMode(bool on) { _service->setPlottingMode(on ? PLOT_SURFACE : PLOT_IMAGE); }

}  // namespace ostrel
