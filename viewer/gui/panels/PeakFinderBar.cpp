/*
 * Keeps a spin box and a peak table in step with the service's peak record. User input goes out as
 * a changed copy of that record; newPeakSignal brings a record in to _setPeakData, which sets the
 * controls from it without reporting them as new input.
 */
#include "panels/PeakFinderBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <vector>

#include "model/OstrelService.h"
#include "panels/PeakTable.h"
#include "peaks/ImagePeaks.h"
#include "subwindow/SubWindow.h"

namespace ostrel {

PeakFinderBar::PeakFinderBar(unsigned long long syncClass, SubWindow* window)
    : PeakFinderBar(syncClass, window->service()) {}

PeakFinderBar::PeakFinderBar(unsigned long long syncClass, OstrelService* service)
    : SideBar(syncClass), _service(service) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Find Peaks"), this));
    _spinBox = new QSpinBox(this);
    _spinBox->setRange(0, ImagePeaks::MAX_PEAKS);
    _spinBox->setValue(0);
    row->addWidget(_spinBox);

    connect(_spinBox, &QSpinBox::valueChanged, this, &PeakFinderBar::_setPeaks);
    connect(_service, &OstrelService::newPeakSignal, this, &PeakFinderBar::_setPeakData);

    _table = new PeakTable;
    _table->setParent(this);
    _table->hide();
    connect(_table, &PeakTable::highlightSignal, this, &PeakFinderBar::_highlightPeaks);

    auto* layout = new QVBoxLayout;
    layout->addLayout(row);
    layout->addWidget(_table);
    layout->addStretch();
    setLayout(layout);

    setTitle(QStringLiteral("Max Finder"));
    setInfoText(QStringLiteral("Find local maxima"));
}

void PeakFinderBar::_setPeaks(int n) {
    // Starting from the current record keeps the highlighted peaks when the count changes.
    PeakData data = _service->peakData();
    data.peaks = n;
    _service->setPeakData(data);
}

void PeakFinderBar::_setPeakData(PeakData data) {
    _peakData = data;
    {
        // Unblocked, setValue would emit valueChanged and _setPeaks would write the record again
        // while it is being shown.
        const QSignalBlocker block(_spinBox);
        _spinBox->setValue(data.peaks);
    }
    if (data.peaks <= 0) {
        _table->hide();
    } else {
        // The table is filled when the search of the image has ended (the
        // record then comes again).
        std::vector<ImagePeaks::Pixel> peaks;
        if (!_service->readyImagePeaks(peaks)) return;
        // Refilling the text loses the scroll position, so it is saved here and restored once the
        // lines exist again.
        const int scroll = _table->verticalScrollBar()->value();
        _table->clear();
        // Bounded by both counts: 10 peaks asked for and 4 found give 4 lines.
        for (int i = 0; i < int(peaks.size()) && i < data.peaks; ++i)
            _table->insertLine(peaks[std::size_t(i)].x, peaks[std::size_t(i)].y, peaks[std::size_t(i)].value);
        _table->verticalScrollBar()->setValue(scroll);
        // Must follow the filling: clear drops the highlight, and highlightLines draws nothing for
        // a peak that has no line yet.
        _table->highlightLines(data.highlighted);
        if (_table->isHidden()) _table->show();
    }
    update();
}

void PeakFinderBar::_highlightPeaks(const std::set<int>& peaks) {
    PeakData data = _service->peakData();
    data.highlighted = peaks;
    _service->setPeakData(data);
}

}  // namespace ostrel
