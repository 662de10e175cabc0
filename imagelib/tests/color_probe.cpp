// Runs the colour map or the contrast estimate on raw pixel files, for the
// numpy model in color_numpy_model.py.
//
//   color_probe map IMAGE TYPE BITS W H MASK|- MTYPE MBITS FG BG LOGFG TABLE FORMAT CUTOFF DEF SAT OUT
//   color_probe contrast IMAGE TYPE BITS W H MASK|- MTYPE MBITS A SAMPLES
// TYPE is the type code (1 BOOL ... 5 FLOAT); TABLE is hdr, grey, heat or rainbow.
// map writes the colour words to OUT; contrast prints "foreground background".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YColorMap.h>
#include <yimage/YContrast.h>

using namespace halvren;
using namespace halvren::imglib;

namespace {

YImage load(const std::string& path, int type, int bits, int w, int h) {
    YImage img(w, h, static_cast<datatypes::Type>(type), unsigned(bits / 8));
    std::ifstream in(path, std::ios::binary);
    const std::size_t bytes = std::size_t(w) * h * (bits / 8);
    if (!in.read(img.data(), std::streamsize(bytes))) throw YRuntimeException("cannot read " + path);
    return img;
}

const YColorTable& table(const std::string& name) {
    if (name == "grey") return YColorTable::grey();
    if (name == "heat") return YColorTable::heat();
    if (name == "rainbow") return YColorTable::rainbow();
    return YColorTable::hdr();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> a(argv + 1, argv + argc);
        if (a.size() < 9) return 2;
        const int w = std::stoi(a[4]), h = std::stoi(a[5]);
        const YImage image = load(a[1], std::stoi(a[2]), std::stoi(a[3]), w, h);
        YImage mask;
        const bool hasMask = a[6] != "-";
        if (hasMask) mask = load(a[6], std::stoi(a[7]), std::stoi(a[8]), w, h);
        if (a[0] == "map" && a.size() == 18) {
            const YImage out = YColorMap::rgb(image, std::stod(a[9]), std::stod(a[10]), std::stod(a[11]),
                                              table(a[12]), a[13], hasMask ? &mask : nullptr, nullptr,
                                              std::stoi(a[14]), a[15] == "1", a[16] == "1");
            std::ofstream o(a[17], std::ios::binary);
            o.write(out.data(), std::streamsize(out.size() * 4));
            return o ? 0 : 1;
        }
        if (a[0] == "contrast" && a.size() == 11) {
            double fg = 0, bg = 0;
            YContrast(std::stod(a[9]), unsigned(std::stoul(a[10])))(fg, bg, image, hasMask ? &mask : nullptr);
            std::printf("%.17g %.17g\n", fg, bg);
            return 0;
        }
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
