/*
 * Multiplies images by per-pixel factors that undo the losses in a silicon sensor and its entrance
 * layers. _initCorrection checks metadata and mask, keeps the present factors if they still fit
 * the key saved at the last build, and otherwise computes new ones; _correctImage then applies
 * them. The quantum-efficiency table stands apart: _readQETable fills it and _qe interpolates in
 * it, and neither affects the correction of images.
 */
#include <yimage/YEfficiencyCorrection.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <halvren/YNumberText.h>
#include <halvren/YRegularFile.h>
#include "YReadFile_p.h"

namespace halvren::imglib {

const double YEfficiencyCorrection::_radianToDegree = 57.29579143313326;

namespace {

// Entrance layers at normal incidence, in metres.
constexpr double SILICON_LAYER = 4.5e-7;
constexpr double ALUMINIUM_LAYER = 6e-7;
constexpr double NITRIDE_LAYER = 4e-7;

// Masks count when they hold pixels; then they have the image's shape.
bool sameMask(const YImage& a, const YImage& b) {
    // Two masks without pixels match; one without pixels does not match one that has some.
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    if (a.type() != b.type() || a.typeBits() != b.typeBits() || a.width() != b.width() ||
        a.height() != b.height())
        return false;
    // A shared pixel buffer settles the question without reading it; otherwise the bytes are
    // compared.
    return a.cdata() == b.cdata() ||
           std::memcmp(a.cdata(), b.cdata(), std::size_t(a.size()) * a.dataSize()) == 0;
}

// The correction values of one mask element type: 1 / ((1 - e^(-p S)) e^(-p W))
// with p = sqrt(1 + r^2 / L^2), r the distance of the pixel from the beam
// centre on the sensor; masked pixels keep 1.
struct BuildCorrection {
    // Receives width * height values row by row. The beam centre bx, by is in pixels, while px, py
    // and the distance behind invL2 must share one length unit; s and w are pure numbers,
    // coefficient times thickness.
    double* out;
    int width, height;
    double bx, by, px, py, invL2, s, w;

