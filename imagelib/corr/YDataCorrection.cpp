/*
 * Fixes the order of a correction and looks up attenuation coefficients. correctImage records the
 * mask, metadata and size, lets the derived class prepare, and then lets it apply the result. The
 * table text is parsed into parallel columns sharing one row count, so a parse must come before
 * any call of attenuationCoefficient.
 */
#include <yimage/YDataCorrection.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <halvren/YException.h>
#include <halvren/YNumberText.h>

namespace halvren::imglib {

const double YDataCorrection::_angstromToKev = 0.08065543835424191;

YDataCorrection::YDataCorrection()
    : _muSi{},
      _muAl{},
      _muSiN{},
      _initialized(false),
      _optionalData(nullptr),
      _imageOptionalData(nullptr),
      _mask(nullptr),
      _attenuationRows(0),
      _energy{},
      _imageWidth(0),
      _imageHeight(0) {}

YDataCorrection::~YDataCorrection() = default;

YImageOptionalData* YDataCorrection::optionalData() const noexcept {
    return _optionalData ? _optionalData : _imageOptionalData;
}

void YDataCorrection::parameterException(const char* text) { throw YBadParameterException(text); }

void YDataCorrection::correctImage(YImage& image, const YImage& mask) {
    // _initCorrection takes no arguments and reads these members, so they are set first. Mask and
    // metadata are kept as plain pointers and still point at the caller's objects after the call.
    _mask = &mask;
    _imageOptionalData = &image.optionalData();
    _imageWidth = image.width();
    _imageHeight = image.height();
    _initCorrection();
    _initialized = true;
    _correctImage(image);
}

int YDataCorrection::_readAttenuationCoefficients(float* energy, float* si, float* al, float* siN,
                                                  int capacity) {
    // The count restarts at zero and grows only after all four numbers of a row are read, so a
    // malformed line leaves just the rows before it counted.
    _attenuationRows = 0;
    const char* p = _attenuationFactors;
    char line[256];
    while (*p && _attenuationRows < capacity) {
        // One line; runs of line feeds count as one.
        while (*p == '\n') ++p;
        if (!*p) break;
        const char* end = std::strchr(p, '\n');
        const std::size_t length = end ? std::size_t(end - p) : std::strlen(p);
        // A line longer than 255 characters is cut for parsing, but p moves on by the full length,
        // so its tail is not taken for another row.
        const std::size_t n = std::min(length, sizeof(line) - 1);
        std::memcpy(line, p, n);
        line[n] = '\0';
        p += length;
        if (line[0] == '#') continue;
        const int i = _attenuationRows;
        std::string_view rest(line);
        if (!text::readNumber(rest, energy[i]) || !text::readNumber(rest, si[i]) ||
            !text::readNumber(rest, al[i]) || !text::readNumber(rest, siN[i])) {
            std::fputs("Invalid string format \n", stderr);
            return -1;
        }
        ++_attenuationRows;
    }
    return _attenuationRows;
}

int YDataCorrection::readAttenuationCoefficients() {
    return _readAttenuationCoefficients(_energy, _muSi, _muAl, _muSiN, ATTENUATION_CAPACITY);
}

double YDataCorrection::attenuationCoefficient(double wavelength, const float* column) const {
    const int n = _attenuationRows;
    if (n < 2) parameterException("The attenuation table holds fewer than two rows");
    // A wavelength of 1 Angstrom gives 12.39842 keV.
    long double e = 12.39842L / wavelength;
    // The table is measured, not a model: no extrapolation beyond its ends,
    // which count as reached within rounding.
    const long double lo = _energy[0], hi = _energy[n - 1];
    if (e < lo && e >= lo * (1 - 1e-9L)) e = lo;
    if (e > hi && e <= hi * (1 + 1e-9L)) e = hi;
    // Written as a negation so that a NaN energy is rejected too.
    if (!(e >= lo && e <= hi)) {
        throw YBadParameterException("Photon energy " + text::formatNumber(double(e), 'f', 6) +
                                     " keV lies outside the attenuation table (" +
                                     text::formatNumber(_energy[0], 'f', 6) + " to " +
                                     text::formatNumber(_energy[n - 1], 'f', 6) + " keV)");
    }
    // Stops at n - 2 at the latest, so row i + 1 exists. The search needs energies in ascending
    // order.
    int i = 0;
    while (i < n - 2 && e > _energy[i + 1]) ++i;
    // With 8 at 10 keV and 4 at 12 keV, 11 keV gives 6 per mm, returned as 6000 per metre.
    const long double v = column[i] + (static_cast<long double>(column[i + 1]) - column[i]) *
                                          (e - _energy[i]) / (_energy[i + 1] - _energy[i]);
    return static_cast<double>(v * 1000);
}

}  // namespace halvren::imglib
