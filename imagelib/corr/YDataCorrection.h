#pragma once
// The base of the detector data corrections: the order in which a correction
// is prepared for an image and applied to it, the metadata record in use, and
// the built-in table of photo-effect attenuation coefficients of silicon,
// aluminium and silicon nitride with its lookup by wavelength.

#include <cstdint>

#include <yimage/YBasicImageOptionalData.h>
#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YDataCorrection {
public:
    static constexpr int ATTENUATION_CAPACITY = 1000;

    // The attenuation table as text: four comment lines, then one line per
    // row "keV Si Al SiN" with the coefficients in 1/mm.
    static const char* const _attenuationFactors;
    // 1 / 12.39842: a wavelength in Angstrom times this is 1 / (energy in keV).
    static const double _angstromToKev;

    YDataCorrection();
    YDataCorrection(const YDataCorrection& other) = default;
    YDataCorrection& operator=(const YDataCorrection& other) = default;
    virtual ~YDataCorrection();

    // The record set with setOptionalData, else the metadata of the image of
    // the latest correctImage (null before the first one).
    YImageOptionalData* optionalData() const noexcept;
    // A record read instead of the image's own (null: the image's own again).
    // The caller keeps it alive while the correction uses it.
    void setOptionalData(YImageOptionalData* data) noexcept { _optionalData = data; }

    // Prepares the correction for the image's metadata and the mask, then
    // applies it to the image in place. A failed preparation leaves the image
    // as it was and the correction in its former state.
    void correctImage(YImage& image, const YImage& mask);

    // The coefficient of one column (_muSi, _muAl or _muSiN) at the photon
    // energy 12.39842 / wavelength, interpolated linearly between the rows
    // that bracket it, in 1/m. Energies outside the table, or a table of fewer
    // than two rows, throw YBadParameterException.
    double attenuationCoefficient(double wavelength, const float* column) const;

    // Parses the built-in table into the four columns (capacity rows at most);
    // the number of rows, or -1 (with a message on standard error) for a
    // malformed line.
    int _readAttenuationCoefficients(float* energy, float* si, float* al, float* siN, int capacity);
    int readAttenuationCoefficients();

    // Throws YBadParameterException with text.
    [[noreturn]] static void parameterException(const char* text);

protected:
    // Prepares the correction from optionalData() and _mask; throws on
    // unusable metadata.
    virtual void _initCorrection() = 0;
    // Applies the prepared correction.
    virtual void _correctImage(YImage& image) = 0;

    float _muSi[ATTENUATION_CAPACITY];
    float _muAl[ATTENUATION_CAPACITY];
    float _muSiN[ATTENUATION_CAPACITY];
    bool _initialized;
    YImageOptionalData* _optionalData;
    YImageOptionalData* _imageOptionalData;
    const YImage* _mask;
    std::int32_t _attenuationRows;
    float _energy[ATTENUATION_CAPACITY];
    // Size of the image of the latest correctImage.
    int _imageWidth;
    int _imageHeight;
};

}  // namespace halvren::imglib