    // The dispatcher calls this with U as the mask's element type. A mask without pixels leaves m
    // null, and then every pixel is computed.
    template <class U>
    void fire(const image::YHeapImage& mask) const {
        using S = datatypes::YStorage<U>;
        const S* m = mask.empty() ? nullptr : reinterpret_cast<const S*>(mask.data());
        for (int y = 0; y < height; ++y) {
            const double dy = (y - by) * py;
            const double dy2 = dy * dy;
            double* o = out + std::size_t(y) * width;
            const S* mr = m ? m + std::size_t(y) * width : nullptr;
            for (int x = 0; x < width; ++x) {
                // Negating the comparison makes a NaN in a floating mask count as masked.
                if (mr && !(mr[x] == 0)) {
                    o[x] = 1.0;
                    continue;
                }
                const double dx = (x - bx) * px;
                const double p = std::sqrt(1.0 + (dx * dx + dy2) * invL2);
                // With s = 1 and w = 0.1 the beam centre (p = 1) gives 1 / (0.632 * 0.905), about
                // 1.75. Where the path is twice as long (p = 2) it gives 1 / (0.865 * 0.819),
                // about 1.41: more is absorbed in the sensor, though more is also lost in the
                // layers.
                o[x] = 1.0 / ((1.0 - std::exp(-p * s)) * std::exp(-p * w));
            }
        }
    }
};

// An unset value fails here, as do NaN, infinity, zero and negative numbers. The beam centre goes
// through finite instead, because it may lie outside the image or at zero.
bool positiveFinite(const boost::optional<float>& v) { return v && std::isfinite(*v) && *v > 0; }
bool finite(const boost::optional<float>& v) { return v && std::isfinite(*v); }

}  // namespace

// The -1 values are not compared with metadata, since the reuse test first requires a correction
// image, and the key is stored along with one.
YEfficiencyCorrection::YEfficiencyCorrection()
    : _sensorMaterial{},
      _sensorThickness(-1),
      _wavelength(-1),
      _beamCenterX(-1),
      _beamCenterY(-1),
      _xPixelSize(-1),
      _yPixelSize(-1),
      _detectorDistance(-1),
      _keyWidth(0),
      _keyHeight(0) {}

// The new object gets a YImage of its own, so a later build that swaps contents in one correction
// does not replace the image object of the other.
YEfficiencyCorrection::YEfficiencyCorrection(const YEfficiencyCorrection& other)
    : YDataCorrection(other),
      _correctionImage(other._correctionImage ? std::make_unique<YImage>(*other._correctionImage) : nullptr),
      _sensorThickness(other._sensorThickness),
      _wavelength(other._wavelength),
      _beamCenterX(other._beamCenterX),
      _beamCenterY(other._beamCenterY),
      _xPixelSize(other._xPixelSize),
      _yPixelSize(other._yPixelSize),
      _detectorDistance(other._detectorDistance),
      _qeTable(other._qeTable),
      _keyMask(other._keyMask),
      _keyWidth(other._keyWidth),
      _keyHeight(other._keyHeight) {
    std::memcpy(_sensorMaterial, other._sensorMaterial, sizeof(_sensorMaterial));
}

YEfficiencyCorrection& YEfficiencyCorrection::operator=(const YEfficiencyCorrection& other) {
    if (this != &other) {
        // Copying comes first, so a failure while copying leaves this object as it was.
        YEfficiencyCorrection copy(other);
        // This also takes over the plain pointers to mask and metadata; both corrections then
        // refer to the same objects of the caller until the next correctImage.
        YDataCorrection::operator=(copy);
        // The image object itself stays where it is (others may hold it by
        // reference); only its contents change.
        if (!copy._correctionImage)
            _correctionImage.reset();
        else if (_correctionImage)
            _correctionImage->swap(*copy._correctionImage);
        else
            _correctionImage = std::move(copy._correctionImage);
        std::memcpy(_sensorMaterial, copy._sensorMaterial, sizeof(_sensorMaterial));
        _sensorThickness = copy._sensorThickness;
        _wavelength = copy._wavelength;
        _beamCenterX = copy._beamCenterX;
        _beamCenterY = copy._beamCenterY;
        _xPixelSize = copy._xPixelSize;
        _yPixelSize = copy._yPixelSize;
        _detectorDistance = copy._detectorDistance;
        _qeTable = std::move(copy._qeTable);
        _keyMask = std::move(copy._keyMask);
        _keyWidth = copy._keyWidth;
        _keyHeight = copy._keyHeight;
    }
    return *this;
}

YEfficiencyCorrection::~YEfficiencyCorrection() = default;

// Runs in three stages: validate, try to reuse, build. The checks come before the reuse test, so
// unusable metadata or a mask of the wrong shape throws even when a matching correction image
// exists.
void YEfficiencyCorrection::_initCorrection() {
    const YImageOptionalData* od = optionalData();
    const auto thickness = od->sensor_thickness();
    if (!positiveFinite(thickness)) parameterException("Invalid sensor thickness");
    const auto wavelength = od->wavelength();
    if (!positiveFinite(wavelength)) parameterException("Invalid wavelength");
    const auto beamX = od->beam_center_x();
    if (!finite(beamX)) parameterException("Invalid beam center in x");
    const auto beamY = od->beam_center_y();
    if (!finite(beamY)) parameterException("Invalid beam center in y");
    const auto pixelX = od->x_pixel_size();
    if (!positiveFinite(pixelX)) parameterException("Invalid pixel size in x");
    const auto pixelY = od->y_pixel_size();
    if (!positiveFinite(pixelY)) parameterException("Invalid pixel size in y");
    const auto distance = od->detector_distance();
    if (!positiveFinite(distance)) parameterException("Invalid detector distance");
    const auto material = od->sensor_material();
    // Only silicon is accepted, as the sensor's absorption is computed from the silicon column.
    if (!material || *material != "Si") parameterException("Invalid sensor material");

    // The mask: none (no pixels) or one of the image's shape and of a pixel
    // type among the twelve.
    const YImage& mask = *_mask;
    if (!mask.empty()) {
        if (mask.width() != _imageWidth || mask.height() != _imageHeight)
            throw YRuntimeException("Mask has the wrong shape");
        if (!datatypes::hasElementType(mask.type(), mask.typeBits()))
            datatypes::throwMissingImplementation(mask.type(), mask.typeBits());
    }

    // Reuse the correction image while nothing it depends on has changed.
    if (_initialized && _correctionImage && std::abs(_sensorThickness - double(*thickness)) < 1e-6 &&
        std::abs(_wavelength - double(*wavelength)) < 0.001 &&
        std::abs(_beamCenterX - double(*beamX)) < 0.001 && std::abs(_beamCenterY - double(*beamY)) < 0.001 &&
        std::abs(_xPixelSize - double(*pixelX)) < 1e-9 && std::abs(_yPixelSize - double(*pixelY)) < 1e-9 &&
        std::abs(_detectorDistance - double(*distance)) < 1e-6 && *material == _sensorMaterial &&
        _keyWidth == _imageWidth && _keyHeight == _imageHeight && sameMask(mask, _keyMask))
        return;

    // Build; the key and the image change only once the build has succeeded.
    if (readAttenuationCoefficients() < 1) parameterException("Could not read attenuation coefficients");
    // All three lookups use the same photon energy. An energy outside the table throws here,
    // before the correction image is touched.
    const double muSi = attenuationCoefficient(*wavelength, _muSi);
    const double muAl = attenuationCoefficient(*wavelength, _muAl);
    const double muSiN = attenuationCoefficient(*wavelength, _muSiN);
    // Each term is metres times 1/m. At 10000 per metre the silicon layer adds 0.0045.
    const double w = SILICON_LAYER * muSi + ALUMINIUM_LAYER * muAl + NITRIDE_LAYER * muSiN;
    // A sensor 0.00032 m thick at 5000 per metre gives 1.6.
    const double s = muSi * double(*thickness);
    const double l = *distance;

    // FLOAT with 8 bytes is what the cast to double* below relies on.
    auto image = std::make_unique<YImage>(_imageWidth, _imageHeight, datatypes::Type::FLOAT, 8);
    if (!image->empty()) {
        const BuildCorrection build{reinterpret_cast<double*>(image->data()),
                                    _imageWidth,
                                    _imageHeight,
                                    *beamX,
                                    *beamY,
                                    *pixelX,
                                    *pixelY,
                                    1.0 / (l * l),
                                    s,
                                    w};
        // The dispatch needs an element type even when there is no mask, so a null int pointer
        // supplies one.
        const image::YHeapImage maskData =
            mask.empty() ? image::YHeapImage(static_cast<const int*>(nullptr)) : mask.imageData();
        datatypes::UnaryDispatcher<BuildCorrection, const image::YHeapImage, void,
                                   datatypes::AllElementTypes>::Go(maskData, build);
    }

    // A new build goes into the existing image object, which callers may hold
    // by reference.
    if (_correctionImage)
        _correctionImage->swap(*image);
    else
        _correctionImage = std::move(image);
    // The key is stored on a build, not on reuse, so small changes cannot add up unnoticed. After
    // a build at 1.0000 Angstrom, an image at 1.0006 reuses the factors, and one at 1.0012 is
    // still compared with 1.0000 and causes a rebuild.
    _sensorThickness = *thickness;
    _wavelength = *wavelength;
    _beamCenterX = *beamX;
    _beamCenterY = *beamY;
    _xPixelSize = *pixelX;
    _yPixelSize = *pixelY;
    _detectorDistance = *distance;
    std::snprintf(_sensorMaterial, sizeof(_sensorMaterial), "%s", material->c_str());
    _keyMask = mask;
    _keyWidth = _imageWidth;
    _keyHeight = _imageHeight;
}

void YEfficiencyCorrection::_correctImage(YImage& image) {
    // The flag comes from the record in use, so one set with setOptionalData decides in place of
    // the image's own metadata.
    const auto applied = optionalData()->efficiency_correction_applied();
    if (applied && *applied) {
        std::printf("Efficiency correction already applied\n");
        return;
    }
    // The factors are already reciprocals, hence a product; masked pixels have factor 1.
    image *= *_correctionImage;
}

// Rows are appended as they are parsed, so those before a bad line stay in the table. The label is
// only skipped while the table is empty; on a later call every token must be a number.
void YEfficiencyCorrection::_readQETable(const char* fileName) {
    // Opened without waiting on a FIFO or a device, read whole, then parsed.
    std::string text;
    {
        const int fd = openRegularFile(fileName);
        char block[4096];
        for (;;) {
            const ssize_t got = ::read(fd, block, sizeof block);
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                // Saved first because close may overwrite errno.
                const int error = errno;
                ::close(fd);
                throw detail::accessFailure(fileName, error);
            }
            if (got == 0) break;
            text.append(block, std::size_t(got));
        }
        ::close(fd);
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline strips only the line feed, so the carriage return of a CR LF ending is removed
        // here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '#') continue;
        std::istringstream tokens(line);
        std::string token;
        std::vector<double> row;
        while (tokens >> token) {
            // The header "keV 0 10 20" becomes 0, 0, 10, 20, which keeps the angles in the same
            // columns as their efficiencies.
            if (_qeTable.empty() && row.empty()) {
                row.push_back(0.0);  // the header's label
                continue;
            }
            // Values pass through float before being widened, so 0.1 is stored as about
            // 0.1000000015.
            const auto v = text::parseNumber<float>(token);
            if (!v) throw YUnknownFormatException("YEfficiencyCorrection: Invalid File Format");
            row.push_back(*v);
        }
        // Lines of white space alone carry no row.
        if (row.empty()) continue;
        // Equal row lengths let _qe use a column index found in the header on every other row.
        if (!_qeTable.empty() && row.size() != _qeTable[0].size())
            throw YUnknownFormatException("YEfficiencyCorrection: Invalid File Format");
        _qeTable.push_back(std::move(row));
    }
}

