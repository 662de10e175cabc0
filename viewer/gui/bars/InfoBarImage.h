#pragma once
// "Image Info": the current image's header fields and whole-image statistics;
// start angle, oscillation, beam centre, wavelength, distance and filter
// transmission are editable and can be applied to the series ("Apply") or
// written into every CBF file of the series ("Write To All").

#include <QStringList>

#include <yimage/YBasicImageOptionalData.h>

#include "bars/InfoBar.h"

namespace ostrel {

class InfoBarImage : public InfoBar {
    Q_OBJECT

public:
    InfoBarImage(int syncClass, SubWindow* subWindow);

    void setText() override;

private slots:
    void reset();
    halvren::imglib::YImageOptionalData apply();
    void writeHeaderToAllImages();
    void _newImageSlot();

private:
    using OptionalData = halvren::imglib::YImageOptionalData;
    OptionalData _editedHeader(QStringList& notTaken) const;

    int _startAngleField = -1;
    int _oscillationField = -1;
    int _wavelengthField = -1;
    int _filterTransmissionField = -1;
    int _distanceField = -1;
    int _beamCentreXField = -1;
    int _beamCentreYField = -1;
};

}  // namespace ostrel
