/*
 * Turns a directory of simulated rate curves into a table from registered to corrected counts.
 * createLUTFromSimulation drives the work: interpolateLUTFromSimulation lists the directory, picks
 * the four files around the wanted VRF and threshold ratio, reads them with ratecorrReadLut and
 * blends them into one curve; determineCutoff finds where that curve becomes too flat; the curve
 * is then inverted count by count. VRF and ratio are handled as integer thousandths, so that file
 * names and settings compare exactly. Failures travel upwards as row counts of -1 or 0 and end as
 * a return value of -1.
 */
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <halvren/YNumberText.h>
#include <halvren/YRegularFile.h>
#include "YRateCorrectionLut_p.h"

namespace halvren::imglib {

namespace {

// File names: the VRF magnitude and the threshold ratio in thousandths, three
// digits with leading zeros; listing matches them with scanf semantics.
const char* const PLAIN_NAME = "ratecorr_vrf_m0p%03d_thr_0p%03d.%s";
const char* const RETRIGGER_NAME = "ratecorr_vrf_m0p%03d_thr_0p%03d_retrigger.%s";

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The two numbers of a listed file name, matched as scanf matches
// "ratecorr_vrf_m0p%3d_thr_0p%3d.%3s" (or "..._retrigger.%3s") with "dat" for
// the string: each number of at most three characters after optional white
// space, and "dat" the first three characters after the point and optional
// white space.
bool matchListedName(std::string_view name, bool retrigger, int& v, int& t) {
    // Consumes the text on a match and leaves the name untouched otherwise, so the calls must
    // follow the order of the name's parts.
    const auto literal = [&](std::string_view lit) {
        if (name.substr(0, lit.size()) != lit) return false;
        name.remove_prefix(lit.size());
        return true;
    };
    const auto number = [&](int& out) {
        while (!name.empty() && isBlank(name.front())) name.remove_prefix(1);
        const char* first = name.data();
        const auto r = text::numberAt(first, first + std::min<std::size_t>(name.size(), 3), out);
        if (r.ec != std::errc()) return false;
        name.remove_prefix(static_cast<std::size_t>(r.ptr - first));
        return true;
    };
    if (!literal("ratecorr_vrf_m0p") || !number(v) || !literal("_thr_0p") || !number(t) ||
        !literal(retrigger ? "_retrigger." : "."))
        return false;
    while (!name.empty() && isBlank(name.front())) name.remove_prefix(1);
    return literal("dat");
}
// Limits the rows taken from each file; rows after these are not read.
constexpr int READ_ROWS = 10000;

// To the nearest integer, halves to even, saturated to 32 bits; NaN gives 0.
std::int32_t roundToInt32(double v) noexcept {
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it;
    // the same holds for values out of range, hence the limits come first.
    if (std::isnan(v)) return 0;
    const double r = std::nearbyint(v);
    if (r <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (r >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

// The same VRF turns up once per threshold file. A repeated grid value could make both ends of a
// bracket equal, and the blending weights would divide by zero.
void addUnique(std::vector<int>& list, int v) {
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// The index i (0 ... n - 2) of the grid pair that brackets v: the first with
// v below grid[i + 1], else the last pair.
std::size_t bracket(const std::vector<int>& grid, int v) {
    // Needs an ascending grid of at least two values, or size() - 2 wraps around. In {-200, -150,
    // -100}, -120 gives 1 (the pair -150, -100) and -250 gives 0, although it lies below the grid.
    for (std::size_t i = 0; i + 2 < grid.size(); ++i)
        if (v < grid[i + 1]) return i;
    return grid.size() - 2;
}

// The grid holds negative VRFs while names hold magnitudes: -150 and 500 give
// "ratecorr_vrf_m0p150_thr_0p500.dat" with the plain pattern.
std::string fileName(const char* pattern, int vrf, int threshold) {
    char name[128];
    std::snprintf(name, sizeof(name), pattern, -vrf, threshold, "dat");
    return name;
}

}  // namespace

int ratecorrReadLut(const char* directory, const char* fileName, double table[][2][4], int corner,
                    int maxRows) {
    const std::string path = std::string(directory) + "/" + fileName;
    // Never waits on a FIFO or a device put where the table was.
    YOpenFailure failure;
    const int fd = tryOpenRegularFile(path, failure);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (!file) {
        // The system's reason, or what the path names instead of a file.
        const std::string reason = fd < 0 && failure.error == 0
                                       ? std::string("not a regular file (") + failure.kind + ")"
                                       : std::strerror(fd < 0 ? failure.error : errno);
        // When fdopen fails the descriptor still has to be closed here; otherwise fclose does it.
        // The reason is taken beforehand because close may change errno.
        if (fd >= 0) ::close(fd);
        std::printf("Cannot open file %s to read LUT: %s\n", fileName, reason.c_str());
        return -1;
    }
    int i = 0;
    char line[1000];
    while (i < maxRows) {
        line[0] = '\0';
        if (!std::fgets(line, sizeof(line), file)) break;
        float x, y;
        std::string_view rest(line);
        // Lines that do not start with two numbers, such as headings or blank lines, are skipped
        // and use up no row, so row i is the i-th numeric line.
        if (text::readNumber(rest, x) && text::readNumber(rest, y)) {
            table[i][0][corner] = x;
            table[i][1][corner] = y;
            ++i;
        }
    }
    std::fclose(file);
    return i;
}

int interpolateLUTFromSimulation(rateCorrParams params, double table[][2], int maxRows) {
    // The copy is this function's own, so ending the string here leaves the caller's structure
    // unchanged.
    params.directory[sizeof(params.directory) - 1] = '\0';
    const int vM = roundToInt32(params.vrf * 1000);
    const int tM = roundToInt32(params.thresholdOverEnergy * 1000);
    const char* pattern = params.retrigger ? RETRIGGER_NAME : PLAIN_NAME;

    DIR* dir = opendir(params.directory);
    if (!dir) {
        std::printf("Cannot open directory\n %s to read LUT: %s\n", params.directory, std::strerror(errno));
        return -1;
    }
    std::vector<int> vrfs, thresholds;
    while (const dirent* entry = readdir(dir)) {
        int v, t;
        if (matchListedName(entry->d_name, params.retrigger != 0, v, t)) {
            // The sign is put back so that the sorted grid runs in the same direction as vM.
            addUnique(vrfs, -v);
            addUnique(thresholds, t);
        }
    }
    closedir(dir);
    if (vrfs.size() < 2 || thresholds.size() < 2) {
        std::printf("Did not find suitable LUTs for rate correction in\n %s\n", params.directory);
        return -1;
    }
    std::sort(vrfs.begin(), vrfs.end());
    std::sort(thresholds.begin(), thresholds.end());
    // A setting outside the grid gets the outermost pair, and the weights below then extrapolate.
    const std::size_t iv = bracket(vrfs, vM), it = bracket(thresholds, tM);
    const int vLow = vrfs[iv], vHigh = vrfs[iv + 1], tLow = thresholds[it], tHigh = thresholds[it + 1];

    // The blend relies on this order: corners 0 and 1 share the lower VRF, 0 and 2 the lower
    // threshold.
    const int corners[4][2] = {{vLow, tLow}, {vLow, tHigh}, {vHigh, tLow}, {vHigh, tHigh}};
    std::vector<double> storage(std::size_t(std::max(maxRows, 0)) * 8);
    auto* fourCorners = reinterpret_cast<double(*)[2][4]>(storage.data());
    int n = std::numeric_limits<int>::max();
    for (int k = 0; k < 4; ++k) {
        const std::string name = fileName(pattern, corners[k][0], corners[k][1]);
        // The shortest file decides the length. One that cannot be opened makes n -1, and the
        // result is 0 rows.
        n = std::min(n, ratecorrReadLut(params.directory, name.c_str(), fourCorners, k, maxRows));
    }
    if (n <= 0) return 0;

    // For vM -120 between -150 and -100 the weight is 30 / 50 = 0.6.
    const double wV = double(vM - vLow) / double(vHigh - vLow);
    const double wT = double(tM - tLow) / double(tHigh - tLow);
    int r = 0;
    for (; r < n; ++r) {
        const double* x = fourCorners[r][0];
        const double* y = fourCorners[r][1];
        // Registered rates can be blended only at a common incoming rate, so the curve ends before
        // the first row where the files disagree.
        if (x[1] != x[0] || x[2] != x[0] || x[3] != x[0]) break;
        const double a = y[0] + (y[2] - y[0]) * wV;
        const double b = y[1] + (y[3] - y[1]) * wV;
        table[r][0] = x[0];
        table[r][1] = a + (b - a) * wT;
    }
    return r;
}

double determineCutoff(double table[][2], int n, double slopeLimit) {
    if (n <= 0) return -1;
    double result = -1;
    // The window needs two rows on either side; with fewer than five rows the loop does not run
    // and the last row serves.
    for (int i = 2; i < n - 2; ++i) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int r = i - 2; r <= i + 2; ++r) {
            sx += table[r][0];
            sy += table[r][1];
            sxx += table[r][0] * table[r][0];
            sxy += table[r][0] * table[r][1];
        }
        const double mx = sx * 0.2, my = sy * 0.2, mxx = sxx * 0.2, mxy = sxy * 0.2;
        if (mx * mx != mxx) {
            // Covariance over variance, from the means of the five rows.
            const double slope = (mxy - mx * my) / (mxx - mx * mx);
            if (slope < slopeLimit) {
                result = table[i][1];
                break;
            }
        } else if (slopeLimit > 1) {
            result = table[i][1];
            break;
        }
    }
    if (result == -1) result = table[n - 1][1];
    return result;
}

double createLUTFromSimulation(rateCorrParams params, int* lut, int length) {
    std::vector<double> storage(std::size_t(READ_ROWS) * 2);
    auto* blended = reinterpret_cast<double(*)[2]>(storage.data());
    const int n = interpolateLUTFromSimulation(params, blended, READ_ROWS);
    // Fewer than two rows (a missing, empty or mismatched file) give no curve
    // to invert.
    if (n < 2) return -1;
    const double cutoff = determineCutoff(blended, n, params.slopeLimit);
    const double perCount = 1.0 / params.countTime;
    // The rate grows with k, so j only moves forward and one pass over the curve serves the whole
    // table. It stops at n - 2 to keep row j + 1 inside the curve.
    int j = 0;
    for (int k = 0; k < length; ++k) {
        const double r = k * perCount;
        if (r > cutoff) {
            // Past the cutoff the last inverted entry is repeated.
            lut[k] = k > 0 ? lut[k - 1] : 0;
            continue;
        }
        while (j < n - 2 && r >= blended[j + 1][1]) ++j;
        // Straight-line inversion within the segment: with a count time of 0.5, k = 450 is a rate
        // of 900; between (1000, 800) and (1500, 1000) that gives an incoming rate of 1250, hence
        // an entry of 625.
        const double x0 = blended[j][0], x1 = blended[j + 1][0];
        const double y0 = blended[j][1], y1 = blended[j + 1][1];
        // A flat segment cannot be inverted: its nearer end serves.
        const double incoming = y1 != y0 ? x0 + (r - y0) * (x1 - x0) / (y1 - y0) : (r < y0 ? x0 : x1);
        lut[k] = roundToInt32(params.countTime * incoming);
    }
    return cutoff;
}

}  // namespace halvren::imglib
