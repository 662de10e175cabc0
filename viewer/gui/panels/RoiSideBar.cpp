/*
 * Assembles the region controls around one service and links them by signals. Each
 * newStatisticsSignal sets both the state of the Save and Copy buttons and the help text, so the
 * bar holds no region data of its own. Save and Copy ask the service for the report at the moment
 * of the press. The pop-out button and the floating holder of the plot inform each other,
 * whichever of them starts the change.
 */
#include "panels/RoiSideBar.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>

#include <exception>
#include <memory>

#include "model/OstrelService.h"
#include "plots/RoiPlotter.h"
#include "plots/RoiSelector.h"
#include "plots/TuneRoi.h"
#include "subwindow/SubWindow.h"
#include "widgets/ErrorDialog.h"
#include "widgets/FloatingWidget.h"

namespace ostrel {

namespace {

const QString HELP_REGION = QStringLiteral("<i> Select region by right clicking and dragging the mouse</i>");
const QString HELP_POWDER = QStringLiteral(
    "<i> Ctrl + right click to set the beam centre<p/>Select region by right clicking and dragging the "
    "mouse.</i>");

}  // namespace

RoiSideBar::RoiSideBar(quint64 syncClass, SubWindow* window) : RoiSideBar(syncClass, window->service()) {}

// The widgets made here without a parent and placed in the layout become children of the bar at
// setLayout, which also takes over the nested button row. The plotter is not added to the layout
// itself; it is handed to the holder, which is.
RoiSideBar::RoiSideBar(quint64 syncClass, OstrelService* service_) : SideBar(syncClass), service(service_) {
    setTitle(QStringLiteral("Region of Interest"));

    auto* selector = new RoiSelector(service);
    auto* plotter = new RoiPlotter(service);
    auto* holder =
        new FloatingWidget(plotter, QStringLiteral("OSTREL ROI"), QColor(60, 60, 60, 255), nullptr);
    auto* tune = new TuneRoi(service);

    saveButton = new QPushButton(QStringLiteral("Save"));
    // Save and Copy stay disabled until a statistics record reports a placed region.
    saveButton->setEnabled(false);
    saveButton->setToolTip(QStringLiteral("Write roi result including plot to text file"));
    connect(saveButton, &QPushButton::pressed, this, &RoiSideBar::_writeToFileSlot);

    copyButton = new QPushButton(QStringLiteral("Copy"));
    copyButton->setEnabled(false);
    copyButton->setToolTip(QStringLiteral("Copy roi result including plot to clipboard"));
    connect(copyButton, &QPushButton::pressed, this, &RoiSideBar::_copySlot);

    popOutButton = new QPushButton(QStringLiteral("Pop Out"));
    popOutButton->setCheckable(true);
    popOutButton->setChecked(false);
    popOutButton->setToolTip(QStringLiteral("Show roi result in separate window"));
    connect(popOutButton, &QPushButton::toggled, this, &RoiSideBar::_popoutSlot);
    // The holder is the context object, so the connection ends with it and the lambda cannot run
    // on a deleted holder.
    connect(popOutButton, &QPushButton::toggled, holder,
            [holder](bool checked) { holder->releaseChild(checked); });
    // The way back, for a release that did not start at the button. The two connections do not
    // chase each other: setChecked emits toggled only when the state really changes.
    connect(holder, &FloatingWidget::released, popOutButton, &QPushButton::setChecked);

    // The hint and the buttons indented like the controls above them (the
    // outer layout has no margins: at the panel's edge the first button's
    // frame was cut); the hint is wider than the panel: wrapped, not cut.
    const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    helpLabel = new QLabel;
    helpLabel->setWordWrap(true);
    helpLabel->setContentsMargins(margin, 0, margin, 0);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(selector);
    layout->addWidget(helpLabel);
    layout->addWidget(tune);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(margin, 0, margin, 0);
    buttons->addWidget(saveButton);
    buttons->addWidget(copyButton);
    buttons->addWidget(popOutButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(holder);
    setLayout(layout);

    plotter->setToolTip(QStringLiteral("Dragging outside frame displays plot in separate window"));

    connect(service, &OstrelService::newStatisticsSignal, this, &RoiSideBar::_setWriteButtonEnableState);
    connect(service, &OstrelService::newStatisticsSignal, this, &RoiSideBar::_setHelpSlot);
}

void RoiSideBar::_writeToFileSlot() {
    QStringList files;
    {
        auto dialog = std::make_unique<QFileDialog>(nullptr, QString(), QString(), QString());
        dialog->setViewMode(QFileDialog::List);
        // Qt's own dialog is asked for, so that the list view and the button label set here take
        // effect whatever the platform's dialog supports.
        dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
        dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
        if (dialog->exec() == QDialog::Accepted) files = dialog->selectedFiles();
    }
    // Cancelling leaves the list empty, and nothing is written.
    if (files.isEmpty() || files.first().isEmpty()) return;
    // The service takes a plain char path, so the name is converted to the file system's encoding.
    // The byte array is a named variable because constData points into it during the call.
    const QByteArray path = QFile::encodeName(files.first());
    try {
        service->writeRoiStatisticsToFile(path.constData());
    } catch (const std::exception& e) {
        ErrorDialog::showMessage(e.what());
    }
}

void RoiSideBar::_copySlot() {
    QApplication::clipboard()->setText(service->roiStatisticsToString(), QClipboard::Clipboard);
}

void RoiSideBar::_popoutSlot(bool checked) {
    // Runs on toggled, so the caption also follows a change that came from the holder through
    // setChecked.
    popOutButton->setText(checked ? QStringLiteral("Pop In") : QStringLiteral("Pop Out"));
}

void RoiSideBar::_setWriteButtonEnableState(const StatisticsData& data) {
    // A region placed on the image with the mouse since the shape was chosen.
    const bool placed = data.defined && data.regionDrawn;
    saveButton->setEnabled(placed);
    copyButton->setEnabled(placed);
}

void RoiSideBar::_setHelpSlot(const StatisticsData& data) {
    QString help;
    switch (data.selection) {
        case StatisticsData::Line:
        case StatisticsData::Box:
        case StatisticsData::Circle:
            help = HELP_REGION;
            break;
        case StatisticsData::CentredCircle:
            help = HELP_POWDER;
            break;
        default:
            // Other selections leave the text empty, which clears the hint of the shape chosen
            // before.
            break;
    }
    // Set on the whole bar, the hint also appears over child widgets without a tool tip of their
    // own; the three buttons keep theirs.
    setToolTip(help);
    helpLabel->setText(help);
}

}  // namespace ostrel
