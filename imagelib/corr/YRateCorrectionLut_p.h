#pragma once
// Count-rate correction tables from simulation files. A directory holds one
// text file per VRF setting and ratio of threshold to photon energy, named
// "ratecorr_vrf_m0pVVV_thr_0pTTT.dat" ("..._retrigger.dat" in retrigger mode;
// VVV the magnitude of the VRF and TTT the ratio, both in thousandths), each
// listing incoming against registered count rate. A table for any setting is
// blended bilinearly from the four files around it and inverted.
//
// Progress and trouble go to standard output; nothing here throws.

#include <cstdint>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

struct rateCorrParams {
    char directory[504];         // at most 503 characters
    double countTime;            // seconds
    double slopeLimit;           // slope below which the blended curve stops
    double vrf;                  // negative
    double thresholdOverEnergy;  // threshold energy / photon energy
    std::int32_t retrigger;      // non-zero: the retrigger files
};

// Reads one file into corner (0 to 3) of a four-corner table: row i holds
// the incoming rate at [i][0][corner] and the registered one at [i][1][corner].
// The rows read (at most maxRows), or -1 when the file cannot be opened.
YIMAGE_EXPORT int ratecorrReadLut(const char* directory, const char* fileName, double table[][2][4],
                                  int corner, int maxRows);

// The blended table (incoming, registered) of the setting, its number of
// rows: -1 when the directory cannot be used, 0 when the four files give no
// common row (a file missing included).
YIMAGE_EXPORT int interpolateLUTFromSimulation(rateCorrParams params, double table[][2], int maxRows);

// The registered rate up to which the blended table can be inverted: the
// first five-row window whose least-squares slope falls below slopeLimit,
// else the last row.
YIMAGE_EXPORT double determineCutoff(double table[][2], int n, double slopeLimit);

// Fills lut[k], the count a pixel that registered k counts would have shown
// without losses, and returns the cutoff rate; -1 (lut untouched) when the
// simulation files give no table of at least two rows.
YIMAGE_EXPORT double createLUTFromSimulation(rateCorrParams params, int* lut, int length);

}  // namespace halvren::imglib
