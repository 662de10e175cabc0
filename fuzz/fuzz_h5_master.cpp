// Fuzz target: an HDF5 master file opened as an image series. The input is
// the master alone (its links to data files lead nowhere); the metadata walk,
// the tree and the first images are read.

#include <halvren/YException.h>
#include <yimage/YImageSeries.h>
#include "fuzz_support.h"

using namespace halvren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::writeScratchFile("fz_master.h5", data, size);
    try {
        imglib::YImageSeries series(path);
        (void)series.neXus().toXml();
        const int first = series.first();
        for (int n = first; n <= series.last() && n < first + 3; ++n) (void)series[static_cast<unsigned>(n)];
    } catch (const YException& e) {
        fuzz::rejected(e);
    }
    return 0;
}
