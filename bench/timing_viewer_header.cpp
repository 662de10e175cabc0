// Timing of the header rewrite of a CBF series beside cp of the same files,
// for viewer_header_vs_cp.py.
//
// Usage: timing_viewer_header FRAME WIDTH HEIGHT COUNT DIR
//   FRAME: raw INT 32 pixels, row-major. The frame is written COUNT times as
//   the CBF series DIR/series/run_00001.cbf ..., and everything is flushed to
//   the disk. Then, in this order: cp of the series into DIR/copy, sync (the
//   copies on the disk), and the header rewrite of the whole series (start
//   angle, angle increment, beam centre; each file read, written beside
//   itself, flushed and renamed over the old one).
// Prints "<rewrite s> <cp s> <sync after cp s> <bytes of the series> <files rewritten>".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>
#include "BenchFrame.h"

#include "header/WriteHeaderToFilesThread.h"

using halvren::imglib::YImage;
using halvren::imglib::YImageOptionalData;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: timing_viewer_header FRAME WIDTH HEIGHT COUNT DIR\n";
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), count = std::atoi(argv[4]);
    const std::filesystem::path dir = argv[5];
    const std::filesystem::path series = dir / "series", copy = dir / "copy";
    std::filesystem::create_directories(series);
    std::filesystem::create_directories(copy);

    YImage frame(w, h, 0);
    if (!bench::readFrame(argv[1], frame)) return 1;
    std::uintmax_t bytes = 0;
    for (int k = 1; k <= count; ++k) {
        YImageOptionalData md;
        md.set_rotation_angle(0.1f * float(k));
        md.set_rotation_angle_step(0.1f);
        md.set_wavelength(1.f);
        frame.setOptionalData(md);
        char name[32];
        std::snprintf(name, sizeof name, "run_%05d.cbf", k);
        halvren::imglib::YImageWriter::write(frame, (series / name).string(),
                                             halvren::imglib::YImageWriter::CBF);
        bytes += std::filesystem::file_size(series / name);
    }
    ::sync();

    auto t0 = std::chrono::steady_clock::now();
    const std::string cp = "cp " + (series / "run_*.cbf").string() + " " + copy.string();
    if (std::system(cp.c_str()) != 0) return 1;
    const double cpSeconds = seconds(t0);
    t0 = std::chrono::steady_clock::now();
    ::sync();
    const double syncSeconds = seconds(t0);

    YImageOptionalData md;
    md.set_rotation_angle(10.f);
    md.set_rotation_angle_step(0.5f);
    md.set_beam_center_x(2075.5f);
    md.set_beam_center_y(2185.f);
    std::unique_ptr<ostrel::WriteHeaderToFilesThread> job(
        ostrel::WriteHeaderToFilesThread::create((series / "run_00001.cbf").string(), md));
    t0 = std::chrono::steady_clock::now();
    job->start();
    job->wait();
    const double rewriteSeconds = seconds(t0);

    std::cout << rewriteSeconds << " " << cpSeconds << " " << syncSeconds << " " << bytes << " "
              << count - job->failures().size() << "\n";
    return 0;
}
