#pragma once
// Efficiency correction of silicon-sensor pixel detectors: every pixel is
// divided by the probability that a photon passes the entrance layers along
// its slanted path and is absorbed in the sensor. The correction image is
// built from the metadata (sensor, wavelength, geometry) and the mask, and
// reused while none of them changes.

#include <memory>
#include <string>
#include <vector>

#include <yimage/YDataCorrection.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YEfficiencyCorrection : public YDataCorrection {
public:
    // 180 / 3.141592
    static const double _radianToDegree;

    YEfficiencyCorrection();
    YEfficiencyCorrection(const YEfficiencyCorrection& other);
    YEfficiencyCorrection& operator=(const YEfficiencyCorrection& other);
    ~YEfficiencyCorrection() override;

    // The current correction image (FLOAT 64, the image's size), null before
    // the first successful preparation. The correction keeps ownership; once
    // made, the object stays the same for the life of the correction (later
    // builds replace its contents).
    YImage* correctionImage() const noexcept { return _correctionImage.get(); }

    // Quantum-efficiency table: appends the rows of a text file (a header row
    // "label angle angle ...", then rows "keV qe qe ..."; "#" lines are
    // comments). YNoFileAccessException "Error accessing <name>: <reason>"
    // when the file cannot be opened or read, "Not a regular file (<kind>):
    // <name>" for a directory, a FIFO or a device,
    // YUnknownFormatException for a row whose length differs from the header's.
    void _readQETable(const char* fileName);
    // The efficiency at wavelength (Angstrom) and angle (radians), bilinear in
    // energy and angle, outermost cells extended; within (0, 1]. Needs at
    // least two angles and two energy rows, else YRuntimeException.
    double _qe(double wavelength, double angle) const;
    const std::vector<std::vector<double>>& qeTable() const noexcept { return _qeTable; }

protected:
    void _initCorrection() override;
    void _correctImage(YImage& image) override;

private:
    std::unique_ptr<YImage> _correctionImage;
    char _sensorMaterial[100];
    double _sensorThickness;
    double _wavelength;
    double _beamCenterX;
    double _beamCenterY;
    double _xPixelSize;
    double _yPixelSize;
    double _detectorDistance;
    std::vector<std::vector<double>> _qeTable;
    // The mask the correction image was built for (sharing its pixels).
    YImage _keyMask;
    int _keyWidth;
    int _keyHeight;
};

}  // namespace halvren::imglib
