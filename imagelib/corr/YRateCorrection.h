#pragma once
// Count-rate correction of integer detector images: the counts of each module
// are replaced by the entries of the module's lookup table, the counts the
// pixels would have shown without count-rate losses. The tables are built,
// once recomputeLookupTable(true) has been called, from the simulation files
// in the directory that the metadata names (countrate_correction_bunch_mode),
// for the count time, bit depth, threshold, wavelength and module VRFs of the
// metadata, and kept while those stay the same.

#include <string>
#include <vector>

#include <yimage/YDataCorrection.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YRateCorrection : public YDataCorrection {
public:
    // Largest bit_depth_readout accepted: its tables hold 2^bits entries.
    static constexpr int MAX_BIT_DEPTH = 24;

    YRateCorrection();
    YRateCorrection(const YRateCorrection& other) = default;
    YRateCorrection& operator=(const YRateCorrection& other) = default;
    ~YRateCorrection() override;

    // Whether correctImage builds tables from the metadata (false for a new
    // object, which then changes no pixel). A change forces a new build.
    void recomputeLookupTable(bool aBool);

    // a to the power n (n >= 0).
    static int _pow(int a, int n);

protected:
    void _initCorrection() override;
    void _correctImage(YImage& image) override;
    void _applyCorrection(YImage& image);

private:
    float _countTime;
    float _wavelength;
    float _thresholdEnergy;
    float _thresholdOverEnergy;
    int _bitDepthReadout;
    int _modeRegister;
    std::string _lutDirectory;
    // The modules of the latest build, each with its table.
    YImageOptionalData::ModuleList _modules;
    bool _recompute;
    // The modules as the metadata gave them to the latest build.
    YImageOptionalData::ModuleList _keyModules;
};

}  // namespace halvren::imglib
