// Timing of the detector corrections on one 4150 x 4371 UINT 32 frame with
// the module layout of its size (64 half-modules of 4 chips), for
// corrections_vs_numpy.py.
//
// Usage: timing_corrections OP FRAME MASK SIMDIR REPEATS RESULT
//   OP: efficiency-build (a new correction per run: build and apply)
//       efficiency-apply (the correction image kept: apply only)
//       ratecorr-apply   (the tables kept: apply only)
//   FRAME and MASK: raw UINT 32 pixels, row-major; SIMDIR: the count-rate
//   simulation files. Prints the best time in ms and writes the corrected
//   pixels of the last run (FLOAT 64 or UINT 32) to RESULT.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <yimage/YEfficiencyCorrection.h>
#include <yimage/YRateCorrection.h>

using namespace halvren::imglib;
using halvren::datatypes::Type;

namespace {

constexpr int W = 4150, H = 4371;

YImage load(const char* path) {
    YImage img(W, H, Type::UINT, 4);
    std::ifstream in(path, std::ios::binary);
    in.read(img.data(), std::streamsize(img.size() * 4));
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        std::exit(1);
    }
    return img;
}

YImageOptionalData::ModuleList halfModules() {
    YImageOptionalData::ModuleList out;
    const int columns = W / 1040 + 1, rows = (H / 551) * 2 + 2;
    for (int f = 0; f < rows; ++f)
        for (int c = 0; c < columns; ++c) {
            std::vector<YRect> chips;
            for (int i = 0; i < 4; ++i) chips.emplace_back(258 * i, f % 2, 256, 256);
            YImageModule m(YRect(c * 1040, (f / 2) * 551 + (f % 2) * 257, 1030, 257), chips, f + c * rows);
            m.setVrf(-0.15);
            out.push_back(m);
        }
    return out;
}

void setMetadata(YImageOptionalData& od, const std::string& simdir) {
    od.set_sensor_thickness(450e-6f);
    od.set_wavelength(1.0f);
    od.set_beam_center_x(2075.3f);
    od.set_beam_center_y(2185.7f);
    od.set_x_pixel_size(75e-6f);
    od.set_y_pixel_size(75e-6f);
    od.set_detector_distance(0.2f);
    od.set_sensor_material(std::string("Si"));
    od.set_count_time(0.001f);
    od.set_bit_depth_readout(12);
    od.set_threshold_energy(6000.0f);
    od.set_mode_register(0);
    od.set_countrate_correction_bunch_mode(simdir);
    od.set_modules(halfModules());
}

// The frame with its metadata, holding its pixels alone (no copy-on-write
// copy inside the timed call).
YImage freshFrame(const YImage& frame) {
    YImage img = frame;
    img.data();
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: timing_corrections OP FRAME MASK SIMDIR REPEATS RESULT\n";
        return 2;
    }
    const std::string op = argv[1];
    YImage frame = load(argv[2]);
    const YImage mask = load(argv[3]);
    setMetadata(frame.optionalData(), argv[4]);
    const int repeats = std::atoi(argv[5]);

    double bestMs = 1e300;
    YImage result;
    YEfficiencyCorrection kept;
    YRateCorrection rate;
    rate.recomputeLookupTable(true);
    if (op == "efficiency-apply") {
        YImage warm = freshFrame(frame);
        kept.correctImage(warm, mask);
    } else if (op == "ratecorr-apply") {
        YImage warm = freshFrame(frame);
        rate.correctImage(warm, mask);
    }
    for (int r = 0; r < repeats; ++r) {
        YImage img = freshFrame(frame);
        const auto t0 = std::chrono::steady_clock::now();
        if (op == "efficiency-build") {
            YEfficiencyCorrection c;
            c.correctImage(img, mask);
        } else if (op == "efficiency-apply") {
            kept.correctImage(img, mask);
        } else if (op == "ratecorr-apply") {
            rate.correctImage(img, mask);
        } else {
            std::cerr << "unknown operation " << op << "\n";
            return 2;
        }
        const auto t1 = std::chrono::steady_clock::now();
        bestMs = std::min(bestMs, std::chrono::duration<double, std::milli>(t1 - t0).count());
        result = std::move(img);
    }
    std::ofstream(argv[6], std::ios::binary)
        .write(result.cdata(), std::streamsize(result.size() * result.dataSize()));
    std::fflush(stdout);
    std::printf("%.3f\n", bestMs);
    return 0;
}
