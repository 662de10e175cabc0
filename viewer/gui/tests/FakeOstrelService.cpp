// A stand-in of the view model for the widget tests: the records, signals and
// region statistics as the model keeps them, with images taken at once in the
// calling thread (mask from the header or all zero, whole-image statistics,
// the automatic contrast of the statistics when no contrast is set).
#include <QImage>

#include <yimage/YColorTable.h>

#include "ImageStatistics.h"
#include "OstrelService.h"

namespace ostrel {

// An empty type is enough, as the service's constructor takes an OstrelCore& and does not read it.
// A program that links this file must leave out the model's own OstrelService, or its methods are
// defined twice.
class OstrelCore {};

using halvren::imglib::YColorTable;
using halvren::imglib::YImage;

class OstrelService::OstrelServicePrivate {
public:
    // An empty image means that none is loaded; imageLoaded() has no flag of its own.
    YImage image, thumbnail, mask, thumbnailMask;
    QSharedPointer<const ImageStatistics> statistics;
    ContrastData contrast;
    ViewportData viewport;
    StatisticsData region;
    PeakData peaks;
    RoiStatistics roi;
    OptionalData header;
    ColorTables tables;
    const YColorTable* defaultTable = &YColorTable::hdr();
};

// The static core is built at the first call and then shared, so it outlives the services of later
// calls. They still hold separate records.
std::unique_ptr<OstrelService> newFakeService() {
    static OstrelCore core;
    return std::make_unique<OstrelService>(core);
}

OstrelService::OstrelService(OstrelCore&) : _d(std::make_unique<OstrelServicePrivate>()) {}
// Defaulted here because the unique_ptr can only delete OstrelServicePrivate where that type is
// complete.
OstrelService::~OstrelService() = default;

const ContrastData& OstrelService::contrastData() const { return _d->contrast; }
const ViewportData& OstrelService::viewportData() const { return _d->viewport; }
const StatisticsData& OstrelService::statisticsData() const { return _d->region; }
const PeakData& OstrelService::peakData() const { return _d->peaks; }
const YImage& OstrelService::image() const { return _d->image; }
const YImage& OstrelService::thumbnail() const { return _d->thumbnail; }
const YImage& OstrelService::mask() const { return _d->mask; }
const YImage& OstrelService::thumbnailMask() const { return _d->thumbnailMask; }
bool OstrelService::imageLoaded() const { return !_d->image.empty(); }
QSharedPointer<const ImageStatistics> OstrelService::statistics() const { return _d->statistics; }
QSize OstrelService::imageSize() const {
    // Without an image the size is (-1, -1), which QSize counts as invalid; a 64 x 48 image gives
    // (64, 48).
    return imageLoaded() ? QSize(_d->image.width(), _d->image.height()) : QSize(-1, -1);
}
const OstrelService::OptionalData& OstrelService::optionalData() const { return _d->header; }
const YColorTable* OstrelService::defaultColorTable() const { return _d->defaultTable; }
RoiStatistics OstrelService::roiStatistics() const { return _d->roi; }

// The record is stored before the signal, so a slot that reads contrastData() sees the new one.
// Setting an equal record emits again.
void OstrelService::setContrastData(const ContrastData& data) {
    _d->contrast = data;
    emit newContrastSignal(data);
}

void OstrelService::setViewportData(const ViewportData& data) {
    _d->viewport = data;
    emit newViewportSignal(data);
}

void OstrelService::setStatisticsData(const StatisticsData& data) {
    _d->region = data;
    // Without an image the region is kept but neither computed nor announced; openImage applies it
    // later.
    if (!imageLoaded()) return;
    RoiComputer computer;
    computer.setImage(_d->image);
    computer.setMask(_d->mask);
    computer.setStatisticsData(data);
    _d->roi = computer.compute();
    emit newStatisticsSignal(data);
}

void OstrelService::setPeakData(const PeakData& data) {
    _d->peaks = data;
    emit newPeakSignal(data);
}

void OstrelService::openImage(YImage image) {
    auto mask = image.optionalData().pixel_mask();
    // A mask of another shape is dropped: a 48 x 64 mask on a 64 x 48 image gives the zero mask.
    _d->mask = mask && mask->width() == image.width() && mask->height() == image.height()
                   ? *mask
                   : YImage(image.width(), image.height(), 0u);
    _d->image = image;
    auto statistics = QSharedPointer<ImageStatistics>::create();
    computeImageStatistics(*statistics, _d->image, _d->mask);
    _d->statistics = statistics;
    // A contrast already marked defined survives the new image; otherwise foreground and
    // background come from the statistics just computed.
    if (!_d->contrast.defined)
        _d->contrast = ContrastData(statistics->foreground, statistics->background, _d->defaultTable, false);
    // Emitted once image, mask, statistics and contrast are in place, so slots may read them all.
    // This happens inside the call, so a spy must exist before openImage.
    emit newImageSignal();
    emit newContrastSignal(_d->contrast);
    // The stored region goes through its setter again to recompute the statistics on the new
    // pixels and mask.
    setStatisticsData(_d->region);
}

// Leaves the current contrast alone and emits nothing; the table counts at the next automatic
// contrast.
void OstrelService::setDefaultColorTable(const YColorTable* table) { _d->defaultTable = table; }

// Slots the widgets do not reach.
void OstrelService::openImage(const char*) {}
// The empty bodies are there for the linker, since the class's meta-object code refers to its
// slots. They emit no signal to wait for.
void OstrelService::openImage(int) {}
void OstrelService::nextImage(int, bool) {}
void OstrelService::nextImage(int) {}
void OstrelService::nextImage() {}
void OstrelService::openLast(bool) {}
void OstrelService::openLast() {}
void OstrelService::scanImageContainer() {}
void OstrelService::setPlottingMode(PlottingMode) {}
void OstrelService::toggleShowResolutionRings(bool) {}
void OstrelService::toggleHighlightDefective(bool) {}
void OstrelService::toggleHighlightSaturated(bool) {}
void OstrelService::watchImageContainer(bool) {}
void OstrelService::setMovieMode(bool) {}
void OstrelService::setMovieModeStep(int) {}
int OstrelService::movieModeStep() { return 1; }
void OstrelService::setWatchSeriesMode(bool) {}
void OstrelService::setBrenkMonitorMode(bool) {}
void OstrelService::setBrenkMonitorHost(QString, int, double) {}
void OstrelService::setCursorCoordinates(double, double) {}
void OstrelService::_newImageSlot() {}
void OstrelService::_scanImageContainterSlot(QString) {}
void OstrelService::_scanImageContainterSlot() {}

}  // namespace ostrel