// Row 0 holds the angles in degrees and column 0 the energies in keV, both expected in ascending
// order; cell [0][0] is only the label's filler.
double YEfficiencyCorrection::_qe(double wavelength, double angle) const {
    const int r = int(_qeTable.size()) - 1;
    const int m = _qeTable.empty() ? -1 : int(_qeTable[0].size()) - 1;
    if (r < 2 || m < 2)
        throw YRuntimeException("The quantum-efficiency table needs at least two angles and two energies");
    const auto& header = _qeTable[0];
    const double e = 1.0 / (wavelength * _angstromToKev);
    const double a = angle * _radianToDegree;
    // Finds the lower row of the energy cell, with k + 1 kept within the table. For energies 8, 10
    // and 12, a value of 10 starts the upper cell (k = 2), and 20 uses that cell as well.
    int k = 1;
    while (k < r - 1 && e >= _qeTable[std::size_t(k) + 1][0]) ++k;
    int j = 1;
    while (j < m - 1 && a >= header[std::size_t(j) + 1]) ++j;
    const auto& lo = _qeTable[std::size_t(k)];
    const auto& hi = _qeTable[std::size_t(k) + 1];
    // Energy 11 between 10 and 12 gives 0.5; 14 gives 2, which extends the cell's line beyond its
    // end.
    const double t = (e - lo[0]) / (hi[0] - lo[0]);
    const double qa = lo[std::size_t(j)] + t * (hi[std::size_t(j)] - lo[std::size_t(j)]);
    const double qb = lo[std::size_t(j) + 1] + t * (hi[std::size_t(j) + 1] - lo[std::size_t(j) + 1]);
    const double u = (a - header[std::size_t(j)]) / (header[std::size_t(j) + 1] - header[std::size_t(j)]);
    // With t = 0.5, columns 0.8 to 0.6 and 0.7 to 0.5 give qa = 0.7 and qb = 0.6; u = 0.25 then
    // yields 0.675.
    double q = qa + u * (qb - qa);
    // Two equal neighbouring energies or angles can lead to 0 / 0; the result then counts as full
    // efficiency.
    if (std::isnan(q)) return 1.0;
    if (q > 1) q = 1;
    // Extrapolation can fall to zero or below; the small floor keeps the result usable as a
    // divisor.
    if (q <= 0) q = 1e-6;
    return q;
}

}  // namespace halvren::imglib
