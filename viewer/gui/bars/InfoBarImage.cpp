/*
 * Lists the header and statistics of the current image and takes the edited header fields back.
 * setText appends the lines and keeps the index of each editable field; _editedHeader later reads
 * those fields over a copy of the global header, and the result goes to the service. The indices
 * belong to the text last built, so they are renewed with every refill. A changed value that is no
 * number does not stop apply from using the others, but it does stop the write to the files.
 */
#include "bars/InfoBarImage.h"

#include <QChar>
#include <QStringList>

#include <cfloat>
#include <cmath>

#include <halvren/YException.h>

#include "bars/FieldEdit.h"
#include "dialogs/WriteHeaderToFilesDialog.h"
#include "model/OstrelService.h"
#include "statistics/ImageStatistics.h"
#include "widgets/ErrorDialog.h"

namespace ostrel {

namespace {

using OptionalData = OstrelService::OptionalData;

// hc in eV * Å.
constexpr double energyWavelengthProduct = 12398.42;

// "label %%1%" with the value in place of %1, or the empty field "%%".
QString editLine(const QString& withValue, const QString& withoutValue, const boost::optional<float>& value,
                 int precision) {
    // An absent value still gets a field, an empty one, so that the user can enter it.
    if (!value) return withoutValue;
    // Only the "%1" inside "%%1%" is replaced: 0.5 turns "%%1%" into "%0.5%", the marked form
    // appendEditLine expects.
    return withValue.arg(static_cast<double>(*value), 0, 'g', precision);
}

// An edited field as a header value: a number that a float can hold.
bool asHeaderValue(bool ok, double value, float& result) {
    // The range is checked before the cast, since converting a double beyond a float's range is
    // undefined. 1e39 is refused; result is left alone on false.
    if (!ok || !std::isfinite(value) || std::fabs(value) > static_cast<double>(FLT_MAX)) return false;
    result = static_cast<float>(value);
    return true;
}

}  // namespace

InfoBarImage::InfoBarImage(int syncClass, SubWindow* subWindow) : InfoBar(syncClass, subWindow) {
    setTitle(tr("Image Info"));
    addButtons();
    connect(this, &InfoBar::clickedReset, this, &InfoBarImage::reset);
    connect(this, &InfoBar::clickedApply, this, &InfoBarImage::apply);
    connect(this, &InfoBar::clickedWriteToAll, this, &InfoBarImage::writeHeaderToAllImages);
    connect(ostrelService(), &OstrelService::newImageSignal, this, &InfoBarImage::_newImageSlot);
    // The base class has connected its own private slot of the same name to both signals. Neither
    // overrides the other: that one rebuilds the text, this one sets the button.
    connect(ostrelService(), &OstrelService::headerChangedSignal, this, &InfoBarImage::_newImageSlot);
}

void InfoBarImage::_newImageSlot() {
    // The header writer handles CBF files only.
    enableWriteToAllButton(ostrelService()->imagePath().endsWith(QStringLiteral(".cbf")));
}

// The fields are not touched here; they are refilled when the service sends headerChangedSignal.
void InfoBarImage::reset() { ostrelService()->resetHeader(); }

// The global header with every edited field that converts; a field that
// does not keeps the header's value and is named in notTaken, one line each.
InfoBarImage::OptionalData InfoBarImage::_editedHeader(QStringList& notTaken) const {
    // Starting from the global header keeps the entries that have no field in this bar.
    OptionalData header = ostrelService()->globalHeader();
    // Each row ties a field to the setter that takes its number and to the name used in messages.
    // Before the first setText the indices are -1, for which getValue and fieldEdited both return
    // false, so the header passes through unchanged.
    const struct {
        int field;
        void (OptionalData::*set)(const boost::optional<float>&);
        QString name;
    } fields[] = {
        {_startAngleField, &OptionalData::set_rotation_angle, tr("Start angle (deg)")},
        {_oscillationField, &OptionalData::set_rotation_angle_step, tr("Oscillation range (deg)")},
        {_beamCentreXField, &OptionalData::set_beam_center_x, tr("Beam Centre x")},
        {_beamCentreYField, &OptionalData::set_beam_center_y, tr("Beam Centre y")},
        {_wavelengthField, &OptionalData::set_wavelength, tr("Wavelength (%1)").arg(QChar(0x212B))},
        {_distanceField, &OptionalData::set_detector_distance, tr("Distance (m)")},
        {_filterTransmissionField, &OptionalData::set_filter_transmission, tr("Filter transmission")},
    };
    for (const auto& entry : fields) {
        double value = 0;
        const bool ok = getValue(entry.field, value);
        float number = 0;
        // A field that converts is stored whether or not it was edited. One that does not is
        // reported only if its text was changed, so a field left empty because the header has no
        // value passes silently.
        if (asHeaderValue(ok, value, number)) {
            (header.*entry.set)(number);
        } else if (fieldEdit()->fieldEdited(entry.field)) {
            const QString text = fieldEdit()->fieldText(entry.field).trimmed();
            notTaken.append(text.isEmpty() ? tr("%1: the field is empty").arg(entry.name)
                                           : tr("%1: \"%2\" is not a number").arg(entry.name, text));
        }
    }
    return header;
}

// The values that convert are applied even if another field is refused. The messages are collected
// before the service is called, because a header change it signals rebuilds the fields and their
// text.
halvren::imglib::YImageOptionalData InfoBarImage::apply() {
    QStringList notTaken;
    const OptionalData header = _editedHeader(notTaken);
    ostrelService()->applyHeaderToSeries(header);
    if (!notTaken.isEmpty())
        ErrorDialog::showMessage(notTaken.join(QLatin1Char('\n')) +
                                 tr("\nThat value was not taken; the field keeps its value."));
    return header;
}

// An edited field that was not taken stops the write: the files would get
// the old value where the user changed it.
void InfoBarImage::writeHeaderToAllImages() {
    QStringList notTaken;
    const OptionalData header = _editedHeader(notTaken);
    // The converted values reach the series in the viewer even when the files are then left alone.
    ostrelService()->applyHeaderToSeries(header);
    if (!notTaken.isEmpty()) {
        ErrorDialog::showMessage(notTaken.join(QLatin1Char('\n')) +
                                 tr("\nThat value was not taken; nothing was written to the files."));
        return;
    }
    // The catch covers creating the dialog and starting the thread; an exception raised inside the
    // thread itself would not arrive here.
    try {
        // The dialog deletes itself when it closes.
        auto* dialog = new WriteHeaderToFilesDialog(ostrelService(), header);
        dialog->show();
        dialog->startWriteThread();
    } catch (const halvren::YUnknownFormatException&) {
        ErrorDialog::showMessage("No image loaded or unknown file type");
    }
}

// Appends without clearing, so the caller has to empty the text first, as the base class does.
void InfoBarImage::setText() {
    OstrelService* service = ostrelService();
    const OptionalData data = service->optionalData();
    // Holding the shared pointer keeps the statistics alive while the lines are built. It may be
    // null, and the lines that need it are then left out.
    const QSharedPointer<const ImageStatistics> statistics = service->statistics();

    addHeader(tr("Detector"));
    if (const auto description = data.description()) {
        std::string text = *description;
        if (const auto number = data.detector_number()) {
            // The number is added only if the description does not contain it: "Det 7" with "12"
            // becomes "Det 7, 12", while "Det 12" stays as it is.
            if (text.find(*number) == std::string::npos) text += ", " + *number;
        }
        addLine("%s", QString(), text.c_str());
    }
    addEmptyLine();
    if (const auto date = data.data_collection_date()) addLine("%s", tr("Date"), date->c_str());
    if (service->imageLoaded()) {
        addLine("%d", tr("Number of pixels in X-direction"), service->imageSize().width());
        addLine("%d", tr("Number of pixels in Y-direction"), service->imageSize().height());
    }
    const auto xPixel = data.x_pixel_size();
    const auto yPixel = data.y_pixel_size();
    if (xPixel && yPixel) {
        // Equal sizes share one line. The comparison is exact, so sizes that differ beyond the
        // three printed digits still get two lines.
        if (*xPixel == *yPixel) {
            addLine("%.3g", tr("Pixel size (m)"), *xPixel);
        } else {
            addLine("%.3g", tr("X pixel size (m)"), *xPixel);
            addLine("%.3g", tr("Y pixel size (m)"), *yPixel);
        }
    }
    if (const auto thickness = data.sensor_thickness())
        addLine("%.3g", tr("Sensor thickness (m)"), *thickness);
    if (const auto threshold = data.threshold_energy())
        addLine("%.3g", tr("Threshold setting (eV)"), *threshold);
    if (statistics) addLine("%d", tr("Number of defective"), statistics->numberOfDefective);

    addHeader(tr("Image"));
    if (statistics) {
        addLine("%.3e", tr("Total intensity"), statistics->sum);
        addLine("%.3e", tr("Maximum intensity"), statistics->max);
        addLine("%d", tr("# zeros"), statistics->numberOfZeros);
        addLine("%d", tr("# saturated pixels"), statistics->numberOfSaturated);
        if (const auto saturation = data.saturation_value())
            addLine("%d", tr("Saturation Intensity (Count cutoff)"), *saturation);
    }

    addHeader(tr("Beamline"));
    // From here on every editable field is appended in each run, with or without a value, so no
    // index is left over from an earlier text.
    _startAngleField = addEditLine(
        editLine(tr("Start angle (deg): %%1%"), tr("Start angle (deg): %%"), data.rotation_angle(), 6));
    _oscillationField =
        addEditLine(editLine(tr("Oscillation range (deg): %%1%"), tr("Oscillation range (deg): %%"),
                             data.rotation_angle_step(), 6));
    const auto centreX = data.beam_center_x();
    const auto centreY = data.beam_center_y();
    // With only one coordinate known, both fields are left empty.
    if (centreX && centreY) {
        // The numbers are formatted first because the two-argument arg takes strings. 512.3 and
        // 498.7 give "( %512.3%, %498.7% )", two marked fields.
        addEditLine(tr("Beam Centre: ( %%1%, %%2% )")
                        .arg(QStringLiteral("%1").arg(static_cast<double>(*centreX), 0, 'g', 6),
                             QStringLiteral("%1").arg(static_cast<double>(*centreY), 0, 'g', 6)),
                    _beamCentreXField, _beamCentreYField);
    } else {
        addEditLine(tr("Beam Centre: ( %%, %% )"), _beamCentreXField, _beamCentreYField);
    }
    if (const auto exposure = data.count_time()) addLine("%.3e", tr("Exposure time (s)"), *exposure);
    if (const auto period = data.frame_time()) addLine("%.3e", tr("Exposure period (s)"), *period);
    if (const auto flux = data.beam_flux()) addLine("%.3e", tr("Flux (1/s)"), *flux);
    const QChar angstrom(0x212B);
    const auto wavelength = data.wavelength();
    // arg fills the lowest marker first: the unit takes %1 here, which leaves %2 for the value in
    // editLine.
    _wavelengthField = addEditLine(editLine(tr("Wavelength (%1): %%2%").arg(angstrom),
                                            tr("Wavelength (%1): %%").arg(angstrom), wavelength, 4));
    // Computed from the stored wavelength, not from the four digits shown: 1.0 gives 12398.42,
    // printed as 1.240e+04.
    if (wavelength)
        addLine("%.3e", tr("Beam energy (eV)"), energyWavelengthProduct / static_cast<double>(*wavelength));
    _distanceField =
        addEditLine(editLine(tr("Distance (m): %%1%"), tr("Distance (m): %%"), data.detector_distance(), 3));
    _filterTransmissionField = addEditLine(editLine(
        tr("Filter transmission: %%1%"), tr("Filter transmission: %%"), data.filter_transmission(), 3));
}

}  // namespace ostrel
