/*
 * Replaces the counts of INT and UINT images by entries of per-module lookup tables, and builds
 * those tables from the image metadata. _initCorrection checks the metadata, compares it with the
 * values of the latest build and, where they differ, makes a new table for each module with
 * createLUTFromSimulation. _correctImage then passes pixels, mask and module tables to a
 * dispatcher that picks the code for the pixel type. The values of the latest build are stored
 * beside the tables and serve as the key for reusing them, which counts only while _initialized is
 * set.
 */
#include <yimage/YRateCorrection.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <halvren/YNumberText.h>
#include "YAlgo_p.h"
#include "YRateCorrectionLut_p.h"
#include "YRateCorrection_p.h"

namespace halvren::imglib {

namespace {

// An unset value, NaN, infinity, zero and negative numbers all fail, so the count time can later
// be used as a divisor.
bool finitePositive(const boost::optional<float>& v) { return v && std::isfinite(*v) && *v > 0; }

}  // namespace

// The -1 values lie outside what finitePositive accepts, so the key of a new object cannot match
// metadata that passed the checks.
YRateCorrection::YRateCorrection()
    : _countTime(-1),
      _wavelength(-1),
      _thresholdEnergy(-1),
      _thresholdOverEnergy(-1),
      _bitDepthReadout(1),
      _modeRegister(1),
      _recompute(false) {}

YRateCorrection::~YRateCorrection() = default;

// Clearing _initialized defeats the key comparison in _initCorrection. Switching to false leaves
// _modules as it is, so tables of an earlier build stay in place.
void YRateCorrection::recomputeLookupTable(bool aBool) {
    if (aBool == _recompute) return;
    _initialized = false;
    _recompute = aBool;
}

int YRateCorrection::_pow(int a, int n) {
    int r = 1;
    for (int i = 0; i < n; ++i) r *= a;
    return r;
}

void YRateCorrection::_initCorrection() {
    if (!_recompute) return;
    YImageOptionalData* od = optionalData();
    const auto countTime = od->count_time();
    if (!finitePositive(countTime)) parameterException("Invalid count time");
    const auto bitDepth = od->bit_depth_readout();
    if (!bitDepth || *bitDepth <= 0) parameterException("Invalid bit depth readout");
    if (*bitDepth > MAX_BIT_DEPTH)
        parameterException("Invalid bit depth readout: tables of more than 24 bits are not supported");
    const auto threshold = od->threshold_energy();
    if (!finitePositive(threshold)) parameterException("Invalid threshold energy");
    const auto wavelength = od->wavelength();
    if (!finitePositive(wavelength)) parameterException("Invalid wavelength");
    const auto modeRegister = od->mode_register();
    if (!modeRegister) parameterException("Invalid mode register");
    const auto directory = od->countrate_correction_bunch_mode();
    if (!directory) parameterException("Invalid bunch mode");
    // The size limit leaves room for the terminator that the memcpy below copies too; an embedded
    // null character would cut the path short once it is read as a C string.
    if (directory->size() >= sizeof(rateCorrParams::directory) || directory->find('\0') != std::string::npos)
        parameterException(
            "Invalid bunch mode: the directory of the count-rate simulation files is longer than "
            "503 characters");
    auto modules = od->modules();
    if (!modules) parameterException("Invalid module data");
    // Written as a negation so that NaN is rejected along with zero and positive values.
    for (const auto& m : *modules)
        if (!(m.vrf() < 0)) parameterException("Invalid Vrf value");
    // The copies belong to this correction, not to the record they came from.
    for (auto& m : *modules) m.setOptionalData(nullptr);

    // The floats are compared with a tolerance, the rest exactly. The modules are compared with
    // _keyModules, the list as it was before tables were put into it.
    if (_initialized && std::abs(double(*countTime) - _countTime) < 1e-6 && *bitDepth == _bitDepthReadout &&
        *modeRegister == _modeRegister && std::abs(double(*wavelength) - _wavelength) < 0.001 &&
        std::abs(double(*threshold) - _thresholdEnergy) < 0.001 && *directory == _lutDirectory &&
        *modules == _keyModules)
        return;

    // Build; nothing of the correction changes unless every table is built.
    const float ratio = float(double(*threshold) * 0.001 * _angstromToKev * double(*wavelength));
    rateCorrParams params{};
    std::memcpy(params.directory, directory->c_str(), directory->size() + 1);
    params.countTime = *countTime;
    params.slopeLimit = 0.2;
    // Photon energy is inversely proportional to wavelength, so the ratio is a scaled product of
    // threshold and wavelength.
    params.thresholdOverEnergy = ratio;
    // Only the lowest bit counts: a register of 3 selects the retrigger files, 2 the plain ones.
    params.retrigger = *modeRegister & 1;
    const int length = _pow(2, *bitDepth);

    YImageOptionalData::ModuleList built = *modules;
    int overall = 1;
    std::vector<int> table(static_cast<std::size_t>(length));
    const double perCount = 1.0 / double(*countTime);
    for (std::size_t k = 0; k < built.size(); ++k) {
        auto& m = built[k];
        params.vrf = m.vrf();
        if (k == 0)
            std::printf("Reading LUT from\n %s\nfor Vrf %s and Thr/E %s\n", params.directory,
                        text::formatNumber(params.vrf, 'e', 6).c_str(),
                        text::formatNumber(double(ratio), 'e', 6).c_str());
        const double cutoff = createLUTFromSimulation(params, table.data(), length);
        if (cutoff < 0) parameterException("Could not read LUT for count rate correction");
        std::vector<int> out(static_cast<std::size_t>(length));
        int running = 1;
        for (int i = 0; i < length; ++i) {
            // Counts above the cutoff take the largest entry found up to it, at least 1, so the
            // table ends in a plateau. With a count time of 0.5 and a cutoff of 1000, count 500
            // (rate 1000) keeps its entry and 501 (rate 1002) gets the plateau.
            if (i * perCount > cutoff) {
                out[std::size_t(i)] = running;
            } else {
                out[std::size_t(i)] = table[std::size_t(i)];
                running = std::max(running, table[std::size_t(i)]);
            }
        }
        m.set_countrate_correction_lookup_table(std::move(out));
        overall = std::max(overall, running);
    }

    _countTime = *countTime;
    _bitDepthReadout = *bitDepth;
    _modeRegister = *modeRegister;
    _wavelength = *wavelength;
    _thresholdEnergy = *threshold;
    _thresholdOverEnergy = ratio;
    _lutDirectory = *directory;
    _modules = std::move(built);
    _keyModules = std::move(*modules);
    // The highest plateau among the modules, or 1 when there are none.
    od->set_saturation_value(overall);
}

void YRateCorrection::_correctImage(YImage& image) {
    if (image.type() == datatypes::Type::INT || image.type() == datatypes::Type::UINT)
        _applyCorrection(image);
}

void YRateCorrection::_applyCorrection(YImage& image) {
    const auto applied = optionalData()->countrate_correction_applied();
    // A second pass would take corrected counts for registered ones and raise them again.
    if (applied && *applied) {
        std::printf("Countrate correction already applied\n");
        return;
    }
    const YImage& mask = *_mask;
    const detail::YPixelTypeOf imageType{image.type(), image.typeBits()};
    const detail::YPixelTypeOf maskType{mask.type(), mask.typeBits()};
    const bool work = !_modules.empty() && !image.empty();
    // The pixel types are checked even when there is nothing to change, the
    // image's first.
    if (!datatypes::hasElementType(imageType.type(), imageType.typeBits()))
        datatypes::throwMissingImplementation(imageType.type(), imageType.typeBits());
    // The mask may be smaller than the image: pixels beyond its width or height are corrected as
    // unmasked.
    const detail::YMaskRows rows = detail::selectionRowsOf(
        maskType.type(), maskType.typeBits(), mask.empty() ? nullptr : mask.cdata(), mask.width());
    const detail::ApplyCorrection fn{
        _modules,     work ? image.data() : nullptr, image.width(), image.height(), rows, mask.width(),
        mask.height()};
    datatypes::UnaryDispatcher<detail::ApplyCorrection, const detail::YPixelTypeOf, void,
                               datatypes::AllElementTypes>::Go(imageType, fn);
}

}  // namespace halvren::imglib
