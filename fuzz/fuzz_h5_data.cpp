// Fuzz target: an HDF5 data file of a series, opened through a fixed small
// master (made by h5py) whose one external link names it. The input is the
// data file; the first images are read.

#include <halvren/YException.h>
#include <yimage/YImageSeries.h>
#include "fuzz_support.h"

using namespace halvren;

namespace {
// The master, copied once into the scratch directory beside each input.
const std::string& masterPath() {
    static const std::string path = [] {
        std::ifstream in(HALVREN_FUZZ_H5_MASTER, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (!in && !in.eof()) std::abort();
        if (bytes.empty()) {
            std::fprintf(stderr, "cannot read %s\n", HALVREN_FUZZ_H5_MASTER);
            std::abort();
        }
        return fuzz::writeScratchFile("fz_master.h5", reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size());
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& master = masterPath();
    fuzz::writeScratchFile("fz_data_000001.h5", data, size);
    try {
        imglib::YImageSeries series(master);
        const int first = series.first();
        for (int n = first; n <= series.last() && n < first + 3; ++n) (void)series[static_cast<unsigned>(n)];
    } catch (const YException& e) {
        fuzz::rejected(e);
    }
    return 0;
}
